/*
 * Implements the test client for one event stream. The constructor connects over loopback, sends a
 * GET with the given headers and reads until the blank line after the head. It parses the status
 * and headers there and leaves any body bytes it already received in raw_. next() then loops:
 * take_received moves raw_ into pending_, decoding chunks when the answer is chunked, and
 * take_event cuts one block ending in a blank line from pending_. When no event is complete yet,
 * receive reads more. transcript_ gathers every decoded byte, and ended_ and ended_cleanly_ record
 * whether a zero-size chunk or a closed connection ended the stream.
 */
#include "sse_reader.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace uvra::testing {

namespace {

// A safety net so a broken server fails the test instead of hanging it.
constexpr timeval kSafetyTimeout{30, 0};

}  // namespace

SseReader::SseReader(int port, std::string_view target, const Options& options) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &kSafetyTimeout, sizeof kSafetyTimeout);
    if (options.receive_buffer_bytes > 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer_bytes, sizeof options.receive_buffer_bytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("connect failed");
    }
    std::string request =
        "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    for (const auto& [name, value] : options.headers) request += name + ": " + value + "\r\n";
    request += "\r\n";
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE. A
    // short send also counts as failure.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd_);
        throw std::runtime_error("send failed");
    }

    size_t head_end = std::string::npos;
    while ((head_end = raw_.find("\r\n\r\n")) == std::string::npos) {
        if (!receive()) throw std::runtime_error("connection closed before the answer head: " + raw_);
    }
    const std::string head = raw_.substr(0, head_end);
    // Drops the head and its blank line; whatever remains is the start of the body.
    raw_.erase(0, head_end + 4);
    // In "HTTP/1.1 200 OK" the three characters from index 9 are the status code.
    status_ = std::stoi(head.substr(9, 3));
    // Starts after the status line. Lines without a colon are skipped, and the spaces after the
    // colon are trimmed.
    size_t line_end = head.find("\r\n");
    while (line_end != std::string::npos) {
        const size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line =
            head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t value_start = colon + 1;
        while (value_start < line.size() && line[value_start] == ' ') ++value_start;
        headers_.emplace(line.substr(0, colon), line.substr(value_start));
    }
    // strcasecmp also accepts "Chunked"; an absent header reads as an empty string, so the body is
    // taken as is.
    chunked_ = ::strcasecmp(header("Transfer-Encoding").c_str(), "chunked") == 0;
}

SseReader::~SseReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::string SseReader::header(const std::string& name) const {
    const auto found = headers_.find(name);
    return found == headers_.end() ? std::string() : found->second;
}

std::string SseReader::body() {
    // stoul throws when the answer has no Content-Length. If the connection closes early, whatever
    // arrived is returned.
    const size_t length = std::stoul(header("Content-Length"));
    while (raw_.size() < length) {
        if (!receive()) break;
    }
    return raw_.substr(0, length);
}

bool SseReader::receive() {
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) throw std::runtime_error("recv failed or timed out");
    if (n == 0) return false;
    raw_.append(buffer, static_cast<size_t>(n));
    return true;
}

void SseReader::decode_chunks() {
    for (;;) {
        const size_t line_end = raw_.find("\r\n");
        if (line_end == std::string::npos) return;
        // The size line is hexadecimal: "1a\r\n" announces 26 bytes.
        const size_t size = std::stoul(raw_.substr(0, line_end), nullptr, 16);
        // The zero-size chunk ends the stream cleanly; any trailer after it is discarded.
        if (size == 0) {
            ended_ = true;
            ended_cleanly_ = true;
            raw_.clear();
            return;
        }
        // Waits until the size line, the data and its closing CRLF have all arrived:
        // "5\r\nhello\r\n" needs 1+2+5+2 = 10 bytes.
        if (raw_.size() < line_end + 2 + size + 2) return;
        const std::string chunk = raw_.substr(line_end + 2, size);
        pending_ += chunk;
        transcript_ += chunk;
        raw_.erase(0, line_end + 2 + size + 2);
    }
}

std::optional<SseEvent> SseReader::take_event() {
    const size_t end = pending_.find("\n\n");
    if (end == std::string::npos) return std::nullopt;
    // The block keeps its last '\n', so every line below ends in one and find never returns npos.
    const std::string block = pending_.substr(0, end + 1);
    pending_.erase(0, end + 2);
    SseEvent event;
    bool has_data = false;
    for (size_t start = 0; start < block.size();) {
        const size_t stop = block.find('\n', start);
        const std::string line = block.substr(start, stop - start);
        start = stop + 1;
        // Blank lines and comment lines starting with ':' are ignored. A block of comments alone,
        // such as ": ping\n\n", still yields an event with an empty name.
        if (line.empty() || line[0] == ':') continue;
        const size_t colon = line.find(':');
        const std::string field = line.substr(0, colon);
        std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        // Only one leading space is dropped, so "data:  x" keeps " x".
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (field == "event") {
            event.name = value;
        } else if (field == "data") {
            // Several data lines are joined: "data: a" then "data: b" give "a\nb". Other fields,
            // such as id, are ignored.
            if (has_data) event.data += '\n';
            event.data += value;
            has_data = true;
        }
    }
    return event;
}

void SseReader::take_received() {
    if (chunked_) {
        decode_chunks();
    } else {
        pending_ += raw_;
        transcript_ += raw_;
        raw_.clear();
    }
}

std::optional<SseEvent> SseReader::next() {
    for (;;) {
        // Bytes that came with the answer head are already here.
        take_received();
        if (auto event = take_event()) return event;
        // Checked after take_event, so events decoded before the last chunk are still returned.
        if (ended_) return std::nullopt;
        if (!receive()) {
            // The connection closed without a final chunk: the stream has ended but not cleanly.
            ended_ = true;
            return std::nullopt;
        }
    }
}

std::optional<SseEvent> SseReader::next_skipping_heartbeats() {
    for (;;) {
        auto event = next();
        if (!event || event->name != "heartbeat") return event;
    }
}

size_t SseReader::drain() {
    size_t count = 0;
    while (next()) ++count;
    return count;
}

}  // namespace uvra::testing

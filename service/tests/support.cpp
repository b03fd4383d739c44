/*
 * Helpers shared by the test suites: a self-removing temporary folder, a file writer, a raw-socket
 * HTTP client and a JSON client built on httplib. raw_request writes the bytes exactly as given to
 * a loopback port and may stream filler after them. It then reads until answer_complete sees a
 * full head plus, for non-HEAD requests, the body length that Content-Length announces. Only then
 * does it split the status line, headers and body. JsonClient opens a new httplib connection per
 * call and turns each reply into a JsonAnswer; its sign-in helpers all pass through send_json and
 * send.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace uvra::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "uvra-service-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer in place, so afterwards pattern holds the
    // path of the folder it created under a unique name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors are swallowed so the destructor never throws, for example when a test has already
    // removed the folder.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& file, std::string_view content) {
    // Parent folders are created first, so a path several levels deep under a TempDir can be
    // written.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
    // The stream state is checked after the write, so both a failed open and a failed write end up
    // here.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string RawResponse::header(const std::string& name) const {
    // A missing name gives an empty string rather than an exception, so tests can compare the
    // result with "".
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

namespace {

// Decides whether raw already holds one whole answer. The head must end in a blank line; a HEAD
// answer stops there, and any other answer also needs as many body bytes as Content-Length
// announces.
bool answer_complete(const std::string& raw, bool is_head) {
    const size_t head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    if (is_head) return true;
    std::string head = raw.substr(0, head_end);
    // Only the copy of the head is lowercased, so the search finds Content-Length in any letter
    // case while raw itself stays untouched.
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t field = head.find("\r\ncontent-length:");
    if (field == std::string::npos) return false;  // read to the end of the stream
    // The offset 17 skips "\r\ncontent-length:" (2 + 15 characters), and stoul skips the spaces
    // before the number, so "\r\ncontent-length: 42" gives 42.
    const size_t length = std::stoul(head.substr(field + 17));
    // With head_end at 100 and a length of 42, the answer is complete once raw holds at least 104
    // + 42 = 146 bytes.
    return raw.size() - (head_end + 4) >= length;
}

}  // namespace

RawResponse raw_request(int port, std::string_view request, size_t filler_bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // Closer closes the socket on every exit, including each throw below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // A safety net so a broken server fails the test instead of hanging it.
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect failed");
    }
    for (size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
        // which would end the test process. Short writes are resumed from sent.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        sent += static_cast<size_t>(n);
    }
    // One buffer of at most 1 MiB is reused, so 3 MiB of filler goes out in at least three sends
    // without ever being held whole.
    const std::string filler(std::min<size_t>(filler_bytes, 1024 * 1024), 'x');
    for (size_t left = filler_bytes; left > 0;) {
        const ssize_t n = ::send(fd, filler.data(), std::min(left, filler.size()), MSG_NOSIGNAL);
        if (n <= 0) break;  // refused halfway: its answer is waiting
        left -= static_cast<size_t>(n);
    }

    // Read until the answer is complete: the server may keep the connection
    // open (it cannot honour "Connection: close" on a request it could not
    // parse), so the end of the stream cannot be the signal.
    const bool is_head = request.starts_with("HEAD ");
    std::string raw;
    char buffer[4096];
    while (!answer_complete(raw, is_head)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // The stream ended. When the answer has no Content-Length this is the normal end;
        // otherwise the parse below decides whether enough arrived.
        if (n == 0) break;
        // A timeout from the 30-second receive option above also lands here.
        if (n < 0) throw std::runtime_error("recv failed or timed out");
        raw.append(buffer, static_cast<size_t>(n));
    }

    RawResponse response;
    const size_t head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) throw std::runtime_error("no complete answer: " + raw);
    const std::string head = raw.substr(0, head_end);
    response.body = raw.substr(head_end + 4);
    size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    // "HTTP/1.1 200 OK" passes: the prefix matches and its 15 characters are at least 12, so
    // characters 9 to 11 hold the code 200.
    if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) {
        throw std::runtime_error("bad status line: " + status_line);
    }
    response.status = std::stoi(status_line.substr(9, 3));
    // Starts just after the status line; each pass takes the text up to the next CRLF, and the
    // last line runs to the end of the head. Lines without a colon are skipped, spaces after the
    // colon are dropped, and repeated names are all kept.
    while (line_end != std::string::npos) {
        const size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t value_start = colon + 1;
        while (value_start < line.size() && line[value_start] == ' ') ++value_start;
        response.headers.emplace(line.substr(0, colon), line.substr(value_start));
    }
    return response;
}

RawResponse raw_get(int port, std::string_view target) {
    std::string request = "GET ";
    // Connection: close asks the server to end the connection after answering; raw_request still
    // stops as soon as the answer is complete.
    request.append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return raw_request(port, request);
}

app::ServiceConfig test_config(const std::filesystem::path& data_dir, std::shared_ptr<ManualClock> clock) {
    app::ServiceConfig config;
    config.data_dir = data_dir;
    config.auth.password_cost = auth::PasswordCost::cheapest_for_tests();
    config.clock = std::move(clock);
    return config;
}

std::string query_encoded(std::string_view text) {
    // Encodes byte by byte in uppercase hex: "a b" becomes "a%20b", and each byte of a multi-byte
    // UTF-8 character gets its own %XX.
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(ch);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string JsonAnswer::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::string JsonAnswer::error() const {
    // Gives "" unless the body is an object whose error member is a string, so a discarded
    // non-JSON body or a numeric error also yields "".
    if (!body.is_object() || !body.contains("error") || !body["error"].is_string()) return {};
    return body["error"].get<std::string>();
}

JsonAnswer JsonClient::send(const std::string& method, const std::string& path, const std::string& body,
                            const httplib::Headers& headers) const {
    // A new client per call, so no connection is shared between requests.
    httplib::Client client("127.0.0.1", port_);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = headers;
    // Set after the caller's headers are copied in, so every request carries it.
    request.set_header("Content-Type", "application/json");
    request.body = body;
    const auto result = client.send(request);
    // Only transport failures throw here; HTTP error statuses come back normally in answer.status.
    if (!result) throw std::runtime_error("request failed: " + httplib::to_string(result.error()));
    JsonAnswer answer;
    answer.status = result->status;
    answer.headers = result->headers;
    answer.content_type = result->get_header_value("Content-Type");
    // Parsing never throws; a body that is not JSON becomes a discarded value, which tests can
    // detect.
    answer.body = nlohmann::json::parse(result->body, nullptr, /*allow_exceptions=*/false);
    return answer;
}

JsonAnswer JsonClient::send_as(const std::string& token, const std::string& method, const std::string& path,
                               const std::string& body) const {
    return send(method, path, body, {{"Authorization", "Bearer " + token}});
}

JsonAnswer JsonClient::setup(const std::string& username, const std::string& password,
                             const std::string& device) const {
    return send_json("POST", "/auth/setup", nlohmann::json{{"username", username}, {"password", password}, {"deviceId", device}},
                {{"X-Device-ID", device}});
}

JsonAnswer JsonClient::login(const std::string& username, const std::string& password,
                             const std::string& device) const {
    return send_json("POST", "/auth/login", nlohmann::json{{"username", username}, {"password", password}, {"deviceId", device}},
                {{"X-Device-ID", device}});
}

JsonAnswer JsonClient::refresh(const std::string& refresh_token, const std::string& device) const {
    // Only the refresh token identifies the session; no Authorization header is sent.
    return send_json("POST", "/auth/refresh", nlohmann::json{{"refreshToken", refresh_token}, {"deviceId", device}},
                {{"X-Device-ID", device}});
}

}  // namespace uvra::testing

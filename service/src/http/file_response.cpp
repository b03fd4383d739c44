/*
 * Answers file requests with at most one byte range, from a string in memory or streamed from
 * disk. parse_range turns the Range header into whole, part or unsatisfiable. Both senders then
 * take the same path: answer_unsatisfiable sends 416 or sets Accept-Ranges, then set_content_range
 * marks a 206. send_file_from_disk shares an OpenFile with the content provider so the descriptor
 * lives as long as the reads.
 */
#include "http/file_response.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <vector>

#include "http/json.hpp"

namespace uvra::http {

namespace {

// Only a full run of decimal digits that fits size_t counts; signs, spaces, trailing text and
// overflow give nothing.
std::optional<size_t> parse_number(std::string_view text) {
    size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An open file, closed when the last answer part that reads it is gone.
class OpenFile {
public:
    // Takes ownership of the descriptor; copies are deleted so it is closed exactly once.
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// What one write to the connection takes from the file.
constexpr size_t kChunkBytes = 64 * 1024;

// The Accept-Ranges header, and for an unsatisfiable range the 416 answer;
// false when that was answered.
bool answer_unsatisfiable(httplib::Response& response, const RangeRequest& range, size_t size) {
    // Advertised on every answer, the 416 included.
    response.set_header("Accept-Ranges", "bytes");
    if (range.kind != RangeRequest::Kind::Unsatisfiable) return false;
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    send_error(response, 416, "range not satisfiable");
    return true;
}

void set_content_range(httplib::Response& response, const ByteRange& range, size_t size) {
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                             "/" + std::to_string(size));
}

}  // namespace

RangeRequest parse_range(std::string_view header, size_t size) {
    constexpr std::string_view kUnit = "bytes=";
    // A default RangeRequest is Whole, so every malformed header falls back to the whole body.
    if (!header.starts_with(kUnit)) return {};
    const std::string_view range_text = header.substr(kUnit.size());
    const size_t dash = range_text.find('-');
    if (dash == std::string_view::npos || range_text.find(',') != std::string_view::npos) return {};
    const std::string_view first_text = range_text.substr(0, dash);
    const std::string_view last_text = range_text.substr(dash + 1);
    const RangeRequest unsatisfiable{RangeRequest::Kind::Unsatisfiable, {}};

    // With size 1000, "-300" gives bytes 700-999 and "-5000" gives 0-999.
    if (first_text.empty()) {  // "-n": the last n bytes
        const auto suffix = parse_number(last_text);
        if (!suffix) return {};
        // An empty body has no last bytes to give.
        if (*suffix == 0 || size == 0) return unsatisfiable;
        const size_t length = std::min(*suffix, size);
        return {RangeRequest::Kind::Part, {size - length, size - 1}};
    }
    const auto first = parse_number(first_text);
    if (!first) return {};
    // An open end ("a-") runs to the last byte.
    std::optional<size_t> last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        last = parse_number(last_text);
        // "bytes=9-3" is malformed, not unsatisfiable, so the whole body is answered.
        if (!last || *last < *first) return {};
    }
    // Covers empty bodies too: on size 0 even "bytes=0-" is unsatisfiable.
    if (*first >= size) return unsatisfiable;
    // An end past the body is clamped: size 1000, "bytes=500-9999" gives 500-999.
    return {RangeRequest::Kind::Part, {*first, std::min(*last, size - 1)}};
}

void send_file_bytes(const httplib::Request& request, httplib::Response& response, std::string bytes,
                     std::string_view content_type) {
    const size_t size = bytes.size();
    const RangeRequest range = parse_range(request.get_header_value("Range"), size);
    if (answer_unsatisfiable(response, range, size)) return;
    response.set_header("Content-Type", std::string(content_type));
    if (range.kind == RangeRequest::Kind::Part) {
        const auto [first, last] = range.range;
        set_content_range(response, range.range, size);
        // Both ends are inclusive, hence the + 1.
        response.body = bytes.substr(first, last - first + 1);
        return;
    }
    response.status = 200;
    response.body = std::move(bytes);
}

bool send_file_from_disk(const httplib::Request& request, httplib::Response& response,
                         const std::filesystem::path& file, std::string_view content_type) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Wrapped at once, so every return below closes the descriptor unless the provider still holds
    // it.
    auto open_file = std::make_shared<OpenFile>(fd);
    struct stat info {};
    // Folders and other non-regular files count as not openable, and the response is left
    // untouched.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const auto size = static_cast<size_t>(info.st_size);
    const RangeRequest range = parse_range(request.get_header_value("Range"), size);
    if (answer_unsatisfiable(response, range, size)) return true;
    ByteRange sent{0, size == 0 ? 0 : size - 1};
    response.status = 200;
    if (range.kind == RangeRequest::Kind::Part) {
        sent = range.range;
        set_content_range(response, sent, size);
    }
    // An empty file gets no provider, only its type.
    if (size == 0) {
        response.set_header("Content-Type", std::string(content_type));
        return true;
    }
    const size_t length = sent.last - sent.first + 1;
    // The library asks for the bytes from `offset` on (offsets within the
    // part sent), as the connection takes them.
    response.set_content_provider(
        length, std::string(content_type),
        [open_file, first = sent.first](size_t offset, size_t wanted, httplib::DataSink& sink) {
            // Each call reads at most 64 KiB, however much the library wants.
            std::vector<char> buffer(std::min(wanted, kChunkBytes));
            const ssize_t got = ::pread(open_file->fd(), buffer.data(), buffer.size(),
                                        static_cast<off_t>(first + offset));
            if (got <= 0) return false;  // shrunk or failed: the answer is cut off
            return sink.write(buffer.data(), static_cast<size_t>(got));
        });
    return true;
}

}  // namespace uvra::http

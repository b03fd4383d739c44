#pragma once

#include <httplib.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace uvra::http {

// One satisfiable byte range, both ends inclusive.
struct ByteRange {
    size_t first = 0;
    size_t last = 0;
};

struct RangeRequest {
    enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
    ByteRange range;
};

// Reads a Range header against a body of `size` bytes. Only one
// "bytes=a-b", "bytes=a-" or "bytes=-n" range is honoured; no header, other
// units and multiple ranges answer the whole body, which a server may do.
RangeRequest parse_range(std::string_view header, size_t size);

// Answers file bytes: 200 with the whole body, 206 with the requested part
// and its Content-Range, or a JSON 416. Handlers that serve files use this
// instead of setting the body, since the server never applies ranges itself.
void send_file_bytes(const httplib::Request& request, httplib::Response& response, std::string bytes,
                     std::string_view content_type);

// As send_file_bytes, for a file on disk: its bytes are read as they are
// sent, a part at a time, never held whole; HEAD reads none. Returns false,
// answering nothing, when the file cannot be opened.
bool send_file_from_disk(const httplib::Request& request, httplib::Response& response,
                         const std::filesystem::path& file, std::string_view content_type);

}  // namespace uvra::http

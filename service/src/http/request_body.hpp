#pragma once

#include <httplib.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

namespace uvra::http {

// Reads the body of `request` whole into `request.body`, as the handlers
// see it: after any Content-Encoding is undone, and whether it came with a
// length or in chunks. Returns the status to refuse the request with, or
// nothing once the body is read: 413 when it exceeds `max_bytes`, or the
// library's own status (400, 413, 415) when it could not read it.
//
// The library checks its size limit only against a Content-Length, so a
// chunked or compressed body is counted here as it arrives instead.
std::optional<int> read_request_body(const httplib::Request& request, const httplib::Response& response,
                                     const httplib::ContentReader& reader, size_t max_bytes);

// The body of a request to a streamed upload route (Router::streamed_upload),
// read by its handler as it arrives instead of whole before the handler
// runs. When the handler ends without reading it to its end (a refused
// caller, a failure halfway), the connection is closed after the answer,
// since what is left on it is not the start of a request.
class StreamedBody {
public:
    StreamedBody(const httplib::Request& request, const httplib::Response& response,
                 const httplib::ContentReader& reader, size_t max_bytes);
    ~StreamedBody();
    StreamedBody(const StreamedBody&) = delete;
    StreamedBody& operator=(const StreamedBody&) = delete;

    using PartStart = std::function<void(const httplib::MultipartFormData& part)>;
    using PartBytes = std::function<void(std::string_view bytes)>;

    // Reads a multipart form: `start` for each part's header, then `bytes`
    // for its content as it arrives. Returns the status to refuse the
    // request with (413 beyond the limit, 400 for a malformed form or a body
    // that is not one), or nothing once all of it is read. An exception of a
    // callback stops the reading and is thrown on from here. Once only.
    std::optional<int> read_multipart(const PartStart& start, const PartBytes& bytes);

private:
    httplib::Request& request_;
    const httplib::Response& response_;
    const httplib::ContentReader& reader_;
    size_t max_bytes_;
    bool read_ = false;
};

}  // namespace uvra::http

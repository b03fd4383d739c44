#pragma once

#include <httplib.h>

#include <cstddef>
#include <optional>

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

}  // namespace uvra::http

#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace uvra::http {

// Thrown by handlers for an expected failure. The message is shown to the
// user as is, so it must never carry internals; the server's exception
// handler turns it into `{"error": message}` with `status` and the given
// headers (such as Retry-After), and nothing else the handler had set.
class HttpError : public std::runtime_error {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    HttpError(int status, const std::string& message, Headers headers = {})
        : std::runtime_error(message), status_(status), headers_(std::move(headers)) {}
    int status() const noexcept { return status_; }
    const Headers& headers() const noexcept { return headers_; }

private:
    int status_;
    Headers headers_;
};

}  // namespace uvra::http

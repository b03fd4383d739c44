#pragma once

#include <stdexcept>
#include <string>

namespace uvra::http {

// Thrown by handlers for an expected failure. The message is shown to the
// user as is, so it must never carry internals; the server's exception
// handler turns it into `{"error": message}` with `status`.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

}  // namespace uvra::http

#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "auth/clock.hpp"

namespace uvra::auth {

// An expected refusal by the sign-in machinery. The message is shown to the
// user (HTTP answers, the command line) as is, so it never carries a secret
// or tells more than the reason says.
class AuthError : public std::runtime_error {
public:
    enum class Reason {
        InvalidCredentials,   // unknown user name or wrong password: one reason for both
        TooManyAttempts,      // sign-in or password checks throttled; see retry_after
        AlreadyInitialized,   // a super administrator exists already
        UsernameTaken,
        InvalidUsername,
        InvalidTenant,
        WeakPassword,
        InvalidRefreshToken,  // unknown, expired, reused or presented by another device
        RefreshRateLimited,   // see retry_after
        WrongPassword,        // the current password given to change it is wrong
    };

    AuthError(Reason reason, const std::string& message, std::optional<Millis> retry_after = std::nullopt)
        : std::runtime_error(message), reason_(reason), retry_after_(retry_after) {}

    Reason reason() const noexcept { return reason_; }
    std::optional<Millis> retry_after() const noexcept { return retry_after_; }

private:
    Reason reason_;
    std::optional<Millis> retry_after_;
};

}  // namespace uvra::auth

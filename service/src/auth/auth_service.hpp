#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/accounts.hpp"
#include "auth/clock.hpp"
#include "auth/password.hpp"
#include "auth/session_events.hpp"
#include "auth/sessions.hpp"
#include "auth/settings.hpp"
#include "auth/sign_in_throttle.hpp"
#include "auth/window_counter.hpp"
#include "store/database.hpp"
#include "store/user_repository.hpp"

namespace uvra::auth {

struct Credentials {
    std::string username;
    std::string password;
    std::string device_id;
};

struct SignIn {
    store::User user;
    TokenPair tokens;
};

// Sign-in as the HTTP API offers it: first-time setup, sign-in with its
// throttles, refresh with its rate limit, logout, password change, and the
// check of access tokens. Refusals are AuthError; nothing here knows HTTP.
class AuthService {
public:
    // Null `clock` or `events`: the system clock, no listener.
    AuthService(store::Database& database, const AuthSettings& settings, std::shared_ptr<const Clock> clock,
                std::shared_ptr<SessionEvents> events);

    // Creates the super administrator and signs it in on the device.
    SignIn setup(const Credentials& credentials);
    // `client_address` is the peer's address, or nothing for a loopback peer
    // (see SignInThrottleSettings).
    SignIn login(const Credentials& credentials, const std::optional<std::string>& client_address);
    // `client_address`, the peer's, keys the count of invalid refresh tokens.
    TokenPair refresh(std::string_view refresh_token, const std::string& device_id, const std::string& client_address);
    void logout(std::string_view refresh_token) { sessions_.end(refresh_token); }
    std::optional<Identity> authenticate(std::string_view access_token) { return sessions_.authenticate(access_token); }
    // Stores the new password and ends the user's sessions on every other
    // device; the caller's device stays signed in.
    void change_password(const Identity& caller, std::string_view old_password, std::string_view new_password);

    Accounts& accounts() { return accounts_; }
    Sessions& sessions() { return sessions_; }
    const Clock& clock() const { return *clock_; }

private:
    // Counts one refresh of the device the valid token belongs to.
    void admit_refresh(const Identity& holder);

    store::Database& database_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<SessionEvents> events_;
    PasswordHasher hasher_;
    Accounts accounts_;
    Sessions sessions_;
    SignInThrottle sign_in_throttle_;
    WindowCounter refreshes_by_device_;
    WindowCounter invalid_refreshes_by_address_;
};

}  // namespace uvra::auth

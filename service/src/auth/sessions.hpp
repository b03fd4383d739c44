#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/clock.hpp"
#include "auth/session_events.hpp"
#include "store/database.hpp"

namespace uvra::auth {

struct TokenPair {
    std::string access_token;
    std::string refresh_token;
};

// Who a valid access token speaks for.
struct Identity {
    std::string user_id;
    std::string device_id;
};

struct TokenLifetimes {
    std::chrono::seconds access;
    std::chrono::seconds refresh;
};

// The tokens of signed-in devices. A user has at most one live chain per
// device: signing in again on a device replaces it, every refresh exchanges
// the chain's refresh token for a new pair, and a refresh token presented a
// second time, or by another device, ends the chain (it has been copied).
// Access tokens are not revoked by a refresh: requests already under way
// with the previous one still go through until it expires.
class Sessions {
public:
    Sessions(store::Database& database, const Clock& clock, SessionEvents& events, TokenLifetimes lifetimes)
        : database_(database), clock_(clock), events_(events), lifetimes_(lifetimes) {}

    // Ends whatever the device held for this user and issues a fresh pair.
    TokenPair start(const std::string& user_id, const std::string& device_id);
    // Runs once a refresh token has proved valid, before it is spent; what
    // it throws refuses the refresh and leaves the token as it was.
    using Admission = std::function<void(const Identity& holder)>;

    // Throws AuthError(InvalidRefreshToken), or what `admit` throws.
    TokenPair refresh(std::string_view refresh_token, const std::string& device_id, const Admission& admit);
    // Ends the session of the device the refresh token belongs to (used,
    // expired or current alike); an unknown token is no error.
    void end(std::string_view refresh_token);
    // Nothing for a missing, unknown, expired or revoked token.
    std::optional<Identity> authenticate(std::string_view access_token);
    // Every access token issued so far stops working; refresh tokens are kept.
    void expire_access_tokens();

private:
    store::Database& database_;
    const Clock& clock_;
    SessionEvents& events_;
    const TokenLifetimes lifetimes_;
};

}  // namespace uvra::auth

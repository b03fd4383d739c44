#pragma once

#include <chrono>
#include <cstddef>

#include "auth/clock.hpp"
#include "auth/password.hpp"
#include "auth/sign_in_throttle.hpp"

namespace uvra::auth {

struct AuthSettings {
    // The client refreshes 13 minutes after every sign-in or refresh.
    std::chrono::seconds access_token_ttl{15 * 60};
    // Renewed by every refresh, so it bounds how long a device may stay unused.
    std::chrono::seconds refresh_token_ttl{30 * 24 * 60 * 60};
    // A healthy client refreshes once per 13 minutes, single-flight; more than
    // this many refreshes of one signed-in device (the user and device its
    // refresh token belongs to) inside the window is a loop. Keyed by the
    // token, never by the device id a request names: anyone can name another
    // user's device.
    ThrottleSettings refreshes_per_device{10, std::chrono::minutes(1)};
    // Refresh tokens found invalid, per client address: past this many, an
    // invalid token answers 429 (with Retry-After) instead of 401 until the
    // window moves, telling whatever is stuck on dead tokens to back off.
    // Tokens are looked up first, so a valid one is never refused by it,
    // which is why it may key on an address every local program shares.
    // Generous: a client presents an invalid token once per sign-out.
    ThrottleSettings invalid_refreshes_per_address{60, std::chrono::minutes(1)};
    // Sign-in attempts, and checks of the current password, before any hash
    // is computed (see SignInThrottleSettings).
    SignInThrottleSettings sign_in{};
    PasswordCost password_cost = PasswordCost::interactive();
};

}  // namespace uvra::auth

#pragma once

#include <chrono>
#include <cstddef>

#include "auth/clock.hpp"
#include "auth/password.hpp"

namespace uvra::auth {

struct ThrottleSettings {
    size_t limit = 0;  // events allowed inside the window
    Millis window{0};
};

struct AuthSettings {
    // The client refreshes 13 minutes after every sign-in or refresh.
    std::chrono::seconds access_token_ttl{15 * 60};
    // Renewed by every refresh, so it bounds how long a device may stay unused.
    std::chrono::seconds refresh_token_ttl{30 * 24 * 60 * 60};
    // A healthy client refreshes once per 13 minutes, single-flight; more than
    // this many refreshes by one device inside the window is a loop.
    ThrottleSettings refreshes_per_device{10, std::chrono::minutes(1)};
    // Failed sign-ins (and wrong current passwords) per user name, and failed
    // sign-ins per client address. The address allows more: on loopback every
    // user of the machine shares it.
    ThrottleSettings failures_per_username{5, std::chrono::minutes(5)};
    ThrottleSettings failures_per_address{20, std::chrono::minutes(5)};
    PasswordCost password_cost = PasswordCost::interactive();
};

}  // namespace uvra::auth

#pragma once

#include <optional>
#include <string>

#include "auth/clock.hpp"
#include "auth/growing_delay.hpp"
#include "auth/window_counter.hpp"

namespace uvra::auth {

struct ThrottleSettings {
    size_t limit = 0;  // events allowed inside the window
    Millis window{0};
};

// How hard password guesses are held back. A client is a device that
// signed in to the account before (known), or else the peer's address, or
// for a loopback peer, which every local program shares, the device id the
// request names.
struct SignInThrottleSettings {
    // Failed attempts per user name and client: one client's guesses (or a
    // forgotten password) lock out only that client.
    ThrottleSettings per_name_and_client{5, std::chrono::minutes(5)};
    // Failed attempts per user name from every client that is not a known
    // device, together: clients are cheap (another device id, another
    // address), so this bounds the guesses an account takes. Twice one
    // client's share, so that one client's typos leave room for another.
    ThrottleSettings per_name{10, std::chrono::minutes(5)};
    // Attempts per peer address other than loopback, across names (guessing
    // one password for many accounts), known devices aside, as no one can
    // spray with those; right passwords give their place back. Not for
    // loopback: twenty typos anywhere on the machine would lock everyone out.
    ThrottleSettings per_address{20, std::chrono::minutes(5)};
    // A known device, for its own account: never locked out, only slowed
    // down past its free failures. Its id is a secret of the browser
    // profile it lives in, so no other client can slow it down.
    GrowingDelaySettings known_device{};
};

struct SignInClient {
    std::string username;
    // The peer's address; nothing for loopback.
    std::optional<std::string> address;
    std::string device_id;
    // The account's id when `device_id` signed in to it before; nothing
    // otherwise (also for names no account has).
    std::optional<std::string> known_device_of;
};

// The places one attempt took, to be given back when its password was right.
class SignInAttempt {
private:
    friend class SignInThrottle;
    SignInClient client_;
    Millis at_{0};
};

// Sign-in (and current-password) attempts are let through here before any
// password is hashed, and counted in the same step, so that neither a flood
// nor parallel guesses cost hashing or slip past.
class SignInThrottle {
public:
    explicit SignInThrottle(const SignInThrottleSettings& settings);

    // The attempt, counted; throws AuthError TooManyAttempts with the wait
    // (holding no place) when a limit is reached.
    SignInAttempt admit(const SignInClient& client, Millis now);
    // The password was right: the client starts over, and the places it took
    // in the shared limits are given back.
    void succeeded(const SignInAttempt& attempt);

private:
    void admit_new_client(const SignInClient& client, Millis now);

    WindowCounter by_name_and_client_;
    WindowCounter by_name_;
    WindowCounter by_address_;
    GrowingDelay known_devices_;
};

}  // namespace uvra::auth

#include "auth/sign_in_throttle.hpp"

#include "auth/auth_error.hpp"
#include "auth/rules.hpp"

namespace uvra::auth {

namespace {

// Keys of whatever a client sends: length-prefixed, so that no user name,
// address or device id can be chosen to read as another pair.
std::string key_of(std::string_view first, std::string_view second) {
    return std::to_string(first.size()) + ":" + std::string(first) + std::string(second);
}

std::string client_key(const SignInClient& client) {
    return client.address ? key_of(client.username, "address/" + *client.address)
                          : key_of(client.username, "device/" + client.device_id);
}

// A name longer than any account's cannot exist: counted by address alone,
// it keeps huge names out of the counters' memory.
bool counted_by_name(const SignInClient& client) { return client.username.size() <= kMaxUsernameBytes; }

[[noreturn]] void refuse(Millis wait) {
    throw AuthError(AuthError::Reason::TooManyAttempts, "登录尝试过于频繁，请稍后再试", wait);
}

}  // namespace

SignInThrottle::SignInThrottle(const SignInThrottleSettings& settings)
    : by_name_and_client_(settings.per_name_and_client.limit, settings.per_name_and_client.window),
      by_name_(settings.per_name.limit, settings.per_name.window),
      by_address_(settings.per_address.limit, settings.per_address.window),
      known_devices_(settings.known_device) {}

SignInAttempt SignInThrottle::admit(const SignInClient& client, Millis now) {
    if (client.known_device_of) {
        if (auto wait = known_devices_.try_record(key_of(*client.known_device_of, client.device_id), now)) refuse(*wait);
    } else {
        admit_new_client(client, now);
    }
    SignInAttempt attempt;
    attempt.client_ = client;
    attempt.at_ = now;
    return attempt;
}

void SignInThrottle::admit_new_client(const SignInClient& client, Millis now) {
    const bool by_name = counted_by_name(client);
    const std::string key = client_key(client);
    std::optional<Millis> wait;
    // Each limit is taken in turn; a refusal gives back what the others took,
    // as nothing was attempted.
    if (by_name) wait = by_name_and_client_.try_record(key, now);
    if (!wait && by_name) {
        wait = by_name_.try_record(client.username, now);
        if (wait) by_name_and_client_.give_back(key, now);
    }
    if (!wait && client.address) {
        wait = by_address_.try_record(*client.address, now);
        if (wait && by_name) {
            by_name_and_client_.give_back(key, now);
            by_name_.give_back(client.username, now);
        }
    }
    if (wait) refuse(*wait);
}

void SignInThrottle::succeeded(const SignInAttempt& attempt) {
    const SignInClient& client = attempt.client_;
    if (client.known_device_of) {
        known_devices_.forget(key_of(*client.known_device_of, client.device_id));
        return;
    }
    if (counted_by_name(client)) {
        by_name_and_client_.forget(client_key(client));
        by_name_.give_back(client.username, attempt.at_);
    }
    if (client.address) by_address_.give_back(*client.address, attempt.at_);
}

}  // namespace uvra::auth

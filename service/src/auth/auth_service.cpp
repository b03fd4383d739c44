#include "auth/auth_service.hpp"

#include <algorithm>

#include "auth/auth_error.hpp"
#include "auth/rules.hpp"
#include "store/sqlite.hpp"
#include "store/token_repository.hpp"

namespace uvra::auth {

namespace {

AuthError invalid_credentials() { return AuthError(AuthError::Reason::InvalidCredentials, "用户名或密码错误"); }

}  // namespace

AuthService::AuthService(store::Database& database, const AuthSettings& settings, std::shared_ptr<const Clock> clock,
                         std::shared_ptr<SessionEvents> events)
    : database_(database),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      events_(events ? std::move(events) : std::make_shared<NoSessionEvents>()),
      hasher_(settings.password_cost),
      accounts_(database_, hasher_, *clock_),
      sessions_(database_, *clock_, *events_, {settings.access_token_ttl, settings.refresh_token_ttl}),
      failures_by_username_(settings.failures_per_username.limit, settings.failures_per_username.window),
      failures_by_address_(settings.failures_per_address.limit, settings.failures_per_address.window),
      refreshes_by_device_(settings.refreshes_per_device.limit, settings.refreshes_per_device.window) {}

SignIn AuthService::setup(const Credentials& credentials) {
    store::User user = accounts_.create({credentials.username, credentials.password, store::Role::SuperAdmin,
                                         std::nullopt, std::nullopt, std::nullopt});
    TokenPair tokens = sessions_.start(user.id, credentials.device_id);
    return {std::move(user), std::move(tokens)};
}

void AuthService::check_throttles(const std::string& username, const std::string& client_address) const {
    const Millis now = clock_->now();
    const auto by_name = failures_by_username_.wait_time(username, now);
    const auto by_address = failures_by_address_.wait_time(client_address, now);
    if (!by_name && !by_address) return;
    throw AuthError(AuthError::Reason::TooManyAttempts, "登录尝试过于频繁，请稍后再试",
                    std::max(by_name.value_or(Millis(0)), by_address.value_or(Millis(0))));
}

void AuthService::record_failure(const std::string& username, const std::string& client_address) {
    const Millis now = clock_->now();
    // A name longer than any account's cannot exist; counting it by address
    // alone keeps huge names out of the throttle's memory.
    if (username.size() <= kMaxUsernameBytes) failures_by_username_.record(username, now);
    failures_by_address_.record(client_address, now);
}

SignIn AuthService::login(const Credentials& credentials, const std::string& client_address) {
    // Refused before any hashing, so a flood of guesses costs next to nothing.
    check_throttles(credentials.username, client_address);
    std::optional<store::User> user;
    if (credentials.username.size() <= kMaxUsernameBytes) {
        user = store::UserRepository(database_).find_by_username(credentials.username);
    }
    bool valid = false;
    if (user) {
        valid = hasher_.verify(user->password_hash, credentials.password);
    } else {
        hasher_.verify_nothing(credentials.password);
    }
    if (!valid) {
        record_failure(credentials.username, client_address);
        throw invalid_credentials();
    }
    failures_by_username_.forget(credentials.username);
    TokenPair tokens = sessions_.start(user->id, credentials.device_id);
    return {std::move(*user), std::move(tokens)};
}

TokenPair AuthService::refresh(std::string_view refresh_token, const std::string& device_id) {
    if (auto wait = refreshes_by_device_.try_record(device_id, clock_->now())) {
        throw AuthError(AuthError::Reason::RefreshRateLimited, "刷新过于频繁，请稍后再试", *wait);
    }
    return sessions_.refresh(refresh_token, device_id);
}

void AuthService::change_password(const Identity& caller, std::string_view old_password,
                                  std::string_view new_password) {
    if (auto problem = password_problem(new_password); !problem.empty()) {
        throw AuthError(AuthError::Reason::WeakPassword, problem);
    }
    auto user = store::UserRepository(database_).find_by_id(caller.user_id);
    if (!user) throw AuthError(AuthError::Reason::WrongPassword, "原密码错误");
    // A stolen access token must not become a way to guess the password: the
    // current password is throttled like a sign-in under the same user name.
    if (auto wait = failures_by_username_.wait_time(user->username, clock_->now())) {
        throw AuthError(AuthError::Reason::TooManyAttempts, "尝试过于频繁，请稍后再试", *wait);
    }
    if (!hasher_.verify(user->password_hash, old_password)) {
        failures_by_username_.record(user->username, clock_->now());
        throw AuthError(AuthError::Reason::WrongPassword, "原密码错误");
    }
    const std::string new_hash = hasher_.hash(new_password);
    {
        auto db = database_.access();
        store::Transaction transaction(db.connection());
        store::UserRepository(db.connection()).set_password_hash(caller.user_id, new_hash);
        store::TokenRepository(db.connection()).revoke_user_except(caller.user_id, caller.device_id);
        transaction.commit();
    }
    events_->user_signed_out(caller.user_id, caller.device_id);
}

}  // namespace uvra::auth

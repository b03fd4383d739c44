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
      attempts_by_username_(settings.attempts_per_username.limit, settings.attempts_per_username.window),
      attempts_by_address_(settings.attempts_per_address.limit, settings.attempts_per_address.window),
      refreshes_by_device_(settings.refreshes_per_device.limit, settings.refreshes_per_device.window),
      invalid_refreshes_by_address_(settings.invalid_refreshes_per_address.limit,
                                    settings.invalid_refreshes_per_address.window) {}

SignIn AuthService::setup(const Credentials& credentials) {
    store::User user = accounts_.create({credentials.username, credentials.password, store::Role::SuperAdmin,
                                         std::nullopt, std::nullopt, std::nullopt});
    TokenPair tokens = sessions_.start(user.id, credentials.device_id);
    return {std::move(user), std::move(tokens)};
}

void AuthService::reserve_sign_in(const std::string& username, const std::optional<std::string>& client_address,
                                  Millis now) {
    // A name longer than any account's cannot exist; counting it by address
    // alone keeps huge names out of the throttle's memory.
    const bool by_name = username.size() <= kMaxUsernameBytes;
    const auto name_wait = by_name ? attempts_by_username_.try_record(username, now) : std::nullopt;
    const auto address_wait = client_address ? attempts_by_address_.try_record(*client_address, now) : std::nullopt;
    if (!name_wait && !address_wait) return;
    // Refused by one throttle: the other's place is given back, as nothing
    // was attempted.
    if (by_name && !name_wait) attempts_by_username_.give_back(username, now);
    if (client_address && !address_wait) attempts_by_address_.give_back(*client_address, now);
    throw AuthError(AuthError::Reason::TooManyAttempts, "登录尝试过于频繁，请稍后再试",
                    std::max(name_wait.value_or(Millis(0)), address_wait.value_or(Millis(0))));
}

SignIn AuthService::login(const Credentials& credentials, const std::optional<std::string>& client_address) {
    const Millis now = clock_->now();
    // Counted before any hashing, in one step with the check: a flood of
    // guesses costs next to nothing, and parallel guesses cannot all pass
    // the check before the first of them is counted.
    reserve_sign_in(credentials.username, client_address, now);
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
    if (!valid) throw invalid_credentials();  // the attempt stays counted
    attempts_by_username_.forget(credentials.username);
    if (client_address) attempts_by_address_.give_back(*client_address, now);
    TokenPair tokens = sessions_.start(user->id, credentials.device_id);
    return {std::move(*user), std::move(tokens)};
}

void AuthService::admit_refresh(const Identity& holder) {
    // User ids are hex, so the first "/" ends the user id.
    if (auto wait = refreshes_by_device_.try_record(holder.user_id + "/" + holder.device_id, clock_->now())) {
        throw AuthError(AuthError::Reason::RefreshRateLimited, "刷新过于频繁，请稍后再试", *wait);
    }
}

TokenPair AuthService::refresh(std::string_view refresh_token, const std::string& device_id,
                               const std::string& client_address) {
    try {
        return sessions_.refresh(refresh_token, device_id, [this](const Identity& holder) { admit_refresh(holder); });
    } catch (const AuthError& error) {
        if (error.reason() != AuthError::Reason::InvalidRefreshToken) throw;
        if (auto wait = invalid_refreshes_by_address_.try_record(client_address, clock_->now())) {
            throw AuthError(AuthError::Reason::RefreshRateLimited, "刷新过于频繁，请稍后再试", *wait);
        }
        throw;
    }
}

void AuthService::change_password(const Identity& caller, std::string_view old_password,
                                  std::string_view new_password) {
    if (auto problem = password_problem(new_password); !problem.empty()) {
        throw AuthError(AuthError::Reason::WeakPassword, problem);
    }
    auto user = store::UserRepository(database_).find_by_id(caller.user_id);
    if (!user) throw AuthError(AuthError::Reason::WrongPassword, "原密码错误");
    // A stolen access token must not become a way to guess the password: the
    // current password is throttled like a sign-in under the same user name,
    // and counted before it is checked for the same reason.
    if (auto wait = attempts_by_username_.try_record(user->username, clock_->now())) {
        throw AuthError(AuthError::Reason::TooManyAttempts, "尝试过于频繁，请稍后再试", *wait);
    }
    if (!hasher_.verify(user->password_hash, old_password)) {
        throw AuthError(AuthError::Reason::WrongPassword, "原密码错误");  // the attempt stays counted
    }
    attempts_by_username_.forget(user->username);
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

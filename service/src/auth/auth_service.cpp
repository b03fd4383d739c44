/*
 * Sign-in front for the service. It joins account creation, sessions, the sign-in throttle and two
 * refresh rate limiters, using a system clock and a no-op listener when none is given. login() and
 * change_password() both charge the throttle before any hash is checked, and keep the charge when
 * the password is wrong. Refreshes are limited per user and device, and failed ones also per
 * client address. A password change revokes every other device's tokens in one transaction with
 * the new hash. It then tells the session listener, which ends those devices' streams.
 */
#include "auth/auth_service.hpp"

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
      sign_in_throttle_(settings.sign_in),
      refreshes_by_device_(settings.refreshes_per_device.limit, settings.refreshes_per_device.window),
      invalid_refreshes_by_address_(settings.invalid_refreshes_per_address.limit,
                                    settings.invalid_refreshes_per_address.window) {}

// Only the first super administrator succeeds; the new account is signed in on the given device
// straight away.
SignIn AuthService::setup(const Credentials& credentials) {
    store::User user = accounts_.create({credentials.username, credentials.password, store::Role::SuperAdmin,
                                         std::nullopt, std::nullopt, std::nullopt});
    TokenPair tokens = sessions_.start(user.id, credentials.device_id);
    return {std::move(user), std::move(tokens)};
}

SignIn AuthService::login(const Credentials& credentials, const std::optional<std::string>& client_address) {
    const Millis now = clock_->now();
    std::optional<store::User> user;
    std::optional<std::string> known_device_of;
    // A name longer than any valid one cannot exist, so the database is skipped. The attempt is
    // still throttled and a hash still checked.
    if (credentials.username.size() <= kMaxUsernameBytes) {
        user = store::UserRepository(database_).find_by_username(credentials.username);
        // Set only when the user exists and this device already holds tokens for them; the
        // throttle gets it as part of the attempt.
        if (user && store::TokenRepository(database_).has_device(user->id, credentials.device_id)) {
            known_device_of = user->id;
        }
    }
    // Counted before any hashing, in one step with the check: a flood of
    // guesses costs next to nothing, and parallel guesses cannot all pass
    // the check before the first of them is counted.
    const SignInAttempt attempt = sign_in_throttle_.admit(
        {credentials.username, client_address, credentials.device_id, known_device_of}, now);
    bool valid = false;
    if (user) {
        valid = hasher_.verify(user->password_hash, credentials.password);
    } else {
        // Unknown users still cost one hash check, so both paths do comparable work.
        hasher_.verify_nothing(credentials.password);
    }
    if (!valid) throw invalid_credentials();  // the attempt stays counted
    sign_in_throttle_.succeeded(attempt);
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
        // The session code calls admit_refresh with the token holder's identity; a
        // RefreshRateLimited from there is rethrown unchanged by the catch below.
        return sessions_.refresh(refresh_token, device_id, [this](const Identity& holder) { admit_refresh(holder); });
    } catch (const AuthError& error) {
        if (error.reason() != AuthError::Reason::InvalidRefreshToken) throw;
        // Only invalid tokens count against the client address; once that address is over its
        // limit, the answer turns into RefreshRateLimited with the wait.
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
    // A caller whose user no longer exists gets the same answer as a wrong password.
    if (!user) throw AuthError(AuthError::Reason::WrongPassword, "原密码错误");
    // A stolen access token must not become a way to guess the password: the
    // current password is throttled like a sign-in from the caller's device,
    // which is a known one, and counted before it is checked for the same reason.
    std::optional<SignInAttempt> attempt;
    try {
        attempt = sign_in_throttle_.admit({user->username, std::nullopt, caller.device_id, user->id}, clock_->now());
    } catch (const AuthError& refused) {
        // The throttle's refusal is re-raised as TooManyAttempts, keeping its retry_after.
        throw AuthError(AuthError::Reason::TooManyAttempts, "尝试过于频繁，请稍后再试", refused.retry_after());
    }
    if (!hasher_.verify(user->password_hash, old_password)) {
        throw AuthError(AuthError::Reason::WrongPassword, "原密码错误");  // the attempt stays counted
    }
    sign_in_throttle_.succeeded(*attempt);
    // Hashed before the database is opened for the write, so the transaction does not span the
    // hashing.
    const std::string new_hash = hasher_.hash(new_password);
    {
        auto db = database_.access();
        store::Transaction transaction(db.connection());
        store::UserRepository(db.connection()).set_password_hash(caller.user_id, new_hash);
        // The caller's own device keeps its tokens; every other device of the user loses them
        // together with the hash change.
        store::TokenRepository(db.connection()).revoke_user_except(caller.user_id, caller.device_id);
        transaction.commit();
    }
    // Sent only after the commit, so the event hub ends the other devices' streams once their
    // tokens are already revoked.
    events_->user_signed_out(caller.user_id, caller.device_id);
}

}  // namespace uvra::auth

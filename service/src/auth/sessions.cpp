/*
 * Keeps session tokens in the database only as digests. start and refresh each issue an access and
 * refresh pair inside a single transaction. refresh spends a refresh token once, and treats reuse
 * or a device mismatch as a copied token by revoking the device it was issued to. end revokes the
 * device a refresh token belongs to, and authenticate is a plain read of an access token. Listener
 * events are sent only after the transaction has committed and the database access has gone out of
 * scope.
 */
#include "auth/sessions.hpp"

#include "auth/auth_error.hpp"
#include "auth/secrets.hpp"
#include "store/sqlite.hpp"
#include "store/token_repository.hpp"

namespace uvra::auth {

namespace {

using store::TokenKind;

AuthError invalid_refresh_token() {
    return AuthError(AuthError::Reason::InvalidRefreshToken, "登录已过期，请重新登录");
}

// Issues a pair inside the caller's transaction; the device row must exist.
TokenPair issue(store::TokenRepository& tokens, const std::string& user_id, const std::string& device_id,
                int64_t now_ms, const TokenLifetimes& lifetimes) {
    // Both tokens share the same issue time and differ only in lifetime: an access lifetime of 900
    // s adds 900000 ms to now_ms. Only digests are stored, and the plaintext pair goes back to the
    // caller.
    TokenPair pair{new_token(), new_token()};
    const auto ms = [](std::chrono::seconds s) { return std::chrono::duration_cast<Millis>(s).count(); };
    tokens.insert(TokenKind::Access, token_digest(pair.access_token),
                  {user_id, device_id, now_ms, now_ms + ms(lifetimes.access), std::nullopt});
    tokens.insert(TokenKind::Refresh, token_digest(pair.refresh_token),
                  {user_id, device_id, now_ms, now_ms + ms(lifetimes.refresh), std::nullopt});
    return pair;
}

}  // namespace

TokenPair Sessions::start(const std::string& user_id, const std::string& device_id) {
    const int64_t now = clock_.now().count();
    auto db = database_.access();
    store::Transaction transaction(db.connection());
    store::TokenRepository tokens(db.connection());
    // The device's old tokens are revoked before the new pair is issued, which keeps at most one
    // chain per user and device. touch_device runs before issue because issue needs the device
    // row.
    tokens.purge_expired(now);
    tokens.touch_device(user_id, device_id, now);
    tokens.revoke_device(user_id, device_id);
    TokenPair pair = issue(tokens, user_id, device_id, now, lifetimes_);
    transaction.commit();
    return pair;
}

TokenPair Sessions::refresh(std::string_view refresh_token, const std::string& device_id, const Admission& admit) {
    const int64_t now = clock_.now().count();
    const std::string digest = token_digest(refresh_token);
    std::optional<Identity> compromised;
    {
        // Finding, checking and exchanging the token is one transaction, so
        // two refreshes racing with the same token cannot both succeed.
        auto db = database_.access();
        store::Transaction transaction(db.connection());
        store::TokenRepository tokens(db.connection());
        const auto found = tokens.find(TokenKind::Refresh, digest);
        if (!found) throw invalid_refresh_token();
        // An expired token is removed and the removal committed before throwing, so the same token
        // is not found again.
        if (found->expires_at_ms <= now) {
            tokens.remove(TokenKind::Refresh, digest);
            transaction.commit();
            throw invalid_refresh_token();
        }
        // A token already used, or presented by another device, counts as copied. The chain of the
        // device it was issued to is revoked and committed, and the refusal is thrown only after
        // the event has been sent.
        if (found->used_at_ms || found->device_id != device_id) {
            tokens.revoke_device(found->user_id, found->device_id);
            transaction.commit();
            compromised = Identity{found->user_id, found->device_id};
        } else {
            // Throwing here rolls the transaction back: the token stays unspent.
            admit(Identity{found->user_id, found->device_id});
            tokens.mark_refresh_used(digest, now);
            tokens.purge_expired(now);
            // The device is touched with the requesting device id, which equals found->device_id
            // on this branch.
            tokens.touch_device(found->user_id, device_id, now);
            TokenPair pair = issue(tokens, found->user_id, device_id, now, lifetimes_);
            transaction.commit();
            return pair;
        }
    }
    // This runs after the block closes, so the listener sees the revocation committed and no
    // database access is held.
    events_.device_signed_out(compromised->user_id, compromised->device_id);
    throw invalid_refresh_token();
}

void Sessions::end(std::string_view refresh_token) {
    std::optional<store::TokenRecord> found;
    {
        auto db = database_.access();
        store::Transaction transaction(db.connection());
        store::TokenRepository tokens(db.connection());
        found = tokens.find(TokenKind::Refresh, token_digest(refresh_token));
        // An unknown token returns with nothing written and no event sent.
        if (!found) return;
        tokens.revoke_device(found->user_id, found->device_id);
        transaction.commit();
    }
    events_.device_signed_out(found->user_id, found->device_id);
}

std::optional<Identity> Sessions::authenticate(std::string_view access_token) {
    // An empty token is refused without hashing or a database read.
    if (access_token.empty()) return std::nullopt;
    const auto found = store::TokenRepository(database_).find(TokenKind::Access, token_digest(access_token));
    // Expiry is checked against the clock here: a token whose expires_at_ms equals now is already
    // refused.
    if (!found || found->expires_at_ms <= clock_.now().count()) return std::nullopt;
    return Identity{found->user_id, found->device_id};
}

void Sessions::expire_access_tokens() { store::TokenRepository(database_).expire_access_tokens(clock_.now().count()); }

}  // namespace uvra::auth

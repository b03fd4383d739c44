/*
 * Persists devices and the access and refresh tokens issued to them, each method running its
 * statements on one connection inside source_.run. The two kinds live in separate tables, so
 * per-kind helpers pick fixed SQL text and the rest of a method is shared. Tokens are stored and
 * found only by the hash callers pass in. expire_access_tokens shortens access-token lifetimes,
 * and purge_expired deletes any token whose time has passed.
 */
#include "store/token_repository.hpp"

namespace uvra::store {

namespace {

// Table names are never values: each statement is spelled out per kind.
const char* insert_sql(TokenKind kind) {
    return kind == TokenKind::Access
               ? "INSERT INTO access_tokens (token_hash, user_id, device_id, issued_at, expires_at)"
                 " VALUES (?1, ?2, ?3, ?4, ?5)"
               : "INSERT INTO refresh_tokens (token_hash, user_id, device_id, issued_at, expires_at, used_at)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
}

const char* find_sql(TokenKind kind) {
    // The access query selects a literal NULL as its fifth column so both kinds share one column
    // layout and find can read column 4 either way.
    return kind == TokenKind::Access
               ? "SELECT user_id, device_id, issued_at, expires_at, NULL FROM access_tokens WHERE token_hash = ?1"
               : "SELECT user_id, device_id, issued_at, expires_at, used_at FROM refresh_tokens WHERE token_hash = ?1";
}

const char* remove_sql(TokenKind kind) {
    return kind == TokenKind::Access ? "DELETE FROM access_tokens WHERE token_hash = ?1"
                                     : "DELETE FROM refresh_tokens WHERE token_hash = ?1";
}

}  // namespace

void TokenRepository::touch_device(std::string_view user_id, std::string_view device_id, int64_t now_ms) {
    source_.run([&](Connection& connection) {
        // ?3 fills both times on a first insert; on conflict only last_seen_at moves, so
        // created_at keeps the first sign-in.
        Statement upsert(connection,
                         "INSERT INTO devices (user_id, device_id, created_at, last_seen_at) VALUES (?1, ?2, ?3, ?3)"
                         " ON CONFLICT (user_id, device_id) DO UPDATE SET last_seen_at = excluded.last_seen_at");
        upsert.bind(1, user_id).bind(2, device_id).bind(3, now_ms).run();
    });
}

bool TokenRepository::has_device(std::string_view user_id, std::string_view device_id) {
    return source_.run([&](Connection& connection) {
        Statement query(connection, "SELECT 1 FROM devices WHERE user_id = ?1 AND device_id = ?2");
        query.bind(1, user_id).bind(2, device_id);
        // Any row means the pair exists; the selected value is never read.
        return query.step();
    });
}

void TokenRepository::insert(TokenKind kind, std::string_view token_hash, const TokenRecord& token) {
    source_.run([&](Connection& connection) {
        Statement insert(connection, insert_sql(kind));
        insert.bind(1, token_hash)
            .bind(2, token.user_id)
            .bind(3, token.device_id)
            .bind(4, token.issued_at_ms)
            .bind(5, token.expires_at_ms);
        // Only the refresh insert has a sixth parameter; an unset used_at_ms binds as NULL.
        if (kind == TokenKind::Refresh) insert.bind(6, token.used_at_ms);
        insert.run();
    });
}

std::optional<TokenRecord> TokenRepository::find(TokenKind kind, std::string_view token_hash) {
    return source_.run([&](Connection& connection) -> std::optional<TokenRecord> {
        Statement query(connection, find_sql(kind));
        query.bind(1, token_hash);
        if (!query.step()) return std::nullopt;
        TokenRecord token;
        token.user_id = query.column_text(0);
        token.device_id = query.column_text(1);
        token.issued_at_ms = query.column_int(2);
        token.expires_at_ms = query.column_int(3);
        // Access rows always hold NULL here, leaving used_at_ms empty.
        if (!query.column_is_null(4)) token.used_at_ms = query.column_int(4);
        return token;
    });
}

bool TokenRepository::mark_refresh_used(std::string_view token_hash, int64_t now_ms) {
    return source_.run([&](Connection& connection) {
        // The used_at IS NULL condition lets only the first call for a hash set the time and
        // return true; any later call, like one for an unknown hash, matches no row and returns
        // false.
        Statement update(connection, "UPDATE refresh_tokens SET used_at = ?2 WHERE token_hash = ?1 AND used_at IS NULL");
        update.bind(1, token_hash).bind(2, now_ms).run();
        return connection.changes() == 1;
    });
}

void TokenRepository::remove(TokenKind kind, std::string_view token_hash) {
    source_.run([&](Connection& connection) {
        Statement remove(connection, remove_sql(kind));
        remove.bind(1, token_hash).run();
    });
}

void TokenRepository::revoke_device(std::string_view user_id, std::string_view device_id) {
    source_.run([&](Connection& connection) {
        // Both tables are cleared one after the other; a device with no tokens in either is not an
        // error.
        for (const char* sql : {"DELETE FROM access_tokens WHERE user_id = ?1 AND device_id = ?2",
                                "DELETE FROM refresh_tokens WHERE user_id = ?1 AND device_id = ?2"}) {
            Statement remove(connection, sql);
            remove.bind(1, user_id).bind(2, device_id).run();
        }
    });
}

void TokenRepository::revoke_user_except(std::string_view user_id, std::string_view kept_device) {
    source_.run([&](Connection& connection) {
        // The <> test keeps every token of kept_device and removes the user's tokens on all other
        // devices.
        for (const char* sql : {"DELETE FROM access_tokens WHERE user_id = ?1 AND device_id <> ?2",
                                "DELETE FROM refresh_tokens WHERE user_id = ?1 AND device_id <> ?2"}) {
            Statement remove(connection, sql);
            remove.bind(1, user_id).bind(2, kept_device).run();
        }
    });
}

int TokenRepository::expire_access_tokens(int64_t now_ms) {
    return source_.run([&](Connection& connection) {
        // Only tokens still live are changed, so an already expired one never gets a later expiry.
        // With now 1000, rows expiring at 900 and 1500 leave 900 alone, set 1500 to 1000, and
        // return 1.
        Statement update(connection, "UPDATE access_tokens SET expires_at = ?1 WHERE expires_at > ?1");
        update.bind(1, now_ms).run();
        return connection.changes();
    });
}

void TokenRepository::purge_expired(int64_t now_ms) {
    source_.run([&](Connection& connection) {
        // The <= test also removes tokens that expire_access_tokens set to exactly this now;
        // refresh tokens go by expiry whether or not they were used.
        for (const char* sql : {"DELETE FROM access_tokens WHERE expires_at <= ?1",
                                "DELETE FROM refresh_tokens WHERE expires_at <= ?1"}) {
            Statement remove(connection, sql);
            remove.bind(1, now_ms).run();
        }
    });
}

}  // namespace uvra::store

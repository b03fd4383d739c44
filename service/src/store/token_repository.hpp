#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace uvra::store {

enum class TokenKind { Access, Refresh };

// One issued token, found by the SHA-256 digest of its value.
struct TokenRecord {
    std::string user_id;
    std::string device_id;
    int64_t issued_at_ms = 0;
    int64_t expires_at_ms = 0;
    // Refresh tokens only: when it was exchanged for a new pair.
    std::optional<int64_t> used_at_ms;
};

// Devices (one row per user and device id) and the tokens issued to them.
// Revoking deletes: a revoked token then looks exactly like one never issued.
class TokenRepository {
public:
    explicit TokenRepository(ConnectionSource source) : source_(source) {}

    // Records that `user_id` signed in or refreshed on `device_id`.
    void touch_device(std::string_view user_id, std::string_view device_id, int64_t now_ms);
    // Whether `user_id` ever signed in on `device_id`.
    bool has_device(std::string_view user_id, std::string_view device_id);
    // The device must have been touched (foreign key).
    void insert(TokenKind kind, std::string_view token_hash, const TokenRecord& token);
    std::optional<TokenRecord> find(TokenKind kind, std::string_view token_hash);
    // Marks an unused refresh token as exchanged; false if it was not found
    // unused (already exchanged, or gone).
    bool mark_refresh_used(std::string_view token_hash, int64_t now_ms);
    void remove(TokenKind kind, std::string_view token_hash);

    // Every token of one user on one device.
    void revoke_device(std::string_view user_id, std::string_view device_id);
    // Every token of a user except those of `kept_device`.
    void revoke_user_except(std::string_view user_id, std::string_view kept_device);
    // Makes every access token issued so far expire at `now_ms`. Returns how
    // many were still live.
    int expire_access_tokens(int64_t now_ms);
    // Drops tokens that can no longer be used or recognised.
    void purge_expired(int64_t now_ms);

private:
    ConnectionSource source_;
};

}  // namespace uvra::store

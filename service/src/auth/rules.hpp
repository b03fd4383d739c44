#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uvra::auth {

inline constexpr size_t kMinPasswordChars = 4;
// Argon2 takes any length; the bound only keeps absurd bodies from being hashed.
inline constexpr size_t kMaxPasswordBytes = 1024;
inline constexpr size_t kMaxUsernameBytes = 64;
inline constexpr size_t kMaxDeviceIdBytes = 128;

// Why a user name cannot be given to a new account, or empty when it can:
// 1 to 64 bytes of UTF-8 without control characters and without spaces at
// either end (the client trims what it sends). Tenant ids given by hand
// (command line, test hooks) follow the same rule.
std::string username_problem(std::string_view username);

// Why a password cannot be set, or empty: at least 4 characters (code
// points), at most 1024 bytes.
std::string password_problem(std::string_view password);

// 1 to 128 visible ASCII characters; the client sends a UUID.
bool is_valid_device_id(std::string_view device_id);

// Whole, well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace uvra::auth

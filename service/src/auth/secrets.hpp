#pragma once

#include <string>
#include <string_view>

namespace uvra::auth {

// Initialises libsodium once per process; throws std::runtime_error if it
// cannot (no source of randomness). Every function below calls it.
void ensure_sodium();

// A fresh bearer token: 32 random bytes, base64url without padding (43
// characters). Tokens carry no meaning; they are only looked up.
std::string new_token();

// The form in which a token is stored and looked up: SHA-256, lowercase hex.
// Looking up by digest means a database read reveals nothing usable, and the
// lookup's timing depends on the digest, not on the secret.
std::string token_digest(std::string_view token);

// A fresh record id: 16 random bytes, lowercase hex.
std::string new_id();

}  // namespace uvra::auth

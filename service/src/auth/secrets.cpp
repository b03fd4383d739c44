/*
 * Produces random bearer tokens and record ids, and the SHA-256 hex digest that tokens are stored
 * under. All of it goes through libsodium, which ensure_sodium initialises once before any use.
 */
#include "auth/secrets.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace uvra::auth {

namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kIdBytes = 16;

std::string to_hex(const unsigned char* bytes, size_t size) {
    // sodium_bin2hex needs room for the NUL it writes, hence the extra byte that is dropped
    // afterwards: 32 digest bytes need 65 characters and end as 64.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();  // the terminating NUL
    return hex;
}

}  // namespace

void ensure_sodium() {
    // A function-local static runs sodium_init once even across threads. A failure is remembered,
    // so every later call throws as well.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::string new_token() {
    ensure_sodium();
    std::array<unsigned char, kTokenBytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string text(sodium_base64_ENCODED_LEN(kTokenBytes, kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
    // ENCODED_LEN includes the terminator, so the string is cut at the first NUL, leaving 43
    // characters for 32 bytes.
    text.resize(text.find('\0'));
    sodium_memzero(bytes.data(), bytes.size());
    return text;
}

std::string token_digest(std::string_view token) {
    ensure_sodium();
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(token.data()), token.size());
    return to_hex(digest.data(), digest.size());
}

std::string new_id() {
    ensure_sodium();
    std::array<unsigned char, kIdBytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return to_hex(bytes.data(), bytes.size());
}

}  // namespace uvra::auth

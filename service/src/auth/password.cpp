/*
 * Wraps libsodium's Argon2id string API. Every hash and verification holds one of a fixed number
 * of semaphore slots for its whole run. A decoy hash, built on first need, gives the check for an
 * unknown user name the same work as a real password check.
 */
#include "auth/password.hpp"

#include <sodium.h>

#include <stdexcept>

#include "auth/secrets.hpp"

namespace uvra::auth {

namespace {

template <class Semaphore>
class Slot {
public:
    // The slot is acquired in the constructor and released in the destructor, so it is returned
    // even when hash throws after a failed call.
    explicit Slot(Semaphore& slots) : slots_(slots) { slots_.acquire(); }
    ~Slot() { slots_.release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

private:
    Semaphore& slots_;
};

}  // namespace

PasswordCost PasswordCost::interactive() {
    return {crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::cheapest_for_tests() {
    return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
}

PasswordHasher::PasswordHasher(PasswordCost cost) : cost_(cost) { ensure_sodium(); }

std::string PasswordHasher::hash(std::string_view password) const {
    char out[crypto_pwhash_STRBYTES];
    Slot slot(slots_);
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost_.operations, cost_.memory_bytes,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("not enough memory to hash a password");
    }
    // crypto_pwhash_str_alg writes a NUL-terminated string into out, so the conversion to
    // std::string stops at the terminator.
    return out;
}

bool PasswordHasher::verify(std::string_view stored_hash, std::string_view password) const {
    const std::string terminated(stored_hash);  // libsodium reads up to a NUL
    Slot slot(slots_);
    return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

void PasswordHasher::verify_nothing(std::string_view password) const {
    // The decoy is made once, from a random token hashed at the hasher's current cost, so that
    // checking against it does the work of a real verification. Its result is thrown away.
    std::call_once(decoy_once_, [this] { decoy_hash_ = hash(new_token()); });
    [[maybe_unused]] const bool ignored = verify(decoy_hash_, password);
}

}  // namespace uvra::auth

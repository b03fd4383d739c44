#pragma once

#include <cstddef>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>

namespace uvra::auth {

// Argon2id work factors.
struct PasswordCost {
    unsigned long long operations = 0;
    size_t memory_bytes = 0;

    // libsodium's interactive limits (about 64 MiB and a fraction of a second
    // per hash): what the service uses.
    static PasswordCost interactive();
    // The smallest cost libsodium accepts. Only for test suites, which hash
    // hundreds of passwords; never selectable from the command line.
    static PasswordCost cheapest_for_tests();
};

// Hashes and verifies passwords as libsodium's self-describing Argon2id
// strings (the salt and cost travel inside the string, so a stored hash
// keeps verifying after the cost changes).
class PasswordHasher {
public:
    explicit PasswordHasher(PasswordCost cost);
    PasswordHasher(const PasswordHasher&) = delete;
    PasswordHasher& operator=(const PasswordHasher&) = delete;

    // Throws std::runtime_error if the memory cannot be had.
    std::string hash(std::string_view password) const;
    // Constant time in the password; false for a malformed stored hash.
    bool verify(std::string_view stored_hash, std::string_view password) const;
    // Does the work of one verification against a throw-away hash, for a user
    // name that does not exist: the time taken then does not tell an unknown
    // name from a wrong password.
    void verify_nothing(std::string_view password) const;

private:
    // Each hash takes the whole memory cost while it runs; more at once than
    // this only queue for the two cores and add memory.
    static constexpr std::ptrdiff_t kConcurrentHashes = 4;

    PasswordCost cost_;
    // Bounds the memory that a burst of sign-ins can claim: every hash and
    // verification takes a slot for as long as it runs.
    mutable std::counting_semaphore<kConcurrentHashes> slots_{kConcurrentHashes};
    mutable std::once_flag decoy_once_;
    mutable std::string decoy_hash_;
};

}  // namespace uvra::auth

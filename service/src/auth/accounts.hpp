#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "auth/clock.hpp"
#include "auth/password.hpp"
#include "store/database.hpp"
#include "store/user_repository.hpp"

namespace uvra::auth {

struct NewAccount {
    std::string username;
    std::string password;
    store::Role role = store::Role::User;
    // Created, named `tenant_name` (default: the id), if it does not exist.
    std::optional<std::string> tenant_id;
    std::optional<std::string> tenant_name;
    // The tenant's balance, or the user's own without tenant.
    std::optional<int64_t> balance_cents;
};

// Creates user accounts: first-time setup, the command line and test hooks
// all go through here, so the same rules hold for each.
class Accounts {
public:
    Accounts(store::Database& database, const PasswordHasher& hasher, const Clock& clock)
        : database_(database), hasher_(hasher), clock_(clock) {}

    // Throws AuthError: InvalidUsername, InvalidTenant, WeakPassword, UsernameTaken,
    // AlreadyInitialized (a second super administrator).
    store::User create(const NewAccount& account);

private:
    store::Database& database_;
    const PasswordHasher& hasher_;
    const Clock& clock_;
};

}  // namespace uvra::auth

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"

namespace uvra::store {

enum class Role { User, Admin, SuperAdmin };

// The wire and database spelling: "user", "admin", "super-admin".
std::string_view to_string(Role role);
std::optional<Role> role_from_string(std::string_view text);

struct User {
    std::string id;
    std::string username;
    std::string password_hash;
    Role role = Role::User;
    std::optional<std::string> tenant_id;
    std::string display_name;
    int64_t created_at_ms = 0;
    // Balance and token usage of a user without tenant; members of a tenant
    // are shown the tenant's.
    int64_t balance_cents = 0;
    int64_t input_tokens = 0;
    int64_t output_tokens = 0;
};

class UserRepository {
public:
    explicit UserRepository(ConnectionSource source) : source_(source) {}

    // Throws SqliteError (is_constraint()) for a taken id or username, an
    // unknown tenant, or a second super administrator.
    void create(const User& user);
    std::optional<User> find_by_id(std::string_view id);
    std::optional<User> find_by_username(std::string_view username);
    // The ids of every user of the tenant.
    std::vector<std::string> ids_in_tenant(std::string_view tenant_id);
    // The service counts as set up once a super administrator exists.
    bool has_super_admin();
    // Returns false when no such user exists.
    bool set_password_hash(std::string_view id, std::string_view password_hash);
    bool set_balance(std::string_view id, int64_t balance_cents);

private:
    ConnectionSource source_;
};

}  // namespace uvra::store

/*
 * Maps rows of the users table to User values and back, running SQL on connections from a
 * ConnectionSource. Role is stored as text, written with to_string and read back with
 * role_from_string. Every User read goes through kColumns and read_user, so the column order and
 * read_user's indices must stay in step. Updates report through the connection's change count
 * whether a row was hit.
 */
#include "store/user_repository.hpp"

#include <stdexcept>

namespace uvra::store {

namespace {

// Column order is the contract with read_user: index 0 is id through 9 for output_tokens. Lookups
// append their WHERE clause to this text.
constexpr const char* kColumns =
    "SELECT id, username, password_hash, role, tenant_id, display_name, created_at, balance_cents, input_tokens,"
    " output_tokens FROM users";

User read_user(const Statement& row) {
    User user;
    user.id = row.column_text(0);
    user.username = row.column_text(1);
    user.password_hash = row.column_text(2);
    const auto role = role_from_string(row.column_text(3));
    // The CHECK constraint makes this unreachable unless the file was edited
    // by hand; fail loudly rather than hand out a guessed role.
    if (!role) throw std::runtime_error("user row with an unknown role");
    user.role = *role;
    // tenant_id is the one nullable column; a user without a tenant comes back with no value.
    user.tenant_id = row.column_optional_text(4);
    user.display_name = row.column_text(5);
    user.created_at_ms = row.column_int(6);
    user.balance_cents = row.column_int(7);
    user.input_tokens = row.column_int(8);
    user.output_tokens = row.column_int(9);
    return user;
}

// Runs kColumns plus `where`, which must use ?1 for `value`, and returns only the first row; no
// row gives nothing.
std::optional<User> find_one(ConnectionSource& source, const char* where, std::string_view value) {
    return source.run([&](Connection& connection) -> std::optional<User> {
        Statement query(connection, std::string(kColumns) + where);
        query.bind(1, value);
        if (!query.step()) return std::nullopt;
        return read_user(query);
    });
}

}  // namespace

std::string_view to_string(Role role) {
    switch (role) {
        case Role::User: return "user";
        case Role::Admin: return "admin";
        case Role::SuperAdmin: return "super-admin";
    }
    // Reached only for a Role value outside the three enumerators, such as one cast from an
    // integer.
    throw std::logic_error("unhandled role");
}

// Exact, case-sensitive match of the spellings to_string writes, so "Admin" gives nothing.
std::optional<Role> role_from_string(std::string_view text) {
    if (text == "user") return Role::User;
    if (text == "admin") return Role::Admin;
    if (text == "super-admin") return Role::SuperAdmin;
    return std::nullopt;
}

void UserRepository::create(const User& user) {
    source_.run([&](Connection& connection) {
        // Placeholders ?1 to ?10 follow the column list, and the binds below must keep that
        // numbering.
        Statement insert(connection,
                         "INSERT INTO users (id, username, password_hash, role, tenant_id, display_name, created_at,"
                         " balance_cents, input_tokens, output_tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        insert.bind(1, user.id)
            .bind(2, user.username)
            .bind(3, user.password_hash)
            .bind(4, to_string(user.role))
            .bind(5, user.tenant_id)
            .bind(6, user.display_name)
            .bind(7, user.created_at_ms)
            .bind(8, user.balance_cents)
            .bind(9, user.input_tokens)
            .bind(10, user.output_tokens)
            .run();
    });
}

std::optional<User> UserRepository::find_by_id(std::string_view id) { return find_one(source_, " WHERE id = ?1", id); }

std::optional<User> UserRepository::find_by_username(std::string_view username) {
    return find_one(source_, " WHERE username = ?1", username);
}

std::vector<std::string> UserRepository::ids_in_tenant(std::string_view tenant_id) {
    return source_.run([&](Connection& connection) {
        // A user without a tenant has NULL here, which never equals ?1, so such users never
        // appear; an unknown tenant gives an empty list.
        Statement query(connection, "SELECT id FROM users WHERE tenant_id = ?1");
        query.bind(1, tenant_id);
        std::vector<std::string> ids;
        while (query.step()) ids.push_back(query.column_text(0));
        return ids;
    });
}

bool UserRepository::has_super_admin() {
    return source_.run([](Connection& connection) {
        // EXISTS yields one row holding 0 or 1, so a single step reads the answer.
        Statement query(connection, "SELECT EXISTS (SELECT 1 FROM users WHERE role = ?1)");
        query.bind(1, to_string(Role::SuperAdmin));
        query.step();
        return query.column_int(0) != 0;
    });
}

bool UserRepository::set_password_hash(std::string_view id, std::string_view password_hash) {
    return source_.run([&](Connection& connection) {
        Statement update(connection, "UPDATE users SET password_hash = ?2 WHERE id = ?1");
        update.bind(1, id).bind(2, password_hash).run();
        // changes() counts the rows the UPDATE touched; an unknown id touches none and gives
        // false.
        return connection.changes() == 1;
    });
}

bool UserRepository::set_balance(std::string_view id, int64_t balance_cents) {
    return source_.run([&](Connection& connection) {
        Statement update(connection, "UPDATE users SET balance_cents = ?2 WHERE id = ?1");
        update.bind(1, id).bind(2, balance_cents).run();
        return connection.changes() == 1;
    });
}

}  // namespace uvra::store

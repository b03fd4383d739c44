/*
 * Creates a user in two passes. It checks the name, the password and the tenant id, then does a
 * cheap duplicate check outside any transaction, then hashes the password. Inside a write
 * transaction it repeats the duplicate checks, creates the tenant if it is missing, sets the
 * balance and inserts the user. A unique-index failure at insert time is reported as the same
 * refusal the checks would give.
 */
#include "auth/accounts.hpp"

#include "auth/auth_error.hpp"
#include "auth/rules.hpp"
#include "auth/secrets.hpp"
#include "store/sqlite.hpp"
#include "store/tenant_repository.hpp"

namespace uvra::auth {

namespace {

AuthError already_initialized() {
    return AuthError(AuthError::Reason::AlreadyInitialized, "already initialized: a super administrator exists");
}

AuthError username_taken() { return AuthError(AuthError::Reason::UsernameTaken, "用户名已存在"); }

}  // namespace

store::User Accounts::create(const NewAccount& account) {
    if (auto problem = username_problem(account.username); !problem.empty()) {
        throw AuthError(AuthError::Reason::InvalidUsername, problem);
    }
    if (auto problem = password_problem(account.password); !problem.empty()) {
        throw AuthError(AuthError::Reason::WeakPassword, problem);
    }
    // Tenant ids must pass the same rules as user names.
    if (account.tenant_id && !username_problem(*account.tenant_id).empty()) {
        throw AuthError(AuthError::Reason::InvalidTenant, "租户 ID 无效");
    }
    const bool super_admin = account.role == store::Role::SuperAdmin;
    // Checked before hashing as well, so that a repeated setup or a taken
    // name is refused without paying for a hash; the transaction decides.
    {
        store::UserRepository users(database_);
        if (super_admin && users.has_super_admin()) throw already_initialized();
        if (users.find_by_username(account.username)) throw username_taken();
    }

    store::User user;
    user.id = new_id();
    user.username = account.username;
    user.password_hash = hasher_.hash(account.password);
    user.role = account.role;
    user.tenant_id = account.tenant_id;
    user.display_name = account.username;
    user.created_at_ms = clock_.now().count();
    // With a tenant the balance goes to the tenant instead, and the user keeps whatever default
    // the record has.
    if (!account.tenant_id && account.balance_cents) user.balance_cents = *account.balance_cents;

    auto db = database_.access();
    store::Transaction transaction(db.connection());
    store::UserRepository users(db.connection());
    if (super_admin && users.has_super_admin()) throw already_initialized();
    if (users.find_by_username(user.username)) throw username_taken();
    if (account.tenant_id) {
        store::TenantRepository tenants(db.connection());
        if (!tenants.find_by_id(*account.tenant_id)) {
            store::Tenant tenant;
            tenant.id = *account.tenant_id;
            // The tenant takes the user's creation time.
            tenant.name = account.tenant_name.value_or(*account.tenant_id);
            tenant.created_at_ms = user.created_at_ms;
            tenants.create(tenant);
        }
        // This also overwrites the balance of a tenant that already existed.
        if (account.balance_cents) tenants.set_balance(*account.tenant_id, *account.balance_cents);
    }
    try {
        users.create(user);
    } catch (const store::SqliteError& error) {
        // The checks above ran inside the write transaction, so only a
        // database changed behind the service's back gets here; the unique
        // indexes have the last word.
        if (!error.is_constraint()) throw;
        // When creating a super administrator, any constraint failure is reported as
        // AlreadyInitialized, whichever index refused the row.
        throw super_admin ? already_initialized() : username_taken();
    }
    transaction.commit();
    return user;
}

}  // namespace uvra::auth

/*
 * Exercises the SQLite-backed store against a real database file in a fresh temporary folder per
 * test. It covers migration on open and on reopen, the user and tenant repositories, table
 * constraints, transactions and statement preparation. Each test builds a Database on the folder.
 * It then either goes through the repositories or takes database.access() for a connection and
 * runs SQL through Statement directly, which lets a case reach the tables without the
 * repositories' typed fields. make_user and make_tenant fill every field, so a dropped column
 * shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "store/migrations.hpp"
#include "store/tenant_repository.hpp"
#include "store/user_repository.hpp"
#include "support.hpp"

namespace uvra {
namespace {

using store::Role;
using store::User;

// Every field gets a value other than its default, so the round-trip test notices any column the
// repository fails to write or read. display_name follows the username: "alice" gives "Display
// alice".
User make_user(std::string id, std::string username, Role role, std::optional<std::string> tenant = std::nullopt) {
    User user;
    user.id = std::move(id);
    user.username = std::move(username);
    user.password_hash = "$argon2id$placeholder";
    user.role = role;
    user.tenant_id = std::move(tenant);
    user.display_name = "Display " + user.username;
    user.created_at_ms = 1'700'000'000'000;
    user.balance_cents = 1234;
    return user;
}

store::Tenant make_tenant(std::string id) {
    store::Tenant tenant;
    tenant.id = std::move(id);
    tenant.name = "Acme";
    tenant.full_name = "Acme Holdings";
    tenant.created_at_ms = 1'700'000'000'000;
    return tenant;
}

std::string pragma_text(store::Database& database, const char* pragma) {
    auto db = database.access();
    store::Statement query(db.connection(), pragma);
    EXPECT_TRUE(query.step());
    return query.column_text(0);
}

TEST(StoreDatabase, FreshFileIsMigratedWithWalAndForeignKeysAndReopensWithoutRemigrating) {
    testing::TempDir dir;
    // The newest version is taken from the last entry of the migration list, which the test treats
    // as the highest.
    const int newest = store::migrations().back().version;
    {
        // The inner scope closes this Database before the file is opened again, so the reopen
        // starts from a closed file.
        store::Database database(dir.path());
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "uvra.db"));
        EXPECT_EQ(database.schema_version(), newest);
        EXPECT_EQ(pragma_text(database, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(pragma_text(database, "PRAGMA foreign_keys"), "1");
        // A row written before closing shows that data, not just the schema, survives the reopen.
        store::UserRepository(database).create(make_user("u1", "alice", Role::User));
    }
    store::Database reopened(dir.path());
    EXPECT_EQ(reopened.schema_version(), newest);
    EXPECT_TRUE(store::UserRepository(reopened).find_by_username("alice").has_value());
    auto db = reopened.access();
    store::Statement count(db.connection(), "SELECT COUNT(*) FROM schema_version");
    ASSERT_TRUE(count.step());
    // Exactly one schema_version row per migration shows the reopen recorded nothing further;
    // applying any migration again would leave more rows than migrations.
    EXPECT_EQ(count.column_int(0), static_cast<int64_t>(store::migrations().size()));
}

TEST(StoreDatabase, RefusesAFileWrittenByANewerSchema) {
    testing::TempDir dir;
    { store::Database database(dir.path()); }
    {
        // A raw Connection goes around Database so a version row can be written that no known
        // migration wrote. Its scope ends, closing the file, before the next open.
        store::Connection raw((dir.path() / "uvra.db").string());
        store::Statement insert(raw, "INSERT INTO schema_version (version, description, applied_at) VALUES (?1, ?2, ?3)");
        insert.bind(1, 9999).bind(2, "from the future").bind(3, int64_t{0}).run();
    }
    // Once a version from a newer schema is recorded, constructing Database must throw rather than
    // open the file.
    EXPECT_THROW(store::Database database(dir.path()), std::runtime_error);
}

TEST(StoreUsers, RoundTripsEveryFieldWithAndWithoutTenant) {
    testing::TempDir dir;
    store::Database database(dir.path());
    // The tenant must exist first, because users.tenant_id is checked against tenants; the
    // constraint test below relies on the same rule.
    store::TenantRepository(database).create(make_tenant("t1"));
    store::UserRepository users(database);
    const User with_tenant = make_user("u1", "alice", Role::Admin, "t1");
    // The non-ASCII username checks that UTF-8 text is stored and looked up unchanged. This user
    // has no tenant, so tenant_id must come back as nullopt.
    const User without_tenant = make_user("u2", "张三", Role::User);
    users.create(with_tenant);
    users.create(without_tenant);

    for (const User& expected : {with_tenant, without_tenant}) {
        const auto found = users.find_by_id(expected.id);
        ASSERT_TRUE(found.has_value()) << expected.id;
        EXPECT_EQ(found->username, expected.username);
        EXPECT_EQ(found->password_hash, expected.password_hash);
        EXPECT_EQ(found->role, expected.role);
        EXPECT_EQ(found->tenant_id, expected.tenant_id);
        EXPECT_EQ(found->display_name, expected.display_name);
        EXPECT_EQ(found->created_at_ms, expected.created_at_ms);
        EXPECT_EQ(found->balance_cents, expected.balance_cents);
    }
    EXPECT_EQ(users.find_by_username("张三")->id, "u2");
    EXPECT_FALSE(users.find_by_id("nobody").has_value());
    // Values are bound, never spliced into SQL.
    EXPECT_FALSE(users.find_by_username("' OR '1'='1").has_value());
}

TEST(StoreUsers, ConstraintsRejectInconsistentAccounts) {
    // Each case names one rule and a function that breaks it. It runs against a database already
    // holding tenant t1, user u1 "alice" in t1, and the super administrator u0.
    struct Case {
        const char* name;
        std::function<void(store::Database&)> violate;
    };
    const std::vector<Case> cases = {
        {"taken username", [](store::Database& db) { store::UserRepository(db).create(make_user("u9", "alice", Role::User)); }},
        {"taken id", [](store::Database& db) { store::UserRepository(db).create(make_user("u1", "bob", Role::User)); }},
        {"unknown tenant",
         [](store::Database& db) { store::UserRepository(db).create(make_user("u9", "bob", Role::User, "no-such-tenant")); }},
        {"second super administrator",
         [](store::Database& db) { store::UserRepository(db).create(make_user("u9", "root2", Role::SuperAdmin)); }},
        {"role outside the three",
         [](store::Database& db) {
             // Goes around UserRepository because Role has no value for "owner"; the table itself
             // must reject the text.
             auto access = db.access();
             store::Statement insert(access.connection(),
                                     "INSERT INTO users (id, username, password_hash, role, display_name, created_at)"
                                     " VALUES ('u9', 'bob', 'h', ?1, 'Bob', 0)");
             insert.bind(1, "owner").run();
         }},
        {"tenant removed while it has members",
         [](store::Database& db) {
             // Deleting t1 while u1 still references it must fail on the foreign key. This depends
             // on foreign_keys being on, as the first test checks.
             auto access = db.access();
             store::Statement remove(access.connection(), "DELETE FROM tenants WHERE id = ?1");
             remove.bind(1, "t1").run();
         }},
    };
    for (const Case& c : cases) {
        // A fresh folder and database per case keeps one case's writes from causing or hiding
        // another's failure.
        testing::TempDir dir;
        store::Database database(dir.path());
        store::TenantRepository(database).create(make_tenant("t1"));
        store::UserRepository(database).create(make_user("u1", "alice", Role::User, "t1"));
        store::UserRepository(database).create(make_user("u0", "root", Role::SuperAdmin));
        try {
            c.violate(database);
            // Reached only when violate returned normally, meaning the store accepted the row.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const store::SqliteError& error) {
            // is_constraint separates a rejected row from other SQLite errors, such as a typo in
            // the SQL. Any exception other than SqliteError leaves the loop and fails the test.
            EXPECT_TRUE(error.is_constraint()) << c.name << ": " << error.what();
        }
    }
}

TEST(StoreUsers, SuperAdminExistsOnlyOnceOneIsStored) {
    testing::TempDir dir;
    store::Database database(dir.path());
    store::UserRepository users(database);
    // An empty table gives false, and the later admin and user accounts must not count either.
    EXPECT_FALSE(users.has_super_admin());
    users.create(make_user("u1", "alice", Role::Admin));
    users.create(make_user("u2", "bob", Role::User));
    EXPECT_FALSE(users.has_super_admin());
    users.create(make_user("u3", "root", Role::SuperAdmin));
    EXPECT_TRUE(users.has_super_admin());
}

TEST(StoreTransaction, RollsBackUnlessCommitted) {
    testing::TempDir dir;
    store::Database database(dir.path());
    // The id also serves as username and display name, so each call makes a distinct, valid user
    // row.
    const auto insert_user = [](store::Connection& connection, const char* id) {
        store::Statement insert(connection,
                                "INSERT INTO users (id, username, password_hash, role, display_name, created_at)"
                                " VALUES (?1, ?1, 'h', 'user', ?1, 0)");
        insert.bind(1, id).run();
    };
    {
        // This scope ends with neither a commit nor an exception, so the Transaction's destruction
        // alone must undo the insert.
        auto db = database.access();
        store::Transaction transaction(db.connection());
        insert_user(db.connection(), "abandoned");
    }
    try {
        auto db = database.access();
        store::Transaction transaction(db.connection());
        // The throw below unwinds through the Transaction's destructor, which must undo this
        // insert as well.
        insert_user(db.connection(), "thrown");
        throw std::runtime_error("failure half-way");
    } catch (const std::runtime_error&) {
    }
    {
        auto db = database.access();
        store::Transaction transaction(db.connection());
        insert_user(db.connection(), "kept");
        // Only this commit makes its row permanent.
        transaction.commit();
    }
    // Reads through the repository after all three access handles have been released.
    store::UserRepository users(database);
    EXPECT_FALSE(users.find_by_id("abandoned").has_value());
    EXPECT_FALSE(users.find_by_id("thrown").has_value());
    EXPECT_TRUE(users.find_by_id("kept").has_value());
}

TEST(StoreStatement, RefusesTextWithASecondStatement) {
    testing::TempDir dir;
    store::Database database(dir.path());
    auto db = database.access();
    // Text that holds a second statement after the first must throw at construction. The next line
    // shows that a trailing semicolon followed only by whitespace is still accepted.
    EXPECT_THROW(store::Statement(db.connection(), "SELECT 1; DROP TABLE users"), store::SqliteError);
    EXPECT_NO_THROW(store::Statement(db.connection(), "SELECT 1;  \n"));
}

}  // namespace
}  // namespace uvra

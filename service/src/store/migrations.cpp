#include "store/migrations.hpp"

#include <chrono>
#include <iterator>
#include <stdexcept>
#include <string>

#include "store/sqlite.hpp"

namespace uvra::store {

namespace {

constexpr Migration kMigrations[] = {
    {1, "accounts: tenants and users",
     R"sql(
CREATE TABLE tenants (
    id            TEXT PRIMARY KEY,
    name          TEXT NOT NULL,
    full_name     TEXT,
    short_name    TEXT,
    stock_code    TEXT,
    balance_cents INTEGER NOT NULL DEFAULT 0,
    input_tokens  INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    created_at    INTEGER NOT NULL
) STRICT;

CREATE TABLE users (
    id            TEXT PRIMARY KEY,
    username      TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    role          TEXT NOT NULL CHECK (role IN ('user', 'admin', 'super-admin')),
    tenant_id     TEXT REFERENCES tenants(id) ON DELETE RESTRICT,
    display_name  TEXT NOT NULL,
    created_at    INTEGER NOT NULL,
    balance_cents INTEGER NOT NULL DEFAULT 0
) STRICT;

CREATE INDEX users_by_tenant ON users(tenant_id);

-- First-time setup may race (two set-up requests at once); the database,
-- not the handler, guarantees there is only ever one super administrator.
CREATE UNIQUE INDEX users_single_super_admin ON users(role) WHERE role = 'super-admin';
)sql"},
};

void ensure_version_table(Connection& connection) {
    connection.execute_script(
        "CREATE TABLE IF NOT EXISTS schema_version ("
        " version INTEGER PRIMARY KEY,"
        " description TEXT NOT NULL,"
        " applied_at INTEGER NOT NULL"
        ") STRICT");
}

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

int schema_version(Connection& connection) {
    ensure_version_table(connection);
    Statement query(connection, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
    query.step();
    return static_cast<int>(query.column_int(0));
}

int migrate(Connection& connection) {
    int current = schema_version(connection);
    const int newest = kMigrations[std::size(kMigrations) - 1].version;
    if (current > newest) {
        throw std::runtime_error("database schema version " + std::to_string(current) +
                                 " is newer than this service understands (" + std::to_string(newest) + ")");
    }
    for (const Migration& migration : kMigrations) {
        if (migration.version <= current) continue;
        Transaction transaction(connection);
        connection.execute_script(migration.sql);
        Statement record(connection,
                         "INSERT INTO schema_version (version, description, applied_at) VALUES (?1, ?2, ?3)");
        record.bind(1, migration.version).bind(2, migration.description).bind(3, now_ms()).run();
        transaction.commit();
        current = migration.version;
    }
    return current;
}

}  // namespace uvra::store

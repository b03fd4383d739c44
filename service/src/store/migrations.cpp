/*
 * Holds the ordered list of schema steps and brings a database up to the newest one.
 * schema_version creates the bookkeeping table if needed and reads the highest recorded version, 0
 * for a fresh file. migrate compares that with the last entry of kMigrations, refuses a database
 * that is already newer, and runs each later step together with the row recording it inside one
 * transaction, so both are committed together. The returned number is the version the database has
 * afterwards.
 */
#include "store/migrations.hpp"

#include <chrono>
#include <iterator>
#include <stdexcept>
#include <string>

#include "store/sqlite.hpp"

namespace uvra::store {

namespace {

// Entries must stay in ascending version order with each version used once: migrate takes the last
// entry as the newest version and skips every entry at or below the stored version, so a changed
// or inserted earlier entry never runs on a database already past it. New schema changes therefore
// go in a new entry at the end.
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
    {2, "accounts: token usage of users without tenant",
     R"sql(
ALTER TABLE users ADD COLUMN input_tokens INTEGER NOT NULL DEFAULT 0;
ALTER TABLE users ADD COLUMN output_tokens INTEGER NOT NULL DEFAULT 0;
)sql"},
    {3, "sign-in: devices, access and refresh tokens",
     R"sql(
CREATE TABLE devices (
    user_id      TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    device_id    TEXT NOT NULL,
    created_at   INTEGER NOT NULL,
    last_seen_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, device_id)
) STRICT;

-- Tokens are kept only as SHA-256 digests (hex): a copy of the database
-- hands out no token that works.
CREATE TABLE refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    user_id    TEXT NOT NULL,
    device_id  TEXT NOT NULL,
    issued_at  INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    -- Set when the token is exchanged. The row stays until it expires so
    -- that a second presentation is recognised as reuse.
    used_at    INTEGER,
    FOREIGN KEY (user_id, device_id) REFERENCES devices(user_id, device_id) ON DELETE CASCADE
) STRICT;

CREATE INDEX refresh_tokens_by_device ON refresh_tokens(user_id, device_id);
CREATE INDEX refresh_tokens_by_expiry ON refresh_tokens(expires_at);

CREATE TABLE access_tokens (
    token_hash TEXT PRIMARY KEY,
    user_id    TEXT NOT NULL,
    device_id  TEXT NOT NULL,
    issued_at  INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    FOREIGN KEY (user_id, device_id) REFERENCES devices(user_id, device_id) ON DELETE CASCADE
) STRICT;

CREATE INDEX access_tokens_by_device ON access_tokens(user_id, device_id);
CREATE INDEX access_tokens_by_expiry ON access_tokens(expires_at);
)sql"},
    {4, "app-state: one JSON object per user, tenant and app",
     R"sql(
-- tenant_scope is the user's tenant id, or the user's own id without one:
-- the partition the client uses for its local layers, so state written
-- under one tenant is not read under another should the user move.
CREATE TABLE app_state (
    user_id      TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    tenant_scope TEXT NOT NULL,
    app_id       TEXT NOT NULL,
    data         TEXT NOT NULL,
    updated_at   INTEGER NOT NULL,
    PRIMARY KEY (user_id, tenant_scope, app_id)
) STRICT;
)sql"},
    {5, "conversations, members, messages, feedback, friend links",
     R"sql(
CREATE TABLE conversations (
    id              TEXT PRIMARY KEY,
    kind            TEXT NOT NULL CHECK (kind IN ('ai', 'direct', 'group')),
    title           TEXT NOT NULL DEFAULT '',
    owner_id        TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    parent_id       TEXT REFERENCES conversations(id) ON DELETE CASCADE,
    created_at      INTEGER NOT NULL,
    updated_at      INTEGER NOT NULL,
    status          TEXT NOT NULL DEFAULT 'idle',
    active_apps     TEXT NOT NULL DEFAULT '[]',
    last_message_id TEXT,
    -- "<smaller user id>:<greater user id>" of a direct conversation: the
    -- database keeps one direct conversation per pair, whatever races.
    direct_pair     TEXT UNIQUE
) STRICT;

CREATE INDEX conversations_by_parent ON conversations(parent_id) WHERE parent_id IS NOT NULL;

-- updated_at and is_child repeat the conversation's, so that one user's list
-- (thousands of rows) is a range of a single index instead of a join.
CREATE TABLE conversation_members (
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    user_id         TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    role            TEXT NOT NULL CHECK (role IN ('owner', 'admin', 'member')),
    -- The newest message id this user has read ('' for none).
    read_cursor     TEXT NOT NULL DEFAULT '',
    hidden          INTEGER NOT NULL DEFAULT 0,
    is_child        INTEGER NOT NULL DEFAULT 0,
    updated_at      INTEGER NOT NULL,
    PRIMARY KEY (conversation_id, user_id)
) STRICT;

CREATE INDEX conversation_members_listing
    ON conversation_members(user_id, updated_at DESC, conversation_id DESC)
    WHERE hidden = 0 AND is_child = 0;

CREATE TABLE messages (
    id              TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    role            TEXT NOT NULL CHECK (role IN ('user', 'assistant')),
    sender_id       TEXT,
    kind            TEXT NOT NULL DEFAULT 'text',
    source          TEXT,
    parts           TEXT NOT NULL DEFAULT '[]',
    text            TEXT NOT NULL DEFAULT '',
    finish          TEXT,
    tokens_total    INTEGER,
    parent_id       TEXT,
    created_at      INTEGER NOT NULL,
    revoked         INTEGER NOT NULL DEFAULT 0,
    reply_to        TEXT,
    mentions        TEXT NOT NULL DEFAULT '[]'
) STRICT;

CREATE INDEX messages_by_conversation ON messages(conversation_id, id);

CREATE TABLE message_idempotency_keys (
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    sender_id       TEXT NOT NULL,
    key             TEXT NOT NULL,
    message_id      TEXT NOT NULL,
    PRIMARY KEY (conversation_id, sender_id, key)
) STRICT, WITHOUT ROWID;

CREATE TABLE message_feedback (
    message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
    user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    value      TEXT NOT NULL CHECK (value IN ('like', 'dislike')),
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (message_id, user_id)
) STRICT;

CREATE INDEX message_feedback_by_value ON message_feedback(value, message_id);

-- One row per pair, the smaller id in user_a.
CREATE TABLE friend_links (
    user_a       TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    user_b       TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    status       TEXT NOT NULL CHECK (status IN ('pending', 'accepted', 'blocked')),
    requested_by TEXT NOT NULL,
    updated_at   INTEGER NOT NULL,
    PRIMARY KEY (user_a, user_b),
    CHECK (user_a < user_b)
) STRICT;

CREATE INDEX friend_links_by_user_b ON friend_links(user_b);
)sql"},
    {6, "messages: error text of failed agent messages",
     R"sql(
ALTER TABLE messages ADD COLUMN error TEXT;
)sql"},
    {7, "attachments: files uploaded into conversations",
     R"sql(
-- The bytes live in <data>/attachments/<conversation_id>/<id>, a path made
-- of service-issued ids only; filename is what the uploader called it.
CREATE TABLE attachments (
    id              TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    uploader_id     TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    filename        TEXT NOT NULL,
    mime_type       TEXT NOT NULL,
    size            INTEGER NOT NULL,
    created_at      INTEGER NOT NULL
) STRICT;

CREATE INDEX attachments_by_conversation ON attachments(conversation_id);
)sql"},
    {8, "channel bindings: the channels that manage a conversation",
     R"sql(
CREATE TABLE conversation_channels (
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    channel         TEXT NOT NULL,
    PRIMARY KEY (conversation_id, channel)
) STRICT;
)sql"},
    {9, "messages: agent messages still being written",
     R"sql(
-- Read at every start, to end the turns a stopped or crashed run left open:
-- a handful of rows, however long the history.
CREATE INDEX messages_unfinished ON messages(conversation_id, id) WHERE role = 'assistant' AND finish IS NULL;
)sql"},
    {10, "documents: files apps keep for their users",
     R"sql(
-- The bytes live in <data>/documents/<id>, a path made of the service-issued
-- id only. plugin is the app the document was made through ('' for the
-- page's own form); a document is answered only under that same app.
CREATE TABLE documents (
    id         TEXT PRIMARY KEY,
    owner_id   TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    plugin     TEXT NOT NULL,
    filename   TEXT NOT NULL,
    mime_type  TEXT NOT NULL,
    size       INTEGER NOT NULL,
    created_at INTEGER NOT NULL
) STRICT;

CREATE INDEX documents_by_owner ON documents(owner_id);
)sql"},
};

void ensure_version_table(Connection& connection) {
    // IF NOT EXISTS makes this a no-op on every open after the first; version as primary key makes
    // recording one version twice fail.
    connection.execute_script(
        "CREATE TABLE IF NOT EXISTS schema_version ("
        " version INTEGER PRIMARY KEY,"
        " description TEXT NOT NULL,"
        " applied_at INTEGER NOT NULL"
        ") STRICT");
}

int64_t now_ms() {
    using namespace std::chrono;
    // Wall-clock milliseconds since the Unix epoch, kept only as applied_at; a clock set back
    // gives an earlier time but does not change which steps run.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// A read-only view over the static array, valid for the program's whole lifetime.
std::span<const Migration> migrations() { return kMigrations; }

int schema_version(Connection& connection) {
    // The table is created first so that a brand-new file can be queried at all.
    ensure_version_table(connection);
    // MAX over no rows is NULL, which COALESCE turns into 0, meaning no step applied yet.
    Statement query(connection, "SELECT COALESCE(MAX(version), 0) FROM schema_version");
    // An aggregate query always yields exactly one row, so the result of step is not checked.
    query.step();
    return static_cast<int>(query.column_int(0));
}

int migrate(Connection& connection) {
    int current = schema_version(connection);
    // Relies on kMigrations being sorted; with the list shown this is 10.
    const int newest = kMigrations[std::size(kMigrations) - 1].version;
    // A database written by a newer build, say at version 11 against 10 here, is refused instead
    // of being used with tables this code does not know.
    if (current > newest) {
        throw std::runtime_error("database schema version " + std::to_string(current) +
                                 " is newer than this service understands (" + std::to_string(newest) + ")");
    }
    // Example: stored version 8 skips entries 1 to 8 and runs 9 and 10; a fresh file starts at 0
    // and runs all ten.
    for (const Migration& migration : kMigrations) {
        if (migration.version <= current) continue;
        // One transaction per step instead of one for all: each committed step stays even if a
        // later one fails, and the next start resumes from there.
        Transaction transaction(connection);
        connection.execute_script(migration.sql);
        Statement record(connection,
                         "INSERT INTO schema_version (version, description, applied_at) VALUES (?1, ?2, ?3)");
        // applied_at is informational; only the version column decides what runs on later starts.
        record.bind(1, migration.version).bind(2, migration.description).bind(3, now_ms()).run();
        transaction.commit();
        // current advances only after the commit, so the returned value is the last step actually
        // committed.
        current = migration.version;
    }
    // Returns the stored version unchanged when nothing was pending, for example 10 on an
    // up-to-date database.
    return current;
}

}  // namespace uvra::store

#include "store/database.hpp"

#include <sqlite3.h>

#include "store/migrations.hpp"
#include "store/ulid.hpp"

namespace uvra::store {

namespace {

// Long enough to ride out another process (a backup tool, a second service
// started by mistake) holding the write lock briefly.
constexpr int kBusyTimeoutMs = 5000;

void configure(Connection& connection) {
    sqlite3_busy_timeout(connection.handle(), kBusyTimeoutMs);

    Statement journal(connection, "PRAGMA journal_mode = WAL");
    if (!journal.step() || journal.column_text(0) != "wal") {
        throw SqliteError(SQLITE_ERROR, "could not switch the database to WAL mode");
    }
    // Foreign keys are off by default in SQLite and the setting is per
    // connection, so it is applied on every open.
    connection.execute_script("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
    Statement check(connection, "PRAGMA foreign_keys");
    if (!check.step() || check.column_int(0) != 1) {
        throw SqliteError(SQLITE_ERROR, "could not enable foreign keys");
    }
}

// Messages and conversations are paged by id (`after` a cursor), so an id
// made now must sort after every stored one, even when the clock was set back
// since they were made.
void continue_after_stored_ids(Connection& connection) {
    Statement greatest(connection,
                       "SELECT MAX(id) FROM (SELECT MAX(id) AS id FROM messages"
                       " UNION ALL SELECT MAX(id) FROM conversations)");
    if (greatest.step()) {
        if (const auto id = greatest.column_optional_text(0)) record_ids().seed(*id);
    }
}

}  // namespace

Database::Database(const std::filesystem::path& data_dir)
    : file_(data_dir / kFileName), connection_(file_.string()) {
    configure(connection_);
    schema_version_ = migrate(connection_);
    continue_after_stored_ids(connection_);
}

}  // namespace uvra::store

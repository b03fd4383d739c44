/*
 * Wraps the SQLite C API in owning C++ types: Connection holds one database handle, Statement
 * prepares, binds and steps one statement on it, and Transaction brackets a unit of work with
 * BEGIN IMMEDIATE and then COMMIT or ROLLBACK. Failing calls become a SqliteError carrying the
 * result code and SQLite's message, so errors travel as exceptions rather than return codes. A
 * Statement copies its Connection's raw handle and must not outlive it.
 */
#include "store/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

namespace uvra::store {

namespace {

[[noreturn]] void fail(sqlite3* db, int rc) {
    // The connection's message describes its latest failure; without a handle only the generic
    // text for the code is available.
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw SqliteError(rc, message != nullptr ? message : "unknown SQLite error");
}

}  // namespace

SqliteError::SqliteError(int code, const std::string& message)
    : std::runtime_error("sqlite: " + message), code_(code) {}

// Extended codes keep the primary code in their low 8 bits, so every constraint subtype masks down
// to SQLITE_CONSTRAINT.
bool SqliteError::is_constraint() const noexcept { return (code_ & 0xff) == SQLITE_CONSTRAINT; }

Connection::Connection(const std::string& file) {
    // FULLMUTEX keeps the handle itself safe even if a caller forgets the
    // Database lock; the lock is still what keeps units of work apart.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);  // a handle is returned even on failure
        throw SqliteError(rc, message);
    }
    // Turned on so that code() carries extended codes rather than only primary ones.
    sqlite3_extended_result_codes(db, 1);
    db_ = db;
}

Connection::~Connection() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

// The moved-from object is left with a null handle, which its destructor skips.
Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

void Connection::execute_script(const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // sqlite3_exec allocates the message itself; it is copied into a std::string before being
        // freed.
        const std::string message = error != nullptr ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(rc, message);
    }
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

Statement::Statement(Connection& connection, std::string_view sql) : db_(connection.handle()) {
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) fail(db_, rc);
    // Preparing succeeds without producing a statement when the text holds only whitespace or
    // comments.
    if (stmt_ == nullptr) throw SqliteError(SQLITE_MISUSE, "empty statement");
    // A second statement in the text would be silently ignored; refuse it.
    for (; tail != nullptr && tail < sql.data() + sql.size(); ++tail) {
        // For example "SELECT 1;\n" passes and "SELECT 1; SELECT 2" throws. The statement is
        // finalized here because the destructor does not run when a constructor throws.
        if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';') {
            sqlite3_finalize(stmt_);
            throw SqliteError(SQLITE_MISUSE, "more than one statement in prepared text");
        }
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) fail(db_, rc);
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view only has to stay valid for this
    // call.
    check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check(sqlite3_bind_double(stmt_, index, value));
    return *this;
}

Statement& Statement::bind_null(int index) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // fail never returns, so every result code other than ROW or DONE ends in a throw.
    fail(db_, rc);
}

void Statement::run() {
    if (step()) throw SqliteError(SQLITE_MISUSE, "statement unexpectedly returned rows");
}

void Statement::reset() {
    // Clearing the bindings after the reset means a reused statement starts with every parameter
    // NULL again.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int64_t Statement::column_int(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
    // The text pointer is fetched before the byte count, and the count bounds the copy so embedded
    // NUL bytes survive; a NULL column yields "".
    const auto* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    const int size = sqlite3_column_bytes(stmt_, column);
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
    // Needed because column_text alone cannot tell NULL from an empty string.
    if (column_is_null(column)) return std::nullopt;
    return column_text(column);
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    connection_.execute_script("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (done_) return;
    // A destructor must not throw; if the rollback itself fails SQLite has
    // already rolled the transaction back on its own.
    sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    // done_ is set only once COMMIT succeeds; if COMMIT throws, the destructor still issues
    // ROLLBACK.
    connection_.execute_script("COMMIT");
    done_ = true;
}

}  // namespace uvra::store

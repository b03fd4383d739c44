#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace uvra::store {

// Raised for every failed SQLite call; `code()` is the extended result code so
// callers can tell a constraint violation from an I/O failure.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message);
    int code() const noexcept { return code_; }
    // True for UNIQUE / PRIMARY KEY / CHECK / FOREIGN KEY violations.
    bool is_constraint() const noexcept;

private:
    int code_;
};

// Owns one sqlite3 connection. Not copyable; movable so it can live in a
// pool or an optional.
class Connection {
public:
    explicit Connection(const std::string& file);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements that take no parameters (schema text,
    // pragmas). Anything carrying a value goes through Statement instead.
    void execute_script(const char* sql);

    int64_t last_insert_rowid() const;
    int changes() const;
    sqlite3* handle() const noexcept { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// A prepared statement with 1-based binds and 0-based columns, finalized in
// its destructor. `step()` returns true while rows are produced.
class Statement {
public:
    Statement(Connection& connection, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind_null(int index);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind_null(index);
    }

    bool step();
    // Steps a statement that must not produce rows (INSERT, UPDATE, DELETE).
    void run();
    void reset();

    bool column_is_null(int column) const;
    int64_t column_int(int column) const;
    double column_double(int column) const;
    std::string column_text(int column) const;
    std::optional<std::string> column_optional_text(int column) const;

private:
    void check(int rc) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE on construction so writers queue on the busy timeout up
// front instead of failing half-way with SQLITE_BUSY on lock upgrade; rolls
// back in the destructor unless commit() ran, so an exception anywhere in the
// unit of work leaves the database untouched.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Connection& connection_;
    bool done_ = false;
};

}  // namespace uvra::store

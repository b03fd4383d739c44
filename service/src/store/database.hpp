#pragma once

#include <filesystem>
#include <mutex>

#include "store/sqlite.hpp"

namespace uvra::store {

// The service's database file with its settings applied and its schema
// migrated. Work on it goes through `access()`, which hands out the one
// connection under a lock for as long as the returned object lives.
class Database {
public:
    static constexpr const char* kFileName = "uvra.db";

    // Opens (creating if needed) `<data_dir>/uvra.db`.
    explicit Database(const std::filesystem::path& data_dir);

    class Access {
    public:
        Connection& connection() { return connection_; }

    private:
        friend class Database;
        Access(std::mutex& mutex, Connection& connection) : lock_(mutex), connection_(connection) {}
        std::unique_lock<std::mutex> lock_;
        Connection& connection_;
    };

    Access access() { return Access(mutex_, connection_); }

    const std::filesystem::path& file() const { return file_; }
    int schema_version() const { return schema_version_; }

private:
    std::filesystem::path file_;
    Connection connection_;
    // Request threads share this one connection. A transaction belongs to a
    // connection, not a thread, so a unit of work (a transaction, or a
    // statement and the reading of its rows) must run without another
    // thread's statements interleaving on it: each holds this lock throughout.
    std::mutex mutex_;
    int schema_version_ = 0;
};

// Where a repository's statements run. Built from a Database, every call is
// a unit of work of its own under the database lock. Built from the
// Connection of an Access the caller holds (usually with a Transaction open),
// calls join that unit of work, so several repositories can change the
// database together; taking the lock again there would deadlock.
class ConnectionSource {
public:
    ConnectionSource(Database& database) : database_(&database) {}        // NOLINT(google-explicit-constructor)
    ConnectionSource(Connection& connection) : connection_(&connection) {}  // NOLINT(google-explicit-constructor)

    template <class Work>
    decltype(auto) run(Work&& work) {
        if (connection_ != nullptr) return work(*connection_);
        auto access = database_->access();
        return work(access.connection());
    }

private:
    Database* database_ = nullptr;
    Connection* connection_ = nullptr;
};

}  // namespace uvra::store

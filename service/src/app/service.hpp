#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "http/server.hpp"
#include "store/database.hpp"

namespace uvra::app {

struct ServiceConfig {
    std::filesystem::path data_dir;                   // created if missing
    std::optional<std::filesystem::path> page_dir;    // must exist when given
};

// The whole service: database, API routes, page folder and HTTP front.
// Whoever calls run() on a thread must join that thread before the Service
// is destroyed.
class Service {
public:
    // Throws on an unusable data or page folder or database.
    explicit Service(const ServiceConfig& config);

    int bind(const std::string& host, int port) { return server_.bind(host, port); }
    bool run() { return server_.run(); }
    void stop() { server_.stop(); }

    store::Database& database() { return database_; }

private:
    // Declared first so that it is closed last, after the server is gone.
    store::Database database_;
    http::Server server_;
};

}  // namespace uvra::app

#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_runner.hpp"
#include "auth/auth_service.hpp"
#include "auth/clock.hpp"
#include "auth/session_events.hpp"
#include "auth/settings.hpp"
#include "events/event_hub.hpp"
#include "http/server.hpp"
#include "store/database.hpp"

namespace uvra::app {

struct ServiceConfig {
    std::filesystem::path data_dir;                   // created if missing
    std::optional<std::filesystem::path> page_dir;    // must exist when given
    auth::AuthSettings auth = {};
    // The request body limit, among others; the worker pool is sized from
    // events.max_streams whatever is set here.
    http::ServerSettings http = {};
    // Adds the /__test/ routes; bind() then accepts loopback addresses only.
    bool test_hooks = false;
    // Null: the system clock. Tests pass a clock they move by hand.
    std::shared_ptr<const auth::Clock> clock = nullptr;
    // Told when sessions are ended, after the event hub has ended their
    // streams. Null: only the hub.
    std::shared_ptr<auth::SessionEvents> session_events = nullptr;
    // Heartbeat interval and per-stream queue limits of the event streams.
    // The server keeps a worker per allowed stream and 32 more for requests.
    events::HubSettings events = {};
};

// The whole service: database, sign-in, event streams, API routes, page
// folder and HTTP front. Whoever calls run() on a thread must join that
// thread before the Service is destroyed.
class Service {
public:
    // Throws on an unusable data or page folder or database.
    explicit Service(const ServiceConfig& config);

    // Throws std::runtime_error, also for a non-loopback host with test hooks.
    int bind(const std::string& host, int port);
    bool run() { return server_.run(); }
    // Stops and joins the agent's turns, then ends the open event streams:
    // the server waits for every worker, and each stream holds one.
    void stop();

    store::Database& database() { return database_; }
    auth::AuthService& auth() { return auth_; }
    events::EventHub& events() { return events_; }

private:
    bool test_hooks_;
    // Declared in the order they are needed: the server's routes use the
    // sign-in service and the hub, the sign-in service tells the hub of
    // sign-outs and uses the database; destroyed the other way round.
    store::Database database_;
    events::EventHub events_;
    auth::AuthService auth_;
    // Its turns use the database, the hub and the clock; the routes use it.
    agent::AgentRunner agent_;
    http::Server server_;
};

}  // namespace uvra::app

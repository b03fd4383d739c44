#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "agent/agent_runner.hpp"
#include "auth/auth_service.hpp"
#include "events/event_hub.hpp"
#include "store/database.hpp"

namespace uvra::api {

// Requests received per sign-in route since start or the last reset, for the
// end-to-end tests (through the test hooks) to check how often the client
// signs in or refreshes.
class RouteCounters {
public:
    enum class Route { Setup, Login, Refresh, Logout, Me };

    void hit(Route route) { counts_[static_cast<size_t>(route)].fetch_add(1, std::memory_order_relaxed); }
    void reset();
    // {"refresh": n, "login": n, "me": n, "setup": n, "logout": n}
    nlohmann::json snapshot() const;

private:
    // Plain counters that nothing else depends on: atomics suffice, no lock.
    std::array<std::atomic<uint64_t>, 5> counts_{};
};

// What the areas of the API are given to work with. Handlers capture a copy.
struct ApiContext {
    store::Database& database;
    auth::AuthService& auth;
    // Where features publish what the signed-in pages are told.
    events::EventHub& events;
    // Present only when the service runs with test hooks.
    std::shared_ptr<RouteCounters> counters;
    // The service's data folder: attachments and workspaces live below it.
    std::filesystem::path data_dir;
    // Runs the agent's turns; null when the router serves no agent.
    agent::AgentRunner* agent = nullptr;
};

}  // namespace uvra::api

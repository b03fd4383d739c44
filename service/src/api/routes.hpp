#pragma once

#include <filesystem>

#include "agent/agent_runner.hpp"
#include "auth/auth_service.hpp"
#include "events/event_hub.hpp"
#include "http/router.hpp"
#include "store/database.hpp"

namespace uvra::api {

struct RouteOptions {
    // Adds the /__test/ routes (see test_hooks.hpp).
    bool test_hooks = false;
    // Adds the agent chat routes, whose turns it runs; must outlive the router.
    agent::AgentRunner* agent = nullptr;
    // Where attachments are kept and workspaces are.
    std::filesystem::path data_dir;
};

// Every area of the API, in the order its routes are tried. The router's
// handlers refer to `database`, `auth` and `events`, which must outlive it.
http::Router make_router(store::Database& database, auth::AuthService& auth, events::EventHub& events,
                         RouteOptions options);

}  // namespace uvra::api

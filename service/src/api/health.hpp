#pragma once

#include "http/router.hpp"
#include "store/database.hpp"

namespace uvra::api {

// GET /health: unauthenticated; tells the login screen whether first-time
// setup is still to be done.
void register_health_routes(http::Router& router, store::Database& database);

}  // namespace uvra::api

#pragma once

#include "auth/auth_service.hpp"
#include "http/router.hpp"
#include "store/database.hpp"

namespace uvra::api {

struct RouteOptions {
    // Adds the /__test/ routes (see test_hooks.hpp).
    bool test_hooks = false;
};

// Every area of the API, in the order its routes are tried. The router's
// handlers refer to `database` and `auth`, which must outlive it.
http::Router make_router(store::Database& database, auth::AuthService& auth, RouteOptions options);

}  // namespace uvra::api

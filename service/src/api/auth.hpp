#pragma once

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// POST /auth/setup, /auth/login, /auth/refresh, /auth/logout (all without
// access token), GET /auth/me, PUT /auth/password.
void register_auth_routes(http::Router& router, const ApiContext& api);

}  // namespace uvra::api

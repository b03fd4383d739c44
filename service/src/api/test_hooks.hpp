#pragma once

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// Routes for end-to-end tests, registered only when the service is started
// with --test-hooks (which it refuses off loopback):
//   GET  /__test/counters              → {"refresh": n, "login": n, "me": n, "setup": n, "logout": n}
//   POST /__test/reset-counters        → {"ok": true}
//   POST /__test/expire-access-tokens  → {"ok": true}: every access token issued so far answers 401
//   POST /__test/users {username, password, role, tenantID?, tenantName?, balance?} → {user}
//        (creates the tenant when it does not exist; balance in yuan, of the
//        tenant or, without one, of the user)
void register_test_hook_routes(http::Router& router, const ApiContext& api);

}  // namespace uvra::api

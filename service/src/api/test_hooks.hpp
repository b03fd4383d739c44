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
//   POST /__test/events/emit {userId | username, event, data?, deviceId?} → {"ok": true, "delivered": n}
//        publishes `event` with `data` (an object, default {}) to the user's
//        session streams, or with `deviceId` to that device's bridge stream;
//        n is the number of streams it was queued on
//   POST /__test/events/drop-all       → {"ok": true, "dropped": n}: cuts every open stream
// The conversation hooks are registered beside these (conversation_test_hooks.hpp).
void register_test_hook_routes(http::Router& router, const ApiContext& api);

}  // namespace uvra::api

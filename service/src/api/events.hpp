#pragma once

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// The two server-sent event streams, for a signed-in caller (the access
// token in the `token` query or the header; 401 otherwise):
//   GET /events?sessionID=<conversation>&token=<t>   the page's session stream
//   GET /events/bridge?platform=native&token=<t>     a desktop device's relay stream
// Each holds one server worker while open (see EventHub's max_streams;
// more answer 503). A stream ends when the hub ends it, when a write fails,
// or, for a reader that stopped reading, after the library's write timeout
// (5 s): that is also the longest a stalled reader can delay shutdown.
void register_event_routes(http::Router& router, const ApiContext& api);

}  // namespace uvra::api

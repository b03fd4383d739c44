#pragma once

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// Finding people and friend links between them:
//   GET    /im/members/search?q&limit → [{userID, displayName, isExternal (1: another tenant), tenantName}]
//          (user name or display name contains q; at most 50; the caller left out)
//   GET    /im/links                  → [{user_a, user_b, status, requested_by, updated_at, peerName}]
//   POST   /im/links {toUserID}       → {ok: true}; a pending request, `im.link-requested` to the peer
//   PATCH  /im/links/{peerID} {status: "accepted"} → {ok: true}; by the requested side only;
//          `im.link-updated` to both
//   DELETE /im/links/{peerID}         → {ok: true}; `im.link-removed` to both
// Link events carry the link as its addressee sees it (peerName is the other user's name).
void register_people_routes(http::Router& router, const ApiContext& api);

inline constexpr int kMaxSearchResults = 50;

}  // namespace uvra::api

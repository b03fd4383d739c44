#pragma once

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// The conversation list and conversations themselves:
//   GET    /conversations[?grouped=1]&tzOffset&limit → {groups, counts, cursors}
//          (today and yesterday filled; week and earlier left to page loads)
//   GET    /conversations?group=<key>&tzOffset&limit[&before&beforeId] → {items, nextCursor}
//   GET    /conversations?feedback=like|dislike&limit[&before&beforeId] → {items, nextCursor}
//          (super administrators: every user's conversations with such a rating)
//   GET    /conversations/{id}          → the record (members; super administrators)
//   POST   /conversations               {kind: "direct", withUserID} | {kind: "group", memberIDs, title} | {kind: "ai", title}
//   DELETE /conversations/{id}          → AI conversations are deleted (a running turn ended and joined first),
//          others hidden for the caller
//   POST   /conversations/{id}/read     → the caller has read up to the newest message
//   PATCH  /conversations/{id}          {title} → the record; group chats, by the owner or an admin,
//          1 to 100 characters once trimmed; members are sent `conversation.updated` {conversationID, change: "title"}
//   POST   /conversations/{id}/typing   → {ok}; the other members are sent `im.typing` {conversationID, userID}
// Sub-agent children (parentID) are never listed.
void register_conversation_routes(http::Router& router, const ApiContext& api);

}  // namespace uvra::api

#pragma once

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// What people do to single messages:
//   POST   /conversations/{cid}/messages/{mid}/feedback {value: "like" | "dislike"} → {ok}
//   DELETE /conversations/{cid}/messages/{mid}/feedback → {ok}
//          the caller's own rating of an assistant message of a conversation they may read;
//          shown to them as `feedback: {value}` on that message
//   DELETE /messages/{mid} → {ok}: the sender withdraws the message (403 for anyone else); its
//          content is dropped, it stays listed with `revoked: true`, and every member is sent
//          `im.message-revoked` {messageID, conversationID}; withdrawing again changes nothing
void register_message_action_routes(http::Router& router, const ApiContext& api);

}  // namespace uvra::api

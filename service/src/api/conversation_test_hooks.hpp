#pragma once

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// Conversation routes for end-to-end tests, registered with the other
// /__test/ hooks (only with --test-hooks, on loopback):
//   POST /__test/conversations {username, kind, title?, updatedAt? (ms), parentID?, status?, activeApps?,
//        members?: [usernames]} → the record as `username` (the owner) sees it
//   POST /__test/conversations/bulk {username, count, kind?: "ai" | "group", spreadDays?: 400} → {created: n}
//        in one transaction, `updated` spread evenly over the last spreadDays days
//   POST /__test/conversations/{id}/messages {role: "user" | "assistant", senderUsername?, text?, parts?,
//        finish?, tokens?, parentID?, announce?: "created" (default) | "completed" | "none"} → the stored
//        message; "created" publishes `message-created` {message, text, attachments: []}, "completed"
//        `message-completed` {message} (finish defaults to "stop"), to every member
//   POST /__test/feedback {messageID, username, value: "like" | "dislike"} → {ok: true}
void register_conversation_test_hooks(http::Router& router, const ApiContext& api);

}  // namespace uvra::api

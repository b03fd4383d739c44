#pragma once

#include "api/context.hpp"
#include "http/router.hpp"

namespace uvra::api {

// Messages of a conversation:
//   GET  /conversations/{id}/messages?after=<id>   → every message with a greater id, oldest first
//   GET  /conversations/{id}/messages?limit=<n>    → the newest n (at most 200), oldest first
//   GET  /conversations/{id}/messages?turns=<n>[&beforeTurnId] → {items, hasMore, oldestTurnId}
//        (at most 20 turns; a turn starts at a user message)
//   POST /conversations/{id}/messages {text, mentions, replyTo, fileIds} with X-Idempotency-Key
//        (fileIds: attachments the sender uploaded into this conversation, stored as `file` parts)
//        → {id, idempotent}; direct and group conversations only; announced
//        to every member as `message-created`, once per key
// Items of the lists are flat messages, or {info, parts} for assistant
// messages with parts.
void register_message_routes(http::Router& router, const ApiContext& api);

inline constexpr int kMaxHistoryMessages = 200;
inline constexpr int kMaxHistoryTurns = 20;

}  // namespace uvra::api

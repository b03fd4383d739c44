#pragma once

#include <nlohmann/json.hpp>

#include "store/conversation_repository.hpp"
#include "store/message_repository.hpp"

namespace uvra::api {

// A message as clients read it, flat: {id, sessionID, conversationID, role,
// kind, senderID, ownerID (AI conversations: the owner), source, parts,
// text, time: {created}, finish, tokens: {total}, error: {message}, parentID, revoked,
// replyTo, mentions, feedback: {value}}; members without a value are left
// out.
nlohmann::json message_record(const store::Message& message, const store::Conversation& conversation);

// The form of history and catch-up lists: an assistant message with parts
// as {info: <the message without parts>, parts}, any other message flat.
nlohmann::json history_item(const store::Message& message, const store::Conversation& conversation);

// Parts stored for a plain text message: one text part.
nlohmann::json text_parts(const std::string& part_id, const std::string& text);

}  // namespace uvra::api

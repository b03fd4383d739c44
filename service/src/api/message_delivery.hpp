#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/event_hub.hpp"
#include "store/message_repository.hpp"
#include "store/sqlite.hpp"

namespace uvra::api {

// Stores `message` as the newest activity of its conversation, inside the
// caller's unit of work: the conversation moves up in everyone's list,
// members who had hidden it see it again, and the sender has read up to it.
void append_message(store::Connection& connection, const store::Message& message);

// The ids of everyone in the conversation, who are told about its messages.
std::vector<std::string> member_ids(store::Connection& connection, std::string_view conversation_id);

// `message-created`: {message, text, attachments: [{id, filename, mimeType,
// size, sessionID}] from the message's file parts, replyTo (when set)}.
nlohmann::json message_created_payload(const nlohmann::json& message_record);

void publish_to_each(events::EventHub& events, const std::vector<std::string>& user_ids, std::string_view name,
                     const nlohmann::json& payload);

}  // namespace uvra::api

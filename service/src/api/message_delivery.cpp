/*
 * Shared steps for storing and announcing messages. append_message writes the row and updates the
 * conversation's activity, visibility and the sender's read cursor on the caller's connection.
 * member_ids lists who hears about a message, message_created_payload shapes the event body from a
 * client record, and publish_to_each sends one event per user through the hub. Callers append and
 * collect recipients inside their transaction, then publish after committing.
 */
#include "api/message_delivery.hpp"

#include "store/conversation_repository.hpp"

namespace uvra::api {

void append_message(store::Connection& connection, const store::Message& message) {
    store::MessageRepository(connection).insert(message);
    store::ConversationRepository conversations(connection);
    // The message's time and id become the conversation's latest activity.
    conversations.record_activity(message.conversation_id, message.created_at_ms, message.id);
    conversations.unhide_for_everyone(message.conversation_id);
    // Only a message with a sender moves a read cursor, so the sender never sees their own message
    // as unread.
    if (message.sender_id) conversations.advance_read_cursor(message.conversation_id, *message.sender_id, message.id);
}

std::vector<std::string> member_ids(store::Connection& connection, std::string_view conversation_id) {
    std::vector<std::string> ids;
    for (const store::Member& member : store::ConversationRepository(connection).members(conversation_id)) {
        ids.push_back(member.user_id);
    }
    return ids;
}

nlohmann::json message_created_payload(const nlohmann::json& message_record) {
    // The page draws another person's bubble from these, not from the parts.
    nlohmann::json attachments = nlohmann::json::array();
    // A record without parts yields no attachments, as does a withdrawn message, whose parts are
    // an empty array; missing fields default to "" or 0.
    for (const nlohmann::json& part : message_record.value("parts", nlohmann::json::array())) {
        if (part.value("type", "") != "file") continue;
        attachments.push_back({{"id", part.value("id", "")},
                               {"filename", part.value("filename", "")},
                               {"mimeType", part.value("mimeType", "")},
                               {"size", part.value("size", 0)},
                               {"sessionID", part.value("sessionID", "")}});
    }
    nlohmann::json payload = {
        {"message", message_record},
        {"text", message_record.value("text", "")},
        {"attachments", std::move(attachments)},
    };
    // Copied only when present, so the payload leaves replyTo out rather than sending null.
    if (message_record.contains("replyTo")) payload["replyTo"] = message_record["replyTo"];
    return payload;
}

void publish_to_each(events::EventHub& events, const std::vector<std::string>& user_ids, std::string_view name,
                     const nlohmann::json& payload) {
    for (const std::string& user_id : user_ids) events.publish_to_user(user_id, name, payload);
}

}  // namespace uvra::api

/*
 * Converts stored messages into the JSON clients read. message_record builds the flat record,
 * parsing the stored JSON columns and leaving out optional members that have no value;
 * history_item regroups an assistant message that has parts into info and parts; text_parts builds
 * the one-part array of a plain text message.
 */
#include "api/message_record.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;

json parsed(const std::string& text, const json& fallback) {
    // Parsed without exceptions: text that is not valid JSON yields the fallback instead of
    // failing the whole record.
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    return value.is_discarded() ? fallback : value;
}

}  // namespace

json message_record(const store::Message& m, const store::Conversation& conversation) {
    json record = {
        {"id", m.id},
        {"sessionID", m.conversation_id},
        {"conversationID", m.conversation_id},
        {"role", m.role},
        {"kind", m.kind},
        // A withdrawn message is served without what it said.
        {"parts", m.revoked ? json::array() : parsed(m.parts_json, json::array())},
        {"text", m.revoked ? "" : m.text},
        {"time", {{"created", m.created_at_ms}}},
        {"revoked", m.revoked},
        {"mentions", parsed(m.mentions_json, json::array())},
    };
    if (m.sender_id) record["senderID"] = *m.sender_id;
    // Only AI conversations expose their owner.
    if (conversation.kind == "ai") record["ownerID"] = conversation.owner_id;
    if (m.source_json) record["source"] = parsed(*m.source_json, json::object());
    if (m.finish) record["finish"] = *m.finish;
    if (m.tokens_total) record["tokens"] = {{"total", *m.tokens_total}};
    if (m.error) record["error"] = {{"message", *m.error}};
    // Every message of a sub-agent's conversation names the parent, so that
    // no client lists or announces it as a conversation of its own.
    if (m.parent_id) {
        // The message's own parent takes precedence over the conversation's.
        record["parentID"] = *m.parent_id;
    } else if (conversation.parent_id) {
        record["parentID"] = *conversation.parent_id;
    }
    if (m.reply_to) record["replyTo"] = *m.reply_to;
    if (m.viewer_feedback) record["feedback"] = {{"value", *m.viewer_feedback}};
    return record;
}

json history_item(const store::Message& message, const store::Conversation& conversation) {
    json record = message_record(message, conversation);
    // Non-assistant messages, and assistant messages with empty parts such as withdrawn ones, stay
    // flat.
    if (message.role != "assistant" || record["parts"].empty()) return record;
    // Moved out before erasing, so info is the record without its parts.
    json parts = std::move(record["parts"]);
    record.erase("parts");
    return {{"info", std::move(record)}, {"parts", std::move(parts)}};
}

json text_parts(const std::string& part_id, const std::string& text) {
    return json::array({{{"id", part_id}, {"type", "text"}, {"text", text}}});
}

}  // namespace uvra::api

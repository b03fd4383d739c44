/*
 * Builds the JSON record of a conversation as one viewer sees it, from a stored view and its
 * member list. load_conversation_record reads both through one repository and returns null for an
 * unknown id.
 */
#include "api/conversation_record.hpp"

#include <string>

namespace uvra::api {

namespace {

using nlohmann::json;

// The parse never throws. Invalid text such as "x" yields a discarded value, which is not an
// array, so the result is [].
json parsed_list(const std::string& text) {
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    return value.is_array() ? value : json::array();
}

// With no last message or no read cursor there is nothing unread. Cursor and last message id are
// compared as strings, so ids must sort in creation order.
bool has_unread(const store::ConversationView& view, std::string_view viewer_id) {
    const auto& last = view.conversation.last_message_id;
    if (!last || !view.viewer_read_cursor) return false;
    if (view.last_sender_id && *view.last_sender_id == viewer_id) return false;
    return *view.viewer_read_cursor < *last;
}

}  // namespace

json conversation_record(const store::ConversationView& view, const std::vector<store::Member>& members,
                         std::string_view viewer_id) {
    const store::Conversation& c = view.conversation;
    json participants = json::array();
    json people = json::array();
    std::string peer;
    for (const store::Member& member : members) {
        participants.push_back({{"userID", member.user_id}, {"displayName", member.display_name}, {"role", member.role}});
        people.push_back({{"userId", member.user_id}, {"displayName", member.display_name}, {"kind", "human"}});
        // The peer is the first member in list order who is not the viewer.
        if (member.user_id != viewer_id && peer.empty()) peer = member.user_id;
    }
    // For AI conversations the agent is appended after the human members.
    if (c.kind == "ai") people.push_back({{"userId", kAgentUserId}, {"displayName", kAgentDisplayName}, {"kind", "agent"}});

    json record = {
        {"id", c.id},
        {"kind", c.kind},
        {"title", c.title},
        {"status", c.status.empty() ? "idle" : c.status},
        {"hasUnread", has_unread(view, viewer_id)},
        {"activeApps", parsed_list(c.active_apps_json)},
        {"ownerUsername", view.owner_username},
        {"tenantName", view.tenant_name},
        {"time", {{"created", c.created_at_ms}, {"updated", c.updated_at_ms}}},
        {"participants", std::move(participants)},
        {"_participants", std::move(people)},
    };
    if (c.parent_id) record["parentID"] = *c.parent_id;
    // Set only for direct conversations that have a member other than the viewer.
    if (c.kind == "direct" && !peer.empty()) record["_peerUserID"] = peer;
    return record;
}

json load_conversation_record(store::ConnectionSource source, std::string_view id, std::string_view viewer_id) {
    store::ConversationRepository conversations(source);
    const auto view = conversations.find_view(id, viewer_id);
    // Returns JSON null, not an error, for a missing conversation.
    if (!view) return nullptr;
    return conversation_record(*view, conversations.members(id), viewer_id);
}

}  // namespace uvra::api

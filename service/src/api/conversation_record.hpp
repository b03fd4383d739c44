#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/conversation_repository.hpp"

namespace uvra::api {

// The agent's place in `_participants` of AI conversations.
inline constexpr const char* kAgentUserId = "uvra";
inline constexpr const char* kAgentDisplayName = "Uvra";

// The conversation as `viewer_id` sees it: {id, kind, title, status,
// hasUnread, activeApps, ownerUsername, tenantName, parentID (only when
// set), time: {created, updated}, participants: [{userID, displayName,
// role}], _participants: [{userId, displayName, kind}], _peerUserID (direct
// conversations)}. Unread: the viewer's read cursor is behind the last
// message, and that message is someone else's.
nlohmann::json conversation_record(const store::ConversationView& view, const std::vector<store::Member>& members,
                                   std::string_view viewer_id);

// Reads the view and members of `id` and builds the record; null when the
// conversation does not exist.
nlohmann::json load_conversation_record(store::ConnectionSource source, std::string_view id, std::string_view viewer_id);

}  // namespace uvra::api

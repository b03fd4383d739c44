/*
 * Decides whether a caller may act on a conversation or start one with a peer. The membership
 * lookup comes first, and an existence query runs only after it fails, to choose between 404 and
 * 403.
 */
#include "api/conversation_access.hpp"

#include "http/error.hpp"
#include "store/people_repository.hpp"

namespace uvra::api {

namespace {

const char* const kNoSuchConversation = "会话不存在";
const char* const kNotAMember = "无权访问该会话";

bool conversation_exists(store::ConnectionSource source, std::string_view id) {
    // An empty viewer id is passed because only the presence of the conversation matters here.
    return store::ConversationRepository(source).find_view(id, "").has_value();
}

}  // namespace

store::Member require_member(store::ConnectionSource source, std::string_view conversation_id, const store::User& caller) {
    // Members return at once; the existence query runs only on the refusal path.
    if (auto member = store::ConversationRepository(source).membership(conversation_id, caller.id)) return *member;
    if (!conversation_exists(source, conversation_id)) throw http::HttpError(404, kNoSuchConversation);
    throw http::HttpError(403, kNotAMember);
}

void require_reader(store::ConnectionSource source, std::string_view conversation_id, const store::User& caller) {
    // Super administrators skip the membership check but still get 404 for an unknown
    // conversation.
    if (caller.role != store::Role::SuperAdmin) {
        require_member(source, conversation_id, caller);
        return;
    }
    if (!conversation_exists(source, conversation_id)) throw http::HttpError(404, kNoSuchConversation);
}

bool may_chat_with(store::ConnectionSource source, const store::User& caller, const store::User& peer) {
    // The caller's tenant must be set and equal to the peer's. A caller without a tenant never
    // qualifies this way and falls through to the link lookup.
    if (caller.tenant_id && caller.tenant_id == peer.tenant_id) return true;
    const auto link = store::PeopleRepository(source).find_link(caller.id, peer.id);
    // Only a link whose status is exactly "accepted" counts; any other status refuses.
    return link && link->status == "accepted";
}

}  // namespace uvra::api

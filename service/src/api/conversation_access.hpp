#pragma once

#include <string_view>

#include "store/conversation_repository.hpp"
#include "store/user_repository.hpp"

namespace uvra::api {

// What only members may do (send, mark read, delete): the caller's
// membership; HttpError 404 for an unknown conversation, 403 for one the
// caller is not a member of.
store::Member require_member(store::ConnectionSource source, std::string_view conversation_id, const store::User& caller);

// Reading a conversation and its messages: members, and super
// administrators, whose feedback view lists every user's rated
// conversations and must be able to open them. Same refusals as above.
void require_reader(store::ConnectionSource source, std::string_view conversation_id, const store::User& caller);

// Whether `caller` may start a conversation with `peer`: a member of the
// same tenant, or a friend (an accepted link).
bool may_chat_with(store::ConnectionSource source, const store::User& caller, const store::User& peer);

}  // namespace uvra::api

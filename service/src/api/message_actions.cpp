/*
 * Handles rating and withdrawing single messages. Rating and unrating both go through
 * rated_message, which checks read access to the conversation, finds the message as the caller
 * sees it, and accepts only assistant messages; the rating is stored per message and user.
 * Withdrawal finds the conversation from the message id alone, lets only the sender revoke,
 * commits the revoke in a transaction and then announces it to every member. Each handler
 * authenticates the caller before it takes the database access.
 */
#include "api/message_actions.hpp"

#include <string>

#include "api/conversation_access.hpp"
#include "api/message_delivery.hpp"
#include "api/request_auth.hpp"
#include "http/error.hpp"
#include "http/json.hpp"
#include "store/message_repository.hpp"
#include "store/sqlite.hpp"

namespace uvra::api {

namespace {

const char* const kNoSuchMessage = "消息不存在";

// The assistant message `mid` of a conversation the caller may read.
store::Message rated_message(store::Connection& connection, const http::PathParams& params, const Caller& caller) {
    const std::string& conversation_id = params.get("cid");
    // Runs before the lookup, so a caller who may not read the conversation gets that refusal
    // rather than a 404 about the message.
    require_reader(connection, conversation_id, caller.user);
    auto message = store::MessageRepository(connection).find(conversation_id, params.get("mid"), caller.user.id);
    if (!message) throw http::HttpError(404, kNoSuchMessage);
    if (message->role != "assistant") throw http::HttpError(400, "只能评价智能体的回复");
    return *message;
}

void rate(const ApiContext& api, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const std::string value = http::string_member(http::parse_json_body(c.request), "value");
    // Validated before the database is touched, so a bad value never takes the database access.
    if (value != "like" && value != "dislike") throw http::HttpError(400, "字段 value 只能是 like 或 dislike");
    auto db = api.database.access();
    const store::Message message = rated_message(db.connection(), c.params, caller);
    store::MessageRepository(db.connection()).set_feedback(message.id, caller.user.id, value,
                                                           api.auth.clock().now().count());
    http::send_json(c.response, 200, {{"ok", true}});
}

void unrate(const ApiContext& api, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    auto db = api.database.access();
    const store::Message message = rated_message(db.connection(), c.params, caller);
    store::MessageRepository(db.connection()).clear_feedback(message.id, caller.user.id);
    http::send_json(c.response, 200, {{"ok", true}});
}

void withdraw(const ApiContext& api, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const std::string& message_id = c.params.get("mid");
    auto db = api.database.access();
    store::Transaction transaction(db.connection());
    store::MessageRepository messages(db.connection());
    // The route carries no conversation in its path, so the conversation is found from the message
    // id.
    const auto conversation_id = messages.conversation_of(message_id);
    if (!conversation_id) throw http::HttpError(404, kNoSuchMessage);
    const store::Message message = *messages.find(*conversation_id, message_id, caller.user.id);
    if (message.sender_id != caller.user.id) throw http::HttpError(403, "只能撤回自己的消息");
    // Withdrawing an already withdrawn message answers the same success without revoking or
    // announcing again, so repeats change nothing.
    if (message.revoked) {
        http::send_json(c.response, 200, {{"ok", true}});
        return;
    }
    messages.revoke(message_id);
    // Members are read inside the transaction, so the recipients match the state the revoke
    // commits with.
    const std::vector<std::string> recipients = member_ids(db.connection(), *conversation_id);
    transaction.commit();
    // Under the database lock, like the announcement of the message itself.
    publish_to_each(api.events, recipients, "im.message-revoked",
                    {{"messageID", message_id}, {"conversationID", *conversation_id}});
    http::send_json(c.response, 200, {{"ok", true}});
}

}  // namespace

void register_message_action_routes(http::Router& router, const ApiContext& api) {
    router.post("/conversations/:cid/messages/:mid/feedback", [api](http::RequestContext& c) { rate(api, c); });
    router.del("/conversations/:cid/messages/:mid/feedback", [api](http::RequestContext& c) { unrate(api, c); });
    router.del("/messages/:mid", [api](http::RequestContext& c) { withdraw(api, c); });
}

}  // namespace uvra::api

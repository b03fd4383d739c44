/*
 * HTTP handlers through which the owner of an AI conversation talks to the agent. chat and
 * web_chat keep the same order: they validate the request first, then take the database lock and
 * open one transaction. Inside it they check access and attachments, reserve the runner's slot for
 * the conversation, store the user message and any title, commit, and announce `message-created`.
 * The turn is started with that reservation only after the lock is released. stop checks ownership
 * and then asks the runner to end the turn, marking the conversation idle itself when no turn was
 * running.
 */
#include "api/agent_chat.hpp"

#include <string>
#include <variant>

#include "agent/script.hpp"
#include "api/conversation_access.hpp"
#include "api/message_delivery.hpp"
#include "api/message_files.hpp"
#include "api/message_record.hpp"
#include "api/request_auth.hpp"
#include "api/session_title.hpp"
#include "http/error.hpp"
#include "http/json.hpp"
#include "store/channel_binding_repository.hpp"
#include "store/conversation_repository.hpp"
#include "store/message_repository.hpp"
#include "store/sqlite.hpp"
#include "store/ulid.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;

// Maps the runner's refusals to HTTP errors: 503 while the service shuts down, and 409 for any
// other refusal, which is a turn already running.
agent::AgentRunner::Reservation reserve_turn(agent::AgentRunner& agent, const std::string& conversation_id) {
    auto reserved = agent.reserve(conversation_id);
    if (auto* refusal = std::get_if<agent::AgentRunner::Refusal>(&reserved)) {
        if (*refusal == agent::AgentRunner::Refusal::ShuttingDown) throw http::HttpError(503, "服务正在关闭");
        throw http::HttpError(409, "会话正在运行");
    }
    return std::move(std::get<agent::AgentRunner::Reservation>(reserved));
}

struct UserTurn {
    std::string text;
    std::optional<std::string> reply_to;
    std::vector<std::string> file_ids;
};

// A missing `text` counts as empty. A body with neither text nor file ids is refused with 400, and
// `replyTo` is checked later against the conversation.
UserTurn read_chat_body(const json& body) {
    UserTurn turn;
    turn.text = http::optional_string_member(body, "text").value_or("");
    turn.reply_to = http::optional_string_member(body, "replyTo");
    turn.file_ids = read_file_ids(body);
    if (turn.text.empty() && turn.file_ids.empty()) throw http::HttpError(400, "消息不能为空");
    return turn;
}

// Stores the user's message inside the caller's transaction; its record.
json store_user_message(store::Connection& connection, const store::Conversation& conversation,
                        const store::User& caller, const UserTurn& turn,
                        const std::vector<store::Attachment>& attachments, int64_t now, std::string& id) {
    store::Message message;
    // The message and its parts each take their own id from the same generator at the same time
    // `now`.
    message.id = store::record_ids().next(now);
    message.conversation_id = conversation.id;
    message.role = "user";
    message.sender_id = caller.id;
    message.source_json =
        json{{"channel", "web"}, {"externalUserID", caller.id}, {"displayName", caller.display_name}}.dump();
    message.parts_json = message_parts(store::record_ids().next(now), turn.text, attachments).dump();
    message.text = turn.text;
    message.created_at_ms = now;
    message.reply_to = turn.reply_to;
    append_message(connection, message);
    id = message.id;
    return message_record(message, conversation);
}

// The AI conversation `id` when the caller owns it; HttpError otherwise.
store::Conversation owned_ai_conversation(store::Connection& connection, const std::string& id,
                                          const store::User& caller) {
    // require_member throws for a caller who is not a member. The kind is checked before the role,
    // so a member who is not the owner still gets 400 for a conversation that is not an AI
    // conversation.
    const store::Member member = require_member(connection, id, caller);
    const store::Conversation conversation =
        store::ConversationRepository(connection).find_view(id, caller.id)->conversation;
    if (conversation.kind != "ai") throw http::HttpError(400, "只有 AI 会话可以和智能体对话");
    if (member.role != "owner") throw http::HttpError(403, "无权操作该会话");
    return conversation;
}

void chat(const ApiContext& api, agent::AgentRunner& agent, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const std::string& id = c.params.get("id");
    const UserTurn turn = read_chat_body(http::parse_json_body(c.request));
    // One timestamp serves the message ids, the creation time and the stored record.
    const int64_t now = api.auth.clock().now().count();

    std::string message_id;
    std::optional<std::string> new_title;
    std::optional<agent::AgentRunner::Reservation> reservation;
    {
        auto db = api.database.access();
        store::Transaction transaction(db.connection());
        const store::Conversation conversation = owned_ai_conversation(db.connection(), id, caller.user);
        // A quoted message must belong to this same conversation.
        if (turn.reply_to && !store::MessageRepository(db.connection()).exists_in(id, *turn.reply_to)) {
            throw http::HttpError(400, "引用的消息不存在");
        }
        const std::vector<store::Attachment> attachments =
            claimed_attachments(db.connection(), id, caller.user.id, turn.file_ids);
        // Reserving inside the transaction means a refused turn throws before commit, so the
        // message is never stored for a turn that cannot run.
        reservation.emplace(reserve_turn(agent, id));
        const json record =
            store_user_message(db.connection(), conversation, caller.user, turn, attachments, now, message_id);
        // The first message with words titles a session that has no title;
        // one its owner named keeps its name.
        if (conversation.title.empty()) {
            // session_title can yield "", for example when only files were sent. In that case the
            // session stays untitled and no title is passed to the turn.
            if (std::string title = session_title(turn.text); !title.empty()) {
                store::ConversationRepository(db.connection()).set_title(id, title);
                new_title = std::move(title);
            }
        }
        transaction.commit();
        // Still under the database lock, so that events leave in id order.
        api.events.publish_to_user(conversation.owner_id, "message-created", message_created_payload(record));
    }
    // Starts only after the database lock is released. The turn announces `new_title` along with
    // its own events.
    agent.start(std::move(*reservation), {id, caller.user.id, message_id, turn.text, std::move(new_title)});
    http::send_json(c.response, 200, {{"id", message_id}});
}

std::string form_text(const httplib::Request& request, const std::string& name) {
    const auto found = request.files.find(name);
    // A missing form field reads as empty text.
    return found == request.files.end() ? "" : found->second.content;
}

void web_chat(const ApiContext& api, agent::AgentRunner& agent, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    if (!c.request.is_multipart_form_data()) throw http::HttpError(400, "请求必须是表单数据");
    const UserTurn turn{form_text(c.request, "message"), std::nullopt, {}};
    const auto files = form_files(c.request, "attachments");
    if (turn.text.empty() && files.empty()) throw http::HttpError(400, "消息不能为空");
    const int64_t now = api.auth.clock().now().count();

    store::Conversation conversation;
    // The id is generated before the lock is taken, because the uploads are written under this
    // conversation's id.
    conversation.id = store::record_ids().next(now);
    // Written before the database is taken: copying files is slow.
    PendingFiles written;
    const std::vector<store::Attachment> attachments =
        write_uploads(api.data_dir, conversation.id, caller.user.id, files, now, written);
    std::string message_id;
    std::optional<agent::AgentRunner::Reservation> reservation;
    {
        auto db = api.database.access();
        store::Transaction transaction(db.connection());
        conversation.kind = "ai";
        conversation.title = session_title(turn.text);
        conversation.owner_id = caller.user.id;
        conversation.created_at_ms = now;
        conversation.updated_at_ms = now;
        // The caller becomes the only member, as owner.
        const std::vector<store::NewMember> members = {{caller.user.id, "owner"}};
        store::ConversationRepository(db.connection()).create(conversation, members);
        insert_attachments(db.connection(), attachments);
        reservation.emplace(reserve_turn(agent, conversation.id));
        const json record =
            store_user_message(db.connection(), conversation, caller.user, turn, attachments, now, message_id);
        transaction.commit();
        // keep() is reached only after the commit has succeeded.
        written.keep();
        api.events.publish_to_user(caller.user.id, "message-created", message_created_payload(record));
    }
    std::optional<std::string> new_title;
    if (!conversation.title.empty()) new_title = conversation.title;
    agent.start(std::move(*reservation), {conversation.id, caller.user.id, message_id, turn.text, std::move(new_title)});
    http::send_json(c.response, 200, {{"sessionID", conversation.id}});
}

void stop(const ApiContext& api, agent::AgentRunner& agent, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const std::string& id = c.params.get("id");
    {
        auto db = api.database.access();
        // Only ownership is checked under the lock. The lock is released before asking the runner
        // to stop, because a running turn takes the lock itself to finish.
        owned_ai_conversation(db.connection(), id, caller.user);
    }
    // A running turn says idle itself once it has ended; otherwise the
    // client may still show a stop button from a turn it missed the end of.
    if (!agent.stop(id)) {
        auto db = api.database.access();
        store::ConversationRepository(db.connection()).set_status(id, "idle");
        api.events.publish_to_user(caller.user.id, "session-status",
                                   {{"sessionID", id}, {"conversationID", id}, {"status", {{"type", "idle"}}}});
    }
    http::send_json(c.response, 200, {{"ok", true}});
}

// A missing or null field means no delay. Otherwise it must be an integer from 0 to 600000 ms, so,
// for example, 600001 or 1.5 gives 400.
std::chrono::milliseconds delay_member(const json& body, const char* name) {
    const auto found = body.find(name);
    if (found == body.end() || found->is_null()) return std::chrono::milliseconds(0);
    if (!found->is_number_integer() || found->get<int64_t>() < 0 || found->get<int64_t>() > 600'000) {
        throw http::HttpError(400, std::string("字段 ") + name + " 必须是 0 到 600000 的整数");
    }
    return std::chrono::milliseconds(found->get<int64_t>());
}

}  // namespace

// The handlers capture `api` by value and the runner by reference, so the runner must outlive the
// router.
void register_agent_chat_routes(http::Router& router, const ApiContext& api, agent::AgentRunner& agent,
                                bool test_hooks) {
    router.upload("/conversations/web-chat", kMaxUploadBodyBytes,
                  [api, &agent](http::RequestContext& c) { web_chat(api, agent, c); });
    router.post("/conversations/:id/chat", [api, &agent](http::RequestContext& c) { chat(api, agent, c); });
    router.post("/conversations/:id/stop", [api, &agent](http::RequestContext& c) { stop(api, agent, c); });

    router.get("/provider/model", [api, &agent](http::RequestContext& c) {
        require_caller(api, c.request);
        http::send_json(c.response, 200, {{"context", agent.settings().context_window}});
    });
    // Any reader of the conversation, not only its owner, may list its channel bindings.
    router.get("/conversations/:id/binding", [api](http::RequestContext& c) {
        const Caller caller = require_caller(api, c.request);
        auto db = api.database.access();
        const std::string id = c.params.get("id");
        require_reader(db.connection(), id, caller.user);
        json bindings = json::array();
        for (const std::string& channel : store::ChannelBindingRepository(db.connection()).channels_of(id)) {
            bindings.push_back({{"channel", channel}});
        }
        http::send_json(c.response, 200, bindings);
    });
    router.get("/config/input-hints", [api](http::RequestContext& c) {
        require_caller(api, c.request);
        http::send_json(c.response, 200, agent::input_hints());
    });

    if (!test_hooks) return;
    router.post("/__test/agent/pace", [&agent](http::RequestContext& c) {
        const json body = http::parse_json_body(c.request);
        // An empty JSON object clears the override, and each script then uses its own pace.
        if (body.empty()) {
            agent.set_pace(std::nullopt);
        } else {
            agent.set_pace(agent::Pace{delay_member(body, "chunkDelayMs"), delay_member(body, "stepDelayMs")});
        }
        http::send_json(c.response, 200, {{"ok", true}});
    });
}

}  // namespace uvra::api

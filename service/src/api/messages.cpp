/*
 * Serves a conversation's message history and lets members post messages. history authenticates,
 * checks read access and picks one of three pagings by query: whole turns, the newest messages, or
 * everything after an id. send validates the body and idempotency key before taking the database,
 * then, in one transaction, checks membership, conversation kind, key reuse, the reply target and
 * the claimed attachments, appends the message and remembers the key. After committing it
 * announces message-created to every member while still holding the database access.
 */
#include "api/messages.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "api/conversation_access.hpp"
#include "api/message_delivery.hpp"
#include "api/message_files.hpp"
#include "api/message_record.hpp"
#include "api/query_params.hpp"
#include "api/request_auth.hpp"
#include "http/error.hpp"
#include "http/json.hpp"
#include "store/conversation_repository.hpp"
#include "store/message_repository.hpp"
#include "store/sqlite.hpp"
#include "store/ulid.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;

// A longer X-Idempotency-Key header is refused with 400 before any database work.
constexpr size_t kMaxIdempotencyKeyBytes = 200;

json items_of(const std::vector<store::Message>& messages, const store::Conversation& conversation) {
    json items = json::array();
    for (const store::Message& message : messages) items.push_back(history_item(message, conversation));
    return items;
}

json history(const ApiContext& api, const httplib::Request& request, const std::string& id) {
    const Caller caller = require_caller(api, request);
    const std::string& viewer = caller.user.id;
    auto db = api.database.access();
    require_reader(db.connection(), id, caller.user);
    const store::Conversation conversation =
        store::ConversationRepository(db.connection()).find_view(id, viewer)->conversation;
    store::MessageRepository messages(db.connection());

    // turns wins over limit and after. The count is clamped, so turns=0 or a negative value asks
    // for one turn, and anything above kMaxHistoryTurns asks for kMaxHistoryTurns.
    if (const auto turns = integer_param(request, "turns")) {
        const int count = static_cast<int>(std::clamp<int64_t>(*turns, 1, kMaxHistoryTurns));
        std::optional<std::string> before;
        // An empty beforeTurnId is treated as absent.
        if (const std::string value = request.get_param_value("beforeTurnId"); !value.empty()) before = value;
        const store::TurnPage page = messages.turns(id, count, before, viewer);
        return {{"items", items_of(page.messages, conversation)},
                {"hasMore", page.has_more},
                {"oldestTurnId", page.oldest_turn_id}};
    }
    // limit is used only without after; when both are sent, after wins and limit is ignored.
    if (request.has_param("limit") && !request.has_param("after")) {
        const int limit = limit_param(request, kMaxHistoryMessages, kMaxHistoryMessages);
        return items_of(messages.newest(id, limit, viewer), conversation);
    }
    // `after` empty or absent: the whole history.
    return items_of(messages.after(id, request.get_param_value("after"), viewer), conversation);
}

// The validated contents of a send body; file_ids are still bare ids, checked against the
// conversation later.
struct Draft {
    std::string text;
    json mentions = json::array();
    std::optional<std::string> reply_to;
    std::vector<std::string> file_ids;
};

Draft read_draft(const json& body) {
    Draft draft;
    draft.text = http::optional_string_member(body, "text").value_or("");
    // mentions may be missing or null, leaving []; otherwise every entry must be a string, so
    // ["u1", 2] is refused.
    if (const auto mentions = body.find("mentions"); mentions != body.end() && !mentions->is_null()) {
        const bool valid = mentions->is_array() &&
                           std::all_of(mentions->begin(), mentions->end(), [](const json& m) { return m.is_string(); });
        if (!valid) throw http::HttpError(400, "字段 mentions 必须是用户 ID 的数组");
        draft.mentions = *mentions;
    }
    draft.reply_to = http::optional_string_member(body, "replyTo");
    draft.file_ids = read_file_ids(body);
    // A message needs text or at least one file id, so a body with only {"text": ""} is refused.
    if (draft.text.empty() && draft.file_ids.empty()) throw http::HttpError(400, "消息不能为空");
    return draft;
}

std::string idempotency_key(const httplib::Request& request) {
    std::string key = request.get_header_value("X-Idempotency-Key");
    if (key.size() > kMaxIdempotencyKeyBytes) throw http::HttpError(400, "X-Idempotency-Key 过长");
    return key;
}

void send(const ApiContext& api, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const std::string& id = c.params.get("id");
    // Body and key are checked before the database access, so a malformed request never waits for
    // it.
    const Draft draft = read_draft(http::parse_json_body(c.request));
    const std::string key = idempotency_key(c.request);
    const int64_t now = api.auth.clock().now().count();

    json record;
    {
        auto db = api.database.access();
        store::Transaction transaction(db.connection());
        require_member(db.connection(), id, caller.user);
        const store::Conversation conversation =
            store::ConversationRepository(db.connection()).find_view(id, caller.user.id)->conversation;
        if (conversation.kind == "ai") throw http::HttpError(400, "AI 会话不能发送成员消息");
        store::MessageRepository messages(db.connection());
        // An empty key turns idempotency off. With a key, a repeat from the same user in the same
        // conversation answers the first message's id with idempotent true and returns before the
        // commit, storing nothing new.
        if (!key.empty()) {
            if (auto existing = messages.message_for_key(id, caller.user.id, key)) {
                http::send_json(c.response, 200, {{"id", *existing}, {"idempotent", true}});
                return;
            }
        }
        // Only a message of this same conversation can be replied to.
        if (draft.reply_to && !messages.exists_in(id, *draft.reply_to)) throw http::HttpError(400, "引用的消息不存在");
        const std::vector<store::Attachment> attachments =
            claimed_attachments(db.connection(), id, caller.user.id, draft.file_ids);

        store::Message message;
        // The message id and its text part id come from the same generator with the same now.
        message.id = store::record_ids().next(now);
        message.conversation_id = id;
        message.role = "user";
        message.sender_id = caller.user.id;
        // source records the web channel and the sender's display name as it is at sending time.
        message.source_json =
            json{{"channel", "web"}, {"externalUserID", caller.user.id}, {"displayName", caller.user.display_name}}.dump();
        message.parts_json = message_parts(store::record_ids().next(now), draft.text, attachments).dump();
        message.text = draft.text;
        message.created_at_ms = now;
        message.reply_to = draft.reply_to;
        message.mentions_json = draft.mentions.dump();
        append_message(db.connection(), message);
        // Stored in the same transaction as the message, so a retry finds either both or neither.
        if (!key.empty()) messages.remember_key(id, caller.user.id, key, message.id);
        const std::vector<std::string> recipients = member_ids(db.connection(), id);
        transaction.commit();
        // Built from the local message, which never sets viewer_feedback, so the record has no
        // feedback member.
        record = message_record(message, conversation);
        // After the commit, so whoever reacts to the event finds the message
        // stored; still under the database lock, so events leave in id order.
        // A client resumes from the greatest id it has seen and would never
        // ask again for a smaller one announced after it. Publishing only
        // queues in memory, so the lock is not held any longer for it.
        publish_to_each(api.events, recipients, "message-created", message_created_payload(record));
    }
    // Answered after the database scope has closed.
    http::send_json(c.response, 200, {{"id", record["id"]}, {"idempotent", false}});
}

}  // namespace

void register_message_routes(http::Router& router, const ApiContext& api) {
    router.get("/conversations/:id/messages", [api](http::RequestContext& c) {
        http::send_json(c.response, 200, history(api, c.request, c.params.get("id")));
    });
    router.post("/conversations/:id/messages", [api](http::RequestContext& c) { send(api, c); });
}

}  // namespace uvra::api

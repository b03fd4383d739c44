/*
 * Test-hook routes that create conversations one by one or in bulk, append messages with optional
 * event announcements, record feedback and bind conversations to channels. Users are named by
 * username, and an unknown one is answered with 404. Single and bulk creation and message
 * appending each run in one transaction on the database access. Message events are published
 * before the access is released.
 */
#include "api/conversation_test_hooks.hpp"

#include <string>
#include <vector>

#include "api/conversation_record.hpp"
#include "api/message_delivery.hpp"
#include "api/message_record.hpp"
#include "http/error.hpp"
#include "http/json.hpp"
#include "store/channel_binding_repository.hpp"
#include "store/conversation_repository.hpp"
#include "store/message_repository.hpp"
#include "store/sqlite.hpp"
#include "store/ulid.hpp"
#include "store/user_repository.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;

constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr int64_t kMaxBulk = 100'000;

store::User user_named(store::ConnectionSource source, const std::string& username) {
    auto user = store::UserRepository(source).find_by_username(username);
    if (!user) throw http::HttpError(404, "no such user: " + username);
    return *user;
}

// Absent and null give nothing, while non-integers such as 1.5 or "3" are refused with 400.
std::optional<int64_t> integer_member(const json& body, const char* name) {
    const auto found = body.find(name);
    if (found == body.end() || found->is_null()) return std::nullopt;
    if (!found->is_number_integer()) throw http::HttpError(400, std::string("field '") + name + "' must be an integer");
    return found->get<int64_t>();
}

// Absent or null gives []. Otherwise the array is returned only after every item has been checked
// to be a string.
json string_array_member(const json& body, const char* name) {
    const auto found = body.find(name);
    if (found == body.end() || found->is_null()) return json::array();
    if (!found->is_array()) throw http::HttpError(400, std::string("field '") + name + "' must be an array");
    for (const json& item : *found) {
        if (!item.is_string()) throw http::HttpError(400, std::string("field '") + name + "' must hold strings");
    }
    return *found;
}

json create_conversation(const ApiContext& api, const json& body) {
    const int64_t now = api.auth.clock().now().count();
    const std::string kind = http::string_member(body, "kind");
    // The kind is checked before the database is taken.
    if (kind != "ai" && kind != "direct" && kind != "group") throw http::HttpError(400, "field 'kind' is invalid");

    auto db = api.database.access();
    store::Transaction transaction(db.connection());
    const store::User owner = user_named(db.connection(), http::string_member(body, "username"));
    store::Conversation conversation;
    conversation.id = store::record_ids().next(now);
    conversation.kind = kind;
    conversation.title = http::optional_string_member(body, "title").value_or(kind == "group" ? "群聊" : "");
    conversation.owner_id = owner.id;
    // created is the earlier of now and updatedAt. For example, updatedAt three days ago makes
    // both times that instant, while a future updatedAt leaves created at now.
    conversation.updated_at_ms = integer_member(body, "updatedAt").value_or(now);
    conversation.created_at_ms = std::min(now, conversation.updated_at_ms);
    conversation.status = http::optional_string_member(body, "status").value_or("idle");
    // Stored as JSON text; conversation_record parses it back into the activeApps array.
    conversation.active_apps_json = string_array_member(body, "activeApps").dump();
    conversation.parent_id = http::optional_string_member(body, "parentID");
    store::ConversationRepository conversations(db.connection());
    // A parent is accepted only if that conversation exists.
    if (conversation.parent_id && !conversations.find_view(*conversation.parent_id, "")) {
        throw http::HttpError(404, "no such parent conversation");
    }

    std::vector<store::NewMember> members = {{owner.id, "owner"}};
    for (const json& name : string_array_member(body, "members")) {
        const store::User member = user_named(db.connection(), name.get<std::string>());
        // The owner is always first, with role "owner"; naming the owner again in `members` adds
        // nothing.
        if (member.id != owner.id) members.push_back({member.id, "member"});
    }
    if (kind == "direct") {
        // Exactly one other member is required, so members[1] is the peer.
        if (members.size() != 2) throw http::HttpError(400, "a direct conversation needs exactly one other member");
        conversation.direct_pair = store::direct_pair_of(owner.id, members[1].user_id);
        // The unordered pair of ids lets a second direct conversation between the same two users
        // be refused with 409.
        if (conversations.find_direct(*conversation.direct_pair)) {
            throw http::HttpError(409, "the pair already has a direct conversation");
        }
    }
    conversations.create(conversation, members);
    transaction.commit();
    // The record is built as the owner sees it, after the commit.
    return load_conversation_record(db.connection(), conversation.id, owner.id);
}

json create_many(const ApiContext& api, const json& body) {
    const int64_t now = api.auth.clock().now().count();
    const int64_t count = integer_member(body, "count").value_or(0);
    // count must be within 1…100000. spreadDays defaults to 400 and must be within 0…100000.
    if (count < 1 || count > kMaxBulk) throw http::HttpError(400, "field 'count' must be 1 … 100000");
    const int64_t spread_days = integer_member(body, "spreadDays").value_or(400);
    if (spread_days < 0 || spread_days > 100'000) throw http::HttpError(400, "field 'spreadDays' is out of range");
    const std::string kind = http::optional_string_member(body, "kind").value_or("ai");
    if (kind != "ai" && kind != "group") throw http::HttpError(400, "field 'kind' must be \"ai\" or \"group\"");

    auto db = api.database.access();
    store::Transaction transaction(db.connection());
    const store::User owner = user_named(db.connection(), http::string_member(body, "username"));
    const int64_t span = spread_days * kDayMs;
    std::vector<store::Conversation> batch;
    batch.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        store::Conversation conversation;
        conversation.id = store::record_ids().next(now);
        conversation.kind = kind;
        conversation.title = "会话 " + std::to_string(i + 1);
        conversation.owner_id = owner.id;
        // Times are spread evenly back from now, the first newest. For count 4 and 400 days, they
        // are now, now−100d, now−200d and now−300d, so the full span is never reached. span × i
        // stays below about 8.7×10^17, which fits in int64.
        conversation.updated_at_ms = now - span * i / count;
        conversation.created_at_ms = conversation.updated_at_ms;
        batch.push_back(std::move(conversation));
    }
    // All conversations are created by one call inside the single transaction, so they appear
    // together or not at all.
    store::ConversationRepository(db.connection()).create_many(batch, owner.id);
    transaction.commit();
    return {{"created", count}};
}

// Parts as given, each with an id.
json given_parts(const json& body, int64_t now) {
    const auto found = body.find("parts");
    if (found == body.end() || found->is_null()) return nullptr;
    if (!found->is_array()) throw http::HttpError(400, "field 'parts' must be an array");
    json parts = *found;
    for (json& part : parts) {
        if (!part.is_object()) throw http::HttpError(400, "field 'parts' must hold objects");
        if (!part.contains("id")) part["id"] = store::record_ids().next(now);
    }
    return parts;
}

// Text parts are joined with no separator; parts of other types and non-string texts are ignored.
std::string text_of(const json& parts) {
    std::string text;
    for (const json& part : parts) {
        if (part.value("type", "") == "text" && part.contains("text") && part["text"].is_string()) {
            text += part["text"].get<std::string>();
        }
    }
    return text;
}

void add_message(const ApiContext& api, http::RequestContext& c) {
    const json body = http::parse_json_body(c.request);
    const std::string& id = c.params.get("id");
    const int64_t now = api.auth.clock().now().count();
    const std::string role = http::string_member(body, "role");
    if (role != "user" && role != "assistant") throw http::HttpError(400, "field 'role' must be \"user\" or \"assistant\"");
    // announce picks the event sent after the commit: message-created, message-completed or none.
    const std::string announce = http::optional_string_member(body, "announce").value_or("created");
    if (announce != "created" && announce != "completed" && announce != "none") {
        throw http::HttpError(400, "field 'announce' must be \"created\", \"completed\" or \"none\"");
    }

    json record;
    {
        auto db = api.database.access();
        store::Transaction transaction(db.connection());
        // The view is read with no viewer, both to check that the conversation exists and to build
        // the message record.
        const auto view = store::ConversationRepository(db.connection()).find_view(id, "");
        if (!view) throw http::HttpError(404, "no such conversation");

        store::Message message;
        message.id = store::record_ids().next(now);
        message.conversation_id = id;
        message.role = role;
        message.created_at_ms = now;
        const auto sender_name = http::optional_string_member(body, "senderUsername");
        std::optional<store::User> sender;
        // An explicit sender wins. Otherwise a user message is attributed to the conversation's
        // owner, and an assistant message has no sender and no source.
        if (sender_name) {
            sender = user_named(db.connection(), *sender_name);
        } else if (role == "user") {
            sender = store::UserRepository(db.connection()).find_by_id(view->conversation.owner_id);
        }
        if (sender) {
            message.sender_id = sender->id;
            message.source_json =
                json{{"channel", "web"}, {"externalUserID", sender->id}, {"displayName", sender->display_name}}.dump();
        }
        const std::string text = http::optional_string_member(body, "text").value_or("");
        json parts = given_parts(body, now);
        // Without parts, non-empty text becomes text parts under a fresh id, and empty text gives
        // no parts.
        if (parts.is_null()) parts = text.empty() ? json::array() : text_parts(store::record_ids().next(now), text);
        message.parts_json = parts.dump();
        // Given text wins; otherwise the stored text is assembled from the parts.
        message.text = text.empty() ? text_of(parts) : text;
        message.finish = http::optional_string_member(body, "finish");
        // A completed announcement without an explicit finish is stored with finish "stop".
        if (!message.finish && announce == "completed") message.finish = "stop";
        message.tokens_total = integer_member(body, "tokens");
        message.parent_id = http::optional_string_member(body, "parentID");
        append_message(db.connection(), message);
        // Recipients are read inside the transaction, so they match the membership the message was
        // appended under.
        const std::vector<std::string> recipients = member_ids(db.connection(), id);
        transaction.commit();
        record = message_record(message, view->conversation);
        // Under the database lock like a sent message: announced in id order.
        if (announce == "created") {
            publish_to_each(api.events, recipients, "message-created", message_created_payload(record));
        }
        // The completed event carries the whole record under "message", unlike the created
        // payload.
        if (announce == "completed") publish_to_each(api.events, recipients, "message-completed", {{"message", record}});
    }
    http::send_json(c.response, 200, record);
}

void add_feedback(const ApiContext& api, http::RequestContext& c) {
    const json body = http::parse_json_body(c.request);
    const std::string value = http::string_member(body, "value");
    if (value != "like" && value != "dislike") throw http::HttpError(400, "field 'value' must be \"like\" or \"dislike\"");
    // No transaction is used here: the user lookup and the single feedback write are separate
    // calls.
    const store::User user = user_named(api.database, http::string_member(body, "username"));
    const bool found = store::MessageRepository(api.database)
                           .set_feedback(http::string_member(body, "messageID"), user.id, value,
                                         api.auth.clock().now().count());
    // set_feedback returns false when the message id matches nothing, which is answered with 404.
    if (!found) throw http::HttpError(404, "no such message");
    http::send_json(c.response, 200, {{"ok", true}});
}

}  // namespace

void register_conversation_test_hooks(http::Router& router, const ApiContext& api) {
    router.post("/__test/conversations/bulk",
                [api](http::RequestContext& c) { http::send_json(c.response, 200, create_many(api, http::parse_json_body(c.request))); });
    router.post("/__test/conversations", [api](http::RequestContext& c) {
        http::send_json(c.response, 200, create_conversation(api, http::parse_json_body(c.request)));
    });
    router.post("/__test/conversations/:id/messages", [api](http::RequestContext& c) { add_message(api, c); });
    router.post("/__test/feedback", [api](http::RequestContext& c) { add_feedback(api, c); });
    // Binds a conversation to channels as an external channel's connector would.
    router.post("/__test/conversations/:id/binding", [api](http::RequestContext& c) {
        const json body = http::parse_json_body(c.request);
        const auto channels = body.find("channels");
        // Every entry must be a non-empty string; an empty array is accepted and passed on to
        // replace.
        if (channels == body.end() || !channels->is_array()) throw http::HttpError(400, "字段 channels 必须是数组");
        std::vector<std::string> names;
        for (const json& channel : *channels) {
            if (!channel.is_string() || channel.get<std::string>().empty()) throw http::HttpError(400, "渠道名无效");
            names.push_back(channel.get<std::string>());
        }
        store::ChannelBindingRepository(api.database).replace(c.params.get("id"), names);
        http::send_json(c.response, 200, {{"ok", true}});
    });
}

}  // namespace uvra::api

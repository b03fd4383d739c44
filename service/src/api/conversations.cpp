/*
 * Serves the conversation list, conversation creation, renaming, deleting, typing notices and read
 * marks. Each handler resolves the caller with require_caller, takes database access, checks
 * membership and changes rows through ConversationRepository, inside a transaction when it writes.
 * Answers are rendered with load_conversation_record as the caller sees them. List pages ask the
 * repository for one key more than the page size and page on an (updated_at_ms, id) cursor. Events
 * go out through publish_to_each after the commit, and deleting an AI session holds its agent turn
 * outside the database lock.
 */
#include "api/conversations.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "api/conversation_access.hpp"
#include "api/conversation_groups.hpp"
#include "api/conversation_record.hpp"
#include "api/message_delivery.hpp"
#include "api/query_params.hpp"
#include "api/request_auth.hpp"
#include "files/attachment_folder.hpp"
#include "http/error.hpp"
#include "http/json.hpp"
#include "store/conversation_repository.hpp"
#include "store/sqlite.hpp"
#include "store/ulid.hpp"

namespace uvra::api {

namespace {

using nlohmann::json;

// Default and ceiling handed to limit_param for every list page.
constexpr int kDefaultPageSize = 20;
constexpr int kMaxPageSize = 100;
// Title of a new group whose body gives none.
const char* const kDefaultGroupTitle = "群聊";
// Rename limit, counted in UTF-8 characters by character_count, not in bytes.
constexpr size_t kMaxTitleCharacters = 100;

// A missing tzOffset means 0. The range check comes before the narrowing cast to int, so an
// out-of-range value is refused rather than truncated.
int timezone_offset(const httplib::Request& request) {
    const int64_t offset = integer_param(request, "tzOffset").value_or(0);
    if (offset < -kMaxTimezoneOffsetMinutes || offset > kMaxTimezoneOffsetMinutes) {
        throw http::HttpError(400, "参数 tzOffset 超出范围");
    }
    return static_cast<int>(offset);
}

// The cursor of a continued page: both `before` and `beforeId`, or neither.
std::optional<store::ListKey> page_cursor(const httplib::Request& request) {
    // An empty beforeId counts as absent, so a cursor half is only ever accepted alongside the
    // other half.
    const auto before = integer_param(request, "before");
    const std::string before_id = request.get_param_value("beforeId");
    if (!before && before_id.empty()) return std::nullopt;
    if (!before || before_id.empty()) throw http::HttpError(400, "参数 before 与 beforeId 须同时给出");
    return store::ListKey{*before, before_id};
}

// The client echoes `t` and `id` back as `before` and `beforeId`, which page_cursor turns into a
// ListKey again.
json cursor_json(const store::ListKey& key) { return {{"t", key.updated_at_ms}, {"id", key.id}}; }

struct Page {
    json items = json::array();
    json next_cursor = nullptr;
};

// `keys` holds up to one more than `limit`: that one only says a next page exists.
Page build_page(store::Connection& connection, std::vector<store::ListKey> keys, int limit, const std::string& viewer) {
    Page page;
    // With limit 20 and 21 keys, the list is cut to 20 and the cursor is taken from the 20th key,
    // so the next page starts after it. With 20 or fewer keys nextCursor stays null.
    if (keys.size() > static_cast<size_t>(limit)) {
        keys.resize(static_cast<size_t>(limit));
        page.next_cursor = cursor_json(keys.back());
    }
    for (const store::ListKey& key : keys) {
        // A key whose record loads as null is skipped, so a page can hold fewer than `limit` items
        // while still having a next cursor.
        json record = load_conversation_record(connection, key.id, viewer);
        if (!record.is_null()) page.items.push_back(std::move(record));
    }
    return page;
}

json page_answer(Page page) { return {{"items", std::move(page.items)}, {"nextCursor", std::move(page.next_cursor)}}; }

json group_page(const ApiContext& api, const Caller& caller, ConversationGroup group, const httplib::Request& request) {
    // The group's time window is derived from the clock's current time and the client's offset, so
    // the same group key can cover different rows for clients in other time zones.
    const store::TimeRange range = group_range(group, api.auth.clock().now().count(), timezone_offset(request));
    const int limit = limit_param(request, kDefaultPageSize, kMaxPageSize);
    const auto cursor = page_cursor(request);
    auto db = api.database.access();
    store::ConversationRepository conversations(db.connection());
    // limit + 1 keys are asked for so build_page can tell whether another page follows.
    return page_answer(
        build_page(db.connection(), conversations.list_page(caller.user.id, range, cursor, limit + 1), limit, caller.user.id));
}

// Only today and yesterday are filled at first: older groups are opened on
// demand, and their counts are not worth computing for every sign-in.
json grouped_first_load(const ApiContext& api, const Caller& caller, const httplib::Request& request) {
    const int64_t now = api.auth.clock().now().count();
    const int offset = timezone_offset(request);
    const int limit = limit_param(request, kDefaultPageSize, kMaxPageSize);
    json groups = json::object();
    json counts = json::object();
    json cursors = json::object();
    // One database access covers every group, so all groups and counts are read under the same
    // hold.
    auto db = api.database.access();
    store::ConversationRepository conversations(db.connection());
    for (ConversationGroup group : kConversationGroups) {
        const std::string key(group_key(group));
        // These groups answer with an empty array and null count and cursor. A null count tells
        // the client it was not computed, unlike a count of 0.
        if (group == ConversationGroup::Week || group == ConversationGroup::Earlier) {
            groups[key] = json::array();
            counts[key] = nullptr;
            cursors[key] = nullptr;
            continue;
        }
        const store::TimeRange range = group_range(group, now, offset);
        Page page = build_page(db.connection(), conversations.list_page(caller.user.id, range, std::nullopt, limit + 1),
                               limit, caller.user.id);
        groups[key] = std::move(page.items);
        // The count covers the whole range, not just the loaded page, so it can exceed the items
        // returned.
        counts[key] = conversations.count(caller.user.id, range);
        cursors[key] = std::move(page.next_cursor);
    }
    return {{"groups", std::move(groups)}, {"counts", std::move(counts)}, {"cursors", std::move(cursors)}};
}

json rated_page(const ApiContext& api, const Caller& caller, const std::string& value, const httplib::Request& request) {
    // The role is checked before the value, so anyone else gets 403 even for an invalid value.
    if (caller.user.role != store::Role::SuperAdmin) throw http::HttpError(403, "仅超级管理员可查看反馈");
    if (value != "like" && value != "dislike") throw http::HttpError(400, "参数 feedback 只能是 like 或 dislike");
    const int limit = limit_param(request, kDefaultPageSize, kMaxPageSize);
    const auto cursor = page_cursor(request);
    auto db = api.database.access();
    store::ConversationRepository conversations(db.connection());
    // Keys come from every user's conversations carrying that rating, but each record is still
    // rendered for the caller's id.
    return page_answer(build_page(db.connection(), conversations.rated_page(value, cursor, limit + 1), limit, caller.user.id));
}

json list(const ApiContext& api, const httplib::Request& request) {
    const Caller caller = require_caller(api, request);
    // `feedback` wins over `group` when both are given. With neither, the grouped first load is
    // answered.
    if (request.has_param("feedback")) return rated_page(api, caller, request.get_param_value("feedback"), request);
    if (request.has_param("group")) {
        const auto group = group_from_key(request.get_param_value("group"));
        if (!group) throw http::HttpError(400, "参数 group 无效");
        return group_page(api, caller, *group, request);
    }
    return grouped_first_load(api, caller, request);
}

// ---- creation ----

std::vector<std::string> string_list(const json& body, const char* name) {
    // A missing or null field gives an empty list, while a non-array or a non-string item is
    // refused with 400.
    const auto found = body.find(name);
    if (found == body.end() || found->is_null()) return {};
    if (!found->is_array()) throw http::HttpError(400, std::string("字段 ") + name + " 必须是数组");
    std::vector<std::string> values;
    for (const json& item : *found) {
        if (!item.is_string()) throw http::HttpError(400, std::string("字段 ") + name + " 只能包含用户 ID");
        values.push_back(item.get<std::string>());
    }
    return values;
}

// The members named in a body, whichever spelling the caller used.
std::vector<std::string> requested_members(const json& body) {
    // Both spellings are joined in order, memberIDs first. Duplicates are left for the caller of
    // this function to drop.
    std::vector<std::string> ids = string_list(body, "memberIDs");
    for (const std::string& id : string_list(body, "memberIds")) ids.push_back(id);
    return ids;
}

// A peer the caller may talk to; HttpError otherwise.
store::User allowed_peer(store::Connection& connection, const store::User& caller, const std::string& peer_id) {
    // Checks run in order: self, existence, then may_chat_with. A peer who exists but is not
    // allowed gets 403, not 400.
    if (peer_id == caller.id) throw http::HttpError(400, "不能和自己发起会话");
    auto peer = store::UserRepository(connection).find_by_id(peer_id);
    if (!peer) throw http::HttpError(400, "用户不存在");
    if (!may_chat_with(connection, caller, *peer)) throw http::HttpError(403, "对方不是你的好友");
    return *peer;
}

store::Conversation new_conversation(const std::string& kind, const std::string& title, const std::string& owner_id,
                                     int64_t now) {
    store::Conversation conversation;
    // Both timestamps start at `now`, so a new conversation sorts as the newest in its owner's
    // list.
    conversation.id = store::record_ids().next(now);
    conversation.kind = kind;
    conversation.title = title;
    conversation.owner_id = owner_id;
    conversation.created_at_ms = now;
    conversation.updated_at_ms = now;
    return conversation;
}

// The pair's existing direct conversation, shown again to the caller if
// they had deleted it, or a new one.
std::string open_direct(store::Connection& connection, const store::User& caller, const std::string& peer_id, int64_t now) {
    // The permission check runs even when a conversation already exists, so reopening an old pair
    // still needs the peer to be allowed.
    allowed_peer(connection, caller, peer_id);
    store::ConversationRepository conversations(connection);
    // direct_pair_of keys the pair, so a pair keeps at most the conversation find_direct returns,
    // whichever side opens it.
    const std::string pair = store::direct_pair_of(caller.id, peer_id);
    if (auto existing = conversations.find_direct(pair)) {
        // Only the caller's hidden flag is cleared; the peer's view of the conversation is
        // untouched.
        conversations.set_hidden(*existing, caller.id, false);
        return *existing;
    }
    store::Conversation conversation = new_conversation("direct", "", caller.id, now);
    conversation.direct_pair = pair;
    const std::vector<store::NewMember> members = {{caller.id, "owner"}, {peer_id, "member"}};
    conversations.create(conversation, members);
    return conversation.id;
}

std::string create_group(store::Connection& connection, const store::User& caller, const json& body, int64_t now) {
    std::vector<store::NewMember> members = {{caller.id, "owner"}};
    for (const std::string& id : requested_members(body)) {
        // The caller's own id and repeated ids are skipped before allowed_peer, so listing
        // yourself is not an error. For example, [a, a, caller] yields the owner plus a.
        const bool listed = std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.user_id == id; });
        if (listed) continue;
        allowed_peer(connection, caller, id);
        members.push_back({id, "member"});
    }
    // Fewer than two members means no other person was named.
    if (members.size() < 2) throw http::HttpError(400, "请选择群成员");
    const std::string title = http::optional_string_member(body, "title").value_or(kDefaultGroupTitle);
    store::Conversation conversation = new_conversation("group", title, caller.id, now);
    store::ConversationRepository(connection).create(conversation, members);
    return conversation.id;
}

std::string create_ai(store::Connection& connection, const store::User& caller, const json& body, int64_t now) {
    const store::Conversation conversation =
        new_conversation("ai", http::optional_string_member(body, "title").value_or(""), caller.id, now);
    const std::vector<store::NewMember> members = {{caller.id, "owner"}};
    store::ConversationRepository(connection).create(conversation, members);
    return conversation.id;
}

json create(const ApiContext& api, const httplib::Request& request) {
    const Caller caller = require_caller(api, request);
    const json body = http::parse_json_body(request);
    // A missing kind becomes "" and falls through to the 400 below.
    const std::string kind = http::optional_string_member(body, "kind").value_or("");
    const int64_t now = api.auth.clock().now().count();

    auto db = api.database.access();
    // All creation work shares this transaction. An HttpError thrown before commit leaves nothing
    // committed.
    store::Transaction transaction(db.connection());
    std::string id;
    if (kind == "direct") {
        // withUserID is preferred. Otherwise the first entry of memberIDs or memberIds names the
        // peer.
        std::string peer = http::optional_string_member(body, "withUserID").value_or("");
        if (peer.empty()) {
            const std::vector<std::string> members = requested_members(body);
            if (!members.empty()) peer = members.front();
        }
        if (peer.empty()) throw http::HttpError(400, "请选择聊天对象");
        id = open_direct(db.connection(), caller.user, peer, now);
    } else if (kind == "group") {
        id = create_group(db.connection(), caller.user, body, now);
    } else if (kind == "ai") {
        id = create_ai(db.connection(), caller.user, body, now);
    } else {
        throw http::HttpError(400, "字段 kind 只能是 direct、group 或 ai");
    }
    transaction.commit();
    // The record is loaded after the commit, using the same connection.
    return load_conversation_record(db.connection(), id, caller.user.id);
}

// Titles are counted in characters, as people see them.
size_t character_count(std::string_view text) {
    size_t count = 0;
    // Every byte that is not a UTF-8 continuation byte (10xxxxxx) starts a character. "群聊" is 6
    // bytes and counts as 2.
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string trimmed(std::string_view text) {
    // Only space, tab, CR and LF are trimmed. An all-whitespace title becomes empty and is then
    // refused.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

void rename(const ApiContext& api, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const std::string& id = c.params.get("id");
    const std::string title = trimmed(http::string_member(http::parse_json_body(c.request), "title"));
    // The title is validated before any database access.
    if (title.empty() || character_count(title) > kMaxTitleCharacters) {
        throw http::HttpError(400, "群聊名称须为 1 到 100 个字符");
    }
    auto db = api.database.access();
    store::Transaction transaction(db.connection());
    const store::Member member = require_member(db.connection(), id, caller.user);
    store::ConversationRepository conversations(db.connection());
    // require_member has already passed, which is why find_view's result is dereferenced without a
    // check. The kind is checked before the role, so a non-group answers 400 even to a plain
    // member.
    if (conversations.find_view(id, caller.user.id)->conversation.kind != "group") {
        throw http::HttpError(400, "只能修改群聊的名称");
    }
    if (member.role != "owner" && member.role != "admin") throw http::HttpError(403, "只有群主或管理员可以修改群聊名称");
    conversations.set_title(id, title);
    // Recipients are read inside the transaction, but the event is only published after the
    // commit.
    const std::vector<std::string> recipients = member_ids(db.connection(), id);
    transaction.commit();
    publish_to_each(api.events, recipients, "conversation.updated", {{"conversationID", id}, {"change", "title"}});
    http::send_json(c.response, 200, load_conversation_record(db.connection(), id, caller.user.id));
}

// An AI session is its owner's alone; a conversation with other people
// stays theirs, so leaving only hides it.
bool deletes_for_everyone(store::Connection& connection, const std::string& id, const store::User& caller) {
    const store::Member member = require_member(connection, id, caller);
    // Only the owner of an AI session deletes it outright. Every other case only hides the
    // conversation for the caller.
    const auto view = store::ConversationRepository(connection).find_view(id, caller.id);
    return view->conversation.kind == "ai" && member.role == "owner";
}

void delete_conversation(const ApiContext& api, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const std::string& id = c.params.get("id");
    bool removed = false;
    {
        auto db = api.database.access();
        // This first access only decides the mode and is released before hold, which needs the
        // database lock to end the turn.
        removed = deletes_for_everyone(db.connection(), id, caller.user);
    }
    // The session's turn ends first, outside the database lock it needs to
    // end: nothing is announced or written for it once it is gone, and no
    // new turn starts before it is.
    const std::optional<agent::AgentRunner::Reservation> turn_held =
        removed && api.agent != nullptr ? api.agent->hold(id) : std::nullopt;
    {
        auto db = api.database.access();
        store::Transaction transaction(db.connection());
        // Asked again: the caller may have left meanwhile.
        require_member(db.connection(), id, caller.user);
        store::ConversationRepository conversations(db.connection());
        if (removed) {
            // remove deletes the conversation itself; set_hidden only changes the caller's view of
            // it.
            conversations.remove(id);
        } else {
            conversations.set_hidden(id, caller.user.id, true);
        }
        transaction.commit();
    }
    // Attachment files are removed only after the rows are committed.
    if (removed) files::AttachmentFolder(api.data_dir).remove_conversation(id);
    http::send_json(c.response, 200, {{"ok", true}});
}

void typing(const ApiContext& api, http::RequestContext& c) {
    const Caller caller = require_caller(api, c.request);
    const std::string& id = c.params.get("id");
    std::vector<std::string> others;
    {
        auto db = api.database.access();
        // The member list is read under database access, then the lock is released before
        // publishing.
        require_member(db.connection(), id, caller.user);
        others = member_ids(db.connection(), id);
    }
    // The sender is dropped so only the other members are notified. Nothing is stored.
    std::erase(others, caller.user.id);
    publish_to_each(api.events, others, "im.typing", {{"conversationID", id}, {"userID", caller.user.id}});
    http::send_json(c.response, 200, {{"ok", true}});
}

}  // namespace

void register_conversation_routes(http::Router& router, const ApiContext& api) {
    // Each lambda captures `api` by value.
    router.get("/conversations", [api](http::RequestContext& c) { http::send_json(c.response, 200, list(api, c.request)); });

    router.post("/conversations",
                [api](http::RequestContext& c) { http::send_json(c.response, 200, create(api, c.request)); });

    router.get("/conversations/:id", [api](http::RequestContext& c) {
        const Caller caller = require_caller(api, c.request);
        const std::string& id = c.params.get("id");
        auto db = api.database.access();
        // This route checks with require_reader, where the other routes use require_member.
        require_reader(db.connection(), id, caller.user);
        http::send_json(c.response, 200, load_conversation_record(db.connection(), id, caller.user.id));
    });

    router.del("/conversations/:id", [api](http::RequestContext& c) { delete_conversation(api, c); });

    router.patch("/conversations/:id", [api](http::RequestContext& c) { rename(api, c); });
    router.post("/conversations/:id/typing", [api](http::RequestContext& c) { typing(api, c); });

    router.post("/conversations/:id/read", [api](http::RequestContext& c) {
        const Caller caller = require_caller(api, c.request);
        const std::string& id = c.params.get("id");
        auto db = api.database.access();
        require_member(db.connection(), id, caller.user);
        // mark_read changes only the caller's read position.
        store::ConversationRepository(db.connection()).mark_read(id, caller.user.id);
        http::send_json(c.response, 200, {{"ok", true}});
    });
}

}  // namespace uvra::api

/*
 * Stores chat messages and reads them back for one conversation as a given viewer sees them. Every
 * read query is kSelect, which left-joins that viewer's own feedback row, extended with an id
 * condition and an ordering; read_message maps its 17 columns in order and read_all drains a
 * statement into a vector. Paging relies on ids sorting in creation order, so after, newest and
 * turns all compare ids as strings. Idempotency keys and per-user ratings sit in their own tables,
 * keyed by conversation, sender and key or by message and user.
 */
#include "store/message_repository.hpp"

#include <algorithm>
#include <string>

namespace uvra::store {

namespace {

// ?1 is always the conversation, ?2 the viewer.
constexpr const char* kSelect =
    "SELECT m.id, m.conversation_id, m.role, m.sender_id, m.kind, m.source, m.parts, m.text, m.finish,"
    " m.tokens_total, m.parent_id, m.created_at, m.revoked, m.reply_to, m.mentions, f.value, m.error"
    " FROM messages m LEFT JOIN message_feedback f ON f.message_id = m.id AND f.user_id = ?2"
    " WHERE m.conversation_id = ?1";

// Indexes follow kSelect's column list one to one, so a new column means changing both together;
// index 15 is the joined feedback value, NULL when the viewer has not rated the message.
Message read_message(const Statement& row) {
    Message m;
    m.id = row.column_text(0);
    m.conversation_id = row.column_text(1);
    m.role = row.column_text(2);
    m.sender_id = row.column_optional_text(3);
    m.kind = row.column_text(4);
    m.source_json = row.column_optional_text(5);
    m.parts_json = row.column_text(6);
    m.text = row.column_text(7);
    m.finish = row.column_optional_text(8);
    // Checked for NULL first, so a message without a count keeps tokens_total as nullopt instead
    // of getting a number.
    if (!row.column_is_null(9)) m.tokens_total = row.column_int(9);
    m.parent_id = row.column_optional_text(10);
    m.created_at_ms = row.column_int(11);
    // Any non-zero stored value reads as revoked.
    m.revoked = row.column_int(12) != 0;
    m.reply_to = row.column_optional_text(13);
    m.mentions_json = row.column_text(14);
    m.viewer_feedback = row.column_optional_text(15);
    m.error = row.column_optional_text(16);
    return m;
}

// Steps until the statement has no more rows and keeps them in the order the query produced.
std::vector<Message> read_all(Statement& query) {
    std::vector<Message> messages;
    while (query.step()) messages.push_back(read_message(query));
    return messages;
}

}  // namespace

void MessageRepository::insert(const Message& m) {
    source_.run([&](Connection& connection) {
        Statement insert(connection,
                         "INSERT INTO messages (id, conversation_id, role, sender_id, kind, source, parts, text, finish,"
                         " tokens_total, parent_id, created_at, revoked, reply_to, mentions, error)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
        // Parameter numbers follow the column list of the INSERT; revoked goes in as 1 or 0,
        // matching the non-zero test in read_message.
        insert.bind(1, m.id)
            .bind(2, m.conversation_id)
            .bind(3, m.role)
            .bind(4, m.sender_id)
            .bind(5, m.kind)
            .bind(6, m.source_json)
            .bind(7, m.parts_json)
            .bind(8, m.text)
            .bind(9, m.finish)
            .bind(10, m.tokens_total)
            .bind(11, m.parent_id)
            .bind(12, m.created_at_ms)
            .bind(13, m.revoked ? 1 : 0)
            .bind(14, m.reply_to)
            .bind(15, m.mentions_json)
            .bind(16, m.error)
            .run();
    });
}

// Only the columns that change while an answer is written are set; role, sender, created_at and
// the rest keep what insert stored, and an unknown id updates no row.
void MessageRepository::update_progress(const Message& m) {
    source_.run([&](Connection& connection) {
        Statement update(connection,
                         "UPDATE messages SET parts = ?2, text = ?3, finish = ?4, tokens_total = ?5, error = ?6"
                         " WHERE id = ?1");
        update.bind(1, m.id).bind(2, m.parts_json).bind(3, m.text).bind(4, m.finish).bind(5, m.tokens_total)
            .bind(6, m.error)
            .run();
    });
}

std::vector<Message> MessageRepository::unfinished_assistant_messages() {
    return source_.run([&](Connection& connection) {
        std::vector<Message> messages;
        // Listed first, read one by one: kSelect names a conversation.
        Statement list(connection,
                       "SELECT conversation_id, id FROM messages WHERE role = 'assistant' AND finish IS NULL ORDER BY id");
        // All ids are collected before any per-message query runs, because each message is then
        // re-read through kSelect, which needs its conversation id as ?1.
        std::vector<std::pair<std::string, std::string>> ids;
        while (list.step()) ids.emplace_back(list.column_text(0), list.column_text(1));
        for (const auto& [conversation_id, id] : ids) {
            Statement query(connection, std::string(kSelect) + " AND m.id = ?3");
            // No reading user applies here, so ?2 gets an empty string instead of a user id.
            query.bind(1, conversation_id).bind(2, "").bind(3, id);
            // A listed id whose row is not found again is left out instead of failing the whole
            // call.
            if (query.step()) messages.push_back(read_message(query));
        }
        return messages;
    });
}

// ?1 is the conversation and ?2 the message, matching the binds below; a message that exists but
// belongs to another conversation gives false.
bool MessageRepository::exists_in(std::string_view conversation_id, std::string_view message_id) {
    return source_.run([&](Connection& connection) {
        Statement query(connection, "SELECT 1 FROM messages WHERE id = ?2 AND conversation_id = ?1");
        query.bind(1, conversation_id).bind(2, message_id);
        return query.step();
    });
}

std::optional<Message> MessageRepository::find(std::string_view conversation_id, std::string_view message_id,
                                               std::string_view viewer_id) {
    return source_.run([&](Connection& connection) -> std::optional<Message> {
        // ?3 narrows kSelect to one id; since id is the primary key at most one row comes back.
        Statement query(connection, std::string(kSelect) + " AND m.id = ?3");
        query.bind(1, conversation_id).bind(2, viewer_id).bind(3, message_id);
        if (!query.step()) return std::nullopt;
        return read_message(query);
    });
}

std::optional<std::string> MessageRepository::conversation_of(std::string_view message_id) {
    return source_.run([&](Connection& connection) -> std::optional<std::string> {
        Statement query(connection, "SELECT conversation_id FROM messages WHERE id = ?1");
        query.bind(1, message_id);
        if (!query.step()) return std::nullopt;
        return query.column_text(0);
    });
}

// The row and its id stay, so it keeps its place in paging; only the flag, text and parts change.
// Revoking twice changes nothing more, and an unknown id changes no row.
void MessageRepository::revoke(std::string_view message_id) {
    source_.run([&](Connection& connection) {
        Statement update(connection, "UPDATE messages SET revoked = 1, text = '', parts = '[]' WHERE id = ?1");
        update.bind(1, message_id).run();
    });
}

std::vector<Message> MessageRepository::after(std::string_view conversation_id, std::string_view after_id,
                                              std::string_view viewer_id) {
    return source_.run([&](Connection& connection) {
        // Strictly greater than the cursor and with no limit: with messages A, B, C and after_id
        // B, only C comes back, oldest first.
        Statement query(connection, std::string(kSelect) + " AND m.id > ?3 ORDER BY m.id");
        query.bind(1, conversation_id).bind(2, viewer_id).bind(3, after_id);
        return read_all(query);
    });
}

std::vector<Message> MessageRepository::newest(std::string_view conversation_id, int limit, std::string_view viewer_id) {
    return source_.run([&](Connection& connection) {
        // Reads newest first so LIMIT keeps the latest rows, then reverses: with A to E and limit
        // 3 the query yields E, D, C and the caller gets C, D, E.
        Statement query(connection, std::string(kSelect) + " ORDER BY m.id DESC LIMIT ?3");
        query.bind(1, conversation_id).bind(2, viewer_id).bind(3, limit);
        std::vector<Message> messages = read_all(query);
        std::reverse(messages.begin(), messages.end());
        return messages;
    });
}

// Two queries: the first finds turn starts, which are user messages plus the conversation's very
// first message; the second reads every message from the oldest chosen start up to `before`.
// Example: A(user) B C(user) D E(user) F, turns 2, no cursor: starts are E, C, A, three rows, so
// has_more is true, oldest_turn_id is C, and the page holds C, D, E, F.
TurnPage MessageRepository::turns(std::string_view conversation_id, int turns,
                                  const std::optional<std::string>& before_turn_id, std::string_view viewer_id) {
    return source_.run([&](Connection& connection) {
        TurnPage page;
        // One row more than asked tells whether older turns exist.
        Statement starts(connection,
                         "SELECT id FROM messages WHERE conversation_id = ?1 AND id < ?2"
                         " AND (role = 'user' OR id = (SELECT MIN(id) FROM messages WHERE conversation_id = ?1))"
                         " ORDER BY id DESC LIMIT ?3");
        // Past every ULID: "the newest turns".
        const std::string before = before_turn_id.value_or("\x7f");
        starts.bind(1, conversation_id).bind(2, before).bind(3, turns + 1);
        std::vector<std::string> ids;
        while (starts.step()) ids.push_back(starts.column_text(0));
        // No turn start below the cursor: the page stays empty, with has_more false and
        // oldest_turn_id "".
        if (ids.empty()) return page;
        page.has_more = ids.size() > static_cast<size_t>(turns);
        // The min covers fewer starts than asked: with turns 2 and only A found, the index is 0,
        // so A is the oldest start and has_more is false.
        page.oldest_turn_id = ids[std::min(ids.size(), static_cast<size_t>(turns)) - 1];

        // The upper bound is `before`, exclusive, so asking next with before_turn_id set to this
        // page's oldest_turn_id continues exactly below this page, without overlap.
        Statement query(connection, std::string(kSelect) + " AND m.id >= ?3 AND m.id < ?4 ORDER BY m.id");
        query.bind(1, conversation_id).bind(2, viewer_id).bind(3, page.oldest_turn_id).bind(4, before);
        page.messages = read_all(query);
        return page;
    });
}

std::optional<std::string> MessageRepository::message_for_key(std::string_view conversation_id,
                                                              std::string_view sender_id, std::string_view key) {
    return source_.run([&](Connection& connection) -> std::optional<std::string> {
        // Conversation, sender and key form the table's primary key, so at most one row matches.
        Statement query(connection,
                        "SELECT message_id FROM message_idempotency_keys"
                        " WHERE conversation_id = ?1 AND sender_id = ?2 AND key = ?3");
        query.bind(1, conversation_id).bind(2, sender_id).bind(3, key);
        if (!query.step()) return std::nullopt;
        return query.column_text(0);
    });
}

void MessageRepository::remember_key(std::string_view conversation_id, std::string_view sender_id,
                                     std::string_view key, std::string_view message_id) {
    source_.run([&](Connection& connection) {
        // The same conversation, sender and key inserted again violates the primary key, so the
        // statement fails instead of replacing the earlier message id.
        Statement insert(connection,
                         "INSERT INTO message_idempotency_keys (conversation_id, sender_id, key, message_id)"
                         " VALUES (?1, ?2, ?3, ?4)");
        insert.bind(1, conversation_id).bind(2, sender_id).bind(3, key).bind(4, message_id).run();
    });
}

bool MessageRepository::set_feedback(std::string_view message_id, std::string_view user_id, std::string_view value,
                                     int64_t now_ms) {
    return source_.run([&](Connection& connection) {
        // Checked first so that an unknown message returns false instead of reaching the insert.
        Statement exists(connection, "SELECT 1 FROM messages WHERE id = ?1");
        exists.bind(1, message_id);
        if (!exists.step()) return false;
        // The upsert replaces the user's earlier value and time, leaving one row per message and
        // user; the table's CHECK accepts only 'like' or 'dislike' as value.
        Statement upsert(connection,
                         "INSERT INTO message_feedback (message_id, user_id, value, updated_at) VALUES (?1, ?2, ?3, ?4)"
                         " ON CONFLICT (message_id, user_id) DO UPDATE SET value = excluded.value,"
                         " updated_at = excluded.updated_at");
        upsert.bind(1, message_id).bind(2, user_id).bind(3, value).bind(4, now_ms).run();
        return true;
    });
}

void MessageRepository::clear_feedback(std::string_view message_id, std::string_view user_id) {
    source_.run([&](Connection& connection) {
        // Removing a rating that does not exist is not an error, and nothing reports whether a row
        // was deleted.
        Statement remove(connection, "DELETE FROM message_feedback WHERE message_id = ?1 AND user_id = ?2");
        remove.bind(1, message_id).bind(2, user_id).run();
    });
}

}  // namespace uvra::store

/*
 * Persists conversations, their membership rows and per-member state (hidden flag, read cursor,
 * activity time), and answers the listing queries. Each method runs its statements through
 * source_.run on one connection. create and create_many write a conversation row plus membership
 * rows, and the later updates touch either the conversation or one or all of its membership rows.
 * Listings use keyset paging: a page's last ListKey, passed back as `after`, starts the next page.
 */
#include "store/conversation_repository.hpp"

#include <limits>
#include <string>

namespace uvra::store {

namespace {

// Eleven parameters in this column order; bind_conversation binds them by the same numbers.
constexpr const char* kInsertConversation =
    "INSERT INTO conversations (id, kind, title, owner_id, parent_id, created_at, updated_at, status, active_apps,"
    " last_message_id, direct_pair) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

constexpr const char* kInsertMember =
    "INSERT INTO conversation_members (conversation_id, user_id, role, is_child, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)";

void bind_conversation(Statement& insert, const Conversation& c) {
    insert.bind(1, c.id)
        .bind(2, c.kind)
        .bind(3, c.title)
        .bind(4, c.owner_id)
        .bind(5, c.parent_id)
        .bind(6, c.created_at_ms)
        .bind(7, c.updated_at_ms)
        .bind(8, c.status)
        .bind(9, c.active_apps_json)
        .bind(10, c.last_message_id)
        .bind(11, c.direct_pair);
}

void bind_member(Statement& insert, const Conversation& c, std::string_view user_id, std::string_view role) {
    // is_child is 1 exactly when the conversation has a parent, and list_page and count skip such
    // rows; the member's updated_at starts at the conversation's.
    insert.bind(1, c.id).bind(2, user_id).bind(3, role).bind(4, c.parent_id ? 1 : 0).bind(5, c.updated_at_ms);
}

// The bounds and keyset condition shared by the listing queries; `column`
// and `id_column` name the ordering columns. Parameters ?2 to ?5: from,
// until, after.updated, after.id. Unbounded ends are bound as the extremes
// rather than NULL, so that every term is a plain range the index serves.
std::string listing_conditions(const std::string& column, const std::string& id_column) {
    // With after = {1000, "c7"}, the last two terms keep rows below 1000, or at 1000 with an id
    // below "c7", which is exactly what follows that key in (updated desc, id desc) order.
    return " AND " + column + " >= ?2 AND " + column + " < ?3 AND " + column + " <= ?4 AND (" + column + " < ?4 OR " +
           id_column + " < ?5)";
}

void bind_listing(Statement& query, const TimeRange& range, const std::optional<ListKey>& after) {
    constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();
    // Unbounded ends become the int64 extremes, so an absent from admits every value and an absent
    // until excludes only INT64_MAX itself.
    query.bind(2, range.from_ms.value_or(kLowest)).bind(3, range.until_ms.value_or(kHighest));
    if (after) {
        query.bind(4, after->updated_at_ms).bind(5, after->id);
    } else {
        // Without `after`, ?4 = INT64_MAX and ?5 = "" admit every row below INT64_MAX; a row
        // stamped exactly INT64_MAX would need an id below "", but the until bound, at most
        // INT64_MAX, already excludes it.
        query.bind(4, kHighest).bind(5, "");
    }
}

std::vector<ListKey> read_keys(Statement& query) {
    std::vector<ListKey> keys;
    while (query.step()) keys.push_back({query.column_int(0), query.column_text(1)});
    return keys;
}

}  // namespace

std::string direct_pair_of(std::string_view user_a, std::string_view user_b) {
    // Sorting the two ids first makes the key independent of argument order: ("bob", "al") and
    // ("al", "bob") both give "al:bob".
    if (user_b < user_a) std::swap(user_a, user_b);
    std::string pair(user_a);
    pair.push_back(':');
    pair.append(user_b);
    return pair;
}

void ConversationRepository::create(const Conversation& conversation, std::span<const NewMember> members) {
    source_.run([&](Connection& connection) {
        Statement insert(connection, kInsertConversation);
        bind_conversation(insert, conversation);
        insert.run();
        // The member statement is prepared once and reset before each row is rebound and run.
        Statement member(connection, kInsertMember);
        for (const NewMember& m : members) {
            member.reset();
            bind_member(member, conversation, m.user_id, m.role);
            member.run();
        }
    });
}

void ConversationRepository::create_many(std::span<const Conversation> conversations, std::string_view owner_id) {
    source_.run([&](Connection& connection) {
        Statement insert(connection, kInsertConversation);
        Statement member(connection, kInsertMember);
        for (const Conversation& conversation : conversations) {
            insert.reset();
            bind_conversation(insert, conversation);
            insert.run();
            member.reset();
            // Each conversation gets one membership row: owner_id with role "owner".
            bind_member(member, conversation, owner_id, "owner");
            member.run();
        }
    });
}

void ConversationRepository::remove(std::string_view id) {
    source_.run([&](Connection& connection) {
        Statement remove(connection, "DELETE FROM conversations WHERE id = ?1");
        remove.bind(1, id).run();
    });
}

std::optional<ConversationView> ConversationRepository::find_view(std::string_view id, std::string_view viewer_id) {
    return source_.run([&](Connection& connection) -> std::optional<ConversationView> {
        // The owner join is inner, so a conversation whose owner row is missing returns nothing;
        // the other joins are left joins, giving an empty tenant name, no last sender, or no read
        // cursor when the viewer is not a member.
        Statement query(connection,
                        "SELECT c.id, c.kind, c.title, c.owner_id, c.parent_id, c.created_at, c.updated_at, c.status,"
                        " c.active_apps, c.last_message_id, c.direct_pair, owner.username, COALESCE(t.name, ''),"
                        " last.sender_id, viewer.read_cursor"
                        " FROM conversations c"
                        " JOIN users owner ON owner.id = c.owner_id"
                        " LEFT JOIN tenants t ON t.id = owner.tenant_id"
                        " LEFT JOIN messages last ON last.id = c.last_message_id"
                        " LEFT JOIN conversation_members viewer ON viewer.conversation_id = c.id AND viewer.user_id = ?2"
                        " WHERE c.id = ?1");
        query.bind(1, id).bind(2, viewer_id);
        if (!query.step()) return std::nullopt;
        ConversationView view;
        Conversation& c = view.conversation;
        c.id = query.column_text(0);
        c.kind = query.column_text(1);
        c.title = query.column_text(2);
        c.owner_id = query.column_text(3);
        c.parent_id = query.column_optional_text(4);
        c.created_at_ms = query.column_int(5);
        c.updated_at_ms = query.column_int(6);
        c.status = query.column_text(7);
        c.active_apps_json = query.column_text(8);
        c.last_message_id = query.column_optional_text(9);
        c.direct_pair = query.column_optional_text(10);
        view.owner_username = query.column_text(11);
        view.tenant_name = query.column_text(12);
        view.last_sender_id = query.column_optional_text(13);
        view.viewer_read_cursor = query.column_optional_text(14);
        return view;
    });
}

// The key should come from direct_pair_of so that either order of the two users finds the same
// row; only the first matching row is read.
std::optional<std::string> ConversationRepository::find_direct(std::string_view direct_pair) {
    return source_.run([&](Connection& connection) -> std::optional<std::string> {
        Statement query(connection, "SELECT id FROM conversations WHERE direct_pair = ?1");
        query.bind(1, direct_pair);
        if (!query.step()) return std::nullopt;
        return query.column_text(0);
    });
}

std::vector<Member> ConversationRepository::members(std::string_view id) {
    // m.role <> 'owner' is 0 for the owner and 1 for everyone else, which sorts the owner first;
    // rowid then follows the order rows were inserted.
    return source_.run([&](Connection& connection) {
        // Owner first, then in the order people joined.
        Statement query(connection,
                        "SELECT m.user_id, m.role, u.display_name, m.hidden FROM conversation_members m"
                        " JOIN users u ON u.id = m.user_id WHERE m.conversation_id = ?1"
                        " ORDER BY m.role <> 'owner', m.rowid");
        query.bind(1, id);
        std::vector<Member> members;
        while (query.step()) {
            // hidden is stored as an integer; any nonzero value reads as true.
            members.push_back({query.column_text(0), query.column_text(1), query.column_text(2), query.column_int(3) != 0});
        }
        return members;
    });
}

std::optional<Member> ConversationRepository::membership(std::string_view id, std::string_view user_id) {
    return source_.run([&](Connection& connection) -> std::optional<Member> {
        Statement query(connection,
                        "SELECT m.user_id, m.role, u.display_name, m.hidden FROM conversation_members m"
                        " JOIN users u ON u.id = m.user_id WHERE m.conversation_id = ?1 AND m.user_id = ?2");
        query.bind(1, id).bind(2, user_id);
        if (!query.step()) return std::nullopt;
        return Member{query.column_text(0), query.column_text(1), query.column_text(2), query.column_int(3) != 0};
    });
}

void ConversationRepository::set_hidden(std::string_view id, std::string_view user_id, bool hidden) {
    source_.run([&](Connection& connection) {
        Statement update(connection,
                         "UPDATE conversation_members SET hidden = ?3 WHERE conversation_id = ?1 AND user_id = ?2");
        // Only this user's row changes; other members keep their own hidden flag.
        update.bind(1, id).bind(2, user_id).bind(3, hidden ? 1 : 0).run();
    });
}

void ConversationRepository::unhide_for_everyone(std::string_view id) {
    source_.run([&](Connection& connection) {
        // The hidden <> 0 term limits the update to rows that actually change.
        Statement update(connection, "UPDATE conversation_members SET hidden = 0 WHERE conversation_id = ?1 AND hidden <> 0");
        update.bind(1, id).run();
    });
}

void ConversationRepository::set_status(std::string_view id, std::string_view status) {
    source_.run([&](Connection& connection) {
        Statement update(connection, "UPDATE conversations SET status = ?2 WHERE id = ?1");
        update.bind(1, id).bind(2, status).run();
    });
}

void ConversationRepository::make_all_idle() {
    source_.run([&](Connection& connection) {
        Statement update(connection, "UPDATE conversations SET status = 'idle' WHERE status <> 'idle'");
        update.run();
    });
}

std::vector<std::string> ConversationRepository::busy_ids() {
    return source_.run([&](Connection& connection) {
        // Ordered by id so repeated calls return the same sequence.
        Statement query(connection, "SELECT id FROM conversations WHERE status <> 'idle' ORDER BY id");
        std::vector<std::string> ids;
        while (query.step()) ids.push_back(query.column_text(0));
        return ids;
    });
}

void ConversationRepository::set_title(std::string_view id, std::string_view title) {
    source_.run([&](Connection& connection) {
        Statement update(connection, "UPDATE conversations SET title = ?2 WHERE id = ?1");
        update.bind(1, id).bind(2, title).run();
    });
}

void ConversationRepository::record_activity(std::string_view id, int64_t updated_at_ms,
                                             std::string_view last_message_id) {
    source_.run([&](Connection& connection) {
        Statement conversation(connection,
                               "UPDATE conversations SET updated_at = ?2, last_message_id = ?3 WHERE id = ?1");
        conversation.bind(1, id).bind(2, updated_at_ms).bind(3, last_message_id).run();
        // Every membership row takes the new time as well, because list_page and count sort and
        // filter on conversation_members.updated_at; without it the conversation would stay at its
        // old place in each member's list.
        Statement members(connection, "UPDATE conversation_members SET updated_at = ?2 WHERE conversation_id = ?1");
        members.bind(1, id).bind(2, updated_at_ms).run();
    });
}

void ConversationRepository::advance_read_cursor(std::string_view id, std::string_view user_id,
                                                 std::string_view message_id) {
    source_.run([&](Connection& connection) {
        // The check is on the stored cursor: an id that does not sort above it leaves the row
        // unchanged, so a late or repeated call cannot move the cursor back.
        Statement update(connection,
                         "UPDATE conversation_members SET read_cursor = ?3"
                         " WHERE conversation_id = ?1 AND user_id = ?2 AND read_cursor < ?3");
        update.bind(1, id).bind(2, user_id).bind(3, message_id).run();
    });
}

void ConversationRepository::mark_read(std::string_view id, std::string_view user_id) {
    source_.run([&](Connection& connection) {
        // The cursor takes the conversation's last_message_id, or "" when it has none.
        Statement update(connection,
                         "UPDATE conversation_members SET read_cursor ="
                         " (SELECT COALESCE(last_message_id, '') FROM conversations WHERE id = ?1)"
                         " WHERE conversation_id = ?1 AND user_id = ?2");
        update.bind(1, id).bind(2, user_id).run();
    });
}

std::vector<ListKey> ConversationRepository::list_page(std::string_view user_id, const TimeRange& range,
                                                      const std::optional<ListKey>& after, int limit) {
    return source_.run([&](Connection& connection) {
        // The hidden/is_child terms are spelled as in the partial index so
        // that the planner walks that index.
        Statement query(connection,
                        "SELECT updated_at, conversation_id FROM conversation_members"
                        " WHERE user_id = ?1 AND hidden = 0 AND is_child = 0" +
                            listing_conditions("updated_at", "conversation_id") +
                            " ORDER BY updated_at DESC, conversation_id DESC LIMIT ?6");
        // ?1 is bound here, ?2 to ?5 by bind_listing, and ?6 is the page size.
        query.bind(1, user_id);
        bind_listing(query, range, after);
        query.bind(6, limit);
        return read_keys(query);
    });
}

int64_t ConversationRepository::count(std::string_view user_id, const TimeRange& range) {
    return source_.run([&](Connection& connection) {
        Statement query(connection,
                        "SELECT COUNT(*) FROM conversation_members WHERE user_id = ?1 AND hidden = 0 AND is_child = 0" +
                            listing_conditions("updated_at", "conversation_id"));
        query.bind(1, user_id);
        bind_listing(query, range, std::nullopt);
        // COUNT(*) always yields one row, so the step result needs no check; passing no `after`
        // counts the whole range.
        query.step();
        return query.column_int(0);
    });
}

std::vector<ListKey> ConversationRepository::rated_page(std::string_view value, const std::optional<ListKey>& after,
                                                       int limit) {
    return source_.run([&](Connection& connection) {
        // parent_id IS NULL keeps child conversations out, and EXISTS counts a conversation once
        // however many of its messages carry the rating.
        Statement query(connection,
                        "SELECT c.updated_at, c.id FROM conversations c"
                        " WHERE c.parent_id IS NULL AND EXISTS (SELECT 1 FROM messages m"
                        " JOIN message_feedback f ON f.message_id = m.id"
                        " WHERE m.conversation_id = c.id AND f.value = ?1)" +
                            listing_conditions("c.updated_at", "c.id") +
                            " ORDER BY c.updated_at DESC, c.id DESC LIMIT ?6");
        query.bind(1, value);
        // An empty TimeRange leaves the time bounds open, so only the keyset terms narrow the
        // result.
        bind_listing(query, TimeRange{}, after);
        query.bind(6, limit);
        return read_keys(query);
    });
}

}  // namespace uvra::store

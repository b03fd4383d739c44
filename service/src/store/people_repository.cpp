/*
 * Reads and writes users and friend links, each method preparing one statement inside source_.run
 * and mapping its rows into Person, FriendLink or LinkOfUser. Every method keyed by a pair first
 * passes its two ids through ordered_link, so callers may name the users in either order and still
 * reach the single stored row. search combines exact matching by id or user name, which ignores
 * scope, with part-of-name matching limited by SearchScope.
 */
#include "store/people_repository.hpp"

#include <utility>

namespace uvra::store {

namespace {

// `fragment` as a LIKE pattern that matches it anywhere, "\" escaping the
// wildcards and itself.
std::string contains_pattern(std::string_view fragment) {
    // The pattern opens and closes with % so the fragment may sit anywhere; for example "50%_a"
    // becomes "%50\%\_a%", and search's ESCAPE '\' then makes % and _ match only themselves.
    std::string pattern = "%";
    for (char c : fragment) {
        if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
        pattern.push_back(c);
    }
    pattern.push_back('%');
    return pattern;
}

}  // namespace

FriendLink ordered_link(std::string_view user_1, std::string_view user_2) {
    // Byte-wise string_view comparison decides the order, so ("bob", "alice") gives user_a "alice"
    // and user_b "bob"; equal ids stay as given. Status, requested_by and updated_at_ms keep their
    // defaults.
    if (user_2 < user_1) std::swap(user_1, user_2);
    FriendLink link;
    link.user_a = user_1;
    link.user_b = user_2;
    return link;
}

std::vector<Person> PeopleRepository::search(std::string_view fragment, const SearchScope& scope, int limit) {
    return source_.run([&](Connection& connection) {
        Statement query(connection,
                        "SELECT u.id, u.display_name, u.tenant_id, COALESCE(t.name, '') FROM users u"
                        " LEFT JOIN tenants t ON t.id = u.tenant_id"
                        " WHERE u.id <> ?2 AND ("
                        "   u.id = ?4 OR u.username = ?4 COLLATE NOCASE"
                        "   OR ((?5 OR u.tenant_id = ?6)"
                        "       AND (u.username LIKE ?1 ESCAPE '\\' OR u.display_name LIKE ?1 ESCAPE '\\')))"
                        " ORDER BY u.display_name, u.username LIMIT ?3");
        // ?1 is the escaped pattern, while ?4 is the raw fragment, used only for the exact id
        // match and the case-insensitive user name match. ?2 keeps the caller out of every result.
        query.bind(1, contains_pattern(fragment))
            .bind(2, scope.caller_id)
            .bind(3, limit)
            .bind(4, fragment)
            .bind(5, scope.everyone ? 1 : 0);
        // With no tenant, ?6 is NULL and u.tenant_id = NULL is never true, so unless everyone is
        // set only exact matches come back.
        if (scope.tenant_id) {
            query.bind(6, *scope.tenant_id);
        } else {
            query.bind_null(6);
        }
        std::vector<Person> people;
        while (query.step()) {
            people.push_back({query.column_text(0), query.column_text(1), query.column_optional_text(2), query.column_text(3)});
        }
        return people;
    });
}

std::optional<FriendLink> PeopleRepository::find_link(std::string_view user_1, std::string_view user_2) {
    const FriendLink key = ordered_link(user_1, user_2);
    return source_.run([&](Connection& connection) -> std::optional<FriendLink> {
        Statement query(connection,
                        "SELECT status, requested_by, updated_at FROM friend_links WHERE user_a = ?1 AND user_b = ?2");
        query.bind(1, key.user_a).bind(2, key.user_b);
        // No row means the pair has no link in any status.
        if (!query.step()) return std::nullopt;
        FriendLink link = key;
        link.status = query.column_text(0);
        link.requested_by = query.column_text(1);
        link.updated_at_ms = query.column_int(2);
        return link;
    });
}

// The CASE joins each link to the user who is not user_id, so peer_name is always the other side's
// name; links whose peer has no users row drop out of the inner join. Newest updates come first.
std::vector<LinkOfUser> PeopleRepository::links_of(std::string_view user_id) {
    return source_.run([&](Connection& connection) {
        Statement query(connection,
                        "SELECT l.user_a, l.user_b, l.status, l.requested_by, l.updated_at, peer.display_name"
                        " FROM friend_links l JOIN users peer"
                        " ON peer.id = CASE WHEN l.user_a = ?1 THEN l.user_b ELSE l.user_a END"
                        " WHERE l.user_a = ?1 OR l.user_b = ?1 ORDER BY l.updated_at DESC");
        query.bind(1, user_id);
        std::vector<LinkOfUser> links;
        while (query.step()) {
            links.push_back({{query.column_text(0), query.column_text(1), query.column_text(2), query.column_text(3),
                              query.column_int(4)},
                             query.column_text(5)});
        }
        return links;
    });
}

void PeopleRepository::insert_link(const FriendLink& link) {
    source_.run([&](Connection& connection) {
        Statement insert(connection,
                         "INSERT INTO friend_links (user_a, user_b, status, requested_by, updated_at)"
                         " VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.bind(1, link.user_a)
            .bind(2, link.user_b)
            .bind(3, link.status)
            .bind(4, link.requested_by)
            .bind(5, link.updated_at_ms)
            .run();
    });
}

// Only status and updated_at change; requested_by stays. A pair without a link updates no row and
// raises no error.
void PeopleRepository::set_link_status(std::string_view user_1, std::string_view user_2, std::string_view status,
                                       int64_t now_ms) {
    const FriendLink key = ordered_link(user_1, user_2);
    source_.run([&](Connection& connection) {
        Statement update(connection,
                         "UPDATE friend_links SET status = ?3, updated_at = ?4 WHERE user_a = ?1 AND user_b = ?2");
        update.bind(1, key.user_a).bind(2, key.user_b).bind(3, status).bind(4, now_ms).run();
    });
}

bool PeopleRepository::remove_link(std::string_view user_1, std::string_view user_2) {
    const FriendLink key = ordered_link(user_1, user_2);
    return source_.run([&](Connection& connection) {
        Statement remove(connection, "DELETE FROM friend_links WHERE user_a = ?1 AND user_b = ?2");
        remove.bind(1, key.user_a).bind(2, key.user_b).run();
        // changes() counts the rows the DELETE removed on this connection; the key names one
        // ordered pair, so 1 means a link was removed and 0 means there was none.
        return connection.changes() == 1;
    });
}

}  // namespace uvra::store

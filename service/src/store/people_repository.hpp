#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"

namespace uvra::store {

struct Person {
    std::string id;
    std::string display_name;
    std::optional<std::string> tenant_id;
    std::string tenant_name;  // "" without tenant
};

// A friend link, stored once per pair with the smaller id in user_a.
struct FriendLink {
    std::string user_a;
    std::string user_b;
    std::string status;  // "pending", "accepted" or "blocked"
    std::string requested_by;
    int64_t updated_at_ms = 0;
};

// A link as one of its two users sees it.
struct LinkOfUser {
    FriendLink link;
    std::string peer_name;
};

// Whose names a member search may match by a part of them. Anyone else is
// found only by naming them exactly: their user name (ASCII letters in any
// case) or their user id.
struct SearchScope {
    std::string caller_id;  // never found
    bool everyone = false;
    std::optional<std::string> tenant_id;  // the members of this tenant
};

// Member search and friend links between users.
class PeopleRepository {
public:
    explicit PeopleRepository(ConnectionSource source) : source_(source) {}

    // Users found by `fragment` within `scope`, by display name. A part of a
    // name matches ASCII letters in any case, and LIKE wildcards in it match
    // themselves.
    std::vector<Person> search(std::string_view fragment, const SearchScope& scope, int limit);

    std::optional<FriendLink> find_link(std::string_view user_1, std::string_view user_2);
    std::vector<LinkOfUser> links_of(std::string_view user_id);
    // Throws SqliteError (constraint) when the pair already has a link.
    void insert_link(const FriendLink& link);
    void set_link_status(std::string_view user_1, std::string_view user_2, std::string_view status, int64_t now_ms);
    // Returns false when the pair had no link.
    bool remove_link(std::string_view user_1, std::string_view user_2);

private:
    ConnectionSource source_;
};

// The stored form of the pair: the smaller id first.
FriendLink ordered_link(std::string_view user_1, std::string_view user_2);

}  // namespace uvra::store

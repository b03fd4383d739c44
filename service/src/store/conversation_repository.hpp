#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"

namespace uvra::store {

struct NewMember {
    std::string user_id;
    std::string role;  // "owner", "admin" or "member"
};

struct Conversation {
    std::string id;
    std::string kind;  // "ai", "direct" or "group"
    std::string title;
    std::string owner_id;
    std::optional<std::string> parent_id;
    int64_t created_at_ms = 0;
    int64_t updated_at_ms = 0;
    std::string status = "idle";
    std::string active_apps_json = "[]";
    std::optional<std::string> last_message_id;
    // Direct conversations only: see direct_pair_of().
    std::optional<std::string> direct_pair;
};

// A conversation with what one user's view of it needs besides the members.
struct ConversationView {
    Conversation conversation;
    std::string owner_username;
    std::string tenant_name;  // of the owner's tenant; "" without one
    std::optional<std::string> last_sender_id;
    // The viewer's membership; absent when the viewer is not a member.
    std::optional<std::string> viewer_read_cursor;
};

struct Member {
    std::string user_id;
    std::string role;
    std::string display_name;
    bool hidden = false;
};

// The position of a conversation in a list ordered by (updated desc, id desc).
struct ListKey {
    int64_t updated_at_ms = 0;
    std::string id;
};

// Bounds on `updated`: from inclusive, until exclusive; absent is unbounded.
struct TimeRange {
    std::optional<int64_t> from_ms;
    std::optional<int64_t> until_ms;
};

// The key that makes a pair's direct conversation unique, in either order.
std::string direct_pair_of(std::string_view user_a, std::string_view user_b);

class ConversationRepository {
public:
    explicit ConversationRepository(ConnectionSource source) : source_(source) {}

    void create(const Conversation& conversation, std::span<const NewMember> members);
    // Many at once for benchmarks, with the statements prepared once; the
    // caller holds a transaction around it for speed.
    void create_many(std::span<const Conversation> conversations, std::string_view owner_id);
    void remove(std::string_view id);

    std::optional<ConversationView> find_view(std::string_view id, std::string_view viewer_id);
    std::optional<std::string> find_direct(std::string_view direct_pair);
    std::vector<Member> members(std::string_view id);
    // The user's membership row, or nothing when not a member.
    std::optional<Member> membership(std::string_view id, std::string_view user_id);

    void set_title(std::string_view id, std::string_view title);
    void set_hidden(std::string_view id, std::string_view user_id, bool hidden);
    void unhide_for_everyone(std::string_view id);
    // The agent state of an AI conversation ("busy", "idle", ...).
    void set_status(std::string_view id, std::string_view status);
    // Every conversation whose agent state is other than "idle" becomes idle.
    void make_all_idle();
    // The conversations whose agent state is not idle.
    std::vector<std::string> busy_ids();
    // A new message: the conversation's last activity and last message.
    void record_activity(std::string_view id, int64_t updated_at_ms, std::string_view last_message_id);
    // Moves the user's read cursor forward to `message_id`, never back.
    void advance_read_cursor(std::string_view id, std::string_view user_id, std::string_view message_id);
    // Moves it to the conversation's newest message.
    void mark_read(std::string_view id, std::string_view user_id);

    // The user's listed conversations (neither hidden nor children) within
    // `range`, newest first, strictly after `after` when given.
    std::vector<ListKey> list_page(std::string_view user_id, const TimeRange& range, const std::optional<ListKey>& after,
                                   int limit);
    int64_t count(std::string_view user_id, const TimeRange& range);
    // Every user's conversations that have a message rated `value`.
    std::vector<ListKey> rated_page(std::string_view value, const std::optional<ListKey>& after, int limit);

private:
    ConnectionSource source_;
};

}  // namespace uvra::store

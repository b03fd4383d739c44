#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"

namespace uvra::store {

struct Message {
    std::string id;
    std::string conversation_id;
    std::string role;  // "user" or "assistant"
    std::optional<std::string> sender_id;
    std::string kind = "text";
    std::optional<std::string> source_json;
    std::string parts_json = "[]";
    std::string text;
    std::optional<std::string> finish;
    std::optional<int64_t> tokens_total;
    // Why an assistant message ended with finish "error".
    std::optional<std::string> error;
    std::optional<std::string> parent_id;
    int64_t created_at_ms = 0;
    bool revoked = false;
    std::optional<std::string> reply_to;
    std::string mentions_json = "[]";
    // Filled by reads: the reading user's own rating.
    std::optional<std::string> viewer_feedback;
};

// A page of turns: a turn starts at a user message (or at the first message
// of a history that does not begin with one) and runs up to the next turn.
struct TurnPage {
    std::vector<Message> messages;  // oldest first
    bool has_more = false;
    std::string oldest_turn_id;     // "" for an empty page
};

class MessageRepository {
public:
    explicit MessageRepository(ConnectionSource source) : source_(source) {}

    void insert(const Message& message);
    bool exists_in(std::string_view conversation_id, std::string_view message_id);
    // One message of a conversation, as `viewer_id` sees it.
    std::optional<Message> find(std::string_view conversation_id, std::string_view message_id,
                                std::string_view viewer_id);
    // The conversation a message belongs to; nothing for an unknown id.
    std::optional<std::string> conversation_of(std::string_view message_id);
    // Withdraws a message: flagged, and its text and parts dropped for good.
    void revoke(std::string_view message_id);
    // Saves what changes while an assistant message is written: parts,
    // text, finish, tokens and error.
    void update_progress(const Message& message);
    // Assistant messages of every conversation that were never finished,
    // oldest first.
    std::vector<Message> unfinished_assistant_messages();

    // Messages read as `viewer_id` sees them (their own ratings).
    std::vector<Message> after(std::string_view conversation_id, std::string_view after_id, std::string_view viewer_id);
    std::vector<Message> newest(std::string_view conversation_id, int limit, std::string_view viewer_id);
    // The `turns` turns before the turn `before_turn_id` (the newest ones
    // when absent).
    TurnPage turns(std::string_view conversation_id, int turns, const std::optional<std::string>& before_turn_id,
                   std::string_view viewer_id);

    // Idempotency keys of human sends: the message a key already produced.
    std::optional<std::string> message_for_key(std::string_view conversation_id, std::string_view sender_id,
                                               std::string_view key);
    void remember_key(std::string_view conversation_id, std::string_view sender_id, std::string_view key,
                      std::string_view message_id);

    // Returns false when no such message exists.
    bool set_feedback(std::string_view message_id, std::string_view user_id, std::string_view value, int64_t now_ms);
    void clear_feedback(std::string_view message_id, std::string_view user_id);

private:
    ConnectionSource source_;
};

}  // namespace uvra::store

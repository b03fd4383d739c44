#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "store/conversation_repository.hpp"

namespace uvra::api {

// The sections of the conversation list, by last activity in the client's
// local time: since local midnight, the day before, the five days before
// that (the last seven days together), and everything older.
enum class ConversationGroup { Today, Yesterday, Week, Earlier };

inline constexpr std::array<ConversationGroup, 4> kConversationGroups = {
    ConversationGroup::Today, ConversationGroup::Yesterday, ConversationGroup::Week, ConversationGroup::Earlier};

std::string_view group_key(ConversationGroup group);
std::optional<ConversationGroup> group_from_key(std::string_view key);

// JavaScript's getTimezoneOffset(): minutes to add to local time to get UTC
// (UTC+8 is -480). Real offsets lie within ±14 hours.
inline constexpr int kMaxTimezoneOffsetMinutes = 14 * 60;

// The `updated` times that fall into `group` at `now_ms`. Today has no upper
// bound, so clocks a little ahead still land there.
store::TimeRange group_range(ConversationGroup group, int64_t now_ms, int timezone_offset_minutes);

}  // namespace uvra::api

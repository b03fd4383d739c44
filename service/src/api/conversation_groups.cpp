/*
 * Converts conversation groups to and from their keys and turns a group into a range of `updated`
 * times, measured from the client's local midnight.
 */
#include "api/conversation_groups.hpp"

namespace uvra::api {

namespace {

constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;

// Rounds toward negative infinity, unlike `/`. For example, -1 divided by kDayMs gives -1, not 0,
// so local times before the epoch still floor to the start of their day.
int64_t floor_div(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Local midnight of `now_ms`'s day, as a UTC instant.
int64_t local_midnight(int64_t now_ms, int timezone_offset_minutes) {
    // For UTC+8 the offset is -480, so offset_ms is -28,800,000. local_now is now plus 8 h, which
    // is floored to a whole day, and adding offset_ms back gives that local midnight as a UTC
    // instant, 16:00 UTC of the day before.
    const int64_t offset_ms = static_cast<int64_t>(timezone_offset_minutes) * 60 * 1000;
    const int64_t local_now = now_ms - offset_ms;
    return floor_div(local_now, kDayMs) * kDayMs + offset_ms;
}

}  // namespace

std::string_view group_key(ConversationGroup group) {
    switch (group) {
        case ConversationGroup::Today: return "today";
        case ConversationGroup::Yesterday: return "yesterday";
        case ConversationGroup::Week: return "week";
        case ConversationGroup::Earlier: return "earlier";
    }
    // Reached only by a value outside the four enumerators.
    return "earlier";
}

// An unknown key gives nothing rather than a default group.
std::optional<ConversationGroup> group_from_key(std::string_view key) {
    for (ConversationGroup group : kConversationGroups) {
        if (group_key(group) == key) return group;
    }
    return std::nullopt;
}

store::TimeRange group_range(ConversationGroup group, int64_t now_ms, int timezone_offset_minutes) {
    const int64_t today = local_midnight(now_ms, timezone_offset_minutes);
    const int64_t yesterday = today - kDayMs;
    // Week starts six days before today's midnight: yesterday minus five days. The ranges are
    // Today [today, none), Yesterday [today−1d, today), Week [today−6d, today−1d) and Earlier
    // (none, today−6d), so the groups meet without gaps.
    const int64_t week = yesterday - 5 * kDayMs;
    switch (group) {
        case ConversationGroup::Today: return {today, std::nullopt};
        case ConversationGroup::Yesterday: return {yesterday, today};
        case ConversationGroup::Week: return {week, yesterday};
        case ConversationGroup::Earlier: return {std::nullopt, week};
    }
    return {};
}

}  // namespace uvra::api

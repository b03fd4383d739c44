/*
 * Builds the table of caller origins and their keys, generating a fresh key for each origin or
 * checking entries that are given. Lookup maps a presented key back to its origin by comparing
 * against every entry.
 */
#include "core/bridge_callers.hpp"

#include <stdexcept>

#include "core/bridge_protocol.hpp"

namespace uvra::core {

CallerKeys CallerKeys::generate(const std::vector<std::string>& origins) {
    std::vector<Entry> entries;
    entries.reserve(origins.size());
    for (const auto& origin : origins) entries.push_back({origin, generate_bridge_key()});
    return CallerKeys(std::move(entries));
}

CallerKeys::CallerKeys(std::vector<Entry> entries) : entries_(std::move(entries)) {
    // Each entry is compared with all earlier ones, so one duplicate origin or key rejects the
    // whole set.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].origin.empty() || entries_[i].key.empty()) {
            throw std::invalid_argument("a bridge caller needs an origin and a key");
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (entries_[j].origin == entries_[i].origin || entries_[j].key == entries_[i].key) {
                throw std::invalid_argument("bridge callers must have distinct origins and keys: " +
                                            entries_[i].origin);
            }
        }
    }
}

std::optional<std::string_view> CallerKeys::origin_for(std::string_view key) const noexcept {
    // Every entry is compared, so the time taken does not tell which key
    // came close either.
    std::optional<std::string_view> found;
    for (const auto& entry : entries_) {
        // There is no early return. Construction keeps keys distinct, so at most one entry
        // matches.
        if (constant_time_equals(entry.key, key)) found = entry.origin;
    }
    return found;
}

}  // namespace uvra::core

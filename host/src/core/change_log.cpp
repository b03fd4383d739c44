#include "core/change_log.hpp"

namespace uvra::core {

void ChangeLog::add(const std::string& type, const std::string& path) {
    auto [found, added] = last_type_.try_emplace(path, type);
    if (added) {
        order_.push_back(path);
        return;
    }
    std::string& last = found->second;
    // Created and changed within one burst is still new to the page; created
    // and removed again is a removal, which a page that never saw it ignores.
    if (last == "create" && type == "modify") return;
    last = type;
}

std::vector<ChangeLog::Event> ChangeLog::take() {
    std::vector<Event> events;
    std::unordered_map<std::string, std::size_t> by_type;
    for (const auto& path : order_) {
        const std::string& type = last_type_[path];
        auto [slot, added] = by_type.try_emplace(type, events.size());
        if (added) events.push_back({type, {}});
        events[slot->second].paths.push_back(path);
    }
    order_.clear();
    last_type_.clear();
    return events;
}

}  // namespace uvra::core

/*
 * Keeps the page's event listeners in a map ordered by id, filters them by event name and optional
 * window when an event fires, and supplies the command handler that removes one. Ids come from a
 * counter that starts at 1, and clear empties the map without resetting that counter.
 */
#include "core/event_listeners.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace uvra::core {

bool is_valid_event_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

EventListeners::Id EventListeners::add(std::string event, ChannelId channel, std::optional<std::string> window) {
    const auto id = next_id_++;
    listeners_.emplace(id, Listener{std::move(event), channel, std::move(window)});
    return id;
}

bool EventListeners::remove(std::string_view event, std::int64_t id) {
    // Ids arrive as 64-bit integers. Anything outside the 32-bit id range cannot name a listener
    // and is refused before the narrowing cast.
    if (id < 1 || id > UINT32_MAX) return false;
    const auto found = listeners_.find(static_cast<Id>(id));
    // The event name must match too, so an id alone cannot remove another event's listener.
    if (found == listeners_.end() || found->second.event != event) return false;
    listeners_.erase(found);
    return true;
}

std::vector<ChannelId> EventListeners::reached(std::string_view event, std::optional<std::string_view> window) const {
    std::vector<ChannelId> channels;
    for (const auto& [id, listener] : listeners_) {
        if (listener.event != event) continue;
        // This test is passed by a listener bound to no window, and by any listener when the event
        // targets no window.
        if (window && listener.window && *listener.window != *window) continue;
        channels.push_back(listener.channel);
    }
    return channels;
}

Handler removing_listener(EventListeners& listeners) {
    return [&listeners](const Call& call, Reply& reply) {
        // A missing or mistyped argument throws here, and dispatch turns that into a rejection.
        const auto& event = call.args.at("event").get_ref<const std::string&>();
        const auto id = call.args.at("id").get<std::int64_t>();
        if (listeners.remove(event, id)) {
            reply.resolve();
        } else {
            reply.reject(std::string(call.operation) + " failed: no listener " + std::to_string(id) + " of \"" + event +
                         "\"");
        }
    };
}

}  // namespace uvra::core

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_router.hpp"

namespace uvra::core {

// Letters, digits, "-", "/", ":" and "_"; not empty.
bool is_valid_event_name(std::string_view name);

// The page's listeners of named events, each a channel. A listener may be
// bound to one window label; an event sent to a window reaches the listeners
// bound to it and those bound to none, a broadcast reaches them all.
class EventListeners {
public:
    using Id = std::uint32_t;

    Id add(std::string event, ChannelId channel, std::optional<std::string> window = std::nullopt);
    // False when no listener of that event has that id.
    bool remove(std::string_view event, std::int64_t id);
    // The channels an event reaches, in the order their listeners were added.
    std::vector<ChannelId> reached(std::string_view event, std::optional<std::string_view> window = std::nullopt) const;
    void clear() { listeners_.clear(); }

private:
    struct Listener {
        std::string event;
        ChannelId channel;
        std::optional<std::string> window;
    };

    std::map<Id, Listener> listeners_;  // ordered by id, so by registration
    Id next_id_ = 1;
};

// The command that removes a listener of `listeners` named by the call's
// `event` and `id`; an unknown one is refused.
Handler removing_listener(EventListeners& listeners);

}  // namespace uvra::core

#include "events/frame.hpp"

#include <algorithm>
#include <stdexcept>

namespace uvra::events {

bool is_valid_event_name(std::string_view name) {
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

Frame make_frame(std::string_view name, const nlohmann::json& data) {
    if (!is_valid_event_name(name)) throw std::invalid_argument("invalid event name");
    if (!data.is_object()) throw std::invalid_argument("event data must be a JSON object");
    // dump() without indentation escapes every line break inside strings,
    // so the payload is one `data:` line whatever it holds.
    const std::string json = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string frame;
    frame.reserve(name.size() + json.size() + 16);
    frame.append("event: ").append(name).append("\ndata: ").append(json).append("\n\n");
    return std::make_shared<const std::string>(std::move(frame));
}

}  // namespace uvra::events

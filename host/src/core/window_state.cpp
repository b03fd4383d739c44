/*
 * Reads and writes each window's geometry as a JSON object keyed by window label. Parsing never
 * throws: invalid JSON yields no states, and an entry lacking an in-range integer x, y, width or
 * height is dropped. Missing flags take their defaults and small sizes are raised to the minimum.
 * Saving dumps with two-space indent and hands the text to write_file_atomically.
 */
#include "core/window_state.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "core/atomic_file.hpp"

namespace uvra::core {
namespace {

using nlohmann::json;

std::optional<int> integer(const json& object, const char* name) {
    const auto found = object.find(name);
    // A non-integer such as 12.5 or "12" counts as missing.
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    // Read as 64-bit so the range check runs before narrowing to int.
    const auto value = found->get<std::int64_t>();
    // Screens are at most tens of thousands of pixels across; anything else
    // is damage, not a place the user left the window.
    if (value < -100000 || value > 100000) return std::nullopt;
    return static_cast<int>(value);
}

bool flag(const json& object, const char* name, bool fallback) {
    const auto found = object.find(name);
    // A flag of the wrong type also takes the fallback.
    return found != object.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

}  // namespace

WindowGeometry clamp_to_minimum(WindowGeometry geometry) {
    // Example: 640 by 480 becomes 900 by 600.
    geometry.width = std::max(geometry.width, kMinimumWidth);
    geometry.height = std::max(geometry.height, kMinimumHeight);
    return geometry;
}

WindowStates parse_window_states(std::string_view text) {
    WindowStates states;
    // With exceptions off, invalid text gives a discarded value, which is not an object, so the
    // result is empty.
    const auto root = json::parse(text, nullptr, false);
    if (!root.is_object()) return states;
    for (const auto& [label, value] : root.items()) {
        if (!value.is_object()) continue;
        const auto x = integer(value, "x");
        const auto y = integer(value, "y");
        const auto width = integer(value, "width");
        const auto height = integer(value, "height");
        // Zero or negative sizes drop the entry; positive sizes below the minimum are clamped
        // instead.
        if (!x || !y || !width || !height || *width <= 0 || *height <= 0) continue;
        WindowGeometry geometry;
        geometry.x = *x;
        geometry.y = *y;
        geometry.width = *width;
        geometry.height = *height;
        geometry.maximized = flag(value, "maximized", false);
        geometry.visible = flag(value, "visible", true);
        geometry.decorated = flag(value, "decorated", true);
        geometry.fullscreen = flag(value, "fullscreen", false);
        states.emplace(label, clamp_to_minimum(geometry));
    }
    return states;
}

std::string serialize_window_states(const WindowStates& states) {
    json root = json::object();
    for (const auto& [label, g] : states) {
        root[label] = {{"x", g.x},
                       {"y", g.y},
                       {"width", g.width},
                       {"height", g.height},
                       {"maximized", g.maximized},
                       {"visible", g.visible},
                       {"decorated", g.decorated},
                       {"fullscreen", g.fullscreen}};
    }
    // The text ends with a newline.
    return root.dump(2) + "\n";
}

WindowStates load_window_states(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives no saved state.
    if (!in) return {};
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parse_window_states(text);
}

std::optional<std::string> save_window_states(const std::filesystem::path& file, const WindowStates& states) {
    // The result of write_file_atomically is passed through unchanged.
    return write_file_atomically(file, serialize_window_states(states));
}

}  // namespace uvra::core

#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace uvra::core {

inline constexpr int kMinimumWidth = 900;
inline constexpr int kMinimumHeight = 600;
inline constexpr int kDefaultWidth = 1280;
inline constexpr int kDefaultHeight = 800;
inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowGeometry&) const = default;
};

using WindowStates = std::map<std::string, WindowGeometry, std::less<>>;

// Parses the saved states. Entries that are damaged or incomplete are
// dropped (the window then opens at its defaults); sizes below the minimum
// are raised to it, so a saved state can never shrink the window further.
WindowStates parse_window_states(std::string_view text);

std::string serialize_window_states(const WindowStates& states);

WindowGeometry clamp_to_minimum(WindowGeometry geometry);

// Reads the file; a missing or unreadable file is no saved state.
WindowStates load_window_states(const std::filesystem::path& file);

// Writes through a temporary file and a rename, so a crash mid-write never
// leaves a truncated state behind. Returns the error text on failure.
std::optional<std::string> save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace uvra::core

#pragma once

#include <cstdint>
#include <span>

namespace uvra::platform {

// The product icon as PNG files, compiled in from host/icons.
std::span<const std::uint8_t> window_icon_32();
std::span<const std::uint8_t> window_icon_128();
std::span<const std::uint8_t> window_icon_256();

}  // namespace uvra::platform

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uvra::images {

// The longest side of a thumbnail, in pixels.
inline constexpr int kThumbnailSide = 320;

// A smaller copy of a PNG, JPEG or GIF (its first frame) whose longest side
// is at most `longest_side`: PNG when the image has transparency, JPEG
// otherwise. Nothing when the original has to serve as its own thumbnail:
// it cannot be decoded, it is already small enough, or it claims more
// pixels than are decoded at all (a few bytes can announce gigabytes).
std::optional<std::string> thumbnail_of(std::string_view image, int longest_side = kThumbnailSide);

// The type of an encoded PNG or JPEG, from its first bytes; "" for others.
std::string_view encoded_image_type(std::string_view bytes);

}  // namespace uvra::images

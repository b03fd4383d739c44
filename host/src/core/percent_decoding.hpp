#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace uvra::core {

// Decodes %XX escapes into `buffer`, without allocating. Empty optional on
// a malformed escape or when the result does not fit.
std::optional<std::string_view> percent_decode_into(std::string_view text, std::span<char> buffer) noexcept;

// The same into a new string; empty optional on a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace uvra::core

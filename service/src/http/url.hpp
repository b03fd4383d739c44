#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uvra::http {

// The path part of a request target, exactly as sent (still encoded).
std::string_view target_path(std::string_view target);

// Decodes %XX escapes once. Malformed escapes ("%", "%4", "%zz") make the
// whole text invalid instead of being passed through, so that no two
// spellings of a path can be read differently by two layers. "+" is kept.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace uvra::http

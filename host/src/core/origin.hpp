#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uvra::core {

// The origin (scheme, host and port, no path) of an absolute URL, with
// scheme and host lower-cased as browsers compare them. Empty when the text
// has no "scheme://host" form.
std::optional<std::string> origin_of(std::string_view url);

}  // namespace uvra::core

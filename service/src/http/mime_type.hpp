#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uvra::http {

// "type/subtype" of a declared Content-Type in lower case, when both halves
// are RFC 9110 tokens (spaces around it and parameters ignored); nothing for
// an empty or malformed type.
std::optional<std::string> mime_essence(std::string_view declared);

// The value of the parameter `name` (lower case) of a declared Content-Type,
// bare or quoted, in lower case when it is a token; nothing when it is
// absent or anything else.
std::optional<std::string> mime_parameter(std::string_view declared, std::string_view name);

}  // namespace uvra::http

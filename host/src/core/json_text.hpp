#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uvra::core {

// The text as a JSON string literal: double-quoted, with quotation marks,
// backslashes and control characters escaped. Empty when the text is not
// valid UTF-8, the one way serialising a string can fail.
std::optional<std::string> json_string_literal(std::string_view text);

}  // namespace uvra::core

#pragma once

#include <string>
#include <string_view>

namespace uvra::core {

// The one-line script that tells the page where the service lives before any
// page script runs. `url_literal` must already be a JSON string literal
// (json_string_literal), so no configured text can break out of it.
std::string startup_script(std::string_view url_literal);

}  // namespace uvra::core

#pragma once

#include <string_view>

namespace uvra::files {

// `id` when it is one the service could have issued (1 to 64 ASCII letters
// and digits), so that it can name a file of its own; std::invalid_argument
// otherwise. Ids reach paths only through this.
std::string_view checked_issued_id(std::string_view id);

}  // namespace uvra::files

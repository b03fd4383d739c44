#pragma once

#include <cstdint>
#include <filesystem>

namespace uvra::workspace {

// The bytes of the regular files below `folder` (links not followed); 0
// when it does not exist.
uintmax_t bytes_below(const std::filesystem::path& folder);

}  // namespace uvra::workspace

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace uvra::core {

// Replaces `file` with `content` through a temporary sibling and a rename,
// creating missing parent folders; readers see the old or the new file,
// never a mix. Returns the error text on failure.
std::optional<std::string> write_file_atomically(const std::filesystem::path& file, std::string_view content);

}  // namespace uvra::core

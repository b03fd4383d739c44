#pragma once

#include <filesystem>
#include <string_view>

namespace uvra::http {

// The Content-Type for a file, by its extension (any letter case); text types
// carry "charset=utf-8". Unknown extensions are application/octet-stream.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace uvra::http

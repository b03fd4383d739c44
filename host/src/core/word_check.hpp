#pragma once

#include <string_view>

namespace uvra::core {

inline constexpr std::string_view kWordApplicationPath = "/Applications/Microsoft Word.app";

// True when the path's metadata can be read (file, folder, or a link that
// resolves). Every error of the lookup is an answer of false: the caller
// only decides whether to offer an installation.
bool path_metadata_readable(const char* path) noexcept;

bool check_word_installed() noexcept;

}  // namespace uvra::core

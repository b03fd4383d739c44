#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uvra::workspace {

// How many leading bytes file_type looks at.
inline constexpr size_t kSniffedBytes = 512;

// The type a workspace file is served with, so that a preview can tell
// what it is: by the extension of `name` when it is a known one (whatever
// the bytes: a ".docx" holding a PDF is still a document by its name),
// else by `head`, the file's first bytes: PDF, PNG, JPEG, GIF and WebP
// signatures, ZIP, UTF-8 text without NUL (text/markdown when its first
// non-blank line is a heading), otherwise application/octet-stream. Text
// types carry "charset=utf-8".
std::string file_type(std::string_view name, std::string_view head);

}  // namespace uvra::workspace

#pragma once

#include <span>
#include <string>
#include <string_view>

// Path text as POSIX spells it, without touching the disk: the page's
// path helpers answer the same on every machine the host runs on.
namespace uvra::core::posix_path {

bool is_absolute(std::string_view path);
// "." and ".." folded, repeated separators merged; a trailing "/" is kept.
std::string normalize(std::string_view path);
// Empty parts are skipped; nothing left is ".".
std::string join(std::span<const std::string> parts);
// Right to left until a part is absolute, then `cwd` in front; no trailing "/".
std::string resolve(std::span<const std::string> parts, std::string_view cwd);
std::string dirname(std::string_view path);
// The last component without trailing separators, and without `suffix`
// when it ends with it and is more than it.
std::string basename(std::string_view path, std::string_view suffix = {});
// From the last "." of the last component; a leading dot starts no extension.
std::string extname(std::string_view path);

}  // namespace uvra::core::posix_path

#pragma once

#include <string>
#include <string_view>

namespace uvra::files {

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD, so that
// whatever a client called a file can be stored and sent back as JSON.
std::string valid_utf8(std::string_view text);

// A name that is safe as one entry of a folder: only the part after the
// last "/" or "\", control characters removed, no leading dots (nothing
// hidden, no "..") and no leading or trailing spaces or trailing dots, at
// most kMaxFileNameBytes bytes of valid UTF-8. `fallback` when nothing is
// left.
std::string safe_file_name(std::string_view name, std::string_view fallback);

// Folder entries on Linux take 255 bytes; room is left for " (n)".
inline constexpr size_t kMaxFileNameBytes = 200;

// What Linux takes for one folder entry.
inline constexpr size_t kMaxEntryBytes = 255;

// "report (2).pdf" for ("report.pdf", 2): the name of the n-th copy, the
// number placed before the extension, the part before it shortened (at a
// character's start) so that the name fits kMaxEntryBytes.
std::string numbered_file_name(std::string_view name, int number);

}  // namespace uvra::files

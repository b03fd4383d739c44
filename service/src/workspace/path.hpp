#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvra::workspace {

// The entries of a path relative to a workspace root, outermost first; empty
// for the root itself.
using Segments = std::vector<std::string>;

// Reads a path as clients write it: relative to the root, "/"-separated,
// "." or "" for the root, repeated "/" collapsed. Nothing for a path that
// could climb or that another layer could read differently: a leading "/",
// a segment "." or "..", a backslash, a control character (NUL included) or
// an over-long segment. Names starting with "." are ordinary (".wallpaper"),
// and so is "%" (nothing here is percent-decoded a second time).
std::optional<Segments> parse_path(std::string_view path);

// True when `name` is usable as one entry of a folder under the rules above.
bool is_valid_name(std::string_view name);

// "a/b" for {"a", "b"}; "." for the root.
std::string join_path(const Segments& segments);

// The folder holding the entry `segments` names ("." for an entry at the root).
std::string parent_path(const Segments& segments);

}  // namespace uvra::workspace

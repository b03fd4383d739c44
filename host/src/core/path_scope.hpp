#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvra::core {

// "/a/./b//c/../d" -> "/a/b/d". Empty for a relative path or one that
// climbs above the root: neither can be matched against a scope honestly.
std::optional<std::string> normalize_absolute_path(std::string_view path);

// A path beginning with "$HOME/" (or "$HOME" alone) taken relative to `home`.
std::string expand_home(std::string_view path, std::string_view home);

// The non-empty "/"-separated components of `path`, in order.
std::vector<std::string_view> path_components(std::string_view path);

// Glob over normalised absolute paths: "**" matches any number of whole
// components (none included), "*" any run of characters within one
// component, "?" one character other than "/". A component that begins
// with "." is matched only by a pattern component that begins with "." too,
// so "$HOME/**" leaves hidden folders (keys, settings, this host's own
// data) out of reach.
bool glob_match(std::string_view pattern, std::string_view path);

// The path the kernel would reach for `absolute`: the part that exists with
// every symlink resolved, the rest appended as written. Empty when the path
// is not absolute, holds a NUL, is longer than the system allows, or climbs
// ("..") below a part that does not exist (there is nothing to resolve it
// against); also when a link loops or cannot be read.
std::optional<std::string> resolve_on_disk(std::string_view absolute);

struct PathScope {
    std::vector<std::string> allow;  // patterns, may begin with "$HOME"
    std::vector<std::string> deny;

    // The path must already be absolute; it is normalised before matching
    // so "$HOME/../etc" can never pass as a path under the home folder.
    // Lexical only: a file operation asks FileAccess (core/file_access).
    bool allows(std::string_view path, std::string_view home) const;
};

struct ProgramEntry {
    std::string name;
    bool sidecar = false;
    bool any_arguments = false;
};

struct ProgramScope {
    std::vector<ProgramEntry> programs;

    const ProgramEntry* find(std::string_view name, bool sidecar) const;
};

}  // namespace uvra::core

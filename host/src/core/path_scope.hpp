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

// Glob over normalised absolute paths: "**" matches any number of whole
// components (none included), "*" any run of characters within one
// component, "?" one character other than "/".
bool glob_match(std::string_view pattern, std::string_view path);

struct PathScope {
    std::vector<std::string> allow;  // patterns, may begin with "$HOME"
    std::vector<std::string> deny;

    // The path must already be absolute; it is normalised before matching
    // so "$HOME/../etc" can never pass as a path under the home folder.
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

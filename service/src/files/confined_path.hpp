#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvra::files {

// Splits an already percent-decoded URL path such as "/js/app.js" into its
// segments. Returns nothing for a path that could name anything outside the
// folder it is later resolved under, or that some other layer could still
// reinterpret: no leading "/", a segment starting with "." (".", "..",
// hidden entries), a backslash, a control character (NUL included), or a
// "%" left over after decoding (double encoding). Empty segments ("a//b")
// are dropped: they name nothing and cannot climb.
std::optional<std::vector<std::string>> safe_segments(std::string_view url_path);

// True when `inner` is `root` or lies below it, comparing whole path
// components ("/srv/page2" is not inside "/srv/page"). Both paths must
// already be canonical.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& inner);

// A folder that lookups can never leave, not even through symbolic links
// inside it that point elsewhere.
class ConfinedRoot {
public:
    // Throws std::runtime_error if `root` is not an existing folder.
    explicit ConfinedRoot(const std::filesystem::path& root);

    const std::filesystem::path& path() const { return root_; }

    // The canonical path of the existing entry named by `segments` (from
    // safe_segments) below the root, or nothing if it does not exist or
    // resolves, through any link, to a place outside the root.
    std::optional<std::filesystem::path> resolve(const std::vector<std::string>& segments) const;

private:
    std::filesystem::path root_;
};

}  // namespace uvra::files

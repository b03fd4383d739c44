/*
 * Maps a URL path onto entries under one root in two steps: safe_segments rejects paths that could
 * escape or be reinterpreted and splits the rest, then ConfinedRoot::resolve joins the segments to
 * the canonical root, canonicalizes again and accepts the result only if its components still
 * begin with the root's. The first step refuses dot segments and percent-encoded forms; the second
 * catches links that lead outside.
 */
#include "files/confined_path.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace uvra::files {

namespace {

// Percent and backslash are refused, so no later decoding or separator change can produce new
// segments.
bool is_forbidden_char(unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\' || c == '%'; }

}  // namespace

std::optional<std::vector<std::string>> safe_segments(std::string_view url_path) {
    if (url_path.empty() || url_path.front() != '/') return std::nullopt;
    if (std::any_of(url_path.begin(), url_path.end(), [](char c) { return is_forbidden_char(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    std::vector<std::string> segments;
    size_t start = 1;
    // Using <= lets the last segment run to the end: "/a//b/" yields a and b with the empty pieces
    // skipped, and "/" yields no segments, which is the root itself.
    while (start <= url_path.size()) {
        size_t end = url_path.find('/', start);
        if (end == std::string_view::npos) end = url_path.size();
        const std::string_view segment = url_path.substr(start, end - start);
        if (!segment.empty()) {
            // Any leading dot is refused, which covers "." and ".." as well as hidden names.
            if (segment.front() == '.') return std::nullopt;
            segments.emplace_back(segment);
        }
        start = end + 1;
    }
    return segments;
}

bool is_within(const std::filesystem::path& root, const std::filesystem::path& inner) {
    auto root_it = root.begin();
    auto inner_it = inner.begin();
    // Compared component by component, not as text: root /srv/www and inner /srv/www2/x differ at
    // "www" against "www2" and are refused, where a string prefix test would accept them.
    for (; root_it != root.end(); ++root_it, ++inner_it) {
        // A trailing separator shows up as an empty last component.
        if (root_it->empty() && std::next(root_it) == root.end()) return true;
        if (inner_it == inner.end() || *root_it != *inner_it) return false;
    }
    return true;
}

ConfinedRoot::ConfinedRoot(const std::filesystem::path& root) {
    std::error_code error;
    // Canonicalized once, so resolve compares two paths of the same form; a missing root is
    // reported as not a folder.
    root_ = std::filesystem::canonical(root, error);
    if (error || !std::filesystem::is_directory(root_, error)) {
        throw std::runtime_error("not a folder: " + root.string());
    }
}

std::optional<std::filesystem::path> ConfinedRoot::resolve(const std::vector<std::string>& segments) const {
    std::filesystem::path candidate = root_;
    for (const auto& segment : segments) candidate /= segment;
    std::error_code error;
    // canonical() follows every link on the way, so the prefix test below
    // sees where the entry really is, not where its name suggests.
    std::filesystem::path resolved = std::filesystem::canonical(candidate, error);
    // canonical fails for paths that do not exist, so a missing entry also yields nothing.
    if (error || !is_within(root_, resolved)) return std::nullopt;
    return resolved;
}

}  // namespace uvra::files

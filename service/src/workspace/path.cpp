/*
 * Validates client path strings into Segments and joins them back. It rejects any segment that
 * could climb out of a root or be read differently elsewhere.
 */
#include "workspace/path.hpp"

#include <algorithm>

#include "files/file_name.hpp"

namespace uvra::workspace {

namespace {

bool is_forbidden(unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; }

}  // namespace

bool is_valid_name(std::string_view name) {
    if (name.empty() || name.size() > files::kMaxEntryBytes || name == "." || name == "..") return false;
    if (name.find('/') != std::string_view::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return is_forbidden(static_cast<unsigned char>(c)); });
}

std::optional<Segments> parse_path(std::string_view path) {
    if (path.starts_with('/')) return std::nullopt;
    Segments segments;
    if (path == ".") return segments;
    size_t start = 0;
    // Using <= runs one more pass after a trailing '/', and its empty segment is skipped like
    // those of "//". So "a//b/" gives {"a", "b"} and "" gives the root, while "./a" fails because
    // only a whole "." means the root.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (!segment.empty()) {
            if (!is_valid_name(segment)) return std::nullopt;
            segments.emplace_back(segment);
        }
        start = end + 1;
    }
    return segments;
}

std::string join_path(const Segments& segments) {
    if (segments.empty()) return ".";
    std::string joined;
    for (const std::string& segment : segments) {
        if (!joined.empty()) joined += '/';
        joined += segment;
    }
    return joined;
}

std::string parent_path(const Segments& segments) {
    if (segments.empty()) return ".";
    // {"a", "b"} drops its last entry and gives "a"; a single entry gives "." through join_path.
    return join_path(Segments(segments.begin(), segments.end() - 1));
}

}  // namespace uvra::workspace

#include "core/path_scope.hpp"

#include <algorithm>

namespace uvra::core {

std::optional<std::string> normalize_absolute_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto part = path.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? std::string("/") : out;
}

std::string expand_home(std::string_view path, std::string_view home) {
    constexpr std::string_view kHome = "$HOME";
    if (path.substr(0, kHome.size()) != kHome) return std::string(path);
    const auto rest = path.substr(kHome.size());
    if (!rest.empty() && rest.front() != '/') return std::string(path);
    return std::string(home) + std::string(rest);
}

namespace {

// Matches one component against a pattern with "*" and "?".
bool match_component(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool match_parts(const std::vector<std::string_view>& pattern, std::size_t p,
                 const std::vector<std::string_view>& path, std::size_t t) {
    while (p < pattern.size()) {
        if (pattern[p] == "**") {
            for (std::size_t skip = t; skip <= path.size(); ++skip) {
                if (match_parts(pattern, p + 1, path, skip)) return true;
            }
            return false;
        }
        if (t == path.size() || !match_component(pattern[p], path[t])) return false;
        ++p;
        ++t;
    }
    return t == path.size();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) {
    if (pattern.empty() || path.empty() || pattern.front() != '/' || path.front() != '/') return false;
    return match_parts(split(pattern), 0, split(path), 0);
}

bool PathScope::allows(std::string_view path, std::string_view home) const {
    const auto normalized = normalize_absolute_path(expand_home(path, home));
    if (!normalized) return false;
    const auto matches = [&](const std::string& pattern) {
        const auto expanded = normalize_absolute_path(expand_home(pattern, home));
        // Keep "**" and "*" intact: normalising only collapses "." and "..".
        return expanded && glob_match(*expanded, *normalized);
    };
    return std::any_of(allow.begin(), allow.end(), matches) && std::none_of(deny.begin(), deny.end(), matches);
}

const ProgramEntry* ProgramScope::find(std::string_view name, bool sidecar) const {
    for (const auto& entry : programs) {
        if (entry.name == name && entry.sidecar == sidecar) return &entry;
    }
    return nullptr;
}

}  // namespace uvra::core

/*
 * Decides whether a path lies inside an allow/deny scope, and finds where the kernel would
 * actually reach for a path. allows expands "$HOME" and normalises both the path and each pattern.
 * It then requires a match in allow and none in deny. glob_match splits both sides into components
 * and match_parts walks them, recursing only at "**". resolve_on_disk resolves the longest
 * existing prefix with realpath and appends the rest as written.
 */
#include "core/path_scope.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

namespace uvra::core {

std::optional<std::string> normalize_absolute_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto part = path.substr(start, end - start);
        // ".." removes the last kept component, so "/a/b/../c" gives "/a/c". A ".." with nothing
        // left to remove returns nothing instead of stopping at the root.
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
    // "$HOMEx" is left as written; only "$HOME" followed by '/' or by the end is expanded.
    if (!rest.empty() && rest.front() != '/') return std::string(path);
    return std::string(home) + std::string(rest);
}

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // "<=" lets a path without a trailing '/' finish its last component. Empty pieces from "//" or
    // the leading '/' are skipped.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

namespace {

bool is_hidden(std::string_view component) {
    return !component.empty() && component.front() == '.';
}

// Matches one component against a pattern with "*" and "?"; a wildcard
// never stands for the leading "." of a hidden component.
bool match_component(std::string_view pattern, std::string_view text) {
    // A hidden name against a pattern that does not start with '.' fails before any wildcard is
    // tried, so "*" never matches ".ssh" but ".*" does.
    if (is_hidden(text) && !is_hidden(pattern)) return false;
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // After a mismatch, the last '*' is retried one character longer. For "a*c" against
            // "abbc", resume starts at 1; 'b' fails against 'c' at t=1 and t=2, then t=3 matches.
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

bool match_parts(const std::vector<std::string_view>& pattern, std::size_t p,
                 const std::vector<std::string_view>& path, std::size_t t) {
    while (p < pattern.size()) {
        if (pattern[p] == "**") {
            for (std::size_t skip = t; skip <= path.size(); ++skip) {
                if (match_parts(pattern, p + 1, path, skip)) return true;
                if (skip < path.size() && is_hidden(path[skip])) return false;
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
    return match_parts(path_components(pattern), 0, path_components(path), 0);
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

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// realpath(3) of an existing path; empty when it does not exist, or cannot
// be resolved (a loop, no permission to search a folder on the way).
std::optional<std::string> real_path(const std::string& path, bool& missing) {
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (resolved) return std::string(resolved.get());
    // missing is set only on failure, and only for errors saying a component does not exist. That
    // lets the caller try a shorter prefix; any other error ends resolution.
    missing = errno == ENOENT || errno == ENOTDIR;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_on_disk(std::string_view absolute) {
    if (absolute.empty() || absolute.front() != '/' || absolute.size() >= PATH_MAX) return std::nullopt;
    if (absolute.find('\0') != std::string_view::npos) return std::nullopt;
    const auto parts = path_components(absolute);
    for (const auto part : parts) {
        if (part.size() > NAME_MAX) return std::nullopt;
    }
    // The longest prefix that exists is resolved by the kernel's own rules;
    // what follows it does not exist yet (a file about to be written).
    for (std::size_t kept = parts.size() + 1; kept-- > 0;) {
        std::string prefix;
        for (std::size_t i = 0; i < kept; ++i) {
            prefix += '/';
            prefix += parts[i];
        }
        if (prefix.empty()) prefix = "/";
        bool missing = false;
        auto resolved = real_path(prefix, missing);
        if (!resolved) {
            if (missing) continue;
            return std::nullopt;
        }
        // The first part that "does not exist" may still be a link whose
        // target does not: writing through it would create that target,
        // wherever it is.
        if (kept < parts.size()) {
            struct stat entry {};
            const auto next = (prefix == "/" ? std::string() : prefix) + '/' + std::string(parts[kept]);
            // If lstat succeeds on a name that realpath reported as missing, a dangling link
            // stands there, and it is refused.
            if (::lstat(next.c_str(), &entry) == 0) return std::nullopt;
        }
        std::string out = *resolved == "/" ? std::string() : *resolved;
        for (std::size_t i = kept; i < parts.size(); ++i) {
            // In the appended tail, "." is dropped, while ".." after a missing part cannot be
            // resolved and gives nothing.
            if (parts[i] == "..") return std::nullopt;
            if (parts[i] == ".") continue;
            out += '/';
            out += parts[i];
        }
        return out.empty() ? std::string("/") : out;
    }
    return std::nullopt;
}

const ProgramEntry* ProgramScope::find(std::string_view name, bool sidecar) const {
    for (const auto& entry : programs) {
        if (entry.name == name && entry.sidecar == sidecar) return &entry;
    }
    return nullptr;
}

}  // namespace uvra::core

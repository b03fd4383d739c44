#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/roots.hpp"

namespace uvra::workspace {

// What one search may cost, whatever the trees hold: it stops walking after
// `max_entries` folder entries and stops reading contents after
// `max_bytes_read` bytes in all; files over `max_file_bytes` are searched by
// name only. Counts stop there too, so `total` is "at least" for a search
// that hit a cap.
struct SearchLimits {
    size_t max_entries = 20'000;
    size_t max_bytes_read = 64u * 1024 * 1024;
    size_t max_file_bytes = 1024 * 1024;
    // Matches listed per section; `has_more` says there were more.
    size_t max_matches = 50;
    // A matching line is cut to this many characters.
    size_t max_line_chars = 200;
};

struct SearchMatch {
    std::string path;  // relative to its root
    RootKind root = RootKind::Mine;
    size_t line_number = 0;  // 0 for a name match
    std::string line;        // "" for a name match
};

struct SearchSection {
    std::vector<SearchMatch> matches;
    size_t total = 0;
    bool has_more = false;
};

struct SearchResult {
    SearchSection filename;
    SearchSection content;
};

struct SearchRoot {
    RootKind kind = RootKind::Mine;
    std::filesystem::path folder;  // missing folders hold nothing
};

// Entries whose name, and lines of text files whose content, hold `query`
// (ASCII letters in any case), root by root, in name order. Links are never
// followed; files with a NUL byte in their first 8 KiB are not text.
SearchResult search(const std::vector<SearchRoot>& roots, std::string_view query, const SearchLimits& limits = {});

}  // namespace uvra::workspace

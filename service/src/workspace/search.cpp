/*
 * Walks each search root depth first in file-name order and collects two capped lists: entries
 * whose name holds the query, and lines of small text files that hold it. Both compare with ASCII
 * letters folded to lower case. One Search object serves every root of a call, so the entry and
 * byte budgets in SearchLimits are shared across all roots and not reset per root. search() builds
 * it, calls walk for each root in order, then moves the result out.
 */
#include "workspace/search.hpp"

#include <algorithm>
#include <fstream>

namespace uvra::workspace {

namespace {

namespace fs = std::filesystem;

// A NUL before this offset marks a file as binary. A NUL at byte 10000 of a 20000-byte file still
// lets its lines be searched.
constexpr size_t kBinaryProbeBytes = 8 * 1024;

// Only A–Z are folded. Every other byte passes through unchanged, UTF-8 sequences included, so
// non-ASCII text matches only byte for byte.
std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// At most `max_chars` UTF-8 characters of the line, white space around it dropped.
std::string shown_line(std::string_view line, size_t max_chars) {
    const size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    line = line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
    size_t chars = 0;
    size_t end = 0;
    // Each pass steps over one lead byte and then its continuation bytes (10xxxxxx), so a cut
    // never splits a character. With max_chars 2, "aé!" ends after the two bytes of é, giving
    // "aé".
    while (end < line.size() && chars < max_chars) {
        ++end;
        while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
        ++chars;
    }
    return std::string(line.substr(0, end));
}

class Search {
public:
    // The query is lowered once here, while each name and line is lowered again at every
    // comparison.
    Search(std::string_view query, const SearchLimits& limits) : needle_(lower_ascii(query)), limits_(limits) {}

    void walk(const SearchRoot& root) {
        std::error_code error;
        // symlink_status does not follow links, so a root that is itself a link, or is missing,
        // adds nothing.
        if (!fs::is_directory(fs::symlink_status(root.folder, error))) return;
        walk_folder(root, root.folder, "");
    }

    SearchResult result() && { return std::move(result_); }

private:
    void walk_folder(const SearchRoot& root, const fs::path& folder, const std::string& prefix) {
        std::vector<fs::directory_entry> entries;
        std::error_code error;
        // A listing error ends the listing quietly with the entries read so far.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            entries.push_back(*it);
        }
        // Sorting by file name makes the walk order the same on every run, and so also which
        // matches fit under max_matches.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        for (const fs::directory_entry& entry : entries) {
            // The entry budget is checked before each entry, across all folders and roots. Once it
            // is spent, each pending recursion returns as well.
            if (visited_ >= limits_.max_entries) return;
            ++visited_;
            const std::string name = entry.path().filename().string();
            const std::string path = prefix.empty() ? name : prefix + "/" + name;
            // Name matches are recorded before the type check, so links and other non-regular
            // entries can still match by name.
            if (lower_ascii(name).find(needle_) != std::string::npos) add(result_.filename, {path, root.kind, 0, ""});
            // Links are neither entered nor read: they could lead anywhere.
            const fs::file_status status = entry.symlink_status(error);
            if (error) continue;
            if (fs::is_directory(status)) {
                walk_folder(root, entry.path(), path);
            } else if (fs::is_regular_file(status)) {
                search_content(root, entry.path(), path);
            }
        }
    }

    void search_content(const SearchRoot& root, const fs::path& file, const std::string& path) {
        std::error_code error;
        const uintmax_t size = fs::file_size(file, error);
        // A file is skipped if it is over the per-file cap or would push the bytes read past the
        // total budget. A later, smaller file can still fit.
        if (error || size > limits_.max_file_bytes || bytes_read_ + size > limits_.max_bytes_read) return;
        std::ifstream in(file, std::ios::binary);
        std::string content(static_cast<size_t>(size), '\0');
        in.read(content.data(), static_cast<std::streamsize>(size));
        // gcount keeps only what was actually read, for a file that shrank or could not be opened.
        // Only those bytes count against the budget.
        content.resize(static_cast<size_t>(in.gcount()));
        bytes_read_ += content.size();
        // When there is no NUL, find returns npos, which is never below the probe size, so such
        // files go on to be searched.
        if (content.find('\0') < kBinaryProbeBytes) return;
        size_t line_number = 0;
        size_t start = 0;
        while (start < content.size()) {
            size_t end = content.find('\n', start);
            // A last line without a newline still counts. A trailing newline ends the loop without
            // adding an empty line.
            if (end == std::string::npos) end = content.size();
            ++line_number;
            const std::string_view line(content.data() + start, end - start);
            if (lower_ascii(line).find(needle_) != std::string::npos) {
                // Line numbers start at 1. shown_line trims a trailing carriage return as white
                // space.
                add(result_.content, {path, root.kind, line_number, shown_line(line, limits_.max_line_chars)});
            }
            start = end + 1;
        }
    }

    // total counts every match, matches keeps the first max_matches in walk order, and has_more
    // flags the overflow.
    void add(SearchSection& section, SearchMatch match) {
        ++section.total;
        if (section.matches.size() < limits_.max_matches) {
            section.matches.push_back(std::move(match));
        } else {
            section.has_more = true;
        }
    }

    const std::string needle_;
    const SearchLimits limits_;
    size_t visited_ = 0;
    size_t bytes_read_ = 0;
    SearchResult result_;
};

}  // namespace

SearchResult search(const std::vector<SearchRoot>& roots, std::string_view query, const SearchLimits& limits) {
    Search search(query, limits);
    for (const SearchRoot& root : roots) search.walk(root);
    return std::move(search).result();
}

}  // namespace uvra::workspace

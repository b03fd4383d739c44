#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace uvra::core {

// File operations on a path that was resolved and checked against a scope
// (absolute, no links: see path_scope.hpp). Each walks the path folder by
// folder without following a link, so a link swapped in after the check is
// refused instead of followed. Each answers an error text, empty on success.

struct DirEntry {
    std::string name;
    bool is_directory = false;
    bool is_file = false;
    bool is_symlink = false;
    // What a stat of the entry would say, read with the listing: a page
    // that wants both for thousands of entries makes one call, not thousands.
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime_ms;
};

struct FileInfo {
    bool is_directory = false;
    bool is_file = false;
    bool is_symlink = false;
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime_ms;
    // Of a regular file: one state of its content, different after any
    // write or replacement (see ReadRange).
    std::string version;
};

// Part of a file: `length` bytes from `offset` (to the end when unset). With
// a `version` (of FileInfo), the read fails unless the file is still in
// that state before and after it, so slices read apart make one file.
struct ReadRange {
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;
    std::string version;
};

std::string list_directory(const std::string& path, std::vector<DirEntry>& entries);
std::string file_info(const std::string& path, FileInfo& info);
bool path_exists(const std::string& path);
// Regular files only: a device or a pipe could block the reader for good.
std::string read_file(const std::string& path, const ReadRange& range, std::vector<std::uint8_t>& bytes);
inline std::string read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes) {
    return read_file(path, {}, bytes);
}
// Creates or replaces the file through a temporary sibling and a rename, so
// a reader sees the old file or the new one; the folder must exist.
std::string write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes);
// `recursive`: missing parents too, and an existing folder is no error.
std::string make_directory(const std::string& path, bool recursive);
// A file, a link (not its target) or an empty folder.
std::string remove_entry(const std::string& path);

}  // namespace uvra::core

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/confined_path.hpp"
#include "workspace/path.hpp"

namespace uvra::workspace {

struct Entry {
    std::string name;
    bool is_folder = false;
    uintmax_t size = 0;  // files only
    std::filesystem::file_time_type modified;
};

// The file operations of one workspace root. Every path is taken apart by
// parse_path first and every location is checked against the root's
// canonical path after links are followed, so nothing outside the root is
// ever read or changed. Operations on an entry itself (delete, rename,
// move) resolve only its folder: a link is removed or renamed, never what
// it points to. Failures throw Refusal.
class RootFolder {
public:
    // Creates the root on first use. `read_only` names a folder below the
    // root that every write refuses to touch (Refusal Forbidden with
    // `read_only_message`).
    RootFolder(const std::filesystem::path& folder, std::optional<std::string> read_only = std::nullopt,
               std::string read_only_message = {});

    const std::filesystem::path& path() const { return root_.path(); }

    // The existing entry, links followed; NotFound when missing or outside.
    std::filesystem::path resolve(const Segments& segments) const;
    // An existing regular file, links followed.
    std::filesystem::path file(const Segments& segments) const;
    // An existing folder, links followed; NotFound for anything else.
    std::filesystem::path folder(const Segments& segments) const;

    // A folder's entries in name order; links are described by what they
    // lead to, and left out when that is outside the root or gone.
    std::vector<Entry> list(const Segments& segments) const;
    // A file or a folder with all it holds; the root itself is Invalid.
    void remove(const Segments& segments) const;
    // Conflict (kNameTaken) when `to` exists; its folder must exist.
    void rename(const Segments& from, const Segments& to) const;
    // Moves each entry into the folder `dest`; returns their new paths.
    // Nothing is moved when any of them would meet a name already at
    // `dest` (Conflict), is the root, or is a folder that `dest` lies in.
    std::vector<Segments> move(const std::vector<Segments>& paths, const Segments& dest) const;
    // Conflict (kNameTaken) when anything has that name; its folder must exist.
    void make_folder(const Segments& segments) const;

    // A write of `location` (a canonical path below the root) is allowed.
    void check_writable(const std::filesystem::path& location) const;

private:
    // The entry itself, its folder resolved and its name not: where it is
    // or would be. NotFound when the folder is missing; the root for {}.
    std::filesystem::path place(const Segments& segments) const;
    // As place(), and the entry must exist (a dangling link counts).
    std::filesystem::path existing_place(const Segments& segments) const;

    files::ConfinedRoot root_;
    std::optional<std::filesystem::path> read_only_;
    std::string read_only_message_;
};

}  // namespace uvra::workspace

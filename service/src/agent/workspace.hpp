#pragma once

#include <filesystem>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace uvra::files {
class ConfinedRoot;
}

namespace uvra::agent {

struct WorkspaceEntry {
    std::string name;
    bool is_folder = false;
    uintmax_t size = 0;
};

// What the agent's tools may touch: one user's workspace folder
// (workspace::own_folder), created on first use. Every path is relative to
// it ("notes/a.md", read as the explorer reads it: workspace/path.hpp) and
// can never leave it, neither by ".." nor through a symbolic link; hidden
// entries (".wallpaper", ".env") are kept out of the tools' reach. Failures throw
// ToolError with a text meant for the user.
class Workspace {
public:
    explicit Workspace(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The entries of a folder ("" for the top), sorted by name.
    std::vector<WorkspaceEntry> list(std::string_view path) const;
    // Creates or replaces a file, creating its folders; returns its size.
    size_t write(std::string_view path, std::string_view content) const;
    // A file's content, refused above `max_bytes`.
    std::string read(std::string_view path, size_t max_bytes) const;
    // Creates a new file `name` (one folder entry, already safe) in
    // `folder`, creating the folder; an existing entry of that name is never
    // replaced: the first free of "name (2).ext", "name (3).ext", … is taken
    // instead. Returns the path of the file created.
    std::string create_new(std::string_view folder, std::string_view name, std::string_view content) const;

private:
    std::filesystem::path ensure_root() const;
    // The folder named by `segments` below `root`, created as needed.
    static std::filesystem::path ensure_folder(const files::ConfinedRoot& root,
                                               const std::vector<std::string>& segments, std::string_view path);
    std::filesystem::path folder_;
};

class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace uvra::agent

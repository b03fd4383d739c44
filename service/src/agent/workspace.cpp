/*
 * Implements the file operations behind the agent's tools. Each public method first creates and
 * canonicalizes the root folder and wraps it in a files::ConfinedRoot. It then splits the relative
 * path into segments and resolves those segments through that root before it touches the disk.
 * Writes build their folders through ensure_folder, and create_new claims names with O_EXCL, so an
 * existing entry is never replaced. Every refusal or failure is raised as a ToolError whose text
 * is shown to the user.
 */
#include "agent/workspace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "files/confined_path.hpp"
#include "files/file_name.hpp"
#include "workspace/path.hpp"

namespace uvra::agent {

namespace {

namespace fs = std::filesystem;

// Splits a path with the explorer's parser. A path that fails to parse, or that has any segment
// starting with ".", is refused here, and this is what keeps hidden entries away from every tool.
std::vector<std::string> segments_of(std::string_view path) {
    auto segments = workspace::parse_path(path);
    const auto hidden = [](const std::string& segment) { return segment.front() == '.'; };
    if (!segments || std::any_of(segments->begin(), segments->end(), hidden)) {
        throw ToolError("路径无效: " + std::string(path));
    }
    return *segments;
}

}  // namespace

// Creates the workspace folder on first use. The canonical path, with links resolved, becomes the
// base against which ConfinedRoot checks every later resolution.
fs::path Workspace::ensure_root() const {
    fs::create_directories(folder_);
    return fs::canonical(folder_);
}

// An entry whose type or size cannot be read is still listed, with size 0. Folders always report
// size 0. Names are compared as plain strings, so the order is byte order.
std::vector<WorkspaceEntry> Workspace::list(std::string_view path) const {
    const files::ConfinedRoot root(ensure_root());
    const auto folder = root.resolve(segments_of(path));
    if (!folder || !fs::is_directory(*folder)) throw ToolError("文件夹不存在: " + std::string(path));
    std::vector<WorkspaceEntry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(*folder)) {
        std::error_code error;
        const bool is_folder = entry.is_directory(error);
        const uintmax_t size = is_folder ? 0 : entry.file_size(error);
        entries.push_back({entry.path().filename().string(), is_folder, error ? 0 : size});
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

// The empty path names the top folder, so it cannot name a file and is refused. The returned size
// is the number of bytes requested, and it is returned only after the stream reported no failure.
size_t Workspace::write(std::string_view path, std::string_view content) const {
    const files::ConfinedRoot root(ensure_root());
    const std::vector<std::string> segments = segments_of(path);
    if (segments.empty()) throw ToolError("路径无效: " + std::string(path));
    const fs::path folder =
        ensure_folder(root, std::vector<std::string>(segments.begin(), segments.end() - 1), path);
    fs::path target = folder / segments.back();
    // symlink_status looks at the entry itself, so even a dangling link counts as existing. Such
    // an entry must resolve through the root to a regular file, so the write follows a link only
    // when the link lands on a file inside the workspace.
    if (fs::exists(fs::symlink_status(target))) {
        const auto resolved = root.resolve(segments);
        if (!resolved || !fs::is_regular_file(*resolved)) throw ToolError("无法写入: " + std::string(path));
        target = *resolved;
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw ToolError("无法写入: " + std::string(path));
    return content.size();
}

fs::path Workspace::ensure_folder(const files::ConfinedRoot& root, const std::vector<std::string>& segments,
                                  std::string_view path) {
    // Folder by folder, each one resolved again once it exists, so that a
    // link planted anywhere on the way cannot lead the write outside.
    fs::path folder = root.path();
    std::vector<std::string> walked;
    for (const std::string& segment : segments) {
        walked.push_back(segment);
        const fs::path next = folder / segment;
        std::error_code error;
        // A failed create is not checked here. The resolve below then fails or finds no directory,
        // and a folder created by a concurrent call is simply used.
        if (!fs::exists(fs::symlink_status(next))) fs::create_directory(next, error);
        const auto resolved = root.resolve(walked);
        if (!resolved || !fs::is_directory(*resolved)) throw ToolError("无法写入: " + std::string(path));
        folder = *resolved;
    }
    return folder;
}

// `folder_path` may be "" for the top folder. The name must pass workspace::is_valid_name and must
// not be hidden. Example: when "a.md" exists, the loop tries numbered_file_name for 2, then 3, and
// so on, up to 1000 candidates, before it gives up.
std::string Workspace::create_new(std::string_view folder_path, std::string_view name, std::string_view content) const {
    const files::ConfinedRoot root(ensure_root());
    const std::vector<std::string> segments = segments_of(folder_path);
    if (!workspace::is_valid_name(name) || name.front() == '.') throw ToolError("文件名无效: " + std::string(name));
    const fs::path folder = ensure_folder(root, segments, folder_path);
    // O_EXCL claims a name only if nothing, not even a dangling link, has
    // it, so two saves at once never share a file and no link is followed.
    constexpr int kMaxCopies = 1000;
    for (int number = 1; number <= kMaxCopies; ++number) {
        const std::string candidate = number == 1 ? std::string(name) : files::numbered_file_name(name, number);
        const fs::path target = folder / candidate;
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            // EEXIST only means the name is taken, so the next number is tried. Any other open
            // error ends the whole call.
            if (errno == EEXIST) continue;
            throw ToolError("无法写入: " + candidate);
        }
        bool complete = true;
        // Retries after EINTR and stops at the first error or zero-byte write, so a short write
        // never loops forever.
        for (size_t done = 0; done < content.size() && complete;) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR) continue;
            complete = n > 0;
            if (complete) done += static_cast<size_t>(n);
        }
        // A failing close also counts as a failed save, and a file that was only partly written is
        // unlinked rather than left under the claimed name.
        complete = (::close(fd) == 0) && complete;
        if (!complete) {
            ::unlink(target.c_str());
            throw ToolError("无法写入: " + candidate);
        }
        // The result is the folder as given plus the name that was taken. Example: "notes" and "a
        // (2).md" give "notes/a (2).md".
        std::string relative(folder_path);
        if (!relative.empty()) relative += "/";
        return relative + candidate;
    }
    throw ToolError("同名文件过多: " + std::string(name));
}

std::string Workspace::read(std::string_view path, size_t max_bytes) const {
    const files::ConfinedRoot root(ensure_root());
    const auto file = root.resolve(segments_of(path));
    if (!file || !fs::is_regular_file(*file)) throw ToolError("文件不存在: " + std::string(path));
    // The size is checked before reading, so an oversized file is never loaded. A file of exactly
    // `max_bytes` is still read.
    if (fs::file_size(*file) > max_bytes) throw ToolError("文件过大: " + std::string(path));
    std::ifstream in(*file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace uvra::agent

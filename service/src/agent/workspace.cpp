#include "agent/workspace.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "files/confined_path.hpp"

namespace uvra::agent {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> segments_of(std::string_view path) {
    std::string rooted = "/";
    rooted.append(path);
    auto segments = files::safe_segments(rooted);
    if (!segments) throw ToolError("路径无效: " + std::string(path));
    return *segments;
}

}  // namespace

fs::path workspace_folder(const fs::path& data_dir, std::string_view user_id) {
    // User ids are issued by the service, but the folder name must still
    // never be able to climb out of the workspaces folder.
    const auto segments = files::safe_segments("/" + std::string(user_id));
    if (!segments || segments->size() != 1) throw std::invalid_argument("unusable user id for a workspace");
    return data_dir / "workspaces" / segments->front();
}

fs::path Workspace::ensure_root() const {
    fs::create_directories(folder_);
    return fs::canonical(folder_);
}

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

size_t Workspace::write(std::string_view path, std::string_view content) const {
    const files::ConfinedRoot root(ensure_root());
    const std::vector<std::string> segments = segments_of(path);
    if (segments.empty()) throw ToolError("路径无效: " + std::string(path));
    // Folder by folder, each one resolved again once it exists, so that a
    // link planted anywhere on the way cannot lead the write outside.
    fs::path folder = root.path();
    std::vector<std::string> walked;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
        walked.push_back(segments[i]);
        const fs::path next = folder / segments[i];
        std::error_code error;
        if (!fs::exists(fs::symlink_status(next))) fs::create_directory(next, error);
        const auto resolved = root.resolve(walked);
        if (!resolved || !fs::is_directory(*resolved)) throw ToolError("无法写入: " + std::string(path));
        folder = *resolved;
    }
    fs::path target = folder / segments.back();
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

std::string Workspace::read(std::string_view path, size_t max_bytes) const {
    const files::ConfinedRoot root(ensure_root());
    const auto file = root.resolve(segments_of(path));
    if (!file || !fs::is_regular_file(*file)) throw ToolError("文件不存在: " + std::string(path));
    if (fs::file_size(*file) > max_bytes) throw ToolError("文件过大: " + std::string(path));
    std::ifstream in(*file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace uvra::agent

/*
 * Lists, deletes, renames and moves entries and makes folders inside one workspace root. resolve,
 * file and folder follow links through root_. place resolves only the parent folder, so operations
 * act on an entry itself. Writes are checked against the optional read-only folder, and every
 * rename uses RENAME_NOREPLACE, so an existing entry is never overwritten.
 */
#include "workspace/root_folder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "workspace/refusal.hpp"

namespace uvra::workspace {

namespace {

namespace fs = std::filesystem;

// Lets the initializer list create the folder before root_ is built from it.
const fs::path& created(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
}

bool exists_itself(const fs::path& location) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(location, error));
}

bool is_real_folder(const fs::path& location) {
    std::error_code error;
    // A link to a folder is not a real folder here, so it is renamed or moved as the link itself.
    return fs::is_directory(fs::symlink_status(location, error));
}

[[noreturn]] void not_found() { throw Refusal(Refusal::Reason::NotFound, kNotFound); }

// rename(2) that never replaces: a name taken meanwhile is a conflict, not
// a lost file.
void rename_no_replace(const fs::path& from, const fs::path& to, const std::string& taken_message) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // EEXIST and ENOTEMPTY both mean the target name is in use.
    if (errno == EEXIST || errno == ENOTEMPTY) throw Refusal(Refusal::Reason::Conflict, taken_message);
    if (errno == ENOENT) not_found();
    if (errno == EINVAL) throw Refusal(Refusal::Reason::Invalid, "不能移动到自身或其子文件夹中");
    throw std::system_error(errno, std::generic_category(), "rename");
}

}  // namespace

RootFolder::RootFolder(const fs::path& folder, std::optional<std::string> read_only, std::string read_only_message)
    : root_(created(folder)), read_only_message_(std::move(read_only_message)) {
    if (read_only) read_only_ = root_.path() / *read_only;
}

fs::path RootFolder::resolve(const Segments& segments) const {
    auto resolved = root_.resolve(segments);
    if (!resolved) not_found();
    return *resolved;
}

fs::path RootFolder::file(const Segments& segments) const {
    fs::path resolved = resolve(segments);
    std::error_code error;
    // The error_code form reports failure as false, so an unreadable entry is NotFound too.
    if (!fs::is_regular_file(resolved, error)) not_found();
    return resolved;
}

fs::path RootFolder::folder(const Segments& segments) const {
    fs::path resolved = resolve(segments);
    std::error_code error;
    if (!fs::is_directory(resolved, error)) not_found();
    return resolved;
}

fs::path RootFolder::place(const Segments& segments) const {
    if (segments.empty()) return root_.path();
    // {"a", "b"} resolves folder {"a"} through links and appends "b" unresolved.
    return folder(Segments(segments.begin(), segments.end() - 1)) / segments.back();
}

fs::path RootFolder::existing_place(const Segments& segments) const {
    fs::path location = place(segments);
    if (!exists_itself(location)) not_found();
    return location;
}

void RootFolder::check_writable(const fs::path& location) const {
    if (read_only_ && files::is_within(*read_only_, location)) {
        throw Refusal(Refusal::Reason::Forbidden, read_only_message_);
    }
}

std::vector<Entry> RootFolder::list(const Segments& segments) const {
    const fs::path listed = folder(segments);
    std::vector<Entry> entries;
    for (const fs::directory_entry& item : fs::directory_iterator(listed)) {
        std::error_code error;
        fs::path target = item.path();
        if (item.is_symlink(error)) {
            // Shown only when it leads somewhere inside: anything else
            // could not be opened through the explorer anyway.
            const fs::path resolved = fs::canonical(target, error);
            // canonical fails on a dangling link, so such links are skipped along with those
            // leading outside the root.
            if (error || !files::is_within(root_.path(), resolved)) continue;
            target = resolved;
        }
        Entry entry;
        // The name stays the link's own, while the folder flag, size and time describe its target.
        entry.name = item.path().filename().string();
        entry.is_folder = fs::is_directory(target, error);
        if (!entry.is_folder) entry.size = fs::file_size(target, error);
        entry.modified = fs::last_write_time(target, error);
        if (error) continue;  // gone while listing
        entries.push_back(std::move(entry));
    }
    // std::string comparison orders by bytes, so upper-case names sort before lower-case ones.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

void RootFolder::remove(const Segments& segments) const {
    if (segments.empty()) throw Refusal(Refusal::Reason::Invalid, "不能删除根目录");
    // existing_place leaves the last name unresolved, so a link, even a dangling one, is what gets
    // checked and removed.
    const fs::path location = existing_place(segments);
    check_writable(location);
    // remove_all never follows links: a link goes, what it leads to stays.
    fs::remove_all(location);
}

void RootFolder::rename(const Segments& from, const Segments& to) const {
    if (from.empty() || to.empty()) throw Refusal(Refusal::Reason::Invalid, kInvalidPath);
    const fs::path source = existing_place(from);
    const fs::path target = place(to);
    check_writable(source);
    check_writable(target);
    // Reached after both writability checks, so renaming an entry to itself is a no-op only where
    // writing is allowed.
    if (source == target) return;
    // Only a real folder can be moved into itself. For "a" to "a/b" the target lies within the
    // source and is refused.
    if (is_real_folder(source) && files::is_within(source, target)) {
        throw Refusal(Refusal::Reason::Invalid, "不能移动到自身或其子文件夹中");
    }
    rename_no_replace(source, target, kNameTaken);
}

std::vector<Segments> RootFolder::move(const std::vector<Segments>& paths, const Segments& dest) const {
    const fs::path target_folder = folder(dest);
    check_writable(target_folder);
    struct Planned {
        fs::path source;
        fs::path target;
        Segments moved_to;
    };
    std::vector<Planned> plan;
    std::set<std::string> names;
    // Everything is checked before anything moves.
    for (const Segments& path : paths) {
        if (path.empty()) throw Refusal(Refusal::Reason::Invalid, "不能移动根目录");
        const fs::path source = existing_place(path);
        check_writable(source);
        Segments moved_to = dest;
        moved_to.push_back(path.back());
        const fs::path target = target_folder / path.back();
        // Kept in the plan so its path is returned, but skipped by the name check and the renames.
        if (source == target) {
            plan.push_back({source, target, std::move(moved_to)});  // already there
            continue;
        }
        if (is_real_folder(source) && files::is_within(source, target_folder)) {
            throw Refusal(Refusal::Reason::Invalid, "不能移动到自身或其子文件夹中");
        }
        // The set catches two sources that share a last name, such as "x/f" and "y/f" into one
        // folder, before either moves.
        if (exists_itself(target) || !names.insert(path.back()).second) {
            throw Refusal(Refusal::Reason::Conflict, "目标位置已有同名文件: " + path.back());
        }
        plan.push_back({source, target, std::move(moved_to)});
    }
    // A folder and something in it: once the folder moved, the other would
    // no longer be where it was named.
    for (const Planned& outer : plan) {
        for (const Planned& inner : plan) {
            // Comparing sources skips an entry checked against itself. When "a" and "a/b" are
            // moved together, "a/b" lies within "a" and the whole move is refused.
            if (&outer != &inner && outer.source != inner.source && files::is_within(outer.source, inner.source)) {
                throw Refusal(Refusal::Reason::Invalid, "不能同时移动文件夹和其中的内容");
            }
        }
    }
    // A rename that still fails (the tree changed meanwhile, a limit of the
    // file system) undoes those before it: a move happens whole or not at all.
    size_t done = 0;
    try {
        for (; done < plan.size(); ++done) {
            const Planned& step = plan[done];
            if (step.source == step.target) continue;
            rename_no_replace(step.source, step.target, "目标位置已有同名文件: " + step.target.filename().string());
        }
    } catch (...) {
        // done is the index of the failed step, so the loop undoes steps done-1 down to 0.
        while (done-- > 0) {
            const Planned& step = plan[done];
            if (step.source == step.target) continue;
            // Never replacing: should the old name be taken meanwhile, the
            // entry stays where it went rather than a file being lost.
            ::renameat2(AT_FDCWD, step.target.c_str(), AT_FDCWD, step.source.c_str(), RENAME_NOREPLACE);
        }
        throw;
    }
    std::vector<Segments> moved;
    // The paths come back in the order of `paths`, entries already in dest included.
    for (Planned& step : plan) moved.push_back(std::move(step.moved_to));
    return moved;
}

void RootFolder::make_folder(const Segments& segments) const {
    // The root always exists, so asking to make it is a name conflict.
    if (segments.empty()) throw Refusal(Refusal::Reason::Conflict, kNameTaken);
    const fs::path location = place(segments);
    check_writable(location);
    // mkdir is the existence check too: EEXIST, a dangling link included, becomes a conflict.
    if (::mkdir(location.c_str(), 0755) == 0) return;
    if (errno == EEXIST) throw Refusal(Refusal::Reason::Conflict, kNameTaken);
    throw std::system_error(errno, std::generic_category(), "mkdir");
}

}  // namespace uvra::workspace

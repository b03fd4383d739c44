/*
 * Carries out file operations by working from a folder descriptor, not by handing a whole path
 * string to the kernel. open_parent returns a descriptor for the folder and puts the last
 * component's name in leaf. Each operation then acts on that name with openat, fstatat, renameat
 * or unlinkat, using O_NOFOLLOW or AT_SYMLINK_NOFOLLOW. Every function answers an error text,
 * empty on success, and returns its data through out-parameters. The version string that file_info
 * produces is what read_file compares to notice a change between reads.
 */
#include "core/local_files.hpp"

#include "core/path_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace uvra::core {
namespace {

Fd open_leaf(const std::string& path, int flags, std::string& error) {
    std::string leaf;
    Fd parent = open_parent(path, leaf, error);
    if (!parent) return Fd();
    Fd fd(::openat(parent.get(), leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) error = errno == ELOOP ? "the path is a link" : error_text(errno);
    return fd;
}

std::int64_t mtime_ms(const struct stat& info) {
    // Whole seconds times 1000, plus nanoseconds truncated to milliseconds: 12 s and 345,678,901
    // ns give 12345.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

std::string content_version(const struct stat& info) {
    const auto ns = [](const struct timespec& t) {
        return std::to_string(static_cast<long long>(t.tv_sec)) + "." + std::to_string(t.tv_nsec);
    };
    // Combines device, inode, size and both timestamps to the nanosecond. A rename-replacement
    // changes the inode, an in-place write moves the size or mtime, and a chmod moves ctime, so
    // any of these yields a different string.
    return std::to_string(info.st_dev) + "-" + std::to_string(info.st_ino) + "-" + std::to_string(info.st_size) + "-" +
           ns(info.st_mtim) + "-" + ns(info.st_ctim);
}

void fill_kind(mode_t mode, bool& is_directory, bool& is_file, bool& is_symlink) {
    is_directory = S_ISDIR(mode);
    is_file = S_ISREG(mode);
    is_symlink = S_ISLNK(mode);
}

}  // namespace

std::string list_directory(const std::string& path, std::vector<DirEntry>& entries) {
    std::string error;
    // The root has no parent to walk from, so it is opened directly. When open_leaf fails, its own
    // text is kept, and errno is used only when it set none.
    Fd fd = path == "/" ? Fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) : open_leaf(path, O_RDONLY | O_DIRECTORY, error);
    if (!fd) return error.empty() ? error_text(errno) : error;
    const int dir_fd = fd.get();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dir_fd), ::closedir);
    if (!dir) return error_text(errno);
    // Once fdopendir succeeds, closedir closes the descriptor, so Fd must give it up to avoid a
    // double close. dir_fd stays usable for fstatat for as long as dir lives.
    fd.release();  // the directory stream owns it now
    entries.clear();
    // readdir returns null both at the end and on an error, and only errno tells the two apart.
    // That is why errno is cleared before the loop and again after each entry.
    errno = 0;
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry{std::string(name)};
        struct stat info {};
        // An entry that vanished or cannot be stat-ed is still listed by name, with every kind
        // false, size 0 and no mtime.
        if (::fstatat(dir_fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            fill_kind(info.st_mode, entry.is_directory, entry.is_file, entry.is_symlink);
            entry.size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
            entry.mtime_ms = mtime_ms(info);
        }
        entries.push_back(std::move(entry));
        errno = 0;
    }
    return errno == 0 ? std::string() : error_text(errno);
}

std::string file_info(const std::string& path, FileInfo& info) {
    std::string error;
    Fd fd = path == "/" ? Fd(::open("/", O_PATH | O_CLOEXEC)) : open_leaf(path, O_PATH, error);
    if (!fd) return error.empty() ? error_text(errno) : error;
    struct stat raw {};
    if (::fstat(fd.get(), &raw) != 0) return error_text(errno);
    fill_kind(raw.st_mode, info.is_directory, info.is_file, info.is_symlink);
    info.size = S_ISREG(raw.st_mode) ? static_cast<std::uint64_t>(raw.st_size) : 0;
    info.mtime_ms = mtime_ms(raw);
    if (S_ISREG(raw.st_mode)) info.version = content_version(raw);
    return {};
}

bool path_exists(const std::string& path) {
    if (path == "/") return true;
    std::string leaf, error;
    Fd parent = open_parent(path, leaf, error);
    struct stat info {};
    return parent && ::fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string read_file(const std::string& path, const ReadRange& range, std::vector<std::uint8_t>& bytes) {
    std::string error;
    // Non-blocking open: a pipe must not hold the reader before the check below.
    Fd fd = open_leaf(path, O_RDONLY | O_NONBLOCK, error);
    if (!fd) return error;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return error_text(errno);
    if (!S_ISREG(info.st_mode)) return S_ISDIR(info.st_mode) ? "the path is a folder" : "not a regular file";
    // A hard link is the same file under another name, perhaps outside the
    // permitted folders: its content is not this folder's to give.
    if (info.st_nlink > 1) return kSeveralNames;
    constexpr const char* kChanged = "the file changed while it was read";
    // The version is checked before reading so a stale one fails at once, and checked again after
    // the read, because the file may change between the two checks.
    if (!range.version.empty() && content_version(info) != range.version) return kChanged;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const auto start = std::min(range.offset, size);
    // The range is clamped to the file: with size 100, offset 90 and length 50, start is 90 and 10
    // bytes are read. An offset past the end reads 0 bytes and is not an error.
    const auto wanted = std::min(range.length.value_or(size - start), size - start);
    bytes.resize(static_cast<std::size_t>(wanted));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
        // pread at an explicit offset leaves the descriptor's position alone. EINTR retries the
        // call, and a zero return stops early, keeping the bytes read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error_text(errno);
        if (n == 0) break;  // shorter than it was a moment ago
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (!range.version.empty() && (::fstat(fd.get(), &info) != 0 || content_version(info) != range.version)) return kChanged;
    return {};
}

std::string write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::string leaf, error;
    Fd parent = open_parent(path, leaf, error);
    if (!parent) return error;
    const auto temporary = temporary_sibling_name(leaf);
    // O_EXCL refuses to open an existing file of the temporary name, so a leftover file there
    // makes the write fail instead of being reused.
    Fd fd(::openat(parent.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return error_text(errno);
    keep_permissions_of(parent.get(), leaf, fd.get());
    auto failed = write_all(fd.get(), bytes);
    // fsync runs before the rename, so the target name never points at data not yet on disk. close
    // is checked too, since it can report a late write error.
    if (failed.empty() && ::fsync(fd.get()) != 0) failed = error_text(errno);
    if (failed.empty() && ::close(fd.release()) != 0) failed = error_text(errno);
    // rename replaces a link at the target itself, never what it points to.
    if (failed.empty() && ::renameat(parent.get(), temporary.c_str(), parent.get(), leaf.c_str()) != 0) {
        failed = errno == EISDIR ? "the path is a folder" : error_text(errno);
    }
    if (!failed.empty()) ::unlinkat(parent.get(), temporary.c_str(), 0);
    return failed;
}

std::string make_directory(const std::string& path, bool recursive) {
    if (path.empty() || path.front() != '/') return "not an absolute path";
    const auto parts = components(path);
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Each component is opened under the previous descriptor with O_NOFOLLOW, so a link anywhere
    // on the way is refused instead of followed.
    for (std::size_t i = 0; i < parts.size() && dir; ++i) {
        const bool last = i + 1 == parts.size();
        const char* name = parts[i].c_str();
        Fd next(::openat(dir.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next) {
            if (last && !recursive) return "the folder exists";
            dir = std::move(next);
            continue;
        }
        if (errno != ENOENT) return errno == ENOTDIR || errno == ELOOP ? "a link or file stands where a folder should" : error_text(errno);
        if (!last && !recursive) return error_text(ENOENT);
        // EEXIST is accepted because the folder may appear between the failed openat and mkdirat.
        // The reopen below then confirms that it is a folder and not a link or file.
        if (::mkdirat(dir.get(), name, 0777) != 0 && errno != EEXIST) return error_text(errno);
        next = Fd(::openat(dir.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return errno == ENOTDIR || errno == ELOOP ? "a link or file stands where a folder should" : error_text(errno);
        dir = std::move(next);
    }
    return dir ? std::string() : error_text(errno);
}

std::string remove_entry(const std::string& path) {
    std::string leaf, error;
    Fd parent = open_parent(path, leaf, error);
    if (!parent) return error;
    struct stat info {};
    if (::fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return error_text(errno);
    // The kind decides the flag: AT_REMOVEDIR for a folder, none for a file or link. A link to a
    // folder therefore removes only the link.
    const int flags = S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(parent.get(), leaf.c_str(), flags) == 0) return {};
    return errno == ENOTEMPTY || errno == EEXIST ? "the folder is not empty" : error_text(errno);
}

}  // namespace uvra::core

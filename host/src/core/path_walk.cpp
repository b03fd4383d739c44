/*
 * Provides the steps for replacing a file under an absolute path and an owning wrapper for the
 * descriptors involved. open_parent walks from "/" one folder at a time and returns the parent
 * folder's descriptor and the leaf name. temporary_sibling_name gives a name beside that leaf,
 * write_all fills the file opened under it, and keep_permissions_of copies the mode of the file it
 * will replace. Errors come back as strerror text.
 */
#include "core/path_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/path_scope.hpp"

namespace uvra::core {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        // The descriptor held now is closed before the other's is taken, so it is not leaked.
        reset();
        fd_ = other.release();
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string error_text(int error) { return std::strerror(error); }

std::vector<std::string> components(const std::string& path) {
    const auto views = path_components(path);
    return {views.begin(), views.end()};
}

Fd open_parent(const std::string& path, std::string& leaf, std::string& error) {
    if (path.empty() || path.front() != '/') {
        error = "not an absolute path";
        return Fd();
    }
    auto parts = components(path);
    if (parts.empty()) {
        error = "not allowed on the root folder";
        return Fd();
    }
    leaf = parts.back();
    parts.pop_back();
    // If "/" itself cannot be opened, the loop stops at once and errno from this open is the one
    // reported.
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const auto& part : parts) {
        // A failed step leaves `dir` empty; stopping here keeps errno from that step for the
        // message below.
        if (!dir) break;
        // A link here is not a folder: O_DIRECTORY with O_NOFOLLOW refuses it.
        dir = Fd(::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    // ENOTDIR (O_DIRECTORY met a file) and ELOOP (O_NOFOLLOW met a link) both become one message;
    // any other errno is reported as its own text.
    if (!dir) error = errno == ENOTDIR || errno == ELOOP ? "a link or file stands where a folder should" : error_text(errno);
    return dir;
}

std::string temporary_sibling_name(const std::string& leaf) {
    static std::atomic<unsigned> counter{0};
    // Example: leaf "notes.txt", process 4242, third call gives ".notes.txt.uvra-4242-2.tmp". The
    // atomic counter gives each thread a distinct name, and cutting the leaf at 200 characters
    // keeps the name short.
    return "." + leaf.substr(0, 200) + ".uvra-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

std::string write_all(int fd, std::span<const std::uint8_t> bytes) {
    // In pieces: one write of tens of megabytes stalled in the kernel ten
    // times longer than the same bytes a mebibyte at a time.
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Each call writes at most 1 << 20 bytes, the rest of the span on the last call.
        const auto n = ::write(fd, bytes.data() + written, std::min<std::size_t>(bytes.size() - written, 1 << 20));
        if (n < 0 && errno == EINTR) continue;
        // A negative or zero count ends the loop with the error text; bytes already written stay
        // in the file. An empty string means every byte was written.
        if (n <= 0) return error_text(errno);
        written += static_cast<std::size_t>(n);
    }
    return {};
}

void keep_permissions_of(int parent, const std::string& leaf, int fd) {
    struct stat existing {};
    // With AT_SYMLINK_NOFOLLOW a link at `leaf` is examined itself, is not regular, and no mode is
    // copied. The mask keeps the permission, setuid, setgid and sticky bits and drops the file
    // type; a failing fchmod is ignored.
    if (::fstatat(parent, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(fd, existing.st_mode & 07777);
    }
}

}  // namespace uvra::core

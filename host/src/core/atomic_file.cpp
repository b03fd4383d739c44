/*
 * Writes content to a sibling file named after the target plus the process id, forces it to disk,
 * then renames it over the target. Every failing step deletes the temporary and returns a message
 * naming the file and the system reason. Nothing is returned on success.
 */
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace uvra::core {

std::optional<std::string> write_file_atomically(const std::filesystem::path& file, std::string_view content) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return "cannot create " + file.parent_path().string() + ": " + error.message();

    auto temporary = file;
    // The process id keeps two processes from writing the same temporary; mode 0600 keeps it
    // private to the user.
    temporary += ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot write " + temporary.string() + ": " + std::strerror(errno);
    std::size_t written = 0;
    while (written < content.size()) {
        const auto n = ::write(fd, content.data() + written, content.size() - written);
        // A write interrupted by a signal is retried; a short write continues from the `written`
        // offset.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            return "cannot write " + temporary.string() + ": " + reason;
        }
        written += static_cast<std::size_t>(n);
    }
    // The data is synced before the rename. The sync error is kept apart from the close error so
    // the message reports whichever came first.
    const bool synced = ::fsync(fd) == 0;
    const std::string sync_reason = synced ? std::string() : std::strerror(errno);
    if (::close(fd) != 0 || !synced) {
        const std::string reason = synced ? std::strerror(errno) : sync_reason;
        ::unlink(temporary.c_str());
        return "cannot write " + temporary.string() + ": " + reason;
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return "cannot replace " + file.string() + ": " + reason;
    }
    return std::nullopt;
}

}  // namespace uvra::core

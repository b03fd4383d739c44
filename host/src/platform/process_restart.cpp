#include "platform/process_restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

extern char** environ;

namespace uvra::platform {
namespace {

// The new start opens what it needs itself; nothing of this run (sockets,
// pipes, files a library left without the close-on-exec mark) may leak
// into it. Standard input, output and error stay.
void close_on_exec_beyond_standard_streams() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return;
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(folder);
}

// The kernel marks the link of an executable replaced since the start.
std::string executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    constexpr std::string_view kReplaced = " (deleted)";
    if (path.ends_with(kReplaced)) path.resize(path.size() - kReplaced.size());
    return error ? std::string("/proc/self/exe") : path;
}

}  // namespace

std::string start_again(char** argv) {
    close_on_exec_beyond_standard_streams();
    const auto path = executable_path();
    pid_t pid = 0;
    if (const int error = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ); error != 0) {
        return "the host could not start again (" + path + "): " + std::strerror(error);
    }
    return {};
}

}  // namespace uvra::platform

#include "preview/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace uvra::preview {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_error(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The spawn settings, released however run_child leaves.
class SpawnSettings {
public:
    SpawnSettings() {
        if (int error = posix_spawn_file_actions_init(&actions_); error != 0) throw_error(error, "spawn actions");
        if (int error = posix_spawnattr_init(&attributes_); error != 0) {
            posix_spawn_file_actions_destroy(&actions_);
            throw_error(error, "spawn attributes");
        }
    }
    ~SpawnSettings() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

void prepare(SpawnSettings& settings) {
    // /dev/null rather than a closed descriptor 0: the first file the child
    // opened would otherwise become its stdin.
    int error = posix_spawn_file_actions_addopen(&settings.actions_, 0, "/dev/null", O_RDONLY, 0);
    if (error == 0) error = posix_spawn_file_actions_addopen(&settings.actions_, 1, "/dev/null", O_WRONLY, 0);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&settings.actions_, 1, 2);
    // A listening socket or the database inherited by a long conversion
    // would outlive the service's own use of it.
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&settings.actions_, 3);
    if (error != 0) throw_error(error, "spawn actions");

    // The service's threads may block or ignore signals; the child must
    // still end on SIGTERM.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    error = posix_spawnattr_setflags(&settings.attributes_,
                                     POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (error == 0) error = posix_spawnattr_setpgroup(&settings.attributes_, 0);
    if (error == 0) error = posix_spawnattr_setsigmask(&settings.attributes_, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&settings.attributes_, &all);
    if (error != 0) throw_error(error, "spawn attributes");
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// True once the child has ended (it is then a zombie until reaped), false
// when `until` came first.
bool ends_before(const FileDescriptor& pidfd, Clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{pidfd.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) throw_error(errno, "poll");
    }
}

std::vector<std::string> environment_with(const Environment& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const auto& [override_name, value] : overrides) overridden = overridden || name == override_name;
        if (!overridden) entries.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers_to(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage, so
// C++ cannot link against it; the system call itself is the same.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw_error(errno, "waitpid");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A spawned child leading its own group. Whatever way run_child leaves,
// the group is killed and the child reaped: an error while waiting must not
// leave the suite running with nobody to end it.
class RunningChild {
public:
    explicit RunningChild(pid_t pid) : pid_(pid) {}
    ~RunningChild() {
        if (ended_) return;
        ::killpg(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    // Kills what is left of the group and reaps the child: its exit code,
    // or -1 when a signal ended it.
    int end() {
        ended_ = true;
        ::killpg(pid_, SIGKILL);
        return reap(pid_);
    }

private:
    pid_t pid_;
    bool ended_ = false;
};

}  // namespace

ChildOutcome run_child(const std::vector<std::string>& argv, ChildLimits limits, const Environment& environment) {
    if (argv.empty()) throw std::invalid_argument("run_child needs a program");
    std::vector<char*> arguments = pointers_to(argv);
    const std::vector<std::string> environment_entries = environment_with(environment);
    std::vector<char*> environment_pointers = pointers_to(environment_entries);

    SpawnSettings settings;
    prepare(settings);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, arguments[0], &settings.actions_, &settings.attributes_, arguments.data(),
                                   environment_pointers.data());
    if (error == ENOENT || error == EACCES || error == ENOEXEC || error == ENOTDIR) {
        return {ChildOutcome::Status::not_found, -1};
    }
    if (error != 0) throw_error(error, "posix_spawnp");

    // Until reaped, the child's pid names its group, so the group signals
    // below cannot reach a stranger that was given the same number.
    RunningChild child(pid);
    FileDescriptor pidfd(open_pidfd(pid));
    if (pidfd.get() < 0) throw_error(errno, "pidfd_open");

    const bool timed_out = !ends_before(pidfd, Clock::now() + limits.timeout);
    if (timed_out) {
        // A chance to end cleanly first.
        ::killpg(pid, SIGTERM);
        ends_before(pidfd, Clock::now() + limits.grace);
    }
    // Whatever is still running in the group goes now: the child itself
    // after the grace, and anything it started and left behind.
    const int exit_code = child.end();
    if (timed_out) return {ChildOutcome::Status::timed_out, -1};
    return {ChildOutcome::Status::exited, exit_code};
}

}  // namespace uvra::preview

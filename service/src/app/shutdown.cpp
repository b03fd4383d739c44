/*
 * Turns SIGINT and SIGTERM into bytes on a pipe. The constructor makes a close-on-exec pipe, makes
 * its write end non-blocking, publishes that end in `g_write_fd` and installs one handler for both
 * signals, saving the old actions. The handler writes 's', notify_server_ended() writes 'e', and
 * wait() reads a single byte to tell the two apart. The destructor puts back the saved actions,
 * sets the global to -1 and then closes both ends.
 */
#include "app/shutdown.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

namespace uvra::app {

namespace {

constexpr char kSignalByte = 's';
constexpr char kServerEndedByte = 'e';

// Read by the signal handler, so it must be a lock-free atomic.
std::atomic<int> g_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction g_previous_int {};
struct sigaction g_previous_term {};

extern "C" void on_shutdown_signal(int) {
    // write() may change errno, and the interrupted code could be reading errno, so the handler
    // restores it before returning.
    const int saved_errno = errno;
    const int fd = g_write_fd.load();
    if (fd >= 0) {
        // Non-blocking: if the pipe is full a wake-up is already pending.
        [[maybe_unused]] const ssize_t written = ::write(fd, &kSignalByte, 1);
    }
    errno = saved_errno;
}

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

ShutdownSignal::ShutdownSignal() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    ::fcntl(write_fd_, F_SETFL, ::fcntl(write_fd_, F_GETFL) | O_NONBLOCK);
    g_write_fd.store(write_fd_);

    struct sigaction action {};
    action.sa_handler = on_shutdown_signal;
    sigemptyset(&action.sa_mask);
    // System calls cut short by these signals in other code resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &g_previous_int) != 0 || ::sigaction(SIGTERM, &action, &g_previous_term) != 0) {
        throw_errno("sigaction");
    }
}

ShutdownSignal::~ShutdownSignal() {
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
    // Cleared before the ends are closed: a late signal then finds -1 and writes nothing, instead
    // of writing to a closed or reused descriptor.
    g_write_fd.store(-1);
    ::close(read_fd_);
    ::close(write_fd_);
}

void ShutdownSignal::notify_server_ended() {
    // Same non-blocking end as the handler's, so this never blocks; if the pipe is full, the byte
    // is dropped while a wake-up is already pending.
    [[maybe_unused]] const ssize_t written = ::write(write_fd_, &kServerEndedByte, 1);
}

ShutdownSignal::Reason ShutdownSignal::wait() {
    char byte = 0;
    while (true) {
        const ssize_t n = ::read(read_fd_, &byte, 1);
        // Only 'e' means the server ended; any other byte counts as a signal.
        if (n == 1) return byte == kServerEndedByte ? Reason::ServerEnded : Reason::Signal;
        if (n < 0 && errno == EINTR) continue;
        throw_errno("read");
    }
}

}  // namespace uvra::app

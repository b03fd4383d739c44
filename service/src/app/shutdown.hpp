#pragma once

namespace uvra::app {

// Turns SIGINT and SIGTERM into a byte on a pipe, so the main thread waits
// for them like for any other event and does the shutdown work itself; the
// signal handler only writes that byte. Other threads post on the same pipe
// to end the wait too. One instance at a time.
class ShutdownSignal {
public:
    enum class Reason { Signal, ServerEnded };

    ShutdownSignal();   // throws std::system_error
    ~ShutdownSignal();  // restores the previous signal dispositions
    ShutdownSignal(const ShutdownSignal&) = delete;
    ShutdownSignal& operator=(const ShutdownSignal&) = delete;

    // From any thread: the server stopped on its own.
    void notify_server_ended();

    // Blocks until a signal arrives or notify_server_ended() is called.
    Reason wait();

private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

}  // namespace uvra::app

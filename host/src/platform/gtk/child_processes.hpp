#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace uvra::platform::gtk {

// The page's child processes: each in a process group of its own (so a
// kill reaches whatever a wrapper script started), told to die with the
// host where the kernel allows, and every one ended when the host ends.
// Output, standard error and the end reach the page as messages
// {event: "stdout" | "stderr", data: text} and {event: "close", data:
// {code, signal}}, the close once, after the last output.
class ChildProcesses {
public:
    using Send = std::function<void(const nlohmann::json&)>;

    ChildProcesses() = default;
    ChildProcesses(const ChildProcesses&) = delete;
    ChildProcesses& operator=(const ChildProcesses&) = delete;
    ~ChildProcesses();

    // Starts `argv` (its program an absolute path) with `env` added to the
    // host's environment; the pid, or the reason it did not start.
    std::int64_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, Send send,
                       std::string& error);
    // Bytes for the child's standard input, written in call order.
    std::string write(std::int64_t pid, std::vector<std::uint8_t> bytes);
    // SIGTERM to the child's group, SIGKILL after a grace period.
    std::string kill(std::int64_t pid);
    // Every child's group ended at once (the window closes, the host ends).
    void end_all();

    struct Child;

private:
    std::map<std::int64_t, std::shared_ptr<Child>> children_;
};

}  // namespace uvra::platform::gtk

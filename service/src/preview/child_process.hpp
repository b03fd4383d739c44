#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace uvra::preview {

struct ChildOutcome {
    enum class Status {
        exited,     // ended by itself; see exit_code
        timed_out,  // outlived its time and was killed with its whole group
        not_found,  // the program could not be started (missing, not executable)
    };
    Status status = Status::exited;
    int exit_code = -1;  // the exit status when it exited normally, else -1
};

struct ChildLimits {
    std::chrono::milliseconds timeout{60000};
    // How long a child has to end after SIGTERM before SIGKILL.
    std::chrono::milliseconds grace{2000};
};

// Runs `argv` (argv[0] is looked up on PATH unless it holds a slash) and
// waits for it. No shell is involved: every element reaches the program
// as one argument, whatever it holds.
//
// The child leads a process group of its own, so that everything it starts
// can be ended together; stdin, stdout and stderr are /dev/null, and no
// other descriptor of this process is passed on. When it has ended, by
// itself or by the time-out, whatever is left of its group is killed too.
// It inherits this process's environment with `environment` set over it.
using Environment = std::vector<std::pair<std::string, std::string>>;
ChildOutcome run_child(const std::vector<std::string>& argv, ChildLimits limits, const Environment& environment = {});

}  // namespace uvra::preview

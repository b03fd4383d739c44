#pragma once

#include <string>

namespace uvra::platform {

// Starts the host's executable again, as a new process with this one's
// arguments and environment, for this process to end after. The file is
// the one now at the path this process was started from, so a host that
// replaced itself (an update) starts as the new version. Empty on success,
// else the reason.
std::string start_again(char** argv);

}  // namespace uvra::platform

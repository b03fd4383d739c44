#pragma once

#include <optional>
#include <string>

namespace uvra::platform {

struct LaunchOptions {
    // Lets a WebDriver session take control of the main view. Only the
    // end-to-end tests start the host this way.
    bool automation = false;
};

// The host takes no configuration at run time; the one flag it knows is
// the test-only automation switch. Anything else is an error text.
std::optional<LaunchOptions> parse_launch_options(int argc, char** argv, std::string& error);

}  // namespace uvra::platform

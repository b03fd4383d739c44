/*
 * Reads the command line, where --automation is the only argument accepted.
 */
#include "platform/launch_options.hpp"

#include <string_view>

namespace uvra::platform {

std::optional<LaunchOptions> parse_launch_options(int argc, char** argv, std::string& error) {
    LaunchOptions options;
    // Starts at 1 to skip the program name. The first unknown argument ends parsing with its text
    // in error, and a repeated --automation is accepted.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--automation") {
            options.automation = true;
        } else {
            error = "unknown argument: " + std::string(argument);
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace uvra::platform

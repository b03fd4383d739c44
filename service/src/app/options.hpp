#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace uvra::app {

struct Options {
    std::string host = "127.0.0.1";
    int port = 4096;  // 0: any free port
    std::optional<std::filesystem::path> data_dir;
    // Without it the page is not served (page paths answer 404).
    std::optional<std::filesystem::path> page_dir;
    bool show_help = false;
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line was valid
    bool ok() const { return error.empty(); }
};

// Parses the arguments after the program name. Accepts "--flag value" and
// "--flag=value"; a repeated flag keeps its last value. Checks syntax only:
// whether folders exist is decided when the service starts.
ParseResult parse_options(std::span<const std::string_view> args);

std::string usage();

// $XDG_DATA_HOME/uvra-service when that is set to an absolute path, else
// ~/.local/share/uvra-service; nothing when neither variable helps.
std::optional<std::filesystem::path> default_data_dir(const char* xdg_data_home, const char* home);

}  // namespace uvra::app

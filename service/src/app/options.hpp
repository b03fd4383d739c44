#pragma once

#include <chrono>
#include <cstddef>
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
    // Sign-in settings; unset ones keep the service's defaults.
    std::optional<std::chrono::seconds> access_token_ttl;
    std::optional<std::chrono::seconds> refresh_token_ttl;
    std::optional<int> refresh_rate_limit;
    // Between `heartbeat` events on every event stream; tests shorten it.
    std::optional<std::chrono::milliseconds> heartbeat_interval;
    // Event streams open at once; the server's worker pool grows with it.
    std::optional<size_t> max_streams;
    // Routes for end-to-end tests; refused unless `host` is a loopback address.
    bool test_hooks = false;
    bool show_help = false;
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line was valid
    bool ok() const { return error.empty(); }
};

// Parses the arguments after the program name (serving mode). Accepts
// "--flag value" and "--flag=value"; a repeated flag keeps its last value.
// Checks syntax, and that test hooks go with a loopback address; whether
// folders exist is decided when the service starts.
ParseResult parse_options(std::span<const std::string_view> args);

std::string usage();

// "localhost" or a numeric loopback address (127.0.0.0/8, "::1").
bool is_loopback_host(std::string_view host);

// $XDG_DATA_HOME/uvra-service when that is set to an absolute path, else
// ~/.local/share/uvra-service; nothing when neither variable helps.
std::optional<std::filesystem::path> default_data_dir(const char* xdg_data_home, const char* home);

}  // namespace uvra::app

/*
 * Parses the service's command line against one flag table, which also produces the usage text.
 * Each Flag names its value placeholder and an Apply function that checks and stores the value,
 * returning an error message or an empty string. parse_options walks the arguments, takes a value
 * after '=' or from the next argument, and stops at the first error. When the test hooks are on,
 * it finally requires a loopback host. default_data_dir derives the data folder from XDG_DATA_HOME
 * or HOME.
 */
#include "app/options.hpp"

#include <algorithm>
#include <charconv>
#include <functional>

#include "http/address.hpp"

namespace uvra::app {

namespace {

// Returns an error message, or an empty string when the value was taken.
using Apply = std::function<std::string(Options&, std::string_view)>;

struct Flag {
    std::string_view name;
    std::string_view value_name;  // empty: the flag takes no value
    std::string_view help;
    Apply apply;
};

std::string set_host(Options& options, std::string_view value) {
    // Only ASCII letters, digits, '.', '-' and ':' pass. Beyond that, the value is not resolved or
    // checked here.
    const bool valid = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == ':';
    });
    if (!valid) return "invalid --host '" + std::string(value) + "': expected an address such as 127.0.0.1";
    options.host = value;
    return {};
}

std::string set_port(Options& options, std::string_view value) {
    int port = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
    // from_chars must consume the whole value, so "80x", "" and " 80" fail, and so does a leading
    // '+'. Port 0 is allowed.
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
        return "invalid --port '" + std::string(value) + "': expected a number from 0 to 65535";
    }
    options.port = port;
    return {};
}

// A whole number from `low` to `high`, or nothing.
std::optional<long long> parse_count(std::string_view value, long long low, long long high) {
    long long number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The same whole-value rule as for the port applies. Text too large for a long long makes
    // from_chars report an error and gets the same message.
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || number < low || number > high) {
        return std::nullopt;
    }
    return number;
}

// A flag taking a whole number of `unit` from `low` to `high`, stored in
// `member` as a T (a count, or a duration of that unit).
template <class T>
Apply set_bounded(std::optional<T> Options::*member, std::string_view flag, std::string_view unit, long long low,
                  long long high) {
    // flag and unit are captured as string_views. Every call in flags() passes string literals,
    // which live as long as the program.
    return [member, flag, unit, low, high](Options& options, std::string_view value) -> std::string {
        const auto number = parse_count(value, low, high);
        if (!number) {
            return "invalid " + std::string(flag) + " '" + std::string(value) + "': expected " + std::string(unit) +
                   " from " + std::to_string(low) + " to " + std::to_string(high);
        }
        // T is built directly from the number, so a duration member takes the count in its own
        // unit, for example 900 for a seconds type.
        options.*member = T(*number);
        return {};
    };
}

// Ten years: far beyond any sensible lifetime, far from any overflow in milliseconds.
constexpr long long kMaxLifetimeSeconds = 10LL * 365 * 24 * 60 * 60;
// Upper bound of --refresh-rate-limit; its lower bound is 1.
constexpr long long kMaxRefreshesPerMinute = 1'000'000;
// Ten milliseconds lets tests see several beats at once; an hour is far
// past the clients' 90-second watchdog already.
constexpr long long kMinHeartbeatMs = 10;
// One hour in milliseconds: 3,600,000.
constexpr long long kMaxHeartbeatMs = 60LL * 60 * 1000;
// Every stream holds a thread of its own; ten thousand is far past what
// one desktop's service meets and still a count of threads Linux starts.
constexpr long long kMaxStreams = 10'000;

Apply set_folder(std::optional<std::filesystem::path> Options::*member, std::string_view flag) {
    return [member, flag](Options& options, std::string_view value) -> std::string {
        // Only emptiness is checked. The folder need not exist yet, and a relative path is kept as
        // given.
        if (value.empty()) return "invalid " + std::string(flag) + ": the folder must not be empty";
        options.*member = std::filesystem::path(value);
        return {};
    };
}

const std::vector<Flag>& flags() {
    // The table is a function-local static built once, on first use. Its order is the order of the
    // help text.
    static const std::vector<Flag> table = {
        {"--host", "ADDRESS", "address to listen on (default 127.0.0.1)", set_host},
        {"--port", "PORT", "port to listen on, 0 for any free port (default 4096)", set_port},
        {"--data-dir", "DIR", "folder of the database and workspaces (default $XDG_DATA_HOME/uvra-service)",
         set_folder(&Options::data_dir, "--data-dir")},
        {"--page-dir", "DIR", "folder of the web page to serve (default: none, the page is not served)",
         set_folder(&Options::page_dir, "--page-dir")},
        {"--access-token-ttl", "SECONDS", "lifetime of access tokens (default 900)",
         set_bounded(&Options::access_token_ttl, "--access-token-ttl", "seconds", 1, kMaxLifetimeSeconds)},
        {"--refresh-token-ttl", "SECONDS",
         "lifetime of refresh tokens, renewed by every refresh (default 2592000, 30 days)",
         set_bounded(&Options::refresh_token_ttl, "--refresh-token-ttl", "seconds", 1, kMaxLifetimeSeconds)},
        {"--refresh-rate-limit", "N", "refreshes allowed per device per minute; more answer 429 (default 10)",
         set_bounded(&Options::refresh_rate_limit, "--refresh-rate-limit", "a number", 1, kMaxRefreshesPerMinute)},
        {"--heartbeat-interval", "MS", "milliseconds between heartbeat events on event streams (default 30000)",
         set_bounded(&Options::heartbeat_interval, "--heartbeat-interval", "milliseconds", kMinHeartbeatMs,
                     kMaxHeartbeatMs)},
        {"--max-streams", "N",
         "event streams open at once, each holding a worker thread; 32 more serve requests (default 96)",
         set_bounded(&Options::max_streams, "--max-streams", "a number", 1, kMaxStreams)},
        {"--test-hooks", "", "add the /__test/ routes for end-to-end tests (loopback addresses only)",
         [](Options& options, std::string_view) {
             // Flags without a value_name get an empty value; these two only set a switch.
             options.test_hooks = true;
             return std::string();
         }},
        {"--help", "", "show this help and exit",
         [](Options& options, std::string_view) {
             options.show_help = true;
             return std::string();
         }},
    };
    return table;
}

}  // namespace

ParseResult parse_options(std::span<const std::string_view> args) {
    ParseResult result;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> inline_value;
        // Only arguments starting with "--" are split at '=', so "--port=80" becomes the name
        // "--port" and the value "80". The first '=' splits; any later ones stay in the value.
        if (const size_t equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
            inline_value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const auto& table = flags();
        // Flags are looked up by exact name, one by one; abbreviations do not match.
        const auto flag = std::find_if(table.begin(), table.end(), [&](const Flag& f) { return f.name == name; });
        if (flag == table.end()) {
            // An argument not in the table fails. One starting with a dash is an unknown option;
            // anything else is an unexpected argument.
            result.error = name.starts_with("-") ? "unknown option '" + std::string(name) + "'"
                                                 : "unexpected argument '" + std::string(name) + "'";
            return result;
        }
        std::string_view value;
        if (flag->value_name.empty()) {
            if (inline_value) {
                result.error = "option " + std::string(name) + " takes no value";
                return result;
            }
        } else if (inline_value) {
            // An inline value is used even when empty, so "--host=" reaches set_host as an empty
            // value.
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            // The next argument is consumed whatever it looks like, so "--data-dir --help" makes
            // the folder "--help".
            value = args[++i];
        } else {
            result.error = "option " + std::string(name) + " needs a value (" + std::string(flag->value_name) + ")";
            return result;
        }
        // A repeated flag is applied again, so its last value wins.
        if (std::string error = flag->apply(result.options, value); !error.empty()) {
            result.error = std::move(error);
            return result;
        }
    }
    // The check runs after all flags, so it holds whatever order --host and --test-hooks come in.
    // It uses the host as given, or its default.
    if (result.options.test_hooks && !is_loopback_host(result.options.host)) {
        result.error = "--test-hooks needs a loopback --host (127.0.0.1, ::1 or localhost), not '" +
                       result.options.host + "'";
    }
    return result;
}

std::string usage() {
    std::string text =
        "Usage: uvra-service [options]\n"
        "       uvra-service user add <username> --role user|admin|super-admin [--tenant ID] [--data-dir DIR]\n"
        "\n"
        "The first form serves the API (and the page folder, if given). The second creates\n"
        "an account and prints its id: the password is the first line of standard input,\n"
        "never an argument (other users of the machine can read arguments); a tenant that\n"
        "does not exist yet is created.\n"
        "\nOptions:\n";
    for (const Flag& flag : flags()) {
        std::string left = "  " + std::string(flag.name);
        if (!flag.value_name.empty()) left += " " + std::string(flag.value_name);
        // The left part is padded to column 31 to align the help text. A longer left part still
        // gets two spaces: 35 characters become 37.
        left.resize(std::max<size_t>(left.size() + 2, 31), ' ');
        text += left + std::string(flag.help) + "\n";
    }
    return text;
}

// "localhost" is accepted by name; every other value goes to is_loopback_address.
bool is_loopback_host(std::string_view host) { return host == "localhost" || http::is_loopback_address(host); }

std::optional<std::filesystem::path> default_data_dir(const char* xdg_data_home, const char* home) {
    // Relative values of XDG_DATA_HOME are to be ignored.
    if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
        return std::filesystem::path(xdg_data_home) / "uvra-service";
    }
    if (home != nullptr && home[0] != '\0') {
        // HOME must be non-empty. When neither variable is usable, no default is returned.
        return std::filesystem::path(home) / ".local" / "share" / "uvra-service";
    }
    return std::nullopt;
}

}  // namespace uvra::app

#include "app/user_command.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>

namespace uvra::app {

namespace {

// What the signal handler needs to put the terminal back: written before the
// handlers go in, only read while they are in place.
termios g_saved_terminal{};
struct sigaction g_previous_int {};
struct sigaction g_previous_term {};

// A signal that ends the program while echo is off would leave the user's
// shell not showing what they type. The handler puts the terminal back, then
// lets the signal do what it would have done (end the program, usually).
// Async-signal-safe throughout: tcsetattr, sigaction and raise only.
extern "C" void restore_terminal_and_reraise(int signal_number) {
    const int saved_errno = errno;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    ::sigaction(signal_number, signal_number == SIGINT ? &g_previous_int : &g_previous_term, nullptr);
    // Blocked until the handler returns, then delivered with the old action.
    ::raise(signal_number);
    errno = saved_errno;
}

// Installs the handler for `signal_number` unless the signal is ignored
// (as for a program started in the background): it must stay ignored.
bool restore_terminal_on(int signal_number, struct sigaction& previous) {
    if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return false;
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&action.sa_mask);
    // Either signal arriving while the other is being handled waits, so the
    // terminal is restored once, before either ends the program.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    return ::sigaction(signal_number, &action, nullptr) == 0;
}

// Turns terminal echo off for its lifetime, so a typed password is not shown,
// and has SIGINT (Ctrl-C) and SIGTERM turn it back on before they end the
// program. One at a time.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return;
        handles_int_ = restore_terminal_on(SIGINT, g_previous_int);
        handles_term_ = restore_terminal_on(SIGTERM, g_previous_term);
        termios quiet = g_saved_terminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        // Terminal first: a signal arriving in between finds it restored
        // already, and restoring it twice does no harm.
        if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
        if (handles_term_) ::sigaction(SIGTERM, &g_previous_term, nullptr);
        if (handles_int_) ::sigaction(SIGINT, &g_previous_int, nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool handles_int_ = false;
    bool handles_term_ = false;
    bool active_ = false;
};

}  // namespace

UserAddParse parse_user_add(std::span<const std::string_view> args) {
    UserAddParse result;
    bool has_role = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        if (name == "--help") {
            result.options.show_help = true;
            return result;
        }
        if (!name.starts_with("--")) {
            if (!result.options.username.empty()) {
                result.error = "unexpected argument '" + std::string(name) + "'";
                return result;
            }
            result.options.username = name;
            continue;
        }
        std::optional<std::string_view> value;
        if (const size_t equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        }
        if (name != "--role" && name != "--tenant" && name != "--data-dir") {
            result.error = "unknown option '" + std::string(name) + "'";
            return result;
        }
        if (!value || value->empty()) {
            result.error = "option " + std::string(name) + " needs a value";
            return result;
        }
        if (name == "--role") {
            const auto role = store::role_from_string(*value);
            if (!role) {
                result.error = "invalid --role '" + std::string(*value) + "': expected user, admin or super-admin";
                return result;
            }
            result.options.role = *role;
            has_role = true;
        } else if (name == "--tenant") {
            result.options.tenant_id = std::string(*value);
        } else {
            result.options.data_dir = std::filesystem::path(*value);
        }
    }
    if (result.options.username.empty()) {
        result.error = "user add needs a user name";
    } else if (!has_role) {
        result.error = "user add needs --role user, admin or super-admin";
    }
    return result;
}

std::optional<std::string> read_password(std::istream& in, std::ostream& prompt) {
    std::optional<EchoOff> echo_off;
    if (&in == &std::cin && ::isatty(STDIN_FILENO)) {
        // Quiet before the prompt shows: nothing typed after it is echoed,
        // and Ctrl-C from then on leaves the terminal as it was.
        echo_off.emplace();
        prompt << "Password: " << std::flush;
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(in, line));
    if (echo_off) prompt << '\n';
    if (!got && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace uvra::app

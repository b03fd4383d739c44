#include "app/user_command.hpp"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace uvra::app {

namespace {

// Turns terminal echo off for its lifetime, so a typed password is not shown.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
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
        prompt << "Password: " << std::flush;
        echo_off.emplace();
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(in, line));
    if (echo_off) prompt << '\n';
    if (!got && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace uvra::app

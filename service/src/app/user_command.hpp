#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/user_repository.hpp"

namespace uvra::app {

// `uvra-service user add <username> --role ROLE [--tenant ID] [--data-dir DIR]`
struct UserAddOptions {
    std::string username;
    store::Role role = store::Role::User;
    std::optional<std::string> tenant_id;
    std::optional<std::filesystem::path> data_dir;
    bool show_help = false;
};

struct UserAddParse {
    UserAddOptions options;
    std::string error;  // empty when the command line was valid
    bool ok() const { return error.empty(); }
};

// Parses the arguments after "user add". The user name and --role are
// required; flags take "--flag value" or "--flag=value".
UserAddParse parse_user_add(std::span<const std::string_view> args);

// The first line of `in`, without its line end; nothing at end of input.
// When `in` is the standard input and that is a terminal, asks on `prompt`
// with echo off.
std::optional<std::string> read_password(std::istream& in, std::ostream& prompt);

}  // namespace uvra::app

#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bridge_callers.hpp"
#include "core/command_router.hpp"

namespace uvra::core {

// A command as the page sent it, after the envelope was checked.
struct BridgeMessage {
    std::string operation;
    nlohmann::json args;
};

// A script message whose envelope and key were checked: the command and the
// origin whose key it carried, which is the caller the permission set judges.
struct ScriptMessage {
    std::string origin;
    BridgeMessage call;
};

// Checks the envelope {"cmd": name, "args": object (optional), "key": text}.
// The key proves the message came from the shell API of a top document and
// names that document's origin: frames and other scripts can reach the
// message handler, but not the key held in that script's closure. Returns
// the fault text when the envelope is wrong; nothing of a wrong envelope is
// run.
std::variant<ScriptMessage, std::string> parse_bridge_message(const nlohmann::json& message, const CallerKeys& keys);

// Reads a byte-transport request: the command is the path below the
// bridge origin ("/fs.writeFile", percent-encoded) and the arguments are the
// percent-encoded JSON object of the X-Shell-Args header (absent: none).
std::variant<BridgeMessage, std::string> parse_byte_request(std::string_view path, const char* args_header);

// Comparison whose time does not depend on where the texts differ.
bool constant_time_equals(std::string_view a, std::string_view b) noexcept;

// A fresh random key (64 hex digits) for this run of the host.
std::string generate_bridge_key();

// Script that hands one message to a page channel. The message is written
// as JSON, so no text of it can become code.
std::string channel_delivery_script(ChannelId channel, const nlohmann::json& message);

// The shell API script for documents of one origin, with that origin's key
// bound in. `template_text` is a function expression taking (bridgeKey,
// origin); it serves documents of exactly that origin.
std::string bind_shell_script(std::string_view template_text, const CallerKeys::Entry& caller);

}  // namespace uvra::core

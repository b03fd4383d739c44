#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/command_router.hpp"

namespace uvra::core {

// A command as the page sent it, after the envelope was checked.
struct BridgeMessage {
    std::string operation;
    nlohmann::json args;
};

// Checks the envelope {"cmd": name, "args": object (optional), "key": text}.
// The key proves the message came from the shell API of the top frame:
// frames and other scripts can reach the message handler, but not the key
// held in that script's closure. Returns the fault text when the envelope
// is wrong; nothing of a wrong envelope is run.
std::variant<BridgeMessage, std::string> parse_bridge_message(const nlohmann::json& message,
                                                              std::string_view expected_key);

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

// The shell API script with its key and the origins it may serve bound in.
// `template_text` is a function expression taking (bridgeKey, allowedOrigins).
std::string bind_shell_script(std::string_view template_text, std::string_view key,
                              const std::vector<std::string>& allowed_origins);

}  // namespace uvra::core

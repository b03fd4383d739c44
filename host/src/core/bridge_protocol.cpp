/*
 * Checks and decodes the two ways a page sends commands: script messages, whose key proves the
 * calling origin, and byte requests, which carry the command in the path and the arguments in a
 * header. The file also generates the per-run keys and builds the scripts sent back into pages,
 * with all page-bound text written as JSON literals.
 */
#include "core/bridge_protocol.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "core/json_text.hpp"
#include "core/percent_decoding.hpp"

namespace uvra::core {

std::variant<ScriptMessage, std::string> parse_bridge_message(const nlohmann::json& message, const CallerKeys& keys) {
    if (!message.is_object()) return std::string("malformed bridge message: not an object");
    // The key is checked before anything else, so a message without a known key gets only a
    // refusal, whatever else it holds.
    const auto key = message.find("key");
    const auto origin = key != message.end() && key->is_string()
                            ? keys.origin_for(key->get_ref<const std::string&>())
                            : std::nullopt;
    if (!origin) return std::string("bridge message refused: it did not come from the shell API");
    const auto command = message.find("cmd");
    if (command == message.end() || !command->is_string() || command->get_ref<const std::string&>().empty()) {
        return std::string("malformed bridge message: the command name must be a non-empty string");
    }
    // Any member other than the three allowed rejects the whole message.
    for (const auto& [name, value] : message.items()) {
        if (name != "cmd" && name != "args" && name != "key") {
            return "malformed bridge message: unexpected member \"" + name + "\"";
        }
    }
    // Arguments default to an empty object, and null "args" counts as absent.
    ScriptMessage parsed{std::string(*origin), {command->get<std::string>(), nlohmann::json::object()}};
    if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
        if (!args->is_object()) {
            return "invalid arguments for " + parsed.call.operation + ": the arguments must be an object";
        }
        parsed.call.args = *args;
    }
    return parsed;
}

std::variant<BridgeMessage, std::string> parse_byte_request(std::string_view path, const char* args_header) {
    // The leading slash is required and then dropped. Decoding happens before the checks, so an
    // encoded "%2F" or "%00" in the command name is still refused.
    const auto operation = percent_decode(path.substr(0, 1) == "/" ? path.substr(1) : std::string_view());
    if (!operation || operation->empty() || operation->find_first_of("/\\") != std::string::npos ||
        operation->find('\0') != std::string::npos) {
        return std::string("malformed bridge message: no command name");
    }
    BridgeMessage parsed{*operation, nlohmann::json::object()};
    if (args_header == nullptr) return parsed;
    const auto text = percent_decode(args_header);
    // Parsed with exceptions off; bad JSON, or a failed decode, becomes a discarded value that the
    // next check rejects.
    auto args = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
    // A JSON null in the header means no arguments, just as a missing header does.
    if (args.is_discarded() || !(args.is_object() || args.is_null())) {
        return "invalid arguments for " + parsed.operation + ": the arguments must be an object";
    }
    if (args.is_object()) parsed.args = std::move(args);
    return parsed;
}

bool constant_time_equals(std::string_view a, std::string_view b) noexcept {
    // Only the lengths can end the comparison early; after that every byte pair is XORed into one
    // accumulator and the result is tested once.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

std::string generate_bridge_key() {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may return fewer bytes than asked, so the loop fills the rest; an interrupted
        // call is retried, and any other failure throws.
        const auto n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no randomness available for the bridge key");
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    key.reserve(bytes.size() * 2);
    // High nibble first, 32 bytes giving 64 digits: byte 0xa7 becomes "a7".
    for (const auto byte : bytes) {
        key += kHex[byte >> 4];
        key += kHex[byte & 0x0f];
    }
    return key;
}

std::string channel_delivery_script(ChannelId channel, const nlohmann::json& message) {
    // Lone surrogates or invalid UTF-8 from a child's output must not make
    // the delivery throw; they are replaced instead.
    return "window.__SHELL_INTERNALS__.deliver(" + std::to_string(channel) + "," +
           message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

std::string bind_shell_script(std::string_view template_text, const CallerKeys::Entry& caller) {
    const auto key_literal = json_string_literal(caller.key);
    const auto origin_literal = json_string_literal(caller.origin);
    if (!key_literal || !origin_literal) throw std::invalid_argument("the bridge key or origin is not UTF-8");
    // The template is wrapped in parentheses and called at once with the key and origin as JSON
    // string literals, so the script is "(template)(\"key\",\"origin\");".
    std::string script = "(";
    script += template_text;
    script += ")(" + *key_literal + "," + *origin_literal + ");";
    return script;
}

}  // namespace uvra::core

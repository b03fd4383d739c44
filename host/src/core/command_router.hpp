#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/permission_set.hpp"

namespace uvra::core {

// What a command answers: a JSON value, raw bytes (for the byte transport),
// or an error message that becomes the page's rejection reason.
struct Outcome {
    std::variant<nlohmann::json, std::vector<std::uint8_t>> value;
    std::string error;
    bool ok = true;

    static Outcome success(nlohmann::json value) { return {std::move(value), {}, true}; }
    static Outcome bytes(std::vector<std::uint8_t> data) { return {std::move(data), {}, true}; }
    static Outcome failure(std::string message) { return {nlohmann::json(), std::move(message), false}; }
};

// The one answer a command owes the page. Move-only; a command may keep it
// and answer later. A reply dropped unanswered rejects, so the page's
// promise can never hang on a forgotten path.
class Reply {
public:
    using Sink = std::function<void(Outcome)>;

    Reply(std::string operation, Sink sink) : operation_(std::move(operation)), sink_(std::move(sink)) {}
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(nlohmann::json value = nullptr) { finish(Outcome::success(std::move(value))); }
    void resolve_bytes(std::vector<std::uint8_t> data) { finish(Outcome::bytes(std::move(data))); }
    void reject(std::string message) { finish(Outcome::failure(std::move(message))); }
    bool answered() const { return !sink_; }

private:
    void finish(Outcome outcome);

    std::string operation_;
    Sink sink_;
};

enum class ArgType { String, Number, Integer, Boolean, Object, Array, Any, Channel };

struct ArgSpec {
    std::string_view name;
    ArgType type;
    bool required = true;
    bool nullable = false;
};

// A channel argument: the page created a Channel and passed it; messages
// sent to this id arrive at its `onmessage` in order.
using ChannelId = std::uint32_t;

// Everything a call refers to lives only while its handler runs; a handler
// that answers later copies what it still needs before it returns.
struct Call {
    std::string_view operation;
    const nlohmann::json& args;
    Caller caller;
    Grant grant;
    std::span<const std::uint8_t> body;  // raw request bytes of the byte transport
    const PermissionSet& permissions;

    // Whether the same caller may also call `other`: what a command hands
    // out may depend on what the caller can do with it next.
    bool caller_may(std::string_view other) const { return permissions.grant_for(other, caller).has_value(); }
};

// A handler answers through the reply, at once or later by moving it out.
using Handler = std::function<void(const Call&, Reply&)>;

// One table of named commands. Every call is checked against the
// permission set, then looked up, then its arguments are checked against
// the command's declaration; only then does the handler run.
class CommandRouter {
public:
    explicit CommandRouter(const PermissionSet& permissions) : permissions_(permissions) {}

    void add(std::string name, std::vector<ArgSpec> args, Handler handler);
    // A command that looks at no argument (a refusal): whatever the page
    // passes is not checked, so the handler's own answer is what it hears.
    void add_unchecked(std::string name, Handler handler);

    void dispatch(std::string_view operation, const nlohmann::json& args, const Caller& caller, Reply reply,
                  std::span<const std::uint8_t> body = {}) const;

    static std::optional<ChannelId> channel_id(const nlohmann::json& value);

private:
    struct Command {
        std::vector<ArgSpec> args;
        Handler handler;
        bool checked = true;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    const PermissionSet& permissions_;
    std::unordered_map<std::string, Command, StringHash, std::equal_to<>> commands_;
};

// The argument fault, or empty when the arguments match the declaration.
std::string check_arguments(std::string_view operation, const nlohmann::json& args, const std::vector<ArgSpec>& specs);

}  // namespace uvra::core

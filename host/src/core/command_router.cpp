/*
 * Carries a page call through the router: the permission grant is checked first, then the command
 * is looked up, then its arguments are checked against the declared specs, and only then does the
 * handler run, inside a catch that turns any exception into a rejection. A Reply holds the one
 * answer a call owes. Its sink is cleared on the first answer, so any later answer is dropped. A
 * reply that is destroyed or overwritten while its sink is still set rejects with "<operation>
 * ended without an answer". channel_id decodes the marker object the page sends for a channel
 * argument.
 */
#include "core/command_router.hpp"

#include <algorithm>
#include <stdexcept>

namespace uvra::core {

// Moving out nulls the other reply's sink, so only the new owner answers and the moved-from
// reply's destructor stays silent.
Reply::Reply(Reply&& other) noexcept
    : operation_(std::move(other.operation_)), sink_(std::exchange(other.sink_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        // The reply being overwritten still owes an answer, and its sink is about to be lost, so
        // it rejects now.
        if (sink_) finish(Outcome::failure(operation_ + " ended without an answer"));
        operation_ = std::move(other.operation_);
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

Reply::~Reply() {
    if (sink_) finish(Outcome::failure(operation_ + " ended without an answer"));
}

void Reply::finish(Outcome outcome) {
    if (!sink_) return;
    // The sink is cleared before it is called, so a second resolve or reject, including one made
    // from inside the sink, finds no sink and is ignored.
    auto sink = std::exchange(sink_, nullptr);
    sink(std::move(outcome));
}

namespace {

const char* type_name(ArgType type) {
    switch (type) {
        case ArgType::String: return "a string";
        case ArgType::Number: return "a number";
        case ArgType::Integer: return "an integer";
        case ArgType::Boolean: return "a boolean";
        case ArgType::Object: return "an object";
        case ArgType::Array: return "a list";
        case ArgType::Any: return "a value";
        case ArgType::Channel: return "a channel";
    }
    return "a value";
}

bool has_type(const nlohmann::json& value, ArgType type) {
    switch (type) {
        case ArgType::String: return value.is_string();
        case ArgType::Number: return value.is_number();
        case ArgType::Integer: return value.is_number_integer();
        case ArgType::Boolean: return value.is_boolean();
        case ArgType::Object: return value.is_object();
        case ArgType::Array: return value.is_array();
        case ArgType::Any: return true;
        // Channel is the only type checked by shape rather than by JSON kind: it must be an object
        // whose single member is an in-range integer "__channel__".
        case ArgType::Channel: return CommandRouter::channel_id(value).has_value();
    }
    return false;
}

}  // namespace

std::string check_arguments(std::string_view operation, const nlohmann::json& args, const std::vector<ArgSpec>& specs) {
    const std::string prefix = "invalid arguments for " + std::string(operation) + ": ";
    if (!args.is_object()) return prefix + "the arguments must be an object";
    // Undeclared names are reported before any missing or mistyped argument. For example, {"x":1}
    // checked against one required string "path" gives "invalid arguments for op: unexpected
    // argument "x"".
    for (const auto& [name, value] : args.items()) {
        const bool declared =
            std::any_of(specs.begin(), specs.end(), [&](const ArgSpec& spec) { return spec.name == name; });
        if (!declared) return prefix + "unexpected argument \"" + name + "\"";
    }
    for (const auto& spec : specs) {
        const auto found = args.find(spec.name);
        if (found == args.end()) {
            if (spec.required) return prefix + "missing argument \"" + std::string(spec.name) + "\"";
            continue;
        }
        // Null passes only for a nullable spec. Otherwise null goes through the type test, which
        // it fails for every type except Any.
        if (found->is_null() && spec.nullable) continue;
        if (!has_type(*found, spec.type)) {
            return prefix + "\"" + std::string(spec.name) + "\" must be " + type_name(spec.type);
        }
    }
    return {};
}

void CommandRouter::add(std::string name, std::vector<ArgSpec> args, Handler handler) {
    const auto [it, inserted] = commands_.emplace(std::move(name), Command{std::move(args), std::move(handler)});
    if (!inserted) throw std::logic_error("command registered twice: " + it->first);
}

void CommandRouter::add_unchecked(std::string name, Handler handler) {
    const auto [it, inserted] = commands_.emplace(std::move(name), Command{{}, std::move(handler), false});
    if (!inserted) throw std::logic_error("command registered twice: " + it->first);
}

void CommandRouter::dispatch(std::string_view operation, const nlohmann::json& args, const Caller& caller,
                             Reply reply, std::span<const std::uint8_t> body) const {
    // Permission is checked before lookup, so a caller without a grant cannot tell whether the
    // command exists.
    const auto grant = permissions_.grant_for(operation, caller);
    if (!grant) {
        reply.reject(std::string(operation) + " is not allowed: no permission grants it to window \"" +
                     std::string(caller.window_label) + "\" at " +
                     (caller.origin.empty() ? std::string("an unknown origin") : std::string(caller.origin)));
        return;
    }
    const auto command = commands_.find(operation);
    if (command == commands_.end()) {
        reply.reject("unknown command " + std::string(operation));
        return;
    }
    // A null args value is treated as an empty object, so commands whose arguments are all
    // optional accept it. The static keeps the reference in Call valid for the whole handler call.
    static const nlohmann::json kNoArguments = nlohmann::json::object();
    const auto& arguments = args.is_null() ? kNoArguments : args;
    // An unchecked command skips its declaration and gets the arguments as sent, apart from the
    // null-to-object substitution.
    if (auto fault = command->second.checked ? check_arguments(operation, arguments, command->second.args) : "";
        !fault.empty()) {
        reply.reject(std::move(fault));
        return;
    }
    try {
        // A handler that moves the reply out takes over the answer. One that leaves it unanswered
        // makes it reject when this function's reply is destroyed. If the handler answered and
        // then threw, the rejection below finds no sink and the first answer stands.
        command->second.handler(Call{operation, arguments, caller, *grant, body, permissions_}, reply);
    } catch (const std::exception& error) {
        reply.reject(std::string(operation) + " failed: " + error.what());
    } catch (...) {
        reply.reject(std::string(operation) + " failed");
    }
}

// For example, {"__channel__": 7} gives 7, while 0, a fraction, an extra member, or a value above
// UINT32_MAX gives nothing.
std::optional<ChannelId> CommandRouter::channel_id(const nlohmann::json& value) {
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    const auto found = value.find("__channel__");
    if (found == value.end() || !found->is_number_integer()) return std::nullopt;
    const auto id = found->get<std::int64_t>();
    if (id < 1 || id > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
    return static_cast<ChannelId>(id);
}

}  // namespace uvra::core

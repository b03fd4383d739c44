// Named events of the page: what one part of the page emits reaches every
// listener of that name in the window, through the listener's channel.

#include <memory>
#include <string>

#include "core/event_listeners.hpp"
#include "platform/main_window.hpp"
#include "platform/services.hpp"

namespace uvra::platform {
namespace {

using core::ArgType;
using nlohmann::json;

// Relays named events inside the one window: listen stores a name, an optional target window label
// and the handler channel, and emit and emitTo look up the listeners reached and deliver to their
// channels.
class EventService final : public Service {
public:
    const char* name() const override { return "event"; }

    void window_created(MainWindow& window) override {
        // known_window and emit both test this non-owning pointer; before window_created, every
        // target is refused and every emit reaches nobody.
        window_ = &window;
        // A new document has new channels; the old ones hear nothing more.
        window.on_new_document([this] { listeners_.clear(); });
    }

    void register_commands(core::CommandRouter& router) override {
        router.add("event.listen",
                   {{"event", ArgType::String}, {"target", ArgType::String, false, true}, {"handler", ArgType::Channel}},
                   [this](const core::Call& call, core::Reply& reply) {
                       const auto event = checked_name(call, reply);
                       // A json null default stands for a missing target, and then no target is
                       // stored.
                       const auto target = call.args.value("target", json());
                       // Both helpers reject the reply themselves, so returning is enough; because
                       // || short-circuits, a bad name stops before the target check and the reply
                       // is rejected only once.
                       if (!event || (target.is_string() && !known_window(call, target.get<std::string>(), reply))) {
                           return;
                       }
                       // The handler argument is declared as a channel in this command's argument
                       // list.
                       const auto channel = *core::CommandRouter::channel_id(call.args.at("handler"));
                       reply.resolve(listeners_.add(*event, channel,
                                                    target.is_string() ? std::optional(target.get<std::string>())
                                                                       : std::nullopt));
                   });
        router.add("event.unlisten", {{"event", ArgType::String}, {"id", ArgType::Integer}}, core::removing_listener(listeners_));
        router.add("event.emit", {{"event", ArgType::String}, {"payload", ArgType::Any, false, true}},
                   [this](const core::Call& call, core::Reply& reply) {
                       if (const auto event = checked_name(call, reply)) {
                           // A plain emit passes no target; which listeners that reaches is up to
                           // EventListeners::reached.
                           emit(*event, call.args.value("payload", json()), std::nullopt);
                           // The call succeeds even when no listener of that name exists.
                           reply.resolve();
                       }
                   });
        router.add("event.emitTo",
                   {{"target", ArgType::String}, {"event", ArgType::String}, {"payload", ArgType::Any, false, true}},
                   [this](const core::Call& call, core::Reply& reply) {
                       const auto event = checked_name(call, reply);
                       const auto target = call.args.at("target").get<std::string>();
                       // The name is checked first, and && skips the window check after a bad
                       // name, so only one rejection is sent.
                       if (event && known_window(call, target, reply)) {
                           emit(*event, call.args.value("payload", json()), target);
                           reply.resolve();
                       }
                   });
    }

private:
    // Returns the name, or rejects the reply and returns nullopt; a caller that gets nullopt must
    // not answer again.
    static std::optional<std::string> checked_name(const core::Call& call, core::Reply& reply) {
        auto event = call.args.at("event").get<std::string>();
        if (core::is_valid_event_name(event)) return event;
        reply.reject(std::string(call.operation) + " refused: \"" + event +
                     "\" is not an event name (letters, digits, \"-\", \"/\", \":\" and \"_\" only)");
        return std::nullopt;
    }

    // The only known label is the main window's; with the label "main" set at start-up, target
    // "main" passes and "settings" is refused.
    bool known_window(const core::Call& call, const std::string& target, core::Reply& reply) const {
        if (window_ != nullptr && target == window_->label()) return true;
        reply.reject(std::string(call.operation) + " refused: there is no window \"" + target + "\"");
        return false;
    }

    void emit(const std::string& event, const json& payload, std::optional<std::string_view> target) {
        // Emits that arrive before the window exists are dropped without error.
        if (window_ == nullptr) return;
        for (const auto channel : listeners_.reached(event, target)) {
            // Each listener receives an object holding the event name and the payload, which is
            // null when the caller sent none.
            window_->deliver(channel, {{"event", event}, {"payload", payload}});
        }
    }

    MainWindow* window_ = nullptr;
    core::EventListeners listeners_;
};

}  // namespace

std::unique_ptr<Service> make_event_service() { return std::make_unique<EventService>(); }

}  // namespace uvra::platform

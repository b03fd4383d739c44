// What the page may learn about the application, and its app-level
// listeners (this platform emits no app-level event yet; listeners are
// kept so that registering and removing them behave as anywhere else).

#include <memory>

#include "core/event_listeners.hpp"
#include "platform/main_window.hpp"
#include "platform/services.hpp"

namespace uvra::platform {
namespace {

using core::ArgType;
using nlohmann::json;

// Answers fixed facts about the application as commands, and keeps app-level listeners keyed by
// event name and the page channel that hears them.
class AppService final : public Service {
public:
    explicit AppService(AppFacts facts) : facts_(std::move(facts)) {}

    const char* name() const override { return "app"; }

    // A new document in the window drops every listener, because the channels they name belonged
    // to the document that was replaced.
    void window_created(MainWindow& window) override {
        window.on_new_document([this] { listeners_.clear(); });
    }

    void register_commands(core::CommandRouter& router) override {
        // Each answer is fixed once, when commands are registered; a missing bundle type becomes
        // JSON null, so a run from a build tree answers app.getBundleType with null rather than an
        // error.
        const std::pair<const char*, json> answers[] = {
            {"app.getName", facts_.name},
            {"app.getVersion", facts_.version},
            {"app.getIdentifier", facts_.identifier},
            {"app.getBundleType", facts_.bundle_type ? json(*facts_.bundle_type) : json()},
            {"app.getShellVersion", facts_.shell_version},
            // One window: the page is the whole interface.
            {"app.supportsMultipleWindows", false},
        };
        for (const auto& [operation, answer] : answers) {
            // Each handler captures its own copy of the answer, so the local array may end with
            // this function.
            router.add(operation, {}, [answer](const core::Call&, core::Reply& reply) { reply.resolve(answer); });
        }
        router.add("app.registerListener", {{"event", ArgType::String}, {"handler", ArgType::Channel}},
                   [this](const core::Call& call, core::Reply& reply) {
                       auto event = call.args.at("event").get<std::string>();
                       // The name is checked before anything is stored, so a refused name is never
                       // given an id.
                       if (!core::is_valid_event_name(event)) {
                           reply.reject("app.registerListener refused: \"" + event + "\" is not an event name");
                           return;
                       }
                       // The handler argument is declared as a channel above; the page gets back
                       // what add returns, and app.removeListener later takes it as an integer id.
                       reply.resolve(listeners_.add(std::move(event), *core::CommandRouter::channel_id(call.args.at("handler"))));
                   });
        router.add("app.removeListener", {{"event", ArgType::String}, {"id", ArgType::Integer}}, core::removing_listener(listeners_));
    }

private:
    AppFacts facts_;
    core::EventListeners listeners_;
};

}  // namespace

std::unique_ptr<Service> make_app_service(AppFacts facts) { return std::make_unique<AppService>(std::move(facts)); }

}  // namespace uvra::platform

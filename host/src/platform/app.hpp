#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/command_router.hpp"
#include "core/host_context.hpp"
#include "platform/launch_options.hpp"
#include "platform/service.hpp"

namespace uvra::platform {

struct WindowOptions {
    std::string label;
    std::string start_path;  // resolved against the page origin
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool decorations = true;
    bool centred = true;
    bool inspector = true;
    std::string startup_script;  // top frame only, at document start
};

class App;

// Failures of the setup step are thrown; start-up then ends the process.
using SetupStep = std::function<void(App&)>;

// Collects what the host registers, in the order it registers it, before
// the compiled-in context exists.
struct AppBuilder {
    LaunchOptions options;
    std::vector<std::unique_ptr<Service>> services;
    std::vector<std::function<void(core::CommandRouter&)>> command_handlers;
    SetupStep setup;

    AppBuilder& service(std::unique_ptr<Service> added) {
        services.push_back(std::move(added));
        return *this;
    }
    AppBuilder& commands(std::function<void(core::CommandRouter&)> handler) {
        command_handlers.push_back(std::move(handler));
        return *this;
    }
    AppBuilder& on_setup(SetupStep step) {
        setup = std::move(step);
        return *this;
    }
};

class App {
public:
    virtual ~App() = default;
    virtual const core::HostContext& context() const = 0;
    // Creates the one main window. Throws when it cannot be created.
    virtual MainWindow& create_main_window(const WindowOptions& options) = 0;
    // Registers a service after the window exists (the updater needs it).
    virtual void add_service(std::unique_ptr<Service> service) = 0;
    // Runs the setup step, then the event loop until the last window closes.
    virtual int run() = 0;
};

// Builds the application of this platform; throws when it cannot.
std::unique_ptr<App> build_app(AppBuilder builder, core::HostContext context);

}  // namespace uvra::platform

// The desktop host: one window with the system web view showing the
// compiled-in page, a command bridge and the local services the page may use.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/build_settings.hpp"
#include "core/host_context.hpp"
#include "core/json_text.hpp"
#include "core/startup_script.hpp"
#include "core/window_state.hpp"
#include "core/word_check.hpp"
#include "platform/app.hpp"
#include "platform/launch_options.hpp"
#include "platform/services.hpp"
#include "shell_scripts.hpp"

namespace {

using namespace uvra;

[[noreturn]] void abort_with(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

void register_host_commands(core::CommandRouter& router) {
    router.add("check_word_installed", {}, [](const core::Call&, core::Reply& reply) {
        reply.resolve(core::check_word_installed());
    });
}

void setup(platform::App& app) {
    const auto& settings = *app.context().settings;
    const auto url_literal = core::json_string_literal(settings.service_base_url);
    if (!url_literal) abort_with("UVRA_API_URL 序列化失败（不应发生）");

    platform::WindowOptions window;
    window.label = "main";
    window.start_path = "index.html";
    window.title = std::string(settings.product_name);
    window.width = core::kDefaultWidth;
    window.height = core::kDefaultHeight;
    window.min_width = core::kMinimumWidth;
    window.min_height = core::kMinimumHeight;
    window.decorations = true;
    window.centred = true;
    window.inspector = true;
    window.startup_script = core::startup_script(*url_literal);
    app.create_main_window(window);
    // The update service registers here, once the window exists.
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = platform::parse_launch_options(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "uvra-desktop: %s\n", error.c_str());
        return 2;
    }

    const auto paths = platform::app_paths(core::build_settings().identifier);
    platform::AppBuilder builder{.options = *options, .services = {}, .command_handlers = {}, .setup = {}};
    // What a dialog opens to the page in this run, shared by the two services.
    const auto grants = std::make_shared<core::RunTimeGrants>();
    // What the page holds by number (open files) until it closes it.
    const auto resources = std::make_shared<platform::Resources>();
    // Registration order: window state, key-value store, then the services
    // that act on the machine; the updater joins once the window exists.
    builder.service(platform::make_window_state_service(paths))
        .service(platform::make_store_service(paths))
        .service(platform::make_shell_service(std::string(link_interceptor_script())))
        .service(platform::make_resource_service(resources))
        .service(platform::make_file_service(grants, resources))
        .service(platform::make_dialog_service(grants))
        .service(platform::make_credential_service(core::build_settings().identifier))
        .service(platform::make_notification_service(core::build_settings().product_name,
                                                     core::build_settings().identifier))
        .commands(&register_host_commands)
        .on_setup(&setup);

    auto context = core::build_context_on_worker(&core::build_host_context);

    std::unique_ptr<platform::App> app;
    try {
        app = platform::build_app(std::move(builder), std::move(context));
        return app->run();
    } catch (const std::exception& failure) {
        abort_with(std::string("error while running the application: ") + failure.what());
    }
}

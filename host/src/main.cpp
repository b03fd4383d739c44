// The desktop host: one window with the system web view showing the
// compiled-in page, a command bridge and the local services the page may use.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/build_settings.hpp"
#include "core/host_context.hpp"
#include "core/json_text.hpp"
#include "core/startup_script.hpp"
#include "core/window_state.hpp"
#include "core/word_check.hpp"
#include "platform/app.hpp"
#include "platform/executable_folder.hpp"
#include "platform/launch_options.hpp"
#include "platform/process_restart.hpp"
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

// A Debian package installs the host under /usr; anywhere else it runs
// from a build tree and has no bundle.
std::optional<std::string> bundle_type() {
    if (platform::executable_folder().string().starts_with("/usr/")) return "deb";
    return std::nullopt;
}

platform::AppFacts app_facts() {
    const auto& settings = core::build_settings();
    return {.name = std::string(settings.product_name),
            .version = std::string(settings.version),
            .identifier = std::string(settings.identifier),
            .bundle_type = bundle_type(),
            .shell_version = platform::shell_version()};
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
    // The handles the page holds, one numbering for every service.
    const auto resources = std::make_shared<core::Resources>();
    const auto restart = std::make_shared<platform::RestartRequest>();
    // Registration order: window state, key-value store, then the services
    // that act on the machine, then those that only answer questions; the
    // updater joins once the window exists.
    builder.service(platform::make_window_state_service(paths))
        .service(platform::make_store_service(paths, resources))
        .service(platform::make_shell_service(std::string(link_interceptor_script())))
        .service(platform::make_resource_service(resources))
        .service(platform::make_file_service(grants, resources))
        .service(platform::make_dialog_service(grants))
        .service(platform::make_credential_service(core::build_settings().identifier))
        .service(platform::make_notification_service(core::build_settings().product_name,
                                                     core::build_settings().identifier))
        .service(platform::make_process_service(restart))
        .service(platform::make_path_service(paths))
        .service(platform::make_event_service())
        .service(platform::make_app_service(app_facts()))
        .service(platform::make_window_service())
        .service(platform::make_unsupported_service())
        .commands(&register_host_commands)
        .on_setup(&setup);

    auto context = core::build_context_on_worker(&core::build_host_context);

    int status = 0;
    try {
        auto app = platform::build_app(std::move(builder), std::move(context));
        status = app->run();
    } catch (const std::exception& failure) {
        abort_with(std::string("error while running the application: ") + failure.what());
    }
    // The application is gone (window, services, children): the new start
    // shares nothing with this run, and this process ends, so what it
    // started is reaped by the system rather than left to the new one.
    if (restart->requested) {
        if (const auto error = platform::start_again(argv); !error.empty()) {
            std::fprintf(stderr, "uvra-desktop: %s\n", error.c_str());
            return 1;
        }
    }
    return status;
}

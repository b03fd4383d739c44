/*
 * Builds the GTK host application that build_app returns. The constructor initialises GTK,
 * registers a non-unique GtkApplication, installs the icons and app menu, and creates a WebKit web
 * context whose data and cache sit under the per-user folders from app_paths. It then registers
 * the page scheme and the bridge there, and lets each service register its commands on the shared
 * router. create_main_window builds the single GtkMainWindow from the services' page scripts plus
 * one shell script per bridge caller key. run calls the setup step before entering the GLib main
 * loop, during which SIGTERM and SIGINT close the window as a user would.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/bridge_protocol.hpp"
#include "core/content_policy.hpp"
#include "platform/app.hpp"
#include "platform/gtk/app_menu.hpp"
#include "platform/gtk/bridge.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_main_window.hpp"
#include "platform/gtk/page_scheme.hpp"
#include "platform/services.hpp"
#include "platform/window_icons.hpp"
#include "shell_scripts.hpp"

namespace uvra::platform {

// Each folder is the XDG user folder for its kind joined with the identifier, so identifier "x"
// gives the user config folder followed by "/x".
AppPaths app_paths(std::string_view identifier) {
    const std::string id(identifier);
    return AppPaths{
        .config = std::filesystem::path(g_get_user_config_dir()) / id,
        .data = std::filesystem::path(g_get_user_data_dir()) / id,
        .cache = std::filesystem::path(g_get_user_cache_dir()) / id,
    };
}

// The page runs in WebKitGTK: its version is the shell's, as loaded.
std::string shell_version() {
    // Joins the major, minor and micro numbers of the WebKitGTK library loaded at run time with
    // dots, so 2, 42 and 1 give "2.42.1".
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

namespace gtk {
namespace {

// Every window of the program shows the product icon in every size the
// desktop may ask for.
void install_window_icons() {
    GList* icons = nullptr;
    for (const auto png : {window_icon_32(), window_icon_128(), window_icon_256()}) {
        auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
            !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
            // A size whose PNG fails to load or decode is skipped; the other sizes are still
            // installed, and if none decode the list stays null.
            continue;
        }
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
            // The loader owns the pixbuf it returns and is released at the end of this iteration,
            // so the list holds a reference of its own.
            icons = g_list_append(icons, g_object_ref(pixbuf));
        }
    }
    // GTK takes its own references to the list's pixbufs, so the list and our references can be
    // freed right after.
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

class GtkHostApp final : public App {
public:
    GtkHostApp(AppBuilder builder, core::HostContext context)
        : context_(std::move(context)),
          options_(builder.options),
          router_(context_.permissions),
          services_(std::move(builder.services)),
          setup_(std::move(builder.setup)) {
        // Unlike gtk_init, this returns false instead of aborting when no display can be opened,
        // letting the caller see an exception.
        if (!gtk_init_check(nullptr, nullptr)) {
            throw std::runtime_error("no display to open the window on");
        }
        const auto& settings = *context_.settings;
        const std::string identifier(settings.identifier);
        // Several hosts may run at once (tests, a second user session), so
        // the application does not insist on being unique.
        application_ = adopt(gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE));
        // An activate handler, even an empty one, keeps GApplication from warning that activation
        // is not implemented; the window is made by create_main_window, not on activation.
        signals_.emplace_back(application_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
        GError* raw_error = nullptr;
        // The GError is moved into a GErrorPtr so it is freed while the exception is built from
        // its message.
        if (!g_application_register(G_APPLICATION(application_.get()), nullptr, &raw_error)) {
            GErrorPtr error(raw_error);
            throw std::runtime_error(std::string("the application could not register: ") +
                                     (error ? error->message : "unknown error"));
        }
        const std::string product(settings.product_name);
        const std::string version(settings.version);
        g_set_application_name(product.c_str());
        install_window_icons();
        menu_ = install_app_menu(application_.get(), product.c_str(), version.c_str());

        const auto paths = app_paths(settings.identifier);
        // The web view's data and cache go into a "webview" subfolder of the application's data
        // and cache folders.
        const auto data = (paths.data / "webview").string();
        const auto cache = (paths.cache / "webview").string();
        data_manager_ = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                              "base-cache-directory", cache.c_str(), nullptr));
        web_context_ = adopt(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
        if (!web_context_) throw std::runtime_error("the web context could not be created");

        page_scheme_ = std::make_unique<PageScheme>(context_);
        page_scheme_->register_with(web_context_.get());
        // Caller keys are generated for the page origin and the development origin only;
        // shell_scripts later binds one shell script to each of these keys.
        bridge_ = std::make_unique<Bridge>(
            router_, core::CallerKeys::generate({std::string(core::kPageOrigin), std::string(core::kDevelopmentOrigin)}));
        bridge_->register_scheme(web_context_.get());

        // Automation is allowed only when the launch options ask for it; each session that starts
        // is then set up by on_automation_started.
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
            signals_.emplace_back(web_context_.get(), "automation-started",
                                  G_CALLBACK(&GtkHostApp::on_automation_started), this);
        }

        for (auto& service : services_) service->register_commands(router_);
        // Builder services register first, then the extra command handlers; services added later
        // through add_service use the same router.
        for (auto& handler : builder.command_handlers) handler(router_);
    }

    ~GtkHostApp() override {
        // The window is torn down before the signal connections, the reverse of what member order
        // alone would do; the remaining members are destroyed afterwards in reverse declaration
        // order.
        window_.reset();
        signals_.clear();
    }

    const core::HostContext& context() const override { return context_; }

    MainWindow& create_main_window(const WindowOptions& options) override {
        if (window_) throw std::logic_error("the main window exists already");
        std::vector<std::string> scripts;
        for (const auto& service : services_) {
            for (auto& script : service->page_scripts()) scripts.push_back(std::move(script));
        }
        GtkMainWindow::Parts parts{
            .application = application_.get(),
            .web_context = web_context_.get(),
            .bridge = bridge_.get(),
            .menu = menu_.get(),
            .page_scripts = std::move(scripts),
            .shell_scripts = shell_scripts(),
            .service_origin = context_.service_origin,
            .automation = options_.automation,
        };
        // window_ must be set before the window actions and the services' window_created hooks
        // run, and it is shown only after they have run.
        window_ = std::make_unique<GtkMainWindow>(options, parts);
        install_window_actions(GTK_APPLICATION_WINDOW(window_->window()), GTK_WIDGET(window_->web_view()));
        for (auto& service : services_) service->window_created(*window_);
        window_->show();
        return *window_;
    }

    void add_service(std::unique_ptr<Service> service) override {
        service->register_commands(router_);
        // A service added after the window exists is told about it at once, but its page scripts
        // are not injected, since scripts are collected only in create_main_window.
        if (window_) service->window_created(*window_);
        services_.push_back(std::move(service));
    }

    int run() override {
        if (setup_) setup_(*this);
        // A termination request closes the window like the user would, so
        // its state is saved and the process ends normally.
        const guint term = g_unix_signal_add(SIGTERM, &GtkHostApp::on_termination, this);
        const guint interrupt = g_unix_signal_add(SIGINT, &GtkHostApp::on_termination, this);
        // No command-line arguments are passed, so GApplication handles no options and always
        // emits activate.
        const int status = g_application_run(G_APPLICATION(application_.get()), 0, nullptr);
        // The signal sources point at this app, so they are removed once the loop has returned.
        g_source_remove(term);
        g_source_remove(interrupt);
        return status;
    }

private:
    std::vector<GtkMainWindow::OriginScript> shell_scripts() const {
        std::vector<GtkMainWindow::OriginScript> scripts;
        // Each key entry yields one script for its origin; GtkMainWindow injects it only into top
        // documents of that origin.
        for (const auto& caller : bridge_->keys().entries()) {
            scripts.push_back({caller.origin, core::bind_shell_script(shell_api_script_template(), caller)});
        }
        return scripts;
    }

    static gboolean on_termination(gpointer self_pointer) {
        auto* self = static_cast<GtkHostApp*>(self_pointer);
        if (self->window_ && self->window_->alive()) gtk_window_close(self->window_->window());
        // The source stays installed so a later signal can close the window again; alive() keeps a
        // destroyed window from being touched.
        return G_SOURCE_CONTINUE;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_pointer) {
        auto* self = static_cast<GtkHostApp*>(self_pointer);
        WebKitApplicationInfo* info = webkit_application_info_new();
        const std::string product(self->context_.settings->product_name);
        webkit_application_info_set_name(info, product.c_str());
        const auto version = core::version_numbers(self->context_.settings->version);
        webkit_application_info_set_version(info, version[0], version[1], version[2]);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // The connection is kept in signals_ and disconnected when the app is destroyed; each new
        // session adds one more.
        self->signals_.emplace_back(session, "create-web-view", G_CALLBACK(&GtkHostApp::on_create_web_view), self);
    }

    // The session drives the one main view; it never gets a second window.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self_pointer) {
        auto* self = static_cast<GtkHostApp*>(self_pointer);
        // Null when no window was created or it has already been destroyed.
        return self->window_ && self->window_->alive() ? self->window_->web_view() : nullptr;
    }

    core::HostContext context_;
    LaunchOptions options_;
    core::CommandRouter router_;
    std::vector<std::unique_ptr<Service>> services_;
    SetupStep setup_;
    GObjectPtr<GtkApplication> application_;
    GObjectPtr<GMenuModel> menu_;
    GObjectPtr<WebKitWebsiteDataManager> data_manager_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::unique_ptr<PageScheme> page_scheme_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<GtkMainWindow> window_;
    std::vector<SignalConnection> signals_;
};

}  // namespace
}  // namespace gtk

std::unique_ptr<App> build_app(AppBuilder builder, core::HostContext context) {
    return std::make_unique<gtk::GtkHostApp>(std::move(builder), std::move(context));
}

}  // namespace uvra::platform

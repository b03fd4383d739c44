#include "platform/services.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "core/link_policy.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace uvra::platform::gtk {
namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<core::Reply> reply(static_cast<core::Reply*>(data));
    GError* raw_error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &raw_error)) {
        reply->resolve();
        return;
    }
    GErrorPtr error(raw_error);
    reply->reject(std::string("shell.open failed: ") + (error ? error->message : "no program opens this address"));
}

class ShellService final : public Service {
public:
    explicit ShellService(std::string link_interceptor) : link_interceptor_(std::move(link_interceptor)) {}

    const char* name() const override { return "shell"; }

    std::vector<std::string> page_scripts() const override { return {link_interceptor_}; }

    void register_commands(core::CommandRouter& router) override {
        router.add("shell.open", {{"url", core::ArgType::String}}, [](const core::Call& call, core::Reply& reply) {
            const auto& url = call.args.at("url").get_ref<const std::string&>();
            if (!core::is_openable_link(url)) {
                reply.reject("shell.open refused: only http, https, mailto and tel addresses may be opened");
                return;
            }
            GdkDisplay* display = gdk_display_get_default();
            auto launch_context =
                display != nullptr ? adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)))
                                   : GObjectPtr<GAppLaunchContext>();
            g_app_info_launch_default_for_uri_async(url.c_str(), launch_context.get(), nullptr, &on_launched,
                                                    new core::Reply(std::move(reply)));
        });
    }

private:
    std::string link_interceptor_;
};

}  // namespace

}  // namespace uvra::platform::gtk

namespace uvra::platform {

std::unique_ptr<Service> make_shell_service(std::string link_interceptor_script) {
    return std::make_unique<gtk::ShellService>(std::move(link_interceptor_script));
}

}  // namespace uvra::platform

/*
 * Opens an address with the system's default handler. open_external checks the address against the
 * link policy, then starts GIO's asynchronous launch, using the default display's launch context
 * when there is one. on_launched runs later on the main loop and reports the outcome through the
 * callback.
 */
#include "platform/gtk/external_links.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>

#include "core/link_policy.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace uvra::platform::gtk {
namespace {

using Done = std::function<void(std::optional<std::string>)>;

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    // Takes back the callback that open_external allocated, so it is freed on both the success and
    // the failure path.
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    GError* raw_error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &raw_error)) {
        (*done)(std::nullopt);
        return;
    }
    GErrorPtr error(raw_error);
    (*done)(std::string(error ? error->message : "no program opens this address"));
}

}  // namespace

void open_external(const std::string& uri, Done done) {
    if (!core::is_openable_link(uri)) {
        done(std::string("only http, https, mailto and tel addresses may be opened"));
        return;
    }
    GdkDisplay* display = gdk_display_get_default();
    // With no default display the launch goes ahead without a launch context.
    auto launch_context = display != nullptr
                              ? adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)))
                              : GObjectPtr<GAppLaunchContext>();
    g_app_info_launch_default_for_uri_async(uri.c_str(), launch_context.get(), nullptr, &on_launched,
                                            new Done(std::move(done)));
}

}  // namespace uvra::platform::gtk

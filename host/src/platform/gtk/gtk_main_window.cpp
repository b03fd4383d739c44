#include "platform/gtk/gtk_main_window.hpp"

#include <cstdio>
#include <stdexcept>

#include "core/bridge_protocol.hpp"
#include "core/content_policy.hpp"
#include "core/origin.hpp"
#include "platform/gtk/app_menu.hpp"
#include "platform/gtk/bridge.hpp"
#include "platform/gtk/external_links.hpp"

namespace uvra::platform::gtk {
namespace {

// WebKit's pattern for the documents of one origin ("scheme://host[:port]").
// Patterns cannot name a port, so the shell API checks the exact origin
// again itself before it takes its key into use.
std::string documents_of(std::string_view origin) {
    const auto authority = origin.find("://") + 3;
    const auto port = origin.find(':', authority);
    return std::string(origin.substr(0, port)) + "/*";
}

// Adds a script for the top documents of the given origins (and of no
// other: the bridge keys must not reach anyone else).
void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source,
                          const std::vector<std::string>& origins) {
    std::vector<std::string> patterns;
    for (const auto& origin : origins) patterns.push_back(documents_of(origin));
    std::vector<const char*> allow;
    for (const auto& pattern : patterns) allow.push_back(pattern.c_str());
    allow.push_back(nullptr);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(),
                                                      nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

GtkMainWindow::GtkMainWindow(const WindowOptions& options, const Parts& parts)
    : label_(options.label), service_origin_(parts.service_origin), inspector_allowed_(options.inspector) {
    content_manager_ = adopt(webkit_user_content_manager_new());
    // The host's scripts reach only the origins that have a shell API, the
    // page origin and the loopback development origin (which the permission
    // set grants a few operations). The service address comes first: the
    // page's own scripts and the shell API may read it.
    std::vector<std::string> origins;
    for (const auto& shell : parts.shell_scripts) origins.push_back(shell.origin);
    add_top_frame_script(content_manager_.get(), options.startup_script, origins);
    for (const auto& shell : parts.shell_scripts) {
        add_top_frame_script(content_manager_.get(), shell.source, {shell.origin});
    }
    for (const auto& script : parts.page_scripts) add_top_frame_script(content_manager_.get(), script, origins);

    auto settings = adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

    web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts.web_context,
                                             "user-content-manager", content_manager_.get(), "settings",
                                             settings.get(), "is-controlled-by-automation",
                                             parts.automation ? TRUE : FALSE, nullptr));
    if (web_view_ == nullptr) throw std::runtime_error("the web view could not be created");

    GtkWidget* window = gtk_application_window_new(parts.application);
    if (window == nullptr) {
        g_object_ref_sink(web_view_);
        g_object_unref(web_view_);
        throw std::runtime_error("the main window could not be created");
    }
    window_ = GTK_WINDOW(window);
    gtk_window_set_title(window_, options.title.c_str());
    gtk_window_set_titlebar(window_, new_title_bar(options.title.c_str(), parts.menu));
    gtk_window_set_decorated(window_, options.decorations ? TRUE : FALSE);
    gtk_window_set_default_size(window_, options.width, options.height);
    // The minimum is the page's: geometry hints would count the title bar
    // the window draws itself.
    gtk_widget_set_size_request(GTK_WIDGET(web_view_), options.min_width, options.min_height);
    if (options.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));

    parts.bridge->attach(content_manager_.get(), label_);

    signals_.emplace_back(window_, "delete-event", G_CALLBACK(&GtkMainWindow::on_delete), this);
    signals_.emplace_back(window_, "destroy", G_CALLBACK(&GtkMainWindow::on_destroy), this);
    signals_.emplace_back(web_view_, "close", G_CALLBACK(&GtkMainWindow::on_view_close), this);
    signals_.emplace_back(web_view_, "create", G_CALLBACK(&GtkMainWindow::on_create), this);
    signals_.emplace_back(web_view_, "decide-policy", G_CALLBACK(&GtkMainWindow::on_decide_policy), this);
    signals_.emplace_back(web_view_, "web-process-terminated", G_CALLBACK(&GtkMainWindow::on_web_process_terminated),
                          this);
    signals_.emplace_back(web_view_, "load-changed", G_CALLBACK(&GtkMainWindow::on_load_changed), this);
    signals_.emplace_back(webkit_web_view_get_inspector(web_view_), "closed",
                          G_CALLBACK(&GtkMainWindow::on_inspector_closed), this);

    const std::string start = std::string(core::kPageOrigin) + "/" + options.start_path;
    webkit_web_view_load_uri(web_view_, start.c_str());
}

GtkMainWindow::~GtkMainWindow() {
    if (close_source_ != 0) g_source_remove(close_source_);
    signals_.clear();
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkMainWindow::deliver(core::ChannelId channel, const nlohmann::json& message) {
    if (web_view_ == nullptr) return;
    const auto script = core::channel_delivery_script(channel, message);
    webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void GtkMainWindow::close() {
    if (window_ == nullptr || close_source_ != 0) return;
    // Not from inside the caller's callback: closing destroys the web view
    // that may be delivering it.
    close_source_ = g_idle_add(+[](gpointer self_pointer) -> gboolean {
        auto* self = static_cast<GtkMainWindow*>(self_pointer);
        self->close_source_ = 0;
        if (self->window_ != nullptr) gtk_window_close(self->window_);
        return G_SOURCE_REMOVE;
    }, this);
}

void GtkMainWindow::show() {
    gtk_widget_show_all(GTK_WIDGET(window_));
    // The keyboard belongs to the page from the start, not to the menu button.
    gtk_widget_grab_focus(GTK_WIDGET(web_view_));
}

void GtkMainWindow::notify_closing() {
    if (closing_notified_) return;
    closing_notified_ = true;
    for (auto& callback : closing_callbacks_) callback();
}

gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkMainWindow*>(self)->notify_closing();
    return FALSE;  // let the window close
}

void GtkMainWindow::on_destroy(GtkWidget*, gpointer self_pointer) {
    auto* self = static_cast<GtkMainWindow*>(self_pointer);
    self->notify_closing();
    self->signals_.clear();
    self->window_ = nullptr;
    self->web_view_ = nullptr;
}

void GtkMainWindow::on_view_close(WebKitWebView*, gpointer self_pointer) {
    auto* self = static_cast<GtkMainWindow*>(self_pointer);
    if (self->window_ == nullptr) return;
    self->notify_closing();
    gtk_widget_destroy(GTK_WIDGET(self->window_));
}

GtkWidget* GtkMainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // The host has exactly one window; new-window requests are answered by
    // the policy below (external links) or not at all.
    return nullptr;
}

gboolean GtkMainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
    try {
        return static_cast<GtkMainWindow*>(self)->decide_policy(decision, type);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[Host] deciding a navigation failed: %s\n", error.what());
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

// The window shows the page and what the page embeds; it never becomes a
// browser for other sites.
bool GtkMainWindow::may_navigate_to(const char* uri) const {
    const std::string_view text = uri;
    if (text.starts_with("about:") || text.starts_with("blob:") || text.starts_with("data:")) return true;
    const auto origin = core::origin_of(text);
    return origin && (*origin == core::kPageOrigin || *origin == core::kDevelopmentOrigin || *origin == service_origin_);
}

gboolean GtkMainWindow::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr) return FALSE;
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && may_navigate_to(uri)) return FALSE;
    // A new window, or a site of its own: what the user clicked opens in the
    // system's browser (or mail or phone program); nothing loads here.
    if (new_window || webkit_navigation_action_is_user_gesture(action)) {
        open_external(uri, [target = std::string(uri)](std::optional<std::string> error) {
            if (error) std::fprintf(stderr, "[Host] opening %s failed: %s\n", target.c_str(), error->c_str());
        });
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkMainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_pointer) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    for (auto& callback : static_cast<GtkMainWindow*>(self_pointer)->new_document_callbacks_) callback();
}

void GtkMainWindow::on_inspector_closed(WebKitWebInspector*, gpointer self_pointer) {
    static_cast<GtkMainWindow*>(self_pointer)->inspector_open_ = false;
}

void GtkMainWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    std::fprintf(stderr, "[Host] the page's web process ended (%s); reloading\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    webkit_web_view_reload(view);
}

}  // namespace uvra::platform::gtk

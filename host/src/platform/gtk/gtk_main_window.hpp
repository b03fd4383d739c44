#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/main_window.hpp"

namespace uvra::platform::gtk {

class Bridge;

// The main window: a GTK window holding the web view. The window owns
// itself in GTK terms (destroyed on close); this object lives until the
// application ends and only drops its references then.
class GtkMainWindow final : public MainWindow {
public:
    struct OriginScript {
        std::string origin;
        std::string source;
    };

    struct Parts {
        GtkApplication* application;
        WebKitWebContext* web_context;
        Bridge* bridge;
        GMenuModel* menu;  // the application menu, shown from the title bar
        std::vector<std::string> page_scripts;  // after the start-up script and the shell API
        // The shell API for each origin that receives the host's scripts,
        // every copy bound to that origin's own key.
        std::vector<OriginScript> shell_scripts;
        std::string service_origin;  // app frames and images come from here
        bool automation;
    };

    GtkMainWindow(const WindowOptions& options, const Parts& parts);
    ~GtkMainWindow() override;
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    const std::string& label() const override { return label_; }
    void deliver(core::ChannelId channel, const nlohmann::json& message) override;
    bool alive() const override { return window_ != nullptr; }
    void close() override;
    void on_new_document(std::function<void()> callback) override {
        new_document_callbacks_.push_back(std::move(callback));
    }

    // Queries of gtk_window_queries.cpp.
    std::string title() const override;
    bool dark_theme() const override;
    WindowGeometry geometry() const override;
    WindowFlags flags() const override;
    void toggle_maximize() override;
    std::optional<bool> toggle_inspector(std::string& error) override;
    std::vector<MonitorInfo> monitors() const override;
    std::optional<MonitorInfo> current_monitor() const override;
    std::optional<MonitorInfo> primary_monitor() const override;
    std::optional<ScreenPoint> cursor_position() const override;

    GtkWindow* window() const { return window_; }
    WebKitWebView* web_view() const { return web_view_; }

    void on_closing(std::function<void()> callback) override { closing_callbacks_.push_back(std::move(callback)); }

    void show();

private:
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_inspector_closed(WebKitWebInspector*, gpointer self);
    void notify_closing();

    bool may_navigate_to(const char* uri) const;

    std::string label_;
    std::string service_origin_;
    GtkWindow* window_ = nullptr;       // owned by GTK; null once destroyed
    WebKitWebView* web_view_ = nullptr;  // child of window_
    GObjectPtr<WebKitUserContentManager> content_manager_;
    std::vector<std::function<void()>> closing_callbacks_;
    std::vector<std::function<void()>> new_document_callbacks_;
    bool closing_notified_ = false;
    guint close_source_ = 0;  // a close asked for and not yet done
    // Developer extras stay off until the inspector is first asked for.
    bool inspector_allowed_ = false;
    bool inspector_open_ = false;
    std::vector<SignalConnection> signals_;
};

}  // namespace uvra::platform::gtk

/*
 * Remembers the main window's position, size and state for each window label in a file in the
 * config folder, and restores it when the window is created. On creation it loads every saved
 * state, applies the one for this label, then connects to configure and window-state events. Each
 * of those events captures the current geometry into the in-memory map. On closing it captures
 * once more, disconnects, and writes the whole map back; a failed write is only reported on
 * stderr.
 */
#include "platform/services.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

#include "core/window_state.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_main_window.hpp"

namespace uvra::platform::gtk {
namespace {

// True when some monitor shows at least a corner of the rectangle, so a
// window saved on a monitor that is gone does not come back off-screen.
bool on_some_monitor(const core::WindowGeometry& g) {
    GdkDisplay* display = gdk_display_get_default();
    // With no display or no monitors to test against, the saved position is used as is.
    if (display == nullptr) return true;
    const int count = gdk_display_get_n_monitors(display);
    if (count == 0) return true;
    const GdkRectangle window{g.x, g.y, g.width, g.height};
    for (int i = 0; i < count; ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        GdkRectangle overlap;
        // For example, a window at x = -500 with width 520 overlaps a monitor starting at 0 by 20
        // pixels. That is under the 50 required, so the monitor does not count.
        if (gdk_rectangle_intersect(&window, &area, &overlap) && overlap.width >= 50 && overlap.height >= 50) {
            return true;
        }
    }
    return false;
}

class WindowStateService final : public Service {
public:
    explicit WindowStateService(const AppPaths& paths) : file_(paths.config / core::kWindowStateFile) {}

    const char* name() const override { return "window-state"; }

    void window_created(MainWindow& main_window) override {
        // A reference dynamic_cast throws std::bad_cast if the window is not a GtkMainWindow.
        auto& window = dynamic_cast<GtkMainWindow&>(main_window);
        label_ = window.label();
        // The whole file is kept in states_ so save writes back the other labels' entries
        // unchanged.
        states_ = core::load_window_states(file_);
        if (const auto saved = states_.find(label_); saved != states_.end()) {
            restore(window.window(), saved->second);
        }
        tracked_ = window.window();
        signals_.emplace_back(tracked_, "configure-event", G_CALLBACK(&WindowStateService::on_configure), this);
        signals_.emplace_back(tracked_, "window-state-event", G_CALLBACK(&WindowStateService::on_state), this);
        window.on_closing([this] { save(); });
    }

private:
    static void restore(GtkWindow* window, const core::WindowGeometry& saved) {
        const auto g = core::clamp_to_minimum(saved);
        gtk_window_set_default_size(window, g.width, g.height);
        // The size is always applied, the position only when it lands on a monitor; otherwise the
        // window keeps the default placement.
        if (on_some_monitor(g)) {
            gtk_window_set_position(window, GTK_WIN_POS_NONE);
            gtk_window_move(window, g.x, g.y);
        }
        gtk_window_set_decorated(window, g.decorated ? TRUE : FALSE);
        if (g.maximized) gtk_window_maximize(window);
        if (g.fullscreen) gtk_window_fullscreen(window);
        // A window saved as hidden is shown anyway: the host has no other
        // way back to it.
    }

    core::WindowGeometry& current() {
        // Creates a default entry the first time a label without saved state is captured.
        auto [entry, inserted] = states_.try_emplace(label_);
        return entry->second;
    }

    void capture() {
        if (tracked_ == nullptr) return;
        auto& g = current();
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(tracked_));
        // Without a GdkWindow the state is empty, so maximized and fullscreen read false and the
        // geometry is captured.
        const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
        g.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        g.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        g.visible = gtk_widget_get_visible(GTK_WIDGET(tracked_)) != FALSE;
        g.decorated = gtk_window_get_decorated(tracked_) != FALSE;
        // A maximised or full-screen window keeps the normal geometry it
        // will return to, not the screen-filling one.
        if (g.maximized || g.fullscreen || (state & GDK_WINDOW_STATE_ICONIFIED) != 0) return;
        gtk_window_get_position(tracked_, &g.x, &g.y);
        gtk_window_get_size(tracked_, &g.width, &g.height);
        g = core::clamp_to_minimum(g);
    }

    void save() {
        capture();
        // Cleared and disconnected before the write, so no later event calls into this object or
        // changes states_.
        tracked_ = nullptr;
        signals_.clear();
        if (const auto error = core::save_window_states(file_, states_)) {
            std::fprintf(stderr, "[Host] saving the window state failed: %s\n", error->c_str());
        }
    }

    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<WindowStateService*>(self)->capture();
        // Returning FALSE lets the window's other handlers still see the event.
        return FALSE;
    }

    static gboolean on_state(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<WindowStateService*>(self)->capture();
        return FALSE;
    }

    std::filesystem::path file_;
    std::string label_;
    core::WindowStates states_;
    GtkWindow* tracked_ = nullptr;
    std::vector<SignalConnection> signals_;
};

}  // namespace

}  // namespace uvra::platform::gtk

namespace uvra::platform {

std::unique_ptr<Service> make_window_state_service(const AppPaths& paths) {
    return std::make_unique<gtk::WindowStateService>(paths);
}

}  // namespace uvra::platform

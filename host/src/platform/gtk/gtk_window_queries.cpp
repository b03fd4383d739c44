// What the page may ask about the main window, and the two things it may
// toggle. GTK measures in application pixels; the page hears physical ones.

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/gtk/gtk_main_window.hpp"

namespace uvra::platform::gtk {
namespace {

// Rounds to the nearest pixel rather than truncating: at scale 2 a logical 101 becomes 202, and at
// scale 1.5 a logical 3 gives 4.5, which lround carries to 5.
int physical(int logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

// Origin and size are scaled alike, so a 100x50 area at (10, 20) with scale 2 becomes 200x100 at
// (20, 40).
ScreenRect physical_rect(const GdkRectangle& area, double scale) {
    return {{physical(area.x, scale), physical(area.y, scale)},
            {physical(area.width, scale), physical(area.height, scale)}};
}

// The test is a case-insensitive substring search, so "Adwaita-dark" and "DarkStar" both count. A
// null text, such as no theme name or an unset variable, counts as light.
bool names_dark(const char* text) {
    if (text == nullptr) return false;
    std::string lower(text);
    // Casting through unsigned char keeps tolower defined for bytes above 127 in UTF-8 names.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("dark") != std::string::npos;
}

// The model as the monitor reports it, else its connector position.
MonitorInfo monitor_info(GdkMonitor* monitor, int index) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // The monitor's integer scale converts its application-pixel geometry to physical pixels, and
    // the same value is reported as the monitor's scale.
    const double scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // An empty model is treated like a missing one, so a third monitor without a model is named
    // "monitor-2".
    std::string name = model != nullptr && *model != '\0' ? model : "monitor-" + std::to_string(index);
    return {std::move(name), physical_rect(area, scale), scale};
}

// Matches monitors by pointer identity. A monitor that is not found yields 0, which only changes
// the fallback name built in monitor_info.
int monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        if (gdk_display_get_monitor(display, i) == monitor) return i;
    }
    return 0;
}

}  // namespace

std::string GtkMainWindow::title() const {
    // An empty string stands for both a destroyed window and a window with no title.
    const char* title = window_ != nullptr ? gtk_window_get_title(window_) : nullptr;
    return title != nullptr ? title : "";
}

// A dark theme chosen for GTK programs: the preference, the theme's name,
// or GTK_THEME's variant ("Adwaita:dark").
bool GtkMainWindow::dark_theme() const {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    // g_object_get hands back a newly allocated copy of the theme name, hence the g_free below.
    // The property list must end with nullptr.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    // Any one of the three signs is enough, so GTK_THEME can make the result dark even when the
    // settings say light.
    const bool dark = prefer_dark || names_dark(theme) || names_dark(std::getenv("GTK_THEME"));
    g_free(theme);
    return dark;
}

WindowGeometry GtkMainWindow::geometry() const {
    WindowGeometry geometry;
    // A default geometry is returned while the window is destroyed or not yet realized, that is,
    // when it has no GdkWindow.
    if (window_ == nullptr) return geometry;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    if (surface == nullptr) return geometry;
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    geometry.scale_factor = scale;

    GdkRectangle frame;
    // Frame extents include the window manager's decorations, so outer covers the whole framed
    // window.
    gdk_window_get_frame_extents(surface, &frame);
    geometry.outer = physical_rect(frame, scale);

    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(surface, &origin_x, &origin_y);
    int view_x = 0;
    int view_y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(web_view_), GTK_WIDGET(window_), 0, 0, &view_x, &view_y);
    GtkAllocation view;
    gtk_widget_get_allocation(GTK_WIDGET(web_view_), &view);
    // The window's screen origin plus the web view's offset inside it gives the view's top-left
    // corner on screen. For example, origin (100, 50) and offset (0, 40) at scale 2 put inner at
    // (200, 180).
    geometry.inner = physical_rect({origin_x + view_x, origin_y + view_y, view.width, view.height}, scale);
    return geometry;
}

WindowFlags GtkMainWindow::flags() const {
    WindowFlags flags;
    if (window_ == nullptr) return flags;
    GtkWidget* widget = GTK_WIDGET(window_);
    GdkWindow* surface = gtk_widget_get_window(widget);
    // Without a GdkWindow the state is empty, so fullscreen, minimized and always_on_top read
    // false.
    const GdkWindowState state = surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
    flags.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    flags.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    flags.maximized = gtk_window_is_maximized(window_) != FALSE;
    flags.focused = gtk_window_is_active(window_) != FALSE;
    flags.decorated = gtk_window_get_decorated(window_) != FALSE;
    flags.resizable = gtk_window_get_resizable(window_) != FALSE;
    // GTK 3 knows no maximise switch of its own: a window that can be
    // resized can be maximised.
    flags.maximizable = flags.resizable;
    // Only windows with the normal type hint count as minimizable; dialog or utility hints do not.
    flags.minimizable = gtk_window_get_type_hint(window_) == GDK_WINDOW_TYPE_HINT_NORMAL;
    flags.closable = gtk_window_get_deletable(window_) != FALSE;
    // GTK still calls a minimized widget visible, so minimized is folded in here.
    flags.visible = gtk_widget_is_visible(widget) && !flags.minimized;
    flags.enabled = gtk_widget_is_sensitive(widget) != FALSE;
    flags.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
    return flags;
}

void GtkMainWindow::toggle_maximize() {
    if (window_ == nullptr) return;
    // The choice follows GTK's current maximized state, so two calls in a row return the window to
    // where it started.
    if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
    } else {
        gtk_window_maximize(window_);
    }
}

// Returns the inspector's new open state, or nullopt with error set. Developer extras are switched
// on only when opening and stay on after closing.
std::optional<bool> GtkMainWindow::toggle_inspector(std::string& error) {
    if (web_view_ == nullptr) {
        error = "the window is closed";
        return std::nullopt;
    }
    if (!inspector_allowed_) {
        error = "this window has no web inspector";
        return std::nullopt;
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(web_view_);
    // inspector_open_ is this object's own record of the inspector, flipped on each successful
    // call.
    if (inspector_open_) {
        webkit_web_inspector_close(inspector);
        inspector_open_ = false;
    } else {
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(web_view_), TRUE);
        webkit_web_inspector_show(inspector);
        inspector_open_ = true;
    }
    return inspector_open_;
}

// Returns an empty list when there is no default display. Indices follow GDK's monitor order and
// feed the fallback names.
std::vector<MonitorInfo> GtkMainWindow::monitors() const {
    std::vector<MonitorInfo> found;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return found;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) found.push_back(monitor_info(gdk_display_get_monitor(display, i), i));
    return found;
}

std::optional<MonitorInfo> GtkMainWindow::current_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* surface = window_ != nullptr ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (display == nullptr || surface == nullptr) return std::nullopt;
    // GDK picks the monitor that holds the largest part of the window.
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface);
    if (monitor == nullptr) return std::nullopt;
    return monitor_info(monitor, monitor_index(display, monitor));
}

// A display that names no primary monitor (a bare X server) has its first
// one in that place.
std::optional<MonitorInfo> GtkMainWindow::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A primary monitor that GDK does report is used as is; the fallback applies only when none is
    // named and at least one monitor exists.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    return monitor_info(monitor, monitor_index(display, monitor));
}

std::optional<ScreenPoint> GtkMainWindow::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::nullopt;
    int x = 0;
    int y = 0;
    // Passing null skips asking for the pointer's screen; x and y arrive in application pixels.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The window's scale is applied to the whole screen position. With no window the position
    // passes through at scale 1.
    const double scale = window_ != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
    return ScreenPoint{physical(x, scale), physical(y, scale)};
}

}  // namespace uvra::platform::gtk

#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/command_router.hpp"

namespace uvra::platform {

// Screen positions and sizes in physical pixels.
struct ScreenPoint {
    int x = 0;
    int y = 0;
};
struct ScreenSize {
    int width = 0;
    int height = 0;
};
struct ScreenRect {
    ScreenPoint position;
    ScreenSize size;
};

struct MonitorInfo {
    std::string name;
    ScreenRect bounds;
    double scale_factor = 1;
};

// Where the window and its web view are: `outer` is all the window draws,
// its title bar included; `inner` is the content under it, the web view.
struct WindowGeometry {
    ScreenRect outer;
    ScreenRect inner;
    double scale_factor = 1;
};

struct WindowFlags {
    bool fullscreen = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool decorated = false;
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool closable = false;
    bool visible = false;
    bool enabled = false;
    bool always_on_top = false;
};

// The one window with the web view, as the services see it.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual const std::string& label() const = 0;
    // Sends one message to a page channel; messages arrive in send order.
    virtual void deliver(core::ChannelId channel, const nlohmann::json& message) = 0;
    // False once the window is gone; the queries below then answer defaults.
    virtual bool alive() const = 0;
    // Closes the window as the user would (services hear it closing), once
    // the event being handled is done.
    virtual void close() = 0;
    // Called each time the view starts showing a new document: whatever
    // the previous one registered is gone with its channels.
    virtual void on_new_document(std::function<void()> callback) = 0;
    // Called once when the window starts closing, while it is still intact.
    virtual void on_closing(std::function<void()> callback) = 0;

    virtual std::string title() const = 0;
    virtual bool dark_theme() const = 0;
    virtual WindowGeometry geometry() const = 0;
    virtual WindowFlags flags() const = 0;
    virtual void toggle_maximize() = 0;
    // Opens the web inspector, or closes it when open; the new state, or
    // empty with `error` set when this window may not have one.
    virtual std::optional<bool> toggle_inspector(std::string& error) = 0;

    // The monitors of the window's display: all of them, the one showing
    // most of the window, the primary one.
    virtual std::vector<MonitorInfo> monitors() const = 0;
    virtual std::optional<MonitorInfo> current_monitor() const = 0;
    virtual std::optional<MonitorInfo> primary_monitor() const = 0;
    virtual std::optional<ScreenPoint> cursor_position() const = 0;
};

}  // namespace uvra::platform

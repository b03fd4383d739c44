// What the page may ask about the main window and its web view (positions
// and sizes in physical pixels), and the two things it may toggle.

#include <memory>

#include "platform/main_window.hpp"
#include "platform/services.hpp"

namespace uvra::platform {
namespace {

using core::ArgType;
using nlohmann::json;

// Positions and sizes become {"x","y"} and {"width","height"} objects, the shapes every geometry
// answer below uses.
json point(ScreenPoint p) { return {{"x", p.x}, {"y", p.y}}; }
json size(ScreenSize s) { return {{"width", s.width}, {"height", s.height}}; }

// An absent monitor answers JSON null rather than an empty object.
json monitor(const std::optional<MonitorInfo>& info) {
    if (!info) return nullptr;
    return {{"name", info->name}, {"position", point(info->bounds.position)}, {"size", size(info->bounds.size)},
            {"scaleFactor", info->scale_factor}};
}

// Half-open on the right and bottom: for a monitor at x 0 with width 1920, x 1920 falls outside it
// and inside a neighbour that starts at 1920, so a point on the edge between two side-by-side
// monitors belongs only to the right one.
bool contains(const ScreenRect& rect, double x, double y) {
    return x >= rect.position.x && y >= rect.position.y && x < rect.position.x + rect.size.width &&
           y < rect.position.y + rect.size.height;
}

using Query = json (*)(const MainWindow&);

// Each read-only operation paired with a function of the window; register_commands wraps every
// entry in the same closed-window check, so no query tests the window itself. There is one window
// and one web view, so both list operations answer an array holding only the window's label.
const std::pair<const char*, Query> kQueries[] = {
    {"window.title", [](const MainWindow& w) -> json { return w.title(); }},
    {"window.theme", [](const MainWindow& w) -> json { return w.dark_theme() ? "dark" : "light"; }},
    {"window.scaleFactor", [](const MainWindow& w) -> json { return w.geometry().scale_factor; }},
    {"window.innerPosition", [](const MainWindow& w) { return point(w.geometry().inner.position); }},
    {"window.outerPosition", [](const MainWindow& w) { return point(w.geometry().outer.position); }},
    {"window.innerSize", [](const MainWindow& w) { return size(w.geometry().inner.size); }},
    {"window.outerSize", [](const MainWindow& w) { return size(w.geometry().outer.size); }},
    {"window.currentMonitor", [](const MainWindow& w) { return monitor(w.current_monitor()); }},
    {"window.primaryMonitor", [](const MainWindow& w) { return monitor(w.primary_monitor()); }},
    {"window.availableMonitors",
     [](const MainWindow& w) {
         json all = json::array();
         for (const auto& info : w.monitors()) all.push_back(monitor(info));
         return all;
     }},
    {"window.cursorPosition",
     [](const MainWindow& w) {
         const auto at = w.cursor_position();
         // A cursor position that is not known answers null.
         return at ? point(*at) : json();
     }},
    {"window.getAllWindows", [](const MainWindow& w) { return json::array({w.label()}); }},
    // Names of other platforms' windowing (Android activities, iOS scenes).
    {"window.activityName", [](const MainWindow&) { return json(); }},
    {"window.sceneIdentifier", [](const MainWindow&) { return json(); }},
    {"webview.getAllWebviews", [](const MainWindow& w) { return json::array({w.label()}); }},
    // The web view inside the window, from the window's top-left corner
    // (below the title bar the window draws).
    {"webview.position",
     [](const MainWindow& w) {
         // Inner minus outer: an outer corner at (100, 50) and an inner one at (100, 80) give (0,
         // 30), the height of the title bar.
         const auto g = w.geometry();
         return point({g.inner.position.x - g.outer.position.x, g.inner.position.y - g.outer.position.y});
     }},
    {"webview.size", [](const MainWindow& w) { return size(w.geometry().inner.size); }},
};

// Operation names paired with pointers to members of WindowFlags, so one handler shape reads
// whichever flag its entry names from the value flags() returns at call time.
const std::pair<const char*, bool WindowFlags::*> kFlags[] = {
    {"window.isFullscreen", &WindowFlags::fullscreen},   {"window.isMinimized", &WindowFlags::minimized},
    {"window.isMaximized", &WindowFlags::maximized},     {"window.isFocused", &WindowFlags::focused},
    {"window.isDecorated", &WindowFlags::decorated},     {"window.isResizable", &WindowFlags::resizable},
    {"window.isMaximizable", &WindowFlags::maximizable}, {"window.isMinimizable", &WindowFlags::minimizable},
    {"window.isClosable", &WindowFlags::closable},       {"window.isVisible", &WindowFlags::visible},
    {"window.isEnabled", &WindowFlags::enabled},         {"window.isAlwaysOnTop", &WindowFlags::always_on_top},
};

class WindowService final : public Service {
public:
    const char* name() const override { return "window"; }

    // Until this runs, window_ stays null and every command is refused as if the window were
    // closed.
    void window_created(MainWindow& window) override { window_ = &window; }

    void register_commands(core::CommandRouter& router) override {
        for (const auto& [operation, query] : kQueries) {
            // An empty argument list, so the router refuses any call to these operations that
            // passes arguments.
            router.add(operation, {}, [this, query](const core::Call& call, core::Reply& reply) {
                if (const auto* window = open_window(call, reply)) reply.resolve(query(*window));
            });
        }
        for (const auto& [operation, flag] : kFlags) {
            router.add(operation, {}, [this, flag](const core::Call& call, core::Reply& reply) {
                if (const auto* window = open_window(call, reply)) reply.resolve(window->flags().*flag);
            });
        }
        // Both coordinates are required numbers, so the router has already checked them and the
        // get<double> calls below meet no other type.
        router.add("window.monitorFromPoint", {{"x", ArgType::Number}, {"y", ArgType::Number}},
                   [this](const core::Call& call, core::Reply& reply) {
                       const auto* window = open_window(call, reply);
                       if (window == nullptr) return;
                       const double x = call.args.at("x").get<double>();
                       const double y = call.args.at("y").get<double>();
                       // The first monitor in monitors() order that holds the point wins; a point
                       // on no monitor answers null.
                       for (const auto& info : window->monitors()) {
                           if (contains(info.bounds, x, y)) return reply.resolve(monitor(info));
                       }
                       reply.resolve(nullptr);
                   });
        router.add("window.toggleMaximize", {}, [this](const core::Call& call, core::Reply& reply) {
            if (auto* window = open_window(call, reply)) {
                window->toggle_maximize();
                reply.resolve();
            }
        });
        router.add("webview.toggleInspector", {}, [this](const core::Call& call, core::Reply& reply) {
            auto* window = open_window(call, reply);
            if (window == nullptr) return;
            std::string error;
            // An empty result means failure, and the text toggle_inspector wrote into error is
            // passed on; otherwise the page receives the value it holds.
            if (const auto open = window->toggle_inspector(error)) {
                reply.resolve(*open);
            } else {
                reply.reject("webview.toggleInspector failed: " + error);
            }
        });
    }

private:
    // Rejects the reply itself when it returns null, so each caller only has to return; a window
    // that was created but is no longer alive is refused the same way as no window at all.
    MainWindow* open_window(const core::Call& call, core::Reply& reply) const {
        if (window_ != nullptr && window_->alive()) return window_;
        reply.reject(std::string(call.operation) + " failed: the window is closed");
        return nullptr;
    }

    // Not owned here: set by window_created and only read through open_window, which checks
    // alive() before handing it out.
    MainWindow* window_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> make_window_service() { return std::make_unique<WindowService>(); }

}  // namespace uvra::platform

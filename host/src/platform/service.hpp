#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/command_router.hpp"

namespace uvra::platform {

class MainWindow;  // platform/main_window.hpp

// Where a service keeps its files: per-user folders named after the
// bundle identifier.
struct AppPaths {
    std::filesystem::path config;  // window state
    std::filesystem::path data;    // key-value store, app data
    std::filesystem::path cache;
};

// A local service of the host. Services are registered in a fixed order;
// each adds its commands to the one router, may inject page scripts, and
// hears when the main window is created (and may then follow the window,
// including its closing).
class Service {
public:
    virtual ~Service() = default;
    virtual const char* name() const = 0;
    virtual void register_commands(core::CommandRouter&) {}
    // Scripts run in the top frame at document start, after the shell API.
    virtual std::vector<std::string> page_scripts() const { return {}; }
    virtual void window_created(MainWindow&) {}
};

}  // namespace uvra::platform

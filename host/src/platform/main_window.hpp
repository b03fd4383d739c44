#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "core/command_router.hpp"

namespace uvra::platform {

// The one window with the web view, as the services see it.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual const std::string& label() const = 0;
    // Sends one message to a page channel; messages arrive in send order.
    virtual void deliver(core::ChannelId channel, const nlohmann::json& message) = 0;
};

}  // namespace uvra::platform

#pragma once

#include <functional>
#include <optional>
#include <string>

namespace uvra::platform::gtk {

// Hands an address to the system's default program for it, without
// blocking. `done` gets the error text, or nothing on success. Only
// addresses the link policy accepts are opened; others fail at once.
void open_external(const std::string& uri, std::function<void(std::optional<std::string> error)> done);

}  // namespace uvra::platform::gtk

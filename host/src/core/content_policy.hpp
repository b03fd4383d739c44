#pragma once

#include <string>
#include <string_view>

namespace uvra::core {

// The page's own private origin and the bridge's byte transport.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";
inline constexpr std::string_view kBridgeScheme = "ipc";
// Where a bridge on plain HTTP would answer; admitted so the page works the
// same on shells that cannot register a custom scheme for fetch.
inline constexpr std::string_view kBridgeHttpOrigin = "http://ipc.localhost";
// The local service in development: loopback, plain HTTP, port 4096.
inline constexpr std::string_view kDevelopmentOrigin = "http://127.0.0.1:4096";

// The Content-Security-Policy of every HTML answer. `service_origin` is the
// origin of the build's service address; the directive order and the
// separators are part of the format.
std::string content_policy(std::string_view service_origin);

}  // namespace uvra::core

/*
 * Builds the Content-Security-Policy from fixed directives. It admits the development origin and
 * the given service origin for connections, images and frames, and the bridge's HTTP origin for
 * connections only.
 */
#include "core/content_policy.hpp"

namespace uvra::core {

std::string content_policy(std::string_view service_origin) {
    const std::string service(service_origin);
    const std::string dev(kDevelopmentOrigin);
    std::string policy;
    policy += "default-src 'self'; ";
    policy += "script-src 'self' 'unsafe-inline'; ";
    policy += "style-src 'self' 'unsafe-inline'; ";
    policy += "connect-src 'self' ipc: " + std::string(kBridgeHttpOrigin) + " " + dev + " " + service + "; ";
    policy += "img-src 'self' blob: data: " + dev + " " + service + "; ";
    policy += "frame-src blob: " + dev + " " + service;
    return policy;
}

}  // namespace uvra::core

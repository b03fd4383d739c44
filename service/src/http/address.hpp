#pragma once

#include <string_view>

namespace uvra::http {

// A numeric loopback address: dotted IPv4 in 127.0.0.0/8, "::1", or such an
// IPv4 address mapped into IPv6 ("::ffff:127.0.0.1", as a dual-stack socket
// reports its IPv4 peers). No names: "localhost" is the caller's business.
bool is_loopback_address(std::string_view address);

}  // namespace uvra::http

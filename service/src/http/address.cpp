/*
 * Tells whether a peer address string is numeric loopback, accepting "::1" and IPv4 forms starting
 * with 127, optionally after the IPv4-mapped prefix.
 */
#include "http/address.hpp"

#include <algorithm>
#include <charconv>

namespace uvra::http {

namespace {

// Four numbers from 0 to 255, the first 127.
bool is_loopback_ipv4(std::string_view address) {
    int parts = 0;
    size_t start = 0;
    // `<=` reads the part after the last dot too; a trailing dot ("127.0.0.1.") gives an empty
    // part and fails.
    while (start <= address.size()) {
        const size_t dot = std::min(address.find('.', start), address.size());
        const std::string_view part = address.substr(start, dot - start);
        int number = -1;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        // Refuses signs, spaces, more than three digits and values over 255 in each part.
        if (part.empty() || part.size() > 3 || error != std::errc() || end != part.data() + part.size() || number > 255) {
            return false;
        }
        if (parts == 0 && number != 127) return false;
        ++parts;
        start = dot + 1;
    }
    return parts == 4;
}

}  // namespace

bool is_loopback_address(std::string_view address) {
    if (address == "::1") return true;
    constexpr std::string_view kMappedPrefix = "::ffff:";
    if (address.starts_with(kMappedPrefix)) address.remove_prefix(kMappedPrefix.size());
    return is_loopback_ipv4(address);
}

}  // namespace uvra::http

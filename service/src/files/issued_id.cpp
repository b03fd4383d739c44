/*
 * Accepts an id only when it is 1 to 64 ASCII letters or digits; anything else throws
 * std::invalid_argument.
 */
#include "files/issued_id.hpp"

#include <algorithm>
#include <stdexcept>

namespace uvra::files {

std::string_view checked_issued_id(std::string_view id) {
    const bool plain = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    if (!plain) throw std::invalid_argument("not an id the service issued");
    return id;
}

}  // namespace uvra::files

/*
 * Derives an origin from a URL by plain text slicing: it checks the scheme characters, cuts out
 * the authority, drops any credentials and lower-cases the rest.
 */
#include "core/origin.hpp"

#include <algorithm>
#include <cctype>

namespace uvra::core {
namespace {

bool is_scheme_char(char c, bool first) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) return true;
    return !first && (std::isdigit(u) || c == '+' || c == '-' || c == '.');
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::optional<std::string> origin_of(std::string_view url) {
    const auto separator = url.find("://");
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    const auto scheme = url.substr(0, separator);
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (!is_scheme_char(scheme[i], i == 0)) return std::nullopt;
    }
    auto authority = url.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    // Credentials are never part of an origin.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    if (authority.empty() || authority.front() == ':') return std::nullopt;
    return lower(scheme) + "://" + lower(authority);
}

}  // namespace uvra::core

/*
 * Reads a declared media type such as a Content-Type header. mime_essence gives the lowercased
 * "type/subtype" if both halves are tokens, and mime_parameter gives one lowercased parameter
 * value. Both split on ";" and trim spaces and tabs with trimmed, and both check tokens with
 * is_token.
 */
#include "http/mime_type.hpp"

#include <algorithm>

namespace uvra::http {

namespace {

// RFC 9110 token characters: what a type, a subtype, a parameter name and
// an unquoted parameter value consist of.
bool is_token(std::string_view text) {
    constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    // An empty text is never a token; "/" is not a mark, so "a/b/c" fails as a subtype.
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kMarks.find(ch) != std::string_view::npos;
    });
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

// Trims spaces and tabs only; all-blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::optional<std::string> mime_essence(std::string_view declared) {
    // " Text/HTML ; charset=UTF-8" gives the essence "Text/HTML", returned as "text/html".
    const std::string_view essence = trimmed(declared.substr(0, declared.find(';')));
    const size_t slash = essence.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    if (!is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1))) return std::nullopt;
    return lower(essence);
}

std::optional<std::string> mime_parameter(std::string_view declared, std::string_view name) {
    size_t at = declared.find(';');
    // Walks each ";"-separated piece in turn; pieces without "=" are skipped.
    while (at != std::string_view::npos) {
        const size_t next = declared.find(';', at + 1);
        const std::string_view parameter =
            trimmed(declared.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
        const size_t equals = parameter.find('=');
        // Only the parameter name is lowered, so `name` must be passed lowercase to match
        // anything.
        if (equals != std::string_view::npos && lower(trimmed(parameter.substr(0, equals))) == name) {
            std::string_view value = trimmed(parameter.substr(equals + 1));
            // One pair of surrounding quotes is stripped, but the inside must still be a token: a
            // quoted value with spaces or escapes gives nothing.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            if (is_token(value)) return lower(value);
            // The first parameter with that name decides, even when its value is refused.
            return std::nullopt;
        }
        at = next;
    }
    return std::nullopt;
}

}  // namespace uvra::http

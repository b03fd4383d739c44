#include "core/link_policy.hpp"

#include <array>

namespace uvra::core {
namespace {

// Longer addresses are refused outright: no browser or mail program takes
// them, and the check must stay cheap for anything a page can produce.
constexpr std::size_t kMaxLinkLength = 64 * 1024;

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Line terminators as a regular expression's "." refuses them: CR, LF and
// U+2028/U+2029 (E2 80 A8/A9 in UTF-8).
bool has_line_terminator(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') return true;
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The rule is the expression "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+"
// matched against the whole text, written out by hand: a backtracking
// regular expression recurses once per character and a long enough
// address from the page would overflow the stack.
bool is_openable_link(std::string_view target) {
    if (target.size() > kMaxLinkLength) return false;
    static constexpr std::array<std::string_view, 4> kPrefixes{"mailto:", "tel:", "http://", "https://"};
    for (const auto prefix : kPrefixes) {
        if (target.substr(0, prefix.size()) != prefix) continue;
        const auto rest = target.substr(prefix.size());
        // A word character right after the scheme, then at least one more character.
        return rest.size() >= 2 && is_word_char(rest.front()) && !has_line_terminator(rest);
    }
    return false;
}

}  // namespace uvra::core

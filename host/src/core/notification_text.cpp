/*
 * Turns arbitrary bytes into text a notification can show. Each code point is decoded, with bad
 * bytes mapped to U+FFFD. Control characters are dropped or turned into spaces, and the result is
 * re-encoded and cut to a character limit that ends in an ellipsis. Title and body differ only in
 * whether line breaks survive and in their limit. Markup escaping is a separate pass over finished
 * text.
 */
#include "core/notification_text.hpp"

#include <cstdint>

namespace uvra::core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kEllipsis = "…";

// The code point at `pos` and its length in bytes; an ill-formed sequence
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF,
// truncated) reads as one replacement character per offending byte.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t pos) {
    // Only called with pos inside the text. Bytes after the lead are read only once the length
    // check below has passed.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // Lead bytes 0xC0 and 0xC1 fall to the else branch, since they can only start an overlong
    // two-byte form. Lead bytes from 0xF5 up would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {kReplacement, 1};
    }
    // Every failure consumes just one byte, so the caller resumes at the next byte. For example,
    // E0 80 80 decodes to 0, below the 0x800 minimum, gives one U+FFFD, and the two 80 bytes then
    // give one U+FFFD each.
    if (pos + length > text.size()) return {kReplacement, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {kReplacement, 1};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {kReplacement, 1};
    return {value, length};
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string plain_text(std::string_view text, bool multi_line, std::size_t limit) {
    std::string out;
    out.reserve(text.size() < limit * 4 ? text.size() : limit * 4);
    std::size_t count = 0;
    std::size_t last_fit = 0;  // bytes that leave room for the ellipsis
    for (std::size_t pos = 0; pos < text.size();) {
        auto [c, length] = decode(text, pos);
        pos += length;
        if (c == '\n' || c == '\t') {
            if (!multi_line) c = ' ';
        } else if (c == '\r' && !multi_line) {
            c = ' ';
        } else if (is_control(c)) {
            continue;
        }
        // The cut is decided only when one more character arrives, so a text of exactly limit
        // characters is kept whole. Otherwise the output falls back to its first limit-1
        // characters plus "…", which keeps the total at limit. With limit 3, "abcd" gives "ab…".
        if (count == limit) {
            out.resize(last_fit);
            out += kEllipsis;
            return out;
        }
        append_utf8(out, c);
        ++count;
        if (count == limit - 1) last_fit = out.size();
    }
    return out;
}

}  // namespace

std::string notification_title(std::string_view text) {
    return plain_text(text, false, kNotificationTitleLimit);
}

std::string notification_body(std::string_view text) {
    return plain_text(text, true, kNotificationBodyLimit);
}

std::string escape_notification_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace uvra::core

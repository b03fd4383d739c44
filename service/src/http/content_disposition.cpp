/*
 * Builds a Content-Disposition value that names a file twice. One copy is a quoted ASCII filename
 * with unsafe characters replaced by "_". The other is a filename* percent-encoded from the UTF-8
 * bytes. ascii_fallback and percent_encoded each read the whole name, and content_disposition
 * joins their results.
 */
#include "http/content_disposition.hpp"

#include <cstdint>

namespace uvra::http {

namespace {

// RFC 8187 attr-char: what may stand unencoded in an extended value.
bool is_attr_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    constexpr std::string_view kMarks = "!#$&+-.^_`|~";
    return kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percent_encoded(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_attr_char(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // Each other byte becomes two uppercase hex digits: a space (0x20) becomes "%20", and
            // a 3-byte character becomes three escapes.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string ascii_fallback(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // One "_" per character, not per byte: skip its continuation bytes.
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
            out.push_back('_');
        } else if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            out.push_back('_');
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace

std::string content_disposition(Disposition disposition, std::string_view filename) {
    std::string value = disposition == Disposition::Attachment ? "attachment" : "inline";
    // `filename` goes in unchanged here because both helpers encode it; nothing unescaped reaches
    // the header.
    value += "; filename=\"" + ascii_fallback(filename) + "\"";
    value += "; filename*=UTF-8''" + percent_encoded(filename);
    return value;
}

}  // namespace uvra::http

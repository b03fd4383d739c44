/*
 * Decodes %XX escapes with one shared loop, decode, which hands each output character to a
 * callback. percent_decode_into writes into a caller's fixed buffer and fails once it is full;
 * percent_decode appends to a new string and fails only on a malformed escape.
 */
#include "core/percent_decoding.hpp"

namespace uvra::core {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Calls `put` for every decoded character; false on a malformed escape or
// when `put` refuses.
template <typename Put>
bool decode(std::string_view text, Put put) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // An escape needs two more characters: "%41" decodes, "%4" at the end of the text
            // fails.
            if (i + 2 >= text.size()) return false;
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return false;
            // Example: "%2F" gives 2 * 16 + 15 = 47, a '/'. Characters outside escapes, '+'
            // included, pass through unchanged.
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (!put(c)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string_view> percent_decode_into(std::string_view text, std::span<char> buffer) noexcept {
    std::size_t length = 0;
    const bool ok = decode(text, [&](char c) {
        // Refusing when the buffer is full makes decode return false, so the result is empty
        // rather than cut short.
        if (length == buffer.size()) return false;
        buffer[length++] = c;
        return true;
    });
    if (!ok) return std::nullopt;
    return std::string_view(buffer.data(), length);
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    // The output is never longer than the input, so this one reservation is enough.
    out.reserve(text.size());
    if (!decode(text, [&](char c) {
            out += c;
            return true;
        })) {
        return std::nullopt;
    }
    return out;
}

}  // namespace uvra::core

/*
 * Cleans names a client gave its files. valid_utf8 replaces bad UTF-8. safe_file_name makes a name
 * fit to be one folder entry. numbered_file_name names the n-th copy. The first two share
 * sequence_length, which reads one UTF-8 character; is_control judges each character.
 */
#include "files/file_name.hpp"

#include <cstdint>

namespace uvra::files {

namespace {

// The replacement character that valid_utf8 writes for each byte it cannot use.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at the start of `text`, or 0.
size_t sequence_length(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    // ASCII bytes stand alone.
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t min = 0;
    uint32_t value = 0;
    // The lead byte's high bits give the sequence length; a stray continuation byte or a byte from
    // F8 up matches no branch and is refused.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is ill-formed.
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below the 2-byte minimum 0x80), values past
    // U+10FFFF and UTF-16 surrogates.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

bool is_control(std::string_view character) {
    const auto lead = static_cast<uint8_t>(character[0]);
    // ASCII controls and DEL.
    if (lead < 0x20 || lead == 0x7F) return true;
    // C1 controls (U+0080 to U+009F) and the line and paragraph separators.
    if (character.size() == 2 && lead == 0xC2 && static_cast<uint8_t>(character[1]) < 0xA0) return true;
    return character == "\xE2\x80\xA8" || character == "\xE2\x80\xA9";
}

}  // namespace

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const size_t length = sequence_length(text);
        // Only the first bad byte is replaced, so a good sequence right after it survives:
        // "A\xFFB" becomes "A", the replacement, "B".
        if (length == 0) {
            out += kReplacement;
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string safe_file_name(std::string_view name, std::string_view fallback) {
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // After valid_utf8, sequence_length never returns 0 here, so the loop always advances and
    // never splits a character.
    const std::string valid = valid_utf8(name);
    std::string kept;
    std::string_view rest = valid;
    while (!rest.empty()) {
        const std::string_view character = rest.substr(0, sequence_length(rest));
        rest.remove_prefix(character.size());
        if (is_control(character)) continue;
        // Stops rather than skips, so the name keeps its beginning and the limit is never passed.
        if (kept.size() + character.size() > kMaxFileNameBytes) break;
        kept += character;
    }
    // Trims dots and spaces at both ends: "..  .hidden. " becomes "hidden"; a name made only of
    // them gives `fallback`.
    const size_t first = kept.find_first_not_of(". ");
    if (first == std::string::npos) return std::string(fallback);
    const size_t last = kept.find_last_not_of(". ");
    return kept.substr(first, last - first + 1);
}

std::string numbered_file_name(std::string_view name, int number) {
    const std::string suffix = " (" + std::to_string(number) + ")";
    size_t dot = name.rfind('.');
    // A leading dot (".bashrc") marks no extension, so the number goes at the end.
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    std::string_view extension = name.substr(dot);
    // An extension that leaves no room for the number is cut like the rest.
    if (extension.size() + suffix.size() >= kMaxEntryBytes) extension = {};
    std::string_view stem = name.substr(0, name.size() - extension.size());
    // For ("report.pdf", 2): suffix " (2)", extension ".pdf", room 255 - 4 - 4 = 247, so "report"
    // is kept whole.
    const size_t room = kMaxEntryBytes - suffix.size() - extension.size();
    if (stem.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<uint8_t>(stem[cut]) & 0xC0) == 0x80) --cut;  // never inside a character
        stem = stem.substr(0, cut);
    }
    return std::string(stem) + suffix + std::string(extension);
}

}  // namespace uvra::files

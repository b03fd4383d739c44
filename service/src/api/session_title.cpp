#include "api/session_title.hpp"

#include <cstdint>

#include "files/file_name.hpp"

namespace uvra::api {

namespace {

size_t character_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

// Spaces of any width, line breaks and control characters: what a one-line
// title shows as a single space.
bool is_blank(std::string_view character) {
    const auto lead = static_cast<uint8_t>(character[0]);
    if (character.size() == 1) return lead <= 0x20 || lead == 0x7F;
    if (character == "\xC2\xA0" || character == "\xE3\x80\x80") return true;  // no-break, ideographic space
    if (character == "\xE2\x80\xA8" || character == "\xE2\x80\xA9") return true;  // line, paragraph separator
    return character.size() == 2 && lead == 0xC2 && static_cast<uint8_t>(character[1]) < 0xA0;  // C1 controls
}

}  // namespace

std::string session_title(std::string_view message_text) {
    // Well-formed from here on, so every lead byte tells its character's length.
    const std::string text = files::valid_utf8(message_text);
    std::string title;
    size_t characters = 0;
    bool space_pending = false;
    for (size_t at = 0; at < text.size() && characters < kSessionTitleCharacters;) {
        const std::string_view character =
            std::string_view(text).substr(at, character_length(static_cast<unsigned char>(text[at])));
        at += character.size();
        if (is_blank(character)) {
            space_pending = !title.empty();
            continue;
        }
        if (space_pending) {
            // A space only between two words: none when no word fits after it.
            if (characters + 1 == kSessionTitleCharacters) break;
            title += ' ';
            ++characters;
            space_pending = false;
        }
        title += character;
        ++characters;
    }
    return title;
}

}  // namespace uvra::api

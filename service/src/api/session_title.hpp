#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uvra::api {

// At most this many characters (code points) of the first message title an
// AI session: about what a list row and the view's header show.
inline constexpr size_t kSessionTitleCharacters = 30;

// The title an untitled AI session takes from its first message: the text
// as one line (every run of white space or control characters one space,
// none at either end), ill-formed UTF-8 replaced, cut after
// kSessionTitleCharacters whole characters. "" when the text has no words.
std::string session_title(std::string_view message_text);

}  // namespace uvra::api

#pragma once

#include <string_view>

namespace uvra::core {

// Only these may be handed to the system's default handler: a mail or
// phone address, or an http(s) address, each starting with a word
// character. Anything else (file:, javascript:, custom schemes) is refused.
bool is_openable_link(std::string_view target);

}  // namespace uvra::core

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uvra::core {

// What one desktop notification may show, in characters. Longer texts are
// cut and end in "…": a notification is a glance, and the page's texts come
// from messages that may be arbitrarily long.
inline constexpr std::size_t kNotificationTitleLimit = 200;
inline constexpr std::size_t kNotificationBodyLimit = 2000;

// The title as one line of plain text: invalid UTF-8 becomes U+FFFD (the
// bus refuses invalid strings outright), line breaks and tabs become
// spaces, other control characters are dropped; cut to the title limit.
std::string notification_title(std::string_view text);

// The body as plain text: like the title, but line breaks and tabs stay;
// cut to the body limit.
std::string notification_body(std::string_view text);

// For a notification server that reads the body as markup: the characters
// it would take as markup become entities, so the text shows as written.
std::string escape_notification_markup(std::string_view text);

}  // namespace uvra::core

#pragma once

#include <string>
#include <string_view>

namespace uvra::http {

enum class Disposition { Inline, Attachment };

// A Content-Disposition value naming `filename` (UTF-8) both ways browsers
// read it: `filename*=UTF-8''<percent-encoded>` (RFC 6266 / 8187) and a
// plain `filename="…"` fallback of printable ASCII, where every other
// character, quotes and backslashes included, becomes "_". Line breaks and
// other control characters never reach the header.
std::string content_disposition(Disposition disposition, std::string_view filename);

}  // namespace uvra::http

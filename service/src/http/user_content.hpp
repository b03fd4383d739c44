#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

#include "http/content_disposition.hpp"

namespace uvra::http {

// How bytes written by users or the agent (attachments, thumbnails, and any
// later route that serves such files) are answered. The declared type is
// whatever an uploader said, so it is never trusted to be harmless: only
// types no browser runs script in are shown inline, everything else is a
// download, and every answer forbids script and takes the service's origin
// away from the document, so that even a browser that shows it cannot let
// it read what the page keeps on this origin.
struct UserContentAnswer {
    Disposition disposition = Disposition::Attachment;
    // Inline: the allowed type in lower case (text/plain with its charset
    // when well-formed, else UTF-8); downloads: application/octet-stream, so that nothing made
    // from the answer (a blob, a cached copy) carries an active type.
    std::string content_type;
};

// Inline for raster images (PNG, APNG, JPEG, GIF, WebP, BMP, AVIF, icons),
// PDF, plain text, audio/* and video/*, matched on the type's essence in any
// letter case, parameters allowed; a download for anything else, malformed
// and empty types included.
UserContentAnswer user_content_answer(std::string_view declared_type);

// The policy every user-content answer carries: no script, no plugin, no
// fetches, an opaque origin (sandbox); the browser's own image, media and
// PDF viewers still show the file.
inline constexpr std::string_view kUserContentPolicy =
    "default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'; sandbox";

// Answers `bytes` as user content named `filename`: the type and disposition
// above, X-Content-Type-Options nosniff, the policy above, and byte ranges
// (see send_file_bytes).
void send_user_content(const httplib::Request& request, httplib::Response& response, std::string bytes,
                       std::string_view declared_type, std::string_view filename);

}  // namespace uvra::http

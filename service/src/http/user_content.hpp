#pragma once

#include <httplib.h>

#include <filesystem>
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

// Files whose type the service determined itself, from the file's name and
// bytes (workspace files), rather than took from an uploader: the type is
// sent as it is, so that a preview can tell what the file is, and only the
// types above are ever `inline`; everything else (HTML and SVG included),
// and every file when `download` is asked, is an `attachment`, so that a
// browser that navigates to it saves it instead of showing it. The same
// headers as send_user_content; the bytes are streamed from disk
// (send_file_from_disk). Returns false, answering nothing, when the file
// cannot be opened.
bool send_user_file(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& file,
                    std::string_view content_type, std::string_view filename, bool download);

}  // namespace uvra::http

#include "http/user_content.hpp"

#include <algorithm>
#include <array>

#include "http/file_response.hpp"
#include "http/mime_type.hpp"

namespace uvra::http {

namespace {

constexpr std::string_view kDownloadType = "application/octet-stream";

// Raster formats only: SVG is a document that runs script.
constexpr std::array<std::string_view, 11> kInlineTypes = {
    "image/png",  "image/apng", "image/jpeg", "image/gif",     "image/webp",  "image/bmp",
    "image/avif", "image/x-icon", "image/vnd.microsoft.icon", "application/pdf", "text/plain",
};
// Every subtype: a browser plays these or offers them for download, and
// never parses them as a document.
constexpr std::array<std::string_view, 2> kInlineFamilies = {"audio/", "video/"};

bool shown_inline(const std::string& essence) {
    if (std::find(kInlineTypes.begin(), kInlineTypes.end(), essence) != kInlineTypes.end()) return true;
    return std::any_of(kInlineFamilies.begin(), kInlineFamilies.end(),
                       [&](std::string_view family) { return essence.starts_with(family); });
}

void set_user_content_headers(httplib::Response& response, Disposition disposition, std::string_view filename) {
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Content-Security-Policy", std::string(kUserContentPolicy));
    response.set_header("Content-Disposition", content_disposition(disposition, filename));
}

}  // namespace

UserContentAnswer user_content_answer(std::string_view declared_type) {
    const std::optional<std::string> essence = mime_essence(declared_type);
    if (!essence || !shown_inline(*essence)) return {Disposition::Attachment, std::string(kDownloadType)};
    std::string type = *essence;
    // Browsers declare no charset for text files, and read an unlabelled one
    // as Windows-1252; what this service's users and agent write is UTF-8.
    if (type == "text/plain") type += "; charset=" + mime_parameter(declared_type, "charset").value_or("utf-8");
    return {Disposition::Inline, std::move(type)};
}

void send_user_content(const httplib::Request& request, httplib::Response& response, std::string bytes,
                       std::string_view declared_type, std::string_view filename) {
    const UserContentAnswer answer = user_content_answer(declared_type);
    set_user_content_headers(response, answer.disposition, filename);
    send_file_bytes(request, response, std::move(bytes), answer.content_type);
}

bool send_user_file(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& file,
                    std::string_view content_type, std::string_view filename, bool download) {
    const std::optional<std::string> essence = mime_essence(content_type);
    const bool inline_allowed = !download && essence && shown_inline(*essence);
    set_user_content_headers(response, inline_allowed ? Disposition::Inline : Disposition::Attachment, filename);
    return send_file_from_disk(request, response, file, content_type);
}

}  // namespace uvra::http

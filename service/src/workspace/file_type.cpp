/*
 * Picks the media type a workspace file is served with. A name with a known extension is looked up
 * in a fixed table, and only otherwise are the leading bytes sniffed. Sniffing tries fixed
 * signatures in order, then a UTF-8 check with a markdown heading test, and ends at
 * application/octet-stream.
 */
#include "workspace/file_type.hpp"

#include <cstdint>
#include <utility>

namespace uvra::workspace {

namespace {

// Matched exactly against a lower-cased extension, so every key must be lower case; several
// extensions may share one type.
constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"avif", "image/avif"},
    {"txt", "text/plain; charset=utf-8"},
    {"log", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"markdown", "text/markdown; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"zip", "application/zip"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
};

// The part after the last dot of the name, lower case; none when the dot
// is missing or first (".env" has none).
std::string extension_of(std::string_view name) {
    // "Report.final.PDF" finds the last '.', so the result is "pdf". A name ending in '.' gives an
    // empty extension, which no key matches, so its bytes are sniffed.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

// Well-formed UTF-8 without NUL; a sequence cut off by the end of `head`
// is allowed, since only the start of the file is looked at.
bool is_utf8_text(std::string_view head) {
    size_t i = 0;
    while (i < head.size()) {
        const auto lead = static_cast<uint8_t>(head[i]);
        if (lead == 0) return false;
        size_t length = 1;
        // Only leads 0xC2 to 0xF4 start a multi-byte sequence. Continuation bytes used as leads,
        // 0xC0, 0xC1 and anything above 0xF4 reject the head. For "é" (C3 A9) the length is 2.
        if (lead >= 0x80) {
            if (lead >= 0xC2 && lead <= 0xDF) {
                length = 2;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                length = 3;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                length = 4;
            } else {
                return false;
            }
            for (size_t k = 1; k < length; ++k) {
                // A sequence cut off by the end of head ends the scan as text, since a cut head
                // can split a character.
                if (i + k >= head.size()) return true;
                if ((static_cast<uint8_t>(head[i + k]) & 0xC0) != 0x80) return false;
            }
        }
        i += length;
    }
    return true;
}

// The first line with anything but white space is "#" … "######" and a space.
bool starts_with_heading(std::string_view text) {
    // A UTF-8 byte order mark is skipped so that it does not hide a heading.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    const std::string_view line = text.substr(first);
    const size_t hashes = line.find_first_not_of('#');
    // For "## Notes" hashes is 2 and line[2] is a space, so the result is true. "#tag" and
    // "####### x" fail, and a line of only '#' gives npos.
    return hashes >= 1 && hashes <= 6 && hashes != std::string_view::npos && line[hashes] == ' ';
}

std::string sniffed_type(std::string_view head) {
    if (head.starts_with("%PDF-")) return "application/pdf";
    if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "image/gif";
    // The size check keeps substr(8, 4) from reading past a short head.
    if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";
    if (head.starts_with(std::string_view("PK\x03\x04", 4))) return "application/zip";
    // Text that passes the UTF-8 check, the binary signatures already ruled out, is plain unless
    // its first non-blank line is a heading.
    if (is_utf8_text(head)) return starts_with_heading(head) ? "text/markdown; charset=utf-8" : "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

std::string file_type(std::string_view name, std::string_view head) {
    const std::string extension = extension_of(name);
    for (const auto& [known, type] : kByExtension) {
        if (extension == known) return std::string(type);
    }
    // Sniffing sees at most kSniffedBytes of head, however much the caller passes.
    return sniffed_type(head.substr(0, kSniffedBytes));
}

}  // namespace uvra::workspace

/*
 * Picks a Content-Type by matching the lowercased extension against a fixed table, with
 * application/octet-stream for anything not listed.
 */
#include "http/content_type.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace uvra::http {

namespace {

// Keys carry the leading dot and are lowercase, as content_type_for compares after lowering.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    // Browsers refuse to run module scripts served with any other type.
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".map", "application/json; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "application/xml; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".eot", "application/vnd.ms-fontobject"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
};

}  // namespace

std::string_view content_type_for(const std::filesystem::path& file) {
    // std::filesystem takes only the last extension with its dot: "App.JS" gives ".JS", "a.tar.gz"
    // gives ".gz", and a dotfile such as ".htaccess" gives none.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    // A linear scan with exact matches; an empty extension matches nothing.
    for (const auto& [suffix, type] : kTypes) {
        if (extension == suffix) return type;
    }
    return "application/octet-stream";
}

}  // namespace uvra::http

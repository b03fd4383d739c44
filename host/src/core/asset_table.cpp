/*
 * Looks up the page files compiled into the program and serves them. A request path is
 * percent-decoded into a fixed stack buffer and checked, then tried against a two-level hash
 * table, first as given, then with ".html", then with "/index.html". Each probe compares a single
 * candidate slot. decompress_asset then expands the Brotli data into a caller buffer of exactly
 * the recorded size, and content_type_for and is_html_path classify a path by its last extension.
 */
#include "core/asset_table.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "core/percent_decoding.hpp"
#include "core/perfect_hash.hpp"

namespace uvra::core {
namespace {

// Compares against head+tail without building the joined string: key "/about.html" matches head
// "/about" with tail ".html".
bool equals_concatenation(std::string_view key, std::string_view head, std::string_view tail) {
    return key.size() == head.size() + tail.size() && key.substr(0, head.size()) == head &&
           key.substr(head.size()) == tail;
}

// A dot counts only in the last segment: "/a/b.js" gives "js", while "/v1.2/readme" gives an empty
// extension.
std::string_view extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

// Only `a` is lowered, and `b` is compared as it stands, so callers pass `b` in lower case, as
// every literal in this file is.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// Table keys contain none of these, so refusing them changes no answer; it
// makes the rule explicit that no request names anything outside the page
// folder, whatever the table holds.
bool is_acceptable_request_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    for (const char c : path) {
        if (c == '\0' || c == '\\') return false;
    }
    // The path is split into segments between slashes, so "/a/../b" meets the segment ".." and is
    // refused; a trailing slash adds one last empty segment.
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, end - start);
        if (segment == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

// The first hash, with seed 0, picks a bucket; that bucket's seed rehashes the key into the only
// slot it can occupy, so one comparison settles a hit or a miss. Both spans are checked for
// emptiness first, so the modulo never divides by zero.
const Asset* find_asset(const AssetTable& table, std::string_view head, std::string_view tail) noexcept {
    if (table.assets.empty() || table.seeds.empty()) return nullptr;
    const auto bucket = hash_key(0, head, tail) % table.seeds.size();
    const auto slot = hash_key(table.seeds[bucket], head, tail) % table.assets.size();
    const Asset& candidate = table.assets[slot];
    return equals_concatenation(candidate.path, head, tail) ? &candidate : nullptr;
}

const Asset* resolve_asset(const AssetTable& table, std::string_view request_path) noexcept {
    // No page path comes close to this length; longer requests find nothing.
    std::array<char, 2048> buffer;
    // A request that fails to decode, or does not fit the buffer, resolves to nothing.
    const auto decoded = percent_decode_into(request_path, buffer);
    if (!decoded) return nullptr;
    const auto path = *decoded;
    // The root maps to the entry page before the path checks.
    if (path == "/" || request_path.empty()) return find_asset(table, "/index.html");
    // The checks run on the decoded text, so "/%2E%2E/x" is refused just as "/../x" is.
    if (!is_acceptable_request_path(path)) return nullptr;
    if (const Asset* exact = find_asset(table, path)) return exact;
    // "/about" finds "/about.html".
    if (const Asset* page = find_asset(table, path, ".html")) return page;
    // One trailing slash is trimmed, so "/docs/" and "/docs" both look up "/docs/index.html".
    const auto folder = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    return find_asset(table, folder, "/index.html");
}

bool decompress_asset(const Asset& asset, std::span<std::uint8_t> out) noexcept {
    // The exact-size rule means the decoder can neither truncate the output nor write past it.
    if (out.size() != asset.size) return false;
    std::uint8_t scratch = 0;  // an empty file still needs a valid output pointer
    std::size_t decoded = out.size();
    // `decoded` goes in as the buffer capacity and comes out as the bytes written; success also
    // requires that count to equal the recorded size.
    const auto result =
        BrotliDecoderDecompress(asset.compressed_size, asset.data, &decoded, out.empty() ? &scratch : out.data());
    return result == BROTLI_DECODER_RESULT_SUCCESS && decoded == asset.size;
}

std::string_view content_type_for(std::string_view path) noexcept {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"map", "application/json; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"eot", "application/vnd.ms-fontobject"},
    }};
    // A linear scan of 19 entries, case-insensitive on the path side: "/A.PNG" is image/png, and a
    // path with no extension is application/octet-stream.
    const auto extension = extension_of(path);
    for (const auto& [ext, type] : kTypes) {
        if (iequals(extension, ext)) return type;
    }
    return "application/octet-stream";
}

bool is_html_path(std::string_view path) noexcept {
    const auto extension = extension_of(path);
    // Uses the same extension rule as content_type_for, so this is true exactly for the paths
    // typed text/html.
    return iequals(extension, "html") || iequals(extension, "htm");
}

}  // namespace uvra::core

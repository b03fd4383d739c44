#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace uvra::core {

// One file of the page folder, Brotli-compressed into the program.
struct Asset {
    std::string_view path;  // "/js/main.js"
    const std::uint8_t* data;
    std::size_t compressed_size;
    std::size_t size;  // decompressed
};

// A perfect-hash table over the page's paths (hash and displace): bucket
// `hash_key(0, path) % seeds.size()` names the seed whose hash places the
// path in its own slot of `assets`. Static data; nothing is built at start.
struct AssetTable {
    std::span<const Asset> assets;
    std::span<const std::uint32_t> seeds;
};

// The page folder as compiled into this program.
const AssetTable& page_assets();

// Exact lookup of head+tail, without allocating.
const Asset* find_asset(const AssetTable& table, std::string_view head, std::string_view tail = {}) noexcept;

// The asset for a request path: the path itself, else the path with
// ".html", else with "/index.html"; the root is the entry page. Null when
// none exists or the path could name something outside the page folder.
const Asset* resolve_asset(const AssetTable& table, std::string_view path) noexcept;

// Decompresses into `out`, which must hold exactly asset.size bytes.
bool decompress_asset(const Asset& asset, std::span<std::uint8_t> out) noexcept;

// Content type by file extension; text types carry a UTF-8 charset.
std::string_view content_type_for(std::string_view path) noexcept;

// True for the types that get the content policy.
bool is_html_path(std::string_view path) noexcept;

}  // namespace uvra::core

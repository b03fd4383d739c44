/*
 * Checks the compiled-in asset tables against the folders named by UVRA_PAGE_DIR and
 * UVRA_FIXTURE_PAGE_DIR: every visible file must resolve under its own path and decompress to the
 * same bytes. It also checks that requests fall back to pages and folder indexes, that malformed
 * or escaping paths resolve to nothing, that decompression refuses a wrong buffer, and that
 * content types follow the extension.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/asset_table.hpp"

namespace uvra_test {
const uvra::core::AssetTable& fixture_assets();
}

namespace {

namespace fs = std::filesystem;
using uvra::core::Asset;
using uvra::core::AssetTable;

// A file that cannot be opened yields an empty vector rather than an error, so it shows up only as
// a content mismatch.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> contents(const Asset& asset) {
    // Sized to the asset's uncompressed size before decompress_asset fills it; on failure the test
    // is marked failed but the buffer is still returned.
    std::vector<std::uint8_t> out(asset.size);
    EXPECT_TRUE(uvra::core::decompress_asset(asset, out)) << asset.path;
    return out;
}

// Every file of a folder, keyed as the table keys it; hidden files are not page files.
std::set<std::string> page_files(const fs::path& root) {
    std::set<std::string> keys;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto name = it->path().filename().string();
        // A hidden folder is skipped whole: disabling recursion keeps the iterator out of it, so
        // none of its files reach the key set.
        if (name.front() == '.') {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) keys.insert("/" + fs::relative(it->path(), root).generic_string());
    }
    return keys;
}

void expect_round_trip(const AssetTable& table, const fs::path& root) {
    const auto keys = page_files(root);
    // Equal counts plus each key resolving to itself mean the table holds exactly the folder's
    // visible files, no more and no fewer.
    ASSERT_EQ(table.assets.size(), keys.size());
    for (const auto& key : keys) {
        const Asset* asset = uvra::core::resolve_asset(table, key);
        ASSERT_NE(asset, nullptr) << key;
        EXPECT_EQ(asset->path, key);
        // The leading slash is dropped first, because joining root with an absolute path would
        // replace root instead of appending to it.
        EXPECT_TRUE(contents(*asset) == read_bytes(root / key.substr(1))) << key << " differs from the file";
    }
}

TEST(AssetTable, RealPageFolderRoundTripsByteForByte) {
    expect_round_trip(uvra::core::page_assets(), UVRA_PAGE_DIR);
}

TEST(AssetTable, FixtureFolderRoundTripsIncludingOddNamesAndEmptyFiles) {
    expect_round_trip(uvra_test::fixture_assets(), UVRA_FIXTURE_PAGE_DIR);
    // Hidden files stay out of the table even when asked for by exact name through find_asset.
    EXPECT_EQ(uvra::core::find_asset(uvra_test::fixture_assets(), "/.hidden"), nullptr);
}

TEST(AssetTable, FallbacksFindPagesAndFolderIndexes) {
    const auto& table = uvra_test::fixture_assets();
    const struct {
        const char* request;
        const char* served;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/js/app.js", "/js/app.js"},
        {"/nested/deeper/styl%20%C3%A9.css", "/nested/deeper/styl é.css"},
    };
    for (const auto& c : cases) {
        const Asset* asset = uvra::core::resolve_asset(table, c.request);
        ASSERT_NE(asset, nullptr) << c.request;
        EXPECT_EQ(asset->path, c.served) << c.request;
    }
}

TEST(AssetTable, MissingAndHostilePathsFindNothing) {
    const auto& table = uvra_test::fixture_assets();
    // Dot segments written plainly or percent-encoded, case and leading-slash mismatches,
    // backslashes, broken escapes, doubled slashes and double encoding must all find nothing, even
    // where decoding would land on a real file.
    for (const char* request : {
             "/missing.js", "/js", "/index.htm", "/INDEX.HTML", "index.html", "/../index.html",
             "/js/../index.html", "/%2e%2e/index.html", "/js/%2E%2E/index.html", "/docs/..", "/index.html%00",
             "/index.html\\", "/js%5capp.js", "/%", "/%zz", "/%2", "/docs%2findex.html/..",
             "//index.html", "/js//app.js", "/%252e%252e/index.html",
         }) {
        EXPECT_EQ(uvra::core::resolve_asset(table, request), nullptr) << request;
    }
    // The explicit length of 15 keeps the embedded NUL and the ".js" after it; a plain C string
    // would end at the NUL.
    const std::string with_nul("/index.html\0.js", 15);
    EXPECT_EQ(uvra::core::resolve_asset(table, with_nul), nullptr);
    EXPECT_EQ(uvra::core::resolve_asset(table, "/" + std::string(5000, 'a')), nullptr);
}

TEST(AssetTable, DecompressionRefusesAWrongBuffer) {
    const Asset* asset = uvra::core::resolve_asset(uvra_test::fixture_assets(), "/index.html");
    ASSERT_NE(asset, nullptr);
    std::vector<std::uint8_t> too_small(asset->size - 1);
    EXPECT_FALSE(uvra::core::decompress_asset(*asset, too_small));
    Asset damaged = *asset;
    // The same length as the real compressed data but all 0xff, so only the content is wrong;
    // garbage must outlive the call because damaged.data points into it.
    std::vector<std::uint8_t> garbage(asset->compressed_size, 0xff);
    damaged.data = garbage.data();
    std::vector<std::uint8_t> out(asset->size);
    EXPECT_FALSE(uvra::core::decompress_asset(damaged, out));
}

TEST(AssetTable, ContentTypesFollowTheExtension) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/js/main.js", "text/javascript; charset=utf-8"},
        {"/css/chat.css", "text/css; charset=utf-8"},
        {"/favicon.svg", "image/svg+xml"},
        {"/vendor/remixicon/fonts/remixicon.woff2", "font/woff2"},
        {"/vendor/remixicon/fonts/remixicon.woff", "font/woff"},
        {"/vendor/remixicon/fonts/remixicon.ttf", "font/ttf"},
        {"/vendor/remixicon/fonts/remixicon.eot", "application/vnd.ms-fontobject"},
        {"/css/ui-kit.bundle.css.map", "application/json; charset=utf-8"},
        {"/Upper.JS", "text/javascript; charset=utf-8"},
        {"/no-extension", "application/octet-stream"},
        {"/folder.d/file", "application/octet-stream"},
    };
    // Matching ignores case ("/Upper.JS") and looks only after the final slash, so ".css.map" maps
    // as JSON and "/folder.d/file" counts as having no extension.
    for (const auto& c : cases) EXPECT_EQ(uvra::core::content_type_for(c.path), c.type) << c.path;
    EXPECT_TRUE(uvra::core::is_html_path("/dev/ui-kit-catalog.html"));
    // Judged by the extension, not by "html" appearing anywhere in the path.
    EXPECT_FALSE(uvra::core::is_html_path("/js/html.js"));
}

}  // namespace

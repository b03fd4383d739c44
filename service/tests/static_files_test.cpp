/*
 * Tests how app::Service serves a page folder. make_page_folder writes a small tree of files under
 * a TempDir. The PageServing fixture starts a Running<app::Service> whose config names that tree
 * and a data folder, and each test talks to it through service.client(). The cases check content
 * types by extension, the .html and index.html fallbacks, JSON 404 answers for missing files,
 * folders and other methods, HEAD and byte ranges. They also check that the /health route wins
 * over a file of that name and that a config without a page folder serves no pages.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/service.hpp"
#include "support.hpp"

namespace uvra {
namespace {

using nlohmann::json;

// A small page folder shaped like the real one: page, fallbacks, SDK files
// for app frames and assets of every served type.
std::filesystem::path make_page_folder(const std::filesystem::path& root) {
    // The names cover edge cases. DUSK.PNG has an upper-case extension, "has space.txt" must be
    // reached through percent-decoding, and app.js.map has a double extension. The file named
    // "health" collides with the API route.
    const std::vector<std::pair<const char*, const char*>> files = {
        {"index.html", "<!doctype html><title>home</title>"},
        {"about.html", "about page"},
        {"preview-page/index.html", "preview page"},
        {"js/app.js", "export const app = 1;"},
        {"js/worker.mjs", "export {};"},
        {"css/site.css", "body{}"},
        {"favicon.svg", "<svg/>"},
        {"_sdk/uvra-app.js", "window.sdk = 1;"},
        {"sdk/ui-kit-min.js", "ui();"},
        {"sdk/ui-kit-min.css", ".ui{}"},
        {"data/config.json", "{}"},
        {"js/app.js.map", "{\"version\":3}"},
        {"assets/wallpapers/dawn.jpg", "jpg-bytes"},
        {"assets/wallpapers/DUSK.PNG", "png-bytes"},
        {"assets/anim.gif", "gif"},
        {"assets/photo.webp", "webp"},
        {"assets/icon.ico", "ico"},
        {"vendor/remixicon/fonts/remixicon.woff2", "woff2"},
        {"vendor/remixicon/fonts/remixicon.woff", "woff"},
        {"vendor/remixicon/fonts/remixicon.ttf", "ttf"},
        {"vendor/remixicon/fonts/remixicon.eot", "eot"},
        {"notes/readme.txt", "hello"},
        {"blob.bin", "\x01\x02"},
        {"has space.txt", "spaced"},
        {"health", "a file shadowed by the API route"},
    };
    for (const auto& [name, content] : files) testing::write_file(root / name, content);
    // A folder with no index.html, to show that a folder without one answers 404 rather than a
    // listing.
    std::filesystem::create_directories(root / "empty-folder");
    return root;
}

class PageServing : public ::testing::Test {
protected:
    // Declared before service, so the folder exists when the service is constructed from its path.
    testing::TempDir dir;
    testing::Running<app::Service> service{
        app::ServiceConfig{dir.path() / "data", make_page_folder(dir.path() / "page")}};
};

TEST_F(PageServing, ServesFilesWithFallbacksAndContentTypes) {
    struct Case {
        const char* path;
        const char* content_type;
        const char* body;
    };
    // "/about" resolves to about.html, and "/preview-page" with or without a slash resolves to its
    // index.html. A query string is ignored, and a doubled slash still finds the file.
    const std::vector<Case> cases = {
        {"/", "text/html; charset=utf-8", "<!doctype html><title>home</title>"},
        {"/index.html", "text/html; charset=utf-8", "<!doctype html><title>home</title>"},
        {"/about", "text/html; charset=utf-8", "about page"},
        {"/preview-page", "text/html; charset=utf-8", "preview page"},
        {"/preview-page/", "text/html; charset=utf-8", "preview page"},
        {"/preview-page/index.html?url=x&token=y", "text/html; charset=utf-8", "preview page"},
        {"/js/app.js", "text/javascript; charset=utf-8", "export const app = 1;"},
        {"/js/worker.mjs", "text/javascript; charset=utf-8", "export {};"},
        {"/css/site.css", "text/css; charset=utf-8", "body{}"},
        {"/favicon.svg", "image/svg+xml", "<svg/>"},
        {"/_sdk/uvra-app.js", "text/javascript; charset=utf-8", "window.sdk = 1;"},
        {"/sdk/ui-kit-min.js", "text/javascript; charset=utf-8", "ui();"},
        {"/sdk/ui-kit-min.css", "text/css; charset=utf-8", ".ui{}"},
        {"/data/config.json", "application/json; charset=utf-8", "{}"},
        {"/js/app.js.map", "application/json; charset=utf-8", "{\"version\":3}"},
        {"/assets/wallpapers/dawn.jpg", "image/jpeg", "jpg-bytes"},
        {"/assets/wallpapers/DUSK.PNG", "image/png", "png-bytes"},
        {"/assets/anim.gif", "image/gif", "gif"},
        {"/assets/photo.webp", "image/webp", "webp"},
        {"/assets/icon.ico", "image/x-icon", "ico"},
        {"/vendor/remixicon/fonts/remixicon.woff2", "font/woff2", "woff2"},
        {"/vendor/remixicon/fonts/remixicon.woff", "font/woff", "woff"},
        {"/vendor/remixicon/fonts/remixicon.ttf", "font/ttf", "ttf"},
        {"/vendor/remixicon/fonts/remixicon.eot", "application/vnd.ms-fontobject", "eot"},
        {"/notes/readme.txt", "text/plain; charset=utf-8", "hello"},
        {"/blob.bin", "application/octet-stream", "\x01\x02"},
        {"/has%20space.txt", "text/plain; charset=utf-8", "spaced"},
        {"/js//app.js", "text/javascript; charset=utf-8", "export const app = 1;"},
    };
    auto client = service.client();
    for (const Case& c : cases) {
        // Tags each failure with the path it came from.
        SCOPED_TRACE(c.path);
        const auto result = client.Get(c.path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), c.content_type);
        EXPECT_EQ(result->body, c.body);
    }
}

TEST_F(PageServing, MissingFilesAndFoldersAnswerJsonNotFound) {
    auto client = service.client();
    // "/js/" is a folder with no index.html. "/preview-page/missing" is a missing file inside a
    // folder that has one, and it must not fall back to that index.
    for (const char* path : {"/missing.js", "/js/", "/empty-folder", "/empty-folder/",
                             "/preview-page/missing"}) {
        SCOPED_TRACE(path);
        const auto result = client.Get(path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 404);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(json::parse(result->body), (json{{"error", "not found"}}));
    }
    // Files are read-only: other methods do not reach them.
    const auto post = client.Post("/index.html", "{}", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 404);
    EXPECT_TRUE(json::parse(post->body).contains("error"));
}

TEST_F(PageServing, HeadReportsTypeAndSizeWithoutABody) {
    const auto head = service.client().Head("/js/app.js");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    // The answer reports the file's 21 bytes even though no body is sent.
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(std::string("export const app = 1;").size()));
    EXPECT_TRUE(head->body.empty());
}

TEST_F(PageServing, RangeRequestsGetTheirPartAndNeverCutJsonAnswers) {
    struct Case {
        const char* path;
        const char* range;
        int status;
        const char* content_range;  // "" when absent
        const char* body;           // nullptr: a JSON error body
    };
    // "/assets/wallpapers/dawn.jpg" holds the 9 bytes "jpg-bytes".
    const std::vector<Case> cases = {
        {"/assets/wallpapers/dawn.jpg", "bytes=0-0", 206, "bytes 0-0/9", "j"},
        {"/assets/wallpapers/dawn.jpg", "bytes=4-", 206, "bytes 4-8/9", "bytes"},
        {"/assets/wallpapers/dawn.jpg", "bytes=-3", 206, "bytes 6-8/9", "tes"},
        {"/assets/wallpapers/dawn.jpg", "bytes=-30", 206, "bytes 0-8/9", "jpg-bytes"},
        {"/assets/wallpapers/dawn.jpg", "bytes=2-100", 206, "bytes 2-8/9", "g-bytes"},
        {"/assets/wallpapers/dawn.jpg", "bytes=0-0,2-3", 200, "", "jpg-bytes"},  // several ranges: the whole file
        {"/assets/wallpapers/dawn.jpg", "bytes=9-", 416, "bytes */9", nullptr},
        // Malformed ranges are refused by the library before routing.
        {"/assets/wallpapers/dawn.jpg", "bytes=5-2", 416, "", nullptr},
        {"/assets/wallpapers/dawn.jpg", "bytes=abc", 416, "", nullptr},
        {"/missing.jpg", "bytes=0-0", 404, "", nullptr},
        {"/health", "bytes=0-0", 200, "", R"({"initialized":false,"status":"ok"})"},
    };
    auto client = service.client();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.range);
        const auto result = client.Get(c.path, {{"Range", c.range}});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->get_header_value("Content-Range"), c.content_range);
        if (c.body != nullptr) {
            EXPECT_EQ(result->body, c.body);
        } else {
            // Parsing without exceptions yields a value that is not an object when the body is not
            // JSON, so the check fails instead of throwing.
            const json body = json::parse(result->body, nullptr, false);
            EXPECT_TRUE(body.is_object() && body.contains("error")) << result->body;
        }
    }
}

TEST_F(PageServing, ApiRoutesTakePrecedenceOverFiles) {
    const auto result = service.client().Get("/health");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(json::parse(result->body)["status"], "ok");
}

TEST(PageServingDisabled, WithoutAPageFolderPagePathsAnswerJsonNotFound) {
    testing::TempDir dir;
    // std::nullopt as the page folder turns file serving off, while the API routes still answer.
    testing::Running<app::Service> service{app::ServiceConfig{dir.path() / "data", std::nullopt}};
    auto client = service.client();
    for (const char* path : {"/", "/index.html", "/js/app.js"}) {
        const auto result = client.Get(path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 404) << path;
        EXPECT_TRUE(json::parse(result->body).contains("error")) << path;
    }
    const auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

}  // namespace
}  // namespace uvra

/*
 * Checks that static file serving never reads outside the page folder. Two unit tests cover
 * files::safe_segments, which splits a request path into segments or refuses it, and
 * files::is_within, a containment check by whole path components. The HTTP fixture builds a
 * temporary tree with secrets beside the page folder and symlinks that point both inside and
 * outside it, then starts app::Service on that tree. Requests are sent raw, so hostile paths reach
 * the server without a client normalising them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/service.hpp"
#include "files/confined_path.hpp"
#include "support.hpp"

namespace uvra {
namespace {

namespace fs = std::filesystem;

TEST(PathConfinement, SafeSegmentsRefuseAnythingThatCouldClimbOrBeReinterpreted) {
    // Accepted: repeated slashes collapse and "a..b" passes, since only whole "." or ".." segments
    // climb. Refused: empty or relative input, ".", "..", a dot-leading segment, backslashes, NUL,
    // newlines and any percent escape.
    const std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> cases = {
        {"/", std::vector<std::string>{}},
        {"/a/b.js", std::vector<std::string>{"a", "b.js"}},
        {"//a///b/", std::vector<std::string>{"a", "b"}},
        {"/a..b/c", std::vector<std::string>{"a..b", "c"}},
        {"/笔记/a b.txt", std::vector<std::string>{"笔记", "a b.txt"}},
        {"", std::nullopt},
        {"a/b", std::nullopt},
        {"/..", std::nullopt},
        {"/a/../b", std::nullopt},
        {"/a/./b", std::nullopt},
        {"/.git/config", std::nullopt},
        {"/a\\..\\b", std::nullopt},
        {std::string("/a\0b", 4), std::nullopt},
        {"/a\nb", std::nullopt},
        {"/a%2e%2e", std::nullopt},
        {"/a%2fb", std::nullopt},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(files::safe_segments(input), expected) << input;
}

// "/srv/page2" starts with the same characters as "/srv/page" but is not inside it. A trailing
// slash on the root changes nothing.
TEST(PathConfinement, ContainmentComparesWholeComponents) {
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"/srv/page", "/srv/page", true},
        {"/srv/page", "/srv/page/a/b", true},
        {"/srv/page", "/srv/page2", false},
        {"/srv/page", "/srv/page2/a", false},
        {"/srv/page", "/srv", false},
        {"/srv/page", "/other", false},
        {"/srv/page/", "/srv/page/a", true},
        {"/", "/anything", true},
    };
    for (const auto& [root, inner, expected] : cases) {
        EXPECT_EQ(files::is_within(root, inner), expected) << root << " vs " << inner;
    }
}

// Layout:
//   <tmp>/secret.txt              outside, next to the page folder
//   <tmp>/page2/secret2.txt       a sibling whose name starts like the page folder's
//   <tmp>/page/                   the page folder, with links leading out of it
class PathConfinementOverHttp : public ::testing::Test {
protected:
    testing::TempDir dir;
    // The lambda runs while members are initialised. `dir` is declared first, so it already exists
    // here.
    testing::Running<app::Service> service{[this] {
        const fs::path base = dir.path();
        testing::write_file(base / "secret.txt", "TOP-SECRET-OUTSIDE");
        testing::write_file(base / "page2" / "secret2.txt", "TOP-SECRET-SIBLING");
        testing::write_file(base / "page" / "index.html", "<!doctype html>");
        testing::write_file(base / "page" / "js" / "app.js", "inside");
        testing::write_file(base / "page" / "ok.txt", "fine");
        // "escape" points at the folder holding the page folder, so every secret lies behind it.
        fs::create_directory_symlink("..", base / "page" / "escape");
        fs::create_directory_symlink(base / "page2", base / "page" / "sibling");
        fs::create_symlink("../secret.txt", base / "page" / "leak.txt");
        fs::create_symlink(base / "secret.txt", base / "page" / "leak-absolute.txt");
        // No file named "leak-fallback" exists, so a request for it can only resolve through this
        // ".html" link.
        fs::create_symlink("../secret.txt", base / "page" / "leak-fallback.html");  // reached via "/leak-fallback"
        fs::create_symlink("/etc/passwd", base / "page" / "passwd");
        fs::create_symlink("js/app.js", base / "page" / "inner-link.js");
        // Data goes under <tmp>/data, and only <tmp>/page is served.
        return app::ServiceConfig{base / "data", base / "page"};
    }()};

    static void expect_refused(const testing::RawResponse& response, const std::string& target) {
        SCOPED_TRACE(target);
        // Any of 404 or 400 counts as refused. The body must not contain either secret or the
        // passwd file's "root:", and it must be a JSON error object.
        EXPECT_TRUE(response.status == 404 || response.status == 400) << response.status;
        EXPECT_EQ(response.body.find("TOP-SECRET"), std::string::npos);
        EXPECT_EQ(response.body.find("root:"), std::string::npos);
        // Parsing without exceptions yields a discarded value on bad JSON, so is_object() fails
        // the check instead of throwing.
        const auto body = nlohmann::json::parse(response.body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body.contains("error")) << response.body;
    }
};

TEST_F(PathConfinementOverHttp, LinksThatStayInsideAreServed) {
    // Controls: the raw client works and confinement is not "refuse all links".
    EXPECT_EQ(testing::raw_get(service.port(), "/ok.txt").body, "fine");
    // A link to a file inside the folder is followed, so refusals below come from where links
    // lead, not from links as such.
    const testing::RawResponse linked = testing::raw_get(service.port(), "/inner-link.js");
    EXPECT_EQ(linked.status, 200);
    EXPECT_EQ(linked.body, "inside");
}

TEST_F(PathConfinementOverHttp, HostileRequestPathsNeverReadOutsideThePageFolder) {
    const std::vector<std::string> targets = {
        // plain and encoded climbing
        "/../secret.txt",
        "/js/../../secret.txt",
        "/./../secret.txt",
        "/..%2fsecret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt",
        "/.%2e/secret.txt",
        "/%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd",
        "/js/%2e%2e/%2e%2e/secret.txt",
        // double and overlong encodings
        "/%252e%252e/secret.txt",
        "/%252e%252e%252fsecret.txt",
        "/%c0%ae%c0%ae/secret.txt",
        "/%u002e%u002e/secret.txt",
        // backslashes, NUL and control characters
        "/..\\secret.txt",
        "/..%5csecret.txt",
        "/%5c..%5csecret.txt",
        "/%00/../secret.txt",
        "/ok.txt%00.html",
        "/..%00/secret.txt",
        "/%0a../secret.txt",
        // absolute paths and odd request targets
        "//../secret.txt",
        "//etc/passwd",
        "/%2fetc%2fpasswd",
        "secret.txt",
        "../secret.txt",
        "http://127.0.0.1/../secret.txt",
        "/....//secret.txt",
        "/%",
        "/%2",
        "/%zz/../secret.txt",
        // the sibling folder that shares the page folder's name prefix
        "/../page2/secret2.txt",
        "/..%2fpage2%2fsecret2.txt",
        // links inside the folder that point outside it
        "/escape/secret.txt",
        "/escape/page2/secret2.txt",
        "/escape",
        "/sibling/secret2.txt",
        "/leak.txt",
        "/leak-absolute.txt",
        "/leak-fallback",
        "/passwd",
        "/.hidden",
    };
    // Every target is sent both as GET and as HEAD.
    for (const std::string& target : targets) {
        expect_refused(testing::raw_get(service.port(), target), target);
        // HEAD goes through the same lookup (and has no body to check).
        const testing::RawResponse head = testing::raw_request(
            service.port(), "HEAD " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(head.status == 404 || head.status == 400) << "HEAD " << target << ": " << head.status;
    }
    // The server is still answering after all of that.
    EXPECT_EQ(testing::raw_get(service.port(), "/ok.txt").body, "fine");
}

}  // namespace
}  // namespace uvra

/*
 * Unit-tests the HTTP router, percent decoding, target path stripping and Range header parsing.
 * make_router registers handlers that each write their route's label into a shared string. After
 * match() finds a route, a test runs its handler and compares the label, then reads captured
 * parameters from the Match. The other tests call the parsing functions directly on tables of
 * inputs and expected results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/file_response.hpp"
#include "http/router.hpp"
#include "http/url.hpp"

namespace uvra {
namespace {

using http::Router;

// Each route's handler records "<METHOD> <pattern>", so a match is checked
// by the handler it chose.
Router make_router(std::string& chosen) {
    Router router;
    // Each handler keeps a reference to `chosen`, so the caller's string must outlive the returned
    // router; both tests declare it first.
    const auto route = [&router, &chosen](const char* method, const char* pattern) {
        const std::string label = std::string(method) + " " + pattern;
        router.add(method, pattern, [&chosen, label](http::RequestContext&) { chosen = label; });
    };
    route("GET", "/health");
    route("GET", "/plugin/available");
    // The literal /plugin/available is registered before this parameter route and wins for that
    // path.
    route("GET", "/plugin/:name");
    route("DELETE", "/plugin/:name");
    // A *name parameter spans several segments, as the multi-segment cases below show.
    route("GET", "/plugin/*name/icon.png");
    route("GET", "/plugin/*name/panel/*file");
    route("GET", "/conversations/:id/messages");
    route("POST", "/conversations/:id/messages");
    return router;
}

struct MatchCase {
    const char* method;
    const char* raw_path;
    const char* expected;  // label of the chosen route; "" for none
    std::vector<std::pair<std::string, std::string>> params;
};

TEST(HttpRouter, MatchesLiteralsParametersAndMultiSegmentNames) {
    std::string chosen;
    const Router router = make_router(chosen);
    // HEAD falls back to GET. Decoding happens after the path is split, so %2F stays inside its
    // segment. Empty segments, a trailing slash, relative or empty paths and bad escapes all find
    // nothing.
    const std::vector<MatchCase> cases = {
        {"GET", "/health", "GET /health", {}},
        {"HEAD", "/health", "GET /health", {}},
        {"GET", "/plugin/available", "GET /plugin/available", {}},  // the literal, added first, wins
        {"GET", "/plugin/notes", "GET /plugin/:name", {{"name", "notes"}}},
        {"DELETE", "/plugin/notes", "DELETE /plugin/:name", {{"name", "notes"}}},
        {"GET", "/plugin/a%2Fb", "GET /plugin/:name", {{"name", "a/b"}}},  // an encoded "/" stays in its segment
        {"GET", "/plugin/%E7%AC%94%E8%AE%B0", "GET /plugin/:name", {{"name", "笔记"}}},
        {"GET", "/plugin/icon.png", "GET /plugin/:name", {{"name", "icon.png"}}},
        {"GET", "/plugin/acme/notes/icon.png", "GET /plugin/*name/icon.png", {{"name", "acme/notes"}}},
        {"GET", "/plugin/acme/notes/panel/js/app.js", "GET /plugin/*name/panel/*file",
         {{"name", "acme/notes"}, {"file", "js/app.js"}}},
        {"GET", "/conversations/c%201/messages", "GET /conversations/:id/messages", {{"id", "c 1"}}},
        {"POST", "/conversations/c1/messages", "POST /conversations/:id/messages", {{"id", "c1"}}},
        {"GET", "/health/", "", {}},
        {"GET", "/conversations//messages", "", {}},
        {"GET", "/plugin//icon.png", "", {}},
        {"GET", "/nothing", "", {}},
        {"GET", "/plugin/%zz", "", {}},
        {"GET", "health", "", {}},
        {"GET", "", "", {}},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.raw_path);
        chosen.clear();
        Router::Match match = router.match(c.method, c.raw_path);
        // An empty label means the path must not match at all.
        if (std::string(c.expected).empty()) {
            EXPECT_EQ(match.outcome, Router::Outcome::NotFound);
            continue;
        }
        ASSERT_EQ(match.outcome, Router::Outcome::Found);
        httplib::Request request;
        httplib::Response response;
        // The handler is run only to see which label it writes; its request and response are
        // blank.
        http::RequestContext context{request, response, match.params};
        (*match.handler)(context);
        EXPECT_EQ(chosen, c.expected);
        for (const auto& [name, value] : c.params) EXPECT_EQ(match.params.get(name), value) << name;
    }
}

TEST(HttpRouter, KnownPathWithOtherMethodListsTheAllowedOnes) {
    std::string chosen;
    const Router router = make_router(chosen);
    const Router::Match health = router.match("POST", "/health");
    EXPECT_EQ(health.outcome, Router::Outcome::MethodNotAllowed);
    // HEAD is listed wherever GET is registered, even though no HEAD route was added.
    EXPECT_EQ(health.allowed, (std::vector<std::string>{"GET", "HEAD"}));

    const Router::Match messages = router.match("PUT", "/conversations/c1/messages");
    EXPECT_EQ(messages.outcome, Router::Outcome::MethodNotAllowed);
    EXPECT_EQ(messages.allowed, (std::vector<std::string>{"GET", "HEAD", "POST"}));
}

TEST(HttpRouter, RejectsMalformedPatternsAndUndeclaredParameters) {
    Router router;
    const auto noop = [](http::RequestContext&) {};
    // Refused patterns: empty, relative, a bare * or :, a colon inside a segment, and a percent
    // escape.
    for (const char* pattern : {"", "health", "/a/*", "/a/:", "/a/b:c", "/a/%2e"}) {
        EXPECT_THROW(router.get(pattern, noop), std::invalid_argument) << pattern;
    }
    router.get("/a/:id", noop);
    const Router::Match match = router.match("GET", "/a/1");
    // Asking for a parameter the matched pattern does not declare throws rather than returning an
    // empty value.
    EXPECT_THROW(match.params.get("other"), std::logic_error);
}

TEST(HttpUrl, PercentDecodingIsStrictAndSingle) {
    // An incomplete or non-hex escape gives nullopt, '+' stays literal, %252e is decoded once to
    // %2e, and %00 yields a NUL byte.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"/plain", "/plain"},
        {"/a%20b", "/a b"},
        {"/%2e%2E", "/.."},
        {"/%252e", "/%2e"},  // decoded once only
        {"/a+b", "/a+b"},
        {"/%00", std::string("/\0", 2)},
        {"/%", std::nullopt},
        {"/%4", std::nullopt},
        {"/%zz", std::nullopt},
        {"/%4g", std::nullopt},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(http::percent_decode(input), expected) << input;
    // The path ends at the first '?' or '#', whichever comes first.
    EXPECT_EQ(http::target_path("/a/b?token=x#frag"), "/a/b");
    EXPECT_EQ(http::target_path("/a#f?x"), "/a");
}

TEST(HttpByteRange, OnlyOneWellFormedRangeIsHonoured) {
    using Kind = http::RangeRequest::Kind;
    struct Case {
        const char* header;
        size_t size;
        Kind kind;
        size_t first;
        size_t last;
    };
    // A single range is clamped to the size: 3-20 of 10 gives 3..9, a suffix -4 gives 6..9, and
    // -40 gives 0..9. A start at or past the end, -0, or any range of an empty file is
    // unsatisfiable. Reversed, multiple, non-byte, non-numeric, signed or overflowing ranges are
    // ignored and the whole body is served.
    const std::vector<Case> cases = {
        {"", 10, Kind::Whole, 0, 0},
        {"bytes=0-0", 10, Kind::Part, 0, 0},
        {"bytes=0-", 10, Kind::Part, 0, 9},
        {"bytes=3-20", 10, Kind::Part, 3, 9},
        {"bytes=-4", 10, Kind::Part, 6, 9},
        {"bytes=-40", 10, Kind::Part, 0, 9},
        {"bytes=10-", 10, Kind::Unsatisfiable, 0, 0},
        {"bytes=-0", 10, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-0", 0, Kind::Unsatisfiable, 0, 0},
        {"bytes=-1", 0, Kind::Unsatisfiable, 0, 0},
        {"bytes=5-2", 10, Kind::Whole, 0, 0},
        {"bytes=0-1,3-4", 10, Kind::Whole, 0, 0},
        {"items=0-1", 10, Kind::Whole, 0, 0},
        {"bytes=a-b", 10, Kind::Whole, 0, 0},
        {"bytes=-", 10, Kind::Whole, 0, 0},
        {"bytes=+1-2", 10, Kind::Whole, 0, 0},
        {"bytes=18446744073709551616-", 10, Kind::Whole, 0, 0},  // does not fit: ignored, not wrapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " of " + std::to_string(c.size));
        const http::RangeRequest range = http::parse_range(c.header, c.size);
        EXPECT_EQ(range.kind, c.kind);
        if (c.kind == Kind::Part) {
            EXPECT_EQ(range.range.first, c.first);
            EXPECT_EQ(range.range.last, c.last);
        }
    }
}

}  // namespace
}  // namespace uvra

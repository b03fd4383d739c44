/*
 * Starts the service on a temporary folder holding a one-line index.html and checks the CORS
 * headers it adds to preflight and ordinary answers. lists() splits a header value at commas,
 * trims spaces and compares whole items, so the checks don't depend on order or spacing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/service.hpp"
#include "support.hpp"

namespace uvra {
namespace {

// Example: for "GET, POST" and "POST", the first token is "GET"; start then moves past the comma,
// and " POST" trims to "POST" and matches. The loop runs while start <= size so that the last item
// is read, and an empty header yields one empty token.
bool lists(const std::string& header, const std::string& item) {
    // Comma-separated, compared as whole items.
    size_t start = 0;
    while (start <= header.size()) {
        size_t end = header.find(',', start);
        if (end == std::string::npos) end = header.size();
        std::string token = header.substr(start, end - start);
        token.erase(0, token.find_first_not_of(' '));
        token.erase(token.find_last_not_of(' ') + 1);
        if (token == item) return true;
        start = end + 1;
    }
    return false;
}

class Cors : public ::testing::Test {
protected:
    testing::TempDir dir;
    // dir is declared first, so it already exists when this lambda writes the page and builds the
    // config from the data and page folders.
    testing::Running<app::Service> service{[this] {
        testing::write_file(dir.path() / "page" / "index.html", "<!doctype html>");
        return app::ServiceConfig{dir.path() / "data", dir.path() / "page"};
    }()};
};

TEST_F(Cors, PreflightOnAnyPathAllowsTheClientsMethodsAndHeaders) {
    auto client = service.client();
    // Real, static, plugin and unknown paths alike must answer the preflight.
    for (const char* path : {"/health", "/auth/login", "/conversations/c1/messages", "/no/such/route", "/index.html",
                             "/plugin/acme/notes/panel/index.html"}) {
        SCOPED_TRACE(path);
        const auto result = client.Options(path, {{"Origin", "app://localhost"},
                                                  {"Access-Control-Request-Method", "POST"},
                                                  {"Access-Control-Request-Headers", "authorization,content-type"}});
        ASSERT_TRUE(result);
        // 204 with an empty body and the request's Origin echoed back.
        EXPECT_EQ(result->status, 204);
        EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "app://localhost");
        const std::string methods = result->get_header_value("Access-Control-Allow-Methods");
        for (const char* method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"}) {
            EXPECT_TRUE(lists(methods, method)) << method << " in " << methods;
        }
        const std::string headers = result->get_header_value("Access-Control-Allow-Headers");
        for (const char* header : {"Authorization", "Content-Type", "X-Device-ID", "X-Idempotency-Key", "X-Uvra-Client",
                                   "X-Sync-Path", "Range"}) {
            EXPECT_TRUE(lists(headers, header)) << header << " in " << headers;
        }
        EXPECT_TRUE(result->body.empty());
    }
}

TEST_F(Cors, EveryAnswerIncludingFailuresAndFilesIsReadableCrossOrigin) {
    struct Case {
        const char* path;
        const char* origin;  // nullptr: no Origin header
        int status;
        const char* allow_origin;
    };
    // Files and 404s carry the header too; a "null" origin is echoed as given, and a request with
    // no Origin gets "*".
    const std::vector<Case> cases = {
        {"/health", "app://localhost", 200, "app://localhost"},
        {"/index.html", "app://localhost", 200, "app://localhost"},
        {"/no/such/route", "app://localhost", 404, "app://localhost"},
        {"/health", "null", 200, "null"},  // sandboxed app frames
        {"/health", nullptr, 200, "*"},
    };
    auto client = service.client();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " from " + (c.origin ? c.origin : "(none)"));
        httplib::Headers headers;
        if (c.origin != nullptr) headers.emplace("Origin", c.origin);
        const auto result = client.Get(c.path, headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), c.allow_origin);
        // Each answer must also expose the content headers that a cross-origin reader needs for
        // downloads and ranges.
        const std::string exposed = result->get_header_value("Access-Control-Expose-Headers");
        for (const char* header : {"Content-Type", "Content-Length", "Content-Disposition", "Content-Range"}) {
            EXPECT_TRUE(lists(exposed, header)) << header << " in " << exposed;
        }
    }
}

}  // namespace
}  // namespace uvra

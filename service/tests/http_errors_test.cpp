/*
 * Tests that the HTTP server turns every kind of failure into a JSON body with an `error` string
 * and a fitting status. `failure_routes` and `streamed_routes` build routers whose handlers echo
 * parsed JSON, throw `HttpError`, throw other exceptions or throw a non-exception value. Each test
 * runs a `Server` on one of these routers and sends requests, either through the library client or
 * as raw text through `testing::raw_request` and `raw_get`. `expect_json_error` holds the shared
 * check on status, content type and message. The cases cover unknown routes and methods, malformed
 * or deeply nested JSON, bodies at and just over one mebibyte sent three ways, and multipart
 * uploads read by the handler under a per-route size limit.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http/error.hpp"
#include "http/json.hpp"
#include "http/request_body.hpp"
#include "http/server.hpp"
#include "support.hpp"

namespace uvra {
namespace {

using nlohmann::json;
using testing::Running;

// A server with routes that exercise each kind of failure.
http::Router failure_routes() {
    http::Router router;
    // `/echo` is registered only for POST and PUT, so GET and DELETE get 405 with `Allow: POST,
    // PUT`. The handler returns the parsed body, which lets tests compare input and output.
    router.post("/echo", [](http::RequestContext& c) { http::send_json(c.response, 200, http::parse_json_body(c.request)); });
    router.put("/echo", [](http::RequestContext& c) { http::send_json(c.response, 200, http::parse_json_body(c.request)); });
    router.get("/expected", [](http::RequestContext& c) {
        // The header is set before the throw so the test can check that an error response drops
        // what the handler had already set.
        c.response.set_header("Content-Disposition", "attachment; filename=half-done.txt");
        throw http::HttpError(409, "already paired");
    });
    router.get("/boom", [](http::RequestContext& c) {
        c.response.set_header("Content-Disposition", "attachment; filename=half-done.txt");
        // The message contains "secret"; the test requires the client to see only "internal error"
        // and no trace of this text.
        throw std::runtime_error("sqlite: disk I/O error at /secret/internal/path");
    });
    // Throws an `int`, which is not an exception class, and still expects a 500 JSON error.
    router.get("/odd", [](http::RequestContext&) { throw 42; });
    return router;
}

class HttpErrors : public ::testing::Test {
protected:
    Running<http::Server> server{failure_routes(), std::nullopt};
};

void expect_json_error(int status, const std::string& content_type, const std::string& body, int expected_status,
                       const std::string& expected_message) {
    EXPECT_EQ(status, expected_status);
    EXPECT_EQ(content_type, "application/json; charset=utf-8");
    // With no callback and exceptions turned off, invalid JSON gives a discarded value rather than
    // throwing, so the assertion below fails and prints the body.
    const json parsed = json::parse(body, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << body;
    ASSERT_TRUE(parsed.contains("error") && parsed["error"].is_string()) << body;
    // An empty expected message skips the text check. The raw-request tests rely on this, since
    // the library chooses the wording there.
    if (!expected_message.empty()) {
        EXPECT_EQ(parsed["error"], expected_message);
    }
}

TEST_F(HttpErrors, EveryFailureAnswersAJsonErrorWithItsStatus) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        int status;
        const char* message;
    };
    // 404 comes before 405: an unknown path is "not found" whatever its method. The "\xff\xfe"
    // case puts bytes that are not valid UTF-8 inside a JSON string, and they must be refused as
    // invalid JSON.
    const std::vector<Case> cases = {
        {"GET", "/no/such/route", "", 404, "not found"},
        {"POST", "/no/such/route", "{}", 404, "not found"},
        {"GET", "/echo", "", 405, "method not allowed"},
        {"DELETE", "/echo", "", 405, "method not allowed"},
        {"POST", "/echo", "{\"a\":", 400, "invalid JSON body"},
        {"POST", "/echo", "{'a': 1}", 400, "invalid JSON body"},
        {"POST", "/echo", "[1, 2]", 400, "JSON body must be an object"},
        {"PUT", "/echo", "\"text\"", 400, "JSON body must be an object"},
        {"POST", "/echo", "{\"a\": \"\xff\xfe\"}", 400, "invalid JSON body"},
        {"GET", "/expected", "", 409, "already paired"},
        {"GET", "/boom", "", 500, "internal error"},
        {"GET", "/odd", "", 500, "internal error"},
    };
    auto client = server.client();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.body = c.body;
        // Every case, GET included, claims a JSON body, so only the method, path and body decide
        // the outcome.
        request.set_header("Content-Type", "application/json");
        const auto result = client.send(request);
        // A transport failure ends the whole loop and prints the library's error name.
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        expect_json_error(result->status, result->get_header_value("Content-Type"), result->body, c.status, c.message);
        // Nothing a failed handler set survives, and no internals leak.
        EXPECT_FALSE(result->has_header("Content-Disposition"));
        EXPECT_EQ(result->body.find("secret"), std::string::npos);
        if (c.status == 405) {
            EXPECT_EQ(result->get_header_value("Allow"), "POST, PUT");
        }
    }
}

TEST_F(HttpErrors, EmptyOrBlankJsonBodiesCountAsAnEmptyObject) {
    auto client = server.client();
    // Both the empty body and the whitespace-only body must be echoed back as `{}`.
    for (const char* body : {"", "  \r\n\t"}) {
        const auto result = client.Post("/echo", body, "application/json");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(json::parse(result->body), json::object());
    }
    // Non-ASCII UTF-8 text and nested arrays must come back unchanged.
    const auto result = client.Post("/echo", R"({"name":"笔记","n":[1,2]})", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(json::parse(result->body), json::parse(R"({"name":"笔记","n":[1,2]})"));
}

TEST_F(HttpErrors, RequestsTheLibraryRefusesStillGetJsonErrors) {
    // Each request is refused by the HTTP library before routing: an unknown method, an
    // unsupported HTTP version, and a 9000-character target that gets 414. Each must still get a
    // JSON error and a CORS header.
    const std::vector<std::pair<std::string, int>> cases = {
        {"BREW /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
        {"GET /echo HTTP/9.9\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 414},
    };
    for (const auto& [request, status] : cases) {
        SCOPED_TRACE(request.substr(0, 40));
        const testing::RawResponse response = testing::raw_request(server.port(), request);
        expect_json_error(response.status, response.header("Content-Type"), response.body, status, "");
        // Only checks that the header is present and not empty; its value is not checked.
        EXPECT_FALSE(response.header("Access-Control-Allow-Origin").empty());
    }
}

TEST_F(HttpErrors, LongAndOddPathsAreAnsweredNotCrashedOn) {
    // The 8000-character path stays under the length that gave 414 above, so it reaches the
    // router. The percent-encoded CR, LF and high bytes must also end in a plain 404.
    for (const std::string& target : {"/" + std::string(8000, 'a'), std::string("/a%0Ab"), std::string("/a%0D%0Ab"),
                                      std::string("/%FF%FE")}) {
        const testing::RawResponse response = testing::raw_get(server.port(), target);
        expect_json_error(response.status, response.header("Content-Type"), response.body, 404, "not found");
    }
}

// `{"a":` then arrays inside one another, `depth` levels in all.
std::string nested_arrays(size_t depth) {
    // The object counts as level 1 and each `[` as one more level. For example, depth 3 gives
    // `{"a":[[]]}`.
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST_F(HttpErrors, JsonNestedDeeperThanSixtyFourLevelsIsRefusedNotCrashedOn) {
    std::string objects_65;
    // Sixty-five nested objects with `1` innermost, then 65 closing braces.
    for (int i = 0; i < 65; ++i) objects_65 += "{\"a\":";
    objects_65 += "1" + std::string(65, '}');
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    // 64 levels pass and 65 fail. Brackets inside strings do not count, and neither does an
    // escaped quote, which does not end the string. In the last bracket case `\\` is an escaped
    // backslash, so the quote after it does end the string, and `nested_arrays(64)` inside the
    // outer object makes 65 levels.
    const std::vector<Case> cases = {
        {"64 levels", nested_arrays(64), 200},
        {"65 levels", nested_arrays(65), 400},
        {"65 levels of objects", objects_65, 400},
        {"brackets in strings", "{\"a\":\"" + std::string(100, '[') + "\"}", 200},
        {"brackets after an escaped quote", "{\"a\":\"\\\"" + std::string(100, '[') + "\"}", 200},
        {"65 levels after an escaped backslash", R"({"s":"\\","a":)" + nested_arrays(64) + "}", 400},
        // Copying or printing a value this deep would overflow the stack.
        {"half a million levels", nested_arrays(500'000), 400},
        {"a mebibyte of [", std::string(1024 * 1024, '['), 400},
    };
    auto client = server.client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = client.Post("/echo", c.body, "application/json");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        if (c.status == 200) {
            EXPECT_EQ(result->status, 200) << result->body;
            // Parsed values are compared rather than text, so any reformatting by the echo does
            // not matter.
            EXPECT_EQ(json::parse(result->body), json::parse(c.body));
        } else {
            expect_json_error(result->status, result->get_header_value("Content-Type"), result->body, c.status,
                              "JSON body nested too deeply (limit 64 levels)");
        }
    }
}

TEST_F(HttpErrors, BodiesOverOneMebibyteAre413HoweverTheyArrive) {
    constexpr size_t kLimit = 1024 * 1024;
    // A JSON object of exactly `size` bytes; it compresses well.
    const auto body_of = [](size_t size) { return "{\"a\":\"" + std::string(size - 8, 'x') + "\"}"; };
    struct Way {
        const char* name;
        std::function<httplib::Result(httplib::Client&, const std::string&)> post;
    };
    const std::vector<Way> ways = {
        {"with its length", [](httplib::Client& client, const std::string& body) {
             return client.Post("/echo", body, "application/json");
         }},
        {"in chunks", [](httplib::Client& client, const std::string& body) {
             return client.Post("/echo", [&body](size_t offset, httplib::DataSink& sink) {
                 // Sends at most 64 KiB per call, with no Content-Length. `done()` on the last
                 // slice ends the chunked body.
                 const size_t size = std::min<size_t>(64 * 1024, body.size() - offset);
                 sink.write(body.data() + offset, size);
                 if (offset + size == body.size()) sink.done();
                 return true;
             }, "application/json");
         }},
        // Small on the wire: the limit holds for what it unpacks to.
        {"gzip-compressed", [](httplib::Client& client, const std::string& body) {
             // Gzips this client's request bodies. A new client is made for each case (see below),
             // so the setting does not carry over to other requests.
             client.set_compress(true);
             return client.Post("/echo", body, "application/json");
         }},
    };
    for (const Way& way : ways) {
        // The exact limit must succeed and one byte more must fail, for each way of sending.
        for (const size_t size : {kLimit, kLimit + 1}) {
            SCOPED_TRACE(std::string(way.name) + ", " + std::to_string(size) + " bytes");
            auto client = server.client();
            const std::string body = body_of(size);
            const auto result = way.post(client, body);
            ASSERT_TRUE(result) << httplib::to_string(result.error());
            if (size <= kLimit) {
                EXPECT_EQ(result->status, 200);
                // The compact echo must match the sent body byte for byte.
                EXPECT_EQ(result->body, body);
            } else {
                expect_json_error(result->status, result->get_header_value("Content-Type"), result->body, 413,
                                  "request body too large");
            }
        }
    }
}

// Routes that read their own body: the size of each part as it arrived.
http::Router streamed_routes() {
    http::Router router;
    // `/stream` allows 4096 bytes. `read_multipart` calls the first callback at each part's start
    // and the second for each piece of its data. Sizes are summed per part, because one part's
    // data may arrive in several pieces, and `current` names the part they belong to.
    router.streamed_upload("/stream", 4096, [](http::RequestContext& c) {
        json sizes = json::object();
        std::string current;
        const auto refused = c.body->read_multipart(
            [&](const httplib::MultipartFormData& part) {
                current = part.name;
                sizes[current] = 0;
            },
            [&](std::string_view bytes) { sizes[current] = sizes[current].get<size_t>() + bytes.size(); });
        // `read_multipart` returns a status when it refuses the body, and that status is passed on
        // to the client.
        if (refused) throw http::HttpError(*refused, "refused");
        http::send_json(c.response, 200, sizes);
    });
    // Throws without reading the body at all; the raw request below relies on this.
    router.streamed_upload("/refuse", 4096, [](http::RequestContext&) { throw http::HttpError(401, "who are you"); });
    return router;
}

TEST(StreamedUploads, PartsArriveAsTheyComeWithinTheRoutesLimit) {
    Running<http::Server> server{streamed_routes(), std::nullopt};
    auto client = server.client();
    const auto fits = client.Post("/stream", httplib::MultipartFormDataItems{{"a", std::string(1000, 'a'), "a.bin", ""},
                                                                              {"b", std::string(2000, 'b'), "b.bin", ""}});
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 200);
    EXPECT_EQ(json::parse(fits->body), (json{{"a", 1000}, {"b", 2000}}));

    // 5000 bytes is over the route's 4096 limit. Since the rest of the body is left unread, the
    // connection must be closed.
    const auto over = client.Post("/stream", httplib::MultipartFormDataItems{{"a", std::string(5000, 'a'), "a.bin", ""}});
    ASSERT_TRUE(over);
    expect_json_error(over->status, over->get_header_value("Content-Type"), over->body, 413, "refused");
    EXPECT_EQ(over->get_header_value("Connection"), "close");

    // A body that is not multipart is refused with 400.
    const auto not_a_form = client.Post("/stream", "{}", "application/json");
    ASSERT_TRUE(not_a_form);
    EXPECT_EQ(not_a_form->status, 400);

    // A body the handler never read is not taken for the next request.
    const testing::RawResponse refused = testing::raw_request(
        server.port(),
        "POST /refuse HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=x\r\n"
        "Content-Length: 10\r\n\r\nGET / HTTP");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.header("Connection"), "close");
}

}  // namespace
}  // namespace uvra

/*
 * Checks how the service rejects broken JSON request bodies and bad device IDs across its routes,
 * through a service running in-process. The RequestBodies fixture starts a service with test
 * hooks, creates alice directly during SetUp and signs her in. Its send adds the bearer token when
 * a route needs one, plus an X-Device-ID header of "d". body_routes lists each body-reading route
 * with a body it would accept. The first test breaks that body by dropping or retyping each member
 * in turn, and the second sends an empty body to every route.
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

// Every route that reads a body, with the body it would accept.
struct BodyRoute {
    const char* method;
    const char* path;
    bool signed_in;  // sends the access token
    // An empty object means the route needs no members, so an empty body succeeds there.
    json valid;
};

class RequestBodies : public ::testing::Test {
protected:
    // Members are initialized in declaration order, so `dir` exists before config() reads it, and
    // `service` runs before `api` asks for its port.
    testing::TempDir dir;
    testing::Running<app::Service> service{config()};
    testing::JsonClient api{service.port()};
    std::string token;

    app::ServiceConfig config() {
        app::ServiceConfig config = testing::test_config(dir.path() / "data");
        config.test_hooks = true;  // for POST /__test/users
        return config;
    }

    void SetUp() override {
        // alice is created through the account store, not over HTTP, so SetUp does not depend on
        // the routes under test.
        service->auth().accounts().create({"alice", "pass-1234", store::Role::User, std::nullopt, std::nullopt, std::nullopt});
        // value() yields "" when the answer has no accessToken, so a failed login stops the test
        // at the next line.
        token = api.login("alice", "pass-1234", "d").body.value("accessToken", "");
        ASSERT_FALSE(token.empty());
    }

    testing::JsonAnswer send(const BodyRoute& route, const std::string& body, httplib::Headers headers = {}) {
        if (route.signed_in) headers.emplace("Authorization", "Bearer " + token);
        // The header matches the "d" used as deviceId in the valid bodies.
        headers.emplace("X-Device-ID", "d");
        return api.send(route.method, route.path, body, headers);
    }
};

const std::vector<BodyRoute>& body_routes() {
    static const std::vector<BodyRoute> routes = {
        {"POST", "/auth/setup", false, {{"username", "root"}, {"password", "pass-1234"}, {"deviceId", "d"}}},
        {"POST", "/auth/login", false, {{"username", "alice"}, {"password", "pass-1234"}, {"deviceId", "d"}}},
        {"POST", "/auth/refresh", false, {{"refreshToken", "unknown"}, {"deviceId", "d"}}},
        {"POST", "/auth/logout", false, {{"refreshToken", "unknown"}}},
        {"PUT", "/auth/password", true, {{"oldPassword", "pass-1234"}, {"newPassword", "pass-5678"}}},
        {"PATCH", "/api/app-state/wallpaper", true, json::object()},
        {"PUT", "/api/app-state/wallpaper", true, json::object()},
        {"POST", "/__test/users", false, {{"username", "bob"}, {"password", "pass-1234"}, {"role", "user"}}},
    };
    return routes;
}

TEST_F(RequestBodies, MalformedMissingOrMistypedBodiesAnswer400WithAnErrorOnEveryRoute) {
    for (const BodyRoute& route : body_routes()) {
        // These six bodies are sent to every route, whatever its members.
        std::vector<std::pair<std::string, std::string>> bodies = {
            {"truncated JSON", "{\"a\":"},
            {"not JSON", "username=alice"},
            {"an array", "[]"},
            {"a string", "\"text\""},
            {"a number", "42"},
            {"null", "null"},
        };
        // Each member yields one body without it and four with it replaced by a number, a bool, an
        // array and an object. The login route, for example, gets 6 + 3 + 12 = 21 bodies, while
        // the wallpaper routes get only the six generic ones.
        for (const auto& [member, value] : route.valid.items()) {
            json missing = route.valid;
            missing.erase(member);
            bodies.emplace_back("without " + member, missing.dump());
            for (const json& wrong : {json(42), json(true), json::array({"x"}), json::object()}) {
                json mistyped = route.valid;
                mistyped[member] = wrong;
                bodies.emplace_back(member + " as " + wrong.dump(), mistyped.dump());
            }
        }
        for (const auto& [name, body] : bodies) {
            SCOPED_TRACE(std::string(route.method) + " " + route.path + ": " + name);
            const testing::JsonAnswer answer = send(route, body);
            EXPECT_EQ(answer.status, 400) << answer.body;
            // Errors must come back as UTF-8 JSON, not as plain text.
            EXPECT_EQ(answer.content_type, "application/json; charset=utf-8");
            EXPECT_FALSE(answer.error().empty()) << answer.body;
        }
    }
}

TEST_F(RequestBodies, AnEmptyBodyCountsAsAnEmptyObject) {
    for (const BodyRoute& route : body_routes()) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        const testing::JsonAnswer answer = send(route, "");
        // Only the two wallpaper routes have an empty valid body and answer 200; every other route
        // must answer 400 and name a missing field.
        const bool needs_members = !route.valid.empty();
        EXPECT_EQ(answer.status, needs_members ? 400 : 200) << answer.body;
        if (needs_members) {
            EXPECT_NE(answer.error().find("missing field"), std::string::npos) << answer.body;
        }
    }
}

// The device ID must be present in both body and header and equal in both, compared
// case-sensitively, and be 1 to 128 characters of ASCII without spaces.
TEST_F(RequestBodies, TheDeviceIdMustBeSaneAndMatchTheHeader) {
    struct Case {
        const char* name;
        json device_id;
        std::optional<std::string> header;
        const char* mentioned;
    };
    const std::vector<Case> cases = {
        {"no header", "d", std::nullopt, "X-Device-ID"},
        {"header differs", "d", "e", "X-Device-ID"},
        {"header differs in case", "d", "D", "X-Device-ID"},
        {"empty", "", "", "deviceId"},
        {"too long", std::string(129, 'a'), std::string(129, 'a'), "deviceId"},
        {"with a space", "a b", "a b", "deviceId"},
        {"not ASCII", "设备", "设备", "deviceId"},
    };
    for (const char* path : {"/auth/setup", "/auth/login", "/auth/refresh"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path) + ": " + c.name);
            // The body carries every member the three routes read, so only the device ID can be
            // the cause of the 400.
            json body = {{"username", "alice"}, {"password", "pass-1234"}, {"refreshToken", "x"}, {"deviceId", c.device_id}};
            httplib::Headers headers;
            if (c.header) headers.emplace("X-Device-ID", *c.header);
            const testing::JsonAnswer answer = api.send("POST", path, body.dump(), headers);
            EXPECT_EQ(answer.status, 400) << answer.body;
            EXPECT_NE(answer.error().find(c.mentioned), std::string::npos) << answer.body;
        }
    }
    // 128 characters, one fewer than the refused case, is still accepted.
    const json longest = {{"username", "alice"}, {"password", "pass-1234"}, {"deviceId", std::string(128, 'a')}};
    EXPECT_EQ(api.send("POST", "/auth/login", longest.dump(), {{"X-Device-ID", std::string(128, 'a')}}).status, 200);
}

TEST_F(RequestBodies, NewAccountsNeedASaneUserNameAndAPasswordOfFourCharacters) {
    struct Case {
        std::string username;
        std::string password;
        int status;
    };
    // Usernames of 1 to 64 characters without outer spaces or line breaks pass. Passwords need at
    // least four characters and at most 1024. The two-character CJK password is six bytes long yet
    // refused, while the four-character one passes, so characters are counted rather than bytes.
    // The last case reuses alice and conflicts.
    const std::vector<Case> cases = {
        {"", "pass-1234", 400},
        {" padded", "pass-1234", 400},
        {"padded ", "pass-1234", 400},
        {"line\nbreak", "pass-1234", 400},
        {std::string(65, 'a'), "pass-1234", 400},
        {"short", "abc", 400},
        {"short-cjk", "密码", 400},
        {"long", std::string(1025, 'p'), 400},
        {"四个字符", "四个字符", 200},
        {std::string(64, 'b'), "abcd", 200},
        {"alice", "pass-1234", 409},
    };
    for (const Case& c : cases) {
        // The trace shows the password's length in bytes.
        SCOPED_TRACE(c.username + " / " + std::to_string(c.password.size()));
        const json body = {{"username", c.username}, {"password", c.password}, {"role", "user"}};
        const testing::JsonAnswer answer = api.send_json("POST", "/__test/users", body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.status != 200) {
            EXPECT_FALSE(answer.error().empty());
        }
    }
}

}  // namespace
}  // namespace uvra

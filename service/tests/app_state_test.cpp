/*
 * Tests the per-app JSON state kept at /api/app-state/<app>, driven over HTTP against a service
 * running in a temporary data directory. Each test creates accounts through the service's account
 * store, logs them in through the JSON client, and then sends GET, PATCH, PUT and DELETE with the
 * returned access token. Together the tests pin down four things: the merge rules of each method,
 * isolation per user, tenant and app, concurrent writes to distinct keys, and the JSON errors that
 * refuse bad ids, oversized objects and missing tokens.
 */
#include <gtest/gtest.h>

#include <latch>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/app_state.hpp"
#include "app/service.hpp"
#include "support.hpp"

namespace uvra {
namespace {

using nlohmann::json;

class AppState : public ::testing::Test {
protected:
    // Members are built in declaration order, and that order is needed: the service's config
    // points inside dir, and the client needs the port the running service listens on.
    testing::TempDir dir;
    testing::Running<app::Service> service{testing::test_config(dir.path() / "data")};
    testing::JsonClient api{service.port()};

    // Creates the account and answers its access token.
    std::string signed_in(const std::string& username, std::optional<std::string> tenant = std::nullopt) {
        // The account is made directly in the store with a fixed password, so only the login goes
        // over HTTP; the tenant is left unset unless a caller passes one.
        service->auth().accounts().create({username, "pass-1234", store::Role::User, tenant, std::nullopt, std::nullopt});
        const testing::JsonAnswer answer = api.login(username, "pass-1234", "device-" + username);
        EXPECT_EQ(answer.status, 200) << answer.body;
        // If the login fails, the EXPECT records it and the empty token that value() falls back to
        // makes later calls unauthenticated, so they fail visibly instead of aborting here.
        return answer.body.value("accessToken", "");
    }

    // Answers the "data" member of a GET, or a null json when the answer has none.
    json data(const std::string& token, const std::string& app = "wallpaper") {
        const testing::JsonAnswer answer = api.send_as(token, "GET", "/api/app-state/" + app);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.body.value("data", json());
    }

    testing::JsonAnswer write(const std::string& token, const std::string& method, const json& body,
                              const std::string& app = "wallpaper") {
        return api.send_as(token, method, "/api/app-state/" + app, body.dump());
    }
};

// The steps share one state, so each expected object includes the effect of every earlier step.
TEST_F(AppState, PatchMergesOneLevelDeepPutReplacesAndDeleteForgets) {
    const std::string token = signed_in("alice");
    // A user who never wrote anything reads an empty object, not null or 404.
    EXPECT_EQ(data(token), json::object());

    struct Step {
        const char* method;
        json body;
        json expected;
    };
    // For example, the second PATCH yields chat {image a, blur 2}, and the third replaces chat
    // whole, so blur is gone. The first PUT then drops desktop and chat entirely.
    const std::vector<Step> steps = {
        {"PATCH", {{"desktop", "sea.jpg"}}, {{"desktop", "sea.jpg"}}},
        {"PATCH", {{"chat", {{"image", "a"}, {"blur", 2}}}}, {{"desktop", "sea.jpg"}, {"chat", {{"image", "a"}, {"blur", 2}}}}},
        // Members are replaced whole, not merged into.
        {"PATCH", {{"chat", {{"image", "b"}}}}, {{"desktop", "sea.jpg"}, {"chat", {{"image", "b"}}}}},
        // Null is a value like any other.
        {"PATCH", {{"desktop", nullptr}}, {{"desktop", nullptr}, {"chat", {{"image", "b"}}}}},
        {"PATCH", json::object(), {{"desktop", nullptr}, {"chat", {{"image", "b"}}}}},
        {"PUT", {{"token", "secret"}, {"list", {1, 2, 3}}}, {{"token", "secret"}, {"list", {1, 2, 3}}}},
        {"PUT", json::object(), json::object()},
        {"PATCH", {{"名字", "值"}}, {{"名字", "值"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.method) + " " + step.body.dump());
        const testing::JsonAnswer answer = write(token, step.method, step.body);
        // ASSERT stops the loop after a failed write, since every later expectation builds on it.
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body["data"], step.expected);
        // The write's own answer and a fresh GET must agree, so the answer cannot report a state
        // that was not stored.
        EXPECT_EQ(data(token), step.expected);
    }

    // DELETE answers {"ok": true}, and the next GET sees an empty object again.
    const testing::JsonAnswer removed = api.send_as(token, "DELETE", "/api/app-state/wallpaper");
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, (json{{"ok", true}}));
    EXPECT_EQ(data(token), json::object());
    EXPECT_EQ(api.send_as(token, "DELETE", "/api/app-state/wallpaper").status, 200) << "deleting nothing is fine";
    // An empty body (the client sends Content-Type JSON on every call) is `{}`.
    EXPECT_EQ(api.send_as(token, "PATCH", "/api/app-state/wallpaper", "").status, 200);
}

TEST_F(AppState, EachUserTenantAndAppHasItsOwnObject) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> people = {
        {"alice", "acme"}, {"bob", "acme"}, {"carol", "globex"}, {"dave", std::nullopt}};
    // Four ids, written by four people (two in tenant acme, one in globex, one with no tenant),
    // give sixteen separate objects.
    const std::vector<std::string> apps = {"wallpaper", "plugin-notes", "plugin-org%2Fnotes", "mcp-mail"};
    std::vector<std::string> tokens;
    for (const auto& [name, tenant] : people) tokens.push_back(signed_in(name, tenant));
    for (size_t p = 0; p < people.size(); ++p) {
        for (const std::string& app : apps) {
            // Each value names its writer and app, e.g. "bob/mcp-mail", so a read that reaches the
            // wrong object shows which one it reached.
            ASSERT_EQ(write(tokens[p], "PATCH", {{"owner", people[p].first + "/" + app}}, app).status, 200);
        }
    }
    for (size_t p = 0; p < people.size(); ++p) {
        for (const std::string& app : apps) {
            EXPECT_EQ(data(tokens[p], app), (json{{"owner", people[p].first + "/" + app}}));
        }
    }
    ASSERT_EQ(api.send_as(tokens[0], "DELETE", "/api/app-state/wallpaper").status, 200);
    EXPECT_EQ(data(tokens[0]), json::object());
    // bob shares alice's tenant, so this shows a delete touches only its own user's object.
    EXPECT_EQ(data(tokens[1]), (json{{"owner", "bob/wallpaper"}})) << "a colleague's state stays";
}

TEST_F(AppState, ConcurrentPatchesOfDifferentKeysAllLand) {
    const std::string token = signed_in("alice");
    constexpr int kWriters = 5;  // within the library's listen backlog
    // The latch releases all writers together so their PATCHes overlap. Each one adds a distinct
    // key, so a lost update from an unserialised read-modify-write would leave fewer than five
    // keys.
    std::latch start(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            start.arrive_and_wait();
            EXPECT_EQ(write(token, "PATCH", {{"key" + std::to_string(i), i}}).status, 200);
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(data(token).size(), static_cast<size_t>(kWriters));
}

TEST_F(AppState, RefusesBadAppIdsOversizedObjectsAndMissingTokensWithJsonErrors) {
    const std::string token = signed_in("alice");
    // Seeds a known state so the end of the test can show that refused writes left it as it was.
    ASSERT_EQ(write(token, "PUT", {{"kept", true}}).status, 200);
    // Each of the two merges below is under the cap by itself, but together they exceed it. This
    // shows the cap applies to the merged object, not only to the request body.
    const std::string half(api::kMaxAppStateBytes / 2, 'x');
    struct Case {
        const char* name;
        std::string token;
        std::string method;
        std::string path;
        std::string body;
        int status;
    };
    // The cases run in order on the same state. "merge within the cap" succeeds and adds "a",
    // which is why "merge over the cap" fails and why the final state holds "a".
    const std::vector<Case> cases = {
        {"no token", "", "GET", "/api/app-state/wallpaper", "", 401},
        {"no token on a write", "", "PATCH", "/api/app-state/wallpaper", "{}", 401},
        {"unknown token", "not-a-token", "DELETE", "/api/app-state/wallpaper", "", 401},
        {"line break in the id", token, "GET", "/api/app-state/a%0Ab", "", 400},
        {"NUL in the id", token, "PATCH", "/api/app-state/a%00b", "{}", 400},
        {"invalid UTF-8 in the id", token, "PUT", "/api/app-state/%FF%FE", "{}", 400},
        {"overlong id", token, "GET", "/api/app-state/" + std::string(api::kMaxAppIdBytes + 1, 'a'), "", 400},
        {"body over the cap", token, "PUT", "/api/app-state/wallpaper",
         json{{"big", std::string(api::kMaxAppStateBytes, 'x')}}.dump(), 413},
        {"merge within the cap", token, "PATCH", "/api/app-state/wallpaper", json{{"a", half}}.dump(), 200},
        {"merge over the cap", token, "PATCH", "/api/app-state/wallpaper", json{{"b", half}}.dump(), 413},
        {"body not an object", token, "PATCH", "/api/app-state/wallpaper", "[1]", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::JsonAnswer answer =
            c.token.empty() ? api.send(c.method, c.path, c.body) : api.send_as(c.token, c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // Every answer, refusals included, is JSON in UTF-8.
        EXPECT_EQ(answer.content_type, "application/json; charset=utf-8");
        if (c.status != 200) {
            EXPECT_FALSE(answer.error().empty()) << answer.body;
        }
    }
    EXPECT_EQ(data(token), (json{{"kept", true}, {"a", half}})) << "refused writes change nothing";
    // The token is also accepted as a query parameter.
    EXPECT_EQ(api.send("GET", "/api/app-state/wallpaper?token=" + token).status, 200);
}

}  // namespace
}  // namespace uvra

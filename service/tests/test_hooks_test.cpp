/*
 * Checks the service's test-only routes under /__test. With the test_hooks flag off none of them
 * exists. With it on, the service refuses to bind anywhere but loopback, counts sign-in requests,
 * expires access tokens, creates users and tenants, and refuses every hook call that carries an
 * Origin header. The TestHooks fixture starts a Service with hooks on, in a fresh folder on its
 * own thread, and talks to it through JsonClient; the TestHooksOff tests build their own service.
 * One raw-socket request lets an escaped path reach the server unchanged.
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

// Starts from the shared test configuration, with the cheapest password hashing and a null clock,
// and changes only the hooks flag.
app::ServiceConfig config_with_hooks(const std::filesystem::path& data_dir, bool hooks) {
    app::ServiceConfig config = testing::test_config(data_dir);
    config.test_hooks = hooks;
    return config;
}

class TestHooks : public ::testing::Test {
protected:
    // Members are constructed in declaration order: the folder exists before the service opens its
    // data under it, and the service has a port before api reads it. Teardown runs in reverse,
    // stopping the service before the folder is removed.
    testing::TempDir dir;
    testing::Running<app::Service> service{config_with_hooks(dir.path() / "data", true)};
    testing::JsonClient api{service.port()};

    // The status is checked, but the body is returned either way, so a failure shows as both a
    // status mismatch and a content mismatch.
    json counters() {
        const testing::JsonAnswer answer = api.send("GET", "/__test/counters");
        EXPECT_EQ(answer.status, 200);
        return answer.body;
    }

    testing::JsonAnswer add_user(const json& body) { return api.send_json("POST", "/__test/users", body); }
};

TEST(TestHooksOff, NoHookExistsWithoutTheFlag) {
    testing::TempDir dir;
    testing::Running<app::Service> service{config_with_hooks(dir.path() / "data", false)};
    testing::JsonClient api{service.port()};
    // A plausible body goes to every route, so the 404 cannot come from a missing or malformed
    // body.
    const json user = {{"username", "x"}, {"password", "pass-1234"}, {"role", "super-admin"}};
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/__test/counters"},
             {"POST", "/__test/reset-counters"},
             {"POST", "/__test/expire-access-tokens"},
             {"POST", "/__test/users"},
             {"POST", "/__test/events/emit"},
             {"POST", "/__test/events/drop-all"},
             {"GET", "/__test/events/streams?username=nobody"},
             {"POST", "/__test/conversations"},
             {"POST", "/__test/conversations/bulk"},
             {"POST", "/__test/conversations/c1/messages"},
             {"POST", "/__test/feedback"}}) {
        SCOPED_TRACE(path);
        const testing::JsonAnswer answer = api.send(method, path, user.dump());
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.error(), "not found");
    }
    // initialized stays false, so even the users hook with a super-admin body created nothing.
    EXPECT_FALSE(api.send("GET", "/health").body["initialized"].get<bool>());
}

TEST(TestHooksOff, AreRefusedOnAnAddressOtherThanLoopback) {
    testing::TempDir dir;
    // Built without Running, so only bind is tried and no server thread starts.
    app::Service service(config_with_hooks(dir.path() / "data", true));
    // With hooks on, binding to all interfaces must throw; the loopback bind right after it
    // returns a real port above 0.
    EXPECT_THROW(service.bind("0.0.0.0", 0), std::runtime_error);
    EXPECT_GT(service.bind("127.0.0.1", 0), 0);
}

TEST_F(TestHooks, CountRequestsPerSignInRouteWhateverTheirOutcomeUntilReset) {
    EXPECT_EQ(counters(), (json{{"refresh", 0}, {"login", 0}, {"me", 0}, {"setup", 0}, {"logout", 0}}));
    const testing::JsonAnswer root = api.setup("root", "pass-1234", "d");
    ASSERT_EQ(root.status, 200);
    api.setup("root2", "pass-1234", "d");                     // refused: already initialized
    api.login("root", "wrong", "d");                          // refused
    api.login("root", "pass-1234", "d");
    api.send("POST", "/auth/login", "{");                     // malformed
    api.me(root.body["accessToken"]);
    api.me("unknown");                                        // 401
    api.send("HEAD", "/auth/me?token=" + root.body["accessToken"].get<std::string>());
    api.refresh(root.body["refreshToken"], "d");
    api.send_json("POST", "/auth/logout", json{{"refreshToken", "unknown"}});
    api.send("GET", "/health");                               // not counted
    // Tally: setup 2 (one accepted, one refused). Login 3 (wrong password, right password,
    // malformed body). Me 3 (valid token, unknown token, and a HEAD with the token in the query).
    // Refresh 1, and logout 1 with an unknown token. /health is counted nowhere.
    EXPECT_EQ(counters(), (json{{"refresh", 1}, {"login", 3}, {"me", 3}, {"setup", 2}, {"logout", 1}}));

    // The reset answers {"ok": true} and brings all five counters back to zero.
    const testing::JsonAnswer reset = api.send("POST", "/__test/reset-counters");
    EXPECT_EQ(reset.status, 200);
    EXPECT_EQ(reset.body, (json{{"ok", true}}));
    EXPECT_EQ(counters(), (json{{"refresh", 0}, {"login", 0}, {"me", 0}, {"setup", 0}, {"logout", 0}}));
}

TEST_F(TestHooks, ExpiringAccessTokensLeavesRefreshTokensWorking) {
    ASSERT_EQ(add_user({{"username", "alice"}, {"password", "pass-1234"}, {"role", "user"}}).status, 200);
    // Two devices give two separate sessions, so the hook is seen to expire every access token,
    // not only the latest.
    const testing::JsonAnswer first = api.login("alice", "pass-1234", "device-a");
    const testing::JsonAnswer second = api.login("alice", "pass-1234", "device-b");
    const testing::JsonAnswer expired = api.send("POST", "/__test/expire-access-tokens");
    EXPECT_EQ(expired.status, 200);
    EXPECT_EQ(expired.body, (json{{"ok", true}}));
    EXPECT_EQ(api.me(first.body["accessToken"]).status, 401);
    EXPECT_EQ(api.me(second.body["accessToken"]).status, 401);

    // device-a's refresh token still works after the expiry and yields a fresh access token.
    const testing::JsonAnswer renewed = api.refresh(first.body["refreshToken"], "device-a");
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    EXPECT_EQ(api.me(renewed.body["accessToken"]).status, 200) << "tokens issued afterwards live normally";
}

TEST_F(TestHooks, UsersHookCreatesAccountsAndTheirTenants) {
    // Naming a tenant that does not exist yet creates it under tenantName. The balance is sent as
    // the decimal 12.34 and read back as the same double.
    const testing::JsonAnswer admin = add_user({{"username", "boss"},
                                                {"password", "pass-1234"},
                                                {"role", "admin"},
                                                {"tenantID", "acme"},
                                                {"tenantName", "Acme Ltd"},
                                                {"balance", 12.34}});
    ASSERT_EQ(admin.status, 200) << admin.body;
    EXPECT_EQ(admin.body["user"]["role"], "admin");
    EXPECT_EQ(admin.body["user"]["tenantID"], "acme");
    EXPECT_DOUBLE_EQ(admin.body["user"]["balance"].get<double>(), 12.34);

    const testing::JsonAnswer member =
        add_user({{"username", "worker"}, {"password", "pass-1234"}, {"role", "user"}, {"tenantID", "acme"}});
    ASSERT_EQ(member.status, 200);
    // No balance is passed for worker, yet the answer carries the 12.34 given when acme was
    // created.
    EXPECT_DOUBLE_EQ(member.body["user"]["balance"].get<double>(), 12.34) << "the tenant's balance";
    const testing::JsonAnswer loner =
        add_user({{"username", "loner"}, {"password", "pass-1234"}, {"role", "user"}, {"balance", 5}});
    // Without tenantID the field is left out rather than set to null, and the account's own
    // balance of 5 comes back as 5.0.
    EXPECT_FALSE(loner.body["user"].contains("tenantID"));
    EXPECT_DOUBLE_EQ(loner.body["user"]["balance"].get<double>(), 5.0);

    const testing::JsonAnswer login = api.login("worker", "pass-1234", "d");
    ASSERT_EQ(login.status, 200);
    // The login answer describes the user exactly as the hook's answer did.
    EXPECT_EQ(login.body["user"], member.body["user"]);

    // Accounts of other roles leave the service uninitialized; only the super-admin created next
    // turns initialized on.
    EXPECT_FALSE(api.send("GET", "/health").body["initialized"].get<bool>());
    ASSERT_EQ(add_user({{"username", "root"}, {"password", "pass-1234"}, {"role", "super-admin"}}).status, 200);
    EXPECT_TRUE(api.send("GET", "/health").body["initialized"].get<bool>());

    struct Refusal {
        json body;
        int status;
        const char* mentioned;
    };
    // Each refusal gives a body, the expected status, and a fragment that must appear in the error
    // text. A second super-admin and the taken username boss give 409. An unknown role, a balance
    // sent as a string or too large (1e300), and an empty tenantID give 400.
    const std::vector<Refusal> refusals = {
        {{{"username", "root2"}, {"password", "pass-1234"}, {"role", "super-admin"}}, 409, "already initialized"},
        {{{"username", "boss"}, {"password", "pass-1234"}, {"role", "user"}}, 409, "用户名已存在"},
        {{{"username", "x"}, {"password", "pass-1234"}, {"role", "owner"}}, 400, "role"},
        {{{"username", "x"}, {"password", "pass-1234"}, {"role", "user"}, {"balance", "12"}}, 400, "balance"},
        {{{"username", "x"}, {"password", "pass-1234"}, {"role", "user"}, {"balance", 1e300}}, 400, "balance"},
        {{{"username", "x"}, {"password", "pass-1234"}, {"role", "user"}, {"tenantID", ""}}, 400, "租户"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.body.dump());
        const testing::JsonAnswer answer = add_user(refusal.body);
        EXPECT_EQ(answer.status, refusal.status) << answer.body;
        // The fragment only has to occur somewhere in the error text; an empty or missing error
        // fails the check.
        EXPECT_NE(answer.error().find(refusal.mentioned), std::string::npos) << answer.body;
    }
}

TEST_F(TestHooks, AreRefusedToWebPagesAndCarryNoCorsHeaders) {
    const json bob = {{"username", "bob"}, {"password", "pass-1234"}, {"role", "user"}};
    const std::vector<std::pair<std::string, std::string>> hooks = {
        {"GET", "/__test/counters"},
        {"POST", "/__test/reset-counters"},
        {"POST", "/__test/expire-access-tokens"},
        {"POST", "/__test/users"},
        {"OPTIONS", "/__test/users"},  // the preflight of a page's fetch
    };
    // The origins cover the app's own scheme, the literal null a page sends from an opaque origin,
    // and an ordinary website; each must be refused.
    for (const char* origin : {"app://localhost", "null", "https://example.com"}) {
        for (const auto& [method, path] : hooks) {
            SCOPED_TRACE(method + " " + path + " from " + origin);
            // Access-Control-Request-Method goes with every call, so the OPTIONS entry looks like
            // a real preflight. Each POST body holds bob, so any accepted call would create him.
            const testing::JsonAnswer answer = api.send(method, path, method == "POST" ? bob.dump() : "",
                                                        {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
            EXPECT_EQ(answer.status, 403);
            EXPECT_EQ(answer.error(), "test hooks are not served to web pages");
            // A refused answer must carry no CORS headers either, so a browser gives the page
            // nothing to read.
            EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "");
            EXPECT_EQ(answer.header("Access-Control-Allow-Methods"), "");
        }
    }
    // Spelled with an escape, it is the same route.
    const testing::RawResponse encoded = testing::raw_request(
        service.port(), "GET /%5F_test/counters HTTP/1.1\r\nHost: x\r\nOrigin: app://localhost\r\nConnection: close\r\n\r\n");
    // Only the status and the Allow-Origin header are checked; raw_request has already thrown if
    // no whole answer arrived.
    EXPECT_EQ(encoded.status, 403);
    EXPECT_EQ(encoded.header("Access-Control-Allow-Origin"), "");
    // Had any refused POST to /__test/users run, bob would exist with this password and login
    // would succeed; the 401 shows none did.
    EXPECT_EQ(api.login("bob", "pass-1234", "d").status, 401) << "no refused hook ran";

    // The end-to-end tests call them from node, without Origin.
    const testing::JsonAnswer added = add_user(bob);
    // Without Origin the same body now creates bob, and the answer still carries no Allow-Origin.
    EXPECT_EQ(added.status, 200);
    EXPECT_EQ(added.header("Access-Control-Allow-Origin"), "");
    // For contrast, an ordinary route echoes the requesting origin, so the missing header is
    // particular to the hooks.
    EXPECT_EQ(api.send("GET", "/health", "", {{"Origin", "app://localhost"}}).header("Access-Control-Allow-Origin"),
              "app://localhost")
        << "other routes stay readable cross-origin";
}

}  // namespace
}  // namespace uvra

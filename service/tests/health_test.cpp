/*
 * Starts the service on a fresh temporary data folder and checks what its /health endpoint answers
 * over HTTP. Each test gets its own temporary directory and running service from the fixture.
 * `health()` fetches the endpoint, checks the status and JSON content type, and returns the parsed
 * body. `add_user` writes users straight into the service's database through the repository, so a
 * test can watch the endpoint's answer change as the stored users change.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/service.hpp"
#include "store/user_repository.hpp"
#include "support.hpp"

namespace uvra {
namespace {

using nlohmann::json;

class Health : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Members are built in declaration order, so `dir` exists before the service that keeps its
    // data under it, and the service is destroyed before `dir`.
    testing::Running<app::Service> service{app::ServiceConfig{dir.path() / "data", std::nullopt}};

    json health() {
        const auto result = service.client().Get("/health");
        EXPECT_TRUE(result);
        // Returns an empty value when the request failed, so `result` is never dereferenced and
        // nothing is parsed.
        if (!result) return {};
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
        return json::parse(result->body);
    }

    void add_user(const char* id, store::Role role) {
        store::User user;
        user.id = id;
        user.username = id;
        user.password_hash = "hash";
        user.role = role;
        user.display_name = id;
        // Goes straight to the database rather than through HTTP, so the test depends only on what
        // is stored.
        store::UserRepository(service->database()).create(user);
    }
};

TEST_F(Health, ReportsInitializedOnlyOnceASuperAdministratorExists) {
    EXPECT_EQ(health(), (json{{"status", "ok"}, {"initialized", false}}));
    add_user("admin", store::Role::Admin);
    add_user("member", store::Role::User);
    // An admin and a plain user are both stored, yet `initialized` stays false.
    EXPECT_EQ(health(), (json{{"status", "ok"}, {"initialized", false}}));
    add_user("root", store::Role::SuperAdmin);
    EXPECT_EQ(health(), (json{{"status", "ok"}, {"initialized", true}}));
}

// The database file must already exist right after startup, before any request is sent.
TEST_F(Health, CreatesTheDataFolderAndDatabaseAndAnswersHeadAndQueries) {
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "uvra.db"));
    auto client = service.client();
    const auto head = client.Head("/health");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    // The query string must not stop `/health` from matching its route.
    const auto with_query = client.Get("/health?token=abc");
    ASSERT_TRUE(with_query);
    EXPECT_EQ(with_query->status, 200);
}

}  // namespace
}  // namespace uvra

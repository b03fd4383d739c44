#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/service.hpp"
#include "sse_reader.hpp"
#include "support.hpp"

namespace uvra::testing {

// A signed-in user of the service under test.
struct Person {
    std::string id;
    std::string username;
    std::string token;
};

// A service with test hooks and a hand-moved clock, with helpers to make
// people, conversations and messages through the hooks.
class ChatTest : public ::testing::Test {
protected:
    static app::ServiceConfig config(const std::filesystem::path& data_dir, std::shared_ptr<ManualClock> clock) {
        app::ServiceConfig config = test_config(data_dir, std::move(clock));
        config.test_hooks = true;
        return config;
    }

    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Running<app::Service> service{config(dir.path() / "data", clock)};
    JsonClient api{service.port()};

    int64_t now() const { return clock->now().count(); }

    // A hook call that must succeed; its answer.
    nlohmann::json hook(const std::string& path, const nlohmann::json& body) {
        const JsonAnswer answer = api.send_json("POST", path, body);
        EXPECT_EQ(answer.status, 200) << path << " " << answer.body;
        return answer.body;
    }

    Person person(const std::string& username, const std::optional<std::string>& tenant = "acme",
                  const std::string& role = "user") {
        nlohmann::json body = {{"username", username}, {"password", "pass-1234"}, {"role", role}};
        if (tenant) body["tenantID"] = *tenant;
        const nlohmann::json user = hook("/__test/users", body)["user"];
        const JsonAnswer login = api.login(username, "pass-1234", "device-" + username);
        EXPECT_EQ(login.status, 200) << login.body;
        return {user["id"], username, login.body.value("accessToken", "")};
    }

    JsonAnswer as(const Person& who, const std::string& method, const std::string& path,
                  const nlohmann::json& body = nullptr, const httplib::Headers& headers = {}) {
        httplib::Headers all = headers;
        all.emplace("Authorization", "Bearer " + who.token);
        return api.send(method, path, body.is_null() ? "" : body.dump(), all);
    }

    // A conversation made by the hook; its record as the owner sees it.
    nlohmann::json conversation(const Person& owner, nlohmann::json fields = nlohmann::json::object()) {
        fields["username"] = owner.username;
        if (!fields.contains("kind")) fields["kind"] = "ai";
        return hook("/__test/conversations", fields);
    }

    nlohmann::json message(const std::string& conversation_id, nlohmann::json fields) {
        if (!fields.contains("announce")) fields["announce"] = "none";
        return hook("/__test/conversations/" + conversation_id + "/messages", fields);
    }

    nlohmann::json record(const Person& who, const std::string& conversation_id) {
        const JsonAnswer answer = as(who, "GET", "/conversations/" + conversation_id);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.body;
    }

    // The session stream of `who`, past its opening connId.
    std::unique_ptr<SseReader> stream_of(const Person& who) {
        auto stream = std::make_unique<SseReader>(service.port(), "/events?sessionID=&token=" + who.token);
        EXPECT_EQ(stream->status(), 200);
        const auto opened = stream->next();
        EXPECT_TRUE(opened && opened->name == "connId");
        return stream;
    }

    // Publishes a marker to `who`'s streams: whatever a stream reads before
    // it was sent earlier.
    void mark(const Person& who, const std::string& label) {
        hook("/__test/events/emit", {{"userId", who.id}, {"event", "test.marker"}, {"data", {{"label", label}}}});
    }
};

}  // namespace uvra::testing

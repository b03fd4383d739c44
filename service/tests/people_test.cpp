/*
 * Tests member search and friend links across tenants. `found` turns search results into sorted
 * display names, tagging external users with "@" and their tenant, so each case compares sets. The
 * friend-link test opens both people's streams first. It then checks the event sent to the other
 * side, and uses `expect_nothing` to show the acting side got no event. Its refusal table checks
 * both the status and a substring of the error text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chat_fixture.hpp"

namespace uvra {
namespace {

using nlohmann::json;

class People : public testing::ChatTest {
protected:
    // Display names, each of another tenant's user followed by "@" and the tenant's name.
    std::vector<std::string> found(const testing::Person& who, const std::string& encoded_query) {
        // scope=all searches other tenants as well as one's own.
        const testing::JsonAnswer answer = as(who, "GET", "/im/members/search?scope=all&q=" + encoded_query);
        EXPECT_EQ(answer.status, 200) << answer.body;
        std::vector<std::string> names;
        for (const json& user : answer.body) {
            EXPECT_TRUE(user["userID"].is_string()) << user;
            std::string name = user["displayName"];
            // isExternal must be the number 1 or 0, not a boolean.
            if (user["isExternal"] == 1) name += "@" + user["tenantName"].get<std::string>();
            else EXPECT_EQ(user["isExternal"], 0) << user;
            names.push_back(name);
        }
        // The answer order is not part of what is checked, so names are sorted before comparing.
        std::sort(names.begin(), names.end());
        return names;
    }

    void expect_event(testing::SseReader& stream, const std::string& name, const json& data) {
        const auto event = stream.next_skipping_heartbeats();
        ASSERT_TRUE(event) << "no " << name;
        EXPECT_EQ(event->name, name);
        EXPECT_EQ(event->json(), data);
    }

    // Nothing reached `who`'s stream before a marker sent now.
    void expect_nothing(const testing::Person& who, testing::SseReader& stream) {
        // The marker is sent now, so any earlier event would arrive first and fail the name check.
        mark(who, "nothing before");
        const auto event = stream.next_skipping_heartbeats();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->name, "test.marker") << event->data;
    }
};

TEST_F(People, SearchBrowsesOwnTenantButFindsOthersOnlyByExactNameOrId) {
    // Usernames with "_" and "%" check that search matches those characters literally.
    const testing::Person me = person("me_100%", "acme");
    const testing::Person anna = person("Anna", "acme");
    person("anna_b", "acme");
    person("annaXb", "acme");
    person("rate_100%", "acme");
    person("rate1000", "acme");
    const testing::Person annabel = person("annabel", "globex");
    const testing::Person loner = person("loner", std::nullopt);
    const testing::Person root = person("root", std::nullopt, "super-admin");
    struct Case {
        const testing::Person* who;
        std::string query;  // URL-encoded
        std::vector<std::string> names;
    };
    // Queries are URL-encoded: "%25" is "%", "%5C" is a backslash.
    const std::vector<Case> cases = {
        {&me, "ANNA", {"Anna", "annaXb", "anna_b"}},  // own tenant: any part of a name
        {&me, "a_b", {"anna_b"}},                     // "_" is no wildcard
        {&me, "100%25", {"rate_100%"}},               // nor is "%"
        {&me, "me_", {}},                             // the caller is never found
        {&me, "me_100%25", {}},
        {&me, "%5C", {}},
        {&me, "", {}},
        {&me, "annab", {}},                           // another tenant: no part of a name
        {&me, "ANNABEL", {"annabel@globex"}},         // but the whole user name, in any case
        {&me, annabel.id, {"annabel@globex"}},        // or the user id
        {&me, anna.id, {"Anna"}},                     // the id finds own members too
        {&loner, "ann", {}},                          // without a tenant: nobody by a part of a name
        {&loner, "anna", {"Anna@acme"}},
        {&loner, "anna_b", {"anna_b@acme"}},
        {&root, "anna", {"Anna@acme", "annaXb@acme", "anna_b@acme", "annabel@globex"}},  // everyone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who->username + " looks for " + c.query);
        std::vector<std::string> expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found(*c.who, c.query), expected);
    }
    // limit caps the answer, here to one user.
    EXPECT_EQ(as(me, "GET", "/im/members/search?q=a&limit=1").body.size(), 1u);
    // Even searching by their own id, the caller is not found.
    EXPECT_EQ(found(loner, loner.id), std::vector<std::string>{});
}

TEST_F(People, FriendRequestsAreAcceptedByThePeerAndAnnouncedToTheOtherSide) {
    const testing::Person alice = person("alice", "acme");
    const testing::Person xavier = person("xavier", "globex");
    auto alice_stream = stream_of(alice);
    auto xavier_stream = stream_of(xavier);
    // A link stores the smaller id as user_a, whoever asked.
    const std::string a = std::min(alice.id, xavier.id);
    const std::string b = std::max(alice.id, xavier.id);
    const auto link = [&](const char* status, const char* peer_name) {
        // Calling now() at build time means the expected updated_at follows the clock advance
        // below. peerName is the other person as the reader sees them.
        return json{{"user_a", a}, {"user_b", b}, {"status", status}, {"requested_by", alice.id},
                    {"updated_at", now()}, {"peerName", peer_name}};
    };

    // Before they are friends, a direct chat across tenants is refused.
    EXPECT_EQ(as(alice, "POST", "/conversations", {{"kind", "direct"}, {"withUserID", xavier.id}}).status, 403);
    const testing::JsonAnswer requested = as(alice, "POST", "/im/links", {{"toUserID", xavier.id}});
    EXPECT_EQ(requested.body, (json{{"ok", true}}));
    // The event payload is the link plus the recipient's id and the acting person's name.
    const auto told = [&](json link, const testing::Person& to, const char* from) {
        link["toUserID"] = to.id;
        link["fromUserName"] = from;
        return link;
    };
    expect_event(*xavier_stream, "im.link-requested", told(link("pending", "alice"), xavier, "alice"));
    expect_nothing(alice, *alice_stream);
    EXPECT_EQ(as(xavier, "GET", "/im/links").body, json::array({link("pending", "alice")}));
    EXPECT_EQ(as(alice, "GET", "/im/links").body, json::array({link("pending", "xavier")}));

    struct Refusal {
        const testing::Person* who;
        const char* method;
        std::string path;
        json body;
        int status;
        const char* error;
    };
    // In order: repeating the request, sending one in reverse while pending, asking oneself, an
    // unknown user, the requester accepting their own request, and the peer setting a status other
    // than "accepted".
    const std::vector<Refusal> refusals = {
        {&alice, "POST", "/im/links", {{"toUserID", xavier.id}}, 400, "好友请求已发送"},
        {&xavier, "POST", "/im/links", {{"toUserID", alice.id}}, 400, "好友请求已发送"},
        {&alice, "POST", "/im/links", {{"toUserID", alice.id}}, 400, "自己"},
        {&alice, "POST", "/im/links", {{"toUserID", "nobody"}}, 404, "用户不存在"},
        {&alice, "PATCH", "/im/links/" + xavier.id, {{"status", "accepted"}}, 403, "对方"},
        {&xavier, "PATCH", "/im/links/" + alice.id, {{"status", "blocked"}}, 400, "accepted"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(std::string(r.method) + " " + r.path + " " + r.body.dump());
        const testing::JsonAnswer answer = as(*r.who, r.method, r.path, r.body);
        EXPECT_EQ(answer.status, r.status) << answer.body;
        EXPECT_NE(answer.error().find(r.error), std::string::npos) << answer.body;
    }

    // Five seconds pass, so the accepted link must carry a newer updated_at than the pending one.
    clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(as(xavier, "PATCH", "/im/links/" + alice.id, {{"status", "accepted"}}).status, 200);
    expect_event(*alice_stream, "im.link-updated", told(link("accepted", "xavier"), alice, "xavier"));
    expect_nothing(xavier, *xavier_stream);
    EXPECT_EQ(as(alice, "POST", "/im/links", {{"toUserID", xavier.id}}).error(), "已经是好友");
    EXPECT_EQ(as(alice, "POST", "/conversations", {{"kind", "direct"}, {"withUserID", xavier.id}}).status, 200)
        << "friends may chat across tenants";

    EXPECT_EQ(as(alice, "DELETE", "/im/links/" + xavier.id).status, 200);
    // The removal event carries the link as it stood: accepted and requested by alice.
    expect_event(*xavier_stream, "im.link-removed", told(link("accepted", "alice"), xavier, "alice"));
    expect_nothing(alice, *alice_stream);
    EXPECT_EQ(as(xavier, "GET", "/im/links").body, json::array());
    // The link is gone, so xavier's deletion finds nothing.
    EXPECT_EQ(as(xavier, "DELETE", "/im/links/" + alice.id).status, 404);
}

}  // namespace
}  // namespace uvra

/*
 * Drives the conversation endpoints through the chat fixture's signed-in people and checks each
 * answer. The Conversations fixture adds three helpers on top of the fixture's as(): listed_ids
 * reads a person's conversation list, lists checks one id against it, and send posts a message
 * with an idempotency key. Each test creates people and conversations first, acts as one person
 * and then observes as another. Every expectation therefore reads state left by the calls before
 * it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chat_fixture.hpp"

namespace uvra {
namespace {

using nlohmann::json;

class Conversations : public testing::ChatTest {
protected:
    // Asks for up to 100 conversations grouped as today with a zero time-zone offset and returns
    // their ids in list order. A non-200 answer is recorded as a failure without stopping the
    // test.
    std::vector<std::string> listed_ids(const testing::Person& who) {
        const testing::JsonAnswer answer = as(who, "GET", "/conversations?group=today&tzOffset=0&limit=100");
        EXPECT_EQ(answer.status, 200) << answer.body;
        std::vector<std::string> ids;
        for (const json& item : answer.body["items"]) ids.push_back(item["id"]);
        return ids;
    }

    // Fetches the list afresh on each call, so the result reflects every request made before it.
    bool lists(const testing::Person& who, const std::string& id) {
        const auto ids = listed_ids(who);
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }

    // Posts plain text with no mentions, reply or files; the key travels in X-Idempotency-Key, and
    // each test here gives every message its own key (k1, k2, k3).
    json send(const testing::Person& who, const std::string& id, const std::string& text, const std::string& key) {
        const testing::JsonAnswer answer =
            as(who, "POST", "/conversations/" + id + "/messages", {{"text", text}, {"mentions", json::array()},
                                                                   {"replyTo", nullptr}, {"fileIds", json::array()}},
               {{"X-Idempotency-Key", key}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.body;
    }
};

TEST_F(Conversations, DirectChatIsOnePerPairAndComesBackAfterDeletion) {
    const testing::Person alice = person("alice");
    const testing::Person bob = person("bob");
    const testing::JsonAnswer first = as(alice, "POST", "/conversations", {{"kind", "direct"}, {"withUserID", bob.id}});
    ASSERT_EQ(first.status, 200) << first.body;
    // Every later call must come back to this id.
    const std::string id = first.body["id"];
    EXPECT_EQ(first.body["kind"], "direct");
    // _peerUserID names the other side as seen by the caller: bob here, alice in bob's answer
    // below.
    EXPECT_EQ(first.body["_peerUserID"], bob.id);
    EXPECT_EQ(first.body["participants"],
              (json{{{"userID", alice.id}, {"displayName", "alice"}, {"role", "owner"}},
                    {{"userID", bob.id}, {"displayName", "bob"}, {"role", "member"}}}));
    // The underscored list spells the id as userId and adds a kind, unlike participants.
    EXPECT_EQ(first.body["_participants"][1], (json{{"userId", bob.id}, {"displayName", "bob"}, {"kind", "human"}}));

    // From the other side, and with the other spelling of the peer.
    const testing::JsonAnswer again = as(bob, "POST", "/conversations", {{"kind", "direct"}, {"memberIds", {alice.id}}});
    // bob's request uses memberIds and still returns alice's conversation rather than a second
    // one, so there is one direct chat per pair whichever side or field starts it.
    EXPECT_EQ(again.body["id"], id);
    EXPECT_EQ(again.body["_peerUserID"], alice.id);

    // After alice deletes it, her repeat creation below returns the same id rather than a new
    // conversation.
    ASSERT_EQ(as(alice, "DELETE", "/conversations/" + id).status, 200);
    EXPECT_FALSE(lists(alice, id));
    EXPECT_TRUE(lists(bob, id)) << "deleting hides it for the caller only";
    EXPECT_EQ(as(alice, "POST", "/conversations", {{"kind", "direct"}, {"withUserID", bob.id}}).body["id"], id);
    EXPECT_TRUE(lists(alice, id)) << "starting it again shows it again";

    ASSERT_EQ(as(alice, "DELETE", "/conversations/" + id).status, 200);
    // Hidden again, then brought back by bob's message alone, with nothing done by alice.
    send(bob, id, "还在吗", "k1");
    EXPECT_TRUE(lists(alice, id)) << "a new message shows it again";
}

TEST_F(Conversations, PeersMustBeColleaguesOrFriends) {
    // alice and carol share a tenant; the link below makes yvonne, from the other tenant, alice's
    // accepted contact, while xavier stays unconnected.
    const testing::Person alice = person("alice", "acme");
    const testing::Person carol = person("carol", "acme");
    const testing::Person xavier = person("xavier", "globex");
    const testing::Person yvonne = person("yvonne", "globex");
    ASSERT_EQ(as(alice, "POST", "/im/links", {{"toUserID", yvonne.id}}).status, 200);
    ASSERT_EQ(as(yvonne, "PATCH", "/im/links/" + alice.id, {{"status", "accepted"}}).status, 200);

    struct Case {
        json body;
        int status;
        const char* error;
    };
    // Exactly three rows succeed (carol direct, yvonne direct, and the group of both), which is
    // the count checked after the loop; a group with an outsider or with only alice is refused, as
    // are memberIDs given as a string and an unknown kind.
    const std::vector<Case> cases = {
        {{{"kind", "direct"}, {"withUserID", carol.id}}, 200, ""},
        {{{"kind", "direct"}, {"withUserID", yvonne.id}}, 200, ""},
        {{{"kind", "direct"}, {"withUserID", xavier.id}}, 403, "对方不是你的好友"},
        {{{"kind", "direct"}, {"withUserID", alice.id}}, 400, "不能和自己发起会话"},
        {{{"kind", "direct"}, {"withUserID", "nobody"}}, 400, "用户不存在"},
        {{{"kind", "direct"}}, 400, "请选择聊天对象"},
        {{{"kind", "group"}, {"memberIDs", {carol.id, yvonne.id}}, {"title", "群聊"}}, 200, ""},
        {{{"kind", "group"}, {"memberIDs", {carol.id, xavier.id}}}, 403, "对方不是你的好友"},
        {{{"kind", "group"}, {"memberIDs", {alice.id}}}, 400, "请选择群成员"},
        {{{"kind", "group"}, {"memberIDs", "carol"}}, 400, "memberIDs"},
        {{{"kind", "channel"}}, 400, "kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        const testing::JsonAnswer answer = as(alice, "POST", "/conversations", c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.status != 200) {
            // Only refusals are checked, because an empty fragment would be found in any error
            // text.
            EXPECT_NE(answer.error().find(c.error), std::string::npos) << answer.body;
        }
    }
    EXPECT_EQ(listed_ids(alice).size(), 3u) << "nothing half-made by a refused request";

    // Listing carol twice still gives two participants, alice and carol; with no title sent, the
    // title matches the text the group case above sent explicitly.
    const json group =
        as(alice, "POST", "/conversations", {{"kind", "group"}, {"memberIDs", {carol.id, carol.id}}}).body;
    EXPECT_EQ(group["title"], "群聊");
    EXPECT_EQ(group["participants"].size(), 2u);
    EXPECT_FALSE(group.contains("_peerUserID"));
}

TEST_F(Conversations, StrangersGet403AndUnknownIds404) {
    const testing::Person owner = person("owner");
    const testing::Person stranger = person("stranger");
    // The group's only member is owner, so stranger belongs to none of it.
    const std::string id = conversation(owner, {{"kind", "group"}, {"members", {"owner"}}})["id"];
    struct Call {
        const char* method;
        std::string path;
        json body;
    };
    const std::vector<Call> calls = {
        {"GET", "/conversations/" + id, nullptr},
        {"DELETE", "/conversations/" + id, nullptr},
        {"POST", "/conversations/" + id + "/read", nullptr},
        {"GET", "/conversations/" + id + "/messages?after=", nullptr},
        {"POST", "/conversations/" + id + "/messages", {{"text", "hi"}}},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(std::string(call.method) + " " + call.path);
        EXPECT_EQ(as(stranger, call.method, call.path, call.body).status, 403);
        std::string unknown = call.path;
        // Same path with the id swapped for a same-length id that was never created; stranger then
        // gets 404, so a missing conversation is reported before membership is checked.
        unknown.replace(unknown.find(id), id.size(), "00000000000000000000000000");
        EXPECT_EQ(as(stranger, call.method, unknown, call.body).status, 404);
        // api.send carries no token, so the same call made without signing in gives 401.
        EXPECT_EQ(api.send(call.method, call.path).status, 401);
    }
    // The owner can still read the conversation, so the refused DELETE removed nothing.
    EXPECT_EQ(record(owner, id)["id"], id) << "nothing was changed by the refusals";
}

TEST_F(Conversations, DeletingAnAiConversationRemovesItWithItsMessagesAndChildren) {
    const testing::Person owner = person("owner");
    const std::string id = conversation(owner)["id"];
    const std::string child = conversation(owner, {{"parentID", id}})["id"];
    message(id, {{"role", "user"}, {"text", "你好"}});
    // One DELETE on the parent; the three 404s show that the conversation, its message list and
    // the child are gone for the owner too.
    ASSERT_EQ(as(owner, "DELETE", "/conversations/" + id).status, 200);
    EXPECT_EQ(as(owner, "GET", "/conversations/" + id).status, 404);
    EXPECT_EQ(as(owner, "GET", "/conversations/" + id + "/messages?after=").status, 404);
    EXPECT_EQ(as(owner, "GET", "/conversations/" + child).status, 404);
}

TEST_F(Conversations, UnreadFollowsOthersMessagesAndTheReadCursor) {
    const testing::Person alice = person("alice");
    const testing::Person bob = person("bob");
    const std::string id = as(alice, "POST", "/conversations", {{"kind", "direct"}, {"withUserID", bob.id}}).body["id"];
    EXPECT_FALSE(record(alice, id)["hasUnread"]);

    send(alice, id, "在吗", "k1");
    EXPECT_FALSE(record(alice, id)["hasUnread"]) << "one's own message";
    EXPECT_TRUE(record(bob, id)["hasUnread"]);

    // Posting {} and posting no body at all both answer 200; the first also returns {"ok": true}
    // and clears bob's flag.
    const testing::JsonAnswer read = as(bob, "POST", "/conversations/" + id + "/read", json::object());
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, (json{{"ok", true}}));
    EXPECT_FALSE(record(bob, id)["hasUnread"]);
    // The client posts it with a JSON content type and no body at all.
    EXPECT_EQ(as(bob, "POST", "/conversations/" + id + "/read").status, 200);

    // hasUnread turns on when the other side writes and off when the reader posts, as k3 shows for
    // alice.
    send(bob, id, "在", "k2");
    EXPECT_TRUE(record(alice, id)["hasUnread"]);
    send(alice, id, "好的", "k3");
    EXPECT_FALSE(record(alice, id)["hasUnread"]) << "answering counts as having read";
    EXPECT_TRUE(record(bob, id)["hasUnread"]);
}

TEST_F(Conversations, RecordCarriesTheListsFields) {
    const testing::Person owner = person("owner", "acme");
    const json made = conversation(owner, {{"title", "周报"}, {"status", "busy"}, {"activeApps", {"email", "schedule"}},
                                           {"updatedAt", now() - 5000}});
    const json ai = record(owner, made["id"]);
    EXPECT_EQ(ai["kind"], "ai");
    EXPECT_EQ(ai["title"], "周报");
    EXPECT_EQ(ai["status"], "busy");
    EXPECT_EQ(ai["activeApps"], (json{"email", "schedule"}));
    EXPECT_EQ(ai["ownerUsername"], "owner");
    EXPECT_EQ(ai["tenantName"], "acme");
    // Both created and updated read back as the updatedAt value given at creation.
    EXPECT_EQ(ai["time"], (json{{"created", now() - 5000}, {"updated", now() - 5000}}));
    EXPECT_FALSE(ai.contains("parentID"));
    EXPECT_EQ(ai["_participants"].back(), (json{{"userId", "uvra"}, {"displayName", "Uvra"}, {"kind", "agent"}}));

    // Created through the API with only kind ai, a conversation starts idle with an empty title.
    const json created = as(owner, "POST", "/conversations", {{"kind", "ai"}}).body;
    EXPECT_EQ(created["status"], "idle");
    EXPECT_EQ(created["title"], "");
    EXPECT_EQ(created["time"]["updated"], now());
}

}  // namespace
}  // namespace uvra

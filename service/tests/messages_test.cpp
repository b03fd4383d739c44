/*
 * Tests reading and sending conversation messages. History is read three ways. `after=` gives
 * messages strictly newer than an id, oldest first, and an empty id gives all of them. `limit=`
 * gives the newest n. `turns=` gives pages of whole turns, walked backwards with `beforeTurnId`.
 * Messages are made either by `message`, a test hook that writes with a chosen role, or by POSTing
 * as a person. The sending tests cover idempotency keys, the "message-created" event each member
 * gets once, event order under concurrent senders, the hook's completion event and the refused
 * cases.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "chat_fixture.hpp"

namespace uvra {
namespace {

using nlohmann::json;

// Flat messages carry "id" directly, while {info, parts} items keep it under "info".
std::vector<std::string> ids_of(const json& items) {
    std::vector<std::string> ids;
    for (const json& item : items) ids.push_back(item.contains("info") ? item["info"]["id"] : item["id"]);
    return ids;
}

class Messages : public testing::ChatTest {
protected:
    // The query goes into the failure output, so a failing call shows which page was asked for.
    json history(const testing::Person& who, const std::string& id, const std::string& query) {
        const testing::JsonAnswer answer = as(who, "GET", "/conversations/" + id + "/messages?" + query);
        EXPECT_EQ(answer.status, 200) << query << " " << answer.body;
        return answer.body;
    }
};

TEST_F(Messages, CatchUpAnswersStrictlyNewerMessagesOldestFirst) {
    const testing::Person owner = person("owner");
    const std::string id = conversation(owner)["id"];
    const json question = message(id, {{"role", "user"}, {"text", "几点了"}});
    const json step = message(id, {{"role", "assistant"}, {"finish", "tool-calls"},
                                   {"parts", {{{"type", "tool"}, {"tool", "clock"}, {"state", {{"status", "completed"}}}}}}});
    const json answer = message(id, {{"role", "assistant"}, {"text", "三点"}, {"finish", "stop"}, {"tokens", 1200}});
    // An assistant message with no text, parts or finish, used to show that it stays flat.
    const json empty_assistant = message(id, {{"role", "assistant"}});

    const json all = history(owner, id, "after=");
    ASSERT_EQ(ids_of(all), (std::vector<std::string>{question["id"], step["id"], answer["id"], empty_assistant["id"]}));
    // Ids grow with creation order in plain string comparison. The `after=` cursor below relies on
    // that.
    EXPECT_LT(question["id"].get<std::string>(), step["id"].get<std::string>());

    const json& user = all[0];
    EXPECT_EQ(user["role"], "user");
    EXPECT_EQ(user["sessionID"], id);
    EXPECT_EQ(user["conversationID"], id);
    EXPECT_EQ(user["senderID"], owner.id);
    EXPECT_EQ(user["ownerID"], owner.id);
    EXPECT_EQ(user["source"], (json{{"channel", "web"}, {"externalUserID", owner.id}, {"displayName", "owner"}}));
    // The fixture clock does not move unless advanced, so the created time equals now().
    EXPECT_EQ(user["time"]["created"], now());
    ASSERT_EQ(user["parts"].size(), 1u);
    EXPECT_EQ(user["parts"][0]["type"], "text");
    EXPECT_EQ(user["parts"][0]["text"], "几点了");
    EXPECT_TRUE(user["parts"][0]["id"].is_string());

    // Assistant messages with parts are split: the info object has no "parts", and the parts sit
    // beside it.
    EXPECT_FALSE(all[1]["info"].contains("parts")) << "assistant messages with parts come as {info, parts}";
    EXPECT_EQ(all[1]["info"]["finish"], "tool-calls");
    EXPECT_EQ(all[1]["parts"][0]["tool"], "clock");
    // A plain token count of 1200 comes back as {"total": 1200}.
    EXPECT_EQ(all[2]["info"]["tokens"], (json{{"total", 1200}}));
    EXPECT_EQ(all[2]["parts"][0]["text"], "三点");
    EXPECT_EQ(all[3]["role"], "assistant") << "without parts it stays flat";

    // The cursor itself is excluded: after `step` come only `answer` and `empty_assistant`.
    EXPECT_EQ(ids_of(history(owner, id, "after=" + step["id"].get<std::string>())),
              (std::vector<std::string>{answer["id"], empty_assistant["id"]}));
    EXPECT_EQ(history(owner, id, "after=" + empty_assistant["id"].get<std::string>()), json::array());
    // limit=2 keeps the newest two, still listed oldest first.
    EXPECT_EQ(ids_of(history(owner, id, "limit=2")), (std::vector<std::string>{answer["id"], empty_assistant["id"]}));
}

TEST_F(Messages, TurnPagesStartAtUserMessagesAndWalkBackwards) {
    const testing::Person owner = person("owner");
    const std::string id = conversation(owner)["id"];
    std::vector<std::string> turn_ids;
    std::vector<std::string> all;
    // Layout of `all`: [0] greeting, then q0,a0,q1,a1,q2,a2,q3,a3 at [1]..[8]. `turn_ids` holds
    // the q ids.
    all.push_back(message(id, {{"role", "assistant"}, {"text", "欢迎"}})["id"]);  // before any question
    for (int turn = 0; turn < 4; ++turn) {
        turn_ids.push_back(message(id, {{"role", "user"}, {"text", "q" + std::to_string(turn)}})["id"]);
        all.push_back(turn_ids.back());
        all.push_back(message(id, {{"role", "assistant"}, {"text", "a" + std::to_string(turn)}})["id"]);
    }

    const json newest = history(owner, id, "turns=2");
    // turns=2 returns the last two turns, q2..a3, which is all[5..8]. Their oldest turn starts at
    // q2.
    EXPECT_EQ(ids_of(newest["items"]), (std::vector<std::string>(all.begin() + 5, all.end())));
    EXPECT_EQ(newest["oldestTurnId"], turn_ids[2]);
    EXPECT_TRUE(newest["hasMore"]);

    // Paging before q2 gives q0..a1, which is all[1..4].
    const json older = history(owner, id, "turns=2&beforeTurnId=" + turn_ids[2]);
    EXPECT_EQ(ids_of(older["items"]), (std::vector<std::string>(all.begin() + 1, all.begin() + 5)));
    EXPECT_EQ(older["oldestTurnId"], turn_ids[0]);
    EXPECT_TRUE(older["hasMore"]) << "the greeting before the first question is left";

    // The greeting belongs to no turn. It comes back as the last page, with nothing more to load.
    const json oldest = history(owner, id, "turns=2&beforeTurnId=" + turn_ids[0]);
    EXPECT_EQ(ids_of(oldest["items"]), (std::vector<std::string>{all[0]}));
    EXPECT_FALSE(oldest["hasMore"]);

    // A fresh conversation answers an empty page with an empty oldestTurnId.
    const json none = history(owner, conversation(owner)["id"], "turns=5");
    EXPECT_EQ(none, (json{{"items", json::array()}, {"hasMore", false}, {"oldestTurnId", ""}}));
}

TEST_F(Messages, SendingIsIdempotentPerKeyAndAnnouncedToEveryMemberOnce) {
    const testing::Person alice = person("alice");
    const testing::Person bob = person("bob");
    const std::string id = as(alice, "POST", "/conversations", {{"kind", "direct"}, {"withUserID", bob.id}}).body["id"];
    // Created through the hook as bob's message, so it can be replied to.
    const json earlier = message(id, {{"role", "user"}, {"senderUsername", "bob"}, {"text", "早"}});
    // Times are in milliseconds. The expected stamp is taken before the clock moves one minute
    // ahead, e.g. T becomes T+60000.
    const int64_t sent_at = now() + 60'000;
    clock->advance(std::chrono::minutes(1));

    auto alice_stream = stream_of(alice);
    auto bob_stream = stream_of(bob);
    const json body = {{"text", "你好 @bob"}, {"mentions", {bob.id}}, {"replyTo", earlier["id"]}, {"fileIds", json::array()}};
    const testing::JsonAnswer first = as(alice, "POST", "/conversations/" + id + "/messages", body, {{"X-Idempotency-Key", "k-1"}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body["idempotent"], false);
    const testing::JsonAnswer repeat = as(alice, "POST", "/conversations/" + id + "/messages", body, {{"X-Idempotency-Key", "k-1"}});
    // The repeat answers only the first id with idempotent=true and stores nothing new.
    EXPECT_EQ(repeat.body, (json{{"id", first.body["id"]}, {"idempotent", true}}));
    mark(alice, "after");
    mark(bob, "after");

    for (auto* stream : {alice_stream.get(), bob_stream.get()}) {
        const auto created = stream->next_skipping_heartbeats();
        ASSERT_TRUE(created);
        ASSERT_EQ(created->name, "message-created");
        const json payload = created->json();
        EXPECT_EQ(payload["text"], "你好 @bob");
        // An empty fileIds list is published as empty attachments.
        EXPECT_EQ(payload["attachments"], json::array());
        EXPECT_EQ(payload["replyTo"], earlier["id"]);
        const json& sent = payload["message"];
        EXPECT_EQ(sent["id"], first.body["id"]);
        EXPECT_EQ(sent["role"], "user");
        EXPECT_EQ(sent["senderID"], alice.id);
        EXPECT_EQ(sent["source"]["channel"], "web");
        EXPECT_EQ(sent["source"]["externalUserID"], alice.id);
        EXPECT_EQ(sent["mentions"], (json{bob.id}));
        EXPECT_EQ(sent["conversationID"], id);
        EXPECT_EQ(sent["sessionID"], id);
        EXPECT_EQ(sent["time"]["created"], sent_at);
        // The marker comes right after the single created event, so the repeated key published
        // nothing.
        const auto next = stream->next_skipping_heartbeats();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->name, "test.marker") << "the repeated key published nothing";
    }
    // Sending also moves the conversation's updated time to the send time.
    EXPECT_EQ(record(bob, id)["time"]["updated"], sent_at);

    const testing::JsonAnswer other_key =
        as(alice, "POST", "/conversations/" + id + "/messages", body, {{"X-Idempotency-Key", "k-2"}});
    EXPECT_NE(other_key.body["id"], first.body["id"]);
    // bob reusing alice's key still makes a new message.
    const testing::JsonAnswer bobs_key =
        as(bob, "POST", "/conversations/" + id + "/messages", {{"text", "嗯"}}, {{"X-Idempotency-Key", "k-1"}});
    EXPECT_NE(bobs_key.body["id"], first.body["id"]) << "keys are per sender";
}

TEST_F(Messages, ConcurrentMessagesAreAnnouncedInIdOrder) {
    // A client resumes after the greatest id it was told of, so an event
    // overtaken by a greater id would never be asked for again.
    const testing::Person reader = person("reader");
    const std::vector<testing::Person> senders = {person("s1"), person("s2"), person("s3")};
    const std::string id =
        conversation(reader, {{"kind", "group"}, {"members", {"s1", "s2", "s3"}}})["id"];
    auto stream = stream_of(reader);
    constexpr int kEach = 40;
    std::vector<std::thread> threads;
    for (const testing::Person& sender : senders) {
        // Each thread takes its own copy of the sender and shares the rest by reference.
        threads.emplace_back([&, sender] {
            for (int i = 0; i < kEach; ++i) {
                const testing::JsonAnswer sent =
                    as(sender, "POST", "/conversations/" + id + "/messages", {{"text", sender.username + " " + std::to_string(i)}});
                EXPECT_EQ(sent.status, 200) << sent.body;
            }
        });
    }
    threads.emplace_back([&] {  // messages made by the test hook take the same path
        for (int i = 0; i < kEach; ++i) message(id, {{"role", "assistant"}, {"text", "a"}, {"announce", "created"}});
    });
    // All threads are joined before reading, so all 160 events were published by then.
    for (std::thread& thread : threads) thread.join();

    std::string previous;
    // (3 senders + 1 hook) × 40 = 160 events. Each id must exceed the previous one, and the
    // initial "" passes for the first.
    for (size_t n = 0; n < (senders.size() + 1) * kEach; ++n) {
        const auto event = stream->next_skipping_heartbeats();
        ASSERT_TRUE(event) << "after " << n;
        ASSERT_EQ(event->name, "message-created");
        const std::string message_id = event->json()["message"]["id"];
        ASSERT_GT(message_id, previous) << "event " << n;
        previous = message_id;
    }
}

TEST_F(Messages, HookAnnouncesAssistantCompletionWithFinish) {
    const testing::Person owner = person("owner");
    const std::string id = conversation(owner)["id"];
    auto stream = stream_of(owner);
    // The hook is given only text, yet the completion event reports finish "stop".
    message(id, {{"role", "assistant"}, {"text", "好的"}, {"announce", "completed"}});
    const auto completed = stream->next_skipping_heartbeats();
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->name, "message-completed");
    const json sent = completed->json()["message"];
    EXPECT_EQ(sent["finish"], "stop");
    EXPECT_EQ(sent["parts"][0]["text"], "好的");
}

TEST_F(Messages, RefusesWhatCannotBeSent) {
    const testing::Person alice = person("alice");
    const testing::Person bob = person("bob");
    const std::string direct = as(alice, "POST", "/conversations", {{"kind", "direct"}, {"withUserID", bob.id}}).body["id"];
    const std::string ai = conversation(alice)["id"];
    const std::string foreign = conversation(bob, {{"kind", "group"}})["id"];
    const std::string elsewhere = message(foreign, {{"role", "user"}, {"text", "x"}})["id"];
    struct Case {
        std::string conversation;
        json body;
        int status;
    };
    // In order: posting into the assistant conversation made by `conversation(alice)`, empty text,
    // no text, a file id nothing created, mentions given as a string instead of an array, a reply
    // to a message in another conversation, and a group alice is not in.
    const std::vector<Case> cases = {
        {ai, {{"text", "hi"}}, 400},
        {direct, {{"text", ""}}, 400},
        {direct, json::object(), 400},
        {direct, {{"text", "hi"}, {"fileIds", {"f1"}}}, 400},
        {direct, {{"text", "hi"}, {"mentions", "bob"}}, 400},
        {direct, {{"text", "hi"}, {"replyTo", elsewhere}}, 400},
        {foreign, {{"text", "hi"}}, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        const testing::JsonAnswer answer = as(alice, "POST", "/conversations/" + c.conversation + "/messages", c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_FALSE(answer.error().empty());
    }
    // No refused send left a message behind.
    EXPECT_EQ(as(alice, "GET", "/conversations/" + direct + "/messages?after=").body, json::array());
}

}  // namespace
}  // namespace uvra

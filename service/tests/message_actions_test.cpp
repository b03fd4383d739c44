/*
 * Exercises per-message actions through the chat service's HTTP API: rating an assistant reply,
 * withdrawing a sent message, announcing typing and renaming a group. Each test builds people and
 * conversations with the ChatTest helpers, acts through `as`, then checks both the JSON answers
 * and the events on each person's SSE stream. Streams are opened before the action. `mark` then
 * pushes a "test.marker" event, so a test can show that nothing else arrived between the expected
 * event and the marker. `listed` reads a message back from the history as one reader sees it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chat_fixture.hpp"

namespace uvra {
namespace {

using nlohmann::json;

class MessageActions : public testing::ChatTest {
protected:
    // The message `message_id` as `who` reads it in the history.
    json listed(const testing::Person& who, const std::string& conversation_id, const std::string& message_id) {
        // With an empty "after=" the whole history comes back. Items are either flat messages or
        // {info, parts} pairs, so the id is read from "info" when that key is present.
        for (const json& item : as(who, "GET", "/conversations/" + conversation_id + "/messages?after=").body) {
            const json& message = item.contains("info") ? item["info"] : item;
            if (message["id"] == message_id) return item;
        }
        // A JSON null stands for "no item with that id".
        return nullptr;
    }

    // The next event on `stream` that is not a heartbeat; its name, or "" when none.
    static std::string next_name(testing::SseReader& stream) {
        const auto event = stream.next_skipping_heartbeats();
        // No event at all maps to "", so a comparison with "test.marker" fails instead of reading
        // an empty optional.
        return event ? event->name : "";
    }
};

TEST_F(MessageActions, FeedbackIsEachReadersOwnAndCanBeReplacedAndCleared) {
    const testing::Person alice = person("alice");
    const testing::Person root = person("root", std::nullopt, "super-admin");
    const std::string id = conversation(alice)["id"];
    const std::string question = message(id, {{"role", "user"}, {"text", "问"}})["id"];
    const std::string reply = message(id, {{"role", "assistant"}, {"text", "答"}, {"finish", "stop"}})["id"];
    const std::string path = "/conversations/" + id + "/messages/" + reply + "/feedback";
    const auto feedback_of = [&](const testing::Person& who) {
        const json item = listed(who, id, reply);
        // Feedback sits on the reply's info object. A missing key reads as null, so "never rated"
        // and "cleared" compare equal.
        return item["info"].value("feedback", json(nullptr));
    };

    struct Step {
        std::string method;
        json body;
        json shown;  // to alice afterwards
    };
    // Like, then replace with dislike, then clear twice (the second DELETE still answers 200 and
    // leaves null), then like again. After each step alice's own view is checked.
    const std::vector<Step> steps = {
        {"POST", {{"value", "like"}}, {{"value", "like"}}},
        {"POST", {{"value", "dislike"}}, {{"value", "dislike"}}},
        {"DELETE", nullptr, nullptr},
        {"DELETE", nullptr, nullptr},
        {"POST", {{"value", "like"}}, {{"value", "like"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.method + " " + step.body.dump());
        const testing::JsonAnswer answer = as(alice, step.method, path, step.body);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(feedback_of(alice), step.shown);
    }
    // root is a super-admin yet still sees null: each reader has their own rating.
    EXPECT_EQ(feedback_of(root), nullptr) << "another reader sees only their own rating";
    EXPECT_EQ(as(root, "POST", path, {{"value", "dislike"}}).status, 200);
    // root's dislike leaves alice's like untouched.
    EXPECT_EQ(feedback_of(alice), (json{{"value", "like"}}));
    // root's own dislike is enough for the feedback=dislike filter to list this conversation.
    EXPECT_EQ(as(root, "GET", "/conversations?feedback=dislike").body["items"][0]["id"], id);

    const testing::Person mallory = person("mallory");
    struct Refused {
        const testing::Person* who;
        std::string path;
        json body;
        int status;
    };
    // In order: an unknown value, a missing value, rating the user's question instead of an
    // assistant reply, an unknown message id, and mallory, who is not in the conversation. Each
    // refusal must carry a non-empty error.
    const std::vector<Refused> refused = {
        {&alice, path, {{"value", "love"}}, 400},
        {&alice, path, json::object(), 400},
        {&alice, "/conversations/" + id + "/messages/" + question + "/feedback", {{"value", "like"}}, 400},
        {&alice, "/conversations/" + id + "/messages/unknown/feedback", {{"value", "like"}}, 404},
        {&mallory, path, {{"value", "like"}}, 403},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.path + " " + r.body.dump());
        const testing::JsonAnswer answer = as(*r.who, "POST", r.path, r.body);
        EXPECT_EQ(answer.status, r.status) << answer.body;
        EXPECT_FALSE(answer.error().empty());
    }
}

TEST_F(MessageActions, OnlyTheSenderWithdrawsAndEveryoneIsTold) {
    const testing::Person alice = person("alice");
    const testing::Person bob = person("bob");
    const std::string id = conversation(alice, {{"kind", "group"}, {"members", {"bob"}}})["id"];
    const std::string sent = as(alice, "POST", "/conversations/" + id + "/messages", {{"text", "说错了"}}).body["id"];
    auto alice_stream = stream_of(alice);
    auto bob_stream = stream_of(bob);

    // bob is a member but not the sender, so he may not withdraw the message.
    EXPECT_EQ(as(bob, "DELETE", "/messages/" + sent).status, 403);
    EXPECT_EQ(as(alice, "DELETE", "/messages/unknown").status, 404);
    ASSERT_EQ(as(alice, "DELETE", "/messages/" + sent).status, 200);
    EXPECT_EQ(as(alice, "DELETE", "/messages/" + sent).status, 200) << "withdrawing twice is no failure";
    // The markers go out after both withdrawals, so each stream must show one revoke event and
    // then the marker.
    mark(alice, "after");
    mark(bob, "after");

    for (auto* stream : {alice_stream.get(), bob_stream.get()}) {
        const auto revoked = stream->next_skipping_heartbeats();
        ASSERT_TRUE(revoked);
        EXPECT_EQ(revoked->name, "im.message-revoked");
        EXPECT_EQ(revoked->json(), (json{{"messageID", sent}, {"conversationID", id}}));
        EXPECT_EQ(next_name(*stream), "test.marker") << "told once";
    }
    for (const testing::Person* reader : {&alice, &bob}) {
        const json item = listed(*reader, id, sent);
        // The message stays in the history but is flagged, and its text and parts are emptied for
        // every reader.
        EXPECT_EQ(item["revoked"], true);
        EXPECT_EQ(item["text"], "");
        EXPECT_EQ(item["parts"], json::array());
    }
}

TEST_F(MessageActions, TypingIsToldToTheOthersOnly) {
    const testing::Person alice = person("alice");
    const testing::Person bob = person("bob");
    const testing::Person mallory = person("mallory");
    const std::string id = conversation(alice, {{"kind", "group"}, {"members", {"bob"}}})["id"];
    auto alice_stream = stream_of(alice);
    auto bob_stream = stream_of(bob);

    EXPECT_EQ(as(alice, "POST", "/conversations/" + id + "/typing").status, 200);
    // mallory is not a member, so she is refused and nothing is published.
    EXPECT_EQ(as(mallory, "POST", "/conversations/" + id + "/typing").status, 403);
    mark(alice, "after");
    mark(bob, "after");

    const auto typing = bob_stream->next_skipping_heartbeats();
    ASSERT_TRUE(typing);
    EXPECT_EQ(typing->name, "im.typing");
    EXPECT_EQ(typing->json(), (json{{"conversationID", id}, {"userID", alice.id}}));
    // alice's next event is the marker, proving the typing event went to bob only.
    EXPECT_EQ(next_name(*alice_stream), "test.marker") << "the typist is not told of their own typing";
}

TEST_F(MessageActions, GroupOwnersRenameTheirGroupAndMembersAreTold) {
    const testing::Person alice = person("alice");
    const testing::Person bob = person("bob");
    const std::string group = conversation(alice, {{"kind", "group"}, {"members", {"bob"}}})["id"];
    const std::string direct = as(alice, "POST", "/conversations", {{"kind", "direct"}, {"withUserID", bob.id}}).body["id"];
    struct Case {
        const testing::Person* who;
        std::string conversation;
        json title;
        int status;
    };
    // In order: a member who is not the owner, a title that is blank after trimming, 101
    // characters, a non-string title, and a direct conversation, which has no title to change.
    const std::vector<Case> refused = {
        {&bob, group, "成员改名", 403},
        {&alice, group, "   ", 400},
        {&alice, group, std::string(101, 'x'), 400},
        {&alice, group, 42, 400},
        {&alice, direct, "私聊", 400},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.title.dump());
        const testing::JsonAnswer answer = as(*c.who, "PATCH", "/conversations/" + c.conversation, {{"title", c.title}});
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_FALSE(answer.error().empty());
    }

    auto alice_stream = stream_of(alice);
    auto bob_stream = stream_of(bob);
    std::string hundred;
    // 100 copies of a character that takes three bytes in UTF-8 are accepted while 101 ASCII 'x'
    // are refused, so the limit counts characters, not bytes.
    for (int i = 0; i < 100; ++i) hundred += "群";
    // The padding spaces are trimmed, so the stored and answered title is exactly `hundred`.
    const testing::JsonAnswer renamed = as(alice, "PATCH", "/conversations/" + group, {{"title", "  " + hundred + " "}});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(renamed.body["title"], hundred);
    // Both the owner and the member get the change event.
    for (auto* stream : {alice_stream.get(), bob_stream.get()}) {
        const auto updated = stream->next_skipping_heartbeats();
        ASSERT_TRUE(updated);
        EXPECT_EQ(updated->name, "conversation.updated");
        EXPECT_EQ(updated->json(), (json{{"conversationID", group}, {"change", "title"}}));
    }
    EXPECT_EQ(record(bob, group)["title"], hundred);
}

}  // namespace
}  // namespace uvra

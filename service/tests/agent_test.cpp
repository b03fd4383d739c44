/*
 * Integration tests of the agent turn against a running service. Each sends chat messages over
 * HTTP, reads the owner's server-sent event stream until the conversation reports idle, and checks
 * the events, stored history and workspace files. The Agent fixture sets the scripted agent's
 * pacing through a test hook, so slow turns can be stopped, refused or interrupted part way.
 * RestartedService keeps one data folder across service restarts to test how turns left open are
 * ended. Plain tests check the script's chunking, the workspace path rules and the session-title
 * rules directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/script.hpp"
#include "agent/workspace.hpp"
#include "api/session_title.hpp"
#include "chat_fixture.hpp"

namespace uvra {
namespace {

using nlohmann::json;

// Every event of one turn, from the session stream: up to and including the
// `session-status` idle of `conversation_id`.
struct Turn {
    // Every event read, in stream order with heartbeats left out, including events of other
    // conversations.
    std::vector<testing::SseEvent> events;

    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const auto& event : events) names.push_back(event.name);
        return names;
    }
    std::vector<json> named(const std::string& name) const {
        std::vector<json> found;
        for (const auto& event : events) {
            if (event.name == name) found.push_back(event.json());
        }
        return found;
    }
    std::vector<json> completions() const { return named("message-completed"); }
    // Expects at least one completion, since the last one is the turn's final assistant message.
    json final_message() const { return completions().back()["message"]; }
};

// Reads until this conversation's idle status; busy statuses and other sessions' events are kept
// but do not end the read. If the stream ends first, the test fails and the partial turn is
// returned.
Turn read_turn(testing::SseReader& stream, const std::string& conversation_id) {
    Turn turn;
    while (auto event = stream.next_skipping_heartbeats()) {
        turn.events.push_back(*event);
        if (event->name != "session-status") continue;
        const json data = event->json();
        if (data["sessionID"] == conversation_id && data["status"]["type"] == "idle") return turn;
    }
    ADD_FAILURE() << "the stream ended before the turn did";
    return turn;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Agent : public testing::ChatTest {
protected:
    // Every test starts with no chunk or step delay, so turns run to their end without waiting.
    void SetUp() override { pace(0, 0); }

    // Both delays are in milliseconds. 600'000 makes a turn wait ten minutes, long enough that
    // only a stop, delete or shutdown ends it within a test.
    void pace(int chunk_ms, int step_ms) {
        hook("/__test/agent/pace", {{"chunkDelayMs", chunk_ms}, {"stepDelayMs", step_ms}});
    }

    // Sends no attachments and no reply target: the plain form of a message.
    testing::JsonAnswer chat(const testing::Person& who, const std::string& id, const std::string& text) {
        return as(who, "POST", "/conversations/" + id + "/chat",
                  {{"text", text}, {"fileIds", json::array()}, {"replyTo", nullptr}});
    }

    // A turn of a new AI conversation of `who`, read to its end.
    Turn turn_of(const testing::Person& who, const std::string& text, std::string* conversation_id = nullptr) {
        const std::string id = conversation(who)["id"];
        if (conversation_id != nullptr) *conversation_id = id;
        // The stream is opened before the message is sent, so none of the turn's events is missed,
        // starting with the user message.
        auto stream = stream_of(who);
        const testing::JsonAnswer sent = chat(who, id, text);
        EXPECT_EQ(sent.status, 200) << sent.body;
        return read_turn(*stream, id);
    }

    // Posts a multipart form straight to the web-chat endpoint, which creates the session itself.
    // The answer carries the new sessionID.
    httplib::Result web_chat(const testing::Person& who, const httplib::MultipartFormDataItems& form) {
        httplib::Client client("127.0.0.1", service.port());
        return client.Post("/conversations/web-chat", {{"Authorization", "Bearer " + who.token}}, form);
    }
};

TEST_F(Agent, DefaultTurnStreamsStepsThenTheAnswerInOrderAndCatchUpReturnsTheSameMessages) {
    const testing::Person owner = person("owner");
    std::string id;
    const Turn turn = turn_of(owner, "帮我整理一下思路", &id);
    const std::vector<std::string> names = turn.names();

    // At least the user message, the busy status and the closing idle status.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "message-created");
    const json user = turn.events[0].json()["message"];
    EXPECT_EQ(user["role"], "user");
    EXPECT_EQ(user["source"], (json{{"channel", "web"}, {"externalUserID", owner.id}, {"displayName", "owner"}}));
    EXPECT_EQ(user["senderID"], owner.id);
    EXPECT_EQ(user["ownerID"], owner.id);
    EXPECT_EQ(turn.events[0].json()["text"], "帮我整理一下思路");
    // The busy status comes right after the user message, before any assistant part.
    EXPECT_EQ(turn.events[1].json()["status"]["type"], "busy");
    EXPECT_EQ(turn.events[1].json()["conversationID"], id);
    EXPECT_EQ(std::count(names.begin(), names.end(), "message-created"), 1) << "never for assistant messages";
    // The last event is the idle status that read_turn stopped on, so the suggestion comes just
    // before it.
    EXPECT_EQ(names[names.size() - 2], "suggestion-ready");

    // Ids only grow: parts of a message, then the next message.
    std::string last_id = user["id"];
    std::map<std::string, std::vector<json>> updates_by_part;
    std::vector<std::string> part_order;
    for (const json& part : turn.named("part-updated")) {
        EXPECT_EQ(part["sessionID"], id);
        EXPECT_EQ(part["conversationID"], id);
        EXPECT_GT(part["messageID"].get<std::string>(), user["id"].get<std::string>());
        // A part's first update introduces its id, which must sort as a string after the user
        // message id and every earlier part id. Later updates of that part reuse the id.
        if (!updates_by_part.count(part["id"])) {
            EXPECT_GT(part["id"].get<std::string>(), last_id);
            last_id = part["id"];
            part_order.push_back(part["id"]);
        }
        updates_by_part[part["id"]].push_back(part);
    }

    const std::vector<json> completions = turn.completions();
    // One step message per tool call, then the answer.
    ASSERT_EQ(completions.size(), 4u);
    for (size_t i = 0; i < completions.size(); ++i) {
        const json& message = completions[i]["message"];
        EXPECT_EQ(message["role"], "assistant");
        // With three tool steps, indexes 0 to 2 end in tool-calls and index 3, the answer, ends in
        // stop.
        EXPECT_EQ(message["finish"], i < 3 ? "tool-calls" : "stop");
        EXPECT_GT(message["tokens"]["total"].get<int64_t>(), 0);
        // The completed parts are the last state of each streamed part.
        for (const json& part : message["parts"]) EXPECT_EQ(part, updates_by_part[part["id"]].back());
    }

    // Steps: thinking that ends, tools going pending → running → completed.
    for (size_t step = 0; step < 3; ++step) {
        const json& parts = completions[step]["message"]["parts"];
        ASSERT_GE(parts.size(), 2u);
        EXPECT_EQ(parts[0]["type"], "reasoning");
        EXPECT_TRUE(parts[0]["time"].contains("end"));
        for (size_t i = 1; i < parts.size(); ++i) {
            std::vector<std::string> states;
            for (const json& update : updates_by_part[parts[i]["id"]]) states.push_back(update["state"]["status"]);
            EXPECT_EQ(states, (std::vector<std::string>{"pending", "running", "completed"})) << parts[i]["tool"];
            EXPECT_TRUE(parts[i]["state"].contains("input"));
            EXPECT_TRUE(parts[i]["state"]["output"].is_string());
        }
    }

    // The answer: one text part growing chunk by chunk, whole each time.
    const json& answer = completions[3]["message"];
    ASSERT_EQ(answer["parts"].size(), 1u);
    const std::vector<json>& growth = updates_by_part[answer["parts"][0]["id"]];
    ASSERT_GT(growth.size(), 2u);
    for (size_t i = 0; i < growth.size(); ++i) {
        EXPECT_EQ(growth[i]["isFinishMessage"], true);
        if (i > 0) {
            // rfind at position 0 returns 0 only when the later text starts with the earlier one.
            // So each update must carry the whole text so far, never just the new chunk.
            EXPECT_EQ(growth[i]["text"].get<std::string>().rfind(growth[i - 1]["text"].get<std::string>(), 0), 0u);
        }
    }
    EXPECT_NE(answer["parts"][0]["text"].get<std::string>().find("## 回答"), std::string::npos);

    const json suggestion = turn.named("suggestion-ready").front();
    EXPECT_EQ(suggestion["messageID"], answer["id"]);
    EXPECT_FALSE(suggestion["items"].empty());

    // An empty after returns the whole history: the user message, then each assistant message as
    // {info, parts}. That makes five items here.
    const testing::JsonAnswer history = as(owner, "GET", "/conversations/" + id + "/messages?after=");
    ASSERT_EQ(history.status, 200);
    ASSERT_EQ(history.body.size(), 5u);
    EXPECT_EQ(history.body[0]["id"], user["id"]);
    for (size_t i = 0; i < completions.size(); ++i) {
        const json& item = history.body[i + 1];
        EXPECT_EQ(item["info"]["id"], completions[i]["message"]["id"]);
        EXPECT_EQ(item["info"]["finish"], completions[i]["message"]["finish"]);
        EXPECT_EQ(item["parts"], completions[i]["message"]["parts"]);
    }
    // The stored conversation is idle again once the turn is over.
    EXPECT_EQ(record(owner, id)["status"], "idle");
}

TEST_F(Agent, ToolStepsWorkOnTheCallersWorkspaceFiles) {
    const testing::Person owner = person("owner");
    // Each user's workspace lives under data/workspaces/<user id>. The file is placed there before
    // the turn so the list step can see it.
    testing::write_file(dir.path() / "data" / "workspaces" / owner.id / "报告.txt", "旧内容");
    const Turn turn = turn_of(owner, "记一下今天的事");

    std::map<std::string, json> tools;
    for (const json& completion : turn.completions()) {
        for (const json& part : completion["message"]["parts"]) {
            // Keyed by tool name, so a repeated tool would keep only its last state. The size
            // check below expects three distinct tools.
            if (part["type"] == "tool") tools[part["tool"]] = part["state"];
        }
    }
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_NE(tools["list_files"]["output"].get<std::string>().find("报告.txt"), std::string::npos);
    const std::string note_path = tools["write_note"]["input"]["path"];
    const std::string written = read_text(dir.path() / "data" / "workspaces" / owner.id / note_path);
    EXPECT_NE(written.find("记一下今天的事"), std::string::npos);
    // The read step returns exactly what the write step put on disk.
    EXPECT_EQ(tools["read_file"]["output"], written);
}

TEST_F(Agent, AStepThatWritesAFileTellsTheOwnersExplorerWhichFolderChanged) {
    const testing::Person owner = person("owner");
    const Turn turn = turn_of(owner, "记一下今天的事");
    const std::vector<json> changes = turn.named("workspace.changed");
    EXPECT_EQ(changes, (std::vector<json>{{{"root", "mine"}, {"path", "notes"}}})) << "the write step, not list or read";
    // Told once the note is there: before the step that reads it back starts.
    const std::vector<std::string> names = turn.names();
    const auto changed_at = std::find(names.begin(), names.end(), "workspace.changed") - names.begin();
    size_t completions_before = 0;
    // A bool adds as 0 or 1, so this counts the message-completed events that came before the
    // change event.
    for (long i = 0; i < changed_at; ++i) completions_before += names[i] == "message-completed";
    EXPECT_EQ(completions_before, 1u) << "after the list step, within the write step";

    // A turn that runs no tools writes nothing and sends no change.
    EXPECT_TRUE(turn_of(owner, "不用工具，直接回答").named("workspace.changed").empty());
}

TEST_F(Agent, ScriptsChosenByTheTextEndTheTurnAsAsked) {
    struct Case {
        std::string text;
        size_t steps;
        std::string finish;
    };
    // Each text picks a script, which sets the number of tool steps before the final message and
    // how that message ends.
    const Case cases[] = {
        {"不用工具，直接回答", 0, "stop"},
        {"这次会出错", 3, "error"},
        {"不用工具也会出错", 0, "error"},
    };
    const testing::Person owner = person("owner");
    for (const Case& c : cases) {
        const Turn turn = turn_of(owner, c.text);
        const std::vector<json> completions = turn.completions();
        ASSERT_EQ(completions.size(), c.steps + 1) << c.text;
        EXPECT_EQ(turn.final_message()["finish"], c.finish) << c.text;
        // A failed turn carries a non-empty error message and sends no suggestions.
        if (c.finish == "error") {
            EXPECT_FALSE(turn.final_message()["error"]["message"].get<std::string>().empty()) << c.text;
            EXPECT_TRUE(turn.named("suggestion-ready").empty()) << c.text;
        }
    }
}

TEST(AgentScript, AnswersStreamInWholeCharactersAndALongOneInAboutTwoThousandPieces) {
    struct Case {
        std::string text;
        size_t min_pieces;
        size_t max_pieces;
        size_t min_bytes;
    };
    const Case cases[] = {
        {"你好", 3, 100, 0},
        {"来个长回答", 1900, 2100, 100 * 1024},
    };
    for (const Case& c : cases) {
        // Pure functions with no service: the script chosen for the text yields the full answer,
        // then the pieces it is streamed in.
        const agent::Script script = agent::choose_script(c.text);
        const std::string text = agent::answer_text(script, c.text, "已有文件", "notes/n.md");
        const std::vector<std::string> pieces = agent::answer_chunks(script, text);
        std::string joined;
        for (const std::string& piece : pieces) {
            ASSERT_FALSE(piece.empty()) << c.text;
            // A byte of the form 10xxxxxx continues a UTF-8 character, so no piece may start with
            // one.
            EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xC0, 0x80) << c.text << ": a piece starts mid-character";
            joined += piece;
        }
        // The pieces must rebuild the answer byte for byte.
        EXPECT_EQ(joined, text) << c.text;
        EXPECT_GE(pieces.size(), c.min_pieces) << c.text;
        EXPECT_LE(pieces.size(), c.max_pieces) << c.text;
        EXPECT_GE(text.size(), c.min_bytes) << c.text;
    }
}

TEST(AgentWorkspace, ToolPathsNeverLeaveTheWorkspace) {
    testing::TempDir dir;
    const std::filesystem::path outside = dir.path() / "outside";
    std::filesystem::create_directories(outside);
    testing::write_file(outside / "secret.txt", "secret");
    // The workspace root is dir/ws. The outside folder sits beside it, holding a file that must
    // stay unread and unchanged.
    const agent::Workspace workspace(dir.path() / "ws");
    workspace.write("notes/ok.md", "ok");
    std::filesystem::create_directory_symlink(outside, dir.path() / "ws" / "link");
    std::filesystem::create_symlink(outside / "secret.txt", dir.path() / "ws" / "secret-link.txt");

    // Each of these is refused on write: parent steps, a folder link, a file link, backslash
    // separators, a leading dot and an empty path.
    for (const std::string path : {"../outside/x.md", "notes/../../x.md", "link/x.md", "secret-link.txt",
                                   "a\\..\\x.md", ".hidden.md", ""}) {
        EXPECT_THROW(workspace.write(path, "x"), agent::ToolError) << path;
    }
    for (const std::string path : {"../outside/secret.txt", "link/secret.txt", "secret-link.txt"}) {
        EXPECT_THROW(workspace.read(path, 1024), agent::ToolError) << path;
    }
    // Listing through a folder link is refused too.
    EXPECT_THROW(workspace.list("link"), agent::ToolError);
    EXPECT_EQ(read_text(outside / "secret.txt"), "secret");
    EXPECT_FALSE(std::filesystem::exists(outside / "x.md"));
    // A plain path inside the workspace still works after all the refusals.
    EXPECT_EQ(workspace.read("notes/ok.md", 1024), "ok");
}

TEST_F(Agent, StopEndsASlowTurnAtOnceWithWhatItHad) {
    // Each chunk waits ten minutes, so after the first chunk the turn is parked and only the stop
    // can end it.
    pace(600'000, 0);
    const testing::Person owner = person("owner");
    const std::string id = conversation(owner)["id"];
    auto stream = stream_of(owner);
    ASSERT_EQ(chat(owner, id, "不用工具").status, 200);

    json first_chunk;
    while (auto event = stream->next_skipping_heartbeats()) {
        if (event->name == "part-updated") {
            first_chunk = event->json();
            break;
        }
    }
    ASSERT_TRUE(first_chunk.is_object());
    // Only the first part-updated has been read; the rest of the turn is read after the stop.
    ASSERT_EQ(as(owner, "POST", "/conversations/" + id + "/stop").status, 200);

    const Turn rest = read_turn(*stream, id);
    // No further chunk arrives. The stop completes the message at once and the session goes idle.
    EXPECT_EQ(rest.names(), (std::vector<std::string>{"message-completed", "session-status"}));
    const json stopped = rest.final_message();
    EXPECT_EQ(stopped["finish"], "stop");
    ASSERT_EQ(stopped["parts"].size(), 1u);
    // The stopped answer keeps the text of the one chunk it had streamed.
    EXPECT_EQ(stopped["parts"][0]["text"], first_chunk["text"]);
}

TEST_F(Agent, AStopBetweenTwoMessagesStillEndsTheTurnWithAnAnswer) {
    pace(0, 600'000);  // the turn waits before its first step
    const testing::Person owner = person("owner");
    const std::string id = conversation(owner)["id"];
    auto stream = stream_of(owner);
    ASSERT_EQ(chat(owner, id, "请列出文件").status, 200);
    // This session-status is the busy one, so the turn is now waiting before its first step.
    while (auto event = stream->next_skipping_heartbeats()) {
        if (event->name == "session-status") break;
    }
    ASSERT_EQ(as(owner, "POST", "/conversations/" + id + "/stop").status, 200);

    const Turn rest = read_turn(*stream, id);
    // The empty answer is the session's first message of the agent: its title goes out with it.
    EXPECT_EQ(rest.names(), (std::vector<std::string>{"session.title-updated", "message-completed", "session-status"}));
    const json stopped = rest.final_message();
    EXPECT_EQ(stopped["finish"], "stop");
    EXPECT_EQ(stopped["parts"], json::array()) << "it had written nothing";
}

TEST_F(Agent, ASecondMessageWhileATurnRunsIsRefused) {
    pace(600'000, 0);
    const testing::Person owner = person("owner");
    const std::string id = conversation(owner)["id"];
    auto stream = stream_of(owner);
    ASSERT_EQ(chat(owner, id, "第一条").status, 200);

    // The first turn is parked on its chunk delay, so the conversation is still running.
    const testing::JsonAnswer second = chat(owner, id, "第二条");
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.error(), "会话正在运行");

    // Stops the first turn and reads it to its end, then removes the delay so the third message
    // runs straight through.
    ASSERT_EQ(as(owner, "POST", "/conversations/" + id + "/stop").status, 200);
    read_turn(*stream, id);
    pace(0, 0);
    EXPECT_EQ(chat(owner, id, "第三条").status, 200);
    read_turn(*stream, id);
    const testing::JsonAnswer history = as(owner, "GET", "/conversations/" + id + "/messages?after=");
    std::vector<std::string> user_texts;
    for (const json& item : history.body) {
        // User messages come as flat items without info; assistant messages come as {info, parts}.
        if (!item.contains("info") && item["role"] == "user") user_texts.push_back(item["text"]);
    }
    EXPECT_EQ(user_texts, (std::vector<std::string>{"第一条", "第三条"})) << "the refused message is not stored";
}

TEST_F(Agent, WebChatCreatesAnAiSessionAndRunsItsFirstTurnThere) {
    const testing::Person owner = person("owner");
    auto stream = stream_of(owner);
    const std::string thirty = "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉";
    // Thirty characters plus two, so the title must be cut to exactly the first thirty.
    const std::string text = thirty + "戌亥";
    // A form with only the message part and no attachments.
    const auto answer = web_chat(owner, {{"message", text, "", ""}});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const std::string id = json::parse(answer->body)["sessionID"];

    // The stream was opened before the post, so the new session's whole first turn is on it.
    const Turn turn = read_turn(*stream, id);
    EXPECT_EQ(turn.events[0].json()["message"]["sessionID"], id);
    EXPECT_EQ(turn.final_message()["finish"], "stop");
    const json conversation = record(owner, id);
    EXPECT_EQ(conversation["kind"], "ai");
    EXPECT_EQ(conversation["title"], thirty) << "the first 30 characters";
    EXPECT_EQ(turn.named("session.title-updated"), (std::vector<json>{{{"sessionID", id}, {"title", thirty}}}));
}

TEST(SessionTitle, IsTheFirstMessageOnOneLineCutAfterThirtyWholeCharacters) {
    const std::string thirty = "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉";
    std::string emoji;
    for (int i = 0; i < 40; ++i) emoji += "😀";
    struct Case {
        std::string text;
        std::string title;
    };
    // Runs of white space, line breaks, ideographic and no-break spaces, and control or separator
    // characters each collapse to one space, and the ends are trimmed. The title keeps at most 30
    // whole characters, so 30 four-byte emoji keep 120 bytes.
    const std::vector<Case> cases = {
        {"帮我整理一下思路", "帮我整理一下思路"},
        {"  帮我 \n\n 整理\t一下\r\n思路  ", "帮我 整理 一下 思路"},
        {"\u3000你好\u3000世界\u00a0!\u3000", "你好 世界 !"},
        {"a\x01" "b\x7f" "c\u2028d", "a b c d"},
        {thirty + "戌亥", thirty},
        {emoji, emoji.substr(0, 30 * 4)},
        // no space at the end: a space that fits only without its next word
        {std::string(29, 'a') + " bcd", std::string(29, 'a')},
        {std::string(28, 'a') + " bcd", std::string(28, 'a') + " b"},
        {"ab\xff\xfe" "cd", "ab\uFFFD\uFFFDcd"},
        {"中\xe6\x96", "中\uFFFD\uFFFD"},
        {"", ""},
        {" \n\t\u3000 ", ""},
    };
    // With 29 a's, the 30th character is the space, which is dropped, giving 29 a's. With 28 a's
    // the cut falls after the b. Each invalid byte, each byte of a cut-off sequence included,
    // becomes one U+FFFD.
    for (const Case& c : cases) {
        EXPECT_EQ(api::session_title(c.text), c.title) << c.text;
    }
}

TEST_F(Agent, AnUntitledSessionIsTitledByItsFirstMessageAndTheOwnerIsToldOnce) {
    const testing::Person owner = person("owner");
    const std::string id = conversation(owner)["id"];
    // A session created without a title starts with an empty one.
    EXPECT_EQ(record(owner, id)["title"], "");
    auto stream = stream_of(owner);

    // The leading and trailing spaces go, and the inner line break becomes one space.
    ASSERT_EQ(chat(owner, id, "  帮我 \n 整理一下思路，不用工具  ").status, 200);
    const Turn first = read_turn(*stream, id);
    const std::vector<json> titled = first.named("session.title-updated");
    ASSERT_EQ(titled.size(), 1u);
    EXPECT_EQ(titled[0], (json{{"sessionID", id}, {"title", "帮我 整理一下思路，不用工具"}}));
    const std::vector<std::string> names = first.names();
    // Position of the title event, which must sit directly before the first part-updated.
    const auto at = std::find(names.begin(), names.end(), "session.title-updated") - names.begin();
    EXPECT_EQ(std::find(names.begin(), names.end(), "part-updated") - names.begin(), at + 1)
        << "told with the turn's first words, after the send was answered";
    EXPECT_EQ(record(owner, id)["title"], "帮我 整理一下思路，不用工具");

    ASSERT_EQ(chat(owner, id, "再问一个，不用工具").status, 200);
    EXPECT_TRUE(read_turn(*stream, id).named("session.title-updated").empty()) << "a second message does not retitle";
    EXPECT_EQ(record(owner, id)["title"], "帮我 整理一下思路，不用工具");

    // A session its owner named keeps the name.
    const std::string named = as(owner, "POST", "/conversations", {{"kind", "ai"}, {"title", "我的周报"}}).body["id"];
    ASSERT_EQ(chat(owner, named, "帮我写周报，不用工具").status, 200);
    EXPECT_TRUE(read_turn(*stream, named).named("session.title-updated").empty());
    EXPECT_EQ(record(owner, named)["title"], "我的周报");

    // Files alone have no words to title it with; the first message that has them does.
    const std::string files_first = conversation(owner)["id"];
    // A body with only white space is still accepted, but it has no words to make a title from.
    ASSERT_EQ(as(owner, "POST", "/conversations/" + files_first + "/chat", {{"text", " \n "}}).status, 200);
    EXPECT_TRUE(read_turn(*stream, files_first).named("session.title-updated").empty());
    EXPECT_EQ(record(owner, files_first)["title"], "");
    ASSERT_EQ(chat(owner, files_first, "这是什么，不用工具").status, 200);
    EXPECT_EQ(read_turn(*stream, files_first).named("session.title-updated"),
              (std::vector<json>{{{"sessionID", files_first}, {"title", "这是什么，不用工具"}}}));
}

TEST_F(Agent, RequestsTheAgentCannotTakeAreRefusedInTheSystemsWords) {
    const testing::Person owner = person("owner");
    const testing::Person other = person("other");
    const std::string ai = conversation(owner)["id"];
    // A direct conversation with the other user, which the agent does not serve.
    const std::string direct = conversation(owner, {{"kind", "direct"}, {"members", {"other"}}})["id"];
    struct Case {
        std::string label;
        testing::Person who;
        std::string conversation;
        json body;
        int status;
        std::string error;
    };
    // Each refusal has its status and, where given, its error text. For the 403 case only the
    // status is checked.
    const Case cases[] = {
        {"direct conversation", owner, direct, {{"text", "你好"}}, 400, "只有 AI 会话可以和智能体对话"},
        {"attachment ids", owner, ai, {{"text", "看附件"}, {"fileIds", {"f1"}}}, 400, "附件不存在"},
        {"empty text", owner, ai, {{"text", ""}}, 400, "消息不能为空"},
        {"someone else's session", other, ai, {{"text", "你好"}}, 403, ""},
    };
    for (const Case& c : cases) {
        const testing::JsonAnswer answer = as(c.who, "POST", "/conversations/" + c.conversation + "/chat", c.body);
        EXPECT_EQ(answer.status, c.status) << c.label;
        if (!c.error.empty()) {
            EXPECT_EQ(answer.error(), c.error) << c.label;
        }
    }
    // One byte over 20 MiB in the attachment part is refused with 413.
    const auto too_large = web_chat(owner, {{"message", "看附件", "", ""},
                                            {"attachments", std::string(20 * 1024 * 1024 + 1, 'x'), "a.bin", ""}});
    ASSERT_TRUE(too_large);
    EXPECT_EQ(too_large->status, 413);
    EXPECT_EQ(json::parse(too_large->body)["error"], "文件超过 20MB 限制");
}

TEST_F(Agent, ModelBindingsAndInputHints) {
    const testing::Person owner = person("owner");
    const testing::Person stranger = person("stranger");
    const std::string id = conversation(owner)["id"];
    // The model reports its context size.
    EXPECT_EQ(as(owner, "GET", "/provider/model").body, (json{{"context", 200000}}));
    EXPECT_EQ(as(owner, "GET", "/conversations/" + id + "/binding").body, json::array());

    // Bound by a connector, in the order it named the channels, once each.
    hook("/__test/conversations/" + id + "/binding", {{"channels", {"mail", "web", "mail"}}});
    EXPECT_EQ(as(owner, "GET", "/conversations/" + id + "/binding").body,
              (json::array({{{"channel", "mail"}}, {{"channel", "web"}}})));
    // A new binding replaces the old list rather than adding to it.
    hook("/__test/conversations/" + id + "/binding", {{"channels", {"mail"}}});
    EXPECT_EQ(as(owner, "GET", "/conversations/" + id + "/binding").body, (json::array({{{"channel", "mail"}}})));
    // Only the owner may read a conversation's binding.
    EXPECT_EQ(as(stranger, "GET", "/conversations/" + id + "/binding").status, 403);

    const json hints = as(owner, "GET", "/config/input-hints").body;
    ASSERT_TRUE(hints.is_array());
    ASSERT_FALSE(hints.empty());
    for (const json& hint : hints) EXPECT_TRUE(hint.is_string() && !hint.get<std::string>().empty());
}

// A service with test hooks on a data folder that outlives it, so that a
// test can stop it and start another on the same data.
class RestartedService {
public:
    // The config, and so the data folder, is kept across start and stop. Test hooks are turned on
    // so tests can seed users and conversations.
    explicit RestartedService(const std::filesystem::path& data_dir) : config_(testing::test_config(data_dir)) {
        config_.test_hooks = true;
    }

    // Each start builds a new running service from the same config.
    void start() { running_ = std::make_unique<testing::Running<app::Service>>(config_); }
    // Destroying the running service is what stops it; the tests check which events that sends.
    void stop() { running_.reset(); }
    // Needs a started service.
    int port() const { return running_->port(); }
    testing::JsonClient api() const { return testing::JsonClient(port()); }

    // The hook's answer; fails the test unless it succeeded.
    json hook(const std::string& path, const json& body) const {
        const testing::JsonAnswer answer = api().send_json("POST", path, body);
        EXPECT_EQ(answer.status, 200) << path << " " << answer.body;
        return answer.body;
    }
    testing::JsonAnswer as(const std::string& token, const std::string& method, const std::string& path,
                           const json& body = nullptr) const {
        // A null body is sent as an empty body.
        return api().send(method, path, body.is_null() ? "" : body.dump(), {{"Authorization", "Bearer " + token}});
    }
    std::string sign_in(const std::string& username) const {
        // Every test user shares this password. If the login gave no token, an empty string comes
        // back.
        return api().login(username, "pass-1234", "device-" + username).body.value("accessToken", "");
    }

    // A new AI session of the user signed in with `token`, whose turn has
    // written its first words (read from `stream`) and waits ten minutes
    // before each next one; its id.
    std::string slow_turn_under_way(const std::string& token, testing::SseReader& stream) const {
        hook("/__test/agent/pace", {{"chunkDelayMs", 600000}, {"stepDelayMs", 0}});
        const std::string id = as(token, "POST", "/conversations", {{"kind", "ai"}}).body.value("id", "");
        EXPECT_EQ(as(token, "POST", "/conversations/" + id + "/chat", {{"text", "不用工具"}}).status, 200);
        // Returns as soon as the first chunk is out; the next chunk is ten minutes away.
        while (auto event = stream.next_skipping_heartbeats()) {
            if (event->name == "part-updated") return id;
        }
        ADD_FAILURE() << "the stream ended before the turn wrote anything";
        return id;
    }

private:
    app::ServiceConfig config_;
    std::unique_ptr<testing::Running<app::Service>> running_;
};

// The assistant messages of a conversation's history, as {info, parts}.
std::vector<json> assistant_items(const RestartedService& service, const std::string& token, const std::string& id) {
    const testing::JsonAnswer history = service.as(token, "GET", "/conversations/" + id + "/messages?after=");
    EXPECT_EQ(history.status, 200) << history.body;
    std::vector<json> items;
    for (const json& item : history.body) {
        // Assistant messages are the history items that carry an info field.
        if (item.contains("info")) items.push_back(item);
    }
    return items;
}

TEST(AgentShutdown, StoppingTheServiceEndsARunningTurnAsInterruptedNotAsTheOwnersStop) {
    testing::TempDir dir;
    RestartedService service(dir.path() / "data");
    service.start();
    service.hook("/__test/users", {{"username", "owner"}, {"password", "pass-1234"}, {"role", "user"}});
    const std::string token = service.sign_in("owner");
    // The owner's event stream, opened before the turn starts so none of its events is missed.
    testing::SseReader stream(service.port(), "/events?sessionID=&token=" + token);
    const std::string id = service.slow_turn_under_way(token, stream);

    service.stop();  // must not wait for the 10-minute pause
    std::vector<std::string> told;
    json completed;
    // The loop ends when the stream closes along with the service.
    while (auto event = stream.next_skipping_heartbeats()) {
        told.push_back(event->name);
        if (event->name == "message-completed") completed = event->json()["message"];
    }
    EXPECT_EQ(told, (std::vector<std::string>{"message-completed", "session-status"})) << "then the stream ends";
    EXPECT_EQ(completed["finish"], "error");
    // Shutdown ends the turn with an interrupted error, not with the stop that the owner's stop
    // request gives.
    EXPECT_EQ(completed["error"], (json{{"message", "interrupted"}}));

    // A new service on the same data reads back what the shutdown stored.
    service.start();
    const std::string again = service.sign_in("owner");
    const std::vector<json> items = assistant_items(service, again, id);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["info"]["finish"], "error");
    EXPECT_EQ(items[0]["info"]["error"]["message"], "interrupted");
    EXPECT_EQ(items[0]["parts"], completed["parts"]) << "kept what it had written";
    EXPECT_EQ(service.as(again, "GET", "/conversations/" + id).body["status"], "idle");
}

TEST(AgentRestart, TurnsAnEarlierRunLeftOpenEndAsInterruptedErrorsAndTheirSessionsGoIdle) {
    testing::TempDir dir;
    RestartedService service(dir.path() / "data");
    service.start();
    service.hook("/__test/users", {{"username", "owner"}, {"password", "pass-1234"}, {"role", "user"}});
    // What a run that died mid-turn leaves: a busy session, a message without
    // finish whose tool was running, beside a finished one.
    const std::string id = service.hook("/__test/conversations", {{"username", "owner"}, {"kind", "ai"}, {"status", "busy"}})["id"];
    const std::string idle = service.hook("/__test/conversations", {{"username", "owner"}, {"kind", "ai"}})["id"];
    const json done_tool = {{"id", "p1"}, {"type", "tool"}, {"tool", "list_files"},
                            {"state", {{"status", "completed"}, {"input", json::object()}, {"output", "a.txt"}}}};
    json running_tool = {{"id", "p2"}, {"type", "tool"}, {"tool", "read_file"},
                         {"state", {{"status", "running"}, {"input", {{"path", "a.txt"}}}}}};
    const json finished = service.hook("/__test/conversations/" + id + "/messages",
                                       {{"role", "assistant"}, {"finish", "tool-calls"}, {"parts", {done_tool}}, {"announce", "none"}});
    const json open = service.hook("/__test/conversations/" + id + "/messages",
                                   {{"role", "assistant"}, {"parts", {done_tool, running_tool}}, {"announce", "none"}});
    // A message stored without finish is the open one that the restart must close.
    ASSERT_FALSE(open.contains("finish"));
    service.stop();  // no turn ran them: nothing is ended by the stop

    service.start();
    const std::string token = service.sign_in("owner");
    const std::vector<json> items = assistant_items(service, token, id);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["info"]["id"], finished["id"]);
    EXPECT_EQ(items[0]["info"]["finish"], "tool-calls") << "finished messages stay as they were";
    EXPECT_FALSE(items[0]["info"].contains("error"));
    EXPECT_EQ(items[1]["info"]["id"], open["id"]);
    EXPECT_EQ(items[1]["info"]["finish"], "error");
    EXPECT_EQ(items[1]["info"]["error"], (json{{"message", "interrupted"}}));
    // The expected state of the running tool: its status becomes error with an interrupted error.
    // The completed tool beside it is left alone.
    running_tool["state"]["status"] = "error";
    running_tool["state"]["error"] = "interrupted";
    EXPECT_EQ(items[1]["parts"][0]["state"], done_tool["state"]);
    EXPECT_EQ(items[1]["parts"][1]["state"], running_tool["state"]);
    // Both sessions end up idle: the one seeded busy and the one that was already idle.
    EXPECT_EQ(service.as(token, "GET", "/conversations/" + id).body["status"], "idle");
    EXPECT_EQ(service.as(token, "GET", "/conversations/" + idle).body["status"], "idle");

    // The session takes new turns again.
    EXPECT_EQ(service.as(token, "POST", "/conversations/" + id + "/chat", {{"text", "不用工具"}}).status, 200);
}

TEST(AgentRestart, ATurnCutOffWithNoMessageOpenGetsAnInterruptedAnswer) {
    testing::TempDir dir;
    RestartedService service(dir.path() / "data");
    service.start();
    service.hook("/__test/users", {{"username", "owner"}, {"password", "pass-1234"}, {"role", "user"}});
    // Seeds a busy AI session whose last message is last, the state a crash would leave.
    const auto busy_with = [&](const json& last) {
        const std::string id = service.hook("/__test/conversations", {{"username", "owner"}, {"kind", "ai"}, {"status", "busy"}})["id"];
        service.hook("/__test/conversations/" + id + "/messages", last);
        return id;
    };
    const json user_message = {{"role", "user"}, {"text", "问"}, {"announce", "none"}};
    // Between two steps, before the first one, and a turn that had ended (left busy by the crash).
    const std::string between = busy_with({{"role", "assistant"}, {"finish", "tool-calls"}, {"parts", json::array()}, {"announce", "none"}});
    const std::string before = busy_with(user_message);
    const std::string ended = busy_with({{"role", "assistant"}, {"finish", "stop"}, {"parts", json::array()}, {"announce", "none"}});
    const std::string idle = service.hook("/__test/conversations", {{"username", "owner"}, {"kind", "ai"}})["id"];
    service.hook("/__test/conversations/" + idle + "/messages", user_message);
    service.stop();

    service.start();
    const std::string token = service.sign_in("owner");
    // The history's messages, flat whether or not they came with parts beside them.
    const auto history = [&](const std::string& id) {
        std::vector<json> messages;
        for (const json& item : service.as(token, "GET", "/conversations/" + id + "/messages?after=").body) {
            messages.push_back(item.contains("info") ? item["info"] : item);
        }
        return messages;
    };
    // A turn cut off between steps, or before its first step, gets one new assistant message that
    // ends in an interrupted error, and its session goes idle.
    for (const std::string& id : {between, before}) {
        const std::vector<json> messages = history(id);
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages.back()["role"], "assistant");
        EXPECT_EQ(messages.back()["finish"], "error");
        EXPECT_EQ(messages.back()["error"], (json{{"message", "interrupted"}}));
        EXPECT_EQ(service.as(token, "GET", "/conversations/" + id).body["status"], "idle");
    }
    EXPECT_EQ(history(ended).size(), 1u) << "an ended turn gets nothing more";
    EXPECT_EQ(history(idle).size(), 1u) << "nor does a session that was not running";
}

TEST(AgentDelete, DeletingASessionEndsItsTurnFirstAndNothingIsToldOfItAfterwards) {
    testing::TempDir dir;
    RestartedService service(dir.path() / "data");
    service.start();
    const json owner = service.hook("/__test/users", {{"username", "owner"}, {"password", "pass-1234"}, {"role", "user"}})["user"];
    service.hook("/__test/users", {{"username", "other"}, {"password", "pass-1234"}, {"role", "user"}});
    const std::string token = service.sign_in("owner");
    testing::SseReader stream(service.port(), "/events?sessionID=&token=" + token);
    const std::string id = service.slow_turn_under_way(token, stream);

    // Another user may not delete the session.
    EXPECT_EQ(service.as(service.sign_in("other"), "DELETE", "/conversations/" + id).status, 403);
    EXPECT_EQ(service.as(token, "DELETE", "/conversations/" + id).status, 200);
    // The marker is sent to the owner after the delete, so it bounds the events the delete itself
    // caused.
    service.hook("/__test/events/emit", {{"userId", owner["id"]}, {"event", "test.marker"}, {"data", json::object()}});
    std::vector<std::string> before_marker;
    while (auto event = stream.next_skipping_heartbeats()) {
        if (event->name == "test.marker") break;
        before_marker.push_back(event->name);
    }
    EXPECT_EQ(before_marker, (std::vector<std::string>{"message-completed", "session-status"}))
        << "the turn ended, for the owner's pages, before the session went";
    // The deleted session is gone.
    EXPECT_EQ(service.as(token, "GET", "/conversations/" + id).status, 404);

    service.stop();  // a turn still running would be ended, and tell of it, now
    std::vector<std::string> after_marker;
    while (auto event = stream.next_skipping_heartbeats()) after_marker.push_back(event->name + " " + event->data);
    // Nothing more arrives, because the deleted session's turn had already ended before the stop.
    EXPECT_EQ(after_marker, std::vector<std::string>{});
}

}  // namespace
}  // namespace uvra

#include "agent/turn.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/workspace.hpp"
#include "api/message_delivery.hpp"
#include "api/message_record.hpp"
#include "store/conversation_repository.hpp"
#include "store/message_repository.hpp"
#include "store/sqlite.hpp"
#include "store/ulid.hpp"
#include "workspace/path.hpp"
#include "workspace/roots.hpp"

namespace uvra::agent {

namespace {

using nlohmann::json;

constexpr size_t kThinkingChunkBytes = 24;
constexpr size_t kMaxReadBytes = 64 * 1024;
constexpr int64_t kBaseContextTokens = 1200;
const char* const kStoppedText = "已停止";

// A tool call that was still to finish when its turn ended early: failed,
// with `why`. False for any other part.
bool end_unfinished_tool(json& part, std::string_view why) {
    if (part.value("type", "") != "tool" || !part.contains("state") || !part["state"].is_object()) return false;
    json& state = part["state"];
    const std::string status = state.value("status", "");
    if (status != "pending" && status != "running") return false;
    state["status"] = "error";
    state["error"] = std::string(why);
    return true;
}

// Writes the assistant side of a turn: every change is saved first and
// announced after, under the database lock, so that ids go out in the order
// they were issued and a catch-up never misses what an event announced.
class TurnWriter {
public:
    TurnWriter(const TurnServices& services, store::Conversation conversation, std::optional<std::string> new_title)
        : services_(services), conversation_(std::move(conversation)), new_title_(std::move(new_title)) {}

    // `before_announcing` runs under the same database lock: a send, which
    // takes that lock to start a turn, sees either both or neither.
    void status(std::string_view type, const std::function<void()>& before_announcing = {}) {
        auto db = services_.database.access();
        store::ConversationRepository(db.connection()).set_status(conversation_.id, type);
        if (before_announcing) before_announcing();
        announce("session-status",
                 {{"sessionID", conversation_.id}, {"conversationID", conversation_.id}, {"status", {{"type", type}}}});
    }

    // A new assistant message: stored (catch-up shows it in progress) but
    // not announced; its parts and its completion are.
    void open_message() {
        auto db = services_.database.access();
        const int64_t now = services_.clock.now().count();
        message_ = store::Message{};
        message_->id = store::record_ids().next(now);
        message_->conversation_id = conversation_.id;
        message_->role = "assistant";
        message_->created_at_ms = now;
        parts_ = json::array();
        api::append_message(db.connection(), *message_);
        announce_title_locked();
    }

    // The session's new title, once; see run_turn.
    void announce_title() {
        auto db = services_.database.access();
        announce_title_locked();
    }

    bool has_open_message() const { return message_.has_value(); }

    // Adds a part (`type` and its fields) and announces it; its index.
    size_t add_part(json part) {
        auto db = services_.database.access();
        part["id"] = store::record_ids().next(services_.clock.now().count());
        part["messageID"] = message_->id;
        part["sessionID"] = conversation_.id;
        part["conversationID"] = conversation_.id;
        parts_.push_back(std::move(part));
        save_and_announce_part(db, parts_.size() - 1);
        return parts_.size() - 1;
    }

    json& part(size_t index) { return parts_[index]; }

    void update_part(size_t index) {
        auto db = services_.database.access();
        save_and_announce_part(db, index);
    }

    void complete(std::string_view finish, std::optional<std::string> error = std::nullopt) {
        auto db = services_.database.access();
        message_->finish = std::string(finish);
        message_->error = std::move(error);
        message_->tokens_total = tokens_;
        save(db);
        announce("message-completed", {{"message", api::message_record(*message_, conversation_)}});
        last_message_id_ = message_->id;
        message_.reset();
    }

    // Tools that were still to finish when the turn was stopped.
    void end_unfinished_tools(std::string_view why) {
        for (size_t i = 0; i < parts_.size(); ++i) {
            if (end_unfinished_tool(parts_[i], why)) update_part(i);
        }
    }

    void suggest(const std::vector<std::string>& items) {
        auto db = services_.database.access();
        announce("suggestion-ready", {{"sessionID", conversation_.id},
                                      {"conversationID", conversation_.id},
                                      {"messageID", last_message_id_},
                                      {"items", items}});
    }

    // A tool changed the owner's files: an open explorer reloads the folder.
    void announce_workspace_change(const std::string& folder) {
        auto db = services_.database.access();
        announce("workspace.changed", {{"root", workspace::root_name(workspace::RootKind::Mine)}, {"path", folder}});
    }

    void count_tokens(size_t bytes) { tokens_ += static_cast<int64_t>(bytes / 3); }
    void set_answer_text(std::string text) { message_->text = std::move(text); }

private:
    void save(store::Database::Access& db) {
        message_->parts_json = parts_.dump();
        store::MessageRepository(db.connection()).update_progress(*message_);
    }

    void save_and_announce_part(store::Database::Access& db, size_t index) {
        save(db);
        announce("part-updated", parts_[index]);
    }

    // With the database held, like every announcement.
    void announce_title_locked() {
        if (!new_title_) return;
        announce("session.title-updated", {{"sessionID", conversation_.id}, {"title", *new_title_}});
        new_title_.reset();
    }

    void announce(std::string_view name, const json& payload) {
        services_.events.publish_to_user(conversation_.owner_id, name, payload);
    }

    const TurnServices& services_;
    const store::Conversation conversation_;
    std::optional<std::string> new_title_;
    std::optional<store::Message> message_;
    json parts_ = json::array();
    std::string last_message_id_;
    int64_t tokens_ = kBaseContextTokens;
};

struct ToolCall {
    std::string tool;
    std::string display_name;
    std::string icon;
    std::string category;
    json input;
};

json tool_part(const ToolCall& call) {
    return {{"type", "tool"},
            {"tool", call.tool},
            {"displayName", call.display_name},
            {"icon", call.icon},
            {"category", call.category},
            {"state", {{"status", "pending"}, {"input", call.input}}}};
}

std::string describe(const std::vector<WorkspaceEntry>& entries) {
    if (entries.empty()) return "（空）";
    std::string text;
    for (const WorkspaceEntry& entry : entries) {
        text += entry.name + (entry.is_folder ? "/" : " (" + std::to_string(entry.size) + " 字节)") + "\n";
    }
    return text;
}

bool writes_files(const ToolCall& call) { return call.tool == "write_note"; }

// The folder a tool's `path` is in, as the explorer names it.
std::string folder_of(const ToolCall& call) {
    const auto segments = workspace::parse_path(call.input.value("path", ""));
    return segments ? workspace::parent_path(*segments) : ".";
}

std::string run_tool(const Workspace& workspace, const ToolCall& call) {
    const std::string path = call.input.value("path", "");
    if (call.tool == "list_files") return describe(workspace.list(path));
    if (call.tool == "write_note") {
        const size_t size = workspace.write(path, call.input.value("content", ""));
        return "已写入 " + path + "（" + std::to_string(size) + " 字节）";
    }
    if (call.tool == "read_file") return workspace.read(path, kMaxReadBytes);
    throw ToolError("未知工具: " + call.tool);
}

struct Step {
    std::string thinking;
    std::vector<ToolCall> calls;
};

std::vector<Step> steps_for(const TurnInput& input, const std::string& note_path) {
    if (!input.script.uses_tools) return {};
    const std::string note = "# 笔记\n\n问题：" + first_characters(input.text, 200) + "\n\n- 先弄清楚目标\n";
    return {
        {"先看看工作区里已有哪些文件。", {{"list_files", "查看文件", "📁", "workspace", {{"path", ""}}}}},
        {"把要点写成一份笔记。", {{"write_note", "写笔记", "📝", "workspace", {{"path", note_path}, {"content", note}}}}},
        {"把笔记读回来核对。", {{"read_file", "读取文件", "📄", "workspace", {{"path", note_path}}}}},
    };
}

class TurnScript {
public:
    TurnScript(TurnWriter& writer, const TurnInput& input, StopSignal& stop, const auth::Clock& clock)
        : writer_(writer), input_(input), stop_(stop), clock_(clock), workspace_(input.workspace) {}

    // False when stopped.
    bool run() {
        const std::string note_path = "notes/" + input_.user_message_id + ".md";
        std::string workspace_summary = "还没有文件";
        for (const Step& step : steps_for(input_, note_path)) {
            if (stop_.pause(input_.script.pace.step_delay)) return false;
            writer_.open_message();
            if (!think(step.thinking)) return false;
            for (const ToolCall& call : step.calls) {
                const std::string output = call_tool(call);
                if (stop_.requested()) return false;
                if (call.tool == "list_files" && output != "（空）") workspace_summary = "已有文件";
            }
            writer_.complete("tool-calls");
        }
        if (stop_.pause(input_.script.pace.step_delay)) return false;
        writer_.open_message();
        return answer(answer_text(input_.script, input_.text, workspace_summary, note_path));
    }

private:
    bool think(const std::string& thinking) {
        const size_t index = writer_.add_part({{"type", "reasoning"}, {"text", ""}, {"time", {{"start", now()}}}});
        std::string text;
        const std::vector<std::string> chunks = utf8_chunks(thinking, kThinkingChunkBytes);
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (between_chunks(i)) return false;
            const std::string& chunk = chunks[i];
            text += chunk;
            writer_.part(index)["text"] = text;
            writer_.update_part(index);
        }
        writer_.part(index)["time"]["end"] = now();
        writer_.update_part(index);
        writer_.count_tokens(thinking.size());
        return true;
    }

    std::string call_tool(const ToolCall& call) {
        const size_t index = writer_.add_part(tool_part(call));
        json& state = writer_.part(index)["state"];
        state["status"] = "running";
        state["time"] = {{"start", now()}};
        writer_.update_part(index);
        std::string output;
        try {
            output = run_tool(workspace_, call);
            state["status"] = "completed";
            state["output"] = output;
            if (writes_files(call)) writer_.announce_workspace_change(folder_of(call));
        } catch (const std::exception& error) {
            state["status"] = "error";
            state["error"] = error.what();
            state["output"] = {{"type", "error-text"}, {"text", error.what()}};
        }
        state["time"]["end"] = now();
        writer_.update_part(index);
        writer_.count_tokens(output.size());
        return output;
    }

    bool answer(const std::string& text) {
        const std::vector<std::string> chunks = answer_chunks(input_.script, text);
        // A failing script breaks off halfway through its answer.
        const size_t end = input_.script.fails ? chunks.size() / 2 : chunks.size();
        std::optional<size_t> index;
        std::string so_far;
        for (size_t i = 0; i < end; ++i) {
            if (between_chunks(i)) return false;
            so_far += chunks[i];
            writer_.set_answer_text(so_far);
            if (!index) {
                index = writer_.add_part({{"type", "text"}, {"text", so_far}, {"isFinishMessage", true}});
            } else {
                writer_.part(*index)["text"] = so_far;
                writer_.update_part(*index);
            }
        }
        writer_.count_tokens(input_.text.size() + so_far.size());
        if (input_.script.fails) {
            writer_.complete("error", kScriptedFailure);
            return true;
        }
        writer_.complete("stop");
        writer_.suggest(suggestions_for(input_.text));
        return true;
    }

    int64_t now() const { return clock_.now().count(); }

    // The pause between two chunks (none before the first, which goes out
    // at once); true when the turn was stopped.
    bool between_chunks(size_t chunk_index) {
        if (chunk_index == 0) return stop_.requested();
        return stop_.pause(input_.script.pace.chunk_delay);
    }

    TurnWriter& writer_;
    const TurnInput& input_;
    StopSignal& stop_;
    const auth::Clock& clock_;
    Workspace workspace_;
};

}  // namespace

void run_turn(const TurnServices& services, const TurnInput& input, StopSignal& stop,
              const std::function<void()>& ended) {
    std::optional<store::Conversation> conversation;
    {
        auto db = services.database.access();
        store::ConversationRepository conversations(db.connection());
        if (auto view = conversations.find_view(input.conversation_id, "")) conversation = view->conversation;
    }
    if (!conversation) return;  // deleted meanwhile: nobody waits for its idle status
    TurnWriter writer(services, *conversation, input.new_title);
    writer.status("busy");
    TurnScript script(writer, input, stop, services.clock);
    if (!script.run()) {
        // Cut off between two of its messages, the turn still ends with one:
        // a turn without its answer would be drawn running for good.
        if (!writer.has_open_message()) writer.open_message();
        // The owner asked for the stop and sees what the turn had; a turn the
        // service cut off is unfinished work, shown as the error it is, the
        // same as one a crash ended (end_interrupted_turns).
        if (stop.reason() == StopReason::Shutdown) {
            writer.end_unfinished_tools(kInterrupted);
            writer.complete("error", kInterrupted);
        } else {
            writer.end_unfinished_tools(kStoppedText);
            writer.complete("stop");
        }
    }
    writer.announce_title();
    writer.status("idle", ended);
}

namespace {

bool ends_turn(const store::Message& message) {
    return message.role == "assistant" && message.finish && (*message.finish == "stop" || *message.finish == "error");
}

}  // namespace

void end_interrupted_turns(store::Database& database, const auth::Clock& clock) {
    auto db = database.access();
    store::Transaction transaction(db.connection());
    store::MessageRepository messages(db.connection());
    for (store::Message message : messages.unfinished_assistant_messages()) {
        json parts = json::parse(message.parts_json, nullptr, /*allow_exceptions=*/false);
        if (parts.is_array()) {
            for (json& part : parts) end_unfinished_tool(part, kInterrupted);
            message.parts_json = parts.dump();
        }
        message.finish = "error";
        message.error = kInterrupted;
        messages.update_progress(message);
    }
    // A turn cut off between two of its messages, or before its first, has
    // none left open: it gets an answer that says so.
    store::ConversationRepository conversations(db.connection());
    for (const std::string& conversation_id : conversations.busy_ids()) {
        const std::vector<store::Message> newest = messages.newest(conversation_id, 1, "");
        if (newest.empty() || ends_turn(newest.front())) continue;
        store::Message ending;
        const int64_t now = clock.now().count();
        ending.id = store::record_ids().next(now);
        ending.conversation_id = conversation_id;
        ending.role = "assistant";
        ending.created_at_ms = now;
        ending.parts_json = "[]";
        api::append_message(db.connection(), ending);
        ending.finish = "error";
        ending.error = kInterrupted;
        messages.update_progress(ending);
    }
    conversations.make_all_idle();
    transaction.commit();
}

}  // namespace uvra::agent

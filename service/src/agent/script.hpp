#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace uvra::agent {

// How fast a turn streams: a pause before every answer chunk and before
// every step.
struct Pace {
    std::chrono::milliseconds chunk_delay{0};
    std::chrono::milliseconds step_delay{0};
};

// What the scripted agent does with a message; chosen by its text alone,
// so that a conversation can be replayed and tested.
struct Script {
    bool uses_tools = true;   // three tool steps before the answer
    bool long_answer = false; // about 100 KB in about 2,000 updates
    bool fails = false;       // the answer ends with finish "error"
    bool slow = false;        // a noticeable pause per chunk
    Pace pace;
};

Script choose_script(std::string_view text);

// The markdown answer of a turn.
std::string answer_text(const Script& script, std::string_view question, std::string_view workspace_summary,
                        std::string_view note_path);

// The pieces an answer streams in: a growing text part gets one more per
// update (about 2,000 of them for a long answer).
std::vector<std::string> answer_chunks(const Script& script, std::string_view text);

// Example requests the page shows over an empty input; each one names a
// script this agent answers.
std::vector<std::string> input_hints();

// `text` cut into pieces of about `target_bytes`, never inside a UTF-8
// character.
std::vector<std::string> utf8_chunks(std::string_view text, size_t target_bytes);

// The first `count` characters (code points) of `text`.
std::string first_characters(std::string_view text, size_t count);

// Follow-up prompts offered under the answer.
std::vector<std::string> suggestions_for(std::string_view question);

inline constexpr const char* kScriptedFailure = "模型服务暂时不可用，请稍后重试";

}  // namespace uvra::agent

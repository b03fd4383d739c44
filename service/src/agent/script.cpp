/*
 * Picks a canned turn behaviour from marker phrases in the message text, builds the markdown
 * answer for it and splits text for streaming without cutting UTF-8 characters. choose_script sets
 * the flags and the pace, and answer_text and answer_chunks act on those flags. Both chunking
 * helpers rely on is_continuation_byte to step over the trailing bytes of a multi-byte character.
 */
#include "agent/script.hpp"

#include <algorithm>

namespace uvra::agent {

namespace {

using namespace std::chrono_literals;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Bytes 0x80 to 0xBF have 10 as their top two bits; they continue a character and never start one.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

constexpr size_t kLongAnswerBytes = 100 * 1024;
constexpr size_t kLongAnswerUpdates = 2000;
constexpr size_t kAnswerChunkBytes = 24;

std::string long_body() {
    std::string text;
    // The size is checked before each section, so the body reaches at least 102,400 bytes and
    // overshoots by less than one section.
    for (int section = 1; text.size() < kLongAnswerBytes; ++section) {
        text += "### 第 " + std::to_string(section) + " 节\n\n";
        text += "这一节展开说明第 " + std::to_string(section) +
                " 个要点：先给出结论，再列出依据，最后说明还有哪些不确定的地方。";
        text += "为了让篇幅足够长，每一节都重复同样的结构，并附上一小段代码。\n\n";
        text += "```text\nsection " + std::to_string(section) + ": ok\n```\n\n";
    }
    return text;
}

}  // namespace

Script choose_script(std::string_view text) {
    Script script;
    // These are plain byte substring tests, so several flags can be set at once; uses_tools stays
    // on unless its phrase appears.
    script.uses_tools = !contains(text, "不用工具");
    script.long_answer = contains(text, "长回答");
    script.fails = contains(text, "出错");
    script.slow = contains(text, "慢慢");
    // slow wins over long_answer when both are set, so a slow long answer streams with 400 ms per
    // chunk.
    if (script.slow) {
        script.pace = {400ms, 800ms};
    } else if (script.long_answer) {
        // Every update carries the whole text so far (about 100 MB in all):
        // faster than this, a page's stream falls behind and is dropped.
        script.pace = {15ms, 50ms};
    } else {
        script.pace = {25ms, 150ms};
    }
    return script;
}

std::string answer_text(const Script& script, std::string_view question, std::string_view workspace_summary,
                        std::string_view note_path) {
    std::string text = "## 回答\n\n你的问题是：**" + first_characters(question, 60) + "**\n\n";
    if (script.uses_tools) {
        text += "我先查看了工作区（" + std::string(workspace_summary) + "），然后把要点记在了 `" +
                std::string(note_path) + "` 里。\n\n";
    }
    text += "- 第一点：先弄清楚目标\n- 第二点：列出可选的做法\n- 第三点：挑一个最简单的先试\n\n";
    text += "```text\n结论：可以开始了\n```\n";
    if (script.long_answer) text += "\n" + long_body();
    return text;
}

std::vector<std::string> answer_chunks(const Script& script, std::string_view text) {
    // A long answer's chunk size follows its length: about 102,400 bytes / 2000 gives 51-byte
    // targets. A text under 2,000 bytes gets 1-byte targets.
    const size_t bytes = script.long_answer ? std::max<size_t>(text.size() / kLongAnswerUpdates, 1) : kAnswerChunkBytes;
    return utf8_chunks(text, bytes);
}

std::vector<std::string> utf8_chunks(std::string_view text, size_t target_bytes) {
    std::vector<std::string> chunks;
    size_t start = 0;
    // Empty text gives no chunks.
    while (start < text.size()) {
        // A target of 0 counts as 1. The inner loop moves end past continuation bytes, so a chunk
        // can run up to three bytes over: with target 24 and a three-byte character starting at
        // byte 23, end becomes 26.
        size_t end = std::min(text.size(), start + std::max<size_t>(target_bytes, 1));
        while (end < text.size() && is_continuation_byte(text[end])) ++end;
        chunks.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return chunks;
}

std::string first_characters(std::string_view text, size_t count) {
    size_t end = 0;
    // Each pass takes one lead byte plus its continuation bytes. A count beyond the text's length
    // returns the whole text, and 0 returns an empty string.
    for (size_t taken = 0; end < text.size() && taken < count; ++taken) {
        ++end;
        while (end < text.size() && is_continuation_byte(text[end])) ++end;
    }
    return std::string(text.substr(0, end));
}

// The question is ignored, so every answer gets the same three prompts.
std::vector<std::string> suggestions_for(std::string_view) {
    return {"再详细一点", "把笔记给我看看", "换个角度总结一下"};
}

std::vector<std::string> input_hints() {
    return {
        "请列出工作区里的文件",
        "帮我把今天的要点记成笔记",
        "不用工具，简单介绍一下你自己",
        "写一份长回答，讲讲如何安排一周的工作",
    };
}

}  // namespace uvra::agent

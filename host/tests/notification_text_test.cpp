#include <gtest/gtest.h>

#include <string>

#include "core/notification_text.hpp"

namespace {

using namespace uvra::core;
using namespace std::string_literals;

// Counts code points of valid UTF-8.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

TEST(NotificationText, MakesTitleAndBodyPlainValidText) {
    const std::string R = "\xEF\xBF\xBD";  // the replacement character
    const struct {
        const char* name;
        std::string input;
        std::string title;
        std::string body;
    } cases[] = {
        {"plain", "新消息 from Ada", "新消息 from Ada", "新消息 from Ada"},
        {"line breaks", "one\ntwo\r\nthree\tfour", "one two  three four", "one\ntwo\nthree\tfour"},
        {"controls", "a\0b\x1b[31mc\x7f"s + "\xC2\x85" "d", "ab[31mcd", "ab[31mcd"},
        {"markup stays text", "<b>&amp;</b>", "<b>&amp;</b>", "<b>&amp;</b>"},
        {"four-byte", "\xF0\x9F\x94\x94 ding", "\xF0\x9F\x94\x94 ding", "\xF0\x9F\x94\x94 ding"},
        {"stray continuation", "a\x80z", "a" + R + "z", "a" + R + "z"},
        {"truncated sequence", "a\xE6\x96", "a" + R + R, "a" + R + R},
        {"overlong slash", "\xC0\xAF", R + R, R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R, R + R + R},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, R + R + R + R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notification_title(c.input), c.title) << c.name;
        EXPECT_EQ(notification_body(c.input), c.body) << c.name;
    }
}

TEST(NotificationText, CutsLongTextsAtCharactersWithAnEllipsis) {
    const struct {
        std::string (*shape)(std::string_view);
        std::size_t limit;
    } kinds[] = {{&notification_title, kNotificationTitleLimit}, {&notification_body, kNotificationBodyLimit}};
    for (const auto& kind : kinds) {
        const std::string exact = std::string(kind.limit - 1, 'x') + "中";
        EXPECT_EQ(kind.shape(exact), exact) << "a text of exactly the limit is kept";

        std::string long_text;
        for (std::size_t i = 0; i < kind.limit + 10; ++i) long_text += "中";
        const auto cut = kind.shape(long_text);
        EXPECT_EQ(characters(cut), kind.limit);
        EXPECT_EQ(cut.substr(cut.size() - 3), "…");
        EXPECT_EQ(cut.substr(0, 3), "中");

        // Dropped control characters do not count against the limit.
        const std::string padded = std::string(50, '\x01') + exact;
        EXPECT_EQ(kind.shape(padded), exact);
    }
}

TEST(NotificationText, EscapesOnlyWhatMarkupWouldRead) {
    EXPECT_EQ(escape_notification_markup("<a href=\"x\">'&'</a>"), "&lt;a href=\"x\"&gt;'&amp;'&lt;/a&gt;");
    EXPECT_EQ(escape_notification_markup("中文 & <img src=x>"), "中文 &amp; &lt;img src=x&gt;");
    EXPECT_EQ(escape_notification_markup(""), "");
}

}  // namespace

/*
 * Checks what clients send for accounts and sign-in, using a UTF-8 validator written here. User
 * names must be valid UTF-8 with no control bytes and no space at either end. Passwords are
 * bounded in bytes from above and in code points from below. Device ids must be visible ASCII. The
 * problem functions return a message, or an empty string when the input passes.
 */
#include "auth/rules.hpp"

#include <algorithm>

namespace uvra::auth {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Counts the bytes that are not continuation bytes (10xxxxxx). For valid UTF-8 this equals the
// number of code points: "é" (0xc3 0xa9) counts as one.
size_t code_points(std::string_view text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t value = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if (byte >= 0xc2 && byte <= 0xdf) {
            length = 2;
            value = byte & 0x1f;
        } else if (byte >= 0xe0 && byte <= 0xef) {
            length = 3;
            value = byte & 0x0f;
        } else if (byte >= 0xf0 && byte <= 0xf4) {
            length = 4;
            value = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            value = (value << 6) | (next & 0x3f);
        }
        // Rejects overlong forms by the smallest value each length can hold: 0xe0 0x80 0x80
        // decodes to 0 and is refused. It also rejects surrogates and values past U+10FFFF, which
        // a 0xf4 lead can still reach.
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

std::string username_problem(std::string_view username) {
    if (username.empty()) return "用户名不能为空";
    if (username.size() > kMaxUsernameBytes) return "用户名过长（最多 64 字节）";
    if (!is_valid_utf8(username) ||
        std::any_of(username.begin(), username.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); })) {
        return "用户名含有无效字符";
    }
    if (username.front() == ' ' || username.back() == ' ') return "用户名首尾不能有空格";
    return {};
}

std::string password_problem(std::string_view password) {
    if (password.size() > kMaxPasswordBytes) return "密码过长（最多 1024 字节）";
    if (code_points(password) < kMinPasswordChars) return "密码太短（至少 4 个字符）";
    return {};
}

bool is_valid_device_id(std::string_view device_id) {
    return !device_id.empty() && device_id.size() <= kMaxDeviceIdBytes &&
           std::all_of(device_id.begin(), device_id.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace uvra::auth

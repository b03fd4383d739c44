#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/bridge_protocol.hpp"

namespace {

using namespace uvra::core;
using nlohmann::json;

constexpr const char* kKey = "k3y";

TEST(BridgeProtocol, AcceptsAWellFormedEnvelope) {
    const auto parsed = parse_bridge_message({{"cmd", "fs.stat"}, {"args", {{"path", "/x"}}}, {"key", kKey}}, kKey);
    ASSERT_TRUE(std::holds_alternative<BridgeMessage>(parsed)) << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<BridgeMessage>(parsed).operation, "fs.stat");
    EXPECT_EQ(std::get<BridgeMessage>(parsed).args["path"], "/x");

    const auto bare = parse_bridge_message({{"cmd", "check_word_installed"}, {"key", kKey}}, kKey);
    ASSERT_TRUE(std::holds_alternative<BridgeMessage>(bare));
    EXPECT_TRUE(std::get<BridgeMessage>(bare).args.is_object());
}

TEST(BridgeProtocol, RejectsMalformedOrForgedEnvelopes) {
    const struct {
        json message;
        const char* fault;
    } cases[] = {
        {json::array({"fs.stat"}), "not an object"},
        {"fs.stat", "not an object"},
        {nullptr, "not an object"},
        {{{"cmd", "fs.stat"}}, "did not come from the shell API"},
        {{{"cmd", "fs.stat"}, {"key", "guess"}}, "did not come from the shell API"},
        {{{"cmd", "fs.stat"}, {"key", 1}}, "did not come from the shell API"},
        {{{"key", kKey}}, "command name must be a non-empty string"},
        {{{"cmd", ""}, {"key", kKey}}, "command name must be a non-empty string"},
        {{{"cmd", 42}, {"key", kKey}}, "command name must be a non-empty string"},
        {{{"cmd", "fs.stat"}, {"args", json::array({1})}, {"key", kKey}}, "the arguments must be an object"},
        {{{"cmd", "fs.stat"}, {"args", "x"}, {"key", kKey}}, "the arguments must be an object"},
        {{{"cmd", "fs.stat"}, {"key", kKey}, {"callback", 3}}, "unexpected member \"callback\""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_bridge_message(c.message, kKey);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.message.dump();
        EXPECT_NE(std::get<std::string>(parsed).find(c.fault), std::string::npos) << std::get<std::string>(parsed);
    }
}

TEST(BridgeProtocol, KeysAreRandomAndComparedWhole) {
    const auto a = generate_bridge_key();
    const auto b = generate_bridge_key();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(constant_time_equals(a, a));
    EXPECT_FALSE(constant_time_equals(a, a.substr(0, 63)));
    EXPECT_FALSE(constant_time_equals(a, b));
}

TEST(BridgeProtocol, ChannelDeliveryCarriesTextOnlyAsJson) {
    const auto script = channel_delivery_script(12, {{"event", "Progress"}, {"data", "\");alert(1);//\u2028"}});
    EXPECT_EQ(script, "window.__SHELL_INTERNALS__.deliver(12,{\"data\":\"\\\");alert(1);//\u2028\",\"event\":\"Progress\"});");
    // Bytes that are not UTF-8 (a child's raw output) are replaced, not fatal.
    EXPECT_NO_THROW(channel_delivery_script(1, json(std::string("\xff\xfe"))));
}

TEST(BridgeProtocol, BindsKeyAndOriginsIntoTheShellScript) {
    EXPECT_EQ(bind_shell_script("(k, o) => {}", "ab\"c", {"app://localhost", "http://127.0.0.1:4096"}),
              "((k, o) => {})(\"ab\\\"c\",[\"app://localhost\",\"http://127.0.0.1:4096\"]);");
}

TEST(BridgeProtocol, ReadsByteRequests) {
    const auto ok = parse_byte_request("/fs.writeFile", "%7B%22path%22%3A%22%2Fa%20b%22%7D");
    ASSERT_TRUE(std::holds_alternative<BridgeMessage>(ok)) << std::get<std::string>(ok);
    EXPECT_EQ(std::get<BridgeMessage>(ok).operation, "fs.writeFile");
    EXPECT_EQ(std::get<BridgeMessage>(ok).args["path"], "/a b");
    const auto bare = parse_byte_request("/check_word_installed", nullptr);
    ASSERT_TRUE(std::holds_alternative<BridgeMessage>(bare));
    EXPECT_TRUE(std::get<BridgeMessage>(bare).args.is_object());

    const struct {
        const char* path;
        const char* args;
        const char* fault;
    } cases[] = {
        {"", nullptr, "no command name"},
        {"/", nullptr, "no command name"},
        {"fs.stat", nullptr, "no command name"},
        {"/fs/stat", nullptr, "no command name"},
        {"/fs%2Fstat", nullptr, "no command name"},
        {"/fs%5Cstat", nullptr, "no command name"},
        {"/fs.stat%00", nullptr, "no command name"},
        {"/fs.stat%zz", nullptr, "no command name"},
        {"/fs.stat", "%5B1%5D", "must be an object"},
        {"/fs.stat", "not json", "must be an object"},
        {"/fs.stat", "%7B%22a%22%3A", "must be an object"},
        {"/fs.stat", "%zz", "must be an object"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_byte_request(c.path, c.args);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.path;
        EXPECT_NE(std::get<std::string>(parsed).find(c.fault), std::string::npos) << std::get<std::string>(parsed);
    }
}

}  // namespace

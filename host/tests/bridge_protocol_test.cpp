/*
 * Tests how messages from page scripts are vetted: parse_bridge_message accepts an envelope only
 * when its key maps to an origin in CallerKeys and its members have the expected types, and that
 * origin is what the router later judges. The remaining tests cover generating and validating
 * CallerKeys, whole-key comparison, the scripts that deliver channel data and bind key and origin
 * into the shell API, and parse_byte_request, which takes the command name from a URL path and the
 * arguments from percent-encoded JSON.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/bridge_protocol.hpp"
#include "core/content_policy.hpp"
#include "core/permission_set.hpp"

namespace {

using namespace uvra::core;
using nlohmann::json;

constexpr const char* kKey = "k3y";
constexpr const char* kDevelopmentKey = "d3v";

// Built once and shared by every test; each key maps to exactly one of the two origins.
const CallerKeys& keys() {
    static const CallerKeys keys({{std::string(kPageOrigin), kKey}, {std::string(kDevelopmentOrigin), kDevelopmentKey}});
    return keys;
}

TEST(BridgeProtocol, AcceptsAWellFormedEnvelope) {
    const auto parsed =
        parse_bridge_message({{"cmd", "fs.stat"}, {"args", {{"path", "/x"}}}, {"key", kKey}}, keys());
    ASSERT_TRUE(std::holds_alternative<ScriptMessage>(parsed)) << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<ScriptMessage>(parsed).call.operation, "fs.stat");
    EXPECT_EQ(std::get<ScriptMessage>(parsed).call.args["path"], "/x");

    // Without "args" the call still carries an empty object, so handlers never see a missing
    // argument list.
    const auto bare = parse_bridge_message({{"cmd", "check_word_installed"}, {"key", kKey}}, keys());
    ASSERT_TRUE(std::holds_alternative<ScriptMessage>(bare));
    EXPECT_TRUE(std::get<ScriptMessage>(bare).call.args.is_object());
}

// The key names the caller: whatever the window shows meanwhile, a message
// with the development origin's key is judged as that origin.
TEST(BridgeProtocol, TheKeyTellsWhichOriginCalls) {
    // The local page may call both operations while the development origin is granted only
    // path.join, and path.join answers with the caller's origin so each case shows which origin
    // the router was told.
    const auto permissions = PermissionSet::from_json(R"({
      "window": "main", "scopes": {},
      "local": {"shell.open": null, "path.join": null},
      "remote": {"origin": "http://127.0.0.1:4096", "operations": ["path.join"]}
    })", kPageOrigin);
    CommandRouter router(permissions);
    router.add("shell.open", {}, [](const Call&, Reply& reply) { reply.resolve("opened"); });
    router.add("path.join", {}, [](const Call& call, Reply& reply) { reply.resolve(std::string(call.caller.origin)); });
    const struct {
        const char* key;
        const char* operation;
        std::string answer;
    } cases[] = {
        {kKey, "shell.open", "opened"},
        {kKey, "path.join", "app://localhost"},
        {kDevelopmentKey, "path.join", "http://127.0.0.1:4096"},
        {kDevelopmentKey, "shell.open",
         "shell.open is not allowed: no permission grants it to window \"main\" at http://127.0.0.1:4096"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_bridge_message({{"cmd", c.operation}, {"key", c.key}}, keys());
        ASSERT_TRUE(std::holds_alternative<ScriptMessage>(parsed)) << std::get<std::string>(parsed);
        const auto& [origin, call] = std::get<ScriptMessage>(parsed);
        std::string answer;
        // The origin handed to Caller comes from the parsed message, that is from the key, so the
        // same router judges the two keys differently.
        router.dispatch(call.operation, call.args, Caller{"main", origin}, Reply(call.operation, [&](Outcome o) {
                            answer = o.ok ? std::get<json>(o.value).get<std::string>() : o.error;
                        }));
        EXPECT_EQ(answer, c.answer) << c.key << " " << c.operation;
    }
}

TEST(BridgeProtocol, EachKeyNamesOneOrigin) {
    const auto generated = CallerKeys::generate({"app://localhost", "http://127.0.0.1:4096"});
    ASSERT_EQ(generated.entries().size(), 2u);
    const auto& page = generated.entries()[0];
    const auto& development = generated.entries()[1];
    EXPECT_NE(page.key, development.key);
    EXPECT_EQ(generated.origin_for(page.key), "app://localhost");
    EXPECT_EQ(generated.origin_for(development.key), "http://127.0.0.1:4096");
    // Generated keys are 64 characters (checked below), so the 63-character prefix and the key
    // with an extra "0" show that only the whole key matches; an origin string is not accepted as
    // a key either.
    for (const auto& wrong : {std::string(), page.key.substr(0, 63), page.key + "0", std::string("app://localhost")}) {
        EXPECT_EQ(generated.origin_for(wrong), std::nullopt) << wrong;
    }

    using Entries = std::vector<CallerKeys::Entry>;
    // Duplicate keys, duplicate origins, an empty key and an empty origin each make the
    // constructor throw.
    for (const auto& entries : {Entries{{"app://localhost", "k"}, {"http://127.0.0.1:4096", "k"}},
                                Entries{{"app://localhost", "k"}, {"app://localhost", "j"}},
                                Entries{{"app://localhost", ""}}, Entries{{"", "k"}}}) {
        EXPECT_THROW(CallerKeys{entries}, std::invalid_argument);
    }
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
    // Faults are matched as substrings of the returned message: a non-object, a missing, guessed
    // or non-string key, an empty or non-string command name, non-object arguments and an extra
    // member each give their own text.
    for (const auto& c : cases) {
        const auto parsed = parse_bridge_message(c.message, keys());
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
    // A prefix of the right key is still refused, so a length mismatch never counts as equal.
    EXPECT_FALSE(constant_time_equals(a, a.substr(0, 63)));
    EXPECT_FALSE(constant_time_equals(a, b));
}

TEST(BridgeProtocol, ChannelDeliveryCarriesTextOnlyAsJson) {
    const auto script = channel_delivery_script(12, {{"event", "Progress"}, {"data", "\");alert(1);//\u2028"}});
    // The payload is written as JSON with its members in sorted order, so the quote in the data
    // stays escaped inside a string and the text cannot end the call early.
    EXPECT_EQ(script, "window.__SHELL_INTERNALS__.deliver(12,{\"data\":\"\\\");alert(1);//\u2028\",\"event\":\"Progress\"});");
    // Bytes that are not UTF-8 (a child's raw output) are replaced, not fatal.
    EXPECT_NO_THROW(channel_delivery_script(1, json(std::string("\xff\xfe"))));
}

TEST(BridgeProtocol, BindsKeyAndOriginIntoTheShellScript) {
    // The template is wrapped in parentheses and called with two JSON string literals; the braced
    // pair lists the origin first, yet the key is passed first, with its quote escaped.
    EXPECT_EQ(bind_shell_script("(k, o) => {}", {"http://127.0.0.1:4096", "ab\"c"}),
              "((k, o) => {})(\"ab\\\"c\",\"http://127.0.0.1:4096\");");
}

TEST(BridgeProtocol, ReadsByteRequests) {
    // Decodes to {"path":"/a b"}: the arguments arrive percent-encoded and the command name is the
    // path after its single leading slash.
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
    // A name without the leading slash, with a slash or backslash even when percent-encoded, with
    // a NUL or with a broken escape gives "no command name"; arguments that fail to decode, or
    // decode to anything but a JSON object, give "must be an object".
    for (const auto& c : cases) {
        const auto parsed = parse_byte_request(c.path, c.args);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.path;
        EXPECT_NE(std::get<std::string>(parsed).find(c.fault), std::string::npos) << std::get<std::string>(parsed);
    }
}

}  // namespace

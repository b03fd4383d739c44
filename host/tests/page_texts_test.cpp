// The texts the host writes into the page: the start-up script, the
// content policy and the origins it is built from.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/content_policy.hpp"
#include "core/json_text.hpp"
#include "core/link_policy.hpp"
#include "core/origin.hpp"
#include "core/startup_script.hpp"

namespace {

using namespace uvra::core;

TEST(StartupScript, EscapesEveryValueAndReadsBackExactly) {
    const struct {
        std::string url;
        const char* script;
    } cases[] = {
        {"https://api.example.com", R"(window.UVRA_API_URL = "https://api.example.com";)"},
        {"http://h/\"quote\"", R"(window.UVRA_API_URL = "http://h/\"quote\"";)"},
        {"http://h/back\\slash", R"(window.UVRA_API_URL = "http://h/back\\slash";)"},
        {"a\nb\tc\rd\x01\x1f", R"(window.UVRA_API_URL = "a\nb\tc\rd\u0001\u001f";)"},
        {"\";alert(1);//", R"(window.UVRA_API_URL = "\";alert(1);//";)"},
        {"</script><script>x()</script>", R"(window.UVRA_API_URL = "</script><script>x()</script>";)"},
        {"https://例子.测试/路径/", R"(window.UVRA_API_URL = "https://例子.测试/路径/";)"},
        {"", R"(window.UVRA_API_URL = "";)"},
    };
    for (const auto& c : cases) {
        const auto literal = json_string_literal(c.url);
        ASSERT_TRUE(literal.has_value()) << c.url;
        const auto script = startup_script(*literal);
        EXPECT_EQ(script, c.script);
        EXPECT_NE(script.back(), '\n');
        // What the page evaluates is exactly the configured text.
        EXPECT_EQ(nlohmann::json::parse(*literal).get<std::string>(), c.url);
    }
}

TEST(StartupScript, InvalidUtf8CannotBeSerialised) {
    EXPECT_FALSE(json_string_literal(std::string("http://h/\xff\xfe")).has_value());
    EXPECT_FALSE(json_string_literal(std::string("http://h/\xc3")).has_value());
}

TEST(Origin, KeepsSchemeHostAndPortOnly) {
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://api.example.com", "https://api.example.com"},
        {"https://api.example.com/v1/", "https://api.example.com"},
        {"http://127.0.0.1:4096", "http://127.0.0.1:4096"},
        {"http://127.0.0.1:24096/q\"uote\\back", "http://127.0.0.1:24096"},
        {"HTTPS://API.Example.COM:8443/x?y#z", "https://api.example.com:8443"},
        {"https://user:secret@host.test/path", "https://host.test"},
        {"app://localhost/index.html", "app://localhost"},
        {"http://[::1]:4096/", "http://[::1]:4096"},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.url).value_or("<none>"), c.origin) << c.url;
    for (const char* bad : {"", "example.com", "://host", "https://", "https:///path", "1http://x", "about:blank"}) {
        EXPECT_FALSE(origin_of(bad).has_value()) << bad;
    }
}

TEST(ContentPolicy, ListsTheDirectivesInOrderWithTheServiceOrigin) {
    EXPECT_EQ(content_policy("https://api.example.com"),
              "default-src 'self'; "
              "script-src 'self' 'unsafe-inline'; "
              "style-src 'self' 'unsafe-inline'; "
              "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:4096 https://api.example.com; "
              "img-src 'self' blob: data: http://127.0.0.1:4096 https://api.example.com; "
              "frame-src blob: http://127.0.0.1:4096 https://api.example.com");
}

TEST(LinkPolicy, OpensOnlyWebMailAndPhoneAddresses) {
    const struct {
        const char* target;
        bool openable;
    } cases[] = {
        {"https://example.com", true},
        {"http://example.com/a?b=c", true},
        {"mailto:someone@example.com", true},
        {"tel:10086", true},
        {"https://", false},
        {"https://x", false},  // nothing after the first word character
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com", false},
        {"HTTPS://example.com", false},
        {"https://-x.example.com", false},
        {"mailto:", false},
        {" https://example.com", false},
        {"https://example.com\nfile:///etc/passwd", false},
        {"app://localhost/index.html", false},
        {"https://example.com/\u2028x", false},
        {"tel:+10086", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_openable_link(c.target), c.openable) << c.target;
    // Long addresses from the page are answered, never a crash; absurd ones are refused.
    EXPECT_TRUE(is_openable_link("https://example.com/" + std::string(60 * 1024, 'a')));
    EXPECT_FALSE(is_openable_link("https://example.com/" + std::string(1024 * 1024, 'a')));
}

}  // namespace

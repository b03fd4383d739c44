/*
 * Tests the service's command-line handling: the main option parser, the user-add subcommand
 * parser, the choice of default data folder and the loopback-host check. Each parser returns a
 * result whose ok() says whether the arguments were accepted. On refusal its error text must
 * contain the offending flag or value, so each refusal table pairs an argument list with the text
 * the message has to hold.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/options.hpp"
#include "app/user_command.hpp"

namespace uvra {
namespace {

// Wraps parse_options so that cases can be written as braced lists.
app::ParseResult parse(std::vector<std::string_view> args) { return app::parse_options(args); }

TEST(CommandLine, AcceptsEveryFlagInBothSpellings) {
    const app::ParseResult defaults = parse({});
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults.options.host, "127.0.0.1");
    EXPECT_EQ(defaults.options.port, 4096);
    EXPECT_FALSE(defaults.options.data_dir.has_value());
    EXPECT_FALSE(defaults.options.page_dir.has_value());
    EXPECT_FALSE(defaults.options.show_help);
    EXPECT_FALSE(defaults.options.test_hooks);
    // Unset sign-in flags leave the service's own defaults in force.
    EXPECT_FALSE(defaults.options.access_token_ttl.has_value());
    EXPECT_FALSE(defaults.options.refresh_token_ttl.has_value());
    EXPECT_FALSE(defaults.options.refresh_rate_limit.has_value());
    EXPECT_FALSE(defaults.options.heartbeat_interval.has_value());
    EXPECT_FALSE(defaults.options.max_streams.has_value());

    // Mixes both spellings, --flag value and --flag=value. --port is given twice, 0 and then
    // 65535, so the later value replaces the earlier and 0 itself is an accepted port.
    const app::ParseResult given =
        parse({"--host", "::1", "--port=0", "--data-dir", "/tmp/d", "--page-dir=frontend/src", "--port", "65535",
               "--access-token-ttl", "60", "--refresh-token-ttl=3600", "--refresh-rate-limit", "3", "--test-hooks",
               "--heartbeat-interval=250", "--max-streams", "1100"});
    ASSERT_TRUE(given.ok()) << given.error;
    EXPECT_EQ(given.options.host, "::1");
    EXPECT_EQ(given.options.port, 65535);  // the last one counts
    EXPECT_EQ(given.options.data_dir, std::filesystem::path("/tmp/d"));
    EXPECT_EQ(given.options.page_dir, std::filesystem::path("frontend/src"));
    // TTLs are read as seconds and the heartbeat interval as milliseconds.
    EXPECT_EQ(given.options.access_token_ttl, std::chrono::seconds(60));
    EXPECT_EQ(given.options.refresh_token_ttl, std::chrono::seconds(3600));
    EXPECT_EQ(given.options.refresh_rate_limit, 3);
    EXPECT_EQ(given.options.heartbeat_interval, std::chrono::milliseconds(250));
    EXPECT_EQ(given.options.max_streams, 1100u);
    EXPECT_TRUE(given.options.test_hooks);

    EXPECT_TRUE(parse({"--help"}).options.show_help);
}

// The table fixes the accepted ranges by their edges. Ports above 65535 or below 0 fail. TTLs must
// be positive whole numbers no larger than some bound. The refresh rate limit must be at least 1.
// The heartbeat must lie between the refused 5 and 3600001. Max streams must lie between 1 and
// 10000. Values are not trimmed, so " 80" fails; boolean flags refuse =value; and positional words
// and short flags such as -p are unknown.
TEST(CommandLine, RejectsUnknownFlagsAndBadValuesWithAMessageNamingThem) {
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
        {{"--bogus"}, "--bogus"},
        {{"-p", "80"}, "-p"},
        {{"serve"}, "serve"},
        {{"--port"}, "--port"},
        {{"--port", "http"}, "http"},
        {{"--port", "70000"}, "70000"},
        {{"--port", "-1"}, "-1"},
        {{"--port", "80x"}, "80x"},
        {{"--port", ""}, "--port"},
        {{"--port= 80"}, " 80"},
        {{"--host", ""}, "--host"},
        {{"--host", "127.0.0.1/8"}, "127.0.0.1/8"},
        {{"--data-dir"}, "--data-dir"},
        {{"--data-dir="}, "--data-dir"},
        {{"--page-dir", ""}, "--page-dir"},
        {{"--help=yes"}, "--help"},
        {{"--access-token-ttl", "0"}, "--access-token-ttl"},
        {{"--access-token-ttl", "-5"}, "--access-token-ttl"},
        {{"--refresh-token-ttl", "1e6"}, "--refresh-token-ttl"},
        {{"--refresh-token-ttl", "999999999999"}, "--refresh-token-ttl"},
        {{"--refresh-rate-limit", "0"}, "--refresh-rate-limit"},
        {{"--refresh-rate-limit="}, "--refresh-rate-limit"},
        {{"--heartbeat-interval", "5"}, "--heartbeat-interval"},
        {{"--heartbeat-interval", "3600001"}, "--heartbeat-interval"},
        {{"--heartbeat-interval", "1s"}, "--heartbeat-interval"},
        {{"--max-streams", "0"}, "--max-streams"},
        {{"--max-streams", "10001"}, "--max-streams"},
        {{"--max-streams", "-1"}, "--max-streams"},
        {{"--max-streams="}, "--max-streams"},
        {{"--test-hooks=yes"}, "--test-hooks"},
        {{"--test-hooks", "--host", "0.0.0.0"}, "--test-hooks"},
        {{"--host", "192.168.1.2", "--test-hooks"}, "loopback"},
    };
    // The check of test hooks against a non-loopback host looks at the whole argument list rather
    // than the order. With --test-hooks first the message names that flag, and with it last the
    // message mentions loopback.
    for (const auto& [args, mentioned] : cases) {
        const app::ParseResult result = parse(args);
        EXPECT_FALSE(result.ok()) << mentioned;
        // Only a substring of the message is checked, not its full wording.
        EXPECT_NE(result.error.find(mentioned), std::string::npos) << result.error;
    }
}

// The first argument is used only when it is non-null, non-empty and absolute, giving
// <first>/uvra-service. Otherwise a non-empty home gives <home>/.local/share/uvra-service, and
// with no usable home there is no default.
TEST(CommandLine, DefaultDataFolderFollowsXdgThenHome) {
    EXPECT_EQ(app::default_data_dir("/xdg", "/home/u"), std::filesystem::path("/xdg/uvra-service"));
    EXPECT_EQ(app::default_data_dir(nullptr, "/home/u"), std::filesystem::path("/home/u/.local/share/uvra-service"));
    EXPECT_EQ(app::default_data_dir("", "/home/u"), std::filesystem::path("/home/u/.local/share/uvra-service"));
    EXPECT_EQ(app::default_data_dir("relative/xdg", "/home/u"),
              std::filesystem::path("/home/u/.local/share/uvra-service"));
    EXPECT_EQ(app::default_data_dir(nullptr, nullptr), std::nullopt);
    EXPECT_EQ(app::default_data_dir(nullptr, ""), std::nullopt);
}

// Loopback means any of these: a dotted quad with exactly four decimal parts, each 0 to 255, that
// starts with 127; "::1"; the bare name localhost; or such a quad in the ::ffff: mapped form.
// Wildcard addresses, malformed quads and look-alike names are refused.
TEST(CommandLine, KnowsLoopbackAddresses) {
    // Dual-stack sockets report IPv4 peers mapped into IPv6.
    for (const char* host : {"127.0.0.1", "127.1.2.3", "127.255.255.255", "::1", "localhost", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(app::is_loopback_host(host)) << host;
    }
    for (const char* host : {"0.0.0.0", "::", "128.0.0.1", "127.0.0", "127.0.0.1.5", "127.0.0.256", "127..0.1",
                             "localhost.example", "10.0.0.1", "", "1270.0.0.1", "::ffff:10.0.0.1", "::ffff:"}) {
        EXPECT_FALSE(app::is_loopback_host(host)) << host;
    }
}

// The user name is the single positional argument and may come before or after the flags. --role
// is required, --tenant is optional but may not be empty, and a second name or an unknown flag
// such as --password is refused.
TEST(CommandLine, UserAddTakesANameARoleAnOptionalTenantAndDataFolder) {
    const auto parse_add = [](std::vector<std::string_view> args) { return app::parse_user_add(args); };
    const app::UserAddParse full = parse_add({"alice", "--role", "admin", "--tenant=acme", "--data-dir", "/tmp/d"});
    ASSERT_TRUE(full.ok()) << full.error;
    EXPECT_EQ(full.options.username, "alice");
    EXPECT_EQ(full.options.role, store::Role::Admin);
    EXPECT_EQ(full.options.tenant_id, "acme");
    EXPECT_EQ(full.options.data_dir, std::filesystem::path("/tmp/d"));

    const app::UserAddParse minimal = parse_add({"--role=super-admin", "root"});
    ASSERT_TRUE(minimal.ok()) << minimal.error;
    EXPECT_EQ(minimal.options.role, store::Role::SuperAdmin);
    EXPECT_FALSE(minimal.options.tenant_id.has_value());
    EXPECT_TRUE(parse_add({"--help"}).options.show_help);

    const std::vector<std::pair<std::vector<std::string_view>, std::string>> refused = {
        {{}, "user name"},
        {{"alice"}, "--role"},
        {{"alice", "--role", "owner"}, "owner"},
        {{"alice", "--role"}, "--role"},
        {{"alice", "--role", "user", "--tenant="}, "--tenant"},
        {{"alice", "bob", "--role", "user"}, "bob"},
        {{"alice", "--role", "user", "--password", "x"}, "--password"},
    };
    for (const auto& [args, mentioned] : refused) {
        const app::UserAddParse result = parse_add(args);
        EXPECT_FALSE(result.ok()) << mentioned;
        EXPECT_NE(result.error.find(mentioned), std::string::npos) << result.error;
    }
}

}  // namespace
}  // namespace uvra

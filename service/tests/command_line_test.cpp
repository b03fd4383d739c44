#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/options.hpp"

namespace uvra {
namespace {

app::ParseResult parse(std::vector<std::string_view> args) { return app::parse_options(args); }

TEST(CommandLine, AcceptsEveryFlagInBothSpellings) {
    const app::ParseResult defaults = parse({});
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults.options.host, "127.0.0.1");
    EXPECT_EQ(defaults.options.port, 4096);
    EXPECT_FALSE(defaults.options.data_dir.has_value());
    EXPECT_FALSE(defaults.options.page_dir.has_value());
    EXPECT_FALSE(defaults.options.show_help);

    const app::ParseResult given =
        parse({"--host", "::1", "--port=0", "--data-dir", "/tmp/d", "--page-dir=frontend/src", "--port", "65535"});
    ASSERT_TRUE(given.ok()) << given.error;
    EXPECT_EQ(given.options.host, "::1");
    EXPECT_EQ(given.options.port, 65535);  // the last one counts
    EXPECT_EQ(given.options.data_dir, std::filesystem::path("/tmp/d"));
    EXPECT_EQ(given.options.page_dir, std::filesystem::path("frontend/src"));

    EXPECT_TRUE(parse({"--help"}).options.show_help);
}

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
    };
    for (const auto& [args, mentioned] : cases) {
        const app::ParseResult result = parse(args);
        EXPECT_FALSE(result.ok()) << mentioned;
        EXPECT_NE(result.error.find(mentioned), std::string::npos) << result.error;
    }
}

TEST(CommandLine, DefaultDataFolderFollowsXdgThenHome) {
    EXPECT_EQ(app::default_data_dir("/xdg", "/home/u"), std::filesystem::path("/xdg/uvra-service"));
    EXPECT_EQ(app::default_data_dir(nullptr, "/home/u"), std::filesystem::path("/home/u/.local/share/uvra-service"));
    EXPECT_EQ(app::default_data_dir("", "/home/u"), std::filesystem::path("/home/u/.local/share/uvra-service"));
    EXPECT_EQ(app::default_data_dir("relative/xdg", "/home/u"),
              std::filesystem::path("/home/u/.local/share/uvra-service"));
    EXPECT_EQ(app::default_data_dir(nullptr, nullptr), std::nullopt);
    EXPECT_EQ(app::default_data_dir(nullptr, ""), std::nullopt);
}

}  // namespace
}  // namespace uvra

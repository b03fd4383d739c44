#include <gtest/gtest.h>

#include "core/path_scope.hpp"

namespace {

using namespace uvra::core;

TEST(PathScope, NormalisesOnlyAbsolutePathsThatStayBelowTheRoot) {
    const struct {
        const char* path;
        const char* normalized;
    } cases[] = {
        {"/", "/"}, {"/a/b", "/a/b"}, {"/a//b/", "/a/b"}, {"/a/./b", "/a/b"}, {"/a/b/../c", "/a/c"},
        {"/a/..", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_absolute_path(c.path).value_or("<none>"), c.normalized);
    for (const char* bad : {"", "a/b", "./a", "/..", "/a/../..", "$HOME/x"}) {
        EXPECT_FALSE(normalize_absolute_path(bad).has_value()) << bad;
    }
}

TEST(PathScope, HomeScopeAdmitsTheHomeTreeOnly) {
    const PathScope scope{{"$HOME/**"}, {}};
    const char* home = "/home/ada";
    const struct {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/home/ada/doc.txt", true},
        {"/home/ada/a/b/c.txt", true},
        {"/home/ada/.config/x", true},
        {"/home/ada", true},
        {"$HOME/Library/Word/manifest.xml", true},
        {"/home/ada/../bob/secret", false},
        {"$HOME/../bob/secret", false},
        {"/home/adamant/file", false},
        {"/home/bob/file", false},
        {"/tmp/file", false},
        {"relative/file", false},
        {"$HOMEx/file", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path, home), c.allowed) << c.path;
}

TEST(PathScope, DenyPatternsWinAndStarsStayInOneComponent) {
    const PathScope scope{{"/data/*/*.txt", "/data/pub/**"}, {"/data/pub/private/**"}};
    EXPECT_TRUE(scope.allows("/data/x/a.txt", "/h"));
    EXPECT_FALSE(scope.allows("/data/x/y/a.txt", "/h"));
    EXPECT_FALSE(scope.allows("/data/x/a.md", "/h"));
    EXPECT_TRUE(scope.allows("/data/pub/a/b", "/h"));
    EXPECT_FALSE(scope.allows("/data/pub/private/key", "/h"));
    EXPECT_TRUE(glob_match("/a/?.md", "/a/b.md"));
    EXPECT_FALSE(glob_match("/a/?.md", "/a/bc.md"));
}

}  // namespace

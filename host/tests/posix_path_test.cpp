/*
 * Table-driven tests of the POSIX-style path helpers: normalize, join, resolve against a base
 * folder, dirname, basename with and without a suffix, extname and is_absolute. Each failure
 * prints its input in quotes, so empty inputs and trailing slashes stay visible.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/posix_path.hpp"

namespace {

namespace path = uvra::core::posix_path;

TEST(PosixPath, Normalize) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"", "."},
        {".", "."},
        {"./", "./"},
        {"/", "/"},
        {"//", "/"},
        {"a//b///c", "a/b/c"},
        {"a/./b/.", "a/b"},
        {"a/b/", "a/b/"},
        {"a/b/../", "a/"},
        {"a/..", "."},
        {"a/../", "./"},
        {"../a/../../b", "../../b"},
        {"/../a/..", "/"},
        {"/a/b/../../..", "/"},
        {"/a/../../b/./c/", "/b/c/"},
        {"...", "..."},
        {"a/.../b", "a/.../b"},
        {"./.hidden", ".hidden"},
    };
    // normalize keeps a trailing slash ('a/b/' stays and './' stays) and turns an empty result
    // into '.'. It keeps leading '..' on a relative path ('../a/../../b' gives '../../b') but
    // drops any '..' above '/' on an absolute one. '...' is an ordinary name.
    for (const auto& c : cases) EXPECT_EQ(path::normalize(c.input), c.expected) << '"' << c.input << '"';
}

TEST(PosixPath, JoinAndResolve) {
    const struct {
        std::vector<std::string> parts;
        const char* joined;
        const char* resolved;  // against the folder "/srv/project"
    } cases[] = {
        {{}, ".", "/srv/project"},
        {{""}, ".", "/srv/project"},
        {{"", ""}, ".", "/srv/project"},
        {{"a", "", "b"}, "a/b", "/srv/project/a/b"},
        {{"a", "b/"}, "a/b/", "/srv/project/a/b"},
        {{"a", ".."}, ".", "/srv/project"},
        {{"..", "..", ".."}, "../../..", "/"},
        {{"/x", "y"}, "/x/y", "/x/y"},
        {{"x", "/y", "z"}, "x/y/z", "/y/z"},
        {{"/x", "/y", "../z"}, "/x/z", "/z"},
        {{"/", ".."}, "/", "/"},
        {{"a//", "//b"}, "a/b", "/b"},
        {{"a//", "b//"}, "a/b/", "/srv/project/a/b"},
        {{"/a/", "."}, "/a", "/a"},
    };
    // join skips empty parts and normalizes what remains, keeping a trailing slash. resolve starts
    // over at the last absolute part and drops trailing slashes: {"x", "/y", "z"} joins to x/y/z
    // but resolves to /y/z, and {"/x", "/y", "../z"} resolves to /z.
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& part : c.parts) shown += '"' + part + "\" ";
        EXPECT_EQ(path::join(c.parts), c.joined) << shown;
        EXPECT_EQ(path::resolve(c.parts, "/srv/project"), c.resolved) << shown;
    }
    // Three '..' from /srv/project stop at '/' instead of failing.
    EXPECT_EQ(path::resolve(std::vector<std::string>{"a", "../../.."}, "/srv/project"), "/");
    // A trailing slash on the base folder does not double the separator.
    EXPECT_EQ(path::resolve(std::vector<std::string>{"b"}, "/srv/project/"), "/srv/project/b");
}

TEST(PosixPath, ComponentsOfAPath) {
    const struct {
        const char* input;
        const char* dirname;
        const char* basename;
        const char* extname;
        bool absolute;
    } cases[] = {
        {"", ".", "", "", false},
        {"/", "/", "", "", true},
        {"a", ".", "a", "", false},
        {"/a", "/", "a", "", true},
        {"/a/b", "/a", "b", "", true},
        {"/a/b/", "/a", "b", "", true},
        {"/a/b///", "/a", "b", "", true},
        {"/a//b", "/a", "b", "", true},
        {"a/b.txt", "a", "b.txt", ".txt", false},
        {"a/b.txt/", "a", "b.txt", ".txt", false},
        {"./x", ".", "x", "", false},
        {"../x.js", "..", "x.js", ".js", false},
        {".bashrc", ".", ".bashrc", "", false},
        {"/home/u/.bashrc", "/home/u", ".bashrc", "", true},
        {".bashrc.bak", ".", ".bashrc.bak", ".bak", false},
        {"a.", ".", "a.", ".", false},
        {"a.b.c", ".", "a.b.c", ".c", false},
        {".", ".", ".", "", false},
        {"..", ".", "..", "", false},
        {"...", ".", "...", ".", false},
        {"a.d/b", "a.d", "b", "", false},
        {"//a", "//", "a", "", true},
        {"///a", "/", "a", "", true},
    };
    // dirname and basename ignore trailing slashes. A leading dot alone is no extension: '.bashrc'
    // has none, while '.bashrc.bak' has '.bak'. '..' has no extension, but '...' and 'a.' both
    // have '.'. dirname keeps exactly two leading slashes, while three collapse to one.
    for (const auto& c : cases) {
        EXPECT_EQ(path::dirname(c.input), c.dirname) << '"' << c.input << '"';
        EXPECT_EQ(path::basename(c.input), c.basename) << '"' << c.input << '"';
        EXPECT_EQ(path::extname(c.input), c.extname) << '"' << c.input << '"';
        EXPECT_EQ(path::is_absolute(c.input), c.absolute) << '"' << c.input << '"';
    }
}

TEST(PosixPath, BasenameDropsAGivenSuffixOnlyWhenSomethingRemains) {
    const struct {
        const char* input;
        const char* suffix;
        const char* expected;
    } cases[] = {
        {"/a/report.txt", ".txt", "report"},
        {"/a/report.txt/", ".txt", "report"},
        {"/a/report.txt", "txt", "report."},
        {"/a/report.txt", ".md", "report.txt"},
        {"/a/.txt", ".txt", ".txt"},
        {"/a/report", "report", "report"},
        {"/a/report.txt", "", "report.txt"},
    };
    // The suffix is removed only when it is a proper tail of the name. '/a/.txt' with '.txt' and
    // '/a/report' with 'report' keep the whole name, and an empty suffix changes nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(path::basename(c.input, c.suffix), c.expected) << '"' << c.input << "\" - \"" << c.suffix << '"';
    }
}

}  // namespace

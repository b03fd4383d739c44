/*
 * Tests the checks that limit which paths file operations may reach. normalize_absolute_path and
 * glob_match are tested on plain strings. PathScope decides whether a path falls in its allow
 * patterns and outside its deny patterns for a given home folder. FileAccess resolves paths on a
 * real temporary tree of folders and symbolic links. The ResolvedScope fixture builds that tree in
 * SetUp after TempTree has made the root, and every expectation is read back through at(); a null
 * expected result means the path must be refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/file_access.hpp"
#include "core/path_scope.hpp"
#include "temp_tree.hpp"

namespace {

using namespace uvra::core;

// Normalising collapses repeated slashes, drops '.' and applies '..' to the text. An empty or
// relative input yields no value, as does a '..' that climbs above '/', such as '/a/../..', or a
// path that still starts with $HOME.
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
    // One allow pattern and no deny patterns. The home folder is passed on each call to allows, so
    // this one scope serves any home.
    const PathScope scope{{"$HOME/**"}, {}};
    const char* home = "/home/ada";
    const struct {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/home/ada/doc.txt", true},
        {"/home/ada/a/b/c.txt", true},
        {"/home/ada/.config/x", false},
        {"/home/ada/a/.ssh/id_ed25519", false},
        {"/home/ada/.hidden", false},
        {"/home/ada/not.hidden/x.txt", true},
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
    // $HOME expands only as a whole component, so $HOMEx/file is refused. /home/adamant shares a
    // text prefix with the home path but is not below it. A '..' that leaves the home is refused
    // after normalising. A component starting with a dot is refused under **, while a dot inside a
    // name such as not.hidden is not. The home folder itself matches.
    for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path, home), c.allowed) << c.path;
}

TEST(PathScope, DenyPatternsWinAndStarsStayInOneComponent) {
    const PathScope scope{{"/data/*/*.txt", "/data/pub/**"}, {"/data/pub/private/**"}};
    EXPECT_TRUE(scope.allows("/data/x/a.txt", "/h"));
    EXPECT_FALSE(scope.allows("/data/x/y/a.txt", "/h"));
    EXPECT_FALSE(scope.allows("/data/x/a.md", "/h"));
    EXPECT_TRUE(scope.allows("/data/pub/a/b", "/h"));
    EXPECT_FALSE(scope.allows("/data/pub/private/key", "/h"));
    // ? matches exactly one character: b.md matches, while bc.md has two characters there.
    EXPECT_TRUE(glob_match("/a/?.md", "/a/b.md"));
    EXPECT_FALSE(glob_match("/a/?.md", "/a/bc.md"));
}

TEST(PathScope, HiddenComponentsNeedAPatternThatNamesThemHidden) {
    EXPECT_FALSE(glob_match("/a/*", "/a/.env"));
    EXPECT_FALSE(glob_match("/a/?env", "/a/.env"));
    EXPECT_FALSE(glob_match("/a/**/x", "/a/.git/x"));
    EXPECT_TRUE(glob_match("/a/.*", "/a/.env"));
    EXPECT_TRUE(glob_match("/a/.git/**", "/a/.git/objects/x"));
    EXPECT_TRUE(glob_match("/a/**", "/a/b.c/d"));
}

// A home folder on disk with links that try to lead out of it or into its
// hidden folders; the home folder itself is reached through a link too.
class ResolvedScope : public TempTree {
protected:
    // Builds home with docs and .ssh, a sibling outside folder, and a picked folder for the dialog
    // tests. It then adds links: home-link to home (used as the home folder), out and up to
    // outside, keys to .ssh, dangling to a missing file in outside, inside to docs, and loop-a and
    // loop-b pointing at each other.
    void SetUp() override {
        TempTree::SetUp();
        namespace fs = std::filesystem;
        fs::create_directories(root_ / "home/docs");
        fs::create_directories(root_ / "home/.ssh");
        fs::create_directories(root_ / "outside");
        std::ofstream(root_ / "home/docs/a.txt") << "a";
        std::ofstream(root_ / "home/.ssh/id") << "key";
        std::ofstream(root_ / "outside/secret") << "s";
        fs::create_directories(root_ / "picked/deeper");
        std::ofstream(root_ / "picked/a.txt") << "a";
        std::ofstream(root_ / "picked/deeper/b.txt") << "b";
        std::ofstream(root_ / "picked/.bashrc") << "rc";
        fs::create_directory_symlink(root_ / "home", root_ / "home-link");
        fs::create_directory_symlink(root_ / "outside", root_ / "home/out");
        // The relative target is read against home, so up reaches root/outside by climbing rather
        // than by an absolute path.
        fs::create_directory_symlink("../outside", root_ / "home/up");
        fs::create_directory_symlink(root_ / "home/.ssh", root_ / "home/keys");
        fs::create_symlink(root_ / "outside/new.txt", root_ / "home/dangling");
        fs::create_symlink(root_ / "home/docs", root_ / "home/inside");
        fs::create_symlink(root_ / "home/loop-b", root_ / "home/loop-a");
        fs::create_symlink(root_ / "home/loop-a", root_ / "home/loop-b");
    }

    // `got` is what `path` resolved to: `resolved` (relative to the root),
    // or nothing when `resolved` is null.
    void expect_resolution(const std::string& path, const char* resolved, const std::optional<std::string>& got) const {
        if (resolved) {
            // at() turns the expectation into an absolute path under root_, and "<refused>" keeps
            // an empty result comparable.
            EXPECT_EQ(got.value_or("<refused>"), at(resolved)) << path;
        } else {
            EXPECT_FALSE(got.has_value()) << path << " -> " << got.value_or("");
        }
    }
};

TEST_F(ResolvedScope, LinksAndClimbsNeverLeadOutOfTheHomeFolder) {
    const PathScope scope{{"$HOME/**"}, {}};
    const auto home = at("home-link");
    // No run-time grants, so only the scope can admit a path.
    const FileAccess access(home, nullptr);
    const struct {
        std::string path;
        const char* resolved;  // relative to the root; nullptr: refused
    } cases[] = {
        {"$HOME/docs/a.txt", "home/docs/a.txt"},
        {home + "/docs/a.txt", "home/docs/a.txt"},
        {"$HOME/docs/new/deeper/b.txt", "home/docs/new/deeper/b.txt"},
        {"$HOME/inside/a.txt", "home/docs/a.txt"},
        {"$HOME/docs/./a.txt", "home/docs/a.txt"},
        {"$HOME/out/secret", nullptr},
        {"$HOME/out/new.txt", nullptr},
        {"$HOME/up/secret", nullptr},
        {"$HOME/keys/id", nullptr},
        {"$HOME/.ssh/id", nullptr},
        {"$HOME/dangling", nullptr},
        {"$HOME/loop-a", nullptr},
        {"$HOME/loop-a/x", nullptr},
        {"$HOME/../outside/secret", nullptr},
        {"$HOME/docs/../../outside/secret", nullptr},
        {"$HOME/missing/../../outside/secret", nullptr},
        {"$HOME/missing/../docs/a.txt", nullptr},
        {"$HOME/docs/a.txt/../../../outside", nullptr},
        {std::string("$HOME/docs/a.txt") + '\0' + "/../../outside", nullptr},
        {"$HOME/" + std::string(300, 'n'), nullptr},
        {"$HOME\\..\\outside\\secret", nullptr},
        {"docs/a.txt", nullptr},
        {at("outside/secret"), nullptr},
    };
    // Entries not created yet below home resolve as written (new/deeper/b.txt). Links are judged
    // by their targets, so out, up, keys and dangling are refused. A '..' after a missing folder
    // is refused even when it would land inside the home. An embedded NUL, a 300-character
    // component, backslashes, relative paths and absolute paths outside the home are refused too.
    for (const auto& c : cases) {
        expect_resolution(c.path, c.resolved, access.resolve(c.path, &scope));
    }
}

// A dialog opens a folder (itself and its direct entries) or a saved file
// for the run; an operation without a scope reaches nothing else, one with
// a scope reaches both.
TEST_F(ResolvedScope, DialogGrantsOpenTheirEntriesAndNothingDeeper) {
    auto grants = std::make_shared<RunTimeGrants>();
    // A folder grant admits the folder and its direct entries, including ones not yet created
    // (new.txt). It does not admit deeper/b.txt or dot-named entries.
    grants->add_folder(at("picked"));
    // The granted file does not exist yet, as with a save dialog. The grant reaches that one path
    // and not outside/secret beside it.
    grants->add_file(at("outside/saved.txt"));
    const FileAccess access(at("home-link"), grants);
    const PathScope scope{{"$HOME/**"}, {}};
    const struct {
        std::string path;
        const PathScope* scope;
        const char* resolved;  // relative to the root; nullptr: refused
    } cases[] = {
        {at("picked"), nullptr, "picked"},
        {at("picked/a.txt"), nullptr, "picked/a.txt"},
        {at("picked/new.txt"), nullptr, "picked/new.txt"},
        {at("picked/deeper"), nullptr, "picked/deeper"},
        {at("picked/deeper/b.txt"), nullptr, nullptr},
        {at("picked/.bashrc"), nullptr, nullptr},
        {at("picked/.ssh"), nullptr, nullptr},
        {at("picked/../outside/secret"), nullptr, nullptr},
        {at("outside/saved.txt"), nullptr, "outside/saved.txt"},
        {at("outside/secret"), nullptr, nullptr},
        {"$HOME/docs/a.txt", nullptr, nullptr},
        {"$HOME/docs/a.txt", &scope, "home/docs/a.txt"},
        {at("outside/saved.txt"), &scope, "outside/saved.txt"},
        {"$HOME/out/saved.txt", nullptr, "outside/saved.txt"},
    };
    for (const auto& c : cases) {
        expect_resolution(c.path, c.resolved, access.resolve(c.path, c.scope));
    }
}

// Removing a link touches the link: only the folders above the last
// component are followed, and a last component that is no entry of its own
// is refused.
TEST_F(ResolvedScope, ALinkItselfIsWhatALeafAsWrittenNames) {
    // resolve_leaf_as_written follows links in the folders above the last component but not in the
    // last one. So $HOME/inside, $HOME/out and $HOME/dangling name the link entries themselves.
    const FileAccess access(at("home-link"), nullptr);
    const PathScope scope{{"$HOME/**"}, {}};
    const struct {
        std::string path;
        const char* resolved;  // relative to the root; nullptr: refused
    } cases[] = {
        {"$HOME/inside", "home/inside"},
        {"$HOME/out", "home/out"},
        {"$HOME/dangling", "home/dangling"},
        {"$HOME/docs/a.txt", "home/docs/a.txt"},
        {"$HOME/inside/a.txt", "home/docs/a.txt"},
        {"$HOME/out/secret", nullptr},
        {"$HOME/keys/id", nullptr},
        {"$HOME/.ssh", nullptr},
        {"$HOME/docs/..", nullptr},
        {"$HOME/docs/.", nullptr},
        {"$HOME/docs/../docs/a.txt", nullptr},
        {"$HOME", nullptr},
        {"/", nullptr},
        {"docs/a.txt", nullptr},
        {std::string("$HOME/docs/a") + '\0', nullptr},
    };
    // Refused: a last component of '.' or '..', any '..' earlier in the path, the home itself, the
    // root, relative paths and a trailing NUL. None of these names a single entry of its own.
    for (const auto& c : cases) {
        expect_resolution(c.path, c.resolved, access.resolve_leaf_as_written(c.path, &scope));
    }
}

// Without a usable home folder "$HOME/**" opens nothing: not the root.
TEST_F(ResolvedScope, AHomeThatIsTheRootOrMissingOpensNothing) {
    const PathScope scope{{"$HOME/**"}, {}};
    for (const std::string& home : std::vector<std::string>{"/", "", "relative", at("no-such-home")}) {
        const FileAccess access(home, nullptr);
        EXPECT_FALSE(access.resolve("/etc/hostname", &scope).has_value()) << home;
        EXPECT_FALSE(access.resolve(at("outside/secret"), &scope).has_value()) << home;
    }
    // Expanding $HOME to / would name /etc/hostname; the test expects a refusal.
    EXPECT_FALSE(FileAccess("/", nullptr).resolve("$HOME/etc/hostname", &scope).has_value());
}

}  // namespace

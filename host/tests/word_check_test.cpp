/*
 * Tests check_word_installed, which takes a C string path and answers whether it leads to an
 * existing entry. The first test builds files, folders and symbolic links in a fresh temp folder
 * and expects true only where the final target exists. The second checks that a folder without
 * search permission hides what lies below it. When the tests run as root, it repeats the lookup in
 * a forked child that has given up root.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/word_check.hpp"

namespace {

namespace fs = std::filesystem;
using uvra::core::check_word_installed;

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("uvra-word-" + std::to_string(std::random_device{}()));
    TempDir() {
        fs::create_directories(path);
        // Mode 0755 lets other users read and search the folder, so a child without root can still
        // reach open/Word.app.
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    ~TempDir() {
        std::error_code ignored;
        // locked has no permissions, so remove_all could not enter it. Restoring the owner's
        // rights first lets cleanup finish, and any errors are ignored.
        fs::permissions(path / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(path, ignored);
    }
};

TEST(WordCheck, TrueOnlyWhenThePathResolves) {
    TempDir root;
    const auto& r = root.path;
    fs::create_directories(r / "Word.app");
    std::ofstream(r / "file.app") << "x";
    fs::create_symlink(r / "file.app", r / "link.app");
    fs::create_symlink(r / "Word.app", r / "folder-link.app");
    fs::create_symlink(r / "gone.app", r / "dangling.app");
    fs::create_symlink(r / "loop-b.app", r / "loop-a.app");
    fs::create_symlink(r / "loop-a.app", r / "loop-b.app");
    const struct {
        fs::path path;
        bool expected;
    } cases[] = {
        {r / "Word.app", true},
        {r / "file.app", true},
        {r / "link.app", true},
        {r / "folder-link.app", true},
        {r / "dangling.app", false},
        {r / "missing.app", false},
        {r / "file.app" / "Word.app", false},  // the parent is a file
        {r / "loop-a.app", false},
        {r / std::string(5000, 'a'), false},
        {"", false},
    };
    // Links count by their target, so links to a file or a folder are true. A dangling link, a
    // loop, a path through a file, a 5000-character name, an empty path and null are all false.
    for (const auto& c : cases) EXPECT_EQ(check_word_installed(c.path.c_str()), c.expected) << c.path;
    EXPECT_FALSE(check_word_installed(nullptr));
}

// Root searches any folder whatever its mode, so when the tests run as root
// the lookup runs in a child that has become an ordinary user first.
TEST(WordCheck, FalseWhenAParentFolderCannotBeSearched) {
    TempDir root;
    fs::create_directories(root.path / "open" / "Word.app");
    fs::create_directories(root.path / "locked" / "Word.app");
    fs::permissions(root.path / "open", fs::perms::all);
    fs::permissions(root.path / "locked", fs::perms::none);
    const auto open = (root.path / "open" / "Word.app").string();
    const auto locked = (root.path / "locked" / "Word.app").string();

    const auto answers = [&] {
        // Packs both answers into one small int so they fit in a child's exit status: bit 1 for
        // open, bit 2 for locked.
        return (check_word_installed(open.c_str()) ? 1 : 0) | (check_word_installed(locked.c_str()) ? 2 : 0);
    };
    int seen = 0;
    if (::geteuid() != 0) {
        seen = answers();
    } else {
        constexpr uid_t kNobody = 65534;
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // The group is dropped before the user, because after setuid the process may no longer
            // change its group. Exit code 100 marks a failed drop and cannot be mistaken for
            // packed answers, which stay at most 3.
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
            ::_exit(answers());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must exit normally, since only then does its status carry the packed answers.
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 100) << "could not become an ordinary user";
        seen = WEXITSTATUS(status);
    }
    EXPECT_EQ(seen & 1, 1) << "the same lookup beside the locked folder finds its application";
    EXPECT_EQ(seen & 2, 0) << "an application below a folder that cannot be searched is not found";
}

}  // namespace

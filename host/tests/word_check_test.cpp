#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/word_check.hpp"

namespace {

namespace fs = std::filesystem;
using uvra::core::path_metadata_readable;

TEST(WordCheck, TrueOnlyWhenThePathResolves) {
    const auto root = fs::temp_directory_path() / ("uvra-word-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "Word.app");
    std::ofstream(root / "file.app") << "x";
    fs::create_symlink(root / "file.app", root / "link.app");
    fs::create_symlink(root / "gone.app", root / "dangling.app");
    const struct {
        fs::path path;
        bool expected;
    } cases[] = {
        {root / "Word.app", true},
        {root / "file.app", true},
        {root / "link.app", true},
        {root / "dangling.app", false},
        {root / "missing.app", false},
        {root / "file.app" / "child", false},  // not a folder: an error, answered false
        {fs::path(std::string(5000, 'a')), false},
    };
    for (const auto& c : cases) EXPECT_EQ(path_metadata_readable(c.path.c_str()), c.expected) << c.path;
    EXPECT_FALSE(path_metadata_readable(nullptr));
    EXPECT_FALSE(path_metadata_readable(""));
    fs::remove_all(root);
}

TEST(WordCheck, AnswersWithoutFailingOnThisMachine) {
    EXPECT_EQ(uvra::core::check_word_installed(),
              path_metadata_readable(std::string(uvra::core::kWordApplicationPath).c_str()));
}

}  // namespace

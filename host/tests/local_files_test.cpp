#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_writer.hpp"
#include "core/local_files.hpp"
#include "temp_tree.hpp"

namespace {

using namespace uvra::core;
namespace fs = std::filesystem;

class LocalFiles : public TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        fs::create_directories(root_ / "home/docs");
        fs::create_directories(root_ / "outside");
        std::ofstream(root_ / "outside/secret") << "secret";
    }

    static std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
};

TEST_F(LocalFiles, RoundTripsBytesAndReplacesWholeFiles) {
    std::vector<std::uint8_t> data(300'000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    data[5] = 0;
    ASSERT_EQ(write_whole_file(at("home/docs/a.bin"), data), "");
    std::vector<std::uint8_t> back;
    ASSERT_EQ(read_whole_file(at("home/docs/a.bin"), back), "");
    EXPECT_EQ(back, data);
    ASSERT_EQ(write_whole_file(at("home/docs/a.bin"), bytes("short")), "");
    ASSERT_EQ(read_whole_file(at("home/docs/a.bin"), back), "");
    EXPECT_EQ(back, bytes("short"));
    // No temporary file stays behind.
    std::vector<DirEntry> entries;
    ASSERT_EQ(list_directory(at("home/docs"), entries), "");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.bin");
    EXPECT_TRUE(entries[0].is_file);
}

TEST_F(LocalFiles, FoldersAndRemovals) {
    EXPECT_NE(write_whole_file(at("home/missing/a.txt"), bytes("x")), "") << "the folder must exist";
    EXPECT_EQ(make_directory(at("home/a/b/c"), true), "");
    EXPECT_EQ(make_directory(at("home/a/b/c"), true), "") << "an existing folder is no error";
    EXPECT_NE(make_directory(at("home/x/y"), false), "");
    EXPECT_EQ(make_directory(at("home/x"), false), "");
    EXPECT_EQ(write_whole_file(at("home/a/b/c/f.txt"), bytes("f")), "");

    FileInfo info;
    ASSERT_EQ(file_info(at("home/a/b/c/f.txt"), info), "");
    EXPECT_TRUE(info.is_file);
    EXPECT_EQ(info.size, 1u);
    EXPECT_TRUE(info.mtime_ms.has_value());
    ASSERT_EQ(file_info(at("home/a"), info), "");
    EXPECT_TRUE(info.is_directory);
    EXPECT_EQ(info.size, 0u);

    EXPECT_EQ(remove_entry(at("home/a/b")), "the folder is not empty");
    EXPECT_TRUE(path_exists(at("home/a/b/c/f.txt")));
    EXPECT_EQ(remove_entry(at("home/a/b/c/f.txt")), "");
    EXPECT_FALSE(path_exists(at("home/a/b/c/f.txt")));
    EXPECT_EQ(remove_entry(at("home/a/b/c")), "");
    EXPECT_NE(remove_entry(at("home/a/b/c")), "");
    std::vector<std::uint8_t> read;
    EXPECT_EQ(read_whole_file(at("home/a"), read), "the path is a folder");
}

// What was checked was a plain folder; by the time of use a link stands
// there. The operation refuses it instead of reaching what the link names.
TEST_F(LocalFiles, ALinkSwappedInAfterTheCheckIsRefused) {
    fs::create_directory_symlink(root_ / "outside", root_ / "home/swapped");
    fs::create_symlink(root_ / "outside/secret", root_ / "home/docs/secret-link");
    std::vector<std::uint8_t> read;
    std::vector<DirEntry> entries;
    FileInfo info;
    EXPECT_NE(read_whole_file(at("home/swapped/secret"), read), "");
    EXPECT_NE(read_whole_file(at("home/docs/secret-link"), read), "");
    EXPECT_NE(list_directory(at("home/swapped"), entries), "");
    EXPECT_NE(file_info(at("home/swapped/secret"), info), "");
    EXPECT_FALSE(path_exists(at("home/swapped/secret")));
    EXPECT_NE(write_whole_file(at("home/swapped/new"), bytes("x")), "");
    EXPECT_NE(make_directory(at("home/swapped/made"), true), "");
    EXPECT_NE(remove_entry(at("home/swapped/secret")), "");
    // Writing over a link replaces the link, and the file it named stays as it was.
    EXPECT_EQ(write_whole_file(at("home/docs/secret-link"), bytes("mine")), "");
    std::ifstream secret(root_ / "outside/secret");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "secret");
    EXPECT_FALSE(fs::exists(root_ / "outside/new"));
    EXPECT_FALSE(fs::exists(root_ / "outside/made"));
    // Removing a link removes the link only.
    EXPECT_EQ(remove_entry(at("home/swapped")), "");
    EXPECT_TRUE(fs::exists(root_ / "outside/secret"));
}

TEST_F(LocalFiles, APipeIsNotReadAndBlocksNothing) {
    ASSERT_EQ(::mkfifo(at("home/pipe").c_str(), 0600), 0);
    std::vector<std::uint8_t> read;
    EXPECT_EQ(read_whole_file(at("home/pipe"), read), "not a regular file");
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<DirEntry> entries;
    EXPECT_EQ(list_directory(folder, entries), "");
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

// A file written piece by piece: readers see the old file until the commit,
// a writer dropped half-way leaves the old file and no temporary, and each
// mode keeps its promise about what was there.
TEST_F(LocalFiles, StreamedWritesAppearWholeOrNotAtAll) {
    ASSERT_EQ(write_whole_file(at("home/docs/a.txt"), bytes("old")), "");
    std::string error;
    auto writer = FileWriter::open(at("home/docs/a.txt"), FileWriter::Mode::Replace, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_EQ(writer->write(bytes("new ")), "");
    ASSERT_EQ(writer->write(bytes("text")), "");
    std::vector<std::uint8_t> seen;
    ASSERT_EQ(read_whole_file(at("home/docs/a.txt"), seen), "");
    EXPECT_EQ(seen, bytes("old")) << "nothing half-written is visible";
    ASSERT_EQ(writer->commit(), "");
    EXPECT_EQ(writer->written(), 8u);
    EXPECT_NE(writer->write(bytes("late")), "");
    ASSERT_EQ(read_whole_file(at("home/docs/a.txt"), seen), "");
    EXPECT_EQ(seen, bytes("new text"));

    writer = FileWriter::open(at("home/docs/a.txt"), FileWriter::Mode::Replace, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_EQ(writer->write(bytes("abandoned")), "");
    writer.reset();
    ASSERT_EQ(read_whole_file(at("home/docs/a.txt"), seen), "");
    EXPECT_EQ(seen, bytes("new text"));
    EXPECT_EQ(names_in(at("home/docs")), std::vector<std::string>{"a.txt"}) << "no temporary left behind";

    writer = FileWriter::open(at("home/docs/a.txt"), FileWriter::Mode::Append, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_EQ(writer->write(bytes("!")), "");
    ASSERT_EQ(writer->commit(), "");
    ASSERT_EQ(read_whole_file(at("home/docs/a.txt"), seen), "");
    EXPECT_EQ(seen, bytes("new text!"));

    // In place, for a caller that cannot commit: the bytes are there at once.
    writer = FileWriter::open(at("home/docs/a.txt"), FileWriter::Mode::Truncate, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_EQ(writer->write(bytes("in place")), "");
    ASSERT_EQ(read_whole_file(at("home/docs/a.txt"), seen), "");
    EXPECT_EQ(seen, bytes("in place"));
    writer.reset();

    for (auto mode : {FileWriter::Mode::CreateNew, FileWriter::Mode::CreateNewInPlace}) {
        EXPECT_FALSE(FileWriter::open(at("home/docs/a.txt"), mode, error));
        EXPECT_EQ(error, "the file exists");
    }
    // Another writer put the file there between open and commit.
    writer = FileWriter::open(at("home/docs/b.txt"), FileWriter::Mode::CreateNew, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_EQ(write_whole_file(at("home/docs/b.txt"), bytes("first")), "");
    EXPECT_EQ(writer->commit(), "the file exists");
    ASSERT_EQ(read_whole_file(at("home/docs/b.txt"), seen), "");
    EXPECT_EQ(seen, bytes("first"));
}

TEST_F(LocalFiles, StreamedWritesRefuseFoldersLinksAndPipes) {
    fs::create_directory_symlink(root_ / "outside", root_ / "home/out");
    fs::create_symlink(root_ / "outside/secret", root_ / "home/docs/secret-link");
    ASSERT_EQ(::mkfifo(at("home/docs/pipe").c_str(), 0600), 0);
    fs::create_hard_link(root_ / "outside/secret", root_ / "home/docs/hard");
    const struct {
        const char* path;
        FileWriter::Mode mode;
    } cases[] = {
        {"home/docs", FileWriter::Mode::Replace},
        {"home/out/secret", FileWriter::Mode::Replace},
        {"home/out/new", FileWriter::Mode::Append},
        {"home/docs/secret-link", FileWriter::Mode::Append},
        {"home/docs/pipe", FileWriter::Mode::Append},
        {"home/docs/pipe", FileWriter::Mode::Truncate},
        {"home/docs/secret-link", FileWriter::Mode::Truncate},
        {"home/missing/a.txt", FileWriter::Mode::Replace},
        {"home/docs/hard", FileWriter::Mode::Append},
        {"home/docs/hard", FileWriter::Mode::Truncate},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(FileWriter::open(at(c.path), c.mode, error)) << c.path;
        EXPECT_NE(error, "") << c.path;
    }
    std::vector<std::uint8_t> seen;
    EXPECT_EQ(read_whole_file(at("home/docs/hard"), seen), kSeveralNames);
    EXPECT_TRUE(seen.empty());
    // Replacing the name leaves the other name's file alone.
    ASSERT_EQ(write_whole_file(at("home/docs/hard"), bytes("mine")), "");
    fs::remove(root_ / "home/docs/hard");
    ASSERT_EQ(read_whole_file(at("outside/secret"), seen), "");
    EXPECT_EQ(seen, bytes("secret"));
    EXPECT_EQ(names_in(at("outside")), std::vector<std::string>{"secret"});
}

// Slices of a file read apart make one file only while it stays as it was:
// its version, from the stat, changes with any write or replacement.
TEST_F(LocalFiles, SlicesAreReadOnlyFromTheVersionTheyAskFor) {
    std::vector<std::uint8_t> data(100'000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    ASSERT_EQ(write_whole_file(at("home/docs/a.bin"), data), "");
    FileInfo info;
    ASSERT_EQ(file_info(at("home/docs/a.bin"), info), "");
    ASSERT_FALSE(info.version.empty());
    std::vector<std::uint8_t> slice;
    const struct {
        std::uint64_t offset;
        std::optional<std::uint64_t> length;
        std::size_t from, to;
    } cases[] = {
        {0, 40'000, 0, 40'000}, {40'000, 40'000, 40'000, 80'000}, {80'000, 40'000, 80'000, 100'000},
        {99'999, std::nullopt, 99'999, 100'000}, {100'000, 10, 100'000, 100'000}, {500'000, 10, 100'000, 100'000},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(read_file(at("home/docs/a.bin"), {c.offset, c.length, info.version}, slice), "") << c.offset;
        EXPECT_EQ(slice, std::vector<std::uint8_t>(data.begin() + c.from, data.begin() + c.to)) << c.offset;
    }
    // Rewritten with the same size within the same second: another version.
    ASSERT_EQ(write_whole_file(at("home/docs/a.bin"), data), "");
    EXPECT_EQ(read_file(at("home/docs/a.bin"), {0, 10, info.version}, slice), "the file changed while it was read");
    {
        std::ofstream(root_ / "home/docs/b.bin") << "bb";
        FileInfo b;
        ASSERT_EQ(file_info(at("home/docs/b.bin"), b), "");
        std::ofstream(root_ / "home/docs/b.bin", std::ios::app) << "!";
        EXPECT_EQ(read_file(at("home/docs/b.bin"), {0, std::nullopt, b.version}, slice), "the file changed while it was read");
    }
    FileInfo folder;
    ASSERT_EQ(file_info(at("home/docs"), folder), "");
    EXPECT_TRUE(folder.version.empty());
}

// A private file stays private when it is replaced, whole or streamed.
TEST_F(LocalFiles, ReplacingAFileKeepsItsPermissions) {
    ASSERT_EQ(write_whole_file(at("home/docs/private.txt"), bytes("a")), "");
    fs::permissions(at("home/docs/private.txt"), fs::perms::owner_read | fs::perms::owner_write);
    const auto mode = [&] { return fs::status(at("home/docs/private.txt")).permissions(); };
    const auto private_mode = fs::perms::owner_read | fs::perms::owner_write;
    ASSERT_EQ(write_whole_file(at("home/docs/private.txt"), bytes("b")), "");
    EXPECT_EQ(mode(), private_mode);
    std::string error;
    auto writer = FileWriter::open(at("home/docs/private.txt"), FileWriter::Mode::Replace, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_EQ(writer->write(bytes("c")), "");
    ASSERT_EQ(writer->commit(), "");
    EXPECT_EQ(mode(), private_mode);
}

}  // namespace

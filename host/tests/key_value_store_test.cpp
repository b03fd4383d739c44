#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/key_value_store.hpp"

namespace {

namespace fs = std::filesystem;
using uvra::core::is_valid_store_name;
using uvra::core::KeyValueStore;

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("uvra-store-" + std::to_string(std::random_device{}()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

TEST(KeyValueStore, NamesArePlainFileNames) {
    for (const char* name : {"credentials.json", "settings", "a_b-c.1.json"}) EXPECT_TRUE(is_valid_store_name(name));
    for (const char* name : {"", ".", "..", ".hidden", "../x.json", "a/b.json", "/etc/passwd", "a\\b", "sp ace",
                             "ü.json", "x\n.json"}) {
        EXPECT_FALSE(is_valid_store_name(name)) << name;
    }
    EXPECT_FALSE(is_valid_store_name(std::string(129, 'a')));
}

TEST(KeyValueStore, MissingFileIsEmptyAndSavesOnlyWhenAsked) {
    TempDir dir;
    KeyValueStore store;
    ASSERT_FALSE(KeyValueStore::open(dir.path / "s.json", store).has_value());
    EXPECT_EQ(store.get("k"), nullptr);
    store.set("k", {{"nested", {1, 2}}});
    EXPECT_FALSE(fs::exists(dir.path / "s.json"));
    EXPECT_TRUE(store.erase("k"));
    EXPECT_FALSE(store.erase("k"));
    store.set("kept", "value");
    ASSERT_FALSE(store.save().has_value());

    struct stat info {};
    ASSERT_EQ(::stat((dir.path / "s.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600) << "a store may hold private data";
    KeyValueStore reopened;
    ASSERT_FALSE(KeyValueStore::open(dir.path / "s.json", reopened).has_value());
    ASSERT_NE(reopened.get("kept"), nullptr);
    EXPECT_EQ(*reopened.get("kept"), "value");
    EXPECT_EQ(reopened.get("k"), nullptr);
}

TEST(KeyValueStore, AStoredNullIsAnsweredUnlikeAMissingKey) {
    TempDir dir;
    KeyValueStore store;
    ASSERT_FALSE(KeyValueStore::open(dir.path / "s.json", store).has_value());
    store.set("nothing", nullptr);
    store.set("zero", 0);
    store.set("gone", true);
    store.erase("gone");
    ASSERT_FALSE(store.save().has_value());
    KeyValueStore reopened;
    ASSERT_FALSE(KeyValueStore::open(dir.path / "s.json", reopened).has_value());
    const struct {
        const char* key;
        nlohmann::json answer;
    } cases[] = {
        {"nothing", {{"value", nullptr}}},
        {"zero", {{"value", 0}}},
        {"gone", nlohmann::json::object()},
        {"never", nlohmann::json::object()},
    };
    for (const auto* seen : {&store, &reopened}) {
        for (const auto& c : cases) EXPECT_EQ(seen->get_answer(c.key), c.answer) << c.key;
    }
}

TEST(KeyValueStore, DamagedFileIsRefused) {
    TempDir dir;
    for (const char* text : {"{\"half\": ", "[1, 2]", "\"text\"", "null"}) {
        std::ofstream(dir.path / "d.json") << text;
        KeyValueStore store;
        const auto error = KeyValueStore::open(dir.path / "d.json", store);
        ASSERT_TRUE(error.has_value()) << text;
        EXPECT_NE(error->find("damaged"), std::string::npos);
    }
}

}  // namespace

/*
 * Tests saving, loading and parsing of window geometry stored per window name. Round trips go
 * through a fresh folder under the system temp directory. Parsing tests check that sizes are
 * raised to the minimum and that a damaged entry is dropped without losing the entries beside it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/window_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace uvra::core;

struct TempDir {
    fs::path path;
    TempDir() {
        // A random suffix keeps separate runs from sharing a folder; the destructor removes the
        // folder with everything inside.
        path = fs::temp_directory_path() / ("uvra-window-state-" + std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(WindowState, SavesAndRestoresEveryField) {
    TempDir dir;
    // The nested folder does not exist yet, so saving must create it.
    const auto file = dir.path / "nested" / std::string(kWindowStateFile);
    WindowStates states;
    // A negative x and non-default booleans show that every field survives the round trip.
    states["main"] = WindowGeometry{.x = -40, .y = 25, .width = 1400, .height = 900, .maximized = true,
                                    .visible = true, .decorated = false, .fullscreen = false};
    ASSERT_FALSE(save_window_states(file, states).has_value());
    EXPECT_EQ(load_window_states(file), states);
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        EXPECT_EQ(entry.path().filename(), kWindowStateFile) << "no temporary file is left behind";
    }
}

TEST(WindowState, NeverRestoresBelowTheMinimum) {
    // 300 by 200 is raised to kMinimumWidth and kMinimumHeight, not rejected.
    const auto states = parse_window_states(R"({"main":{"x":0,"y":0,"width":300,"height":200}})");
    ASSERT_EQ(states.count("main"), 1u);
    EXPECT_EQ(states.at("main").width, kMinimumWidth);
    EXPECT_EQ(states.at("main").height, kMinimumHeight);
}

TEST(WindowState, DamagedStateMeansDefaults) {
    // Each text fails for main: invalid JSON, a non-object, a missing height, a string coordinate,
    // a negative width, or a coordinate as large as 1e12.
    for (const char* text : {"", "{", "[]", "null", R"({"main":5})", R"({"main":{"x":1,"y":2,"width":1000}})",
                             R"({"main":{"x":"1","y":2,"width":1000,"height":700}})",
                             R"({"main":{"x":1,"y":2,"width":-5,"height":700}})",
                             R"({"main":{"x":1e12,"y":2,"width":1000,"height":700}})"}) {
        EXPECT_EQ(parse_window_states(text).count("main"), 0u) << text;
    }
    TempDir dir;
    // A missing file loads as an empty map, not as an error.
    EXPECT_TRUE(load_window_states(dir.path / "missing.json").empty());
    // Other windows' entries and unknown members survive alongside a damaged one.
    const auto states = parse_window_states(
        R"({"main":{"x":1},"other":{"x":1,"y":2,"width":1000,"height":700,"future":true}})");
    EXPECT_EQ(states.count("main"), 0u);
    EXPECT_EQ(states.count("other"), 1u);
}

TEST(WindowState, ReportsAWriteThatCannotHappen) {
    TempDir dir;
    const auto blocker = dir.path / "file";
    std::ofstream(blocker) << "x";
    // The parent path is a regular file, so no folder can be made for the state file. Saving
    // returns a message instead of throwing.
    const auto error = save_window_states(blocker / std::string(kWindowStateFile), {{"main", WindowGeometry{}}});
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("cannot create"), std::string::npos) << *error;
}

}  // namespace

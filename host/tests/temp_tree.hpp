#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

// A test over a real folder tree of its own, removed afterwards: each test
// builds in root_ what it needs and names its places with at().
class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/uvra-tree-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::string at(const char* relative) const { return (root_ / relative).string(); }

    std::filesystem::path root_;
};

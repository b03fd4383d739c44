#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/ulid.hpp"

namespace uvra {
namespace {

TEST(Ulid, IdsSortByCreationWithinAMillisecondAndWhenTimeGoesBack) {
    store::UlidGenerator ids;
    const std::regex shape("[0-9A-HJKMNP-TV-Z]{26}");
    const std::vector<int64_t> times = {1'700'000'000'000, 1'700'000'000'000, 1'699'999'999'000, 1'700'000'000'001, 0};
    std::string previous;
    for (int64_t time : times) {
        const std::string id = ids.next(time);
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        EXPECT_GT(id, previous) << "at " << time;
        previous = id;
    }
    // The time is the leading 10 characters: 1,700,000,000,001 ms.
    store::UlidGenerator fresh;
    EXPECT_EQ(fresh.next(1'700'000'000'001).substr(0, 10), "01HF7YAT01");
}

TEST(Ulid, IdsAreStrictlyIncreasingAcrossThreads) {
    store::UlidGenerator ids;
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, &made, t] {
            for (int i = 0; i < kEach; ++i) made[t].push_back(ids.next(1'700'000'000'000 + i / 500));
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::string> all;
    for (const auto& list : made) {
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end()) << "no repeats within a thread";
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach)) << "no id handed out twice";
}

}  // namespace
}  // namespace uvra

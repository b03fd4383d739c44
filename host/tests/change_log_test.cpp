/*
 * Checks that ChangeLog folds repeated events for one path into a single entry, and that take
 * returns the entries grouped by event type and leaves the log empty.
 */
#include <gtest/gtest.h>

#include "core/change_log.hpp"

namespace {

using uvra::core::ChangeLog;

std::vector<std::pair<std::string, std::vector<std::string>>> flat(std::vector<ChangeLog::Event> events) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (auto& event : events) out.emplace_back(event.type, event.paths);
    return out;
}

TEST(ChangeLog, FoldsABurstIntoEachPathOnceWithWhatLastHappenedToIt) {
    ChangeLog log;
    EXPECT_TRUE(log.empty());
    log.add("create", "/w/a.txt");
    log.add("modify", "/w/a.txt");
    log.add("modify", "/w/b.txt");
    log.add("modify", "/w/b.txt");
    log.add("create", "/w/c.txt");
    log.add("remove", "/w/c.txt");
    log.add("remove", "/w/d.txt");
    log.add("create", "/w/d.txt");
    using Events = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // A create followed by a modify stays a create, a create then a remove reports remove, and a
    // remove then a create reports create.
    EXPECT_EQ(flat(log.take()), (Events{{"create", {"/w/a.txt", "/w/d.txt"}},
                                        {"modify", {"/w/b.txt"}},
                                        {"remove", {"/w/c.txt"}}}));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(log.take().empty());
}

}  // namespace

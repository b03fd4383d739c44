/*
 * Covers the event-name rule, the EventListeners registry that maps an event to listener channels
 * that are optionally tied to one window, and the Resources table whose take hands out each entry
 * once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/event_listeners.hpp"
#include "core/resources.hpp"

namespace {

using namespace uvra::core;

TEST(EventNames, LettersDigitsAndFourMarksOnly) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"sync-folder-changed", true}, {"app:ready", true}, {"a/b_c", true}, {"X9", true},
        {"", false},  {"with space", false}, {"dot.ted", false}, {"quote\"", false},
        {"中文", false}, {"tab\t", false}, {"semi;", false}, {"star*", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.valid) << '"' << c.name << '"';
}

TEST(EventListeners, AnEventReachesItsListenersInOrderUntilRemoved) {
    EventListeners listeners;
    const auto first = listeners.add("ping", 11);
    // The third argument ties a listener to a window; listeners added without one are reached from
    // any window.
    const auto second = listeners.add("ping", 12, "main");
    listeners.add("pong", 13);
    listeners.add("ping", 14, "other");

    EXPECT_EQ(listeners.reached("ping"), (std::vector<ChannelId>{11, 12, 14}));
    // For "main", 11 has no window and 12 is tied to main, while 14 belongs to "other" and is left
    // out.
    EXPECT_EQ(listeners.reached("ping", "main"), (std::vector<ChannelId>{11, 12}));
    EXPECT_EQ(listeners.reached("nothing"), std::vector<ChannelId>{});

    // remove needs both the event and the id that add returned for it.
    EXPECT_FALSE(listeners.remove("pong", first)) << "an id is removed only under its own event";
    EXPECT_TRUE(listeners.remove("ping", first));
    EXPECT_FALSE(listeners.remove("ping", first)) << "a second removal finds nothing";
    EXPECT_EQ(listeners.reached("ping", "main"), std::vector<ChannelId>{12});
    EXPECT_TRUE(listeners.remove("ping", second));
    EXPECT_EQ(listeners.reached("ping", "main"), std::vector<ChannelId>{});
    EXPECT_NE(listeners.add("ping", 15), first) << "ids are not reused";
}

TEST(Resources, ClosingReleasesExactlyTheHandleOnce) {
    Resources table;
    std::vector<int> released;
    std::vector<std::string> answers;
    const auto close = [&](Resources::Id id) {
        // take removes the entry, so closing b a second time, or an id never added, finds nothing
        // and releases nothing.
        auto resource = table.take(id);
        if (!resource) return false;
        resource->close(Reply("resources.close", [&](Outcome outcome) { answers.push_back(outcome.ok ? "ok" : outcome.error); }),
                        false);
        return true;
    };
    const auto a = table.add([&] { released.push_back(1); });
    const auto b = table.add([&] { released.push_back(2); });
    EXPECT_NE(a, b);
    EXPECT_TRUE(close(b));
    EXPECT_FALSE(close(b));
    EXPECT_FALSE(close(b + 100));
    // Only b's release has run, and each successful close answers "ok" through its Reply.
    EXPECT_EQ(released, std::vector<int>{2});
    EXPECT_TRUE(close(a));
    EXPECT_EQ(released, (std::vector<int>{2, 1}));
    EXPECT_EQ(answers, (std::vector<std::string>{"ok", "ok"}));
}

}  // namespace

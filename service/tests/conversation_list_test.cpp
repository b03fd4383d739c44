/*
 * Exercises the GET /conversations listing through the ChatTest fixture, which creates users and
 * backdated conversations through test hooks against a hand-moved clock. The tests cover which day
 * group a conversation falls into for a client's time zone, keyset paging by (updatedAt, id)
 * cursors and the grouped first load that fills today and yesterday. They also cover refusal of
 * malformed queries and the feedback view, which only a super administrator may open. All times
 * are epoch milliseconds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "chat_fixture.hpp"

namespace uvra {
namespace {

using nlohmann::json;

// Milliseconds, the unit of updatedAt and of the clock.
constexpr int64_t kHour = 60LL * 60 * 1000;
constexpr int64_t kDay = 24 * kHour;

// Titles of a list of items in their listed order, for comparing whole pages.
std::vector<std::string> titles(const json& items) {
    std::vector<std::string> result;
    for (const json& item : items) result.push_back(item["title"]);
    return result;
}

class ConversationList : public testing::ChatTest {
protected:
    // One listing page as seen by who; a non-200 answer fails the test, but its body is still
    // returned.
    json page(const testing::Person& who, const std::string& query) {
        const testing::JsonAnswer answer = as(who, "GET", "/conversations?" + query);
        EXPECT_EQ(answer.status, 200) << query << " " << answer.body;
        return answer.body;
    }
};

// The midnights follow from the clock at 1700000000000 ms. In UTC the day began at 1699920000000.
// At UTC+8 the next day has already started, so midnight is 16 hours later. At offset 300 (UTC-5)
// the day began 5 hours after the UTC midnight. The cases pin the group edges: today starts at
// midnight and includes the future, yesterday is the day before, week reaches back six days from
// midnight, and anything older is earlier.
TEST_F(ConversationList, GroupsByLocalMidnightOfTheClientsTimeZone) {
    // The clock stands at 2023-11-14T22:13:20Z.
    struct Zone {
        int offset;         // getTimezoneOffset(): UTC+8 is -480
        int64_t midnight;   // that zone's last local midnight, in UTC
    };
    const std::vector<Zone> zones = {{-480, 1699977600000}, {0, 1699920000000}, {300, 1699938000000}};
    struct Case {
        const char* label;
        bool from_now;   // else from the zone's midnight
        int64_t offset;
        const char* group;
    };
    const std::vector<Case> cases = {
        {"an hour ahead of the clock", true, kHour, "today"},
        {"six hours after midnight", false, 6 * kHour, "today"},
        {"at midnight", false, 0, "today"},
        {"just before midnight", false, -1, "yesterday"},
        {"at yesterday's midnight", false, -kDay, "yesterday"},
        {"just before yesterday", false, -kDay - 1, "week"},
        {"six days before midnight", false, -6 * kDay, "week"},
        {"just before the week", false, -6 * kDay - 1, "earlier"},
        {"a year ago", false, -365 * kDay, "earlier"},
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE("tzOffset " + std::to_string(zone.offset));
        // A fresh owner per zone keeps each zone's conversations apart, and adding 1000 keeps a
        // minus sign out of the name, for example -480 gives tz520.
        const testing::Person owner = person("tz" + std::to_string(zone.offset + 1000));
        for (const Case& c : cases) {
            conversation(owner, {{"title", c.label}, {"updatedAt", (c.from_now ? now() : zone.midnight) + c.offset}});
        }
        for (const char* group : {"today", "yesterday", "week", "earlier"}) {
            std::vector<std::string> expected;
            for (const Case& c : cases) {
                if (std::string(c.group) == group) expected.push_back(c.label);
            }
            std::vector<std::string> listed =
                titles(page(owner, std::string("group=") + group + "&limit=100&tzOffset=" + std::to_string(zone.offset))["items"]);
            // Both sides are sorted, so only each group's membership is checked, not its order.
            std::sort(expected.begin(), expected.end());
            std::sort(listed.begin(), listed.end());
            EXPECT_EQ(listed, expected) << group;
        }
    }
}

// With tzOffset 0 the day began at 1699920000000, so a conversation three days before the clock
// lands in week. The one-day-old and thirty-day-old conversations fall into yesterday and earlier
// and must not appear. Forty-five equal times at a limit of 20 give pages of 20, 20 and 5, and the
// guard bounds the loop if a cursor never ends.
TEST_F(ConversationList, KeysetPagesLoseAndRepeatNothingAmongEqualTimes) {
    const testing::Person owner = person("pager");
    const int64_t same_time = now() - 3 * kDay;
    std::vector<std::string> created;
    for (int i = 0; i < 45; ++i) created.push_back(conversation(owner, {{"updatedAt", same_time}})["id"]);
    conversation(owner, {{"updatedAt", now() - kDay}, {"title", "yesterday"}});
    conversation(owner, {{"updatedAt", now() - 30 * kDay}, {"title", "earlier"}});

    std::vector<std::string> seen;
    std::string query = "group=week&limit=20&tzOffset=0";
    std::vector<size_t> page_sizes;
    for (int guard = 0; guard < 10; ++guard) {
        const json answer = page(owner, query);
        page_sizes.push_back(answer["items"].size());
        for (const json& item : answer["items"]) seen.push_back(item["id"]);
        if (answer["nextCursor"].is_null()) break;
        // Every cursor carries the shared time, so only the id separates one page from the next.
        EXPECT_EQ(answer["nextCursor"]["t"], same_time);
        query = "group=week&limit=20&tzOffset=0&before=" + std::to_string(answer["nextCursor"]["t"].get<int64_t>()) +
                "&beforeId=" + answer["nextCursor"]["id"].get<std::string>();
    }
    EXPECT_EQ(page_sizes, (std::vector<size_t>{20, 20, 5}));
    std::vector<std::string> expected = created;
    // A reverse sort gives ids in descending order, the tie-break the listing uses among equal
    // updatedAt values.
    std::sort(expected.rbegin(), expected.rend());
    EXPECT_EQ(seen, expected) << "every conversation once, by id descending";
}

// Today holds 25 conversations one second apart, with t0 the newest. y1 sits exactly a day before
// the clock and y2 one millisecond earlier, both after yesterday's midnight. The child is the
// newest of all, so if children were listed it would head today.
TEST_F(ConversationList, FirstLoadFillsTodayAndYesterdayAndLeavesOutChildren) {
    const testing::Person owner = person("busy");
    std::vector<std::string> today;
    for (int i = 0; i < 25; ++i) {
        today.push_back(conversation(owner, {{"updatedAt", now() - i * 1000}, {"title", "t" + std::to_string(i)}})["id"]);
    }
    conversation(owner, {{"updatedAt", now() - kDay}, {"title", "y1"}});
    conversation(owner, {{"updatedAt", now() - kDay - 1}, {"title", "y2"}});
    conversation(owner, {{"updatedAt", now() - 3 * kDay}, {"title", "w"}});
    conversation(owner, {{"updatedAt", now() - 30 * kDay}, {"title", "e"}});
    const json child = conversation(owner, {{"parentID", today[0]}, {"title", "child"}, {"updatedAt", now() + 1}});
    EXPECT_EQ(child["parentID"], today[0]);
    EXPECT_EQ(record(owner, child["id"])["parentID"], today[0]) << "a child is still readable by id";

    // tzOffset 0: the clock's day began 22 hours ago.
    const json first = page(owner, "grouped=1&tzOffset=0&limit=20");
    // Counts are given only for the two groups the first load fills; week and earlier get null
    // counts and empty lists.
    EXPECT_EQ(first["counts"], (json{{"today", 25}, {"yesterday", 2}, {"week", nullptr}, {"earlier", nullptr}}));
    EXPECT_EQ(first["groups"]["today"].size(), 20u);
    EXPECT_EQ(first["groups"]["today"][0]["id"], today[0]) << "newest first, the child left out";
    EXPECT_EQ(titles(first["groups"]["yesterday"]), (std::vector<std::string>{"y1", "y2"}));
    EXPECT_EQ(first["groups"]["week"], json::array());
    EXPECT_EQ(first["groups"]["earlier"], json::array());
    // The today cursor is the last item returned, t19 at the clock minus 19 s, and paging on from
    // it yields the remaining five.
    EXPECT_EQ(first["cursors"]["today"], (json{{"t", now() - 19 * 1000}, {"id", today[19]}}));
    // Yesterday's two items fit within the limit, so it has no cursor.
    EXPECT_TRUE(first["cursors"]["yesterday"].is_null());
    EXPECT_TRUE(first["cursors"]["week"].is_null());

    const json rest = page(owner, "group=today&tzOffset=0&limit=20&before=" + std::to_string(now() - 19 * 1000) +
                                      "&beforeId=" + today[19]);
    EXPECT_EQ(titles(rest["items"]), (std::vector<std::string>{"t20", "t21", "t22", "t23", "t24"}));
    EXPECT_TRUE(rest["nextCursor"].is_null());

    // An empty query behaves as the grouped first load.
    const json plain = page(owner, "");
    EXPECT_EQ(plain["groups"]["today"].size(), 20u) << "no query: the first load";
    for (const char* group : {"week", "earlier"}) {
        // The week and earlier lists, fetched by group, hold no item carrying a parentID.
        for (const json& item : page(owner, std::string("group=") + group + "&tzOffset=0")["items"]) {
            EXPECT_FALSE(item.contains("parentID")) << group;
        }
    }
}

// Each query here is refused with 400 and a message: an unknown group, a non-numeric or
// out-of-range tzOffset, before without beforeId or beforeId without before, and a limit written
// in exponent form.
TEST_F(ConversationList, RefusesMalformedQueries) {
    const testing::Person owner = person("picky");
    for (const char* query : {"group=tomorrow", "group=today&tzOffset=abc", "group=today&tzOffset=9999",
                              "group=today&before=5", "group=today&beforeId=x", "group=today&limit=1e3"}) {
        SCOPED_TRACE(query);
        const testing::JsonAnswer answer = as(owner, "GET", std::string("/conversations?") + query);
        EXPECT_EQ(answer.status, 400);
        EXPECT_FALSE(answer.error().empty());
    }
}

// root has no tenant. The feedback view lists conversations, across tenants, that hold a message
// rated with the given value. It names each one's owner and tenant and leaves out unrated
// conversations. An ordinary user gets 403, and an unknown rating value gets 400.
TEST_F(ConversationList, FeedbackViewShowsEveryUsersRatedConversationsToTheSuperAdministratorOnly) {
    const testing::Person root = person("root", std::nullopt, "super-admin");
    const testing::Person alice = person("alice", "acme");
    const testing::Person bob = person("bob", "globex");
    const json liked = conversation(alice, {{"title", "liked"}});
    const json disliked = conversation(bob, {{"title", "disliked"}});
    conversation(bob, {{"title", "unrated"}});
    const json answer_a = message(liked["id"], {{"role", "assistant"}, {"text", "a"}});
    const json answer_b = message(disliked["id"], {{"role", "assistant"}, {"text", "b"}});
    hook("/__test/feedback", {{"messageID", answer_a["id"]}, {"username", "alice"}, {"value", "like"}});
    hook("/__test/feedback", {{"messageID", answer_b["id"]}, {"username", "bob"}, {"value", "dislike"}});

    const json likes = page(root, "feedback=like&limit=20");
    ASSERT_EQ(titles(likes["items"]), (std::vector<std::string>{"liked"}));
    EXPECT_EQ(likes["items"][0]["ownerUsername"], "alice");
    EXPECT_EQ(likes["items"][0]["tenantName"], "acme");
    EXPECT_TRUE(likes["nextCursor"].is_null());
    EXPECT_EQ(titles(page(root, "feedback=dislike")["items"]), (std::vector<std::string>{"disliked"}));
    EXPECT_EQ(record(root, liked["id"])["title"], "liked") << "the super administrator can open it";

    EXPECT_EQ(as(alice, "GET", "/conversations?feedback=like").status, 403);
    EXPECT_EQ(as(root, "GET", "/conversations?feedback=meh").status, 400);
}

}  // namespace
}  // namespace uvra

/*
 * Tests the store's ULID generator and how the Database uses it. Every id is 26 characters of the
 * Crockford base32 alphabet, and each id from one generator is greater than the one before, even
 * when the given millisecond repeats, goes back, or many threads ask at once. Seeding with a
 * stored id moves the generator past that id, while a malformed seed is ignored. After a Database
 * is opened, ids from the shared record_ids generator are expected to sort after the greatest
 * conversation or message id already stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "store/database.hpp"
#include "store/ulid.hpp"
#include "support.hpp"

namespace uvra {
namespace {

TEST(Ulid, IdsSortByCreationWithinAMillisecondAndWhenTimeGoesBack) {
    store::UlidGenerator ids;
    // Twenty-six characters, with I, L, O and U left out of the alphabet; regex_match must match
    // the whole id, so a longer or shorter id also fails.
    const std::regex shape("[0-9A-HJKMNP-TV-Z]{26}");
    // A repeated millisecond, a step back by one second, one millisecond past the first time, and
    // zero. Each must still give an id greater than the one before, so the order cannot come from
    // the given time alone.
    const std::vector<int64_t> times = {1'700'000'000'000, 1'700'000'000'000, 1'699'999'999'000, 1'700'000'000'001, 0};
    // Starts empty, so the first comparison passes: any non-empty string compares greater than "".
    std::string previous;
    for (int64_t time : times) {
        const std::string id = ids.next(time);
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        EXPECT_GT(id, previous) << "at " << time;
        previous = id;
    }
    // The time is the leading 10 characters: 1,700,000,000,001 ms.
    store::UlidGenerator fresh;
    // A new generator carries no higher time from the loop above, so its first ten characters
    // depend only on the time given here.
    EXPECT_EQ(fresh.next(1'700'000'000'001).substr(0, 10), "01HF7YAT01");
}

TEST(Ulid, IdsAreStrictlyIncreasingAcrossThreads) {
    store::UlidGenerator ids;
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread appends only to its own vector, so made needs no lock; ids is the one
        // generator that all threads share.
        threads.emplace_back([&ids, &made, t] {
            // i / 500 moves the time forward by one millisecond every 500 ids, so each thread uses
            // four milliseconds and many ids share each one.
            for (int i = 0; i < kEach; ++i) made[t].push_back(ids.next(1'700'000'000'000 + i / 500));
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::string> all;
    for (const auto& list : made) {
        // is_sorted still accepts equal neighbours, so the adjacent_find check below is what makes
        // the order strict.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end()) << "no repeats within a thread";
        all.insert(list.begin(), list.end());
    }
    // The set drops duplicates across threads, so a size of 4 × 2000 = 8000 means every id was
    // handed out once.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach)) << "no id handed out twice";
}

TEST(Ulid, SeedingMakesEveryLaterIdGreaterAndNeverGoesBack) {
    constexpr int64_t kNow = 1'700'000'000'000;
    // A throwaway generator one day (86,400,000 ms) ahead of kNow, like an id stored while the
    // clock was wrong.
    const std::string ahead = store::UlidGenerator().next(kNow + 86'400'000);  // made while the clock was a day ahead
    std::string lower_case = ahead;
    // The same id in lower case is expected to be refused, so the alphabet check is
    // case-sensitive.
    std::transform(lower_case.begin(), lower_case.end(), lower_case.begin(), [](char c) { return std::tolower(c); });
    struct Case {
        const char* label;
        // The seed, given the id the generator made last.
        std::function<std::string(const std::string&)> seed;
        // Whether the generator is expected to accept this seed.
        bool taken;
    };
    // Refused seeds: "U" is outside the alphabet; ten characters carry 50 bits, so a 48-bit time
    // allows at most "7" in front and "8" sets a bit above it; and a 25-character id is too short.
    const std::vector<Case> cases = {
        {"an id from a clock that was ahead", [&](const std::string&) { return ahead; }, true},
        {"an id older than the last one made", [](const std::string&) { return store::UlidGenerator().next(kNow - 1); }, true},
        {"the last id made", [](const std::string& last) { return last; }, true},
        {"lower case", [&](const std::string&) { return lower_case; }, false},
        {"a letter outside the alphabet", [](const std::string&) { return std::string(25, '0') + "U"; }, false},
        {"a time past 48 bits", [](const std::string&) { return "8" + std::string(25, '0'); }, false},
        {"too short", [&](const std::string&) { return ahead.substr(1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        store::UlidGenerator ids;
        // Each case makes one id before seeding, so the seed meets a generator that already has
        // history.
        const std::string last = ids.next(kNow);
        const std::string seed = c.seed(last);
        ids.seed(seed);
        const std::string first = ids.next(kNow);
        // This check and the next hold for every seed: taken or ignored, ids never go back and
        // keep rising.
        EXPECT_GT(first, last);
        EXPECT_GT(ids.next(kNow), first);
        if (c.taken) {
            // For the older seed this follows from first > last > seed; for the seed from a day
            // ahead it proves the generator moved past it.
            EXPECT_GT(first, seed);
        } else {
            // An ignored seed leaves the time part where kNow put it, so the first id shares its
            // ten leading characters with last.
            EXPECT_EQ(first.substr(0, 10), last.substr(0, 10)) << "ignored, not an id: " << seed;
        }
    }
}

TEST(Ulid, OpeningADatabaseContinuesAfterItsGreatestStoredId) {
    // Stored ids far ahead of any clock of this suite, as after the clock
    // was set back across a restart; each case ahead of the one before, so
    // that it is its stored id, not an earlier case's, that the ids pass.
    struct Case {
        const char* greatest_in;
        int64_t made_at_ms;
    };
    // Four trillion milliseconds is far beyond any clock this suite passes; the second case is
    // higher so that it passes the first case's id too.
    const std::vector<Case> cases = {{"messages", 4'000'000'000'000}, {"conversations", 4'100'000'000'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.greatest_in);
        // Each case gets its own empty folder, so the only stored ids are the two made below.
        testing::TempDir dir;
        store::UlidGenerator then;
        std::string conversation = then.next(c.made_at_ms);
        std::string message = then.next(c.made_at_ms);
        // then.next returns ascending ids, so after the swap the greater id belongs to the table
        // named by the case.
        if (std::string_view(c.greatest_in) == "conversations") std::swap(conversation, message);
        {
            // The inner scope closes this Database before the same folder is opened again below.
            store::Database database(dir.path());
            auto db = database.access();
            // The conversation row names owner 'u1', so that user must exist first.
            db.connection().execute_script(
                "INSERT INTO users (id, username, password_hash, role, display_name, created_at)"
                " VALUES ('u1', 'u1', 'h', 'user', 'u1', 0);");
            store::Statement(db.connection(),
                             "INSERT INTO conversations (id, kind, owner_id, created_at, updated_at)"
                             " VALUES (?1, 'ai', 'u1', 0, 0)")
                .bind(1, conversation)
                .run();
            store::Statement(db.connection(),
                             "INSERT INTO messages (id, conversation_id, role, created_at) VALUES (?1, ?2, 'user', 0)")
                .bind(1, message)
                .bind(2, conversation)
                .run();
        }
        // The time given below is far under the stored ids, so the check can pass only if opening
        // the database has moved record_ids past them.
        store::Database reopened(dir.path());
        EXPECT_GT(store::record_ids().next(1'700'000'000'000), std::max(conversation, message));
    }
}

}  // namespace
}  // namespace uvra

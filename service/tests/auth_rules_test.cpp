/*
 * Checks three sign-in building blocks: a per-key sliding-window event counter, the validators for
 * user names, passwords and device ids, and the Argon2id password hasher. The counter tests pass
 * explicit Millis stamps instead of reading a clock, so every expected wait can be worked out by
 * hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/password.hpp"
#include "auth/rules.hpp"
#include "auth/window_counter.hpp"

namespace uvra {
namespace {

using auth::Millis;
using std::chrono::seconds;

// Limit 3 per 60 s. With events at t0 and t0+10 s, t0+20 s is still under the limit, so try_record
// stores a third event. At t0+30 s the wait lasts until t0 leaves at t0+60 s, which is 30 s.
TEST(WindowCounter, RefusesAtTheLimitUntilTheOldestEventLeavesTheWindow) {
    auth::WindowCounter counter(3, seconds(60));
    const Millis t0(1'000'000);
    counter.record("a", t0);
    counter.record("a", t0 + seconds(10));
    EXPECT_EQ(counter.wait_time("a", t0 + seconds(20)), std::nullopt);
    EXPECT_EQ(counter.try_record("a", t0 + seconds(20)), std::nullopt);
    EXPECT_EQ(counter.wait_time("a", t0 + seconds(30)), Millis(seconds(30)));
    EXPECT_EQ(counter.try_record("a", t0 + seconds(30)), Millis(seconds(30))) << "refused, and not recorded";
    EXPECT_EQ(counter.wait_time("b", t0 + seconds(30)), std::nullopt) << "keys are separate";

    // The window is half-open: an event exactly one window old has left it.
    EXPECT_EQ(counter.wait_time("a", t0 + seconds(60) - Millis(1)), Millis(1));
    // At t0+60 s the t0 event is gone, leaving t0+10 s and t0+20 s: two of three.
    EXPECT_EQ(counter.wait_time("a", t0 + seconds(60)), std::nullopt);
    counter.record("a", t0 + seconds(60));
    // Now t0+10 s is the oldest of three, so the wait runs to t0+70 s, which is 10 s.
    EXPECT_EQ(counter.wait_time("a", t0 + seconds(60)), Millis(seconds(10)));

    counter.forget("a");
    EXPECT_EQ(counter.wait_time("a", t0 + seconds(60)), std::nullopt);
}

// With a limit of 1, at t0+101 s each stale key holds only an event 101 s old, outside the 60 s
// window. Live and fresh-0 hold events 1 s old that must still refuse, even after 10001 keys were
// recorded.
TEST(WindowCounter, ForgetsKeysWhoseEventsHaveLeftTheWindowWithoutLosingLiveOnes) {
    auth::WindowCounter counter(1, seconds(60));
    const Millis t0(5'000'000);
    counter.record("live", t0 + seconds(100));
    for (int i = 0; i < 5000; ++i) counter.record("stale-" + std::to_string(i), t0);
    for (int i = 0; i < 5000; ++i) counter.record("fresh-" + std::to_string(i), t0 + seconds(100));
    EXPECT_TRUE(counter.wait_time("live", t0 + seconds(101)).has_value());
    EXPECT_TRUE(counter.wait_time("fresh-0", t0 + seconds(101)).has_value());
}

TEST(AccountRules, UserNamesPasswordsAndDeviceIds) {
    // Names of 1 to 64 bytes pass, and so do inner spaces. Leading or trailing spaces, tab, DEL
    // and the last three raw byte sequences, which are not well-formed UTF-8, all fail.
    const std::vector<std::pair<std::string, bool>> usernames = {
        {"alice", true},  {"张三", true},       {"a b", true},           {std::string(64, 'x'), true},
        {"", false},      {" alice", false},     {"alice ", false},       {std::string(65, 'x'), false},
        {"a\tb", false},  {"a\x7f", false},      {"\xff\xfe", false},     {"\xc0\xaf", false},
        {"\xed\xa0\x80", false},  // a UTF-16 surrogate
    };
    for (const auto& [name, valid] : usernames) {
        EXPECT_EQ(auth::username_problem(name).empty(), valid) << name;
    }
    // The minimum is counted in characters, not bytes: the two-character Chinese password is six
    // bytes yet fails, while four characters pass.
    const std::vector<std::pair<std::string, bool>> passwords = {
        {"abcd", true},  {"密码四个", true}, {std::string(1024, 'p'), true},
        {"abc", false},  {"密码", false},    {std::string(1025, 'p'), false}, {"", false},
    };
    for (const auto& [password, valid] : passwords) {
        EXPECT_EQ(auth::password_problem(password).empty(), valid) << password.size();
    }
    // Device ids take 1 to 128 characters with no space, newline or non-ASCII letter.
    const std::vector<std::pair<std::string, bool>> devices = {
        {"3f2b8c1e-9d4a-4e7b-8f6a-2c1d0e9b8a7f", true}, {std::string(128, 'd'), true},
        {"", false}, {std::string(129, 'd'), false}, {"a b", false}, {"é", false}, {"a\nb", false},
    };
    for (const auto& [device, valid] : devices) {
        EXPECT_EQ(auth::is_valid_device_id(device), valid) << device;
    }
}

TEST(PasswordHasher, ProducesSaltedArgon2idStringsThatVerifyOnlyTheirPassword) {
    const auth::PasswordHasher hasher(auth::PasswordCost::cheapest_for_tests());
    const std::string first = hasher.hash("pass-1234");
    const std::string second = hasher.hash("pass-1234");
    EXPECT_TRUE(first.starts_with("$argon2id$"));
    // Each hash draws its own salt, so two hashes of one password differ yet both verify.
    EXPECT_NE(first, second) << "salted";
    EXPECT_TRUE(hasher.verify(first, "pass-1234"));
    EXPECT_TRUE(hasher.verify(second, "pass-1234"));
    EXPECT_FALSE(hasher.verify(first, "pass-12345"));
    EXPECT_FALSE(hasher.verify(first, ""));
    // A malformed or empty stored hash makes verify return false.
    EXPECT_FALSE(hasher.verify("not a hash", "pass-1234"));
    EXPECT_FALSE(hasher.verify("", "pass-1234"));
    // Passwords may hold any byte, NUL included.
    const std::string with_nul("pa\0ss", 5);
    // If the NUL ended the password, the hash would cover only "pa" and this verify would pass.
    EXPECT_FALSE(hasher.verify(hasher.hash(with_nul), "pa"));

    // The service's own cost: libsodium's interactive limits.
    const auth::PasswordHasher interactive(auth::PasswordCost::interactive());
    // The prefix pins the version and the m=65536, t=2, p=1 parameters that the interactive cost
    // writes into each stored hash.
    EXPECT_TRUE(interactive.hash("pass-1234").starts_with("$argon2id$v=19$m=65536,t=2,p=1$"));
}

}  // namespace
}  // namespace uvra

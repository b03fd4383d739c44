/*
 * Drives the sign-in service end to end: first-time setup, login throttles per client, per name
 * and per address, token refresh with rotation and reuse detection, how access tokens are read
 * from requests, password change, logout, and how passwords and tokens are stored. Each test gets
 * a fresh fixture with a temporary data directory, a manual clock that the test advances instead
 * of sleeping, a recording SessionEvents sink, a service built from these, and a JSON client on
 * the service's port. Most tests go over HTTP. Some call AuthService directly so they can present
 * a peer address other than loopback. The concurrency tests use a latch to release their threads
 * together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/service.hpp"
#include "auth/auth_error.hpp"
#include "auth/secrets.hpp"
#include "store/sqlite.hpp"
#include "store/user_repository.hpp"
#include "support.hpp"

namespace uvra {
namespace {

using nlohmann::json;
using std::chrono::minutes;
using std::chrono::seconds;

// Remembers what the service reports, in order; server threads report, the
// test thread reads.
class RecordingEvents final : public auth::SessionEvents {
public:
    // Records the text "all of <user> but <device>", which the password-change test compares
    // against exactly.
    void user_signed_out(const std::string& user_id, const std::string& except_device) override {
        std::lock_guard lock(mutex_);  // reported from request threads
        calls_.push_back("all of " + user_id + " but " + except_device);
    }
    // Records the text "<user> on <device>", which the reuse, wrong-device and logout tests
    // compare against exactly.
    void device_signed_out(const std::string& user_id, const std::string& device_id) override {
        std::lock_guard lock(mutex_);  // reported from request threads
        calls_.push_back(user_id + " on " + device_id);
    }
    // Returns a copy taken under the lock, so the test compares a stable snapshot while server
    // threads may still append.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);  // copied while request threads may still report
        return calls_;
    }

private:
    // Mutable so the const calls() can still lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Both strings are empty when sign_in or refreshed saw a status other than 200. Later requests
// made with them then fail their own assertions.
struct Tokens {
    std::string access;
    std::string refresh;
};

// Every user made by add_user gets this password. The wrong password used in the login test
// differs from it by one trailing character.
constexpr const char* kPassword = "pass-1234";

class SignIn : public ::testing::Test {
protected:
    // The fixture's members are built in declaration order. The service initializer calls
    // config(), which reads dir, clock and events, so those three must be declared above it.
    testing::TempDir dir;
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    // Built from config(). The tests reach the service through operator-> and read its port to
    // build the client.
    testing::Running<app::Service> service{config()};
    // Built after the service because it needs the service's port.
    testing::JsonClient api{service.port()};

    app::ServiceConfig config() {
        // The data directory lives inside the temporary directory, and the service shares the same
        // clock object the tests advance.
        app::ServiceConfig config = testing::test_config(dir.path() / "data", clock);
        // Installs the recording sink so tests can assert which sign-outs the service reported.
        config.session_events = events;
        return config;
    }

    // Creates the account through the service's accounts() directly rather than over HTTP.
    // balance_cents is in cents: 123456 is answered as balance 1234.56, and 250 as 2.5.
    store::User add_user(const std::string& username, store::Role role = store::Role::User,
                         std::optional<std::string> tenant = std::nullopt, std::optional<int64_t> balance_cents = {}) {
        return service->auth().accounts().create({username, kPassword, role, tenant, std::nullopt, balance_cents});
    }

    // Adds a non-fatal failure instead of aborting, so the test goes on and returns empty tokens.
    Tokens sign_in(const std::string& username, const std::string& device, const std::string& password = kPassword) {
        const testing::JsonAnswer answer = api.login(username, password, device);
        EXPECT_EQ(answer.status, 200) << answer.body;
        if (answer.status != 200) return {};
        return {answer.body["accessToken"], answer.body["refreshToken"]};
    }

    // The device is sent with every refresh because refresh tokens are checked against the device
    // they were issued to (see the wrong-device test).
    Tokens refreshed(const std::string& refresh_token, const std::string& device) {
        const testing::JsonAnswer answer = api.refresh(refresh_token, device);
        EXPECT_EQ(answer.status, 200) << answer.body;
        if (answer.status != 200) return {};
        return {answer.body["accessToken"], answer.body["refreshToken"]};
    }

    // Reads the "initialized" flag from /health. get<bool> throws if the flag is absent or not a
    // boolean, which fails the test.
    bool initialized() { return api.send("GET", "/health").body["initialized"].get<bool>(); }
};

// Checks the three things the tests expect of any refusal: the status, a JSON content type with
// charset, and a non-empty error text.
void expect_refused(const testing::JsonAnswer& answer, int status) {
    EXPECT_EQ(answer.status, status) << answer.body;
    EXPECT_EQ(answer.content_type, "application/json; charset=utf-8");
    EXPECT_FALSE(answer.error().empty()) << answer.body;
}

bool is_token(const json& value) {
    // 43 base64url characters without padding carry 258 bits, just enough for 32 random bytes (256
    // bits). regex_match needs the whole string to match, and static compiles the pattern once.
    static const std::regex base64url(R"([A-Za-z0-9_-]{43})");
    return value.is_string() && std::regex_match(value.get<std::string>(), base64url);
}

TEST_F(SignIn, SetupCreatesTheSuperAdministratorOnceAndSignsItIn) {
    // A fresh data directory starts uninitialized, so setup is possible.
    EXPECT_FALSE(initialized());
    const testing::JsonAnswer setup = api.setup("root", kPassword, "device-a");
    ASSERT_EQ(setup.status, 200) << setup.body;
    const json& user = setup.body["user"];
    EXPECT_EQ(user["username"], "root");
    EXPECT_EQ(user["role"], "super-admin");
    // A super administrator belongs to no tenant, so the key is left out rather than set to null.
    EXPECT_FALSE(user.contains("tenantID"));
    // createdAt is expected in UTC with milliseconds, for example 2024-01-02T03:04:05.678Z.
    EXPECT_TRUE(std::regex_match(user["createdAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(user["balance"], 0);
    EXPECT_EQ(user["usage"], (json{{"inputTokens", 0}, {"outputTokens", 0}}));
    EXPECT_TRUE(is_token(setup.body["accessToken"])) << setup.body;
    EXPECT_TRUE(is_token(setup.body["refreshToken"])) << setup.body;
    EXPECT_NE(setup.body["accessToken"], setup.body["refreshToken"]);
    EXPECT_TRUE(initialized());

    const testing::JsonAnswer me = api.me(setup.body["accessToken"]);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.body["user"], user);

    // Both the same name and a new name get 409. The refusal comes from the service being
    // initialized, not from a name clash.
    for (const char* username : {"root", "another"}) {
        const testing::JsonAnswer again = api.setup(username, kPassword, "device-b");
        expect_refused(again, 409);
        EXPECT_NE(again.error().find("already initialized"), std::string::npos) << again.body;
    }
    // The refused setup for "another" created no account, so logging in with that name fails as
    // unknown credentials.
    EXPECT_EQ(api.login("another", kPassword, "device-b").status, 401);
    EXPECT_EQ(api.login("root", kPassword, "device-b").status, 200);
}

TEST_F(SignIn, ConcurrentSetupsHaveExactlyOneWinner) {
    // Within the library's listen backlog of 5: more simultaneous connects
    // lose SYNs and wait a second for the retry, without racing any better.
    constexpr int kRacers = 5;
    // Each thread writes only its own slot, and join() happens before the reads, so these vectors
    // need no lock.
    std::vector<int> statuses(kRacers);
    std::vector<std::string> errors(kRacers);
    // Every racer blocks in arrive_and_wait until all kRacers have arrived, so the setup requests
    // leave together.
    std::latch start(kRacers);
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i) {
        racers.emplace_back([&, i] {
            start.arrive_and_wait();
            const testing::JsonAnswer answer = api.setup("root" + std::to_string(i), kPassword, "device");
            statuses[i] = answer.status;
            errors[i] = answer.error();
        });
    }
    for (auto& racer : racers) racer.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    for (int i = 0; i < kRacers; ++i) {
        if (statuses[i] == 200) continue;
        EXPECT_EQ(statuses[i], 409);
        EXPECT_NE(errors[i].find("already initialized"), std::string::npos) << errors[i];
    }
    // Counts the rows directly, confirming that only one super administrator was written, not just
    // that only one 200 was answered.
    auto db = service->database().access();
    store::Statement count(db.connection(), "SELECT COUNT(*) FROM users WHERE role = 'super-admin'");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.column_int(0), 1);
}

TEST_F(SignIn, LoginAnswersTheUserWithTenantFiguresAndRefusesWrongCredentialsAlike) {
    const store::User member = add_user("alice", store::Role::Admin, "acme", 123456);
    const store::User loner = add_user("bob", store::Role::User, std::nullopt, 250);

    const testing::JsonAnswer answer = api.login("alice", kPassword, "device-a");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body["user"]["id"], member.id);
    EXPECT_EQ(answer.body["user"]["role"], "admin");
    EXPECT_EQ(answer.body["user"]["tenantID"], "acme");
    // 123456 cents come back as the JSON number 1234.56, hence a floating-point comparison.
    EXPECT_DOUBLE_EQ(answer.body["user"]["balance"].get<double>(), 1234.56);
    EXPECT_TRUE(is_token(answer.body["accessToken"]));
    EXPECT_TRUE(is_token(answer.body["refreshToken"]));

    const testing::JsonAnswer own = api.login("bob", kPassword, "device-b");
    ASSERT_EQ(own.status, 200);
    // A user without a tenant has no tenantID key at all.
    EXPECT_FALSE(own.body["user"].contains("tenantID"));
    EXPECT_DOUBLE_EQ(own.body["user"]["balance"].get<double>(), 2.5);

    // Neither the status nor the text tells which of the two was wrong.
    const testing::JsonAnswer wrong_password = api.login("alice", "pass-12345", "device-a");
    const testing::JsonAnswer unknown_user = api.login("nobody", kPassword, "device-a");
    // A name that differs only in letter case is refused, so user names are matched
    // case-sensitively.
    const testing::JsonAnswer wrong_case = api.login("Alice", kPassword, "device-a");
    // Pointers avoid copying the answers. All three refusals must carry the same status and the
    // same text.
    for (const auto* refused : {&wrong_password, &unknown_user, &wrong_case}) {
        expect_refused(*refused, 401);
        EXPECT_EQ(refused->error(), "用户名或密码错误");
        EXPECT_FALSE(refused->body.contains("accessToken"));
    }
}

TEST_F(SignIn, ANewClientIsLockedOutOfANameAfterFiveFailuresAndNoOtherClientIs) {
    add_user("alice");
    add_user("bob");
    // Devices that never signed in to alice: each one a client of its own on loopback.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(api.login("alice", "wrong", "new-1").status, 401);
    // A success from another device is a different client, so new-1 keeps its four failures.
    sign_in("alice", "new-2");  // leaves new-1's count as it was
    EXPECT_EQ(api.login("alice", "wrong", "new-1").status, 401) << "its fifth";

    // Refused before the password is even looked at, the right one included.
    const testing::JsonAnswer throttled = api.login("alice", kPassword, "new-1");
    expect_refused(throttled, 429);
    EXPECT_EQ(throttled.error(), "登录尝试过于频繁，请稍后再试");
    // 300 seconds is the five-minute window.
    EXPECT_EQ(throttled.header("Retry-After"), "300");
    EXPECT_EQ(api.login("bob", kPassword, "new-1").status, 200) << "another name from the same client";
    EXPECT_EQ(api.login("alice", kPassword, "new-3").status, 200) << "the same name from another client";

    // Four minutes into the five-minute lockout, 300 − 240 = 60 seconds remain.
    clock->advance(minutes(4));
    EXPECT_EQ(api.login("alice", kPassword, "new-1").header("Retry-After"), "60");
    clock->advance(minutes(1));
    // The window has ended, so the right password is checked again and accepted.
    EXPECT_EQ(api.login("alice", kPassword, "new-1").status, 200);
    // A right password starts the client over.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(api.login("alice", "wrong", "new-1").status, 401) << i;
}

// Every guesser device stays at two failures, under the per-client five. Five devices times two
// failures make ten for the name across new clients, which closes the name.
TEST_F(SignIn, GuessesFromEveryNewClientTogetherAreBoundedWhileTheOwnersKnownDeviceStillSignsIn) {
    add_user("alice");
    sign_in("alice", "alices-laptop");
    // Device ids cost nothing: ten failures from new clients of any kind
    // close the name to every new client for the window.
    for (int device = 0; device < 5; ++device) {
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(api.login("alice", "wrong", "guesser-" + std::to_string(device)).status, 401) << device;
        }
    }
    // guesser-5 has not failed once, yet it is refused, because the lockout belongs to the name
    // for new clients.
    const testing::JsonAnswer closed = api.login("alice", kPassword, "guesser-5");
    expect_refused(closed, 429);
    EXPECT_EQ(closed.header("Retry-After"), "300");
    EXPECT_EQ(api.login("alice", kPassword, "alices-new-phone").status, 429) << "the price: the owner's new devices wait too";

    // The devices alice signed in on before are not new clients: none of
    // this touches them.
    EXPECT_EQ(api.login("alice", kPassword, "alices-laptop").status, 200);
    // After the five-minute window, new devices may sign in to the name again.
    clock->advance(minutes(5));
    EXPECT_EQ(api.login("alice", kPassword, "alices-new-phone").status, 200);
}

TEST_F(SignIn, TheOwnersKnownDeviceIsNeverLockedOutOnlySlowedDownByItsOwnFailures) {
    add_user("alice");
    sign_in("alice", "alices-laptop");
    // A device alice signed in on gets five failures without any wait.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(api.login("alice", "wrong", "alices-laptop").status, 401) << i;
    // Past five free failures each one waits twice as long as the one before, at most a minute.
    const std::vector<int64_t> waits = {1, 2, 4, 8, 16, 32, 60, 60};
    for (const int64_t wait : waits) {
        SCOPED_TRACE(wait);
        // Trying again too early is refused with the full current wait, even with the right
        // password.
        const testing::JsonAnswer early = api.login("alice", kPassword, "alices-laptop");
        expect_refused(early, 429);
        EXPECT_EQ(early.error(), "登录尝试过于频繁，请稍后再试");
        EXPECT_EQ(early.header("Retry-After"), std::to_string(wait));
        // Waiting exactly the announced time allows one more check. Its failure doubles the next
        // wait.
        clock->advance(seconds(wait));
        EXPECT_EQ(api.login("alice", "wrong", "alices-laptop").status, 401);
    }
    // A minute covers the capped wait, so the right password is checked and succeeds. The failures
    // after that are free again.
    clock->advance(minutes(1));
    sign_in("alice", "alices-laptop");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(api.login("alice", "wrong", "alices-laptop").status, 401) << "free again " << i;

    // A device is known to the account it signed in to, not to others.
    add_user("bob");
    // alices-laptop has never signed in to bob, so for bob it is a new client: after five failures
    // it gets the five-minute lockout rather than a one-second wait.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(api.login("bob", "wrong", "alices-laptop").status, 401);
    EXPECT_EQ(api.login("bob", "wrong", "alices-laptop").header("Retry-After"), "300");
}

// The service as a peer other than loopback reaches it: no test can connect
// from such an address. Nothing when signed in, else why not.
std::optional<auth::AuthError::Reason> attempt(auth::AuthService& auth, const std::string& username,
                                               const std::string& password, const std::optional<std::string>& address,
                                               const std::string& device = "d") {
    // Returns nothing on success. Only AuthError is caught, so any other exception escapes and
    // fails the test.
    try {
        // The tests that expect loopback treatment pass std::nullopt as the address.
        auth.login({username, password, device}, address);
        return std::nullopt;
    } catch (const auth::AuthError& error) {
        return error.reason();
    }
}

constexpr auto kInvalid = auth::AuthError::Reason::InvalidCredentials;
constexpr auto kThrottled = auth::AuthError::Reason::TooManyAttempts;
constexpr const char* kRemote = "203.0.113.7";

// Twenty failures under twenty different names from one remote address fill that address's limit.
TEST_F(SignIn, FailedLoginsFromARemoteAddressAreThrottledAcrossUserNames) {
    add_user("alice");
    auth::AuthService& auth = service->auth();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(attempt(auth, "guess" + std::to_string(i), "wrong", kRemote), kInvalid) << i;
    try {
        auth.login({"alice", kPassword, "d"}, kRemote);
        ADD_FAILURE() << "signed in from an address past its limit";
    } catch (const auth::AuthError& error) {
        EXPECT_EQ(error.reason(), kThrottled);
        // The address lockout announces the same five-minute window as the name lockout.
        EXPECT_EQ(error.retry_after(), minutes(5));
    }
    EXPECT_EQ(attempt(auth, "alice", kPassword, "203.0.113.8"), std::nullopt) << "another address";
    // The sign-in just above, from another address, made device "d" known to alice. A known device
    // passes even from the throttled address.
    EXPECT_EQ(attempt(auth, "alice", kPassword, kRemote), std::nullopt) << "a device alice signed in on, now known";
    EXPECT_EQ(attempt(auth, "alice", kPassword, kRemote, "e"), kThrottled) << "a new one";
    // A login without a peer address is not subject to the remote address's lockout.
    EXPECT_EQ(attempt(auth, "alice", kPassword, std::nullopt, "e"), std::nullopt) << "loopback";
    clock->advance(minutes(5));
    // Five minutes later the address's window has ended, so even a new device gets through.
    EXPECT_EQ(attempt(auth, "alice", kPassword, kRemote, "f"), std::nullopt);
}

TEST_F(SignIn, OnlyAttemptsThatReachThePasswordCheckAndFailKeepTheirPlaceInAnyThrottle) {
    add_user("alice");
    add_user("bob");
    auth::AuthService& auth = service->auth();
    // Five failures fill the client made of this address and device "d".
    for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt(auth, "alice", "wrong", kRemote), kInvalid);
    // Refused by the client's throttle, right passwords included: no place
    // taken in the name's or the address's.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(attempt(auth, "alice", kPassword, kRemote), kThrottled);
    // The same device name from another address is a fresh client, so these five are checked.
    // Together with the first five they make ten for the name.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt(auth, "alice", "wrong", "203.0.113.8"), kInvalid) << "5 + 5: the name is full";
    // The name is closed to new clients from any address, including one never seen before.
    EXPECT_EQ(attempt(auth, "alice", kPassword, "203.0.113.9"), kThrottled);
    // Right passwords of new devices give their place back.
    for (int i = 0; i < 10; ++i) {
        // Ten successful logins of bob from kRemote: if they were counted, the address would be
        // full before the guesses below.
        EXPECT_EQ(attempt(auth, "bob", kPassword, kRemote, "bob-" + std::to_string(i)), std::nullopt) << i;
    }
    // The first five failures on kRemote plus these fifteen make twenty, the address's limit.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(attempt(auth, "guess" + std::to_string(i), "wrong", kRemote), kInvalid) << i;
    EXPECT_EQ(attempt(auth, "bob", kPassword, kRemote, "bob-new"), kThrottled) << "5 + 15 failures: the address is full";

    // Refused by the address's throttle: no place taken in the others.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(attempt(auth, "carol", "wrong", kRemote), kThrottled);
    // From loopback, five of carol's failures are still checked, so the ten refused attempts took
    // no place in carol's count. The sixth is refused by the client's limit.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt(auth, "carol", "wrong", std::nullopt), kInvalid) << i;
    EXPECT_EQ(attempt(auth, "carol", "wrong", std::nullopt), kThrottled);
}

TEST_F(SignIn, LoopbackIsNotLockedOutAcrossUserNamesWhileEachNamesLimitHolds) {
    add_user("alice");
    // Every program and user of the machine shares the loopback address.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(api.login("typo" + std::to_string(i), "wrong", "d").status, 401) << i;
    sign_in("alice", "d");
    // Device "e" never signed in to alice, so it is a new client. After five failures even the
    // right password is refused.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(api.login("alice", "wrong", "e").status, 401) << i;
    expect_refused(api.login("alice", kPassword, "e"), 429);
}

TEST_F(SignIn, ParallelWrongGuessesReachThePasswordCheckNoMoreOftenThanTheLimitAllows) {
    add_user("alice");
    auth::AuthService& auth = service->auth();
    // Changing the password needs an authenticated caller, taken here from a fresh access token.
    const auto caller = auth.authenticate(sign_in("alice", "d").access);
    ASSERT_TRUE(caller.has_value());
    // Three kinds of guess that the tests expect to share alice's throttle.
    struct Guess {
        const char* name;
        std::function<void()> make;
        auth::AuthError::Reason checked;  // the refusal of a guess that was checked
    };
    const std::vector<Guess> guesses = {
        {"sign-in from a new device", [&] { auth.login({"alice", "wrong", "new"}, kRemote); }, kInvalid},
        {"sign-in from a known device", [&] { auth.login({"alice", "wrong", "d"}, kRemote); }, kInvalid},
        {"current password", [&] { auth.change_password(*caller, "wrong", "new-pass"); },
         auth::AuthError::Reason::WrongPassword},
    };
    constexpr int kGuessers = 32;
    for (const Guess& guess : guesses) {
        SCOPED_TRACE(guess.name);
        // Five minutes let the previous kind's lockout expire, so each kind starts from an empty
        // count.
        clock->advance(minutes(5));  // a fresh window for the name
        std::vector<std::optional<auth::AuthError::Reason>> outcomes(kGuessers);
        std::latch start(kGuessers);
        std::vector<std::thread> guessers;
        for (int i = 0; i < kGuessers; ++i) {
            // Each thread writes only its own outcome slot. A guess that somehow succeeded would
            // leave it empty and make both counts below fail.
            guessers.emplace_back([&, i] {
                start.arrive_and_wait();
                try {
                    guess.make();
                } catch (const auth::AuthError& error) {
                    outcomes[i] = error.reason();
                }
            });
        }
        for (auto& guesser : guessers) guesser.join();
        // Exactly five of the 32 simultaneous guesses may reach the password check. More would
        // mean parallel requests slipped past the count before it was taken.
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), guess.checked), 5);
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), kThrottled), kGuessers - 5);
    }
}

TEST_F(SignIn, MeTakesTheBearerHeaderOrOnReadsTheTokenQuery) {
    add_user("alice");
    const Tokens tokens = sign_in("alice", "d");
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // The scheme name is matched without regard to case. A query token is accepted on GET and HEAD
    // but not on a write, and a refresh token never works as an access token.
    const std::vector<Case> cases = {
        {"bearer header", "GET", "/auth/me", {{"Authorization", "Bearer " + tokens.access}}, 200},
        {"scheme in other case", "GET", "/auth/me", {{"Authorization", "bearer " + tokens.access}}, 200},
        {"token query", "GET", "/auth/me?token=" + tokens.access, {}, 200},
        {"token query on HEAD", "HEAD", "/auth/me?token=" + tokens.access, {}, 200},
        {"nothing", "GET", "/auth/me", {}, 401},
        {"empty bearer", "GET", "/auth/me", {{"Authorization", "Bearer "}}, 401},
        {"other scheme", "GET", "/auth/me", {{"Authorization", "Basic " + tokens.access}}, 401},
        {"unknown token", "GET", "/auth/me", {{"Authorization", "Bearer " + auth::new_token()}}, 401},
        {"refresh token as access token", "GET", "/auth/me", {{"Authorization", "Bearer " + tokens.refresh}}, 401},
        {"token query on a write", "PUT", "/auth/password?token=" + tokens.access, {}, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // PUT is sent the empty JSON object as its body, and the other methods send no body.
        const testing::JsonAnswer answer = api.send(c.method, c.path, std::string(c.method == "PUT" ? "{}" : ""), c.headers);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 401) {
            EXPECT_EQ(answer.error(), "未登录或登录已过期");
        } else if (c.method == "GET") {
            EXPECT_EQ(answer.body["user"]["username"], "alice");
        }
    }
}

TEST_F(SignIn, RefreshRotatesBothTokensAndRetiresTheRefreshTokenItWasGiven) {
    add_user("alice");
    const Tokens first = sign_in("alice", "d");
    const Tokens second = refreshed(first.refresh, "d");
    EXPECT_TRUE(is_token(second.access) && is_token(second.refresh));
    EXPECT_NE(second.access, first.access);
    EXPECT_NE(second.refresh, first.refresh);
    EXPECT_EQ(api.me(second.access).status, 200);
    // Requests already under way with the previous access token still pass.
    EXPECT_EQ(api.me(first.access).status, 200);

    const Tokens third = refreshed(second.refresh, "d");
    EXPECT_EQ(api.me(third.access).status, 200);
    // The empty string, a one-character string, a random well-formed token and an access token are
    // all refused as refresh tokens.
    for (const std::string& garbage : {std::string(), std::string("x"), auth::new_token(), first.access}) {
        expect_refused(api.refresh(garbage, "d"), 401);
    }
    // Refusing an unknown token ends no session, unlike reusing a retired one.
    EXPECT_EQ(api.me(third.access).status, 200) << "an unknown token ends nothing";
}

TEST_F(SignIn, AReusedRefreshTokenEndsThatDevicesChainAndNothingElse) {
    const store::User alice = add_user("alice");
    const Tokens first = sign_in("alice", "device-a");
    const Tokens other_device = sign_in("alice", "device-b");
    const Tokens second = refreshed(first.refresh, "device-a");

    // first.refresh was retired by the refresh above, so presenting it again counts as reuse.
    const testing::JsonAnswer reuse = api.refresh(first.refresh, "device-a");
    expect_refused(reuse, 401);
    EXPECT_EQ(reuse.error(), "登录已过期，请重新登录");
    // Reuse also ends the chain's current refresh token and every access token of that device.
    EXPECT_EQ(api.refresh(second.refresh, "device-a").status, 401) << "the current refresh token went too";
    EXPECT_EQ(api.me(second.access).status, 401);
    EXPECT_EQ(api.me(first.access).status, 401);

    // device-b has its own chain and is unaffected.
    EXPECT_EQ(api.me(other_device.access).status, 200);
    refreshed(other_device.refresh, "device-b");
    // Exactly one device sign-out is reported, and only for device-a.
    EXPECT_EQ(events->calls(), std::vector<std::string>{alice.id + " on device-a"});
    // The device can sign in again afresh.
    EXPECT_EQ(api.me(sign_in("alice", "device-a").access).status, 200);
}

TEST_F(SignIn, ARefreshTokenPresentedByAnotherDeviceIsRefusedAndTreatedAsReuse) {
    const store::User alice = add_user("alice");
    const Tokens tokens = sign_in("alice", "device-a");
    // Presenting the token from the wrong device is refused and ends the device-a chain as well.
    expect_refused(api.refresh(tokens.refresh, "device-b"), 401);
    // Even the right device can no longer use the token.
    EXPECT_EQ(api.refresh(tokens.refresh, "device-a").status, 401);
    EXPECT_EQ(api.me(tokens.access).status, 401);
    EXPECT_EQ(events->calls(), std::vector<std::string>{alice.id + " on device-a"});
}

TEST_F(SignIn, SigningInAgainOnADeviceReplacesItsEarlierTokens) {
    add_user("alice");
    const Tokens earlier = sign_in("alice", "d");
    const Tokens later = sign_in("alice", "d");
    // The second sign-in on "d" ended the first sign-in's tokens.
    EXPECT_EQ(api.me(earlier.access).status, 401);
    EXPECT_EQ(api.refresh(earlier.refresh, "d").status, 401);
    // The earlier token is gone rather than used, so presenting it does not
    // count as reuse against the new chain.
    EXPECT_EQ(api.me(later.access).status, 200);
    refreshed(later.refresh, "d");
    // Replacing tokens is not reuse, so presenting the replaced token reports no sign-out.
    EXPECT_TRUE(events->calls().empty());
}

TEST_F(SignIn, RefreshesBeyondTheLimitPerDeviceAndMinuteAnswer429UntilTheWindowMoves) {
    add_user("alice");
    Tokens tokens = sign_in("alice", "device-a");
    const Tokens other = sign_in("alice", "device-b");
    // Ten refreshes at 0, 1, …, 9 seconds leave the clock at 10 seconds.
    for (int i = 0; i < 10; ++i) {  // the default limit
        tokens = refreshed(tokens.refresh, "device-a");
        clock->advance(seconds(1));
    }
    const testing::JsonAnswer limited = api.refresh(tokens.refresh, "device-a");
    expect_refused(limited, 429);
    // The window opened at 0 seconds with the first refresh, so 60 − 10 = 50 seconds remain.
    EXPECT_EQ(limited.header("Retry-After"), "50");
    EXPECT_EQ(api.refresh(tokens.refresh, "device-a").status, 429) << "refusals are not counted, but do not help";
    // The limit is per device, so device-b still refreshes.
    refreshed(other.refresh, "device-b");

    // At 60 seconds the window has moved on and the count is free again.
    clock->advance(seconds(50));
    // The refused attempts did not spend the token.
    tokens = refreshed(tokens.refresh, "device-a");
    EXPECT_EQ(api.me(tokens.access).status, 200);
}

TEST_F(SignIn, TheRefreshLimitCountsTheTokensHolderNotTheDeviceTheRequestNames) {
    add_user("alice");
    add_user("bob");
    Tokens alices = sign_in("alice", "shared");
    // Both users' chains are named "shared" but belong to different holders.
    Tokens bobs = sign_in("bob", "shared");  // the same device id, another user
    for (int i = 0; i < 10; ++i) bobs = refreshed(bobs.refresh, "shared");
    expect_refused(api.refresh(bobs.refresh, "shared"), 429);
    // Anyone can name a device: tokens that are not its own count for nobody.
    for (int i = 0; i < 15; ++i) expect_refused(api.refresh(auth::new_token(), "shared"), 401);
    for (int i = 0; i < 10; ++i) alices = refreshed(alices.refresh, "shared");
    expect_refused(api.refresh(alices.refresh, "shared"), 429);
}

TEST_F(SignIn, InvalidRefreshTokensPastTheLimitPerAddressAnswer429WhileValidOnesStillRefresh) {
    add_user("alice");
    Tokens tokens = sign_in("alice", "d");
    // Sixty unknown refresh tokens from the loopback address fill that address's limit.
    for (int i = 0; i < 60; ++i) expect_refused(api.refresh(auth::new_token(), "d"), 401);
    const testing::JsonAnswer limited = api.refresh(auth::new_token(), "d");
    expect_refused(limited, 429);
    EXPECT_EQ(limited.error(), "刷新过于频繁，请稍后再试");
    // The clock has not moved since the window opened, so a full 60 seconds remain.
    EXPECT_EQ(limited.header("Retry-After"), "60");
    // A valid token still refreshes past this limit.
    tokens = refreshed(tokens.refresh, "d");  // looked up before the count is
    clock->advance(minutes(1));
    // A minute later the count has cleared, so an unknown token is refused as 401 rather than 429.
    expect_refused(api.refresh(auth::new_token(), "d"), 401);
}

TEST_F(SignIn, TokensStopWorkingAtTheEndOfTheirLifetimes) {
    add_user("alice");
    const Tokens tokens = sign_in("alice", "d");
    // One millisecond before fifteen minutes the access token still works. At exactly fifteen
    // minutes it is refused.
    clock->advance(minutes(15) - std::chrono::milliseconds(1));
    EXPECT_EQ(api.me(tokens.access).status, 200);
    clock->advance(std::chrono::milliseconds(1));
    expect_refused(api.me(tokens.access), 401);

    // Each refresh gives the refresh token a full lifetime again.
    clock->advance(std::chrono::hours(24 * 29));
    const Tokens renewed = refreshed(tokens.refresh, "d");
    EXPECT_EQ(api.me(renewed.access).status, 200);
    // Thirty days after that refresh, the renewed refresh token has expired.
    clock->advance(std::chrono::hours(24 * 30));
    expect_refused(api.refresh(renewed.refresh, "d"), 401);
}

TEST_F(SignIn, PasswordChangeChecksBothPasswordsAndSignsOutEveryOtherDevice) {
    const store::User alice = add_user("alice");
    const Tokens caller = sign_in("alice", "device-a");
    const Tokens laptop = sign_in("alice", "device-b");
    const Tokens phone = sign_in("alice", "device-c");
    add_user("bob");
    const Tokens bob = sign_in("bob", "device-b");

    // Sends the request as the caller on device-a.
    const auto change = [&](const json& body) { return api.send_as(caller.access, "PUT", "/auth/password", body.dump()); };
    // A wrong current password gets 403, unlike a wrong login password, which gets 401.
    const testing::JsonAnswer wrong_old = change({{"oldPassword", "nope"}, {"newPassword", "new-pass"}});
    expect_refused(wrong_old, 403);
    EXPECT_EQ(wrong_old.error(), "原密码错误");
    // A three-character new password is refused as a bad request.
    expect_refused(change({{"oldPassword", kPassword}, {"newPassword", "abc"}}), 400);
    // Without an access token the change is refused before any password is looked at.
    expect_refused(api.send_json("PUT", "/auth/password", json{{"oldPassword", kPassword}, {"newPassword", "new-pass"}}), 401);
    EXPECT_EQ(api.me(laptop.access).status, 200) << "refused changes end nothing";
    EXPECT_TRUE(events->calls().empty());

    // A new password made of non-ASCII characters is accepted.
    const testing::JsonAnswer changed = change({{"oldPassword", kPassword}, {"newPassword", "新的密码"}});
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.body, (json{{"ok", true}}));

    // The calling device keeps both its access token and its refresh chain.
    EXPECT_EQ(api.me(caller.access).status, 200);
    refreshed(caller.refresh, "device-a");
    for (const auto& [other, device] : std::vector<std::pair<Tokens, std::string>>{{laptop, "device-b"}, {phone, "device-c"}}) {
        EXPECT_EQ(api.me(other.access).status, 401) << device;
        EXPECT_EQ(api.refresh(other.refresh, device).status, 401) << device;
    }
    // Sign-out follows the user, so bob's session on the same device id survives.
    EXPECT_EQ(api.me(bob.access).status, 200) << "another user on a signed-out device id";
    // A single report covers all of alice's other devices.
    EXPECT_EQ(events->calls(), std::vector<std::string>{"all of " + alice.id + " but device-a"});
    // The old password no longer signs in. The new password does, as the sign-in below shows.
    EXPECT_EQ(api.login("alice", kPassword, "d").status, 401);
    sign_in("alice", "d", "新的密码");
}

TEST_F(SignIn, WrongCurrentPasswordsAreThrottledLikeLogins) {
    add_user("alice");
    const Tokens tokens = sign_in("alice", "d");
    const std::string wrong = json{{"oldPassword", "nope"}, {"newPassword", "new-pass"}}.dump();
    // A known device's five free failures are used up by password-change attempts.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(api.send_as(tokens.access, "PUT", "/auth/password", wrong).status, 403);
    const std::string right = json{{"oldPassword", kPassword}, {"newPassword", "new-pass"}}.dump();
    // Once the count is full, even the right current password is refused.
    expect_refused(api.send_as(tokens.access, "PUT", "/auth/password", right), 429);
    // The login on the same device is refused too, so both checks feed one count.
    EXPECT_EQ(api.login("alice", kPassword, "d").status, 429);
    clock->advance(minutes(5));
    // Signing in again gives a new access token, because the earlier one on "d" ends with the new
    // sign-in.
    EXPECT_EQ(api.send_as(sign_in("alice", "d").access, "PUT", "/auth/password", right).status, 200);
}

TEST_F(SignIn, LogoutEndsTheDevicesSessionAndAlwaysAnswersOk) {
    const store::User alice = add_user("alice");
    const Tokens tokens = sign_in("alice", "device-a");
    const Tokens other = sign_in("alice", "device-b");
    const auto logout = [&](const std::string& refresh_token) {
        return api.send_json("POST", "/auth/logout", json{{"refreshToken", refresh_token}});
    };
    // The same token twice, an unknown token and an empty string all get the same success answer.
    for (const std::string& token : {tokens.refresh, tokens.refresh, auth::new_token(), std::string()}) {
        const testing::JsonAnswer answer = logout(token);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, (json{{"ok", true}}));
    }
    EXPECT_EQ(api.me(tokens.access).status, 401);
    EXPECT_EQ(api.refresh(tokens.refresh, "device-a").status, 401);
    EXPECT_EQ(api.me(other.access).status, 200);
    // Only the first logout with the device's token reports a sign-out. Repeating it reports
    // nothing more.
    EXPECT_EQ(events->calls(), std::vector<std::string>{alice.id + " on device-a"});
}

TEST_F(SignIn, StoresPasswordsAsArgon2idAndTokensOnlyAsDigests) {
    add_user("alice");
    const Tokens tokens = sign_in("alice", "d");
    auto db = service->database().access();
    store::Statement password(db.connection(), "SELECT password_hash FROM users WHERE username = 'alice'");
    ASSERT_TRUE(password.step());
    // The stored hash starts with the argon2id prefix, and the plain password does not appear in
    // it.
    EXPECT_TRUE(password.column_text(0).starts_with("$argon2id$"));
    EXPECT_EQ(password.column_text(0).find(kPassword), std::string::npos);

    // A single sign-in writes exactly one row in each token table.
    const std::vector<std::pair<std::string, std::string>> issued = {{"access_tokens", tokens.access},
                                                                     {"refresh_tokens", tokens.refresh}};
    for (const auto& [table, token] : issued) {
        // The table name comes from the fixed list above, not from input.
        store::Statement rows(db.connection(), "SELECT token_hash FROM " + table);
        ASSERT_TRUE(rows.step()) << table;
        // Only the token's digest is stored, and it must equal what auth::token_digest gives for
        // the issued token.
        EXPECT_EQ(rows.column_text(0), auth::token_digest(token)) << table;
        EXPECT_FALSE(rows.step()) << table;
    }
}

}  // namespace
}  // namespace uvra

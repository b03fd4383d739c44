/*
 * Tests the server-sent event streams: the session stream at /events and the bridge stream at
 * /events/bridge. Each test calls start() to build a service with test hooks on a fresh data
 * folder and a shared manual clock, creates accounts through the service's auth objects, signs in
 * per device, and opens streams with SseReader. Events arrive either through the
 * /__test/events/emit route or straight from the EventHub. A stream must send its connId event
 * first; the tests then read events in order, so each expectation depends on what was published
 * before it. The last test drives an EventHub alone, with no service.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "app/service.hpp"
#include "events/event_hub.hpp"
#include "sse_reader.hpp"
#include "support.hpp"

namespace uvra {
namespace {

using nlohmann::json;
using testing::SseEvent;
using testing::SseReader;

constexpr const char* kPassword = "pass-1234";

// One device's pair from sign-in: access opens streams and makes calls, while refresh is what
// logout and refresh consume.
struct Tokens {
    std::string access;
    std::string refresh;
};

// test_hooks is set for every service here, since emit() and the drop-all test post to /__test/
// routes; adjust can then change any other setting before the service starts.
app::ServiceConfig hooked_config(const std::filesystem::path& data_dir, std::shared_ptr<testing::ManualClock> clock,
                                 const std::function<void(app::ServiceConfig&)>& adjust = {}) {
    app::ServiceConfig config = testing::test_config(data_dir, std::move(clock));
    config.test_hooks = true;
    if (adjust) adjust(config);
    return config;
}

// sessionID defaults to c1, and the token goes in the query.
std::string session_target(const std::string& token, const std::string& conversation = "c1") {
    return "/events?sessionID=" + conversation + "&token=" + token;
}

std::string bridge_target(const std::string& token) { return "/events/bridge?platform=native&token=" + token; }

// A connId is exactly 32 lowercase hex digits.
bool is_conn_id(const json& value) {
    static const std::regex hex(R"([0-9a-f]{32})");
    return value.is_string() && std::regex_match(value.get<std::string>(), hex);
}

// Reads the opening `connId` of a fresh stream and returns its id.
std::string expect_opened(SseReader& stream) {
    EXPECT_EQ(stream.status(), 200);
    const auto first = stream.next();
    // A stream that ended fails the test and yields "", so the caller still goes on.
    if (!first) {
        ADD_FAILURE() << "the stream ended before its connId";
        return {};
    }
    EXPECT_EQ(first->name, "connId");
    const json data = first->json();
    EXPECT_TRUE(is_conn_id(data["connId"])) << first->data;
    return data.value("connId", "");
}

void expect_event(SseReader& stream, const std::string& name, const json& data) {
    // Heartbeats may arrive at any time, so they are skipped; an ASSERT here returns from this
    // function only.
    const auto event = stream.next_skipping_heartbeats();
    ASSERT_TRUE(event.has_value()) << "the stream ended instead of delivering " << name;
    EXPECT_EQ(event->name, name);
    EXPECT_EQ(event->json(), data);
}

class EventStreams : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Shared with every service the fixture starts, so advancing it moves token expiry.
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();

    // Each test builds its service, some with their own settings.
    std::unique_ptr<testing::Running<app::Service>> service;
    std::unique_ptr<testing::JsonClient> api;

    // Counts start() calls; each call names a new folder, data-1, data-2 and so on.
    int started = 0;

    // A fresh data folder each time, so a test may start over.
    void start(const std::function<void(app::ServiceConfig&)>& adjust = {}) {
        const std::string data = "data-" + std::to_string(++started);
        service = std::make_unique<testing::Running<app::Service>>(hooked_config(dir.path() / data, clock, adjust));
        // api is rebuilt because each new service has its own port.
        api = std::make_unique<testing::JsonClient>(service->port());
    }

    int port() const { return service->port(); }

    std::string add_user(const std::string& username) {
        // Creates the account directly rather than over HTTP, with the shared password and the
        // User role, and returns the new account's id.
        return (*service)
            ->auth()
            .accounts()
            .create({username, kPassword, store::Role::User, std::nullopt, std::nullopt, std::nullopt})
            .id;
    }

    Tokens sign_in(const std::string& username, const std::string& device) {
        // The device name later decides which bridge stream a deviceId-addressed event reaches and
        // which streams a sign-out ends.
        const testing::JsonAnswer answer = api->login(username, kPassword, device);
        EXPECT_EQ(answer.status, 200) << answer.body;
        // A failed sign-in records the failure and yields empty tokens.
        if (answer.status != 200) return {};
        return {answer.body["accessToken"], answer.body["refreshToken"]};
    }

    testing::JsonAnswer emit(const json& body) { return api->send_json("POST", "/__test/events/emit", body); }
};

TEST_F(EventStreams, RefuseMissingInvalidExpiredAndRevokedTokensWithJson401) {
    start();
    add_user("alice");
    const Tokens signed_out = sign_in("alice", "device-a");
    // device-a's tokens are logged out before use, which gives a token that was once valid.
    api->send_json("POST", "/auth/logout", json{{"refreshToken", signed_out.refresh}});
    const Tokens valid = sign_in("alice", "device-b");

    struct Case {
        std::string label;
        std::string target;
        httplib::Headers headers;
    };
    // Covers every way of lacking a usable access token, in the query and in the header, for both
    // stream kinds, including a refresh token offered in place of an access token.
    const std::vector<Case> cases = {
        {"no token", "/events?sessionID=c1", {}},
        {"empty token", session_target(""), {}},
        {"unknown token", session_target("bogus"), {}},
        {"unknown bridge token", bridge_target("bogus"), {}},
        {"unknown header token", "/events?sessionID=c1", {{"Authorization", "Bearer bogus"}}},
        {"signed-out token", session_target(signed_out.access), {}},
        {"refresh token in place of the access token", session_target(valid.refresh), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SseReader stream(port(), c.target, {.headers = c.headers});
        EXPECT_EQ(stream.status(), 401);
        // Refusals come as plain JSON answers, not as event streams.
        EXPECT_EQ(stream.header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(json::parse(stream.body()), (json{{"error", "未登录或登录已过期"}}));
    }
    // None of the refused requests left a stream registered in the hub.
    EXPECT_EQ((*service)->events().stream_count(), 0u);

    // The header is as good as the query; both open while the token lives.
    SseReader by_header(port(), "/events?sessionID=c1", {.headers = {{"Authorization", "Bearer " + valid.access}}});
    expect_opened(by_header);

    // 16 minutes on the manual clock take the access token past its lifetime, so the same token
    // that just opened by_header is now refused.
    clock->advance(std::chrono::minutes(16));
    SseReader expired(port(), session_target(valid.access));
    EXPECT_EQ(expired.status(), 401);
}

TEST_F(EventStreams, OpenWithAFreshConnIdThenDeliverEmittedEventsFramedExactly) {
    start();
    add_user("alice");
    const Tokens tokens = sign_in("alice", "device-a");

    // Browsers offer compression; event streams must not be buffered by it.
    const SseReader::Options browser{.headers = {{"Accept-Encoding", "gzip, deflate, br"}}};
    SseReader session(port(), session_target(tokens.access), browser);
    SseReader bridge(port(), bridge_target(tokens.access), browser);
    for (SseReader* stream : {&session, &bridge}) {
        EXPECT_EQ(stream->status(), 200);
        EXPECT_EQ(stream->header("Content-Type"), "text/event-stream");
        EXPECT_EQ(stream->header("Cache-Control"), "no-cache");
        EXPECT_EQ(stream->header("X-Accel-Buffering"), "no");
        // An empty Content-Encoding confirms that the offered compression was not applied.
        EXPECT_EQ(stream->header("Content-Encoding"), "");
        EXPECT_EQ(stream->header("Access-Control-Allow-Origin"), "*");
    }
    const std::string session_id = expect_opened(session);
    const std::string bridge_id = expect_opened(bridge);
    // Each stream gets its own connId.
    EXPECT_NE(session_id, bridge_id);

    const json data = {{"text", "两行\n第二行"}, {"n", 1}, {"nested", {{"ok", true}}}};
    const testing::JsonAnswer answer = emit({{"username", "alice"}, {"event", "workspace.changed"}, {"data", data}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, (json{{"ok", true}, {"delivered", 1}})) << "session streams only";
    expect_event(session, "workspace.changed", data);
    // nlohmann dumps object keys in sorted order and escapes the newline, so the two-line text
    // stays on one data line; every event ends with a blank line.
    EXPECT_EQ(session.transcript(), "event: connId\ndata: {\"connId\":\"" + session_id +
                                        "\"}\n\n"
                                        "event: workspace.changed\n"
                                        "data: {\"n\":1,\"nested\":{\"ok\":true},\"text\":\"两行\\n第二行\"}\n\n");

    // Without data the payload is still an object: clients drop empty events.
    emit({{"username", "alice"}, {"event", "plugin.changed"}});
    expect_event(session, "plugin.changed", json::object());
}

TEST_F(EventStreams, FanOutToEveryStreamOfTheUserAndNoOneElse) {
    start();
    const std::string alice = add_user("alice");
    add_user("bob");
    // Two devices give alice two session streams and two bridge streams, while bob has one session
    // stream.
    const Tokens laptop = sign_in("alice", "laptop");
    const Tokens phone = sign_in("alice", "phone");
    const Tokens bob = sign_in("bob", "bob-laptop");

    SseReader alice_laptop(port(), session_target(laptop.access, "c1"));
    SseReader alice_phone(port(), session_target(phone.access, "c2"));
    SseReader alice_laptop_bridge(port(), bridge_target(laptop.access));
    SseReader alice_phone_bridge(port(), bridge_target(phone.access));
    SseReader bob_stream(port(), session_target(bob.access));
    for (SseReader* stream : {&alice_laptop, &alice_phone, &alice_laptop_bridge, &alice_phone_bridge, &bob_stream}) {
        expect_opened(*stream);
    }

    // Addressed by userId instead of username, an ordinary event reaches alice's two session
    // streams but neither bridge, hence 2.
    EXPECT_EQ(emit({{"userId", alice}, {"event", "message-created"}, {"data", {{"text", "hi"}}}}).body["delivered"], 2);
    // Relay commands go to one device's bridge stream only.
    EXPECT_EQ(emit({{"username", "alice"},
                    {"event", "mcp.bridge.request"},
                    {"deviceId", "phone"},
                    {"data", {{"bridgeId", "b1"}}}})
                  .body["delivered"],
              1);
    EXPECT_EQ(
        emit({{"username", "bob"}, {"event", "im.typing"}, {"data", {{"conversationID", "d1"}}}}).body["delivered"], 1);

    expect_event(alice_laptop, "message-created", {{"text", "hi"}});
    expect_event(alice_phone, "message-created", {{"text", "hi"}});
    expect_event(alice_phone_bridge, "mcp.bridge.request", {{"bridgeId", "b1"}});
    // Each stream's next event is the one meant for it: nothing of the
    // others' came in between.
    expect_event(bob_stream, "im.typing", {{"conversationID", "d1"}});
    // The laptop bridge receives only its own relay, since the phone's went to the phone.
    emit({{"username", "alice"},
          {"event", "mcp.bridge.request"},
          {"deviceId", "laptop"},
          {"data", {{"bridgeId", "b2"}}}});
    expect_event(alice_laptop_bridge, "mcp.bridge.request", {{"bridgeId", "b2"}});
    emit({{"username", "alice"}, {"event", "plugin.changed"}});
    expect_event(alice_laptop, "plugin.changed", json::object());
    expect_event(alice_phone, "plugin.changed", json::object());

    // An unknown username gets 404.
    EXPECT_EQ(emit({{"username", "carol-who-does-not-exist"}, {"event", "x"}}).status, 404);
}

TEST_F(EventStreams, EmitHookRefusesWhatNoStreamCouldCarry) {
    start();
    add_user("alice");
    // Each body lacks a field the frame needs or carries a name or data that no frame could hold:
    // a line break in the name would start a new data line, and data must be an object.
    const std::vector<std::pair<std::string, json>> cases = {
        {"no addressee", {{"event", "x"}}},
        {"no event", {{"username", "alice"}}},
        {"empty event name", {{"username", "alice"}, {"event", ""}}},
        {"line break in the name", {{"username", "alice"}, {"event", "x\ndata: {}"}}},
        {"data not an object", {{"username", "alice"}, {"event", "x"}, {"data", json::array({1})}}},
        {"data a string", {{"username", "alice"}, {"event", "x"}, {"data", "text"}}},
    };
    for (const auto& [label, body] : cases) {
        SCOPED_TRACE(label);
        const testing::JsonAnswer answer = emit(body);
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_FALSE(answer.error().empty());
    }
}

TEST_F(EventStreams, SendHeartbeatsOnBothStreamsAtTheConfiguredInterval) {
    // A 20 ms interval lets three heartbeats arrive quickly on each stream.
    start([](app::ServiceConfig& config) { config.events.heartbeat_interval = std::chrono::milliseconds(20); });
    add_user("alice");
    const Tokens tokens = sign_in("alice", "device-a");
    SseReader session(port(), session_target(tokens.access));
    SseReader bridge(port(), bridge_target(tokens.access));
    for (SseReader* stream : {&session, &bridge}) {
        expect_opened(*stream);
        for (int beat = 0; beat < 3; ++beat) {
            // next() rather than next_skipping_heartbeats(), so only heartbeats may follow connId
            // while nothing is published, and each must carry an integer ts.
            const auto event = stream->next();
            ASSERT_TRUE(event.has_value());
            EXPECT_EQ(event->name, "heartbeat");
            EXPECT_TRUE(event->json()["ts"].is_number_integer()) << event->data;
        }
    }
}

TEST_F(EventStreams, DropAStalledReaderWithoutHoldingUpTheOthers) {
    // A small per-stream queue, 64 events or 512 KiB, fills after about 64 of the 8 KiB events
    // once the stalled socket stops taking bytes.
    start([](app::ServiceConfig& config) { config.events.queue = {.max_events = 64, .max_bytes = 512 * 1024}; });
    const std::string alice = add_user("alice");
    const Tokens tokens = sign_in("alice", "device-a");

    // A 4 KiB receive buffer on a reader that is never read makes this connection back up first.
    SseReader stalled(port(), session_target(tokens.access), {.receive_buffer_bytes = 4096});
    SseReader reading(port(), session_target(tokens.access));
    expect_opened(stalled);
    expect_opened(reading);

    // Batches the reading stream drains between them, so that only the
    // stalled one falls behind; published straight into the hub, as the
    // features do. Socket buffers take a few megabytes before the stalled
    // stream's queue fills.
    const json data = {{"text", std::string(8 * 1024, 'x')}};
    constexpr int kBatch = 16;
    // Caps the loop at 8000 events, so a stream that is never dropped fails the assert below
    // instead of keeping the loop running forever.
    constexpr int kMaxEvents = 8000;
    events::EventHub& hub = (*service)->events();
    int published = 0;
    // Runs while both streams are registered; the hub removing the stalled one ends the loop.
    while (hub.stream_count() == 2 && published < kMaxEvents) {
        for (int i = 0; i < kBatch; ++i) hub.publish_to_user(alice, "n" + std::to_string(published + i), data);
        for (int i = 0; i < kBatch; ++i) {
            const auto event = reading.next();
            ASSERT_TRUE(event.has_value()) << "the reading stream ended at " << published + i;
            ASSERT_EQ(event->name, "n" + std::to_string(published + i));
        }
        published += kBatch;
    }
    ASSERT_EQ(hub.stream_count(), 1u) << "the stalled stream was kept through " << published << " events";

    // Its connection is cut: what it gets is a prefix, never the lot.
    const size_t received = stalled.drain();
    EXPECT_FALSE(stalled.ended_cleanly());
    EXPECT_LT(received, static_cast<size_t>(published));

    // The surviving stream still receives new events after the drop.
    hub.publish_to_user(alice, "after", {{"still", "here"}});
    expect_event(reading, "after", {{"still", "here"}});
}

// One way of signing alice out; each case runs in its own fresh service.
struct SignOutCase {
    std::string label;
    // Signs alice out somehow, given her tokens on the device that stays
    // ("laptop") and on the one that goes ("phone").
    std::function<void(testing::JsonClient&, const Tokens& stays, const Tokens& goes)> sign_out;
};

TEST_F(EventStreams, SignedOutDevicesGetAuthDisconnectAndTheirStreamsEnd) {
    // A password change from the laptop, a logout with the phone's refresh token, and reuse of the
    // phone's already-used refresh token must each end the phone's streams while the laptop's
    // survives. An ASSERT inside these lambdas returns from the lambda only.
    const std::vector<SignOutCase> cases = {
        {"password changed on the laptop",
         [](testing::JsonClient& api, const Tokens& stays, const Tokens&) {
             const auto answer = api.send_as(stays.access, "PUT", "/auth/password",
                                             json{{"oldPassword", kPassword}, {"newPassword", "new-pass-5678"}}.dump());
             ASSERT_EQ(answer.status, 200) << answer.body;
         }},
        {"logout on the phone",
         [](testing::JsonClient& api, const Tokens&, const Tokens& goes) {
             api.send_json("POST", "/auth/logout", json{{"refreshToken", goes.refresh}});
         }},
        {"phone's refresh token presented twice",
         [](testing::JsonClient& api, const Tokens&, const Tokens& goes) {
             ASSERT_EQ(api.refresh(goes.refresh, "phone").status, 200);
             // The second use of the same refresh token is refused, and the checks below expect
             // that refusal to sign the phone out.
             ASSERT_EQ(api.refresh(goes.refresh, "phone").status, 401);
         }},
    };
    for (const SignOutCase& c : cases) {
        SCOPED_TRACE(c.label);
        // start() builds a new service on a new data-N folder for each case, and service.reset()
        // at the end of the case stops it.
        start();
        add_user("alice");
        const Tokens laptop = sign_in("alice", "laptop");
        const Tokens phone = sign_in("alice", "phone");
        SseReader laptop_session(port(), session_target(laptop.access));
        SseReader phone_session(port(), session_target(phone.access));
        SseReader phone_bridge(port(), bridge_target(phone.access));
        for (SseReader* stream : {&laptop_session, &phone_session, &phone_bridge}) expect_opened(*stream);

        c.sign_out(*api, laptop, phone);

        for (SseReader* stream : {&phone_session, &phone_bridge}) {
            // Each phone stream gets one auth:disconnect with {} and then ends cleanly, with
            // nothing after it.
            expect_event(*stream, "auth:disconnect", json::object());
            EXPECT_FALSE(stream->next_skipping_heartbeats().has_value()) << "nothing after auth:disconnect";
            EXPECT_TRUE(stream->ended_cleanly());
        }
        // Only the laptop's session stream is left in the hub, and it still receives events.
        EXPECT_EQ((*service)->events().stream_count(), 1u);
        emit({{"username", "alice"}, {"event", "workspace.changed"}});
        expect_event(laptop_session, "workspace.changed", json::object());
        // The phone's access token is refused once it has been signed out.
        SseReader reopened(port(), session_target(phone.access));
        EXPECT_EQ(reopened.status(), 401);
        service.reset();
    }
}

TEST_F(EventStreams, DropAllCutsEveryOpenStreamAndNewOnesStillOpen) {
    start();
    add_user("alice");
    add_user("bob");
    const Tokens alice = sign_in("alice", "a");
    const Tokens bob = sign_in("bob", "b");
    SseReader first(port(), session_target(alice.access));
    SseReader second(port(), bridge_target(alice.access));
    SseReader third(port(), session_target(bob.access));
    for (SseReader* stream : {&first, &second, &third}) expect_opened(*stream);

    // The drop-all hook reports how many streams it cut.
    const testing::JsonAnswer answer = api->send("POST", "/__test/events/drop-all");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, (json{{"ok", true}, {"dropped", 3}}));
    for (SseReader* stream : {&first, &second, &third}) {
        EXPECT_FALSE(stream->next().has_value());
        EXPECT_FALSE(stream->ended_cleanly()) << "cut, as a network failure would";
    }
    EXPECT_EQ((*service)->events().stream_count(), 0u);

    // After dropping them all, the hub still opens new streams and delivers to them.
    SseReader again(port(), session_target(alice.access));
    expect_opened(again);
    emit({{"username", "alice"}, {"event", "plugin.changed"}});
    expect_event(again, "plugin.changed", json::object());
}

TEST_F(EventStreams, RefuseStreamsBeyondTheLimitUntilOneCloses) {
    // At most two streams, counting both kinds.
    start([](app::ServiceConfig& config) { config.events.max_streams = 2; });
    add_user("alice");
    const Tokens tokens = sign_in("alice", "a");
    auto first = std::make_unique<SseReader>(port(), session_target(tokens.access));
    SseReader second(port(), bridge_target(tokens.access));
    expect_opened(*first);
    expect_opened(second);

    SseReader refused(port(), session_target(tokens.access));
    // The third request gets 503 with an error text instead of a stream.
    EXPECT_EQ(refused.status(), 503);
    EXPECT_EQ(json::parse(refused.body()), (json{{"error", "连接数已达上限，请稍后重试"}}));
    // Ordinary requests are still answered.
    EXPECT_EQ(api->me(tokens.access).status, 200);

    // The server notices the closed connection when it next writes to it.
    first.reset();
    for (;;) {
        // Each emit makes the server write to the closed connection, which is how it finds it
        // closed; the loop retries until a slot frees, and any status other than 200 or 503 fails.
        emit({{"username", "alice"}, {"event", "ping"}});
        SseReader retry(port(), session_target(tokens.access));
        if (retry.status() == 200) break;
        ASSERT_EQ(retry.status(), 503);
    }
}

TEST_F(EventStreams, StopEndsOpenStreamsWithoutWaitingForThem) {
    // No heartbeat would wake the streams' threads within the test's life.
    start([](app::ServiceConfig& config) { config.events.heartbeat_interval = std::chrono::hours(1); });
    add_user("alice");
    const Tokens tokens = sign_in("alice", "a");
    SseReader session(port(), session_target(tokens.access));
    SseReader bridge(port(), bridge_target(tokens.access));
    expect_opened(session);
    expect_opened(bridge);

    // Stopping runs on another thread so that the wait below can give up after 20 seconds.
    auto stopped = std::async(std::launch::async, [this] { service.reset(); });
    // A safety net only: a stop that waited for the streams would take an hour.
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Both streams end once the service is gone.
    EXPECT_FALSE(session.next().has_value());
    EXPECT_FALSE(bridge.next().has_value());
}

// What a stopping service published last (a turn's interrupted answer)
// was queued, not yet written, when the streams were ended: it still goes
// out, and then the answer ends cleanly.
TEST(EventHubShutdown, EndsEachStreamAfterWhatWasAlreadyQueued) {
    events::EventHub hub;
    // Opens a session stream for user u1 on device d1, with the last two fields left empty.
    const std::unique_ptr<events::EventStream> stream = hub.open({"u1", "d1", events::StreamKind::Session, "", ""});
    ASSERT_NE(stream, nullptr);
    // publish_to_user returns the number of streams it reached.
    EXPECT_EQ(hub.publish_to_user("u1", "message-completed", json{{"n", 1}}), 1u);
    EXPECT_EQ(hub.publish_to_user("u1", "session-status", json{{"n", 2}}), 1u);
    hub.shut_down();

    // The first batch after shut_down holds the connId frame and then both queued events in
    // publish order, and it ends with Close rather than a cut.
    const events::Batch batch = stream->next();
    EXPECT_EQ(batch.ending, events::Ending::Close);
    std::string written;
    for (const events::Frame& frame : batch.frames) written.append(frame->data(), frame->size());
    EXPECT_NE(written.find("connId"), std::string::npos) << written;
    EXPECT_LT(written.find("message-completed"), written.find("session-status")) << written;
    EXPECT_NE(written.find("session-status"), std::string::npos) << written;
    // After shut_down, publishing reaches no stream and open returns nullptr.
    EXPECT_EQ(hub.publish_to_user("u1", "late", json::object()), 0u) << "nothing after the end";
    EXPECT_EQ(hub.open({"u1", "d2", events::StreamKind::Session, "", ""}), nullptr);
}

}  // namespace
}  // namespace uvra

#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "auth/session_events.hpp"
#include "events/channel.hpp"
#include "events/frame.hpp"

namespace uvra::events {

enum class StreamKind {
    Session,  // GET /events: everything the user's page is told
    Bridge,   // GET /events/bridge: the tool-server relay of one desktop device
};

// Whom a stream belongs to, from the access token it was opened with.
struct StreamOwner {
    std::string user_id;
    std::string device_id;
    StreamKind kind = StreamKind::Session;
    // Session streams: the conversation the page has open (`sessionID` of
    // the URL; may be empty). Not used for addressing yet.
    std::string conversation_id;
    // Bridge streams: the client's `platform` ("native" for the desktop build).
    std::string platform;
};

struct HubSettings {
    std::chrono::milliseconds heartbeat_interval{30'000};
    QueueLimits queue = {};
    // Every open stream holds one of the HTTP server's worker threads for
    // as long as it lasts; past this many, new streams are refused so that
    // ordinary requests always find a worker.
    size_t max_streams = 96;
};

class EventHub;

// One open stream, owned by the connection that serves it; destroying it
// takes the stream out of the hub. The hub must outlive its streams.
class EventStream {
public:
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    const std::string& conn_id() const { return conn_id_; }

    // For the connection's thread: blocks until there is something to write
    // (published events, or a heartbeat that is due) or the stream is to end.
    // The first batch starts with `connId`.
    Batch next();

private:
    friend class EventHub;
    EventStream(EventHub& hub, std::string user_id, std::shared_ptr<Channel> channel, std::string conn_id);

    EventHub& hub_;
    const std::string user_id_;
    const std::shared_ptr<Channel> channel_;
    const std::string conn_id_;
    std::chrono::steady_clock::time_point next_heartbeat_;
};

// Fans events out to the open streams of their addressee. Publishing only
// queues (see Channel): it never waits on a connection, from any thread.
// As the sign-in service's SessionEvents it ends the streams of sessions
// that were signed out, with `auth:disconnect`.
class EventHub final : public auth::SessionEvents {
public:
    explicit EventHub(HubSettings settings = {});
    ~EventHub() override;
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // Registers a stream and queues its `connId`. Nothing when max_streams
    // are open or the hub was shut down.
    std::unique_ptr<EventStream> open(const StreamOwner& owner);

    // The publishing API. `name` and `data` as make_frame() wants them
    // (std::invalid_argument otherwise). Both return how many streams the
    // event was queued on.
    //
    // To every session stream of the user: all of the user's own events,
    // whichever conversation is open on them.
    size_t publish_to_user(const std::string& user_id, std::string_view name, const nlohmann::json& data);
    // To the bridge stream of one of the user's devices: relay commands,
    // which must never reach a session stream (the page would run them twice).
    size_t publish_to_device(const std::string& user_id, const std::string& device_id, std::string_view name,
                             const nlohmann::json& data);

    // auth::SessionEvents: every stream of the signed-out sessions, bridge
    // streams included, gets `auth:disconnect` and ends after it.
    void user_signed_out(const std::string& user_id, const std::string& except_device) override;
    void device_signed_out(const std::string& user_id, const std::string& device_id) override;

    // Cuts every open stream, as a network failure would. Returns how many.
    size_t drop_all();
    // Ends every stream after what is already queued for it (the last
    // words of turns the shutdown stopped) and refuses new ones, so that the
    // server's workers come free for shutdown.
    void shut_down();

    // Streams that still receive events.
    size_t stream_count() const;
    // Who holds the user's streams that still receive events.
    std::vector<StreamOwner> streams_of(const std::string& user_id) const;

private:
    friend class EventStream;
    using Matches = std::function<bool(const StreamOwner&)>;

    struct Registered {
        StreamOwner owner;
        std::shared_ptr<Channel> channel;
    };

    size_t publish(const std::string& user_id, const Matches& matches, const Frame& frame);
    void disconnect(const std::string& user_id, const Matches& matches);
    void forget(const std::string& user_id, const Channel* channel);
    std::vector<std::shared_ptr<Channel>> take_all_locked();

    const HubSettings settings_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::vector<Registered>> by_user_;
    size_t registered_ = 0;
    // Streams whose connection is still being served, registered or not:
    // what holds the server's workers.
    size_t live_ = 0;
    bool shut_down_ = false;
};

}  // namespace uvra::events

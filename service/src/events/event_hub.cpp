/*
 * Keeps a registry of open streams per user id, each pairing its owner with a shared Channel;
 * publishing and disconnecting walk one user's list under the hub mutex and only queue on
 * channels. An EventStream holds its own reference to the channel, so a channel taken out of the
 * registry (overflowed, signed out, dropped, shut down) stays readable until the stream is
 * destroyed and its destructor calls forget. registered_ follows the registry, live_ follows
 * streams not yet destroyed, and only live_ gates open.
 */
#include "events/event_hub.hpp"

#include <algorithm>

#include "auth/secrets.hpp"

namespace uvra::events {

namespace {

// Wall-clock time for the heartbeat payload only; the schedule uses steady_clock, so clock changes
// do not move beats.
int64_t epoch_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

EventStream::EventStream(EventHub& hub, std::string user_id, std::shared_ptr<Channel> channel, std::string conn_id)
    : hub_(hub),
      user_id_(std::move(user_id)),
      channel_(std::move(channel)),
      conn_id_(std::move(conn_id)),
      next_heartbeat_(std::chrono::steady_clock::now() + hub.settings_.heartbeat_interval) {}

EventStream::~EventStream() { hub_.forget(user_id_, channel_.get()); }

Batch EventStream::next() {
    for (;;) {
        // take waits at most until the next heartbeat is due, so an idle stream wakes for it.
        Batch batch = channel_->take(next_heartbeat_);
        if (batch.ending != Ending::None) return batch;
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_heartbeat_) {
            batch.frames.push_back(make_frame("heartbeat", {{"ts", epoch_ms()}}));
            // From now, not from the missed beat: a stalled connection gets
            // one heartbeat when it moves again, not a burst.
            next_heartbeat_ = now + hub_.settings_.heartbeat_interval;
        }
        // A wake with nothing to send loops back to wait again rather than return an empty batch.
        if (!batch.frames.empty()) return batch;
    }
}

EventHub::EventHub(HubSettings settings) : settings_(settings) {}

EventHub::~EventHub() { shut_down(); }

std::unique_ptr<EventStream> EventHub::open(const StreamOwner& owner) {
    auto channel = std::make_shared<Channel>(settings_.queue);
    std::string conn_id = auth::new_id();
    // Pushed before registering, so connId is queued ahead of any event a publisher could send; a
    // refused open just discards the channel.
    channel->push(make_frame("connId", {{"connId", conn_id}}));
    {
        std::lock_guard lock(mutex_);
        if (shut_down_ || live_ >= settings_.max_streams) return nullptr;
        ++live_;
        ++registered_;
        by_user_[owner.user_id].push_back({owner, channel});
    }
    // The private constructor is called directly, as std::make_unique cannot reach it.
    return std::unique_ptr<EventStream>(new EventStream(*this, owner.user_id, std::move(channel), std::move(conn_id)));
}

size_t EventHub::publish_to_user(const std::string& user_id, std::string_view name, const nlohmann::json& data) {
    return publish(
        user_id, [](const StreamOwner& owner) { return owner.kind == StreamKind::Session; }, make_frame(name, data));
}

size_t EventHub::publish_to_device(const std::string& user_id, const std::string& device_id, std::string_view name,
                                   const nlohmann::json& data) {
    return publish(
        user_id,
        [&device_id](const StreamOwner& owner) {
            return owner.kind == StreamKind::Bridge && owner.device_id == device_id;
        },
        make_frame(name, data));
}

size_t EventHub::publish(const std::string& user_id, const Matches& matches, const Frame& frame) {
    std::lock_guard lock(mutex_);
    const auto found = by_user_.find(user_id);
    if (found == by_user_.end()) return 0;
    size_t queued = 0;
    std::vector<Registered>& streams = found->second;
    // Overflowed streams have dropped themselves; they leave the registry here.
    const auto removed = std::remove_if(streams.begin(), streams.end(), [&](const Registered& stream) {
        if (!matches(stream.owner)) return false;
        switch (stream.channel->push(frame)) {
            case Channel::Push::Queued: ++queued; return false;
            case Channel::Push::Overflowed: return true;
            case Channel::Push::Ended: return false;  // leaving through forget()
        }
        return false;
    });
    // The distance from the new end to the old end is exactly the number of streams removed.
    registered_ -= static_cast<size_t>(streams.end() - removed);
    streams.erase(removed, streams.end());
    // An empty user entry is erased, so by_user_ keeps no users without streams.
    if (streams.empty()) by_user_.erase(found);
    return queued;
}

void EventHub::user_signed_out(const std::string& user_id, const std::string& except_device) {
    disconnect(user_id, [&except_device](const StreamOwner& owner) { return owner.device_id != except_device; });
}

void EventHub::device_signed_out(const std::string& user_id, const std::string& device_id) {
    disconnect(user_id, [&device_id](const StreamOwner& owner) { return owner.device_id == device_id; });
}

void EventHub::disconnect(const std::string& user_id, const Matches& matches) {
    // Built once before locking and shared by every matched channel.
    const Frame farewell = make_frame("auth:disconnect", nlohmann::json::object());
    std::lock_guard lock(mutex_);
    const auto found = by_user_.find(user_id);
    if (found == by_user_.end()) return;
    std::vector<Registered>& streams = found->second;
    const auto removed = std::remove_if(streams.begin(), streams.end(), [&](const Registered& stream) {
        if (!matches(stream.owner)) return false;
        // close_with queues the frame beyond the channel's limits, so even a full queue gets it;
        // the stream leaves the registry but stays counted in live_ until its EventStream is
        // destroyed.
        stream.channel->close_with(farewell);
        return true;
    });
    registered_ -= static_cast<size_t>(streams.end() - removed);
    streams.erase(removed, streams.end());
    if (streams.empty()) by_user_.erase(found);
}

size_t EventHub::drop_all() {
    std::vector<std::shared_ptr<Channel>> channels;
    {
        std::lock_guard lock(mutex_);
        channels = take_all_locked();
    }
    // Dropped after the hub lock is released, so no channel lock is taken while holding it here.
    for (const auto& channel : channels) channel->drop();
    return channels.size();
}

void EventHub::shut_down() {
    std::vector<std::shared_ptr<Channel>> channels;
    {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
        channels = take_all_locked();
    }
    // Close, not drop: each writer still sends what was queued before its stream ends.
    for (const auto& channel : channels) channel->close();
}

std::vector<std::shared_ptr<Channel>> EventHub::take_all_locked() {
    std::vector<std::shared_ptr<Channel>> channels;
    channels.reserve(registered_);
    for (auto& [user_id, streams] : by_user_) {
        // Moving the pointers out leaves the registry holding none; the streams keep their own
        // references.
        for (auto& stream : streams) channels.push_back(std::move(stream.channel));
    }
    by_user_.clear();
    registered_ = 0;
    return channels;
}

size_t EventHub::stream_count() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

std::vector<StreamOwner> EventHub::streams_of(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    std::vector<StreamOwner> owners;
    const auto found = by_user_.find(user_id);
    if (found == by_user_.end()) return owners;
    for (const Registered& stream : found->second) owners.push_back(stream.owner);
    return owners;
}

void EventHub::forget(const std::string& user_id, const Channel* channel) {
    std::lock_guard lock(mutex_);
    // Decremented on every call, registered or not, since live_ counts each stream until its
    // EventStream is destroyed.
    --live_;
    // Not found when the stream already left: signed out, dropped, overflowed.
    const auto found = by_user_.find(user_id);
    if (found == by_user_.end()) return;
    auto& streams = found->second;
    // Matched by channel address, as one user may hold several streams with equal owner fields.
    const auto stream = std::find_if(streams.begin(), streams.end(),
                                     [channel](const Registered& entry) { return entry.channel.get() == channel; });
    if (stream == streams.end()) return;
    streams.erase(stream);
    --registered_;
    if (streams.empty()) by_user_.erase(found);
}

}  // namespace uvra::events

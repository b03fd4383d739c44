#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "auth/clock.hpp"

namespace uvra::auth {

// Counts events per key (a user name, an address, a device) over a sliding
// window, and says how long a key must wait once it has `limit` events
// inside the window. Only recorded events count: a refused attempt is not
// recorded, so a client that backs off gets in again when the window has
// moved past its earlier events.
class WindowCounter {
public:
    WindowCounter(size_t limit, Millis window);
    WindowCounter(const WindowCounter&) = delete;
    WindowCounter& operator=(const WindowCounter&) = delete;

    // How long until `key` is below the limit again; nothing if it is now.
    std::optional<Millis> wait_time(const std::string& key, Millis now) const;
    void record(const std::string& key, Millis now);
    // Records the event only if the key is below the limit, as one step, so
    // that racing requests cannot both take the last place. Returns the wait
    // when refused.
    std::optional<Millis> try_record(const std::string& key, Millis now);
    // Takes back one event recorded at `when`, for a place reserved by
    // try_record that turned out not to count. Nothing if it is gone already.
    void give_back(const std::string& key, Millis when);
    void forget(const std::string& key);

private:
    std::optional<Millis> wait_locked(const std::string& key, Millis now) const;
    void record_locked(const std::string& key, Millis now);
    // Drops keys whose events have all left the window, so that a stream of
    // never-repeated keys (random user names or device ids) cannot grow the
    // map without bound.
    void sweep_locked(Millis now);

    const size_t limit_;
    const Millis window_;
    // Request threads read and record on the same map; every access holds it.
    mutable std::mutex mutex_;
    // Per key the times of its events inside the window, oldest first; never
    // more than `limit_` of them, as older ones cannot matter.
    std::unordered_map<std::string, std::deque<Millis>> events_;
    size_t next_sweep_size_;
};

}  // namespace uvra::auth

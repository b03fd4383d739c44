/*
 * Implements the sliding-window counter: each key maps to a deque of event times, and every public
 * method holds the one mutex while it reads or changes the map. try_record checks and records
 * under a single lock hold, while wait_time followed by record locks twice and can be overtaken in
 * between. A sweep threshold that grows with the map bounds how often the whole map is scanned for
 * stale keys.
 */
#include "auth/window_counter.hpp"

#include <algorithm>
#include <iterator>

namespace uvra::auth {

namespace {

constexpr size_t kFirstSweepSize = 1024;

}  // namespace

// A limit of zero is raised to one, so every key can record at least one event per window.
WindowCounter::WindowCounter(size_t limit, Millis window)
    : limit_(std::max<size_t>(limit, 1)), window_(window), next_sweep_size_(kFirstSweepSize) {}

std::optional<Millis> WindowCounter::wait_time(const std::string& key, Millis now) const {
    std::lock_guard lock(mutex_);
    return wait_locked(key, now);
}

void WindowCounter::record(const std::string& key, Millis now) {
    std::lock_guard lock(mutex_);
    record_locked(key, now);
}

std::optional<Millis> WindowCounter::try_record(const std::string& key, Millis now) {
    std::lock_guard lock(mutex_);
    if (auto wait = wait_locked(key, now)) return wait;
    record_locked(key, now);
    return std::nullopt;
}

void WindowCounter::give_back(const std::string& key, Millis when) {
    std::lock_guard lock(mutex_);
    const auto found = events_.find(key);
    if (found == events_.end()) return;
    std::deque<Millis>& times = found->second;
    // The search starts at the newest end, where a just-reserved place usually is;
    // std::next(event).base() turns the reverse iterator into a forward one at the same element.
    const auto event = std::find(times.rbegin(), times.rend(), when);
    if (event == times.rend()) return;
    times.erase(std::next(event).base());
    // An emptied deque is erased, so sweep_locked, which reads back(), never meets an empty one.
    if (times.empty()) events_.erase(found);
}

void WindowCounter::forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    events_.erase(key);
}

std::optional<Millis> WindowCounter::wait_locked(const std::string& key, Millis now) const {
    const auto found = events_.find(key);
    if (found == events_.end()) return std::nullopt;
    const std::deque<Millis>& times = found->second;
    const auto inside = std::count_if(times.begin(), times.end(), [&](Millis t) { return t > now - window_; });
    // Example: limit 5, window 5 min, events at 0, 1, 2, 3 and 4 min, and now = 4 min: all five
    // are inside, so the wait is times[0] + 5 − 4 = 1 min.
    if (static_cast<size_t>(inside) < limit_) return std::nullopt;
    // Full: free again once the oldest of the last `limit_` events leaves.
    return times[times.size() - limit_] + window_ - now;
}

void WindowCounter::record_locked(const std::string& key, Millis now) {
    if (events_.size() >= next_sweep_size_) sweep_locked(now);
    std::deque<Millis>& times = events_[key];
    times.push_back(now);
    while (times.size() > limit_) times.pop_front();
}

void WindowCounter::sweep_locked(Millis now) {
    // A key whose newest event has left the window has no event that can still count, so the whole
    // key goes.
    std::erase_if(events_, [&](const auto& entry) { return entry.second.back() <= now - window_; });
    // Amortised: the next sweep waits until the map has doubled again.
    next_sweep_size_ = std::max(kFirstSweepSize, events_.size() * 2);
}

}  // namespace uvra::auth

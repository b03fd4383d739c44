/*
 * Counts attempts per key in one map guarded by a mutex, storing a count and the time of the last
 * attempt for each key. try_record either counts an attempt or returns how long the key must still
 * wait. forget drops a key after a success. The map is swept of quiet keys once it reaches a
 * threshold, which is then reset to twice the number of keys that survive.
 */
#include "auth/growing_delay.hpp"

#include <algorithm>

namespace uvra::auth {

namespace {

constexpr size_t kFirstSweepSize = 1024;

}  // namespace

GrowingDelay::GrowingDelay(const GrowingDelaySettings& settings)
    : settings_(settings), next_sweep_size_(kFirstSweepSize) {}

std::optional<Millis> GrowingDelay::try_record(const std::string& key, Millis now) {
    std::lock_guard lock(mutex_);
    if (failures_.size() >= next_sweep_size_) sweep_locked(now);
    Failures& failures = failures_[key];
    // A key that has been quiet for forget_after starts over at zero, even if no sweep has dropped
    // it yet.
    if (failures.count > 0 && now - failures.last >= settings_.forget_after) failures = {};
    if (failures.count >= settings_.free_failures) {
        const Millis ready = failures.last + wait_after(failures.count);
        if (now < ready) return ready - now;
    }
    ++failures.count;
    failures.last = now;
    return std::nullopt;
}

void GrowingDelay::forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    failures_.erase(key);
}

Millis GrowingDelay::wait_after(size_t failures) const {
    Millis wait = settings_.first_wait;
    // This is only called once count has reached free_failures, so the subtraction cannot wrap.
    // With the defaults, a count of 7 gives 2 doublings: 1000, then 2000, then 4000 ms. The loop
    // stops at longest_wait, so a large count cannot overflow the wait.
    for (size_t extra = failures - settings_.free_failures; extra > 0 && wait < settings_.longest_wait; --extra) wait *= 2;
    return std::min(wait, settings_.longest_wait);
}

void GrowingDelay::sweep_locked(Millis now) {
    std::erase_if(failures_, [&](const auto& entry) { return now - entry.second.last >= settings_.forget_after; });
    // Amortised: the next sweep waits until the map has doubled again.
    next_sweep_size_ = std::max(kFirstSweepSize, failures_.size() * 2);
}

}  // namespace uvra::auth

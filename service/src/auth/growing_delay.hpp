#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "auth/clock.hpp"

namespace uvra::auth {

struct GrowingDelaySettings {
    // Failures that cost nothing.
    size_t free_failures = 5;
    // The wait after the first failure past the free ones, doubled by each
    // further one up to `longest_wait`.
    Millis first_wait{1000};
    Millis longest_wait{60'000};
    // A key quiet for this long starts over.
    Millis forget_after{5 * 60'000};
};

// Counts failures per key and makes each one past the free ones wait twice
// as long as the one before, up to a ceiling: a key is slowed down, never
// locked out. Attempts are counted when they are let through (before their
// outcome is known), so that parallel attempts cannot slip past together; a
// success forgets the key.
class GrowingDelay {
public:
    explicit GrowingDelay(const GrowingDelaySettings& settings);
    GrowingDelay(const GrowingDelay&) = delete;
    GrowingDelay& operator=(const GrowingDelay&) = delete;

    // Counts an attempt of `key` now unless it must still wait; the wait when
    // it must (nothing counted).
    std::optional<Millis> try_record(const std::string& key, Millis now);
    void forget(const std::string& key);

private:
    struct Failures {
        size_t count = 0;
        Millis last{0};
    };

    Millis wait_after(size_t failures) const;
    // Drops keys quiet for `forget_after`, so that a stream of new keys
    // cannot grow the map without bound.
    void sweep_locked(Millis now);

    const GrowingDelaySettings settings_;
    // Request threads count and forget on the same map; every access holds it.
    std::mutex mutex_;
    std::unordered_map<std::string, Failures> failures_;
    size_t next_sweep_size_;
};

}  // namespace uvra::auth

#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace uvra::store {

// ULIDs (26 characters of Crockford base32: 48 bits of milliseconds, 80
// random bits) that sort by creation when compared as plain strings. Within
// one millisecond, or when the given time goes backwards, the previous id's
// random part is incremented instead of drawn again, so every id is
// strictly greater than the one before it, whichever thread asks.
class UlidGenerator {
public:
    std::string next(int64_t now_ms);

    // Makes every later id greater than `at_least` (an id handed out before,
    // perhaps by an earlier run of the service while the clock was ahead).
    // Text that is not an id of this form changes nothing.
    void seed(const std::string& at_least);

private:
    // Held while the last id is read and replaced: two threads in the same
    // millisecond must not both increment from the same predecessor.
    std::mutex mutex_;
    int64_t last_ms_ = -1;
    // The 80 random bits: the top 16 and the low 64.
    uint16_t last_random_high_ = 0;
    uint64_t last_random_low_ = 0;
};

// The one generator of message and question ids: clients take the greatest
// id of a page that mixes both as their cursor, so both must come from the
// same sequence.
UlidGenerator& record_ids();

}  // namespace uvra::store

#include "store/ulid.hpp"

#include <sodium.h>

#include <algorithm>
#include <string_view>

#include "auth/secrets.hpp"

namespace uvra::store {

namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr int64_t kMaxTime = (int64_t{1} << 48) - 1;

std::string encode(int64_t ms, uint16_t random_high, uint64_t random_low) {
    std::string text(26, '0');
    auto time = static_cast<uint64_t>(ms);
    for (int i = 9; i >= 0; --i) {
        text[static_cast<size_t>(i)] = kAlphabet[time & 31];
        time >>= 5;
    }
    // 80 bits make 16 characters of 5 bits; the low 64 bits fill the last
    // 12 characters and 4 bits of the 13th, whose fifth bit is the high part's.
    for (int i = 25; i >= 10; --i) {
        text[static_cast<size_t>(i)] = kAlphabet[random_low & 31];
        random_low = (random_low >> 5) | (static_cast<uint64_t>(random_high & 31) << 59);
        random_high = static_cast<uint16_t>(random_high >> 5);
    }
    return text;
}

}  // namespace

std::string UlidGenerator::next(int64_t now_ms) {
    const int64_t ms = std::clamp<int64_t>(now_ms, 0, kMaxTime);
    std::lock_guard lock(mutex_);
    if (ms > last_ms_) {
        auth::ensure_sodium();
        last_ms_ = ms;
        randombytes_buf(&last_random_high_, sizeof last_random_high_);
        randombytes_buf(&last_random_low_, sizeof last_random_low_);
    } else if (++last_random_low_ == 0 && ++last_random_high_ == 0) {
        // 2^80 ids in one millisecond cannot happen, but an overflow must
        // still not sort before its predecessor: borrow the next millisecond.
        ++last_ms_;
    }
    return encode(last_ms_, last_random_high_, last_random_low_);
}

UlidGenerator& record_ids() {
    static UlidGenerator generator;
    return generator;
}

}  // namespace uvra::store

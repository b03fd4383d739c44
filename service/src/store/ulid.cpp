#include "store/ulid.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>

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

struct Decoded {
    int64_t ms = 0;
    uint16_t random_high = 0;
    uint64_t random_low = 0;
};

std::optional<Decoded> decode(std::string_view text) {
    if (text.size() != 26) return std::nullopt;
    Decoded id;
    uint64_t random_high = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t digit = kAlphabet.find(text[i]);
        if (digit == std::string_view::npos) return std::nullopt;
        if (i < 10) {
            id.ms = (id.ms << 5) | static_cast<int64_t>(digit);
        } else {
            random_high = (random_high << 5) | (id.random_low >> 59);
            id.random_low = (id.random_low << 5) | digit;
        }
    }
    if (id.ms > kMaxTime) return std::nullopt;
    id.random_high = static_cast<uint16_t>(random_high);
    return id;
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

void UlidGenerator::seed(const std::string& at_least) {
    const std::optional<Decoded> id = decode(at_least);
    if (!id) return;
    std::lock_guard lock(mutex_);
    const auto seeded = std::tie(id->ms, id->random_high, id->random_low);
    if (seeded <= std::tie(last_ms_, last_random_high_, last_random_low_)) return;
    // next() goes on from here as from an id of its own: a time not past
    // this one increments the random part.
    last_ms_ = id->ms;
    last_random_high_ = id->random_high;
    last_random_low_ = id->random_low;
}

UlidGenerator& record_ids() {
    static UlidGenerator generator;
    return generator;
}

}  // namespace uvra::store

#pragma once

#include <cstdint>
#include <string_view>

namespace uvra::core {

// Seeded 64-bit hash of the concatenation of two texts, computed without
// building the concatenation: lookups with a suffix (".html",
// "/index.html") must not allocate. Shared by the build-time table
// generator and the run-time lookup, so both sides always agree.
constexpr std::uint64_t hash_key(std::uint64_t seed, std::string_view head, std::string_view tail = {}) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (const char c : head) {
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    for (const char c : tail) {
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    // FNV alone spreads the low bits poorly for keys sharing long prefixes
    // ("/css/ui-kit/primitives/…"); a final avalanche fixes that.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace uvra::core

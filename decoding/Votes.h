// The one rule by which copies of a chunk are settled when they disagree,
// shared by the merge (Merge.cpp) and the decode pass's gap-filling across
// copies of a thumbnail (ChunkMaps.cpp):
//
// - bytes are told apart by a 64-bit hash of them (ChunkHash);
// - every copy votes once for the bytes it carries; the version with the
//   most votes wins, and a tie goes to the version whose first vote came
//   earliest. A version nobody voted for never wins over one that has
//   votes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace Module1 {

namespace votes {

inline std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 31;
    h *= 0x7FB5D329728EA185ULL;
    h ^= h >> 27;
    h *= 0x81DADEF4BC2DD44DULL;
    h ^= h >> 33;
    return h;
}

}  // namespace votes

// A 64-bit hash of `bytes` (their length included), eight bytes at a time.
inline std::uint64_t ChunkHash(std::span<const std::uint8_t> bytes) {
    using votes::Mix;
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (bytes.size() * 0xC2B2AE3D27D4EB4FULL);
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t k;
        std::memcpy(&k, p, 8);
        h = (h ^ Mix(k)) * 0x9FB21C651E98DF25ULL;
    }
    std::uint64_t k = 0;
    if (n > 0) std::memcpy(&k, p, n);
    h = (h ^ Mix(k ^ n)) * 0x9FB21C651E98DF25ULL;
    return Mix(h);
}

// The winning version of [begin, end) (not empty): `votes(v)` gives a
// version's votes, `first(v)` when its first vote came (lower is earlier).
template <class It, class Votes, class First>
It MostVoted(It begin, It end, Votes votes, First first) {
    It best = begin;
    for (It v = begin; v != end; ++v)
        if (votes(*v) > votes(*best) || (votes(*v) == votes(*best) && votes(*v) > 0 && first(*v) < first(*best)))
            best = v;
    return best;
}

}  // namespace Module1

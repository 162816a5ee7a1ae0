// Draws of the permutation analyses' own seeded generators (never the C
// library's rand, which the specified analyses share): whole numbers
// without modulo bias, and the halves of a 64-bit seed.
#ifndef ZELTA_BASE_SEEDED_DRAWS_H
#define ZELTA_BASE_SEEDED_DRAWS_H

#include <cstdint>
#include <random>

// A whole number in [0, n), n >= 1, without modulo bias: draws below the
// largest multiple of n that fits are kept.
inline std::uint64_t uniformBelow(std::mt19937_64& gen, std::uint64_t n) {
    const std::uint64_t top = ~std::uint64_t{0};
    const std::uint64_t limit = top - top % n;
    std::uint64_t x = gen();
    while (x >= limit) x = gen();
    return x % n;
}

inline std::uint32_t low32(std::uint64_t v) { return static_cast<std::uint32_t>(v & 0xFFFFFFFFu); }
inline std::uint32_t high32(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

#endif

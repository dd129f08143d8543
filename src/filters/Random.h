#pragma once

#include <chrono>
#include <cstdint>

namespace kx {

// The seed behind diffuse: SplitMix64, whose n-th output is a pure function of the seed and n.
// Diffuse draws from it only the starting states of its own fast streams (see DiffuseStreams).
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : seed_(seed) {}

    static SplitMix64 fromClock() {
        const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
        return SplitMix64(mix(std::uint64_t(now)));
    }

    // Output number n (0, 1, 2, ...) of the sequence.
    std::uint64_t at(std::uint64_t n) const { return mix(seed_ + (n + 1) * kGamma); }

    static constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ull;

    static std::uint64_t mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t seed_;
};

// xoshiro256+: four words of state, shifts, rotations and one addition per draw, no multiply,
// so four streams run side by side in one vector. Its low bits are weak, which diffuse never
// sees: it takes only the top 53 bits of each draw.
struct Xoshiro256Plus {
    std::uint64_t s[4];

    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::uint64_t next() {
        const std::uint64_t result = s[0] + s[3];
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
};

// Diffuse's draws. Each row has four streams of its own, so rows can be done in any order and
// on any thread with the same result: pixel x of row r draws u1 then u2 from stream x mod 4 of
// the row, whose word w starts as output 16r + 4 (x mod 4) + w of the seed's SplitMix64.
constexpr int kDiffuseLanes = 4;

inline Xoshiro256Plus diffuseStream(const SplitMix64& seed, std::uint64_t row, int lane) {
    Xoshiro256Plus g{};
    for (int w = 0; w < 4; ++w)
        g.s[w] = seed.at(16 * row + 4 * std::uint64_t(lane) + std::uint64_t(w));
    return g;
}

// round(4u - 2) with halves to even, from the 53-bit k of u = k / 2^53: 4u - 2 is exact in double
// precision, so the steps sit exactly at u = 1/8, 3/8, 5/8 and 7/8, and the halves -1.5 and 1.5
// go outwards to -2 and 2 while -0.5 and 0.5 go to 0.
inline int diffuseOffset(std::uint64_t draw) {
    const std::uint64_t k = draw >> 11;
    constexpr std::uint64_t eighth = std::uint64_t(1) << 50;
    return int(k > eighth) + int(k >= 3 * eighth) + int(k > 5 * eighth) + int(k >= 7 * eighth) - 2;
}

} // namespace kx

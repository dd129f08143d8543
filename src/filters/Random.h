#pragma once

#include <chrono>
#include <cstdint>

namespace kx {

// The generator behind diffuse: SplitMix64, whose n-th output is a pure function of the seed and
// n. So any stretch of the sequence can be produced without the ones before it, which lets a
// pass split its rows between threads and still give the single-threaded result.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : seed_(seed) {}

    static SplitMix64 fromClock() {
        const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
        return SplitMix64(mix(std::uint64_t(now)));
    }

    std::uint64_t seed() const { return seed_; }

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

// u in [0, 1) from the top 53 bits of a draw.
inline double unitInterval(std::uint64_t draw) {
    return double(draw >> 11) * (1.0 / 9007199254740992.0);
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

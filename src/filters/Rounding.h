#pragma once

#include <cmath>

namespace kx {

// Nearest integer, halves to the even neighbour, whatever the floating-point rounding mode.
inline double roundHalfEven(double x) {
    const double down = std::floor(x);
    const double rest = x - down;
    if (rest > 0.5)
        return down + 1.0;
    if (rest < 0.5)
        return down;
    return std::fmod(down, 2.0) == 0.0 ? down : down + 1.0;
}

} // namespace kx

#pragma once
// The program's one rounding of a double to a whole number.
#include <cmath>

namespace automation {

// The nearest whole number, a tie going to the even neighbour, whatever the current
// floating-point rounding mode. NaN and the infinities come back as they are.
inline double roundHalfEven(double d) {
    double lo = std::floor(d);
    double frac = d - lo;  // exact for every finite double
    if (frac > 0.5) return lo + 1.0;
    if (frac < 0.5) return lo;
    return std::fmod(lo, 2.0) == 0.0 ? lo : lo + 1.0;
}

}  // namespace automation

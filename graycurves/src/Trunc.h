// Real to integer by truncation toward zero, kept inside the int range (NaN gives 0) so that a
// degenerate table can never cause undefined conversions.
#pragma once

#include <cmath>
#include <limits>

namespace graycurves {

inline int TruncToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace graycurves

// The cardiothoracic lines and ratio from the fitted shapes, and the shape queries the search uses.
#pragma once

#include <string_view>
#include <vector>

#include "AppearanceModel.h"

namespace korvia::chestgauge {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

inline constexpr double kMillimetresPerWorkPixel = 1.6;

// (0, 0) without such a contour or with fewer than 2 points.
Point ContourCentre(const Shape& shape, std::string_view name);
// (-1, -1) without such a named point.
Point NamedPointOf(const Shape& shape, std::string_view name);
bool HasNamedPoint(const Shape& shape, std::string_view name);
std::vector<Point> ContourPoints(const Shape& shape, std::string_view name);

enum class LinesResult { Measured, NoHeart, NoThoraxPoint };

// Writes the 12 line values (millimetres) and the ratio. Without heart points the heart lines are 0;
// without a lung's named point the thorax line is 0; in both cases the ratio is 0.
LinesResult LinesAndRatio(const Shape& wholeChest, const Shape* leftLung, const Shape* rightLung, double lines[12],
                          double* ratio);

}  // namespace korvia::chestgauge

/*
 * Turns fitted shapes into the heart and thorax lines and their ratio. Contours and points are
 * looked up by name, and a missing one shows as an empty list or a false, from which LinesAndRatio
 * decides what to write and report. Shapes are in working pixels; the lines are converted to
 * millimetres, while the ratio needs no unit.
 */
#include "ChestLines.h"

#include <algorithm>
#include <cmath>

namespace korvia::chestgauge {
namespace {

const Contour* FindContour(const Shape& shape, std::string_view name) {
    for (const Contour& c : shape.contours) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

const NamedPoint* FindNamed(const Shape& shape, std::string_view name) {
    for (const NamedPoint& p : shape.namedPoints) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

}  // namespace

std::vector<Point> ContourPoints(const Shape& shape, std::string_view name) {
    std::vector<Point> points;
    const Contour* c = FindContour(shape, name);
    if (!c) return points;
    const int n = static_cast<int>(shape.PointCount());
    // start and end come straight from the document, so the range is cut to the points that exist;
    // a reversed range gives none.
    for (int i = std::max(c->start, 0); i < std::min(c->end, n); ++i) {
        points.push_back({shape.X(static_cast<std::size_t>(i)), shape.Y(static_cast<std::size_t>(i))});
    }
    return points;
}

Point ContourCentre(const Shape& shape, std::string_view name) {
    const std::vector<Point> points = ContourPoints(shape, name);
    // A single point is treated like a missing contour.
    if (points.size() < 2) return {};
    Point c;
    for (const Point& p : points) {
        c.x += p.x;
        c.y += p.y;
    }
    c.x /= double(points.size());
    c.y /= double(points.size());
    return c;
}

bool HasNamedPoint(const Shape& shape, std::string_view name) {
    const NamedPoint* p = FindNamed(shape, name);
    return p && p->index >= 0 && static_cast<std::size_t>(p->index) < shape.PointCount();
}

Point NamedPointOf(const Shape& shape, std::string_view name) {
    if (!HasNamedPoint(shape, name)) return {-1.0, -1.0};
    const auto i = static_cast<std::size_t>(FindNamed(shape, name)->index);
    return {shape.X(i), shape.Y(i)};
}

LinesResult LinesAndRatio(const Shape& wholeChest, const Shape* leftLung, const Shape* rightLung, double lines[12],
                          double* ratio) {
    std::fill(lines, lines + 12, 0.0);
    *ratio = 0.0;
    const std::vector<Point> heart = ContourPoints(wholeChest, "Heart");
    const double k = kMillimetresPerWorkPixel;
    double heartWidth = 0;
    if (!heart.empty()) {
        Point a = heart.front(), b = heart.front();
        for (const Point& p : heart) {
            // With strict comparisons, the first of several points equally far out gives the line
            // its height.
            if (p.x < a.x) a = p;
            if (p.x > b.x) b = p;
        }
        // The heart is split 30 percent of the way across: from 100 to 200 the midline lies at 130
        // and the parts are 30 and 70 long, each at the height of its own extreme point. Their sum
        // is the full width, so the split does not change the ratio.
        const double mx = a.x + 0.3 * (b.x - a.x);
        const double heartLines[8] = {a.x, a.y, mx, a.y, mx, b.y, b.x, b.y};
        for (int i = 0; i < 8; ++i) lines[i] = heartLines[i] * k;
        heartWidth = std::fabs(mx - a.x) + std::fabs(b.x - mx);
    }
    // A lung without its point gives no thorax line: (-1, -1) is not a position on the image.
    const bool haveLeft = leftLung && HasNamedPoint(*leftLung, "LungLeft");
    const bool haveRight = rightLung && HasNamedPoint(*rightLung, "LungRight");
    if (haveLeft && haveRight) {
        const Point l = NamedPointOf(*leftLung, "LungLeft");
        const Point r = NamedPointOf(*rightLung, "LungRight");
        const double thoraxLine[4] = {r.x, r.y, l.x, l.y};
        for (int i = 0; i < 4; ++i) lines[8 + i] = thoraxLine[i] * k;
        const double thorax = std::hypot(l.x - r.x, l.y - r.y);
        if (!heart.empty() && thorax > 0) *ratio = heartWidth / thorax;
    }
    // A missing heart is reported before a missing lung point; a thorax line that could be
    // measured is in lines by then.
    if (heart.empty()) return LinesResult::NoHeart;
    if (!haveLeft || !haveRight) return LinesResult::NoThoraxPoint;
    return LinesResult::Measured;
}

}  // namespace korvia::chestgauge

/*
 * Small geometry helpers for hit tests and clipping, with no state of their own. The two inside
 * tests take a pixel by its centre, half a unit in from its corner.
 */
#include "korvia/viewer/tools/Geometry2D.h"

#include <cmath>

namespace korvia::viewer::tools {

// Counts the edges crossed to the right of the point; an odd count means inside. The last point
// joins the first by itself. A horizontal edge fails the first condition, so yj - yi is not 0 in
// the division.
bool InsidePolygon(const POINT* p, int n, int x, int y) {
    // Sample at the pixel's centre, as a filled region covers it.
    const double px = x + 0.5, py = y + 0.5;
    bool inside = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const double xi = p[i].x, yi = p[i].y, xj = p[j].x, yj = p[j].y;
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

bool InsideEllipse(const RECT& r, int x, int y) {
    const double a = r.Width() / 2.0, b = r.Height() / 2.0;
    if (a <= 0 || b <= 0) return false;
    const double dx = (x + 0.5 - (r.left + a)) / a, dy = (y + 0.5 - (r.top + b)) / b;
    return dx * dx + dy * dy <= 1.0;
}

double Distance(POINT a, POINT b) { return std::hypot(static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y)); }

// Cohen-Sutherland clipping, done in place: (0, 5)-(20, 5) in a box from 0 to 10 ends at (10, 5).
// The ends may have changed even when accepted stays false.
void ClipSegmentToRect(double& x1, double& y1, double& x2, double& y2, double xmin, double xmax, double ymin,
                       double ymax, bool& accepted) {
    enum { kAbove = 1, kBelow = 2, kRight = 4, kLeft = 8 };
    auto code = [&](double x, double y) {
        int c = 0;
        if (y > ymax) c |= kAbove;
        else if (y < ymin) c |= kBelow;
        if (x > xmax) c |= kRight;
        else if (x < xmin) c |= kLeft;
        return c;
    };
    accepted = false;
    int c1 = code(x1, y1), c2 = code(x2, y2);
    for (int guard = 0; guard < 16; ++guard) {
        if (!(c1 | c2)) {
            accepted = true;
            return;
        }
        // Both ends lie beyond the same side, so nothing can be visible.
        if (c1 & c2) return;
        const int c = c1 ? c1 : c2;
        double x = 0, y = 0;
        if (c & kAbove) x = x1 + (x2 - x1) * (ymax - y1) / (y2 - y1), y = ymax;
        else if (c & kBelow) x = x1 + (x2 - x1) * (ymin - y1) / (y2 - y1), y = ymin;
        else if (c & kRight) y = y1 + (y2 - y1) * (xmax - x1) / (x2 - x1), x = xmax;
        else y = y1 + (y2 - y1) * (xmin - x1) / (x2 - x1), x = xmin;
        if (c == c1) x1 = x, y1 = y, c1 = code(x1, y1);
        else x2 = x, y2 = y, c2 = code(x2, y2);
    }
}

}  // namespace korvia::viewer::tools

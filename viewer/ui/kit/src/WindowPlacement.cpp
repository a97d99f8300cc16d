/*
 * Shifts a window rectangle, without resizing it, until enough of it lies on the screen to be
 * grabbed.
 */
#include "korvia/viewer/kit/WindowPlacement.h"

#include <utility>

namespace korvia::viewer::kit {

PlacementRect CorrectPlacement(PlacementRect r, const ScreenMetrics& m) {
    const int s = m.smallButtonWidth, c = m.captionHeight, half = c / 2;
    const int bottom = m.y + m.height;
    // Six button widths stay visible at either side: with x 0, width 1000 and s 20, left may be at
    // most 880.
    int maxLeft = m.x + m.width - 6 * s;
    if (m.taskBarEdge == TaskBarEdge::Right) maxLeft -= m.taskBar.right - m.taskBar.left;
    int maxCaption = bottom + half;
    if (m.taskBarEdge == TaskBarEdge::Bottom) maxCaption -= m.taskBar.bottom - m.taskBar.top;
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    auto moveX = [&r](int dx) {
        r.left += dx;
        r.right += dx;
    };
    auto moveY = [&r](int dy) {
        r.top += dy;
        r.bottom += dy;
    };
    // The moves run in sequence, so where limits conflict the later one wins.
    if (r.right < m.x + 6 * s) moveX(m.x + 6 * s - r.right);
    if (r.top < m.y - half) moveY(m.y - half - r.top);
    if (r.left > maxLeft) moveX(maxLeft - r.left);
    if (r.top + c > maxCaption) moveY(maxCaption - (r.top + c));
    return r;
}

}  // namespace korvia::viewer::kit

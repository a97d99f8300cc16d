#include "korvia/viewer/app/AutoHide.h"

#include <algorithm>

namespace korvia::viewer::app {

AutoHideStep DecideAutoHide(const ScreenRect& c, int h, int frameWidth, int frameHeight, int x, int y, bool barVisible,
                            const ScreenRect& bar) {
    AutoHideStep step;
    const bool inside = c.left < x && x < c.right - 1 && c.top < y && y < c.bottom - h;
    if (inside) {
        // A margin around the bar, wider above it, keeps it up while the cursor moves onto it.
        const bool nearBar = x >= bar.left - 5 && x < bar.right + 5 && y >= bar.top - 25 && y < bar.bottom + 5;
        step.hide = barVisible && !nearBar;
        return step;
    }
    if (barVisible) return step;
    if (x <= c.left) step.edge = AutoHideEdge::Left;
    else if (x >= c.right - 1) step.edge = AutoHideEdge::Right;
    else if (y <= c.top) step.edge = AutoHideEdge::Top;
    else step.edge = AutoHideEdge::Bottom;
    step.vertical = step.edge == AutoHideEdge::Left || step.edge == AutoHideEdge::Right;
    step.wrapLength = step.vertical ? frameHeight - 80 : frameWidth - 80;
    return step;
}

ScreenPoint PlaceAlongEdge(AutoHideEdge edge, const ScreenRect& c, int h, int x, int y, int width, int height) {
    ScreenPoint at;
    if (edge == AutoHideEdge::Left || edge == AutoHideEdge::Right) {
        at.y = std::max(std::min(y - height / 2, c.bottom - h - 26 - height), c.top);
        at.x = edge == AutoHideEdge::Left ? c.left : c.right - width;
    } else if (edge == AutoHideEdge::Top || edge == AutoHideEdge::Bottom) {
        at.x = std::max(std::min(x - width / 2, c.right - 5 - width), c.left);
        at.y = edge == AutoHideEdge::Top ? c.top : c.bottom - height - h - 20;
    }
    return at;
}

}  // namespace korvia::viewer::app

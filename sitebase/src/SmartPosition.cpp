#include "korvia/sitebase/SmartPosition.h"

namespace korvia::sitebase {

SmartRect PlaceAtCursor(const SmartRect& window, SmartPoint cursor, const SmartRect& workArea) {
    int w = window.right - window.left;
    int h = window.bottom - window.top;
    SmartRect r{cursor.x - w / 2, cursor.y - h / 2, 0, 0};
    r.right = r.left + w;
    r.bottom = r.top + h;
    auto shift = [&r](int dx, int dy) {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    };
    if (r.right > workArea.right) shift(workArea.right - r.right, 0);
    if (r.bottom > workArea.bottom) shift(0, workArea.bottom - r.bottom);
    if (r.left < workArea.left) shift(workArea.left - r.left, 0);
    if (r.top < workArea.top) shift(0, workArea.top - r.top);
    return r;
}

}  // namespace korvia::sitebase

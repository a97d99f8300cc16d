// Where a dialog that places itself at the mouse cursor goes: centred on the cursor, kept inside
// the work area of the cursor's monitor. Rectangles are [left, right) x [top, bottom).
#pragma once

#include <cstdint>

namespace korvia::sitebase {

enum SmartPositionMethod : std::int32_t {
    SMART_POSITION_NONE = 0,
    SMART_POSITION_AT_CURSOR = 1,
};

struct SmartRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const SmartRect&) const = default;
};

struct SmartPoint {
    int x = 0;
    int y = 0;
};

// The window's new rectangle, its size kept. A window larger than the work area ends aligned
// with the work area's left and top edges.
SmartRect PlaceAtCursor(const SmartRect& window, SmartPoint cursor, const SmartRect& workArea);

}  // namespace korvia::sitebase

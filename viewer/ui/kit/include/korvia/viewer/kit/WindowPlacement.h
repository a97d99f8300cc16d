// The correction of a stored window rectangle, so that a window placed on a screen that is gone
// or under a task bar can still be reached: enough of it stays on the screens, its caption stays
// visible and it keeps clear of a task bar at the right or bottom edge.
#pragma once

namespace korvia::viewer::kit {

struct PlacementRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PlacementRect&) const = default;
};

enum class TaskBarEdge { None, Left, Top, Right, Bottom };

struct ScreenMetrics {
    // the virtual screen: all screens together
    int x = 0, y = 0, width = 0, height = 0;
    int smallButtonWidth = 16;  // the width of a small caption button
    int captionHeight = 23;
    TaskBarEdge taskBarEdge = TaskBarEdge::None;
    PlacementRect taskBar;
};

PlacementRect CorrectPlacement(PlacementRect rect, const ScreenMetrics& screen);

}  // namespace korvia::viewer::kit

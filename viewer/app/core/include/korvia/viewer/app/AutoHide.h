// The auto-hiding main toolbar: while it floats it hides when the cursor is inside the frame and
// away from it, and comes out along the edge the cursor reaches. Screen coordinates.
#pragma once

namespace korvia::viewer::app {

struct ScreenRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const ScreenRect&) const = default;
};

enum class AutoHideEdge { None, Left, Right, Top, Bottom };

struct AutoHideStep {
    bool hide = false;
    AutoHideEdge edge = AutoHideEdge::None;  // float the bar along it and show it
    bool vertical = false;                   // its buttons wrap into columns
    int wrapLength = 0;                      // the length the buttons wrap to
};

// One look of the watch: the frame's client rectangle, the status bar's height, the frame's
// window size, the cursor, and the bar as it stands (its window rectangle when visible).
AutoHideStep DecideAutoHide(const ScreenRect& client, int statusHeight, int frameWidth, int frameHeight, int x, int y,
                            bool barVisible, const ScreenRect& bar);

struct ScreenPoint {
    int x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};
// Where the bar (wrapped already, of the given size) floats along the edge for the cursor.
ScreenPoint PlaceAlongEdge(AutoHideEdge edge, const ScreenRect& client, int statusHeight, int x, int y, int barWidth,
                           int barHeight);

}  // namespace korvia::viewer::app

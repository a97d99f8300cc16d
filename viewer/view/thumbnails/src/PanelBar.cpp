/*
 * Turns preference texts into a grid and a grid into pixel sizes. CountText yields 0 for unusable
 * text, PreferredGrid passes that on as rows or columns, and ComputeSize answers it with the
 * default 200 x 200.
 */
#include "korvia/viewer/thumbnails/PanelBar.h"

#include <algorithm>

namespace korvia::viewer::thumbnails {

int CountText(const std::string& text) {
    for (int n = 1; n <= 10; ++n)
        if (text == std::to_string(n)) return n;
    return 0;
}

GridCount PreferredGrid(const PanelPreferences& p, int n) {
    GridCount g;
    if (p.fixedGrid) {
        g.rows = CountText(p.rows);
        g.columns = CountText(p.columns);
    } else if (p.maxRows) {
        g.rows = CountText(p.maxRowsCount);
        // Rounds up so that no thumbnail is left out: 7 thumbnails in 3 rows need (7 + 2) / 3 = 3
        // columns. The test for 0 rows comes first because it guards the division.
        g.columns = g.rows <= 0 ? 0 : n < g.rows ? 1 : (n + g.rows - 1) / g.rows;
    } else if (p.maxColumns) {
        g.columns = CountText(p.maxColumnsCount);
        if (g.columns > 0 && n >= g.columns) g.rows = (n + g.columns - 1) / g.columns;
    }
    return g;
}

Size ComputeSize(const SheetMetrics& s, int rows, int columns) {
    if (!s.valid || rows <= 0 || columns <= 0) return {};
    const int width = (s.thumbWidth + 12) * columns + 7 + 2 * s.dx + 4;
    const int r = static_cast<int>(s.tabRowHeights.size());
    int dy = s.dy;
    // Takes off every tab row but the last: heights 20 and 20 turn a dy of 30 into 10.
    for (int i = 0; i + 1 < r; ++i) dy -= s.tabRowHeights[static_cast<std::size_t>(i)];
    int tabs = 0;
    for (int h : s.tabRowHeights) tabs += h;
    return {std::max(width, s.buttonSpan), tabs + 2 * dy + (s.thumbHeight + 32) * rows + 7};
}

int DockedVerticalWidth(int dx, int dockedMinimum) { return std::max(dockedMinimum, 2 * dx + 93); }

Size FloatingMinimum(const SheetMetrics& s, int platformMinimumHeight) {
    return {std::max(s.buttonSpan, s.thumbWidth + 34 + 2 * s.dx), std::max(platformMinimumHeight, 2 * s.thumbHeight + 74)};
}

}  // namespace korvia::viewer::thumbnails

// The thumbnail panel bar's size rules: the preferred rows and columns from the user's
// THUMBNAILPANEL preferences and the size of a grid of thumbnails with the sheet's tabs.
#pragma once

#include <string>
#include <vector>

namespace korvia::viewer::thumbnails {

struct PanelPreferences {
    bool fixedGrid = true;  // TNROWSXCOLS
    std::string rows = "2", columns = "2";  // TNROWS, TNCOLS
    bool maxRows = false;   // TNMAXROWS
    std::string maxRowsCount = "2";  // TNCOMBOMAXROWS
    bool maxColumns = false;  // TNMAXCOLS
    std::string maxColumnsCount = "2";  // TNCOMBOMAXCOLS
};

// "1" to "10"; any other text counts as 0.
int CountText(const std::string& text);

struct GridCount {
    int rows = 1, columns = 4;
};
// The preferred grid for n thumbnails on the active page.
GridCount PreferredGrid(const PanelPreferences& preferences, int thumbnails);

// What ComputeSize reads of the sheet and its active page.
struct SheetMetrics {
    bool valid = true;   // frame, sheet, active page and tab control exist
    int thumbWidth = 200, thumbHeight = 200;
    int dx = 0, dy = 0;  // drawing area's offset in the sheet
    std::vector<int> tabRowHeights;  // one per tab row
    int buttonSpan = 0;
};
struct Size {
    int width = 200, height = 200;
    bool operator==(const Size&) const = default;
};
Size ComputeSize(const SheetMetrics& sheet, int rows, int columns);
// The width of a bar docked on the left or right.
int DockedVerticalWidth(int dx, int dockedMinimum);
// The smallest size of a floating bar.
Size FloatingMinimum(const SheetMetrics& sheet, int platformMinimumHeight);

}  // namespace korvia::viewer::thumbnails

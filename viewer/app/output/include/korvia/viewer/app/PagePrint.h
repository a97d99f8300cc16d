// Printing the marked images on pages of the desktop's printer: a grid of rows x columns cells
// per page from the user's preferences, each image as large as its screen tile allows in its cell.
#pragma once

namespace korvia::viewer::app {

inline constexpr unsigned kTextNothingMarkedToPrintPages = 905, kTextPrintMemory = 452;

struct PageGrid {
    int rows = 2, columns = 2;
    // A preference of 0 or less would leave no cell: such a grid prints one image a page.
    PageGrid(int r, int c) : rows(r > 0 ? r : 1), columns(c > 0 ? c : 1) {}
    int PerPage() const { return rows * columns; }
    int Pages(int images) const { return images <= 0 ? 0 : (images + PerPage() - 1) / PerPage(); }
};

struct CellRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// Cell k of the page (row-major), 5 device pixels in from its borders.
CellRect PageCell(const PageGrid& grid, int pageWidth, int pageHeight, int k);
// Where a screen tile of tw x th goes in a cell of w x h: scaled by the smaller ratio and centred
// along the other axis. A tile of no size takes the whole cell.
CellRect FitTileInCell(double tileWidth, double tileHeight, int cellWidth, int cellHeight);

}  // namespace korvia::viewer::app

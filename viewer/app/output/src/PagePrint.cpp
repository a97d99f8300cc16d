/*
 * Computes the rectangles for printing tiles on a page: PageCell finds the k-th cell of a grid,
 * and FitTileInCell places a tile centred in a w by h cell without distorting it.
 */
#include "korvia/viewer/app/PagePrint.h"

namespace korvia::viewer::app {

// Cells run left to right, then down, with k from 0, and lose 5 units on each side. On a 200 by
// 300 page with 2 columns and 3 rows, k = 3 gives {105, 105, 195, 195}. The grid must have at
// least one column and row, as both are divisors.
CellRect PageCell(const PageGrid& grid, int pageWidth, int pageHeight, int k) {
    const int cellW = pageWidth / grid.columns, cellH = pageHeight / grid.rows;
    const int c = k % grid.columns, r = k / grid.columns;
    return {c * cellW + 5, r * cellH + 5, (c + 1) * cellW - 5, (r + 1) * cellH - 5};
}

// The smaller scale wins. A 100 by 200 tile in a 100 by 100 cell has sx = 1 and sy = 0.5, so it
// becomes 50 wide with left = 25: {25, 0, 75, 100}. A tile without size gets the whole cell.
CellRect FitTileInCell(double tw, double th, int w, int h) {
    if (tw <= 0 || th <= 0) return {0, 0, w, h};
    const double sx = w / tw, sy = h / th;
    if (sy < sx) {
        const int left = static_cast<int>((w - tw * sy) * 0.5);
        return {left, 0, static_cast<int>(tw * sy + left), static_cast<int>(th * sy)};
    }
    const int top = static_cast<int>((h - th * sx) * 0.5);
    return {0, top, static_cast<int>(tw * sx), static_cast<int>(th * sx + top)};
}

}  // namespace korvia::viewer::app

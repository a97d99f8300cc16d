// The tick box that the builder's lists draw in their tick cells: a white square with a sunken
// edge, a black tick when ticked, and the cell's text beside it.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QPainter;
class QPalette;

namespace korvia::protocols::controls {

// The box of a cell: as high as the cell less one pixel, from its top; 9 pixels in from the
// left with a text beside it, else centred (one pixel to the left).
QRect TickBoxRect(const QRect& cell, bool hasText);

// Fills the cell with `background`, draws the box, the tick when `ticked` and `text` 4 pixels
// right of the box, vertically centred, in `textColour`.
void PaintTickCell(QPainter& painter, const QRect& cell, const QPalette& palette, const QColor& background, bool ticked,
                   const QString& text, const QColor& textColour);

}  // namespace korvia::protocols::controls

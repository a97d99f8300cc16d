/*
 * Computes where a tick box sits in a list cell and paints the cell from back to front:
 * background, box, sunken edge, tick and text. The painter's state is restored at the end.
 */
#include "korvia/protocols/controls/TickBox.h"

#include <QPainter>
#include <QPalette>
#include <qdrawutil.h>

namespace korvia::protocols::controls {

QRect TickBoxRect(const QRect& cell, bool hasText) {
    const int side = cell.height() - 1;
    // For a cell 40 wide and 17 high at x 0 the side is 16, so the box starts at 9 with text and
    // at 11 without.
    const int left = hasText ? cell.left() + 9 : cell.left() + (cell.width() - side) / 2 - 1;
    return QRect(left, cell.top(), side, side);
}

void PaintTickCell(QPainter& painter, const QRect& cell, const QPalette& palette, const QColor& background, bool ticked,
                   const QString& text, const QColor& textColour) {
    painter.save();
    painter.fillRect(cell, background);
    const QRect box = TickBoxRect(cell, !text.isEmpty());
    painter.fillRect(box, Qt::white);
    qDrawWinPanel(&painter, box.translated(1, 0), palette, true, nullptr);
    if (ticked) {
        // seven strokes three pixels long: four going down to the left, three going up
        const QPoint start = box.topLeft() + QPoint(9, 3);
        // The tick starts 9 pixels in, so a box less than 10 pixels wide gets none.
        if (start.x() >= box.left() && start.x() <= box.right()) {
            QPoint at = start;
            for (int i = 0; i < 7; ++i) {
                painter.fillRect(QRect(at, QSize(1, 3)), Qt::black);
                at += QPoint(-1, i < 3 ? 1 : -1);
            }
        }
    }
    if (!text.isEmpty()) {
        painter.setPen(textColour);
        // QRect::right() is the last pixel inside, so the text starts 5 past it, leaving 4 free,
        // and the room ends exactly at the cell's right edge.
        const QRect room(box.right() + 1 + 4, cell.top(), cell.right() - box.right() - 4, cell.height());
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    painter.restore();
}

}  // namespace korvia::protocols::controls

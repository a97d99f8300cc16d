#include "korvia/viewer/app/qt/PagePainter.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>

#include <algorithm>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/SeriesNode.h"

namespace korvia::viewer::app::qt {

namespace {

constexpr double kDrawLimit = 2048;

// The image drawn at w x h printer pixels from copies of its display state (window, flips, graphics)
// at zoom 1 without pan: it fills the tile's shape in its cell; the view keeps its own state.
QImage DrawItem(const PageItem& item, int w, int h) {
    CSeriesSettings settings(*item.settings);
    CImageAttributes attributes(&settings, *item.attributes, 0, 1);
    settings.zoom = attributes.zoom = 1;
    settings.panX = settings.panY = attributes.panX = attributes.panY = 0;
    settings.zoomMode = attributes.zoomMode = 0;
    OverlayOptions options;
    options.ShowText = false;
    std::vector<unsigned char> bits;
    if (w <= 0 || h <= 0 || !item.image->RenderToDC(bits, &settings, &attributes, &options, 1, w, h)) return {};
    // The drawing leaves the fourth byte 0, but an RGB32 image must hold 0xff there: scaled and
    // smoothed (the preview, a printer's driver) such pixels come out wrong.
    for (std::size_t i = 3; i < bits.size(); i += 4) bits[i] = 0xff;
    // the bitmap's rows run bottom-up
    return QImage(bits.data(), w, h, w * 4, QImage::Format_RGB32).mirrored();
}

}  // namespace

bool PaintPages(QPrinter& printer, const std::vector<PageItem>& items, const PageGrid& grid,
                const std::function<void(const PageItem&)>& printed) {
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    const int pages = grid.Pages(static_cast<int>(items.size()));
    bool whole = true;
    for (int p = 0; p < pages; ++p) {
        if (p > 0 && !printer.newPage()) {
            whole = false;
            break;
        }
        for (int k = 0; k < grid.PerPage(); ++k) {
            const std::size_t index = static_cast<std::size_t>(p * grid.PerPage() + k);
            if (index >= items.size()) break;
            const PageItem& item = items[index];
            const CellRect cell = PageCell(grid, page.width(), page.height(), k);
            item.image->LoadAttributes();
            const double tw = item.tileWidth > 0 ? item.tileWidth : item.image->columns;
            const double th = item.tileHeight > 0 ? item.tileHeight : item.image->rows;
            const CellRect at = FitTileInCell(tw, th, cell.Width(), cell.Height());
            const QRect target(cell.left + at.left, cell.top + at.top, at.Width(), at.Height());
            // black where the cell is not covered by the image, as the tile shows it on screen
            painter.fillRect(QRect(cell.left, cell.top, cell.Width(), cell.Height()), Qt::black);
            // drawn at most kDrawLimit pixels on its long side and stretched to the cell by the
            // painter: the printer's resolution adds memory, not detail, past the screen's pixels
            const double limit = std::min(1.0, kDrawLimit / std::max(1.0, static_cast<double>(std::max(target.width(), target.height()))));
            const QImage picture = DrawItem(item, std::max(1, static_cast<int>(target.width() * limit)),
                                            std::max(1, static_cast<int>(target.height() * limit)));
            if (item.image->CannotBeRead()) {
                // the cell names the image its source could not give, not the failure's picture
                painter.setPen(Qt::white);
                painter.drawText(QRect(cell.left, cell.top, cell.Width(), cell.Height()), Qt::AlignCenter | Qt::TextWordWrap,
                                 QString::fromStdString(item.image->UnreadableText()));
                continue;
            }
            if (picture.isNull()) {
                painter.setPen(Qt::white);
                painter.drawText(QRect(cell.left, cell.top, cell.Width(), cell.Height()), Qt::TextWordWrap,
                                 QString::fromStdString(ViewerText(kTextPrintMemory)));
                whole = false;
                continue;
            }
            painter.drawImage(target, picture);
            if (printed) printed(item);
        }
    }
    painter.end();
    return whole;
}

}  // namespace korvia::viewer::app::qt

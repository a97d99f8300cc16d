// The marked images painted on the pages of a desktop printer (or its preview, or a PDF file):
// the page grid's cells in order, each image as large as its screen tile allows in its cell.
#pragma once

#include <functional>
#include <vector>

#include "korvia/viewer/app/PagePrint.h"

class QPrinter;

namespace korvia::viewer {
class CImage;
class CSeriesSettings;
class CImageAttributes;
}  // namespace korvia::viewer

namespace korvia::viewer::app::qt {

struct PageItem {
    CImage* image = nullptr;
    CSeriesSettings* settings = nullptr;
    CImageAttributes* attributes = nullptr;
    // The screen tile the image is shown in; 0: not shown, its own size is taken.
    double tileWidth = 0, tileHeight = 0;
};

// Paints every page; `printed` hears each item drawn (the audit entry). False when a page could
// not be started or an image not drawn (the page then tells why in its cell).
bool PaintPages(QPrinter& printer, const std::vector<PageItem>& items, const PageGrid& grid,
                const std::function<void(const PageItem&)>& printed = {});

}  // namespace korvia::viewer::app::qt

#include "korvia/viewer/app/PrintRender.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/SeriesNode.h"

namespace korvia::viewer::app {

namespace {

// One row of blue, green, red, unused bytes as grey. A film has tens of millions of pixels: the
// words are read whole so that the loop runs on vectors (this file is built with a vectoriser
// that allows a scalar tail).
void GreyRow(const unsigned char* __restrict from, std::uint8_t* __restrict to, int columns) {
    for (int x = 0; x < columns; ++x) {
        std::uint32_t word;
        std::memcpy(&word, from + 4 * x, 4);
        const std::uint32_t blue = word & 255, green = word >> 8 & 255, red = word >> 16 & 255;
        to[x] = static_cast<std::uint8_t>((red * 11 + green * 16 + blue * 5) >> 5);
    }
}

}  // namespace

std::optional<GreyPicture> RenderPrintPicture(CImage& image, const CSeriesSettings& source,
                                              const CImageAttributes& sourceAttributes, ScalePair scale,
                                              std::optional<std::pair<int, int>> screen) {
    image.LoadAttributes();
    int rows = static_cast<int>(image.rows * scale.row), columns = static_cast<int>(image.columns * scale.column);
    if (screen) {
        columns = screen->first + 4 - screen->first % 4;
        rows = screen->second + screen->second % 2;
    }
    if (columns % 2) ++columns;
    if (rows <= 0 || columns <= 0 || rows > 65535 || columns > 65535) return std::nullopt;
    CSeriesSettings settings(source);
    CImageAttributes attributes(&settings, sourceAttributes, 0, 1);
    if (!screen) {
        settings.zoom = 1, settings.panX = settings.panY = 0;
        attributes.zoom = 1, attributes.panX = attributes.panY = 0;
    } else {
        attributes.zoom = sourceAttributes.zoom, attributes.panX = sourceAttributes.panX, attributes.panY = sourceAttributes.panY;
    }
    settings.zoomMode = attributes.zoomMode = 0;
    OverlayOptions options;
    options.ShowText = false;
    std::vector<unsigned char> bits;
    if (!image.RenderToDC(bits, &settings, &attributes, &options, 1, columns, rows)) return std::nullopt;
    GreyPicture out;
    out.rows = rows, out.columns = columns;
    out.pixels.resize(static_cast<std::size_t>(rows) * columns);
    for (int y = 0; y < rows; ++y) {
        // the bitmap's rows run bottom-up
        GreyRow(&bits[static_cast<std::size_t>(rows - 1 - y) * columns * 4], &out.pixels[static_cast<std::size_t>(y) * columns],
                columns);
    }
    return out;
}

}  // namespace korvia::viewer::app

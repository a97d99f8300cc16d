#include "korvia/viewer/app/PrintRender.h"

#include <vector>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/SeriesNode.h"

namespace korvia::viewer::app {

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
        const unsigned char* src = &bits[static_cast<std::size_t>(rows - 1 - y) * columns * 4];
        std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * columns];
        for (int x = 0; x < columns; ++x)
            dst[x] = static_cast<std::uint8_t>((src[4 * x + 2] * 11 + src[4 * x + 1] * 16 + src[4 * x] * 5) / 32);
    }
    return out;
}

}  // namespace korvia::viewer::app

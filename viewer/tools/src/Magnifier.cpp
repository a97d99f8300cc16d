/*
 * Draws the part of an image around the cursor, enlarged, into the tool's own bitmap. Update takes
 * the tile's display state, derives a zoom, pans so that the cursor's point lands in the middle,
 * and draws through temporary copies of the settings. This overwrites the transforms of the image
 * and its graphics, so the tile's transform is saved first and put back at the end.
 */
#include "korvia/viewer/tools/Magnifier.h"

#include <mutex>

#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/tools/ImageGraphics.h"

namespace korvia::viewer::tools {

// Consecutive commands give even factors: 2, 4, 6 and so on. A command outside the range leaves
// factor unchanged.
bool CMagnificationTool::SetFactorCommand(int command) {
    if (command < ids::kMagnifyFirst || command > ids::kMagnifyLast) return false;
    factor = static_cast<float>(2 * (command - ids::kMagnifyFirst + 1));
    return true;
}

// Spreads 236 greys evenly over 0 to 255, with three equal colour bytes: entry 0 is 0, entry 100
// is 108, entry 235 is 255.
std::vector<std::uint32_t> CMagnificationTool::GreyPalette() {
    std::vector<std::uint32_t> palette(236);
    for (int i = 0; i < 236; ++i) {
        const auto v = static_cast<std::uint32_t>(i / 235.0 * 255);
        palette[static_cast<std::size_t>(i)] = v << 16 | v << 8 | v;
    }
    return palette;
}

void CMagnificationTool::ComputeZoom(const CImage& image, int tileFitMode, float tileZoom, float& drawZoom,
                                     int& fitMode) const {
    const int w = clientWidth, h = clientHeight;
    if (tileFitMode == 0 && image.columns > 0 && image.rows > 0 && w > 0 && h > 0) {
        // A fitted tile: the window's own fit is undone so that the factor multiplies the tile's.
        const float fit = w < h ? static_cast<float>(w) / image.columns : static_cast<float>(h) / image.rows;
        const float z = factor * (w < h ? static_cast<float>(image.columns) / w : static_cast<float>(image.rows) / h);
        // The size ratios cancel, leaving factor * tileZoom: 512 columns in a window 256 wide and
        // 300 high, with factor 4 and tile zoom 1, give 8 * 1 * 0.5 = 4.
        drawZoom = z * tileZoom * fit;
        fitMode = 0;
    } else {
        drawZoom = factor;
        fitMode = 2;
    }
}

bool CMagnificationTool::Update(CImage* image, CSeriesSettings* settings, int x, int y, int tileRow, int tileColumn,
                                CImageAttributes* attributes) {
    if (!image || !settings) return false;
    const int slot = tileRow * CSeriesSettings::kTileColumns + tileColumn;
    // Attributes passed in win over the tile's. A slot outside the table leaves them null, and the
    // settings alone are used.
    if (!attributes && slot >= 0 && slot < CSeriesSettings::kTiles) attributes = settings->tileAttributes[static_cast<std::size_t>(slot)];
    // Key-image series keep a display state per image.
    const bool own = attributes && settings->series && settings->series->GetSeriesType() == CSeriesNode::SERIES_KEY_IMAGES;
    const int tileFit = own ? attributes->zoomMode : settings->zoomMode;
    const float tileZoom = own ? attributes->zoom : settings->zoom;
    float zoom = 0;
    int fitMode = 0;
    ComputeZoom(*image, tileFit, tileZoom, zoom, fitMode);

    // The point under the cursor, through the tile's transform of the image's last drawing.
    const CTransform tile = *image;
    const POINT p = tile.ScreenToImage(x, y);
    const int w = clientWidth, h = clientHeight;
    // This pass has no pan and only shows where the cursor's point would land. lastPan then moves
    // it to the centre: in a 200 by 200 window, (130,90) needs (-30,10).
    Set(0, 0, image->columns, image->rows, 0, 0, w, h, zoom, 0, 0, own ? attributes->flipX : settings->flipX,
        own ? attributes->flipY : settings->flipY, own ? attributes->rotation : settings->rotation, image, fitMode);
    const POINT q = ImageToScreen(p.x, p.y);
    lastPan = {w / 2 - q.x, h / 2 - q.y};
    lastZoom = zoom;

    const int bpp = BitsPerPixel(*image, paletteDisplay);
    const SIZE size = BitmapSize(w, h);
    // The buffer is kept between calls until the bit depth changes or bitmapReady is 0, so a
    // resize has to clear bitmapReady.
    if (!bitmapReady || bpp != lastBitsPerPixel_) {
        header = {};
        header.biWidth = size.cx;
        header.biHeight = size.cy;
        header.biBitCount = static_cast<std::uint16_t>(bpp);
        header.biSizeImage = static_cast<std::uint32_t>(bpp / 8 * size.cx * size.cy);
        bits.assign(header.biSizeImage, 0);
        bitmapReady = 1;
        lastBitsPerPixel_ = bpp;
    }

    // Working on copies leaves the tile's own zoom and pan alone. The pan is divided by the zoom:
    // -30 at zoom 2 becomes -15.
    CSeriesSettings copy(*settings);
    copy.zoom = zoom, copy.zoomMode = fitMode;
    copy.panX = static_cast<int>(lastPan.x / zoom), copy.panY = static_cast<int>(lastPan.y / zoom);
    std::unique_ptr<CImageAttributes> temporary;
    if (attributes) {
        temporary = std::make_unique<CImageAttributes>(&copy, *attributes, 0, 0);
        temporary->zoom = zoom, temporary->zoomMode = fitMode;
        temporary->panX = copy.panX, temporary->panY = copy.panY;
    }

    RECT target{0, 0, w, h};
    OverlayOptions options;
    options.ShowText = false;
    {
        std::lock_guard<std::recursive_mutex> hold(image->GetPixelLock());
        CBufferDC dc(bits.data(), size.cx, size.cy, bpp);
        image->Draw(&dc, &target, &header, bits.data(), &copy, 0, 1, 0, 1, 1, &options, 1, tileRow, tileColumn, 2,
                    temporary.get(), 0, 1, 0, nullptr);
        // Painted into the same bits after the image, which would otherwise cover the graphics.
        if (ImageGraphics* graphics = FindGraphics(attributes); graphics && Display().bitmapDC) {
            std::unique_ptr<CDC> painter = Display().bitmapDC(bits.data(), size.cx, size.cy, bpp);
            DrawMeasurements(*painter, *image, *graphics, kDrawStandard, {});
            DrawAnnotations(*painter, *image, *graphics, kDrawStandard, {});
        }
    }
    // The tile keeps its own transform: graphics and hit tests read it.
    static_cast<CTransform&>(*image) = tile;
    // Drawing left the magnifier's transform in the graphics. This has to follow the restore
    // above, since they read the image's transform.
    if (ImageGraphics* graphics = FindGraphics(attributes))
        graphics->ForEach([&](InteractiveGraphic* g) { g->SetTransformFrom(*image); });
    ++renders;
    return true;
}

}  // namespace korvia::viewer::tools

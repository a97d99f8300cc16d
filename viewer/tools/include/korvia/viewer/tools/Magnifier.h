// The magnifier: the part of the image under the cursor, with its graphics, at 2, 4, 6 or 8
// times the tile's magnification, rendered by the image's own drawing into a bitmap that the
// window shows. The window itself is the widget's; this holds the rendering.
#pragma once

#include <cstdint>
#include <vector>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/tools/Graphic.h"

namespace korvia::viewer {
class CSeriesSettings;
}

namespace korvia::viewer::tools {

class CMagnificationTool : public CTransform {
public:
    // Commands kMagnifyFirst to kMagnifyLast give 2, 4, 6 and 8; false for any other command.
    bool SetFactorCommand(int command);
    // The window's top-left corner for the cursor at (x, y).
    void MoveTo(int x, int y) { windowPosition = {x - 150, y - 150}; }
    void SetClientSize(int width, int height) { clientWidth = width, clientHeight = height; }
    // Each side rounded down to a multiple of 4, plus 4.
    static SIZE BitmapSize(int width, int height) { return {width / 4 * 4 + 4, height / 4 * 4 + 4}; }
    static int BitsPerPixel(const CImage& image, bool paletteDisplay) {
        return !paletteDisplay && (image.IsRGB() || image.IsYBR()) ? 32 : 8;
    }
    // The 236 grey entries of the palette of 8-bit displays, 0x00RRGGBB.
    static std::vector<std::uint32_t> GreyPalette();
    // The zoom and fit mode of the drawing for a tile shown with that fit mode and zoom.
    void ComputeZoom(const CImage& image, int tileFitMode, float tileZoom, float& drawZoom, int& fitMode) const;

    // Renders around screen point (x, y) of the tile (the image as last drawn there). Nothing
    // without an image or settings.
    bool Update(CImage* image, CSeriesSettings* settings, int x, int y, int tileRow, int tileColumn,
                CImageAttributes* attributes);

    float factor = 4.0f;
    int bitmapReady = 0;
    int skipPaint = 0;
    bool paletteDisplay = false;
    POINT windowPosition{};
    int clientWidth = 296, clientHeight = 296;
    BITMAPINFOHEADER header;
    std::vector<unsigned char> bits;
    int renders = 0;
    POINT lastPan{};
    float lastZoom = 0;

private:
    int lastBitsPerPixel_ = 0;
};

}  // namespace korvia::viewer::tools

// A tile drawn over the renderer's own bitmap is cleared only around what the renderer wrote in
// full: the pixels must be those of a tile cleared whole and then drawn, whether the image lies
// inside the tile, runs past it, is panned off it or is drawn through the cache; on grey and
// colour bitmaps, with the tile inside a larger one, and outside the tile nothing changes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DeviceContext.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/SeriesNode.h"

using namespace korvia::viewer;
using korvia::dsx::FakeDSXFactory;
using korvia::dsx::FakeDSXHeader;
using korvia::dsx::FakeDSXSource;

namespace {

// Paints the same bitmap as a CBufferDC but is none, so the drawing clears the whole tile first.
class WholeClearDC : public CDC {
public:
    WholeClearDC(unsigned char* bits, int width, int height, int bpp) : dc_(bits, width, height, bpp) {}
    void FillSolidRect(const RECT& r, COLORREF colour) override { dc_.FillSolidRect(r, colour); }
    COLORREF SetTextColor(COLORREF colour) override { return dc_.SetTextColor(colour); }
    COLORREF GetTextColor() const override { return dc_.GetTextColor(); }
    FontSpec SelectFont(const FontSpec& font) override { return dc_.SelectFont(font); }
    int DrawText(const std::string& text, RECT& r, unsigned format) override { return dc_.DrawText(text, r, format); }
    void TextOut(int x, int y, const std::string& text) override { dc_.TextOut(x, y, text); }
    SIZE GetTextExtent(const std::string& text) override { return dc_.GetTextExtent(text); }
    bool HasFontFamily(const std::string& family) override { return dc_.HasFontFamily(family); }
    void XorLine(int x0, int y0, int x1, int y1) override { dc_.XorLine(x0, y0, x1, y1); }

private:
    CBufferDC dc_;
};

}  // namespace

TEST(TileClear, OnlyAroundTheRenderedImageGivesTheWholeClearsPixels) {
    korvia::test::TempRoot root;
    App().InstallDir = root.path().string();
    FakeDSXSource source;
    FakeDSXFactory factory{source};
    const int rows = 96, columns = 120;
    FakeDSXHeader& h = source.AddImage("1.2", "1.2.3", "1", "CT");
    for (const auto& [element, value] : std::vector<std::pair<unsigned short, std::string>>{
             {0x0010, std::to_string(rows)}, {0x0011, std::to_string(columns)}, {0x0100, "16"}, {0x0101, "12"},
             {0x0102, "11"}, {0x0103, "1"}, {0x0004, "MONOCHROME2"}, {0x0002, "1"}})
        h.SetText(DSXMakeTag(0x0028, element), value);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(rows) * columns * 2);
    for (int i = 0; i < rows * columns; ++i) {
        const auto v = static_cast<std::uint16_t>(2048 - 1024 + (i * 37) % 2048);
        std::memcpy(&pixels[static_cast<std::size_t>(i) * 2], &v, 2);
    }
    source.SetPixels("1", pixels);
    CImage image("1", &h, 0, &factory);

    struct Case {
        int zoomMode;
        float zoom;
        int panX, panY, cacheMode;
    };
    const Case cases[] = {
        {0, 1.0f, 0, 0, 0},    // fitted: bands beside the image
        {0, 0.6f, 0, 0, 0},    // smaller: bands all round
        {0, 3.0f, 0, 0, 0},    // past the tile on every side
        {0, 1.5f, 90, -70, 0}, // panned partly off
        {0, 1.0f, 900, 0, 0},  // panned wholly off
        {1, 1.0f, 10, 5, 0},   // pixel for pixel
        {0, 1.2f, 0, 0, 3},    // through the cache
    };
    const int W = 260, H = 190;
    const RECT tile{17, 11, 240, 170};
    for (const int bpp : {8, 32})
        for (const Case& c : cases) {
            std::vector<unsigned char> deferred(static_cast<std::size_t>(W * H * bpp / 8)), whole;
            for (std::size_t i = 0; i < deferred.size(); ++i) deferred[i] = static_cast<unsigned char>(i * 13 + 5);
            whole = deferred;
            const std::vector<unsigned char> before = deferred;
            BITMAPINFOHEADER header;
            header.biWidth = W;
            header.biHeight = H;
            header.biBitCount = static_cast<std::uint16_t>(bpp);
            for (const bool clearWhole : {false, true}) {
                CSeriesSettings settings(nullptr);
                settings.windowWidth = 1500;
                settings.windowCentre = 0;
                settings.defaultWindowLevel = 0;
                settings.zoomMode = c.zoomMode;
                settings.zoom = c.zoom;
                settings.panX = c.panX;
                settings.panY = c.panY;
                std::vector<unsigned char>& bits = clearWhole ? whole : deferred;
                CBufferDC plain(bits.data(), W, H, bpp);
                WholeClearDC other(bits.data(), W, H, bpp);
                CDC* dc = clearWhole ? static_cast<CDC*>(&other) : &plain;
                RECT r = tile;
                CImageAttributes attributes(&settings);
                ASSERT_EQ(image.Draw(dc, &r, &header, bits.data(), &settings, 0, 1, 0, 1, 0, nullptr, 1, 0, 0, c.cacheMode,
                                     &attributes, 0, 1, 0, nullptr),
                          1);
            }
            int apart = 0, outside = 0, black = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int b = 0; b < bpp / 8; ++b) {
                        const std::size_t i = (static_cast<std::size_t>(H - 1 - y) * W + x) * (bpp / 8) + b;
                        apart += deferred[i] != whole[i];
                        const bool in = x >= tile.left && x < tile.right && y >= tile.top && y < tile.bottom;
                        outside += !in && deferred[i] != before[i];
                        black += in && deferred[i] == 0;
                    }
            EXPECT_EQ(apart, 0) << bpp << " bits, zoom " << c.zoom << ", pan " << c.panX << "," << c.panY;
            EXPECT_EQ(outside, 0) << bpp << " bits, zoom " << c.zoom;
            EXPECT_GT(black, 0) << bpp << " bits, zoom " << c.zoom;  // some of the tile was cleared
        }
}

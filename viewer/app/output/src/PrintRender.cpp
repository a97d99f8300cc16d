#include "korvia/viewer/app/PrintRender.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "korvia/viewer/DeviceContext.h"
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

// The display state a print picture is drawn from: copies, so that the views keep theirs.
struct PrintState {
    CSeriesSettings settings;
    CImageAttributes attributes;
    OverlayOptions options;

    PrintState(const CSeriesSettings& source, const CImageAttributes& sourceAttributes, bool screen)
        : settings(source), attributes(&settings, sourceAttributes, 0, 1) {
        if (!screen) {
            settings.zoom = 1, settings.panX = settings.panY = 0;
            attributes.zoom = 1, attributes.panX = attributes.panY = 0;
        } else {
            attributes.zoom = sourceAttributes.zoom, attributes.panX = sourceAttributes.panX,
            attributes.panY = sourceAttributes.panY;
        }
        settings.zoomMode = attributes.zoomMode = 0;
        options.ShowText = false;
    }
};

// The film's grey rows, top row first, drawn on directly. Grey fills come out as they would through
// a painter and the grey conversion; anything else (text, shapes, colour, clipping) needs the painter,
// which `Painted` then tells.
class GreyFilmDC : public CBufferDC {
public:
    GreyFilmDC(unsigned char* bits, int width, int height) : CBufferDC(bits, width, -height, 8) {}
    bool Painted() const { return painted_; }

    void FillSolidRect(const RECT& r, COLORREF colour) override {
        if (RedOf(colour) == GreenOf(colour) && GreenOf(colour) == BlueOf(colour)) CBufferDC::FillSolidRect(r, colour);
        else painted_ = true;
    }
    int DrawText(const std::string& text, RECT& r, unsigned format) override {
        painted_ = true;
        return CBufferDC::DrawText(text, r, format);
    }
    void TextOut(int, int, const std::string&) override { painted_ = true; }
    SIZE GetTextExtent(const std::string&) override {
        painted_ = true;
        return {0, 0};
    }
    bool HasFontFamily(const std::string&) override {
        painted_ = true;
        return false;
    }
    void XorLine(int, int, int, int) override { painted_ = true; }
    void Line(int, int, int, int, const Pen&) override { painted_ = true; }
    void Polygon(const std::vector<POINT>&, const Pen&, COLORREF) override { painted_ = true; }
    void Ellipse(const RECT&, const Pen&) override { painted_ = true; }
    void FrameRect(const RECT&, COLORREF) override { painted_ = true; }
    RECT GetClipBox() const override {
        painted_ = true;
        return CBufferDC::GetClipBox();
    }
    void SetClip(const RECT*) override { painted_ = true; }
    void ExcludeClip(const RECT&) override { painted_ = true; }

private:
    mutable bool painted_ = false;
};

// Before the pixels are loaded the samples may not be known yet; after, the renderer took them as grey.
bool GreySource(const CImage& image, bool loaded) {
    return (loaded ? image.samplesPerPixel == 1 : image.samplesPerPixel <= 1) && image.planarConfiguration == 0;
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
    GreyPicture out;
    out.rows = rows, out.columns = columns;
    const bool helper = source.volumeMode && source.helper;
    if (!helper && GreySource(image, false)) {
        // A grey image is drawn straight into the film's bytes: a colour bitmap four times the
        // film's size and the pass over it would give the same bytes.
        PrintState state(source, sourceAttributes, screen.has_value());
        out.pixels.resize(static_cast<std::size_t>(rows) * columns);
        BITMAPINFOHEADER header;
        header.biWidth = columns;
        header.biHeight = -rows;
        header.biBitCount = 8;
        GreyFilmDC dc(out.pixels.data(), columns, rows);
        RECT tile{0, 0, columns, rows};
        if (image.Draw(&dc, &tile, &header, out.pixels.data(), &state.settings, 0, 0, 0, 0, 1, &state.options, 1, 0, 0,
                       0, &state.attributes, 0, 0, 0, nullptr) != 1)
            return std::nullopt;
        if (!dc.Painted() && GreySource(image, true)) return out;
    }
    PrintState state(source, sourceAttributes, screen.has_value());
    std::vector<unsigned char> bits;
    if (!image.RenderToDC(bits, &state.settings, &state.attributes, &state.options, 1, columns, rows)) return std::nullopt;
    out.pixels.resize(static_cast<std::size_t>(rows) * columns);
    for (int y = 0; y < rows; ++y) {
        // the bitmap's rows run bottom-up
        GreyRow(&bits[static_cast<std::size_t>(rows - 1 - y) * columns * 4], &out.pixels[static_cast<std::size_t>(y) * columns],
                columns);
    }
    return out;
}

}  // namespace korvia::viewer::app

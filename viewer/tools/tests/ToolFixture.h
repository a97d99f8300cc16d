// Images of a fake source with the header values a measurement reads, drawn into a tile so that
// graphics get the tile's transform, and a context that records the shapes drawn.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/tools/Graphic.h"

namespace korvia::viewer::tools::test {

// Constexpr, so tags can also be built where a constant is required.
constexpr DSXTag T(unsigned short g, unsigned short e) { return DSXMakeTag(g, e); }

// The defaults describe an unsigned CT image with 12 of 16 bits in use and no spacing. Slope 1 and
// intercept 0 leave stored values unchanged, so a test sets only what it is about.
struct ImageSpec {
    std::string modality = "CT";
    std::string sopClass = "1.2.840.10008.5.1.4.1.1.2";
    int rows = 64, columns = 64;
    int bitsAllocated = 16, bitsStored = 12, highBit = 11, pixelRepresentation = 0;
    std::string photometric = "MONOCHROME2";
    int planar = 0;
    std::map<DSXTag, std::string> tags;  // further header values
    double slope = 1, intercept = 0;
    std::vector<unsigned char> pixels;   // empty: zeros
};

struct ToolFixture : ::testing::Test {
    dsx::FakeDSXSource source;
    dsx::FakeDSXFactory factory{source};
    // Holds the images until the test ends. Each sits behind its own pointer, so references handed
    // out by MakeImage stay valid when the vector grows. Being declared after source and factory,
    // the images are destroyed before them.
    std::vector<std::unique_ptr<CImage>> images;
    int next = 0;

    // Writes the header and the pixels into the source first and only then builds and loads the
    // image, since loading reads from them.
    CImage& MakeImage(const ImageSpec& s) {
        // The counter gives each image of a test its own identifier, under which its pixels are
        // stored too.
        const std::string sop = "1.2.9." + std::to_string(++next);
        dsx::FakeDSXHeader& h = source.AddImage("1.2", "1.2.3", sop, s.modality);
        h.SetText(T(0x0008, 0x0016), s.sopClass);
        h.SetText(T(0x0028, 0x0010), std::to_string(s.rows));
        h.SetText(T(0x0028, 0x0011), std::to_string(s.columns));
        h.SetText(T(0x0028, 0x0100), std::to_string(s.bitsAllocated));
        h.SetText(T(0x0028, 0x0101), std::to_string(s.bitsStored));
        h.SetText(T(0x0028, 0x0102), std::to_string(s.highBit));
        h.SetText(T(0x0028, 0x0103), std::to_string(s.pixelRepresentation));
        h.SetText(T(0x0028, 0x0004), s.photometric);
        h.SetText(T(0x0028, 0x0002), s.photometric == "RGB" ? "3" : "1");
        h.SetText(T(0x0028, 0x0006), std::to_string(s.planar));
        h.SetText(T(0x0028, 0x1052), std::to_string(s.intercept));
        h.SetText(T(0x0028, 0x1053), std::to_string(s.slope));
        // Written last, so an entry here replaces a default set above for the same tag.
        for (const auto& [tag, text] : s.tags) h.SetText(tag, text);
        std::vector<unsigned char> pixels = s.pixels;
        // The size follows from the spec: 64 x 64 x 1 sample x 2 bytes = 8192 zero bytes by
        // default, three times the samples for RGB.
        if (pixels.empty())
            pixels.assign(static_cast<std::size_t>(s.rows * s.columns * (s.photometric == "RGB" ? 3 : 1) *
                                                   (s.bitsAllocated / 8)),
                          0);
        source.SetPixels(sop, pixels);
        auto image = std::make_unique<CImage>(sop, &h, 0, &factory);
        image->LoadAttributes();
        image->LoadImage(0, 0, 0, 0);
        // The tile: the whole image, one screen pixel per image pixel.
        image->Set(0, 0, s.columns, s.rows, 0, 0, s.columns, s.rows, 1.0f, 0, 0, 1, 1, 1, image.get(), 1);
        images.push_back(std::move(image));
        return *images.back();
    }
};

// 16-bit samples, all `value`.
inline std::vector<unsigned char> Filled16(int rows, int columns, int value) {
    // Two bytes per sample, so i below steps from sample to sample.
    std::vector<unsigned char> out(static_cast<std::size_t>(rows * columns * 2));
    // A negative value wraps modulo 65536, and memcpy then writes it in the byte order of the
    // machine.
    const auto v = static_cast<std::uint16_t>(value);
    for (std::size_t i = 0; i < out.size(); i += 2) std::memcpy(&out[i], &v, 2);
    return out;
}

// A view with settable width and columns that counts redraws and collects repainted rectangles
// instead of painting.
struct Host : GraphicHost {
    int width = 0, columns = 1, redraws = 0;
    std::vector<RECT> repaints;
    int GetClientWidth() const override { return width; }
    int GetTileColumns() const override { return columns; }
    void RedrawNow() override { ++redraws; }
    void RepaintFromBackBuffer(const RECT& r) override { repaints.push_back(r); }
};

// Records shapes and text; text is 6 pixels a character and 10 high.
struct RecordingDC : CDC {
    struct Shape {
        std::string kind;
        std::vector<POINT> points;
        COLORREF colour = 0;
        bool dotted = false;
    };
    std::vector<Shape> shapes;
    std::vector<std::string> texts;
    std::vector<RECT> fills;
    COLORREF text = 0;
    FontSpec font;
    void FillSolidRect(const RECT& r, COLORREF) override { fills.push_back(r); }
    // Returns the colour that was set before, so a caller can restore it afterwards; SelectFont
    // does the same for the font.
    COLORREF SetTextColor(COLORREF c) override { return std::exchange(text, c); }
    COLORREF GetTextColor() const override { return text; }
    FontSpec SelectFont(const FontSpec& f) override { return std::exchange(font, f); }
    // With DT_CALCRECT the text is only measured and not recorded, so texts holds just what was
    // really drawn. The width counts all bytes, line breaks included: "ab\ncd" measures 5 x 6 = 30
    // wide and 2 x 10 = 20 high.
    int DrawText(const std::string& t, RECT& r, unsigned format) override {
        int lines = 1;
        for (char c : t) lines += c == '\n';
        if (format & DT_CALCRECT) {
            r.right = r.left + 6 * static_cast<int>(t.size()), r.bottom = r.top + 10 * lines;
        } else {
            texts.push_back(t);
        }
        return 10 * lines;
    }
    // Goes into the same list as DrawText, so a test need not know which of the two a graphic
    // uses.
    void TextOut(int, int, const std::string& t) override { texts.push_back(t); }
    SIZE GetTextExtent(const std::string& t) override { return {6 * static_cast<int>(t.size()), 10}; }
    bool HasFontFamily(const std::string&) override { return true; }
    // Leaves no record, so lines drawn this way cannot be checked through shapes.
    void XorLine(int, int, int, int) override {}
    void Line(int x0, int y0, int x1, int y1, const Pen& p) override {
        shapes.push_back({"line", {{x0, y0}, {x1, y1}}, p.colour, p.dotted});
    }
    // The fill colour is dropped; only the outline's colour and dotting are kept.
    void Polygon(const std::vector<POINT>& points, const Pen& p, COLORREF) override {
        shapes.push_back({"polygon", points, p.colour, p.dotted});
    }
    void Ellipse(const RECT& r, const Pen& p) override {
        // Two points stand for the bounding box: upper left, then lower right.
        shapes.push_back({"ellipse", {{r.left, r.top}, {r.right, r.bottom}}, p.colour, p.dotted});
    }
};

}  // namespace korvia::viewer::tools::test

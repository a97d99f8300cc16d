// What drawing needs of a device context: solid fills, fonts in tenths of a point, text with the
// few DrawText formats the overlay uses, an XOR line pen. The viewer's windows supply one over a
// QImage; below them `CBufferDC` fills a plain pixel buffer and measures no text.
// Not thread-safe: one context is used from one thread at a time.
#pragma once

#include <cstdlib>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/Geometry.h"

namespace korvia::viewer {

using COLORREF = std::uint32_t;  // 0x00BBGGRR
constexpr COLORREF RGBColour(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int RedOf(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GreenOf(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int BlueOf(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

// DrawText formats.
inline constexpr unsigned DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800;

struct FontSpec {
    int tenthsOfPoint = 80;
    std::string face;     // empty: the platform's choice
    bool forScreen = false;  // sized for the screen rather than the target device
};

class CDC {
public:
    virtual ~CDC() = default;
    virtual void FillSolidRect(const RECT& r, COLORREF colour) = 0;
    virtual COLORREF SetTextColor(COLORREF colour) = 0;  // the previous colour
    virtual COLORREF GetTextColor() const = 0;
    // The font used by the text calls from now on; the previous one is returned.
    virtual FontSpec SelectFont(const FontSpec& font) = 0;
    // Lines separated by "\n". With DT_CALCRECT nothing is drawn and r.bottom/r.right are set to
    // the extent of the text. The height of the text.
    virtual int DrawText(const std::string& text, RECT& r, unsigned format) = 0;
    virtual void TextOut(int x, int y, const std::string& text) = 0;
    virtual SIZE GetTextExtent(const std::string& text) = 0;
    virtual bool HasFontFamily(const std::string& family) = 0;
    // A 1-pixel line XOR-ed with white, end point excluded.
    virtual void XorLine(int x0, int y0, int x1, int y1) = 0;

    // Shapes of the graphics drawn over images. A context without them draws no shapes.
    struct Pen {
        COLORREF colour = 0;
        int width = 1;
        bool dotted = false;
        // Not-xor-ed with what is there, end point excluded: drawn twice, the line is gone.
        bool notXor = false;
    };
    virtual void Line(int, int, int, int, const Pen&) {}
    // Filled with `fill`, outlined with the pen.
    virtual void Polygon(const std::vector<POINT>&, const Pen&, COLORREF /*fill*/) {}
    // The ellipse inscribed in r, hollow.
    virtual void Ellipse(const RECT&, const Pen&) {}
    // A one-pixel frame just inside r.
    virtual void FrameRect(const RECT& r, COLORREF colour);
    // A dotted line filling r, which is one pixel high or one wide: black, with every other pixel
    // from its start in `colour`.
    virtual void DottedLine(const RECT& r, COLORREF colour);
    // Clipping: the box drawn to now, a new box (null: none), a hole in the current region.
    virtual RECT GetClipBox() const { return {0, 0, 1 << 20, 1 << 20}; }
    virtual void SetClip(const RECT*) {}
    virtual void ExcludeClip(const RECT&) {}
    virtual COLORREF GetBkColor() const { return 0x00FFFFFF; }
};

// A device context over a 32-bit (0x00RRGGBB) or 8-bit bottom-up bitmap (top-down with a negative
// height). Text is neither drawn nor measured: images drawn without a window have no font machinery.
class CBufferDC : public CDC {
public:
    CBufferDC(unsigned char* bits, int width, int height, int bitsPerPixel);
    void FillSolidRect(const RECT& r, COLORREF colour) override;
    COLORREF SetTextColor(COLORREF colour) override;
    COLORREF GetTextColor() const override { return text_; }
    FontSpec SelectFont(const FontSpec& font) override;
    int DrawText(const std::string&, RECT& r, unsigned format) override;
    void TextOut(int, int, const std::string&) override {}
    SIZE GetTextExtent(const std::string&) override { return {0, 0}; }
    bool HasFontFamily(const std::string&) override { return false; }
    void XorLine(int x0, int y0, int x1, int y1) override;
    // Whether it paints the bitmap of these bits and that header's width, height and depth.
    bool Paints(const unsigned char* bits, int width, int height, int bitsPerPixel) const {
        return bits == bits_ && width == width_ && (height < 0) == topDown_ && std::abs(height) == height_ &&
               bitsPerPixel == 8 * bytes_;
    }

private:
    unsigned char* Pixel(int x, int y) const;
    unsigned char* bits_;
    int width_, height_, bytes_;
    bool topDown_;
    COLORREF text_ = 0;
    FontSpec font_;
};

}  // namespace korvia::viewer

// Plain device-geometry records and the drawing interface the volume views draw through
// (the viewer implements it on its own painter).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct CkvPoint {
    int x = 0;
    int y = 0;
    bool operator==(const CkvPoint&) const = default;
};

struct CkvRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const CkvRect&) const = default;
};

// A device-independent bitmap header: 40-byte info header fields, rows bottom-up, each row
// 4-byte aligned; an 8-bit image carries a 256-entry palette of (blue, green, red, 0).
struct CkvBitmapInfo {
    std::uint32_t size = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;  // positive: bottom-up rows
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t clrImportant = 0;
    std::vector<std::array<std::uint8_t, 4>> palette;
    int Stride() const { return ((width * bitCount + 31) / 32) * 4; }
};

// Colours are 0x00BBGGRR values.
class IkvPainter {
public:
    virtual ~IkvPainter() = default;
    // A solid pen for the following lines, until RestorePen.
    virtual void SelectPen(int width, std::uint32_t colour) = 0;
    virtual void RestorePen() = 0;
    virtual void DrawLine(int x1, int y1, int x2, int y2) = 0;
    virtual void SetTransparentBackground() = 0;
    virtual void SetTextColour(std::uint32_t colour) = 0;
    // The size of the text in the current font.
    virtual void MeasureText(const std::string& text, int& width, int& height) = 0;
    // Draws the text centred in the box.
    virtual void DrawText(const std::string& text, const CkvRect& box) = 0;

    // The projection views need these as well; a painter that only draws outlines may leave them.
    // A pen as SelectPen, dotted when asked (hidden edges).
    virtual void SelectStyledPen(int width, std::uint32_t colour, bool dotted) {
        (void)dotted;
        SelectPen(width, colour);
    }
    // While on, lines are combined with the picture by bitwise or.
    virtual void SetOrMode(bool on) { (void)on; }
    virtual void FillRect(const CkvRect& box, std::uint32_t colour) { (void)box, (void)colour; }
    // A one-pixel frame just inside the box.
    virtual void FrameRect(const CkvRect& box, std::uint32_t colour) { (void)box, (void)colour; }
    // Copies the source rectangle of the bitmap onto the target rectangle, stretching it.
    virtual void DrawBitmap(const CkvBitmapInfo& header, const std::uint8_t* bits, const CkvRect& source,
                            const CkvRect& target) {
        (void)header, (void)bits, (void)source, (void)target;
    }
};

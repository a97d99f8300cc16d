// Plain device-geometry records and the drawing interface the volume views draw through
// (the viewer implements it on its own painter).
#pragma once

#include <cstdint>
#include <string>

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
};

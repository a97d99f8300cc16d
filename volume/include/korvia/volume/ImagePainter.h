// A painter over a plain 32-bit picture (0x00RRGGBB per pixel, top row first): the off-screen
// bitmap of the projection views, and what tests and the order snapshot read pixels from.
#pragma once

#include "korvia/volume/Geometry.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CkvImagePainter : public IkvPainter {
public:
    CkvImagePainter(int width, int height, std::uint32_t background = 0);

    void SelectPen(int width, std::uint32_t colour) override { SelectStyledPen(width, colour, false); }
    void SelectStyledPen(int width, std::uint32_t colour, bool dotted) override;
    void RestorePen() override;
    void DrawLine(int x1, int y1, int x2, int y2) override;
    void SetTransparentBackground() override {}
    void SetTextColour(std::uint32_t colour) override { text_ = colour; }
    void MeasureText(const std::string& text, int& width, int& height) override;
    void DrawText(const std::string& text, const CkvRect& box) override;
    void SetOrMode(bool on) override { orMode_ = on; }
    void FillRect(const CkvRect& box, std::uint32_t colour) override;
    void FrameRect(const CkvRect& box, std::uint32_t colour) override;
    void DrawBitmap(const CkvBitmapInfo& header, const std::uint8_t* bits, const CkvRect& source,
                    const CkvRect& target) override;

    int Width() const { return width_; }
    int Height() const { return height_; }
    std::uint32_t Pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
    const std::vector<std::uint32_t>& Pixels() const { return pixels_; }
    // The picture as a bottom-up 32-bit bitmap, for drawing it into another painter.
    void AsBitmap(CkvBitmapInfo& header, std::vector<std::uint8_t>& bits) const;
    // The texts asked for since the last call (a plain picture has no fonts: a painter that has
    // them writes them over it), with their boxes and colours.
    struct Text {
        std::string text;
        CkvRect box;
        std::uint32_t colour;
    };
    std::vector<Text> TakeTexts() { return std::exchange(texts_, {}); }

    // 0x00BBGGRR (the painter's colours) to 0x00RRGGBB (the picture's).
    static std::uint32_t ToPixel(std::uint32_t colour) {
        return (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
    }

private:
    struct Pen {
        int width;
        std::uint32_t colour;
        bool dotted;
    };
    void Plot(int x, int y, std::uint32_t pixel);

    int width_, height_;
    std::vector<std::uint32_t> pixels_;
    std::vector<Pen> pens_;
    Pen pen_{1, 0, false};
    bool orMode_ = false;
    std::uint32_t text_ = 0;
    long dot_ = 0;
    std::vector<Text> texts_;
};

#include "korvia/viewer/DeviceContext.h"

#include <algorithm>
#include <cstdlib>

namespace korvia::viewer {

CBufferDC::CBufferDC(unsigned char* bits, int width, int height, int bitsPerPixel)
    : bits_(bits), width_(width), height_(height), bytes_(bitsPerPixel / 8) {}

unsigned char* CBufferDC::Pixel(int x, int y) const {
    // Bottom-up: row 0 of the screen is the last row in memory.
    return bits_ + (static_cast<std::ptrdiff_t>(height_ - 1 - y) * width_ + x) * bytes_;
}

void CDC::FrameRect(const RECT& r, COLORREF colour) {
    if (r.IsEmpty()) return;
    FillSolidRect(RECT{r.left, r.top, r.right, r.top + 1}, colour);
    FillSolidRect(RECT{r.left, r.bottom - 1, r.right, r.bottom}, colour);
    FillSolidRect(RECT{r.left, r.top, r.left + 1, r.bottom}, colour);
    FillSolidRect(RECT{r.right - 1, r.top, r.right, r.bottom}, colour);
}

void CBufferDC::FillSolidRect(const RECT& r, COLORREF colour) {
    if (!bits_ || (bytes_ != 1 && bytes_ != 4)) return;
    const int left = std::max(0, r.left), right = std::min(width_, r.right);
    const int top = std::max(0, r.top), bottom = std::min(height_, r.bottom);
    const auto grey = static_cast<unsigned char>((RedOf(colour) * 299 + GreenOf(colour) * 587 + BlueOf(colour) * 114) / 1000);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            unsigned char* p = Pixel(x, y);
            if (bytes_ == 1) {
                *p = grey;
            } else {
                p[0] = static_cast<unsigned char>(BlueOf(colour));
                p[1] = static_cast<unsigned char>(GreenOf(colour));
                p[2] = static_cast<unsigned char>(RedOf(colour));
                p[3] = 0;
            }
        }
}

COLORREF CBufferDC::SetTextColor(COLORREF colour) {
    const COLORREF previous = text_;
    text_ = colour;
    return previous;
}

FontSpec CBufferDC::SelectFont(const FontSpec& font) {
    FontSpec previous = font_;
    font_ = font;
    return previous;
}

int CBufferDC::DrawText(const std::string&, RECT& r, unsigned format) {
    if (format & DT_CALCRECT) {
        r.right = r.left;
        r.bottom = r.top;
    }
    return 0;
}

void CBufferDC::XorLine(int x0, int y0, int x1, int y1) {
    if (!bits_ || (bytes_ != 1 && bytes_ != 4)) return;
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i < steps; ++i) {
        const int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
        if (x < 0 || y < 0 || x >= width_ || y >= height_) continue;
        unsigned char* p = Pixel(x, y);
        for (int b = 0; b < std::min(bytes_, 3); ++b) p[b] = static_cast<unsigned char>(p[b] ^ 0xFF);
    }
}

}  // namespace korvia::viewer

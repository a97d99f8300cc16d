/*
 * Draws filled rectangles, frames, dotted lines and inverting lines directly into a pixel buffer
 * in memory. The frame and dotted line are built only from FillSolidRect calls, so clipping
 * happens there, while XorLine clips point by point. Both pixel writers go through Pixel for the
 * row order and do nothing unless a pixel takes 1 or 4 bytes.
 */
#include "korvia/viewer/DeviceContext.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace korvia::viewer {

CBufferDC::CBufferDC(unsigned char* bits, int width, int height, int bitsPerPixel)
    : bits_(bits), width_(width), height_(std::abs(height)), bytes_(bitsPerPixel / 8), topDown_(height < 0) {}

// Does no bounds check, so callers clip first. Rows are packed at width_ * bytes_ with no padding;
// in a bottom-up buffer 100 high, y = 0 gives row 99.
unsigned char* CBufferDC::Pixel(int x, int y) const {
    // Bottom-up unless made top-down: then row 0 of the screen is the last row in memory.
    return bits_ + (static_cast<std::ptrdiff_t>(topDown_ ? y : height_ - 1 - y) * width_ + x) * bytes_;
}

void CDC::FrameRect(const RECT& r, COLORREF colour) {
    if (r.IsEmpty()) return;
    FillSolidRect(RECT{r.left, r.top, r.right, r.top + 1}, colour);
    FillSolidRect(RECT{r.left, r.bottom - 1, r.right, r.bottom}, colour);
    FillSolidRect(RECT{r.left, r.top, r.left + 1, r.bottom}, colour);
    FillSolidRect(RECT{r.right - 1, r.top, r.right, r.bottom}, colour);
}

void CDC::DottedLine(const RECT& r, COLORREF colour) {
    if (r.IsEmpty()) return;
    // The gaps between dots come out black, not transparent.
    FillSolidRect(r, 0);
    if (r.Height() == 1)
        for (int x = r.left; x < r.right; x += 2) FillSolidRect(RECT{x, r.top, x + 1, r.top + 1}, colour);
    else
        for (int y = r.top; y < r.bottom; y += 2) FillSolidRect(RECT{r.left, y, r.left + 1, y + 1}, colour);
}

void CBufferDC::FillSolidRect(const RECT& r, COLORREF colour) {
    if (!bits_ || (bytes_ != 1 && bytes_ != 4)) return;
    const int left = std::max(0, r.left), right = std::min(width_, r.right);
    const int top = std::max(0, r.top), bottom = std::min(height_, r.bottom);
    // Must precede n, where a negative width would wrap to a huge size_t. An empty height just
    // skips the loop.
    if (left >= right) return;
    // The weights add up to 1000, so white stays 255; pure red gives 255 * 299 / 1000 = 76.
    const auto grey = static_cast<unsigned char>((RedOf(colour) * 299 + GreenOf(colour) * 587 + BlueOf(colour) * 114) / 1000);
    // blue, green, red and a zero byte, in memory order
    const std::uint32_t quad = static_cast<std::uint32_t>(BlueOf(colour)) | static_cast<std::uint32_t>(GreenOf(colour)) << 8 |
                               static_cast<std::uint32_t>(RedOf(colour)) << 16;
    const auto n = static_cast<std::size_t>(right - left);
    for (int y = top; y < bottom; ++y) {
        unsigned char* row = Pixel(left, y);
        if (bytes_ == 1) {
            std::memset(row, grey, n);
        } else if (quad == 0) {
            std::memset(row, 0, n * 4);
        } else {
            for (std::size_t x = 0; x < n; ++x) std::memcpy(row + 4 * x, &quad, 4);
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
    // Text measures as empty, and nothing is drawn in either case.
    if (format & DT_CALCRECT) {
        r.right = r.left;
        r.bottom = r.top;
    }
    return 0;
}

void CBufferDC::XorLine(int x0, int y0, int x1, int y1) {
    if (!bits_ || (bytes_ != 1 && bytes_ != 4)) return;
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    // The end point is left out, and a zero-length line never reaches the division by steps.
    for (int i = 0; i < steps; ++i) {
        const int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
        if (x < 0 || y < 0 || x >= width_ || y >= height_) continue;
        unsigned char* p = Pixel(x, y);
        // Inverting twice restores the pixel, so a second identical call erases the line. The
        // fourth byte stays untouched.
        for (int b = 0; b < std::min(bytes_, 3); ++b) p[b] = static_cast<unsigned char>(p[b] ^ 0xFF);
    }
}

}  // namespace korvia::viewer

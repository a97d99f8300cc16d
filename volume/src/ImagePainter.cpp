#include "korvia/volume/ImagePainter.h"

#include <algorithm>
#include <cstdlib>

CkvImagePainter::CkvImagePainter(int width, int height, std::uint32_t background)
    : width_(std::max(0, width)), height_(std::max(0, height)),
      pixels_(static_cast<std::size_t>(width_) * height_, background) {}

void CkvImagePainter::SelectStyledPen(int width, std::uint32_t colour, bool dotted) {
    pens_.push_back(pen_);
    pen_ = Pen{std::max(1, width), colour, dotted};
}

void CkvImagePainter::RestorePen() {
    if (pens_.empty()) return;
    pen_ = pens_.back();
    pens_.pop_back();
}

void CkvImagePainter::Plot(int x, int y, std::uint32_t pixel) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    std::uint32_t& p = pixels_[static_cast<std::size_t>(y) * width_ + x];
    p = orMode_ ? (p | pixel) : pixel;
}

void CkvImagePainter::DrawLine(int x1, int y1, int x2, int y2) {
    // The end point is left out, as lines of the platform's painters do.
    const std::uint32_t pixel = ToPixel(pen_.colour);
    const int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
    const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int err = dx + dy, x = x1, y = y1;
    while (x != x2 || y != y2) {
        if (!pen_.dotted || (dot_++ % 2) == 0) {
            for (int k = 0; k < pen_.width; ++k) Plot(dx >= -dy ? x : x + k, dx >= -dy ? y + k : y, pixel);
        }
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void CkvImagePainter::MeasureText(const std::string& text, int& width, int& height) {
    width = static_cast<int>(text.size()) * 6;
    height = 10;
}

void CkvImagePainter::DrawText(const std::string& text, const CkvRect& box) { texts_.push_back({text, box, text_}); }

void CkvImagePainter::FillRect(const CkvRect& box, std::uint32_t colour) {
    const std::uint32_t pixel = ToPixel(colour);
    for (int y = std::max(0, box.top); y < std::min(height_, box.bottom); ++y)
        for (int x = std::max(0, box.left); x < std::min(width_, box.right); ++x)
            pixels_[static_cast<std::size_t>(y) * width_ + x] = pixel;
}

void CkvImagePainter::FrameRect(const CkvRect& box, std::uint32_t colour) {
    if (box.right <= box.left || box.bottom <= box.top) return;
    const std::uint32_t pixel = ToPixel(colour);
    for (int x = box.left; x < box.right; ++x) {
        Plot(x, box.top, pixel);
        Plot(x, box.bottom - 1, pixel);
    }
    for (int y = box.top; y < box.bottom; ++y) {
        Plot(box.left, y, pixel);
        Plot(box.right - 1, y, pixel);
    }
}

void CkvImagePainter::DrawBitmap(const CkvBitmapInfo& h, const std::uint8_t* bits, const CkvRect& source,
                                 const CkvRect& target) {
    const int tw = target.Width(), th = target.Height(), sw = source.Width(), sh = source.Height();
    if (!bits || tw <= 0 || th <= 0 || sw <= 0 || sh <= 0 || h.width <= 0 || h.height <= 0) return;
    const int stride = h.Stride();
    for (int y = 0; y < th; ++y) {
        const int sy = source.top + static_cast<int>(static_cast<long long>(y) * sh / th);
        for (int x = 0; x < tw; ++x) {
            const int sx = source.left + static_cast<int>(static_cast<long long>(x) * sw / tw);
            std::uint32_t pixel = 0;  // outside the bitmap: black
            if (sx >= 0 && sy >= 0 && sx < h.width && sy < h.height) {
                const std::uint8_t* row = bits + static_cast<std::size_t>(h.height - 1 - sy) * stride;
                if (h.bitCount == 8) {
                    const std::uint8_t i = row[sx];
                    const auto& c = i < h.palette.size() ? h.palette[i] : std::array<std::uint8_t, 4>{i, i, i, 0};
                    pixel = static_cast<std::uint32_t>(c[2]) << 16 | c[1] << 8 | c[0];
                } else {
                    const std::uint8_t* p = row + 4 * sx;
                    pixel = static_cast<std::uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
                }
            }
            const int px = target.left + x, py = target.top + y;
            if (px >= 0 && py >= 0 && px < width_ && py < height_) pixels_[static_cast<std::size_t>(py) * width_ + px] = pixel;
        }
    }
}

void CkvImagePainter::AsBitmap(CkvBitmapInfo& header, std::vector<std::uint8_t>& bits) const {
    header = CkvBitmapInfo{};
    header.width = width_;
    header.height = height_;
    header.bitCount = 32;
    bits.resize(static_cast<std::size_t>(width_) * height_ * 4);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const std::uint32_t p = pixels_[static_cast<std::size_t>(y) * width_ + x];
            std::uint8_t* q = bits.data() + (static_cast<std::size_t>(height_ - 1 - y) * width_ + x) * 4;
            q[0] = p & 0xFF;
            q[1] = p >> 8 & 0xFF;
            q[2] = p >> 16 & 0xFF;
            q[3] = 0;
        }
}

/*
 * Brings the projection held in m_image to a painter. DisplayProjection computes a new projection
 * on the calling thread and passes on to Display, which cuts out the visible part, scales it with
 * Interpolate8to8 for grey or Interpolate24to24 for stereo and draws the overlays on top. With
 * m_vanillaDisplay set, VanillaDisplay takes over and centres the picture on its content instead.
 * Both hold m_displayLock while they read m_image and leave the scaled bitmap in m_displayHeader
 * and m_displayBits.
 */
#include "korvia/volume/ImagePainter.h"
#include "korvia/volume/SimgramContext.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Matrix3.h"

using namespace cubedata;

void CkvSimgramContext::DisplayProjection(IkvPainter* painter, int step, int, int direct) {
    // The background projection has to end first, so that two projections do not work on the same
    // context at once.
    StopRenderAndWait();
    m_projectionReady = 0;
    // An explicit step wins. Otherwise rotating or changing the window uses the preview step, and
    // everything else gets the full projection at step 1. The results are not checked: Display
    // draws what m_image holds.
    if (step)
        m_stereo ? StereoProjection(step, 0) : GenerateProjection(step, 0);
    else if (m_rotateMode || m_windowLevelMode)
        m_stereo ? StereoProjection(m_previewStep, 1) : GenerateProjection(m_previewStep, 1);
    else
        m_stereo ? StereoProjection(1, 0) : GenerateProjection(1, 0);
    Display(painter, 1, direct);
}

// A grey header gets 8 bits per pixel and a palette that maps each value v to (v, v, v). A colour
// header gets 32 bits and a single black entry. Whatever the header held before is overwritten.
void CkvSimgramContext::CreateDIBHeader(CkvBitmapInfo* header, int width, int height, int grey) {
    *header = CkvBitmapInfo{};
    header->width = width;
    header->height = height;
    header->bitCount = grey ? 8 : 32;
    if (grey) {
        header->palette.resize(256);
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            header->palette[i] = {v, v, v, 0};
        }
    } else {
        header->palette.assign(1, {0, 0, 0, 0});
    }
}

namespace {

struct Window {
    int left, top, width, height;
};

// Negative corners move to 0 and the size is capped by that of the image. left + width can still
// pass the image's edge, which is why the source readers clamp each position as well.
Window Clip(const CkvRect& r, int w, int h) {
    const int left = std::max(0, r.left), top = std::max(0, r.top);
    return {left, top, std::min(r.Width(), w), std::min(r.Height(), h)};
}

}  // namespace

// Scales linearly in two passes, first the columns into temp (dw by sh), then the rows into the
// target. Just the low byte and bits 16 to 23 are carried; bits 8 to 15 come out as 0. An empty
// rectangle leaves the target untouched and also returns 1.
int CkvSimgramContext::Interpolate24to24(const std::uint32_t* source, int sourceWidth, int sourceHeight,
                                         const CkvRect& sourceRect, std::uint32_t* target, int targetWidth,
                                         int targetHeight, const CkvRect& targetRect) {
    const Window s = Clip(sourceRect, sourceWidth, sourceHeight), t = Clip(targetRect, targetWidth, targetHeight);
    const int sw = s.width, sh = s.height, dw = t.width, dh = t.height;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return 1;
    // Clamps to the whole image and not to the source rectangle, so the right neighbour of the
    // rectangle's last column may lie outside it. At the image's edge the last pixel repeats.
    auto at = [&](int col, int row) {
        col = std::clamp(s.left + col, 0, sourceWidth - 1);
        row = std::clamp(s.top + row, 0, sourceHeight - 1);
        return source[static_cast<std::size_t>(row) * sourceWidth + col];
    };
    std::vector<std::uint32_t> temp(static_cast<std::size_t>(dw) * sh);
    double x = 0.0;
    const double dx = static_cast<double>(sw) / dw;
    // From 4 columns to 8, dx is 0.5: target column 3 has x = 1.5 and lies halfway between source
    // columns 1 and 2.
    for (int c = 0; c < dw; ++c, x += dx) {
        const int i = static_cast<int>(x);
        const float f = static_cast<float>(x - i);
        for (int r = 0; r < sh; ++r) {
            const std::uint32_t p = at(i, r);
            if (r > sh - 2) {
                temp[static_cast<std::size_t>(r) * dw + c] = p;
                continue;
            }
            const std::uint32_t q = at(i + 1, r);
            // The bytes are made signed first because the difference can be negative: from p = 200
            // to q = 10 at f = 0.5 it is -95, which gives 105.
            const int blue = static_cast<int>((static_cast<int>(q & 0xFF) - static_cast<int>(p & 0xFF)) * f) +
                             static_cast<int>(p & 0xFF);
            const int red = static_cast<int>((static_cast<int>(q >> 16 & 0xFF) - static_cast<int>(p >> 16 & 0xFF)) * f) +
                            static_cast<int>(p >> 16 & 0xFF);
            temp[static_cast<std::size_t>(r) * dw + c] =
                static_cast<std::uint32_t>(blue & 0xFF) | static_cast<std::uint32_t>(red & 0xFF) << 16;
        }
    }
    double y = 0.0;
    const double dy = static_cast<double>(sh) / dh;
    for (int r = 0; r < dh; ++r, y += dy) {
        const int i = static_cast<int>(y);
        const float f = static_cast<float>(y - i);
        // Rows are dw apart, so the target rectangle has to span the target's full width, as it
        // does in the calls from Display and VanillaDisplay.
        std::uint32_t* out = target + static_cast<std::size_t>(t.top + r) * dw + t.left;
        for (int c = 0; c < dw; ++c) {
            std::uint32_t value;
            // The last source row has no row below it to blend with and is repeated. From 4 rows
            // to 8, target rows 6 and 7 (y = 3 and 3.5) are copies of row 3, while row 5 blends
            // rows 2 and 3.
            if (i > sh - 2) {
                value = temp[static_cast<std::size_t>(sh - 1) * dw + c] & 0x00FF00FF;
            } else {
                const std::uint32_t u = temp[static_cast<std::size_t>(i) * dw + c];
                const std::uint32_t l = temp[static_cast<std::size_t>(i + 1) * dw + c];
                const int blue = static_cast<int>((static_cast<float>(l & 0xFF) - static_cast<float>(u & 0xFF)) * f +
                                                  static_cast<float>(u & 0xFF));
                const int red = static_cast<int>((static_cast<float>(l >> 16 & 0xFF) - static_cast<float>(u >> 16 & 0xFF)) * f +
                                                 static_cast<float>(u >> 16 & 0xFF));
                value = static_cast<std::uint32_t>(blue & 0xFF) | static_cast<std::uint32_t>(red & 0xFF) << 16;
            }
            // The top byte of the target pixel is kept as it was.
            out[c] = (out[c] & 0xFF000000u) | value;
        }
    }
    return 1;
}

// The same two passes for single values. Positions are stepped in single precision here, so they
// can differ minutely from those of Interpolate24to24.
int CkvSimgramContext::Interpolate8to8(const std::uint32_t* source, int sourceWidth, int sourceHeight,
                                       const CkvRect& sourceRect, std::uint8_t* target, int targetWidth,
                                       int targetHeight, const CkvRect& targetRect) {
    const Window s = Clip(sourceRect, sourceWidth, sourceHeight), t = Clip(targetRect, targetWidth, targetHeight);
    const int sw = s.width, sh = s.height, dw = t.width, dh = t.height;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return 1;
    auto at = [&](int col, int row) {
        col = std::clamp(s.left + col, 0, sourceWidth - 1);
        row = std::clamp(s.top + row, 0, sourceHeight - 1);
        // Widened to a signed type, since the difference of two unsigned values would wrap when
        // the neighbour is darker.
        return static_cast<long long>(source[static_cast<std::size_t>(row) * sourceWidth + col]);
    };
    std::vector<long long> temp(static_cast<std::size_t>(dw) * sh);
    float x = 0.0f;
    const float dx = static_cast<float>(sw) / static_cast<float>(dw);
    for (int c = 0; c < dw; ++c, x += dx) {
        const int i = static_cast<int>(x);
        const float f = x - static_cast<float>(i);
        for (int r = 0; r < sh; ++r) {
            const long long p = at(i, r);
            temp[static_cast<std::size_t>(r) * dw + c] =
                r > sh - 2 ? p : static_cast<long long>(static_cast<float>(at(i + 1, r) - p) * f) + p;
        }
    }
    float y = 0.0f;
    const float dy = static_cast<float>(sh) / static_cast<float>(dh);
    for (int r = 0; r < dh; ++r, y += dy) {
        const int i = static_cast<int>(y);
        const float f = y - static_cast<float>(i);
        std::uint8_t* out = target + static_cast<std::size_t>(t.top + r) * dw + t.left;
        for (int c = 0; c < dw; ++c) {
            long long value;
            if (i > sh - 2) {
                value = temp[static_cast<std::size_t>(sh - 1) * dw + c];
            } else {
                const long long u = temp[static_cast<std::size_t>(i) * dw + c];
                const long long l = temp[static_cast<std::size_t>(i + 1) * dw + c];
                value = static_cast<long long>(static_cast<float>(l - u) * f + static_cast<float>(u));
            }
            // The low 8 bits are kept, so source values are expected in 0..255; 300 would come out
            // as 44.
            out[c] = static_cast<std::uint8_t>(value & 0xFF);
        }
    }
    return 1;
}

void CkvSimgramContext::Display(IkvPainter* dc, int a, int direct) {
    if (m_vanillaDisplay) {
        VanillaDisplay(dc, a);
        return;
    }
    if (!dc) return;
    // Covers the reading of m_image and the exchange of the display bitmap. It is released further
    // down, before the message and the final copy to dc.
    std::unique_lock lock(m_displayLock);
    const int W = m_rect.Width(), H = m_rect.Height();
    const int side = std::min(W, H);
    std::unique_ptr<CkvImagePainter> offscreen;
    // Without direct, picture and overlays are put together off screen, and dc receives them in a
    // single bitmap.
    if (!direct) offscreen = std::make_unique<CkvImagePainter>(W, H);
    IkvPainter* target = offscreen ? static_cast<IkvPainter*>(offscreen.get()) : dc;
    m_zoomChanged = 0;
    m_rectChanged = 0;

    const float C = static_cast<float>(2 * m_halfCanvas);
    bool drawn = false;
    if (m_image && m_imageWidth > 0 && m_imageRows > 0 && C > 0.0f && side > 0) {
        // The canvas of 2 * m_halfCanvas is fitted to the shorter side of the view, then zoomed.
        // An image 512 wide on a canvas of 512 in a 400 by 400 view becomes 400 wide at zoom 1 and
        // 800 at zoom 2.
        int dstW = static_cast<int>(m_imageWidth / C * side * m_zoom);
        int dstH = static_cast<int>(m_imageRows / C * side * m_zoom);
        int left = (W - dstW) / 2 + m_rect.left, top = (H - dstH) / 2 + m_rect.top;
        CkvRect src{0, 0, m_imageWidth, m_imageRows};
        CkvRect dst{0, 0, dstW, dstH};
        if (dstW > W) {
            const float unclipped = static_cast<float>(dstW);
            // Continuing with 800 in a view 400 wide: cut is 128, so source columns 128 to 384
            // fill the view. If the view rectangle starts at 300 instead of 0, shift is 192 and
            // the range becomes -64 to 192.
            const float cut = (dstW - W) / unclipped * 0.5f * m_imageWidth;
            const float shift = m_imageWidth / unclipped * ((m_rect.left + m_rect.right) / 2 - W / 2);
            src.left = static_cast<int>(static_cast<int>(cut) - shift);
            src.right = static_cast<int>(static_cast<int>(m_imageWidth - cut) - shift);
            dst.right = W;
            // Columns before the image's start turn into empty target space. In the example, -64
            // source columns are 100 target pixels, leaving 300 to draw; left is 100 as well, so
            // the picture starts where it should.
            if (src.left < 0) {
                dst.left = static_cast<int>(-src.left * unclipped / m_imageWidth);
                src.left = 0;
            }
            if (src.right > m_imageWidth) {
                dst.right -= static_cast<int>(unclipped / m_imageWidth * (src.right - m_imageWidth));
                src.right = m_imageWidth;
            }
            left = std::max(0, left);
        }
        if (dstH > H) {
            const float unclipped = static_cast<float>(dstH);
            const float cut = (dstH - H) / unclipped * 0.5f * m_imageRows;
            const float shift = m_imageRows / unclipped * ((m_rect.top + m_rect.bottom) / 2 - H / 2);
            // The shift is added here but subtracted for the columns, because the rows of m_image
            // run from the bottom of the picture upwards, as the flip in VanillaDisplay shows.
            src.top = static_cast<int>(static_cast<int>(cut) + shift);
            src.bottom = static_cast<int>(static_cast<int>(m_imageRows - cut) + shift);
            dst.bottom = H;
            if (src.top < 0) {
                dst.top = static_cast<int>(-src.top * unclipped / m_imageRows);
                src.top = 0;
            }
            if (src.bottom > m_imageRows) {
                dst.bottom -= static_cast<int>(unclipped / m_imageRows * (src.bottom - m_imageRows));
                src.bottom = m_imageRows;
            }
            top = std::max(0, top);
        }
        // Rows of the bitmap are 4-byte aligned as they stand when the width is a multiple of 4.
        const int outW = (dst.Width() / 4) * 4, outH = dst.Height();
        // Skips drawing when the shift has moved the picture out of view, or when fewer than 4
        // columns remain and outW is rounded down to 0. The previous display bitmap then stays in
        // place.
        if (src.Width() > 0 && src.Height() > 0 && outW > 0 && outH > 0) {
            // From here on dst has served its purpose of giving the size; the position on the
            // target comes from left and top.
            const CkvRect out{0, 0, outW, outH};
            auto header = std::make_unique<CkvBitmapInfo>();
            std::unique_ptr<std::uint8_t[]> bits;
            if (m_stereo) {
                CreateDIBHeader(header.get(), outW, outH, 0);
                bits.reset(new std::uint8_t[static_cast<std::size_t>(outW) * outH * 4]());
                Interpolate24to24(m_image.get(), m_imageWidth, m_imageRows, src,
                                  reinterpret_cast<std::uint32_t*>(bits.get()), outW, outH, out);
            } else {
                CreateDIBHeader(header.get(), outW, outH, 1);
                bits.reset(new std::uint8_t[static_cast<std::size_t>(outW) * outH]());
                Interpolate8to8(m_image.get(), m_imageWidth, m_imageRows, src, bits.get(), outW, outH, out);
            }
            // Handed over once the pixels are complete, so the members do not hold a half-filled
            // bitmap.
            m_displayHeader = std::move(header);
            m_displayBits = std::move(bits);
            // Source and destination have the same size, as the scaling is already done. The crop
            // box and the plane follow so that they lie on top of the picture.
            target->DrawBitmap(*m_displayHeader, m_displayBits.get(), out, CkvRect{left, top, left + outW, top + outH});
            if (m_drawCropBox) DrawBox(target);
            if (m_mprPlane) DrawMPRPlane(target);
            drawn = true;
        }
    }
    lock.unlock();
    // Reports progress, cut to a whole number, if a picture was drawn while a background
    // projection is running.
    if (drawn && m_rendering && m_progress <= 100.0)
        Post(kvProjectionProgressMessage, reinterpret_cast<std::uintptr_t>(this),
             static_cast<std::intptr_t>(m_progress.load()));
    // Copied even when no picture was drawn, so the old contents of the view are replaced.
    if (offscreen) {
        CkvBitmapInfo header;
        std::vector<std::uint8_t> bits;
        offscreen->AsBitmap(header, bits);
        dc->DrawBitmap(header, bits.data(), CkvRect{0, 0, W, H}, CkvRect{0, 0, W, H});
    }
}

void CkvSimgramContext::VanillaDisplay(IkvPainter* dc, int) {
    if (!dc) return;
    // Unlike in Display, the lock is held to the very end, including the final copy to dc.
    std::lock_guard lock(m_displayLock);
    const int W = m_rect.Width(), H = m_rect.Height();
    CkvImagePainter memory(W, H, 0);
    if (m_image && m_imageWidth > 0 && m_imageRows > 0) {
        // The content box, in rows counted from the top of the picture.
        int minC = -1, maxC = -1, minR = -1, maxR = -1;
        for (int r = 0; r < m_imageRows; ++r)
            for (int c = 0; c < m_imageWidth; ++c)
                if (m_image[static_cast<std::size_t>(r) * m_imageWidth + c] & 0xFF) {
                    // Row 0 of m_image is at the bottom of the picture, so the row is flipped to
                    // count from the top.
                    const int shown = m_imageRows - 1 - r;
                    // -1 means that no pixel has been found yet, so the first one sets both ends
                    // of the range.
                    if (minC < 0 || c < minC) minC = c;
                    if (c > maxC) maxC = c;
                    if (minR < 0 || shown < minR) minR = shown;
                    if (shown > maxR) maxR = shown;
                }
        // The distance from the image's middle to the middle of the content. With 200 columns and
        // content from 40 to 100, sx is -30: the source rectangle runs from -30 to 170, and its
        // centre is column 70.
        const int sx = (minC + maxC) / 2 - m_imageWidth / 2, sy = (minR + maxR) / 2 - m_imageRows / 2;
        // The zoom applies to image pixels directly, without the fitting to the view's shorter
        // side that Display does.
        const int dstW = static_cast<int>(m_imageWidth * m_zoom), dstH = static_cast<int>(m_imageRows * m_zoom);
        const int left = (W - dstW) / 2 + m_rect.left, top = (H - dstH) / 2 + m_rect.top;
        // Rounded up to a multiple of 4 for the row alignment of an 8-bit bitmap: 510 becomes 512.
        // The added columns stay 0. Pixels of 32 bits need no padding, so the stereo branch keeps
        // the plain width.
        const int outW = ((m_imageWidth + 3) / 4) * 4;
        auto header = std::make_unique<CkvBitmapInfo>();
        std::unique_ptr<std::uint8_t[]> bits;
        const CkvRect whole{0, 0, m_imageWidth, m_imageRows};
        if (m_stereo) {
            CreateDIBHeader(header.get(), m_imageWidth, m_imageRows, 0);
            bits.reset(new std::uint8_t[static_cast<std::size_t>(m_imageWidth) * m_imageRows * 4]());
            Interpolate24to24(m_image.get(), m_imageWidth, m_imageRows, whole,
                              reinterpret_cast<std::uint32_t*>(bits.get()), m_imageWidth, m_imageRows, whole);
        } else {
            CreateDIBHeader(header.get(), outW, m_imageRows, 1);
            bits.reset(new std::uint8_t[static_cast<std::size_t>(outW) * m_imageRows]());
            // Interpolate8to8 writes its rows without padding, so they go to packed first and are
            // then copied one by one to the wider rows of bits.
            std::vector<std::uint8_t> packed(static_cast<std::size_t>(m_imageWidth) * m_imageRows);
            Interpolate8to8(m_image.get(), m_imageWidth, m_imageRows, whole, packed.data(), m_imageWidth, m_imageRows,
                            whole);
            for (int r = 0; r < m_imageRows; ++r)
                std::copy_n(packed.data() + static_cast<std::size_t>(r) * m_imageWidth, m_imageWidth,
                            bits.get() + static_cast<std::size_t>(r) * outW);
        }
        m_displayHeader = std::move(header);
        m_displayBits = std::move(bits);
        // The bitmap has the image's own size; zooming to dstW by dstH is left to the painter.
        memory.DrawBitmap(*m_displayHeader, m_displayBits.get(), CkvRect{sx, sy, sx + m_imageWidth, sy + m_imageRows},
                          CkvRect{left, top, left + dstW, top + dstH});
    }
    CkvBitmapInfo header;
    std::vector<std::uint8_t> bits;
    memory.AsBitmap(header, bits);
    dc->DrawBitmap(header, bits.data(), CkvRect{0, 0, W, H}, CkvRect{0, 0, W, H});
}

void CkvSimgramContext::DrawProgressBar(IkvPainter* dc, int value, int range, std::uint32_t fill,
                                        std::uint32_t frame, const std::string&, int clear) {
    // The check for a range of 0 protects the division below.
    if (!dc || range == 0 || !m_showProgressBar) return;
    value = std::min(value, range);
    const double f = static_cast<double>(value) / range;
    const int W = m_rect.Width(), H = m_rect.Height();
    // A bar one fifth of the view wide, centred near the bottom. A view of 500 by 400 gives
    // columns 200 to 300 and rows 370 to 380, and a value of 50 out of 100 fills columns 201 to
    // 249.
    const int left = W / 2 - W / 10, right = left + W / 5, top = H - 30, bottom = H - 20;
    const CkvRect bar{left, top, right, bottom};
    if (clear) dc->FillRect(bar, 0);
    dc->FrameRect(bar, frame);
    const CkvRect filled{left + 1, top + 1, left + static_cast<int>(W / 5 * f) - 1, bottom - 1};
    // Close to 0 the one-pixel margins use up the whole width, so the bar shows just its frame.
    if (filled.Width() > 0 && filled.Height() > 0) {
        dc->FillRect(filled, fill);
        dc->FrameRect(filled, frame);
    }
}

void CkvSimgramContext::DrawMPRPlane(IkvPainter* dc) {
    if (!dc || !m_mprPlane) return;
    dc->SelectPen(m_mprPlane->m_outlineWidth, m_mprPlane->m_outlineColor);
    int offX = 0, offY = 0;
    // Outside crop mode the outline is moved so that the projected centre of the crop box becomes
    // its origin. In crop mode the points are used unshifted.
    if (!m_cropMode) {
        const float centre[3] = {(m_cropMax[0] + m_cropMin[0]) / 2, (m_cropMax[1] + m_cropMin[1]) / 2,
                                 (m_cropMax[2] + m_cropMin[2]) / 2};
        float p[3];
        Volume2Projection(centre, p, m_displayedMatrix);
        offX = -static_cast<int>(p[0] + 0.5f);
        offY = -static_cast<int>(p[1] + 0.5f);
    }
    // A plane cuts a box in a polygon of at most six corners.
    CkvPoint points[6];
    int n = 0;
    m_mprPlane->GetPlaneBoxIntersectionPoints(points, n);
    if (n > 0) {
        CkvPoint device[6];
        for (int i = 0; i < n && i < 6; ++i) Projection2DC(CkvPoint{points[i].x + offX, points[i].y + offY}, device[i]);
        for (int i = 0; i < n && i < 6; ++i) {
            // The remainder leads from the last corner back to the first and closes the outline.
            // The lines follow the order in which the points were delivered.
            const CkvPoint& to = device[(i + 1) % n];
            dc->DrawLine(device[i].x, device[i].y, to.x, to.y);
        }
    }
    // Reached even without intersection points, so the pen selected above is given back.
    dc->RestorePen();
}

// The scale rulers' XOR lines are inverted in place where that gives the painter's own pixels: on
// grey and colour images, mirrored bitmaps and straight images, lines along rows and columns in
// either direction, one pixel long, crossing, partly or wholly off the image; and through the
// painter where it does not (clipped, two device pixels a pixel, slanted).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <memory>
#include <vector>

#include "korvia/viewer/QtDC.h"

using namespace korvia::viewer;

namespace {

void StartXorGui() {
    static int argc = 1;
    static char name[] = "viewer_paint_tests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
}

struct XorCase {
    int x0, y0, x1, y1;
};

// Ruler-like lines: a long upright one with ticks across it (each tick meets it, so that pixel
// is inverted twice), runs in both directions, one-pixel lines, lines off every edge, a slant.
const XorCase kLines[] = {
    {150, 20, 150, 250},  {150, 20, 140, 20},   {150, 66, 145, 66},  {150, 250, 140, 250}, {30, 240, 270, 240},
    {30, 240, 30, 230},   {90, 240, 90, 235},   {270, 240, 270, 230}, {200, 100, 60, 100},  {60, 180, 60, 60},
    {10, 10, 11, 10},     {12, 10, 12, 11},     {14, 10, 13, 10},     {16, 11, 16, 10},     {-20, 5, 40, 5},
    {280, 7, 340, 7},     {5, -30, 5, 40},      {8, 230, 8, 400},     {-50, 3, -10, 3},     {299, 0, 299, 269},
    {0, 269, 299, 269},   {0, 0, 299, 0},       {0, 0, 0, 269},       {20, 30, 90, 75},     {120, 200, 130, 130},
    {320, 300, 320, 400}, {100, 150, 100, 150},
};

// What the painter draws for an XOR line whose end point is left out.
void PainterXorLine(QPainter& painter, const XorCase& c) {
    if (c.x0 == c.x1 && c.y0 == c.y1) return;
    const int dx = c.x1 > c.x0 ? -1 : c.x1 < c.x0 ? 1 : 0, dy = c.y1 > c.y0 ? -1 : c.y1 < c.y0 ? 1 : 0;
    painter.save();
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawLine(c.x0, c.y0, c.x1 + dx, c.y1 + dy);
    painter.restore();
}

}  // namespace

TEST(XorLine, InvertsThePaintersPixelsOnGreyAndColourStraightMirroredClippedAndScaled) {
    StartXorGui();
    const int W = 300, H = 270;
    enum Mode { kMirrored, kStraight, kDoubled, kClipped };
    for (const int bits : {8, 32})
        for (const Mode mode : {kMirrored, kStraight, kDoubled, kClipped}) {
            const int bytes = bits / 8;
            std::vector<unsigned char> ours(static_cast<std::size_t>(W * H * bytes));
            for (std::size_t i = 0; i < ours.size(); ++i) ours[i] = static_cast<unsigned char>(i * 7 + i / 301 * 13 + (i % 5) * 31);
            // RGB32's top byte is opaque, as the painter keeps it
            if (bits == 32)
                for (std::size_t i = 3; i < ours.size(); i += 4) ours[i] = 0xFF;
            std::vector<unsigned char> theirs = ours;
            const QImage::Format format = bits == 8 ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
            const RECT clip{40, 30, 220, 200};
            {
                QImage straight(ours.data(), W, H, W * bytes, format);
                if (mode == kDoubled) straight.setDevicePixelRatio(2);
                std::unique_ptr<CQtDC> dc = mode == kMirrored ? std::make_unique<CQtDC>(ours.data(), W, H, bits)
                                                              : std::make_unique<CQtDC>(straight);
                if (mode == kClipped) dc->SetClip(&clip);
                for (const XorCase& c : kLines) dc->XorLine(c.x0, c.y0, c.x1, c.y1);
            }
            {
                QImage image(theirs.data(), W, H, W * bytes, format);
                if (mode == kDoubled) image.setDevicePixelRatio(2);
                QPainter painter(&image);
                if (mode == kMirrored) {
                    painter.translate(0, H);
                    painter.scale(1, -1);
                }
                if (mode == kClipped) painter.setClipRect(QRect(clip.left, clip.top, clip.Width(), clip.Height()));
                for (const XorCase& c : kLines) PainterXorLine(painter, c);
            }
            int apart = 0, changed = 0;
            for (std::size_t i = 0; i < ours.size(); ++i) apart += ours[i] != theirs[i];
            std::vector<unsigned char> ground(ours.size());
            for (std::size_t i = 0; i < ground.size(); ++i) ground[i] = static_cast<unsigned char>(i * 7 + i / 301 * 13 + (i % 5) * 31);
            for (std::size_t i = 0; i < ours.size(); ++i) changed += bits == 8 || i % 4 != 3 ? ours[i] != ground[i] : 0;
            EXPECT_EQ(apart, 0) << bits << " bits, mode " << mode;
            EXPECT_GT(changed, 300) << bits << " bits, mode " << mode;  // the lines were drawn
        }
}

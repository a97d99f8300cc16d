// The painter's shortcuts give the pixels of the long way: a frame's dotted sides drawn as one
// picture against a fill for every other pixel, and kept text layouts against the painter's own
// text boxes for every alignment.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "korvia/viewer/QtDC.h"

using namespace korvia::viewer;

namespace {

void NeedsGui() {
    static int argc = 1;
    static char name[] = "viewer_paint_tests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
}

int PixelsApart(const QImage& a, const QImage& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

}  // namespace

// Across and down, one pixel long, running off the image, under a clip with a hole, and on a
// mirrored grey bitmap (which takes the long way itself).
TEST(PaintShortcuts, DottedLinesLandOnTheFillsPixels) {
    NeedsGui();
    const RECT lines[] = {{2, 3, 37, 4}, {5, 1, 6, 30}, {8, 8, 9, 9}, {30, 20, 60, 21}, {-3, 25, 10, 26}, {39, -4, 40, 12}};
    const COLORREF green = RGBColour(0, 255, 0), orange = 0x00A5FF;
    for (const bool clipped : {false, true}) {
        QImage fast(40, 32, QImage::Format_RGB32), slow(40, 32, QImage::Format_RGB32);
        fast.fill(QColor(90, 90, 90));
        slow.fill(QColor(90, 90, 90));
        for (QImage* image : {&fast, &slow}) {
            CQtDC dc(*image);
            if (clipped) {
                const RECT clip{0, 0, 34, 28};
                dc.SetClip(&clip);
                dc.ExcludeClip({10, 2, 14, 6});
            }
            int i = 0;
            for (const RECT& r : lines) {
                const COLORREF c = i++ % 2 ? green : orange;
                if (image == &fast)
                    dc.DottedLine(r, c);
                else
                    dc.CDC::DottedLine(r, c);
            }
        }
        EXPECT_EQ(PixelsApart(fast, slow), 0) << (clipped ? "clipped" : "whole");
        EXPECT_EQ(fast.pixel(2, 3), qRgb(0xFF, 0xA5, 0));  // the first dot in colour, the next black
        EXPECT_EQ(fast.pixel(3, 3), qRgb(0, 0, 0));
    }
    std::vector<unsigned char> grey(40 * 32, 90), reference(grey);
    {
        CQtDC dc(grey.data(), 40, 32, 8);
        for (const RECT& r : lines) dc.DottedLine(r, RGBColour(255, 255, 255));
    }
    {
        CQtDC dc(reference.data(), 40, 32, 8);
        for (const RECT& r : lines) dc.CDC::DottedLine(r, RGBColour(255, 255, 255));
    }
    EXPECT_EQ(grey, reference);
}

// Right and centred text boxes from the kept layouts against the painter's own, on first drawing
// and again: lines of unlike widths, an empty line, Chinese with its fallback font, a box too
// narrow (the text held to it) and an odd box width for the centred half pixel.
TEST(PaintShortcuts, RightAndCentredTextMatchesThePaintersOwnBoxes) {
    NeedsGui();
    struct Case {
        const char* text;
        RECT box;
        unsigned format;
    };
    const Case cases[] = {
        {"Phantom Scenario\n1970 Jan 01  O  PH75\nAcc: A75", {10, 5, 230, 70}, DT_RIGHT},
        {"512 x 512\n\nBONE", {10, 75, 231, 130}, DT_RIGHT},
        {"面积: 1.2 平方厘米\nW:400  L:40", {120, 135, 170, 175}, DT_RIGHT},  // too narrow
        {"A", {10, 180, 121, 200}, DT_CENTER},
        {"DFOV: 35.8 x 35.8cm\nP", {5, 205, 236, 245}, DT_CENTER},
        {"很长的一行文字超出方框", {100, 250, 140, 270}, DT_CENTER},
    };
    const COLORREF ink = RGBColour(250, 250, 250);
    for (int round = 0; round < 2; ++round) {
        QImage ours(240, 280, QImage::Format_RGB32), theirs(240, 280, QImage::Format_RGB32);
        ours.fill(Qt::black);
        theirs.fill(Qt::black);
        std::vector<int> heights;
        {
            CQtDC dc(ours);
            dc.SetTextColor(ink);
            dc.SelectFont({110, "", false});
            for (const Case& c : cases) {
                RECT r = c.box;
                heights.push_back(dc.DrawText(c.text, r, c.format | DT_NOPREFIX));
            }
        }
        {
            QPainter painter(&theirs);
            QFont font("DejaVu Sans");
            font.setPixelSize(110 * 96 / 720);
            painter.setFont(font);
            painter.setPen(QColor(250, 250, 250));
            std::size_t i = 0;
            for (const Case& c : cases) {
                QRect drawn;
                const int align = c.format & DT_RIGHT ? Qt::AlignRight : Qt::AlignHCenter;
                painter.drawText(QRect(c.box.left, c.box.top, c.box.Width(), c.box.Height()),
                                 Qt::AlignTop | Qt::TextExpandTabs | align, QString::fromUtf8(c.text), &drawn);
                EXPECT_EQ(heights[i++], drawn.height()) << c.text;
            }
        }
        EXPECT_EQ(PixelsApart(ours, theirs), 0) << "round " << round;
    }
}

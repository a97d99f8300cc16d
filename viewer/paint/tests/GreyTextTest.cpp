// Text on a grey tile comes from kept glyph coverage: the pixels must be the painter's own, on
// every background, for every alignment, font size and ink, clipped or not, mirrored, straight or
// at two device pixels a pixel, drawn first or from what was kept.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <vector>

#include "korvia/viewer/QtDC.h"

using namespace korvia::viewer;

namespace {

void StartGui() {
    static int argc = 1;
    static char name[] = "viewer_paint_tests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
}

// Every grey level next to every other, different in each round.
void FillGround(unsigned char* bits, int width, int height, int round) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bits[y * width + x] = static_cast<unsigned char>(x * 7 + y * 13 + (x * y + round * 89) % 31 + round * 101);
}

struct TextCase {
    const char* text;
    RECT box;
    unsigned format;
    int tenths;
};

const TextCase kTexts[] = {
    {"Im: 123/300  Se: 4\nW 400 L 40\nZoom: 1.23", {4, 4, 290, 80}, DT_LEFT, 110},
    {"DOE^JOHN\n12345678\nfifty ffl rty Tey AV WA LT Yo", {4, 4, 296, 80}, DT_RIGHT, 110},
    {"Z: -123.45 mm  Thk: 1.25 mm\nµ° ± //\\\\ ''\"\" fjord", {4, 84, 296, 140}, DT_CENTER, 97},
    {"Acquisition CT ABDOMEN", {4, 140, 296, 200}, DT_LEFT, 210},
    {"面积: 1.2 平方厘米\nW:400  L:40", {120, 200, 170, 240}, DT_RIGHT, 110},  // too narrow: held to its box
    {"A much too long line for its box", {30, 236, 110, 262}, DT_CENTER, 130},
    {"Off the edge", {250, 250, 330, 290}, DT_LEFT, 150},
    // the next image's lines: mostly glyphs kept for the first box, at the same fractions of a pixel
    {"Im: 124/300  Se: 5\nZoom: 1.32", {4, 170, 150, 230}, DT_LEFT, 110},
    // glyphs so large the painter fills them as one outline: where two share a pixel, the line's
    // pixels are not its glyphs' drawn one after the other, and the check must leave it to the painter
    {"AVAW", {4, 190, 296, 268}, DT_LEFT, 500},
};

// The painter's own drawing of a shadowed text box, as the overlays draw it.
void PainterText(QPainter& painter, const TextCase& c, int ink) {
    QFont font("DejaVu Sans");
    font.setPixelSize(std::max(1, c.tenths * 96 / 720));
    painter.setFont(font);
    const int align = c.format & DT_RIGHT ? Qt::AlignRight : c.format & DT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
    for (const int shadow : {1, 0}) {
        painter.setPen(shadow ? QColor(0, 0, 0) : QColor(ink, ink, ink));
        painter.drawText(QRect(c.box.left + shadow, c.box.top + shadow, c.box.Width(), c.box.Height()),
                         Qt::AlignTop | Qt::TextExpandTabs | align, QString::fromUtf8(c.text));
    }
}

void OurText(CDC& dc, const TextCase& c, int ink) {
    dc.SelectFont({c.tenths, "", false});
    for (const int shadow : {1, 0}) {
        dc.SetTextColor(shadow ? RGBColour(0, 0, 0) : RGBColour(ink, ink, ink));
        RECT r{c.box.left + shadow, c.box.top + shadow, c.box.right + shadow, c.box.bottom + shadow};
        dc.DrawText(c.text, r, c.format | DT_NOPREFIX);
    }
}

int BytesApart(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int apart = 0;
    for (std::size_t i = 0; i < a.size(); ++i) apart += a[i] != b[i];
    return apart;
}

}  // namespace

// Three rounds over new grounds each: the first keeps the glyphs, the others draw from them.
TEST(GreyText, KeptGlyphsGiveThePaintersPixelsOnEveryGround) {
    StartGui();
    const int W = 300, H = 270;
    enum Mode { kMirrored, kStraight, kDoubled };
    for (const Mode mode : {kMirrored, kStraight, kDoubled})
        for (const int ink : {255, 250, 128, 0})
            for (int round = 0; round < 3; ++round) {
                std::vector<unsigned char> ours(W * H), theirs(W * H);
                FillGround(ours.data(), W, H, round + ink);
                theirs = ours;
                {
                    QImage straight(ours.data(), W, H, W, QImage::Format_Grayscale8);
                    if (mode == kDoubled) straight.setDevicePixelRatio(2);
                    std::unique_ptr<CQtDC> dc = mode == kMirrored ? std::make_unique<CQtDC>(ours.data(), W, H, 8)
                                                                  : std::make_unique<CQtDC>(straight);
                    for (const TextCase& c : kTexts) OurText(*dc, c, ink);
                    // the orientation letters' way: text at a point
                    dc->SelectFont({240, "", true});
                    for (const int shadow : {1, 0}) {
                        dc->SetTextColor(shadow ? RGBColour(0, 0, 0) : RGBColour(ink, ink, ink));
                        dc->TextOut(140 + shadow, 100 + shadow, "R");
                        dc->TextOut(7 + shadow, 180 + shadow, "AV");
                    }
                }
                {
                    QImage image(theirs.data(), W, H, W, QImage::Format_Grayscale8);
                    if (mode == kDoubled) image.setDevicePixelRatio(2);
                    QPainter painter(&image);
                    if (mode == kMirrored) {
                        painter.translate(0, H);
                        painter.scale(1, -1);
                    }
                    for (const TextCase& c : kTexts) PainterText(painter, c, ink);
                    QFont font("DejaVu Sans");
                    font.setPixelSize(240 * 96 / 720);
                    painter.setFont(font);
                    for (const int shadow : {1, 0}) {
                        painter.setPen(shadow ? QColor(0, 0, 0) : QColor(ink, ink, ink));
                        painter.drawStaticText(140 + shadow, 100 + shadow, QStaticText("R"));
                        painter.drawStaticText(7 + shadow, 180 + shadow, QStaticText("AV"));
                    }
                }
                EXPECT_EQ(BytesApart(ours, theirs), 0) << "mode " << mode << ", ink " << ink
                                                       << ", round " << round;
            }
}

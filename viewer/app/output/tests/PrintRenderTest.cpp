/*
 * Checks that RenderPrintPicture gives the same grey bytes as drawing the image in colour and
 * taking the brightness of each pixel. A Slice builds a synthetic image in a fake source, a case
 * adjusts its header or display state, and one CImage is then drawn twice, once by the code under
 * test and once by Reference. The reference takes its size from the finished picture, so the
 * picture has to be made first. Both drawings start from the same settings and attributes, and
 * Reference changes only its own copies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/app/PrintRender.h"

using namespace korvia;
using viewer::app::GreyPicture;

namespace {

DSXTag Tag(int g, int e) { return DSXMakeTag(static_cast<std::uint16_t>(g), static_cast<std::uint16_t>(e)); }

// A slice with no symmetry, so that a picture upside down, mirrored or shifted by a row differs.
struct Slice {
    // The order of these members matters: the factory is built from the source, so the source has
    // to come before it. The header pointer leads into the source as well, so it is good only as
    // long as this Slice lives, and a copied Slice would still point into the one it was copied
    // from.
    test::TempRoot root;
    dsx::FakeDSXSource source;
    dsx::FakeDSXFactory factory{source};
    dsx::FakeDSXHeader* header = nullptr;

    Slice(int rows, int columns, int bits, int samples, const char* photometric) {
        // The install directory belongs to the application object, not to the Slice, so each new
        // Slice replaces the one set before.
        viewer::App().InstallDir = root.path().string();
        dsx::FakeDSXHeader& h = source.AddImage("1.2", "1.2.1", "1.2.1.1", samples == 3 ? "XC" : "CT");
        // Everything is set as text, the numbers too. A 16-bit slice keeps 12 bits in each word
        // with 11 as the highest bit, and an 8-bit one uses all 8 with 7 as the highest. This has
        // to agree with the modulus of the pixel values below, 4096 or 256.
        for (auto [g, e, v] : std::initializer_list<std::tuple<int, int, std::string>>{
                 {0x28, 0x10, std::to_string(rows)}, {0x28, 0x11, std::to_string(columns)},
                 {0x28, 0x100, std::to_string(bits)}, {0x28, 0x101, std::to_string(bits == 16 ? 12 : 8)},
                 {0x28, 0x102, std::to_string(bits == 16 ? 11 : 7)}, {0x28, 0x103, "0"}, {0x28, 0x4, photometric},
                 {0x28, 0x2, std::to_string(samples)}, {0x28, 0x6, "0"}})
            h.SetText(Tag(g, e), v);
        // One byte or two for each sample: 37 rows of 52 columns in 16 bits take 37 * 52 * 1 * 2 =
        // 3848 bytes, and the same size in 8-bit colour takes 37 * 52 * 3 = 5772.
        std::vector<unsigned char> bytes(static_cast<std::size_t>(rows) * columns * samples * (bits / 8));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                for (int s = 0; s < samples; ++s) {
                    // The square of y and the product x * y keep rows and columns from being
                    // interchangeable. For x = 2, y = 3, s = 0 the sum is 122 + 63 + 0 + 6 * 40 =
                    // 425, which stays 425 in 16 bits and becomes 425 - 256 = 169 in 8 bits.
                    const int v = (x * 61 + y * y * 7 + s * 900 + (x * y) % 13 * 40) % (bits == 16 ? 4096 : 256);
                    // The samples of one pixel lie side by side. With 52 columns and 3 samples,
                    // the last sample of x = 2, y = 1 is at (52 + 2) * 3 + 2 = 164. This index
                    // counts samples, so the 16-bit branch doubles it to get a byte offset.
                    const std::size_t at = (static_cast<std::size_t>(y) * columns + x) * samples + s;
                    if (bits == 16) {
                        const auto word = static_cast<std::uint16_t>(v);
                        std::memcpy(&bytes[2 * at], &word, 2);
                    } else {
                        bytes[at] = static_cast<unsigned char>(v);
                    }
                }
        // The pixels are filed under the same id as the header above, and the test opens its
        // CImage by that id too; the three have to stay equal.
        source.SetPixels("1.2.1.1", bytes);
        header = &h;
    }
};

// What the film got before grey images were drawn into it directly: the image drawn into a
// 32-bit bitmap from the same copies of the display state, each pixel's brightness taken.
GreyPicture Reference(viewer::CImage& image, const viewer::CSeriesSettings& source,
                      const viewer::CImageAttributes& sourceAttributes, int columns, int rows, bool screen) {
    // Work on copies, since the caller's settings and attributes have already been used for the
    // picture and must not change here. The attributes are tied to the copied settings, not to the
    // caller's.
    viewer::CSeriesSettings settings(source);
    viewer::CImageAttributes attributes(&settings, sourceAttributes, 0, 1);
    if (!screen) {
        // Without a screen size the zoom and pan of the view must not count, so they are
        // neutralised in the settings and in the attributes alike. With one, they are taken over
        // from the source attributes.
        settings.zoom = 1, settings.panX = settings.panY = 0;
        attributes.zoom = 1, attributes.panX = attributes.panY = 0;
    } else {
        attributes.zoom = sourceAttributes.zoom, attributes.panX = sourceAttributes.panX,
        attributes.panY = sourceAttributes.panY;
    }
    settings.zoomMode = attributes.zoomMode = 0;
    viewer::OverlayOptions options;
    std::vector<unsigned char> bits;
    EXPECT_TRUE(image.RenderToDC(bits, &settings, &attributes, &options, 1, columns, rows));
    GreyPicture out;
    out.rows = rows, out.columns = columns;
    // The bitmap holds its bottom row first and the picture its top row first, so the rows are
    // read backwards. Reading them forwards would turn the reference upside down.
    for (int y = rows - 1; y >= 0; --y)
        for (int x = 0; x < columns; ++x) {
            const unsigned char* p = &bits[(static_cast<std::size_t>(y) * columns + x) * 4];
            // The weights add up to 32, so the shift by 5 divides by their sum and a grey pixel
            // keeps its value exactly: 200 in all three gives 6400 >> 5 = 200. Unequal bytes are
            // rounded down: p[2] = 200, p[1] = 100, p[0] = 50 gives 4050 >> 5 = 126. The fourth
            // byte is not read.
            out.pixels.push_back(static_cast<std::uint8_t>((p[2] * 11 + p[1] * 16 + p[0] * 5) >> 5));
        }
    return out;
}

}  // namespace

// Every kind of image and display state the print dialog can hand over: the printer gets the
// bytes it got when every image went through a colour bitmap.
TEST(PrintPicture, IsTheBrightnessOfTheImageDrawnInColour) {
    struct Case {
        const char* name;
        int rows, columns, bits, samples;
        const char* photometric;
        viewer::app::ScalePair scale;
        std::optional<std::pair<int, int>> screen;
        // Changes the header or the display state for one case; null leaves the defaults made in
        // the loop.
        std::function<void(dsx::FakeDSXHeader&, viewer::CSeriesSettings&, viewer::CImageAttributes&)> set;
    } cases[] = {
        {"magnified by a fraction", 37, 52, 16, 1, "MONOCHROME2", {3.3, 3.3}, std::nullopt, nullptr},
        {"rows and columns scaled apart", 37, 52, 16, 1, "MONOCHROME2", {2.5, 1.75}, std::nullopt, nullptr},
        {"shrunk", 64, 80, 16, 1, "MONOCHROME2", {0.45, 0.45}, std::nullopt, nullptr},
        {"mirrored and turned", 37, 52, 16, 1, "MONOCHROME2", {2.2, 2.2}, std::nullopt,
         [](dsx::FakeDSXHeader&, viewer::CSeriesSettings& s, viewer::CImageAttributes&) {
             s.flipX = -1, s.rotation = -1;
         }},
        {"inverted", 37, 52, 16, 1, "MONOCHROME2", {2, 2}, std::nullopt,
         [](dsx::FakeDSXHeader&, viewer::CSeriesSettings& s, viewer::CImageAttributes&) { s.invertedDisplay = 1; }},
        {"MONOCHROME1", 37, 52, 16, 1, "MONOCHROME1", {2, 2}, std::nullopt, nullptr},
        {"8-bit", 40, 30, 8, 1, "MONOCHROME2", {2.7, 2.7}, std::nullopt, nullptr},
        {"behind a shutter", 37, 52, 16, 1, "MONOCHROME2", {2.6, 2.6}, std::nullopt,
         [](dsx::FakeDSXHeader& h, viewer::CSeriesSettings&, viewer::CImageAttributes&) {
             // The shutter is part of the header, not of the display state, which is why the hook
             // is handed the header as well.
             h.SetText(Tag(0x18, 0x1600), "RECTANGULAR");
             h.SetText(Tag(0x18, 0x1602), "3");
             h.SetText(Tag(0x18, 0x1604), "40");
             h.SetText(Tag(0x18, 0x1606), "9");
             h.SetText(Tag(0x18, 0x1608), "30");
         }},
        {"as the view shows it, zoomed and panned", 37, 52, 16, 1, "MONOCHROME2", {1, 1}, std::make_pair(173, 91),
         [](dsx::FakeDSXHeader&, viewer::CSeriesSettings&, viewer::CImageAttributes& a) {
             // Set in the attributes and not in the settings, because that is where Reference
             // takes zoom and pan from when a screen size is given.
             a.zoom = 2.5f, a.panX = 17, a.panY = -9;
         }},
        {"in colour", 37, 52, 8, 3, "RGB", {2.4, 2.4}, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Slice slice(c.rows, c.columns, c.bits, c.samples, c.photometric);
        viewer::CSeriesSettings settings(nullptr);
        settings.windowWidth = c.bits == 16 ? 1800 : 150, settings.windowCentre = c.bits == 16 ? 1500 : 110;
        settings.defaultWindowLevel = 0;
        viewer::CImageAttributes attributes(&settings);
        // Runs before the CImage is made, so that the image is built on a header that already
        // holds what the case adds, such as the shutter.
        if (c.set) c.set(*slice.header, settings, attributes);
        viewer::CImage image("1.2.1.1", slice.header, 0, &slice.factory);
        const std::optional<GreyPicture> picture = viewer::app::RenderPrintPicture(image, settings, attributes, c.scale, c.screen);
        // The picture is dereferenced from here on, so an empty one ends the whole test, and the
        // cases after it are not run.
        ASSERT_TRUE(picture);
        const GreyPicture expected = Reference(image, settings, attributes, picture->columns, picture->rows, c.screen.has_value());
        EXPECT_EQ(picture->pixels.size(), static_cast<std::size_t>(picture->rows) * picture->columns);
        EXPECT_TRUE(picture->pixels == expected.pixels);
        int greys[256] = {};
        for (std::uint8_t v : picture->pixels) greys[v] = 1;
        // Two blank pictures would be equal as well, so the picture must also hold more than 20
        // different grey levels.
        EXPECT_GT(std::count(std::begin(greys), std::end(greys), 1), 20) << "nothing of the slice was drawn";
    }
}

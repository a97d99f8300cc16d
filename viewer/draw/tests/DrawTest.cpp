/*
 * Drives image drawing, mask subtraction, shutters, orientation and file export through a fake
 * data source, and checks the pixels, return values and files that come out. A test adds a header
 * and its pixels to a CTSource, builds a CImage on them, then draws into a Tile or renders to a
 * file under the temporary root. CSeriesSettings goes in by pointer and comes back changed by a
 * draw, so a test that draws again sets the fields it depends on. App() and Display() are shared
 * state that outlives a test: subtraction and the bitmap context hook are put back after use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DrawSupport.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/WindowMessages.h"

using namespace korvia::viewer;
using korvia::dsx::FakeDSXFactory;
using korvia::dsx::FakeDSXHeader;
using korvia::dsx::FakeDSXSource;

namespace {

constexpr DSXTag T(unsigned short g, unsigned short e) { return DSXMakeTag(g, e); }

// A 16-bit CT-like frame: a horizontal ramp from -1024 to 1023 HU stored signed (12 bits).
struct CTSource {
    // Declared in this order because the factory is initialised from the source, which must
    // therefore exist first and be destroyed last of the two.
    korvia::test::TempRoot root;
    FakeDSXSource source;
    FakeDSXFactory factory{source};
    // Puts every image into the same study and series, told apart by sop alone. The header comes
    // back by reference so that a test can add further tags to it before it builds the CImage.
    FakeDSXHeader& Add(const std::string& sop, int rows, int columns, const std::string& modality = "CT",
                       const std::string& photometric = "MONOCHROME2", int bits = 16, int samples = 1) {
        FakeDSXHeader& h = source.AddImage("1.2", "1.2.3", sop, modality);
        h.SetText(T(0x0028, 0x0010), std::to_string(rows));
        h.SetText(T(0x0028, 0x0011), std::to_string(columns));
        h.SetText(T(0x0028, 0x0100), std::to_string(bits));
        // Sixteen-bit frames carry 12 stored bits with high bit 11; the 8-bit ones use their whole
        // byte, high bit 7 and unsigned samples.
        h.SetText(T(0x0028, 0x0101), std::to_string(bits == 16 ? 12 : 8));
        h.SetText(T(0x0028, 0x0102), std::to_string(bits == 16 ? 11 : 7));
        h.SetText(T(0x0028, 0x0103), bits == 16 ? "1" : "0");
        h.SetText(T(0x0028, 0x0004), photometric);
        h.SetText(T(0x0028, 0x0002), std::to_string(samples));
        // The buffer starts at zero and the ramp is written for 16-bit frames alone, so an 8-bit
        // image is all zero until its test calls SetPixels itself.
        std::vector<unsigned char> pixels(static_cast<std::size_t>(rows) * columns * samples * (bits / 8));
        if (bits == 16)
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x) {
                    // As the data source hands signed samples over: moved up by half their range.
                    const auto v = static_cast<std::uint16_t>(-1024 + x * 2048 / columns + 2048);
                    // Copied as two bytes because the buffer is a byte vector. With 64 columns the
                    // step is 32: column 0 stores 1024 for -1024 HU and column 32 stores 2048 for
                    // 0 HU.
                    std::memcpy(&pixels[(static_cast<std::size_t>(y) * columns + x) * 2], &v, 2);
                }
        source.SetPixels(sop, pixels);
        return h;
    }
    // App() is shared by the tests, so every fixture points the install directory at its own
    // temporary root before an image is built.
    CTSource() { App().InstallDir = root.path().string(); }
};

// A 32-bit bottom-up tile with its header.
struct Tile {
    int width, height;
    BITMAPINFOHEADER header;
    std::vector<unsigned char> bits;
    // The fill of 0x7F is neither black nor white, so a pixel that a draw never touched cannot
    // pass for a cleared or a saturated one.
    Tile(int w, int h) : width(w), height(h), bits(static_cast<std::size_t>(w) * h * 4, 0x7F) {
        header.biWidth = w;
        // A positive height means that rows are stored bottom-up, which is why At flips y. At 32
        // bits a row is a whole number of words and needs no padding.
        header.biHeight = h;
        header.biBitCount = 32;
    }
    // Blue, green, red of screen pixel (x, y).
    const unsigned char* At(int x, int y) const { return &bits[(static_cast<std::size_t>(height - 1 - y) * width + x) * 4]; }
    // Draws over the whole tile without a device context, straight into bits. The bits are not
    // refilled between calls, so a second draw works on top of what the first one left.
    int Draw(CImage& image, CSeriesSettings& settings, CImageAttributes* attributes = nullptr, int cacheMode = 0) {
        RECT tile{0, 0, width, height};
        return image.Draw(nullptr, &tile, &header, bits.data(), &settings, 0, 1, 0, 1, 0, nullptr, 1, 0, 0, cacheMode,
                          attributes, 0, 1, 0, nullptr);
    }
};

}  // namespace

TEST(ImageDrawing, ClampsAreTheEdgesOfTheirRanges) {
    struct Case {
        // The last two numbers of a full case are the largest centre and the largest width: 5000
        // is cut to 2047 and 90000 to 4095. Shorter cases leave both at their defaults.
        WindowClamp in;
        float zoom, width, centre, alpha, curve;
    } cases[] = {
        {{0.2f, 400, 40, 4, 0.5f, 2047, 4095}, 0.5f, 400, 40, 4, 0.5f},
        {{100, 400, 40, 4, 0.5f, 2047, 4095}, 64, 400, 40, 4, 0.5f},
        {{1, 0.3f, 40, 4, 0}, 1, 1, 40, 4, 0.01f},
        {{1, 400, 40, 25, -0.005f}, 1, 400, 40, 20, -0.01f},
        {{1, 400, 40, -1, 1.5f}, 1, 400, 40, 0, 1},
        {{1, 90000, 5000, 4, 0.5f, 2047, 4095}, 1, 4095, 2047, 4, 0.5f},
        {{1, 400, -5000, 4, 0.5f, 2047, 4095}, 1, 400, -2047, 4, 0.5f},
    };
    // Taken by reference since ClampWindow changes its argument in place. The curve is kept away
    // from zero on its own side: 0 becomes 0.01, while -0.005 becomes -0.01.
    for (Case& c : cases) {
        ClampWindow(c.in);
        EXPECT_FLOAT_EQ(c.in.zoom, c.zoom);
        EXPECT_FLOAT_EQ(c.in.width, c.width);
        EXPECT_FLOAT_EQ(c.in.centre, c.centre);
        EXPECT_FLOAT_EQ(c.in.alpha, c.alpha);
        EXPECT_FLOAT_EQ(c.in.curve, c.curve);
    }
}

TEST(ImageDrawing, ACTFrameIsWindowedPixelForPixelAndTheSettingsGetTheClampedValues) {
    CTSource s;
    FakeDSXHeader& h = s.Add("1", 8, 64);
    CImage image("1", &h, 0, &s.factory);
    CSeriesSettings settings(nullptr);
    // Width 1024 around 0 spans -512 to 512 HU, half of the ramp, so both black and white ends are
    // reached inside the tile.
    settings.windowWidth = 1024;
    settings.windowCentre = 0;
    settings.defaultWindowLevel = 0;
    settings.zoomMode = 1;
    // Below the lower limit on purpose; the draw writes the clamped 0.5 back. The checks by column
    // still hold, as zoom mode 1 keeps one image column to one tile column.
    settings.zoom = 0.2f;
    settings.curveParameter2 = 0;
    Tile tile(64, 8);
    ASSERT_EQ(tile.Draw(image, settings), 1);
    EXPECT_FLOAT_EQ(settings.zoom, 0.5f);
    EXPECT_FLOAT_EQ(settings.curveParameter2, 0.01f);
    // Stored -1024 + 32x: below -512 black, above 511 white, linear between.
    for (int x : {0, 8, 16, 24, 32, 40, 48, 56, 63}) {
        const double hu = -1024 + x * 32;
        // At x = 40 the value is 256 HU, and (256 + 512) / 1024 * 255 gives 191.25; x = 16 lands
        // on 0 and x = 48 on 255. The tolerance of 2 leaves room for rounding.
        const double expected = std::clamp((hu + 512) / 1024 * 255, 0.0, 255.0);
        const unsigned char* p = tile.At(x, 3);
        EXPECT_NEAR(p[2], expected, 2) << "x " << x;
        EXPECT_EQ(p[0], p[2]);
        EXPECT_EQ(p[1], p[2]);
    }
    // The signed limits: the centre is cut to half the largest modality value.
    EXPECT_EQ(image.GetMaxWindowCentre(), image.GetMaxModalityValue() / 2);
    // Both values lie outside their limits, one above and one below, so a single draw shows the
    // two clamps written back to the settings.
    settings.windowCentre = 1e6f;
    settings.windowWidth = 0.3f;
    ASSERT_EQ(tile.Draw(image, settings), 1);
    EXPECT_FLOAT_EQ(settings.windowCentre, static_cast<float>(image.GetMaxWindowCentre()));
    EXPECT_FLOAT_EQ(settings.windowWidth, 1.0f);
}

TEST(ImageDrawing, FailuresLeaveABlackTileAndAGenieNMImageIsUnsigned) {
    CTSource s;
    FakeDSXHeader& h = s.Add("1", 4, 4);
    CImage image("1", &h, 0, &s.factory);
    CSeriesSettings settings(nullptr);
    Tile tile(4, 4);
    // The rectangle is valid here, so it is the null header and null bits that make the call
    // return early with 1.
    RECT r{0, 0, 4, 4};
    // No target: nothing to draw into, but the call counts as drawn.
    EXPECT_EQ(image.Draw(nullptr, &r, nullptr, nullptr, &settings, 0, 1, 0, 1, 0, nullptr, 1, 0, 0, 0, nullptr, 0, 1, 0,
                         nullptr),
              1);
    s.source.failLoads = true;
    EXPECT_EQ(tile.Draw(image, settings), 1);
    // The tile was filled with 0x7F, so a zero in the first byte of each of the 16 pixels shows
    // that the failed draw did clear it.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(tile.bits[static_cast<std::size_t>(i) * 4], 0);
    s.source.failLoads = false;
    // The tile tells why in plain words, not by the source's status names; an image never drawn
    // has no field of view.
    const std::pair<const char*, const char*> reasons[] = {
        {"the source is away", "the source is away"},
        {"DSX_STATUS_BAD_PIXEL_DATA", "The pixel data is damaged or cut short."},
        {"DSX_STATUS_FILE_NOT_OPEN", "The image file could not be opened."},
        {"DSX_STATUS_DK_INVALID_TAG", "The image's DICOM data could not be read."},
        {"DSX_STATUS_ERROR=9", "The image could not be read (error 9)."},
    };
    // The same image is drawn again for each reason. A failed load must not stick: the next draw
    // has to try again, or failureText would still tell the previous reason.
    for (const auto& [thrown, told] : reasons) {
        s.source.throwOnLoad = thrown;
        EXPECT_EQ(tile.Draw(image, settings), 1);
        // A text that is no status name passes through unchanged, and an error number is carried
        // over into the sentence, as with 9.
        EXPECT_EQ(image.failureText, std::string("Unable to display image\nError: ") + told);
    }
    EXPECT_EQ(image.GetDisplayItemText("E_DFOV", 0, 0, 0, 0), "");

    FakeDSXHeader& nm = s.Add("2", 4, 4, "NM");
    nm.SetText(T(0x0008, 0x1090), "GENIE Acq");
    CImage camera("2", &nm, 0, &s.factory);
    // Has to be cleared before the camera image is used, or its load would fail with the last
    // reason of the loop.
    s.source.throwOnLoad.clear();
    camera.LoadAttributes();
    // The header's signed flag survives loading the attributes; it is the draw that turns it to 0,
    // so code running between the two still sees 1.
    EXPECT_EQ(camera.pixelRepresentation, 1);
    EXPECT_EQ(tile.Draw(camera, settings), 1);
    EXPECT_EQ(camera.pixelRepresentation, 0);
}

TEST(ImageDrawing, AKeyImageIsFramedOnItsFirstDrawAndPaintedOnTheNext) {
    CTSource s;
    FakeDSXHeader& h = s.Add("1", 8, 8);
    // The last argument is what makes this a key image, to be framed by the keyRect of its
    // attributes.
    CImage image("1", &h, 0, &s.factory, 0, "key-1");
    CSeriesSettings settings(nullptr);
    CImageAttributes attributes(&settings);
    // Frames the upper left quarter, 4 by 4 of the 8 by 8 pixels. The ramp steps by 256 HU here,
    // so the framed columns end at -256 HU.
    attributes.keyRect[0] = 0, attributes.keyRect[1] = 0, attributes.keyRect[2] = 4, attributes.keyRect[3] = 4;
    const WindowHandle window = CreateWindowHandle();
    // The message that asks for the second draw goes to the active series window, so this must be
    // set before the first draw.
    CImage::SetActiveSeriesWindow(window);
    Tile tile(8, 8);
    // Returns 0 because the first call only sets up the view; the 1 comes from the draw that
    // follows the posted message.
    EXPECT_EQ(tile.Draw(image, settings, &attributes), 0);
    EXPECT_EQ(attributes.viewInitialised, 1);
    auto posted = TakePostedMessage(window);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->message, 0x000Fu);
    // The queue is empty after one message: a second one would mean a needless further draw.
    EXPECT_FALSE(TakePostedMessage(window));
    EXPECT_EQ(tile.Draw(image, settings, &attributes), 1);
    EXPECT_EQ(image.seriesDescription, "KEY IMAGES");
    // its stored window holds whole, a negative centre too: the framed columns' -1024, -768,
    // -512 and -256 HU at W 1024 / C -512 go to 0, 64, 128 and 191
    attributes.windowWidth = 1024, attributes.windowCentre = -512;
    // Deliberately unlike the stored window. With this centre of 0 the brightest framed column,
    // -256 HU, would come out near 64 instead of 191, so the result tells which window was used.
    settings.windowWidth = 1024, settings.windowCentre = 0;
    ASSERT_EQ(tile.Draw(image, settings, &attributes), 1);
    int brightest = 0;
    // The framed columns are enlarged to fill the tile, so the maximum along a row is taken
    // instead of trusting one tile column to match one image column.
    for (int x = 0; x < 8; ++x) brightest = std::max(brightest, static_cast<int>(tile.At(x, 4)[2]));
    EXPECT_NEAR(brightest, 191, 3);
    DestroyWindowHandle(window);
}

TEST(ImageDrawing, SubtractionShiftsByWholePixelsAndAddsTheLandmarkShare) {
    CTSource s;
    FakeDSXHeader& h = s.Add("1", 1, 8, "XA", "MONOCHROME2", 16);
    CImage image("1", &h, 0, &s.factory);
    // SubtractMask takes the size and sample width from the image's fields, and nothing is drawn
    // here that would load them first.
    image.LoadAttributes();
    std::vector<std::uint16_t> mask(8), live(8);
    for (int i = 0; i < 8; ++i) mask[i] = static_cast<std::uint16_t>(100 + i), live[i] = static_cast<std::uint16_t>(300 + 10 * i);
    // Copies the eight samples out at once, because SubtractMask returns a pointer into one buffer
    // that the next call clears and fills again.
    auto run = [&](int landmark, int reverse, float dx, float dy) {
        const auto* r = reinterpret_cast<const std::uint16_t*>(
            image.SubtractMask(reinterpret_cast<unsigned char*>(mask.data()), reinterpret_cast<unsigned char*>(live.data()),
                               landmark, reverse, dx, dy));
        return std::vector<std::uint16_t>(r, r + 8);
    };
    // Plain: live - mask; reversed gives 0 (never below).
    EXPECT_EQ(run(0, 0, 0, 0), (std::vector<std::uint16_t>{200, 209, 218, 227, 236, 245, 254, 263}));
    // Reversed, the first sample is 100 - 300 = -200, which is held at 0.
    EXPECT_EQ(run(0, 1, 0, 0), std::vector<std::uint16_t>(8, 0));
    // 3.7 moves by 3: result[i] = live[i] - mask[i + 3]; the last 3 stay 0.
    EXPECT_EQ(run(0, 0, 3.7f, 0), (std::vector<std::uint16_t>{197, 206, 215, 224, 233, 0, 0, 0}));
    // The shift is longer than the row: the last index to compute is 8 - 20 - 1 = -13, so the call
    // returns the cleared buffer without reading a sample.
    EXPECT_EQ(run(0, 0, 20, 0), std::vector<std::uint16_t>(8, 0));
    // A landmark of 100 is a case of its own that returns the live sample, here 300 + 20, with no
    // mask taken off.
    EXPECT_EQ(run(100, 0, 0, 0)[2], 320);
    // The mask sample is 102 and the live one 320, so half the mask, 51, is added to the
    // difference of 218 for 269.
    EXPECT_EQ(run(50, 0, 0, 0)[2], 102 / 2 + 218);
    // A live value below the mask adds nothing to the landmark share (no wrap of live - mask).
    std::fill(mask.begin(), mask.end(), 60000);
    std::fill(live.begin(), live.end(), 100);
    EXPECT_EQ(run(90, 0, 0, 0)[0], 54000);
    std::fill(live.begin(), live.end(), 65000);
    // The share is 60000 * 90 / 100 = 54000 and the difference 5000; their sum still fits 16 bits,
    // so the cut at white does not come into play.
    EXPECT_EQ(run(90, 0, 0, 0)[0], 59000);

    // 8-bit samples are subtracted as bytes, one per pixel.
    FakeDSXHeader& h8 = s.Add("2", 1, 8, "XA", "MONOCHROME2", 8);
    CImage bytes("2", &h8, 0, &s.factory);
    bytes.LoadAttributes();
    // The pair 250 and 255 gives a small difference under a bright mask, which tells byte
    // arithmetic from word arithmetic, where neighbouring samples would be joined.
    const unsigned char m8[8] = {10, 10, 10, 10, 250, 10, 10, 10}, l8[8] = {20, 30, 40, 50, 255, 70, 80, 90};
    const unsigned char* r8 = bytes.SubtractMask(m8, l8, 0, 0, 0, 0);
    EXPECT_EQ(std::vector<unsigned char>(r8, r8 + 8), (std::vector<unsigned char>{10, 20, 30, 40, 5, 60, 70, 80}));
    // Overwrites the buffer that r8 already pointed to, so the plain result had to be compared
    // before this call. Sample 4 is now 125 + 5 and sample 0 is 5 + 10.
    r8 = bytes.SubtractMask(m8, l8, 50, 0, 0, 0);
    EXPECT_EQ(r8[4], 130);
    EXPECT_EQ(r8[0], 15);
}

TEST(ImageDrawing, ShuttersBlackenOutsideTheRectangleAndTheCircle) {
    const RECT image{0, 0, 10, 10};
    const RECT rect{2, 2, 8, 8};
    // Spans are half-open, right and bottom excluded, so with the rectangle 2 to 8 pixel 7 stays
    // open and pixel 8 is black.
    auto black = [](const std::vector<RECT>& spans, int x, int y) {
        for (const RECT& r : spans)
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
        return false;
    };
    auto spans = ShutterSpans(image, &rect, nullptr);
    EXPECT_TRUE(black(spans, 0, 0));
    EXPECT_TRUE(black(spans, 1, 5));
    EXPECT_FALSE(black(spans, 2, 2));
    EXPECT_FALSE(black(spans, 7, 7));
    EXPECT_TRUE(black(spans, 8, 5));
    // Given by its bounding box: centre (5, 5), radius 5. The box corners are blackened while the
    // leftmost pixel of the middle row stays open.
    const RECT circle{0, 0, 10, 10};
    spans = ShutterSpans(image, nullptr, &circle);
    EXPECT_FALSE(black(spans, 5, 5));
    EXPECT_TRUE(black(spans, 0, 0));
    EXPECT_TRUE(black(spans, 9, 9));
    EXPECT_FALSE(black(spans, 0, 5));
    // Both: the open part is inside both.
    spans = ShutterSpans(image, &rect, &circle);
    // This point lies inside the circle, so it can be black only through the rectangle.
    EXPECT_TRUE(black(spans, 1, 5));
    EXPECT_FALSE(black(spans, 4, 4));
    // Without a shutter the list is empty, so nothing is painted over the image.
    EXPECT_TRUE(ShutterSpans(image, nullptr, nullptr).empty());
}

TEST(ImageDrawing, ShuttersOfTheHeaderArePaintedOverTheDrawnImage) {
    CTSource s;
    FakeDSXHeader& h = s.Add("1", 16, 16);
    h.SetText(T(0x0018, 0x1600), "RECTANGULAR");
    // The four tags are the left, right, upper and lower edges, leaving open the part between 4
    // and 12 in both directions.
    h.SetText(T(0x0018, 0x1602), "4");
    h.SetText(T(0x0018, 0x1604), "12");
    h.SetText(T(0x0018, 0x1606), "4");
    h.SetText(T(0x0018, 0x1608), "12");
    CImage image("1", &h, 0, &s.factory);
    CSeriesSettings settings(nullptr);
    // The window ends near -1995 HU, below the lowest sample of -1024, so the bare image is white
    // throughout and black can come only from a shutter.
    settings.windowWidth = 10, settings.windowCentre = -2000, settings.defaultWindowLevel = 0, settings.zoomMode = 1;
    Tile tile(16, 16);
    ASSERT_EQ(tile.Draw(image, settings), 1);
    EXPECT_EQ(tile.At(8, 8)[2], 255);  // everything above the window is white
    EXPECT_EQ(tile.At(1, 8)[2], 0);
    EXPECT_EQ(tile.At(8, 14)[2], 0);
    // The same pixel turns white again, which also shows that the shutter is painted on the tile
    // and not into the image's samples.
    settings.view.showShutters = 0;
    ASSERT_EQ(tile.Draw(image, settings), 1);
    EXPECT_EQ(tile.At(1, 8)[2], 255);
}

TEST(ImageDrawing, OrientationCorrectionTurnsTheWantedLettersToTheEdges) {
    CTSource s;
    FakeDSXHeader& h = s.Add("1", 4, 4);
    // Rows run towards the patient's left and columns towards the back, which gives the edge
    // letters below. The backslash separates the values of a DICOM element.
    h.SetText(T(0x0020, 0x0037), "1\\0\\0\\0\\1\\0");
    h.SetText(T(0x0020, 0x0032), "0\\0\\0");
    CImage image("1", &h, 0, &s.factory);
    image.LoadAttributes();
    // Reused from call to call, so an output that a call failed to set would still hold the value
    // of the one before.
    int x = 0, y = 0, z = 0;
    // Axial: left R, top A, right L, bottom P.
    image.GetOrientationCorrection("R", "A", x, y, z);  // r = 0, c = 1
    EXPECT_EQ(std::vector<int>({x, y, z}), std::vector<int>({-1, -1, 1}));
    image.GetOrientationCorrection("L", "", x, y, z);  // r = 2, c = -1
    EXPECT_EQ(std::vector<int>({x, y, z}), std::vector<int>({1, 1, 1}));
    image.GetOrientationCorrection("A", "R", x, y, z);  // r = 1, c = 0
    EXPECT_EQ(std::vector<int>({x, y, z}), std::vector<int>({1, 1, -1}));
    image.GetOrientationCorrection("", "P", x, y, z);  // r = -1, c = 3
    EXPECT_EQ(std::vector<int>({x, y, z}), std::vector<int>({1, 1, 1}));
    image.GetOrientationCorrection("", "L", x, y, z);  // r = -1, c = 2
    EXPECT_EQ(std::vector<int>({x, y, z}), std::vector<int>({1, -1, -1}));
}

namespace {
// A file that cannot be opened gives an empty vector, not an error, so the size is to be checked
// before bytes are indexed.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// The top byte is widened to unsigned before the shift, since a value of 0x80 or more would not
// fit a signed int. The caller must make sure that four bytes exist at the offset.
std::uint32_t Le32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
}  // namespace

TEST(ImageDrawing, BitmapFilesAreCutToWholeWordsWithTheirPaletteOffsets) {
    CTSource s;
    // Neither size is a multiple of four: 513 columns by 515 rows are cut to 512 by 512, and the
    // colour image of 10 by 9 to 8 by 8.
    FakeDSXHeader& grey = s.Add("1", 515, 513);
    FakeDSXHeader& colour = s.Add("2", 9, 10, "OT", "RGB", 8, 3);
    CImage greyImage("1", &grey, 0, &s.factory);
    CImage colourImage("2", &colour, 0, &s.factory);
    CSeriesSettings settings(nullptr);
    settings.windowWidth = 2048, settings.windowCentre = 0, settings.defaultWindowLevel = 0;
    const std::string greyPath = (s.root.path() / "grey.bmp").string();
    const std::string colourPath = (s.root.path() / "colour.bmp").string();
    // The last argument picks the format, not the file name: 2 writes a bitmap, 1 a JPEG and 3 a
    // TIFF.
    ASSERT_TRUE(greyImage.RenderToBitmapFile(greyPath, &settings, nullptr, nullptr, 0, 2));
    ASSERT_TRUE(colourImage.RenderToBitmapFile(colourPath, &settings, nullptr, nullptr, 0, 2));
    const auto g = ReadFile(greyPath), c = ReadFile(colourPath);
    ASSERT_GE(g.size(), 1078u);
    EXPECT_EQ(g[0], 'B');
    EXPECT_EQ(g[1], 'M');
    // The pixels start behind 14 bytes of file header, 40 of image header and 256 palette entries
    // of 4 bytes, 1078 in all.
    EXPECT_EQ(Le32(g, 10), 1078u);
    EXPECT_EQ(Le32(g, 2), 1078u + 512 * 512);
    EXPECT_EQ(g.size(), 1078u + 512 * 512);
    EXPECT_EQ(Le32(g, 18), 512u);
    EXPECT_EQ(Le32(g, 22), 512u);
    EXPECT_EQ(g[28], 8);
    EXPECT_EQ(Le32(g, 54 + 4 * 200), 0x00C8C8C8u);  // grey palette
    EXPECT_EQ(Le32(c, 10), 58u);
    EXPECT_EQ(c.size(), 58u + 8 * 8 * 4);
    EXPECT_EQ(c[28], 32);
    // No partial file may stay beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(greyPath + ".part"));

    // The renderer's exports: JPEG and TIFF by their signatures; an unwritable path fails.
    const std::string jpeg = (s.root.path() / "grey.jpg").string(), tiff = (s.root.path() / "colour.tif").string();
    ASSERT_TRUE(greyImage.RenderToBitmapFile(jpeg, &settings, nullptr, nullptr, 0, 1));
    ASSERT_TRUE(colourImage.RenderToBitmapFile(tiff, &settings, nullptr, nullptr, 0, 3));
    const auto j = ReadFile(jpeg), t = ReadFile(tiff);
    ASSERT_GT(j.size(), 3u);
    EXPECT_EQ(j[0], 0xFF);
    EXPECT_EQ(j[1], 0xD8);
    ASSERT_GT(t.size(), 3u);
    EXPECT_TRUE((t[0] == 'I' && t[1] == 'I') || (t[0] == 'M' && t[1] == 'M'));
    // The directory does not exist; the failure is reported by the return value and not by an
    // exception.
    EXPECT_FALSE(greyImage.RenderToBitmapFile((s.root.path() / "none" / "x.bmp").string(), &settings, nullptr, nullptr, 0, 2));
}

namespace {
// Graphics that paint a white square in the middle of what they are drawn on, and note how.
struct SquareGraphics : CImageAttributes::GraphicSlot {
    // Not owned, and handed on by Clone, so whatever a copy draws is noted in the same list. The
    // list must outlive the graphics and their copies.
    std::vector<std::string>* calls;
    explicit SquareGraphics(std::vector<std::string>* c) : calls(c) {}
    std::unique_ptr<GraphicSlot> Clone(bool) const override { return std::make_unique<SquareGraphics>(calls); }
    void DrawMeasurements(CDC& dc, CImage&, const RECT& to, const TransformValues&,
                          const CImageAttributes::MeasurementStyle& style, int target) override {
        const int cx = (to.left + to.right) / 2, cy = (to.top + to.bottom) / 2;
        dc.FillSolidRect(RECT{cx - 2, cy - 2, cx + 2, cy + 2}, style.lineColour);
        calls->push_back("measurements " + std::to_string(style.lineWidth) + " " + std::to_string(target));
    }
    void DrawAnnotations(CDC&, CImage&, const RECT&, const TransformValues&, const CImageAttributes::AnnotationStyle&,
                         int) override {
        // Notes the call but paints nothing, so the square is the one change the graphics make to
        // the picture.
        calls->push_back("annotations");
    }
};
}  // namespace

// The exported picture carries the image's graphics as well as its pixels.
TEST(ImageDrawing, BitmapFilesCarryTheImagesGraphics) {
    CTSource s;
    FakeDSXHeader& grey = s.Add("1", 64, 64);
    CImage image("1", &grey, 0, &s.factory);
    CSeriesSettings settings(nullptr);
    settings.windowWidth = 2048, settings.windowCentre = 0, settings.defaultWindowLevel = 0;
    std::vector<std::string> calls;
    CImageAttributes attributes(&settings);
    attributes.graphics = std::make_unique<SquareGraphics>(&calls);
    const std::string plain = (s.root.path() / "plain.bmp").string(), drawn = (s.root.path() / "drawn.bmp").string();
    ASSERT_TRUE(image.RenderToBitmapFile(plain, &settings, nullptr, nullptr, 0, 2));
    ASSERT_TRUE(image.RenderToBitmapFile(drawn, &settings, &attributes, nullptr, 0, 2));
    // Pins the order as well as the count: measurements come first, then annotations, once each,
    // even though two files were written, because the plain one got no attributes.
    EXPECT_EQ(calls, (std::vector<std::string>{"measurements 1 19", "annotations"}));
    const auto a = ReadFile(plain), b = ReadFile(drawn);
    ASSERT_EQ(a.size(), b.size());
    // Behind the header and the grey palette, rows bottom-up: the square (rows and columns 30 to
    // 33) is white, everything else as without the graphics.
    const std::size_t pixels = 54 + 4 * 256;
    int elsewhere = 0, white = 0;
    for (std::size_t i = pixels; i < a.size(); ++i) {
        // Rows of 64 bytes need no padding, so the offset divides straight into row and column.
        // Offset 1950 is column 30 of stored row 30, which is picture row 63 - 30 = 33.
        const std::size_t x = (i - pixels) % 64, y = 63 - (i - pixels) / 64;
        if (x >= 30 && x < 34 && y >= 30 && y < 34) white += b[i] == 255;
        else elsewhere += a[i] != b[i];
    }
    EXPECT_EQ(white, 16);
    EXPECT_EQ(elsewhere, 0);
}

namespace {
struct MaskView : DisplayView {
    // Not owned; the test points it at the mask, and GetImage returns it whatever index is asked
    // for.
    CImage* image = nullptr;
    float GetWindowWidth() const override { return 0; }
    float GetWindowCenter() const override { return 0; }
    void SetWindowWidth(float) override {}
    void SetWindowCenter(float) override {}
    void SetDefaultWindowLevelFlag(bool) override {}
    float GetCurveParameter() const override { return 4.0f; }
    int GetCurrentImageIndex() const override { return 0; }
    int GetImageCount() const override { return 1; }
    CImage* GetImage(int) override { return image; }
};
}  // namespace

TEST(ImageDrawing, AnXAImageIsDrawnWithTheMaskSubtractedWhileSubtractionIsOn) {
    CTSource s;
    FakeDSXHeader& live = s.Add("live", 1, 8, "XA", "MONOCHROME2", 8);
    FakeDSXHeader& maskHeader = s.Add("mask", 1, 8, "XA", "MONOCHROME2", 8);
    // Replaces the zero frames that Add stored. Uniform 200 and 50 make the expected value the
    // same at every column.
    s.source.SetPixels("live", std::vector<unsigned char>(8, 200));
    s.source.SetPixels("mask", std::vector<unsigned char>(8, 50));
    CImage image("live", &live, 0, &s.factory);
    CImage mask("mask", &maskHeader, 0, &s.factory);
    MaskView view;
    view.image = &mask;
    CSeriesSettings settings(nullptr);
    settings.view.maskView = &view;
    settings.defaultWindowLevel = 0, settings.zoomMode = 1;
    // Set again before a draw is measured, because the first subtracted draw replaces the window.
    // Width 256 around 128 maps an 8-bit sample nearly onto itself.
    auto window = [&] { settings.windowWidth = 256, settings.windowCentre = 128; };
    Tile tile(8, 1);
    Display().subtractionOn = true;
    window();
    ASSERT_EQ(tile.Draw(image, settings), 1);
    EXPECT_NE(CImage::GetPixelData(&mask), nullptr);  // the mask was loaded for it
    // The first subtracted draw took a window of its own; later draws keep the one they are given.
    window();
    ASSERT_EQ(tile.Draw(image, settings), 1);
    EXPECT_NEAR(tile.At(3, 0)[2], 150, 2);
    // Switched off for the last check, where 200 comes back unsubtracted, and so that later tests
    // do not inherit it.
    Display().subtractionOn = false;
    ASSERT_EQ(tile.Draw(image, settings), 1);
    EXPECT_NEAR(tile.At(3, 0)[2], 200, 2);
}

namespace {
// A bitmap context that notes the size of every text drawn on it.
struct FontNotingDC : CBufferDC {
    std::vector<int>* sizes;
    FontSpec font;
    FontNotingDC(unsigned char* bits, int w, int h, int bpp, std::vector<int>* s) : CBufferDC(bits, w, h, bpp), sizes(s) {}
    FontSpec SelectFont(const FontSpec& f) override {
        CBufferDC::SelectFont(f);
        // Returns the font noted before, so a caller that restores the old font keeps this record
        // right as well.
        return std::exchange(font, f);
    }
    int DrawText(const std::string& text, RECT& r, unsigned format) override {
        // Calls with DT_CALCRECT only measure, so they are passed on without being noted; sizes
        // then holds just what was really drawn.
        if (!(format & DT_CALCRECT) && !text.empty()) sizes->push_back(font.tenthsOfPoint);
        return CBufferDC::DrawText(text, r, format);
    }
};
}  // namespace

// An exported small picture's corner texts are drawn at eight points at least, though the view's
// rule sizes them with the picture (under three points at 128 x 128); the floor is the export's
// only: a drawing afterwards is sized as before.
TEST(ImageDrawing, BitmapFilesDrawTheCornerTextsAtEightPointsAtLeast) {
    CTSource s;
    FakeDSXHeader& grey = s.Add("1", 128, 128);
    CImage image("1", &grey, 0, &s.factory);
    CSeriesSettings settings(nullptr);
    settings.windowWidth = 2048, settings.windowCentre = 0, settings.defaultWindowLevel = 0;
    settings.overlayTextMode = 1;
    OverlayOptions options;
    options.ShowText = 1;
    std::vector<int> sizes;
    // The hook lets the test supply the context that the export draws on. It captures sizes by
    // reference and so must not outlive this test.
    Display().bitmapDC = [&](unsigned char* bits, int w, int h, int bpp) -> std::unique_ptr<CDC> {
        return std::make_unique<FontNotingDC>(bits, w, h, bpp, &sizes);
    };
    const std::string path = (s.root.path() / "small.bmp").string();
    const bool written = image.RenderToBitmapFile(path, &settings, nullptr, &options, 0, 2);
    // Removed before the first ASSERT, which returns from the test on failure and would leave the
    // hook holding a reference to a destroyed vector.
    Display().bitmapDC = nullptr;
    ASSERT_TRUE(written);
    // Also guards the next check: the smallest element of an empty range cannot be dereferenced.
    ASSERT_FALSE(sizes.empty());
    // Sizes are in tenths of a point, so 80 is eight points.
    EXPECT_GE(*std::min_element(sizes.begin(), sizes.end()), 80);
    EXPECT_LT(OverlayFontSize(OverlayTextRect({0, 0, 128, 128})), 80);
}

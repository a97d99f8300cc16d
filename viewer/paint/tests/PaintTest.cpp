// Images drawn through Qt's raster painter: a CT-like frame with its text overlay into a QImage,
// and the drawn grey levels and colours beside dcmtk's dcm2pnm for the same file and window.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/QtDC.h"
#include "korvia/viewer/SeriesNode.h"

using namespace korvia::viewer;
using korvia::dsx::FakeDSXFactory;
using korvia::dsx::FakeDSXHeader;
using korvia::dsx::FakeDSXSource;

namespace {

constexpr DSXTag T(unsigned short g, unsigned short e) { return DSXMakeTag(g, e); }

// Qt keeps references to argc and argv for as long as the application object lives, so all of them
// are static. The object is built on the first call and shared from then on; each test calls this
// before it touches fonts or painters.
QGuiApplication& Application() {
    static int argc = 1;
    static char name[] = "viewer_paint_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

// One grey frame, the same values for the fake source and for the DICOM file dcm2pnm reads.
struct Frame {
    std::string modality = "CT", photometric = "MONOCHROME2";
    int rows = 0, columns = 0, bitsStored = 12, pixelRepresentation = 1, bitsAllocated = 16, samplesPerPixel = 1;
    int planar = 0;  // colour: 1 for three planes
    double intercept = 0, slope = 1;
    std::vector<std::uint16_t> samples;
    std::vector<unsigned char> colour;  // 8-bit interleaved samples of a colour frame

    // A frame with three samples a pixel keeps its data in colour, any other in samples. Grey
    // values go out in the host's byte order, two bytes each, which agrees with the little endian
    // file on a little endian machine.
    std::string Bytes() const {
        if (samplesPerPixel == 3) return std::string(colour.begin(), colour.end());
        return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    }

    // The header as text for the fake source. WriteDicom takes the same fields for its file, so a
    // field added to one usually belongs in the other too, or the two pictures no longer start
    // from the same data.
    std::vector<std::pair<DSXTag, std::string>> Tags() const {
        // A stream writes -1024 as "-1024", where std::to_string on a double would give
        // "-1024.000000".
        auto number = [](double v) {
            std::ostringstream s;
            s << v;
            return s.str();
        };
        return {{T(0x0008, 0x0060), modality},
                {T(0x0028, 0x0002), std::to_string(samplesPerPixel)},
                {T(0x0028, 0x0006), std::to_string(planar)},
                {T(0x0028, 0x0004), photometric},
                {T(0x0028, 0x0010), std::to_string(rows)},
                {T(0x0028, 0x0011), std::to_string(columns)},
                {T(0x0028, 0x0100), std::to_string(bitsAllocated)},
                {T(0x0028, 0x0101), std::to_string(bitsStored)},
                {T(0x0028, 0x0102), std::to_string(bitsStored - 1)},
                {T(0x0028, 0x0103), std::to_string(pixelRepresentation)},
                {T(0x0028, 0x1052), number(intercept)},
                {T(0x0028, 0x1053), number(slope)},
                {T(0x0028, 0x0030), "0.7\\0.7"},
                {T(0x0020, 0x0037), "1\\0\\0\\0\\1\\0"},
                {T(0x0010, 0x0010), "Phantom^Water"},
                {T(0x0020, 0x0013), "7"}};
    }
};

// A CT-like phantom: air around a water disc with a bone ring and a contrast insert.
Frame Phantom(int size) {
    Frame f;
    f.rows = f.columns = size;
    // Samples are stored unsigned and the intercept brings them back to HU: air at -1000 is stored
    // as 24, water around 40 as 1064, bone at 900 as 1924. All of them fit the 12 stored bits.
    f.intercept = -1024;
    f.pixelRepresentation = 0;
    f.samples.resize(static_cast<std::size_t>(size) * size);
    const double c = size / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Distance from the centre in units of the half width, taken at the pixel's middle: 0
            // at the centre, 1 at the middle of an edge. The corners go beyond 1 and stay air.
            const double r = std::hypot(x + 0.5 - c, y + 0.5 - c) / c;
            double hu = -1000;
            // The order counts, because each later assignment replaces the earlier one. The disc
            // fills everything below 0.8 with a ripple of 20 to 60 HU, and the ring then takes its
            // outer part from 0.7. The insert sits 0.3 right of the centre with radius 0.1, well
            // inside the water.
            if (r < 0.8) hu = 40 + 20 * std::sin(x * 0.3);
            if (r > 0.7 && r < 0.8) hu = 900;
            if (std::hypot(x - c * 1.3, y - c) < c * 0.1) hu = 300;
            // The cast drops the fraction, so a ripple value may be stored up to one HU low. At a
            // window of 400 that is about 0.64 of a grey level.
            f.samples[static_cast<std::size_t>(y) * size + x] = static_cast<std::uint16_t>(hu + 1024);
        }
    return f;
}

// Explicit VR little endian, written by hand so the peer reads exactly these samples.
void WriteDicom(const Frame& f, const std::string& path) {
    std::string data;
    // Appends one element to out. OB and OW take two reserved bytes and a 32-bit length; the other
    // types used here have a 16-bit length, so their values must stay below 65536 bytes. Callers
    // add elements in rising tag order, as DICOM requires.
    auto element = [&](std::string& out, unsigned short g, unsigned short e, const char* vr, std::string value) {
        const bool longForm = std::strcmp(vr, "OW") == 0 || std::strcmp(vr, "OB") == 0;
        // DICOM values have even length: UIDs are filled up with a null, text with a space. The
        // value is a copy, and the length written below is the padded one: "1.2.3.4.5" has 9
        // characters and goes out as 10.
        if (value.size() % 2) value += std::strcmp(vr, "UI") == 0 ? '\0' : ' ';
        auto put16 = [&](unsigned v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>((v >> 8) & 0xFF); };
        put16(g), put16(e);
        out += vr;
        if (longForm) {
            put16(0);
            put16(value.size() & 0xFFFF), put16(static_cast<unsigned>(value.size() >> 16));
        } else {
            put16(static_cast<unsigned>(value.size()));
        }
        out += value;
    };
    // US values are binary, not text: the braces make a string of exactly two characters, low byte
    // first. 256 rows become the bytes 0 and 1.
    auto us = [](int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; };
    std::string meta;
    // The explicit length is needed, since a string built from the bare literal would end at its
    // leading null and be empty.
    element(meta, 0x0002, 0x0001, "OB", std::string("\0\1", 2));
    element(meta, 0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
    element(meta, 0x0002, 0x0003, "UI", "1.2.3.4.5");
    element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    element(meta, 0x0002, 0x0012, "UI", "1.2.3.4");
    std::string group;
    // The group length counts the bytes that follow its own element, so meta has to be complete
    // before it is measured, and the length element goes into a separate string. With the five
    // elements above it is 14 + 34 + 18 + 28 + 16 = 110.
    const auto length = static_cast<std::uint32_t>(meta.size());
    element(group, 0x0002, 0x0000, "UL",
            std::string{static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                        static_cast<char>((length >> 16) & 0xFF), static_cast<char>(length >> 24)});
    element(data, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    element(data, 0x0008, 0x0018, "UI", "1.2.3.4.5");
    element(data, 0x0008, 0x0060, "CS", f.modality);
    element(data, 0x0028, 0x0002, "US", us(f.samplesPerPixel));
    element(data, 0x0028, 0x0004, "CS", f.photometric);
    if (f.samplesPerPixel == 3) element(data, 0x0028, 0x0006, "US", us(f.planar));
    element(data, 0x0028, 0x0010, "US", us(f.rows));
    element(data, 0x0028, 0x0011, "US", us(f.columns));
    element(data, 0x0028, 0x0100, "US", us(f.bitsAllocated));
    element(data, 0x0028, 0x0101, "US", us(f.bitsStored));
    element(data, 0x0028, 0x0102, "US", us(f.bitsStored - 1));
    element(data, 0x0028, 0x0103, "US", us(f.pixelRepresentation));
    std::ostringstream i, s;
    i << f.intercept;
    s << f.slope;
    element(data, 0x0028, 0x1052, "DS", i.str());
    element(data, 0x0028, 0x1053, "DS", s.str());
    // The samples go in as the frame holds them, signed ones in two's complement. The shift by
    // half the range that Source::Add makes is for the fake source and must not appear here.
    element(data, 0x7FE0, 0x0010, f.bitsAllocated == 8 ? "OB" : "OW", f.Bytes());
    std::ofstream out(path, std::ios::binary);
    // The 128 zero bytes are the preamble that stands before the DICM mark. The stream is closed
    // on return, so the whole file is on disk before the caller starts dcm2pnm on it.
    out << std::string(128, '\0') << "DICM" << group << meta << data;
}

// Members are initialised in the order they are declared, so source has to stand before the
// factory built from it. The constructor also points the application-wide InstallDir at this
// object's own folder, and nothing here sets it back.
struct Source {
    korvia::test::TempRoot root;
    FakeDSXSource source;
    FakeDSXFactory factory{source};
    Source() { App().InstallDir = root.path().string(); }
    // Each image gets the same first two identifiers, so callers tell images apart by sop alone
    // and have to pass a different one for each.
    FakeDSXHeader& Add(const std::string& sop, const Frame& f) {
        FakeDSXHeader& h = source.AddImage("1.2", "1.2.3", sop, f.modality);
        for (const auto& [tag, text] : f.Tags()) h.SetText(tag, text);
        std::string bytes = f.Bytes();
        // The data source hands signed samples over moved up by half their range.
        if (f.pixelRepresentation && f.samplesPerPixel == 1 && f.bitsAllocated == 16)
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                // A stored -1000 is 0xFC18; with 12 bits stored 2048 is added and the cast cuts
                // the sum to 16 bits, giving 0x0418 = 1048, which is -1000 + 2048. Going through
                // unsigned char keeps a byte above 127 from spreading its sign into the other
                // half.
                const auto v = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[i]) |
                                                           static_cast<unsigned char>(bytes[i + 1]) << 8) +
                                                          (1u << (f.bitsStored - 1)));
                bytes[i] = static_cast<char>(v & 0xFF), bytes[i + 1] = static_cast<char>(v >> 8);
            }
        source.SetPixels(sop, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        return h;
    }
};

// Draws the image pixel for pixel into a QImage through the Qt device context.
QImage DrawIntoQImage(CImage& image, CSeriesSettings& settings, int width, int height, OverlayOptions* options) {
    // Width and height have to be the frame's own size for one image pixel to fall on one target
    // pixel.
    QImage target(width, height, QImage::Format_RGB32);
    // The drawing's bitmap is bottom-up; the painter sees it top-down.
    std::vector<unsigned char> bits(static_cast<std::size_t>(width) * height * 4);
    BITMAPINFOHEADER header;
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = 32;
    {
        CQtDC dc(bits.data(), width, height, 32);
        RECT tile{0, 0, width, height};
        // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that
        // returns a value. After a failed draw the function still returns a picture, and the
        // caller's own checks go on.
        EXPECT_EQ(image.Draw(&dc, &tile, &header, bits.data(), &settings, 0, 1, 0, 1, 0, options, 1, 0, 0, 0, nullptr,
                             0, 1, 0, nullptr),
                  1);
    }
    // Turns the rows over: at height 256, target row 0 is copied from row 255 of bits. Four bytes
    // a pixel leave no padding between the rows of bits, so the offset is simply row * width * 4.
    for (int y = 0; y < height; ++y)
        std::memcpy(target.scanLine(y), &bits[static_cast<std::size_t>(height - 1 - y) * width * 4],
                    static_cast<std::size_t>(width) * 4);
    return target;
}

// Reads a binary grey (P5) or colour (P6) picture. Any failure gives an empty vector, which the
// caller finds by its size. If the file cannot be opened, width and height keep the values they
// came with, so they must be initialised beforehand.
std::vector<unsigned char> ReadPGM(const std::string& path, int& width, int& height) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    in >> magic >> width >> height >> maximum;
    // Exactly one whitespace byte stands between the header and the pixels. Skipping whitespace in
    // general would also swallow first pixels whose value happens to be 10 or 32.
    in.get();
    const std::size_t channels = magic == "P6" ? 3 : 1;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * channels);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    // A short read sets the stream's fail bit, so a truncated file is refused as well as a wrong
    // kind or another maximum.
    if ((magic != "P5" && magic != "P6") || maximum != 255 || !in) pixels.clear();
    return pixels;
}

}  // namespace

TEST(QtPainting, ACTFrameWithItsTextIsDrawnIntoAQImage) {
    Application();
    App().OverlayFontFace = "DejaVu Sans";
    // Declared before the image, which is given pointers to the header and the factory, so that it
    // is destroyed after it.
    Source s;
    const Frame f = Phantom(256);
    FakeDSXHeader& h = s.Add("1", f);
    CImage image("1", &h, 0, &s.factory);
    CSeriesSettings settings(nullptr);
    // Centre 40 and width 400 span -160 to 240 HU, so air at -1000 falls below the window and bone
    // at 900 above it.
    settings.windowWidth = 400, settings.windowCentre = 40, settings.defaultWindowLevel = 0, settings.zoomMode = 1;
    OverlayOptions options;
    options.ShowText = 1;
    options.ShowRulers = 1;
    const QImage drawn = DrawIntoQImage(image, settings, 256, 256, &options);
    drawn.save(QString::fromStdString((s.root.path() / "ct.png").string()));
    // Set to a folder, this variable keeps a copy of the picture for looking at. A save that fails
    // does not fail the test.
    if (const char* keep = std::getenv("KORVIA_KEEP_PICTURES")) drawn.save(QString(keep) + "/ct-overlay.png");

    // Air is black, bone white, water mid-grey, as the window puts them.
    EXPECT_EQ(qGray(drawn.pixel(128, 3)), 0);
    // Row 224 is 96.5 / 128 = 0.75 from the centre, inside the bone ring between 0.7 and 0.8.
    EXPECT_EQ(qGray(drawn.pixel(128, 128 + 96)), 255);
    // The pixel lies in the water at 0.25 from the centre, where the ripple gives about 20.2 HU:
    // (20.2 + 160) / 400 * 255 is about 115. The 2 levels allow for the dropped fraction and for
    // rounding.
    EXPECT_NEAR(qGray(drawn.pixel(100, 110)), (40 + 20 * std::sin(100 * 0.3) + 160) / 400 * 255, 2);
    // The orientation letters and the corner text: white pixels with black shadows in the
    // top-left and top-right corners and at the middle of the left edge, over black air.
    auto bright = [&](int x0, int y0, int x1, int y1) {
        // The right and bottom edges are left out of the count. The rectangles asked for below lie
        // beyond 0.8 from the centre, over air that is drawn black, so whatever is counted comes
        // from the overlay and not from the phantom.
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += qGray(drawn.pixel(x, y)) >= 100;  // small antialiased glyphs
        return n;
    };
    EXPECT_GT(bright(5, 5, 60, 30), 10);
    EXPECT_GT(bright(196, 5, 251, 30), 10);
    EXPECT_GT(bright(5, 118, 20, 138), 3);
    EXPECT_EQ(bright(40, 40, 50, 50), 0);  // plain air away from the text
}

TEST(QtPainting, GreyLevelsAndColoursEqualDcm2pnmForTheSameFileAndWindow) {
    if (!korvia::test::HaveTool("dcm2pnm")) GTEST_SKIP() << "dcm2pnm is not installed";
    Application();
    struct Case {
        const char* name;
        Frame frame;
        double centre, width;
        // One level allows for different rounding on the two sides; a case that needs more gives
        // its own number.
        int tolerance = 1;
    };
    Frame ct = Phantom(128);
    Frame signedCT = Phantom(128);
    // Here the samples hold the HU values themselves, with intercept 0. Air is stored as -1000,
    // which tests both the sign in the file and the shift that Source::Add applies.
    signedCT.pixelRepresentation = 1;
    signedCT.intercept = 0;
    for (auto& v : signedCT.samples) v = static_cast<std::uint16_t>(static_cast<std::int16_t>(v - 1024));
    Frame mr = Phantom(128);
    mr.modality = "MR", mr.intercept = 0;
    Frame cr = Phantom(128);
    cr.modality = "CR", cr.photometric = "MONOCHROME1", cr.intercept = 0;
    auto colourFrame = [](const char* photometric, int planar) {
        Frame f;
        f.modality = "US", f.photometric = photometric, f.rows = f.columns = 64, f.planar = planar;
        f.bitsAllocated = f.bitsStored = 8, f.samplesPerPixel = 3, f.pixelRepresentation = 0;
        f.colour.resize(64 * 64 * 3);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                for (int c = 0; c < 3; ++c) {
                    const std::size_t i = static_cast<std::size_t>(y) * 64 + x;
                    // The same picture in either layout. For x = 1, y = 2 and channel 1 the value
                    // is 4 + 6 + 50 = 60; i is 129, so it lands at 4096 + 129 = 4225 in planes and
                    // at 129 * 3 + 1 = 388 interleaved.
                    f.colour[planar ? c * 64 * 64 + i : i * 3 + c] = static_cast<unsigned char>((x * 4 + y * 3 * c + 50 * c) & 0xFF);
                }
        return f;
    };
    // The windows are chosen to leave grey steps to compare: CT signed spans -1350 to 150 HU, so
    // even air is above black, and MR spans stored values 800 to 1400, which has water in the
    // middle and bone clipped to white.
    const Case cases[] = {
        {"RGB", colourFrame("RGB", 0), 128, 256},
        {"RGB planes", colourFrame("RGB", 1), 128, 256},
        // Sources hand YBR_FULL over in planes. dcmtk's conversion rounds its own way: up to 3
        // levels from the PS3.3 formula.
        {"YBR_FULL", colourFrame("YBR_FULL", 1), 128, 256, 3},
        {"CT rescaled", ct, 40, 400},
        {"CT signed", signedCT, -600, 1500},
        {"MR", mr, 1100, 600},
        {"CR MONOCHROME1", cr, 1500, 2500},
    };
    Source s;
    int n = 0;
    for (const Case& c : cases) {
        const std::string sop = std::to_string(++n);
        const std::string file = (s.root.path() / (sop + ".dcm")).string();
        const std::string pgm = (s.root.path() / (sop + ".pgm")).string();
        WriteDicom(c.frame, file);
        std::ostringstream command;
        // The window goes to the tool as centre, then width. Raw PNM output is the binary form
        // ReadPGM understands.
        command << "dcm2pnm --set-window " << c.centre << " " << c.width << " --write-raw-pnm " << file << " " << pgm;
        std::string output;
        ASSERT_EQ(korvia::test::RunTool(command.str(), &output), 0) << output;
        int w = 0, h = 0;
        const auto peer = ReadPGM(pgm, w, h);
        const int channels = c.frame.samplesPerPixel;
        // Besides catching an unreadable picture, this guards the loop below, which indexes peer
        // without further checks. It ends the whole test, so later cases do not run.
        ASSERT_EQ(peer.size(), static_cast<std::size_t>(c.frame.rows) * c.frame.columns * channels) << c.name;

        FakeDSXHeader& header = s.Add(sop, c.frame);
        CImage image(sop, &header, 0, &s.factory);
        CSeriesSettings settings(nullptr);
        settings.windowWidth = static_cast<float>(c.width), settings.windowCentre = static_cast<float>(c.centre);
        settings.defaultWindowLevel = 0, settings.zoomMode = 1;
        // No overlay options are passed: text drawn over the frame would count as a difference
        // from the peer's picture.
        const QImage drawn = DrawIntoQImage(image, settings, w, h, nullptr);
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb p = drawn.pixel(x, y);
                // The peer's picture is top-down with its channels interleaved, even for a frame
                // stored in planes, so one index serves every case.
                const unsigned char* q = &peer[(static_cast<std::size_t>(y) * w + x) * channels];
                if (channels == 1) {
                    worst = std::max(worst, std::abs(qGray(p) - q[0]));
                } else {
                    // Each channel is compared by itself, since in a combined grey value an error
                    // in one channel could hide behind an opposite one in another.
                    worst = std::max({worst, std::abs(qRed(p) - q[0]), std::abs(qGreen(p) - q[1]), std::abs(qBlue(p) - q[2])});
                }
            }
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

// The shapes of the measurement graphics, by pixels: a line, a filled head, a hollow ellipse and
// clipping with a hole.
TEST(QtPainting, GraphicShapesLandOnTheirPixelsAndClippingHoldsThemBack) {
    Application();
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        korvia::viewer::CQtDC dc(image);
        const korvia::viewer::CDC::Pen red{korvia::viewer::RGBColour(255, 0, 0), 1, false};
        dc.Line(0, 5, 30, 5, red);
        // The point checked below, (15, 23), is three rows under the top edge and well between the
        // sides, so it shows the fill and not the outline.
        dc.Polygon({{10, 20}, {20, 20}, {15, 30}}, red, korvia::viewer::RGBColour(0, 255, 0));
        const korvia::viewer::RECT clip{0, 0, 40, 15};
        // The clip is set after the polygon, whose rows 20 to 30 lie wholly outside it and would
        // not be drawn at all.
        dc.SetClip(&clip);
        dc.ExcludeClip({0, 8, 40, 12});
        dc.Line(0, 10, 30, 10, red);  // falls in the hole
        dc.Ellipse({2, 2, 12, 12}, red);
    }
    EXPECT_EQ(image.pixelColor(10, 5), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(15, 23), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(20, 10), QColor(0, 0, 0));
    // Row 7 is above the hole that starts at row 8, so black here comes from the missing fill and
    // not from the clipping.
    EXPECT_EQ(image.pixelColor(7, 7), QColor(0, 0, 0));  // the ellipse is hollow
}

// Label boxes come out as the painter's own text boxes do, on first drawing and from the kept
// layout after: single and several lines, Chinese with its fallback font, a box too small (the text
// held to it), a box larger than the text, a changed font, and a pen left over from lines.
TEST(QtPainting, LabelTextsMatchThePaintersOwnTextBoxes) {
    Application();
    struct Case {
        const char* text;
        korvia::viewer::RECT box;
        int tenths;
    };
    const Case cases[] = {
        {"12.3 cm cal.", {5, 5, 120, 25}, 100},
        {"面积: 1.2 平方厘米\n平均: 121.1 HU\n标准差(Std.Dev.): 79.2 HU", {3, 30, 160, 90}, 100},
        {"面积: 1.2 平方厘米\n平均: 121.1 HU", {3, 95, 60, 110}, 120},  // too small: clipped
        {"(12,34) = 56.7 HU", {100, 110, 199, 160}, 80},
        {"a\n\nb", {150, 5, 190, 60}, 140},
    };
    const COLORREF ink = korvia::viewer::RGBColour(10, 20, 200);
    // Images and contexts are new in each round, so a layout kept from the first has to outlive
    // the context that made it.
    for (int round = 0; round < 2; ++round) {  // the second from the kept layouts
        QImage ours(200, 170, QImage::Format_RGB32), theirs(200, 170, QImage::Format_RGB32);
        ours.fill(Qt::white);
        theirs.fill(Qt::white);
        std::vector<int> heights;
        {
            korvia::viewer::CQtDC dc(ours);
            // Set once for all cases, so the text colour has to survive the green lines drawn
            // between the texts.
            dc.SetTextColor(ink);
            for (const Case& c : cases) {
                dc.SelectFont({c.tenths, "", false});
                dc.Line(0, 0, 5, 5, {korvia::viewer::RGBColour(0, 255, 0), 1, false});
                // DrawText gets a copy, so the table's box is unchanged for the painter's half and
                // for the next round.
                korvia::viewer::RECT r = c.box;
                heights.push_back(dc.DrawText(c.text, r, DT_LEFT | DT_NOPREFIX));
            }
            // The reverse of the line before each text: after the last one, the line must come out
            // green and not in the text's ink.
            dc.Line(0, 0, 5, 5, {korvia::viewer::RGBColour(0, 255, 0), 1, false});
        }
        {
            QPainter painter(&theirs);
            QPen green(QColor(0, 255, 0), 1);
            // Qt's pens have square ends by default; flat ones are set so that the green lines
            // match the context's to the pixel.
            green.setCapStyle(Qt::FlatCap);
            std::size_t i = 0;
            for (const Case& c : cases) {
                QFont font("DejaVu Sans");
                // Tenths of a point to pixels at 96 dots an inch, rounded down: 100 gives 13 and
                // 80 gives 10. Rounding to nearest would make these 13 and 11, and the second text
                // would differ.
                font.setPixelSize(c.tenths * 96 / 720);
                painter.setFont(font);
                painter.setPen(green);
                painter.drawLine(0, 0, 5, 5);
                painter.setPen(QColor(10, 20, 200));
                QRect drawn;
                // QRect is built from a size where RECT holds the far edges. Without
                // Qt::TextDontClip the painter holds the text to the box, and drawn receives the
                // text's bounding box, whose height DrawText has to have returned.
                painter.drawText(QRect(c.box.left, c.box.top, c.box.Width(), c.box.Height()),
                                 Qt::AlignTop | Qt::TextExpandTabs | Qt::AlignLeft, QString::fromUtf8(c.text), &drawn);
                EXPECT_EQ(heights[i++], drawn.height()) << c.text;
            }
            painter.setPen(green);
            painter.drawLine(0, 0, 5, 5);
        }
        int differing = 0;
        for (int y = 0; y < ours.height(); ++y)
            for (int x = 0; x < ours.width(); ++x) differing += ours.pixel(x, y) != theirs.pixel(x, y);
        // No tolerance: one differing pixel in either round fails, and the round number tells a
        // first drawing from a repeated one.
        EXPECT_EQ(differing, 0) << "round " << round;
    }
}

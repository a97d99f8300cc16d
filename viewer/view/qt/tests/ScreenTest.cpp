// A real window under Xvfb: a CT series written by dcmtk's dump2dcm, read through the toolkit,
// shown 2 x 2 in the series view, pictured from the X server and compared with the renderer.
#include <QApplication>
#include <QImage>
#include <QTest>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "ViewFixture.h"
#include "korvia/objects/DICOMFile.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/test/Tools.h"
#include "korvia/test/Xvfb.h"
#include "korvia/viewer/contracts/Fakes.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/LineTool.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/qt/GraphicWiring.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/test/ToolkitFiles.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;
namespace fs = std::filesystem;

namespace {

constexpr int kSize = 64;

// Slice k: a diagonal ramp over the CT range with a bright square whose place tells the slice.
std::string SliceDump(int k) {
    std::string d =
        "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =CTImageStorage\n"
        "(0008,0018) UI [1.2.826.0.1.3680043.2.1.77." +
        std::to_string(k + 1) +
        "]\n"
        "(0008,0060) CS [CT]\n(0010,0010) PN [SCREEN^TEST]\n(0010,0020) LO [PID7]\n"
        "(0020,000d) UI [1.2.826.0.1.3680043.2.1.77]\n(0020,000e) UI [1.2.826.0.1.3680043.2.1.77.0]\n"
        "(0020,0013) IS [" +
        std::to_string(k + 1) +
        "]\n"
        "(0020,0032) DS [0\\0\\" +
        std::to_string(k * 5) +
        "]\n(0020,0037) DS [1\\0\\0\\0\\1\\0]\n"
        "(0020,0052) UI [1.2.826.0.1.3680043.2.1.77.9]\n"
        "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n"
        "(0028,0010) US " +
        std::to_string(kSize) + "\n(0028,0011) US " + std::to_string(kSize) +
        "\n"
        "(0028,0030) DS [0.7\\0.7]\n(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 1\n"
        "(0028,1050) DS [40]\n(0028,1051) DS [400]\n(0028,1052) DS [-1024]\n(0028,1053) DS [1]\n"
        "(7fe0,0010) OW ";
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            int hu = -160 + (x + y) * 320 / (2 * kSize);
            if (x / 16 == k % 4 && y / 16 == k / 4 + 1) hu = 400;
            char word[8];
            std::snprintf(word, sizeof word, "%04x", static_cast<unsigned>(static_cast<std::uint16_t>(hu + 1024)));
            d += word;
            d += (y == kSize - 1 && x == kSize - 1) ? "\n" : "\\";
        }
    return d;
}

int argc = 1;
char name[] = "viewer_view_screen_tests";
char* argv[] = {name, nullptr};

}  // namespace

TEST_F(ViewFixture, ARealWindowShowsTheRenderedTilesOfADcmtkSeries) {
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    if (!korvia::test::HaveTool("dump2dcm")) GTEST_SKIP() << "dump2dcm is not installed";
    const fs::path work = root.path() / "work";
    korvia::test::CopyToolkitFiles(work);
    korvia::objects::CDICOMLibrary library;
    ASSERT_TRUE(library.Initialize(work.c_str(), "KORVIA_TEST"));

    // The series, written by dcmtk and read back by the toolkit into the data source's headers.
    auto series = std::make_unique<TestSeries>(study, CSeriesNode::SERIES_DICOM);
    const DSXTag tags[] = {T(0x0008, 0x0018), T(0x0008, 0x0060), T(0x0020, 0x000d), T(0x0020, 0x000e),
                           T(0x0020, 0x0013), T(0x0020, 0x0032), T(0x0020, 0x0037), T(0x0020, 0x0052),
                           T(0x0028, 0x0002), T(0x0028, 0x0004), T(0x0028, 0x0010), T(0x0028, 0x0011),
                           T(0x0028, 0x0030), T(0x0028, 0x0100), T(0x0028, 0x0101), T(0x0028, 0x0102),
                           T(0x0028, 0x0103), T(0x0028, 0x1050), T(0x0028, 0x1051), T(0x0028, 0x1052),
                           T(0x0028, 0x1053), T(0x0010, 0x0010), T(0x0010, 0x0020)};
    for (int k = 0; k < 4; ++k) {
        const fs::path dump = work / ("ct" + std::to_string(k) + ".dump"),
                       file = work / ("ct" + std::to_string(k) + ".dcm");
        std::ofstream(dump) << SliceDump(k);
        ASSERT_EQ(korvia::test::RunTool("dump2dcm +l 1000000 '" + dump.string() + "' '" + file.string() + "'"), 0);
        korvia::objects::CDICOMFile dicom(&library);
        ASSERT_TRUE(dicom.ReadImageFile(file.c_str())) << dicom.GetErrorMessage();
        char text[korvia::objects::CDICOMFile::kTagTextSize] = {};
        ASSERT_TRUE(dicom.GetTag(0x00080018u, text, false));
        const std::string sop = text;
        ASSERT_TRUE(dicom.GetTag(0x0020000Du, text, false));
        const std::string studyUID = text;
        korvia::dsx::FakeDSXHeader& h = source.AddImage(studyUID, "1.2.3", sop, "CT");
        for (DSXTag tag : tags)
            if (dicom.GetTag(static_cast<std::uint32_t>(tag), text, false)) h.SetText(tag, text);
        // The text getter answers the first value of a multi-valued attribute: the spacing goes in
        // whole, as the dump wrote it, for the measurement below.
        h.SetText(T(0x0028, 0x0030), "0.7\\0.7");
        std::vector<unsigned char> pixels;
        auto receive = [](int, std::uint32_t, void* out, int length, void* data, int, int) -> DK_STATUS {
            auto* bytes = static_cast<std::vector<unsigned char>*>(out);
            bytes->insert(bytes->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
            return DK_NORMAL_COMPLETION;
        };
        ASSERT_EQ(DK_Get_Value_To_Function(dicom.GetObjectID(), 0x7FE00010u, &pixels, receive), DK_NORMAL_COMPLETION);
        const auto length = static_cast<int>(pixels.size());
        ASSERT_EQ(length, kSize * kSize * 2);
        source.SetSignedPixels(sop, pixels, 12);
        auto* image = new CImage(sop, &h, 0, &factory);
        image->LoadAttributes();
        series->AddImage(sop, image);
    }
    ASSERT_EQ(series->GetImageCount(), 4);

    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    ::unsetenv("QT_QPA_PLATFORM");
    QApplication app(argc, argv);
    CSeriesSettings settings(series.get());
    SeriesView view;
    view.Initialize(&settings, true);  // four CT images: the 2 x 2 grid and the header's window
    view.SetTileFormat(2, 2);
    qt::SeriesViewWidget widget(view);
    widget.setWindowFlag(Qt::FramelessWindowHint);
    widget.setGeometry(0, 0, 400, 400);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    widget.repaint();
    QApplication::processEvents();
    ASSERT_EQ(view.GetTileCount(), 4);
    ASSERT_FALSE(view.GetBackBuffer().bits.empty());

    const std::string png = (root.path() / "screen.png").string();
    QImage shot;
    const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
    BackBuffer& b = view.GetBackBuffer();
    auto expected = [&](int x, int y) {
        const int v = b.bits[static_cast<std::size_t>(b.height - 1 - y) * b.width + x];
        return qRgb(v, v, v);
    };
    // Waits for the server to show what the widget painted.
    bool same = false;
    for (int attempt = 0; attempt < 50 && !same; ++attempt) {
        QApplication::processEvents();
        if (korvia::test::RunTool(std::string(std::getenv("KORVIA_GRAB")) + " " + png) != 0 ||
            !shot.load(QString::fromStdString(png)))
            continue;
        const RECT t = view.TileRect(1, 1);
        same = shot.pixel(origin.x() + t.left + 30, origin.y() + t.top + 30) == expected(t.left + 30, t.top + 30);
        if (!same) QTest::qWait(100);
    }
    ASSERT_TRUE(same) << "the window never showed its tiles";
    // The tiles on screen are the rendered back buffer, overlay text included; only the frames
    // and mark boxes are painted over it.
    int compared = 0, mismatched = 0;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            const RECT t = view.TileRect(r, c);
            const RECT box = view.MarkBoxRect(r, c);
            for (int y = t.top + 1; y < t.bottom - 1; ++y)
                for (int xx = t.left + 1; xx < t.right - 1; ++xx) {
                    if (xx >= box.left && y >= box.top) continue;
                    ++compared;
                    mismatched += shot.pixel(origin.x() + xx, origin.y() + y) != expected(xx, y);
                }
            EXPECT_EQ(shot.pixel(origin.x() + t.left, origin.y() + t.top + t.Height() / 2),
                      r == 0 && c == 0 ? qRgb(255, 255, 255) : qRgb(0xC0, 0xC0, 0xC0));
        }
    EXPECT_GT(compared, 4 * 150 * 150);
    EXPECT_EQ(mismatched, 0);
    // Each slice's bright square sits where its number puts it (a quarter of the width further
    // right per slice): the tiles hold the four slices in order, not a copy of one.
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(view.GetTileImage(k / 2, k % 2), series->GetImage(k));
        const RECT t = view.TileRect(k / 2, k % 2);
        int best = -1, bestCount = 0;
        for (int xx = t.left + 1; xx < t.right - 1; ++xx) {
            int white = 0;
            for (int y = t.top + t.Height() * 5 / 16; y < t.top + t.Height() * 7 / 16; ++y)
                white += qGray(shot.pixel(origin.x() + xx, origin.y() + y)) == 255;
            if (white > bestCount) best = xx, bestCount = white;
        }
        const double fraction = static_cast<double>(best - t.left) / t.Width();
        EXPECT_NEAR(fraction, 16.0 * k / 64, 0.06) << "slice " << k;  // its left edge
    }

    // A distance line dragged with the left button across the first slice shows on the screen in
    // the selected green, over the image's own pixels, with its label.
    korvia::viewer::contracts::fakes::FakeToolBarManager tools;
    tools.activeTools[1] = ids::kDistanceTool;
    widget.SetToolBarManager(&tools);
    // Image columns 8 and 56 of row 40 of the first slice, at pixel centres.
    const RECT ir = view.ImageRect(0, 0);
    auto screen = [&](double x, double y) {
        return POINT{ir.left + static_cast<int>((x + 0.5) * ir.Width() / kSize),
                     ir.top + static_cast<int>((y + 0.5) * ir.Height() / kSize)};
    };
    const POINT p0 = screen(8, 40), p1 = screen(56, 40);
    auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(p), widget.mapToGlobal(QPointF(p)), button, held, {});
        QApplication::sendEvent(&widget, &e);
    };
    send(QEvent::MouseButtonPress, QPoint(p0.x, p0.y), Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 6; ++i)
        send(QEvent::MouseMove, QPoint(p0.x + (p1.x - p0.x) * i / 6, p0.y), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(p1.x, p1.y), Qt::LeftButton, Qt::NoButton);
    auto& graphics = korvia::viewer::tools::GraphicsOf(*view.GetTileAttributes(0, 0));
    ASSERT_EQ(graphics.measurements.size(), 1u);
    auto* line = dynamic_cast<korvia::viewer::tools::CLineTool*>(graphics.measurements[0].get());
    ASSERT_TRUE(line);
    widget.repaint();
    // About 48 pixels at 0.7 mm.
    char label[32];
    std::snprintf(label, sizeof label, "%3.1f cm", std::hypot(line->end.x - line->start.x, line->end.y - line->start.y) * 0.07);
    EXPECT_EQ(line->labelText, label);
    EXPECT_NEAR(std::atof(line->labelText.c_str()), 3.36, 0.15);
    const QRgb green = qRgb(0, 255, 0);
    auto greenOnRow = [&](int y) {
        int n = 0;
        for (int xx = p0.x + 3; xx < p1.x - 3; ++xx) n += shot.pixel(origin.x() + xx, origin.y() + y) == green;
        return n;
    };
    bool drawn = false;
    for (int attempt = 0; attempt < 50 && !drawn; ++attempt) {
        QApplication::processEvents();
        if (korvia::test::RunTool(std::string(std::getenv("KORVIA_GRAB")) + " " + png) != 0 ||
            !shot.load(QString::fromStdString(png)))
            continue;
        // Drawn along the top edge of image row 40, where the pixel-centre points map back to.
        for (int y = p0.y - 4; y <= p0.y + 1 && !drawn; ++y) drawn = greenOnRow(y) > (p1.x - p0.x) * 3 / 4;
        if (!drawn) QTest::qWait(100);
    }
    EXPECT_TRUE(drawn) << "the line never showed";
    // Only the line's rows are green: a few pixels above and below it the CT ramp is untouched.
    EXPECT_EQ(greenOnRow(p0.y - 9), 0);
    EXPECT_EQ(greenOnRow(p0.y + 6), 0);
    // The label is written near the line, in grey over the image.
    int labelPixels = 0;
    const RECT t = view.TileRect(0, 0);
    for (int y = t.top + 1; y < t.bottom - 1; ++y)
        for (int xx = t.left + 1; xx < t.right - 1; ++xx)
            labelPixels += shot.pixel(origin.x() + xx, origin.y() + y) == qRgb(0x80, 0x80, 0x80) &&
                           expected(xx, y) != qRgb(0x80, 0x80, 0x80);
    EXPECT_GT(labelPixels, 10);
    if (::testing::Test::HasFailure())
        fs::copy_file(png, "/tmp/korvia-seriesview-screen.png", fs::copy_options::overwrite_existing);
    widget.hide();
}

namespace {

// Runs xdotool with the arguments while the window goes on taking its events.
bool XdoTool(const std::string& arguments) {
    auto done = std::async(std::launch::async, [&] { return korvia::test::RunTool("xdotool " + arguments); });
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) QApplication::processEvents();
    const bool ok = done.get() == 0;
    for (int i = 0; i < 20; ++i) QApplication::processEvents(), QTest::qWait(5);
    return ok;
}

}  // namespace

// Input the X server delivers: a right drag moves the window by the step of the image's value
// range for each pixel the pointer travelled, even from a device that reports where the pointer
// is rather than how far it moved; a quick turn of the wheel steps every notch at once and keys
// page and jump through the stack.
TEST_F(ViewFixture, ServerInputReachesTheViewAtTheRightScale) {
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    if (!korvia::test::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    auto series = MakeSeries(40, CSeriesNode::SERIES_DICOM, 64, 64);
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    ::unsetenv("QT_QPA_PLATFORM");
    QApplication app(argc, argv);
    CSeriesSettings settings(series.get());
    SeriesView view;
    view.Initialize(&settings, true);
    view.SetSelected(true);
    korvia::viewer::contracts::fakes::FakeToolBarManager tools;
    tools.activeTools[kToolRight] = ids::kWindowLevelTool;
    qt::SeriesViewWidget widget(view);
    widget.SetToolBarManager(&tools);
    widget.setWindowFlag(Qt::FramelessWindowHint);
    widget.setGeometry(0, 0, 400, 400);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    widget.repaint();
    QApplication::processEvents();
    const QPoint at = widget.mapToGlobal(QPoint(200, 200));
    const std::string where = std::to_string(at.x()) + " " + std::to_string(at.y());
    ASSERT_TRUE(XdoTool("mousemove " + where + " click 1"));
    widget.activateWindow();
    widget.setFocus();

    // 100 pixels right and 40 down in steps of 10 and 4, each move to where the pointer is to be.
    view.SetWindowWidth(400);
    view.SetWindowCenter(40);
    const float step = view.WindowLevelStep(*view.GetImage(0), false);  // 8.98 for this CT at 50
    std::string drag = "mousemove " + where + " mousedown 3";
    for (int i = 1; i <= 10; ++i)
        drag += " mousemove " + std::to_string(at.x() + 10 * i) + " " + std::to_string(at.y() + 4 * i) + " sleep 0.02";
    ASSERT_TRUE(XdoTool(drag + " mouseup 3"));
    EXPECT_NEAR(view.GetWindowWidth(), 400 + 100 * step, 3 * step);
    EXPECT_NEAR(view.GetWindowCenter(), 40 + 40 * step, 3 * step);

    // Twelve notches down in one burst: twelve images on, at once.
    ASSERT_TRUE(XdoTool("mousemove " + where + " click --repeat 12 --delay 1 5"));
    EXPECT_EQ(view.GetCurrentImageIndex(), 12);
    ASSERT_TRUE(XdoTool("key End"));
    EXPECT_EQ(view.GetCurrentImageIndex(), 39);
    ASSERT_TRUE(XdoTool("key Home"));
    EXPECT_EQ(view.GetCurrentImageIndex(), 0);
    ASSERT_TRUE(XdoTool("key Next Next"));
    EXPECT_EQ(view.GetCurrentImageIndex(), 2);
    widget.hide();
}

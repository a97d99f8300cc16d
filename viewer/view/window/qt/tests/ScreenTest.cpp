// A real window under Xvfb: the main frame with a series window of a CT study that dcmtk's
// dump2dcm wrote and the toolkit read, opened through the study manager; the X server's
// picture of the first pane is the pane's rendered back buffer; the frame's thumbnail panel
// shows the series, follows the window's toggle and the thumbnail-size commands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FrameFixture.h"
#include "WireThumbnails.h"
#include "korvia/objects/DICOMFile.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/test/Tools.h"
#include "korvia/test/Xvfb.h"
#include "korvia/viewer/view/window/qt/ThumbnailPanelWidget.h"
#include "korvia/test/ToolkitFiles.h"


using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::window::qt::test;
namespace fs = std::filesystem;

namespace {

// SliceDump cuts the slice into a grid of 16-pixel cells, so 64 gives four columns, one for each
// of the four slices. The pixel size check in the test also depends on it.
constexpr int kSize = 64;

// Slice k of series s: a ramp over the CT range with a bright square whose place tells the slice.
std::string SliceDump(int s, int k) {
    // For s = 0 this ends in ".88.1". The test builds the same UID as study + "." + (s + 1) when
    // it registers the series, so the two must change together.
    const std::string series = "1.2.826.0.1.3680043.2.1.88." + std::to_string(s + 1);
    // A doubled backslash in these literals is one backslash in the dump, the separator between
    // the values of one element. Slices lie 5 apart along z: k = 3 gives 0\0\15. The window of
    // centre 40 and width 400 runs from about -160 to 240, which the grey values below are chosen
    // to fit.
    std::string d = "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =CTImageStorage\n(0008,0018) UI [" + series +
                    "." + std::to_string(k + 1) +
                    "]\n(0008,0060) CS [CT]\n(0010,0010) PN [SCREEN^TEST]\n(0010,0020) LO [PID8]\n"
                    "(0008,0020) DA [20240510]\n(0020,000d) UI [1.2.826.0.1.3680043.2.1.88]\n(0020,000e) UI [" +
                    series + "]\n(0020,0011) IS [" + std::to_string(s + 1) + "]\n(0020,0013) IS [" +
                    std::to_string(k + 1) + "]\n(0020,0032) DS [0\\0\\" + std::to_string(k * 5) +
                    "]\n(0020,0037) DS [1\\0\\0\\0\\1\\0]\n(0020,0052) UI [1.2.826.0.1.3680043.2.1.88.9]\n"
                    "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US " +
                    std::to_string(kSize) + "\n(0028,0011) US " + std::to_string(kSize) +
                    "\n(0028,0030) DS [0.7\\0.7]\n(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n"
                    "(0028,0103) US 1\n(0028,1050) DS [40]\n(0028,1051) DS [400]\n(0028,1052) DS [-1024]\n"
                    "(0028,1053) DS [1]\n(7fe0,0010) OW ";
    // Values go out row by row from the top left, as the pixel data element expects them.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // Integer arithmetic: for s = 0 the ramp runs from -160 in the top left corner to -160
            // + 126 * 320 / 128 = 155 in the bottom right. Series 1 is 40 higher everywhere, which
            // keeps the two series apart on screen.
            int hu = -160 + (x + y) * 320 / (2 * kSize) + s * 40;
            // For k = 2 the square covers x 32 to 47 and y 16 to 31. Its 400 lies above the
            // window's upper end, so it is displayed as full white.
            if (x / 16 == k % 4 && y / 16 == 1) hu = 400;
            char word[8];
            // Adding 1024 undoes the rescale intercept of -1024 in the header: 400 is stored as
            // 1424, written "0590". The 16-bit cast keeps the text to four digits, which fit the
            // buffer with the closing null.
            std::snprintf(word, sizeof word, "%04x", static_cast<unsigned>(static_cast<std::uint16_t>(hu + 1024)));
            d += word;
            // The last value ends the line instead of adding a separator, which would announce one
            // more, empty value.
            d += (y == kSize - 1 && x == kSize - 1) ? "\n" : "\\";
        }
    return d;
}

// x and y count from the top left of the pane, as in a screenshot, and must lie inside the buffer,
// since nothing here checks them.
QRgb BufferPixel(const BackBuffer& b, int x, int y) {
    // The buffer's rows are stored bottom up: with a height of 100, y = 0 is read from row 99.
    const std::size_t row = static_cast<std::size_t>(b.height - 1 - y);
    if (b.bitsPerPixel == 8) {
        const int v = b.bits[row * static_cast<std::size_t>(b.width) + static_cast<std::size_t>(x)];
        return qRgb(v, v, v);
    }
    // Four bytes per pixel with blue first, hence the reversed order in the call to qRgb.
    const unsigned char* p = &b.bits[(row * static_cast<std::size_t>(b.width) + static_cast<std::size_t>(x)) * 4];
    return qRgb(p[2], p[1], p[0]);
}

// QApplication keeps references to argc and argv for its whole life, so they live at file scope
// and not in the test body.
int argc = 1;
char name[] = "viewer_window_screen_tests";
char* argv[] = {name, nullptr};

}  // namespace

TEST(SeriesWindowScreen, TheMainFrameShowsTheSeriesOfADcmtkStudy) {
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    if (!korvia::test::HaveTool("dump2dcm")) GTEST_SKIP() << "dump2dcm is not installed";
    korvia::test::TempRoot root;
    prefs::TheUserProfile().RemoveAll();
    const fs::path work = root.path() / "work";
    korvia::test::CopyToolkitFiles(work);
    korvia::objects::CDICOMLibrary library;
    ASSERT_TRUE(library.Initialize(work.c_str(), "KORVIA_TEST"));

    // Two series of four slices, written by dcmtk and read back by the toolkit into the source.
    korvia::dsx::FakeDSXSource source;
    LoadingFactory factory(source);
    source.identifier = "{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}";  // a source that gets thumbnails
    const std::string study = "1.2.826.0.1.3680043.2.1.88";
    source.AddStudy(study, "PID8", "CT");
    const DSXTag tags[] = {T(0x0008, 0x0018), T(0x0008, 0x0060), T(0x0020, 0x000d), T(0x0020, 0x000e), T(0x0020, 0x0011),
                           T(0x0020, 0x0013), T(0x0020, 0x0032), T(0x0020, 0x0037), T(0x0020, 0x0052), T(0x0028, 0x0002),
                           T(0x0028, 0x0004), T(0x0028, 0x0010), T(0x0028, 0x0011), T(0x0028, 0x0030), T(0x0028, 0x0100),
                           T(0x0028, 0x0101), T(0x0028, 0x0102), T(0x0028, 0x0103), T(0x0028, 0x1050), T(0x0028, 0x1051),
                           T(0x0028, 0x1052), T(0x0028, 0x1053), T(0x0010, 0x0010), T(0x0010, 0x0020), T(0x0008, 0x0020)};
    for (int s = 0; s < 2; ++s) {
        const std::string seriesUID = study + "." + std::to_string(s + 1);
        source.AddSeries(study, seriesUID, "CT", std::to_string(s + 1));
        for (int k = 0; k < 4; ++k) {
            // The dump file is overwritten for each slice, while the images keep names of their
            // own, from ct00.dcm to ct13.dcm.
            const fs::path dump = work / ("ct.dump"), file = work / ("ct" + std::to_string(s) + std::to_string(k) + ".dcm");
            // The temporary stream is destroyed at the end of this statement, so the text is
            // flushed and the file closed before dump2dcm opens it.
            std::ofstream(dump) << SliceDump(s, k);
            // All pixel values stand on one line, 64 * 64 values of five characters or 20480 in
            // all, so the line length limit is raised.
            ASSERT_EQ(korvia::test::RunTool("dump2dcm +l 1000000 '" + dump.string() + "' '" + file.string() + "'"), 0);
            korvia::objects::CDICOMFile dicom(&library);
            ASSERT_TRUE(dicom.ReadImageFile(file.c_str())) << dicom.GetErrorMessage();
            char text[korvia::objects::CDICOMFile::kTagTextSize] = {};
            ASSERT_TRUE(dicom.GetTag(0x00080018u, text, false));
            // Copied into a string because the tag loop below reuses the text buffer.
            const std::string sop = text;
            korvia::dsx::FakeDSXHeader& h = source.AddImage(study, seriesUID, sop, "CT");
            // Tags that can't be read are passed over. The pixel data is not in the list; it is
            // fetched separately below.
            for (DSXTag tag : tags)
                if (dicom.GetTag(static_cast<std::uint32_t>(tag), text, false)) h.SetText(tag, text);
            std::vector<unsigned char> pixels;
            // Appends each block it is handed to the vector passed as out, so the value may arrive
            // in one piece or several. It captures nothing, which lets it serve as a plain
            // function pointer.
            auto receive = [](int, std::uint32_t, void* out, int length, void* data, int, int) -> DK_STATUS {
                auto* bytes = static_cast<std::vector<unsigned char>*>(out);
                bytes->insert(bytes->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
                return DK_NORMAL_COMPLETION;
            };
            ASSERT_EQ(DK_Get_Value_To_Function(dicom.GetObjectID(), 0x7FE00010u, &pixels, receive), DK_NORMAL_COMPLETION);
            // 64 * 64 pixels of two bytes make 8192. A short read stops here instead of showing up
            // later as a wrong picture.
            ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kSize * kSize * 2));
            // The 12 repeats the bits stored value in the dump, where the pixels are also marked
            // as signed.
            source.SetSignedPixels(sop, pixels, 12);
        }
    }

    // Declared before the application and the frame, so it is destroyed after them and the display
    // outlasts its windows.
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    ::unsetenv("QT_QPA_PLATFORM");
    // Qt chooses its platform plugin while this object is constructed, so the display must be
    // running and the override removed by now.
    QApplication app(argc, argv);
    app::MainFrame frame(false);
    frame.setGeometry(0, 0, 900, 600);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QuietPrompts prompts;
    // Fixed answers stand in for the clock and the disk, so the load does not depend on the
    // machine. The date is the study date in the dumps.
    studies::StudyManager manager(prompts, frame.StudyWindowList(), {}, [] { return 0u; },
                                  [] { return studies::CivilDate{2024, 5, 10, true}; },
                                  [](const std::string&) { return std::optional<studies::VolumeSpace>(studies::VolumeSpace{100, 40}); });
    StudyRootTags record = Record(study, &factory);
    record.PatientID = "PID8";
    ASSERT_TRUE(manager.LoadStudies({record}, &factory, false, false, false));
    std::vector<view::window::qt::SeriesWindowFrame*> frames = Frames(frame);
    ASSERT_EQ(frames.size(), 1u);
    frames[0]->showMaximized();
    view::window::SeriesWindow& model = frames[0]->Model();
    // One column for each of the two series.
    ASSERT_EQ(model.GetColumns(), 2);
    view::qt::SeriesViewWidget* pane = frames[0]->Pane(0);
    SeriesView& view = *model.GetViewAt(0, 0);
    // the frame's thumbnail panel comes up with the window's first pages, beside the panes
    EXPECT_EQ(frames[0]->OwnThumbnails(), nullptr);
    view::window::qt::ThumbnailPanelWidget* panel = app::FramePanel(frame);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->IsVisible() && panel->PageCount() == 1; }, 5000));
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    // repaint() paints at once instead of queueing, so both panes are drawn before the back buffer
    // is examined and the screen grabbed.
    pane->repaint();
    frames[0]->Pane(1)->repaint();
    QApplication::processEvents();
    ASSERT_EQ(view.GetSeries()->GetImageCount(), 4);
    ASSERT_TRUE(view.GetBackBuffer().HasBitmap());

    const std::string png = (root.path() / "screen.png").string();
    QImage shot;
    // The grabbed picture is indexed in global coordinates, so each pane position needs this
    // offset.
    const QPoint origin = pane->mapToGlobal(QPoint(0, 0));
    const BackBuffer& b = view.GetBackBuffer();
    const RECT t = view.TileRect(0, 0);
    const int cx = t.left + t.Width() / 2, cy = t.top + t.Height() / 2;
    bool same = false;
    // The X server may show the pane later than Qt paints it, so the grab is repeated until the
    // tile's centre pixel agrees. That one pixel only decides when to stop; the full comparison
    // follows.
    for (int attempt = 0; attempt < 50 && !same; ++attempt) {
        QApplication::processEvents();
        if (korvia::test::RunTool(std::string(std::getenv("KORVIA_GRAB")) + " " + png) != 0 ||
            !shot.load(QString::fromStdString(png)))
            continue;
        same = shot.pixel(origin.x() + cx, origin.y() + cy) == BufferPixel(b, cx, cy);
        if (!same) QTest::qWait(100);
    }
    ASSERT_TRUE(same) << "the frame never showed its series window's pane";
    // The first tile on screen is the rendered back buffer, overlay text included.
    int compared = 0, mismatched = 0, bright = 0;
    const RECT box = view.MarkBoxRect(0, 0);
    for (int y = t.top + 2; y < t.bottom - 2; ++y)
        for (int xx = t.left + 2; xx < t.right - 2; ++xx) {
            // Leaves out the mark box and everything to its right and below it. The loops also
            // skip a two-pixel border of the tile.
            if (xx >= box.left && y >= box.top) continue;
            const QRgb seen = shot.pixel(origin.x() + xx, origin.y() + y);
            ++compared;
            mismatched += seen != BufferPixel(b, xx, y);
            bright += qGray(seen) == 255;
        }
    // Without this, an empty or tiny tile would pass the mismatch check with nothing compared.
    EXPECT_GT(compared, 2000);
    EXPECT_EQ(mismatched, 0);
    EXPECT_GT(bright, 50) << "the slice's bright square is on screen";
    // The second pane shows the second series, a brighter ramp: not a copy of the first.
    SeriesView& second = *model.GetViewAt(0, 1);
    ASSERT_NE(second.GetSeries(), nullptr);
    EXPECT_NE(second.GetSeries(), view.GetSeries());
    const QPoint origin2 = frames[0]->Pane(1)->mapToGlobal(QPoint(0, 0));
    const RECT t2 = second.TileRect(0, 0);
    // The bright square lies in the upper half of a slice, so a point three quarters down falls on
    // the ramp, where the series differ. The same grab serves both panes.
    EXPECT_EQ(shot.pixel(origin2.x() + t2.left + t2.Width() / 2, origin2.y() + t2.top + t2.Height() * 3 / 4),
              BufferPixel(second.GetBackBuffer(), t2.left + t2.Width() / 2, t2.top + t2.Height() * 3 / 4));
    // The panel on screen: the first series' thumbnail with the slice's bright square.
    ASSERT_EQ(panel->ThumbnailCount(0), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->IsRendered(0, 0); }, 5000));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    panel->PageWidget(0)->repaint();
    const QRect item = panel->ThumbnailRect(0, 0).translated(panel->PageWidget(0)->mapToGlobal(QPoint(0, 0)));
    // QRect's right() and bottom() are the last pixels inside, hence <=. The limit of 240 instead
    // of pure white still counts square pixels slightly dimmed by smooth scaling.
    auto whiteIn = [](const QImage& image, const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int xx = r.left(); xx <= r.right(); ++xx) n += qGray(image.pixel(xx, y)) > 240;
        return n;
    };
    // the bitmap drawn into its cell as the page paints it
    QImage picture(item.size(), QImage::Format_RGB32);
    {
        // The inner block ends the painter before the picture's pixels are read.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(picture.rect(), panel->Picture(0, 0));
    }
    const int square = whiteIn(picture, picture.rect());
    // If the slice fills a 64 by 64 cell, the square takes 16 * 16 = 256 pixels. The lower bound
    // also keeps the tolerance test below from passing on a picture without a square.
    EXPECT_GT(square, 80) << "a quarter of the slice's height is the bright square";
    for (int attempt = 0; attempt < 30; ++attempt) {
        QApplication::processEvents();
        // Counts are compared, not single pixels, with a tenth allowed either way: for 256 the
        // margin is 25, so 231 to 281 pass.
        if (korvia::test::RunTool(std::string(std::getenv("KORVIA_GRAB")) + " " + png) == 0 &&
            shot.load(QString::fromStdString(png)) && std::abs(whiteIn(shot, item) - square) <= square / 10)
            break;
        QTest::qWait(100);
    }
    ASSERT_TRUE(shot.rect().contains(item)) << item.x() << "," << item.y();
    EXPECT_NEAR(whiteIn(shot, item), square, square / 10) << "the thumbnail is on screen";
    // A failed EXPECT gets this far and leaves its picture behind; a failed ASSERT has already
    // left the test.
    if (::testing::Test::HasFailure() || std::getenv("KORVIA_KEEP_SCREEN"))
        fs::copy_file(png, "/tmp/korvia-serieswindow-screen.png", fs::copy_options::overwrite_existing);

    // The window's Thumbnail Panel toggle hides the frame's dock and the panes take its room.
    auto* dock = frame.findChild<QDockWidget*>("ThumbnailPanel");
    ASSERT_NE(dock, nullptr);
    // Taken while the panel is docked and visible, as the baseline for the check after the toggle.
    const int narrow = pane->width();
    model.ToggleThumbnailPanel();
    EXPECT_FALSE(dock->isVisible());
    // The dock's visibility changes within the call, but the new pane width comes with a later
    // layout pass, so it is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->width() > narrow; }, 5000)) << "the panes take the panel's room";
    model.ToggleThumbnailPanel();
    EXPECT_TRUE(dock->isVisible());
    // Large cells (6461): checked, the cells 200 pixels and the docked panel wide enough for one
    // column; docking switched off (8503) floats it.
    EXPECT_FALSE(frame.CommandStateOf(6461).checked);
    ASSERT_TRUE(frame.CommandStateOf(6461).enabled);
    frame.OnCommand(6461);
    EXPECT_TRUE(frame.CommandStateOf(6461).checked);
    // The size commands exclude each other: checking 6461 clears 6459.
    EXPECT_FALSE(frame.CommandStateOf(6459).checked);
    EXPECT_EQ(panel->ThumbnailRect(0, 0).width(), 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dock->width() >= 200 + 12; }, 5000)) << dock->width();
    ASSERT_TRUE(frame.CommandStateOf(8503).checked) << "it may dock at first";
    frame.OnCommand(8503);
    EXPECT_TRUE(dock->isFloating());
    EXPECT_FALSE(frame.CommandStateOf(8503).checked);
    // Goes back to the small cells while the panel floats, so the size commands are shown to work
    // undocked too.
    frame.OnCommand(6459);
    EXPECT_EQ(panel->ThumbnailRect(0, 0).width(), 64);
    frames[0]->close();
    // Deletions requested with deleteLater() wait for an event loop, and none runs here, so they
    // are carried out by hand before the factory is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The study must be closed exactly once, although two of its series were open.
    EXPECT_EQ(factory.closed, std::vector<std::string>{study});
    prefs::TheUserProfile().RemoveAll();
}

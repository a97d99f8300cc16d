// The real program under X: a study of the local index opened through the automation interface,
// then the frame's commands given by the program's own keys reach the view on screen.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AutomatedProgram.h"
#include "IndexSupport.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/test/Tools.h"
#include "korvia/test/Xvfb.h"

using korvia::test::Env;
using korvia::test::Eventually;

namespace {

// A 32 x 32 8-bit image whose left half is black and right half white, stored and indexed.
void StoreHalfImage(korvia::studyindex::test::IndexRoot& index) {
    using namespace korvia::studyindex::test;
    Attributes a = Image("1", 41, 1, 1);
    a[0x00080060] = "OT";
    a[0x00280010] = "32";
    a[0x00280011] = "32";
    a[0x00280100] = "8";
    a[0x00280101] = "8";
    a[0x00280102] = "7";
    a[0x00281050] = "128";
    a[0x00281051] = "256";
    const fs::path folder = index.store / a[0x0020000D] / a[0x0020000E];
    fs::create_directories(folder);
    const fs::path file = folder / (a[0x00080018] + ".dcm");
    Toolkit toolkit;
    int id = MakeObject(file, a, 0);
    std::vector<unsigned char> pixels(32 * 32, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 16; x < 32; ++x) pixels[static_cast<std::size_t>(y * 32 + x)] = 255;
    DK_Add_Standard_Attribute(id, 0x7FE00010);
    DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), pixels.size());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        ASSERT_EQ(DK_Write_File(id, 0, &out, WriteToStream), DK_NORMAL_COMPLETION);
    }
    DK_Free_File(&id);
    korvia::studyindex::DatabaseUpdater updater(index.context, index.connection);
    ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true));
}

struct Shot {
    QImage image;
    bool Take(const std::string& png) {
        return korvia::test::RunTool(Env("KORVIA_GRAB") + " " + png) == 0 && image.load(QString::fromStdString(png));
    }
};

// The tile of the half image: on the row with the longest run of pure white that black
// borders on one side (past the smoothed edge), that run and the dark runs beside it. Empty
// when no such row is shown.
struct Tile {
    QRect white;
    int blackLeft = 0, blackRight = 0;
};
Tile FindTile(const QImage& shot) {
    Tile best;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width();) {
            if (shot.pixel(x, y) != qRgb(255, 255, 255)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < shot.width() && shot.pixel(end, y) == qRgb(255, 255, 255)) ++end;
            Tile t;
            t.white = QRect(x, y, end - x, 1);
            // the drawing smooths the edge between the halves over a few pixels
            int b = x - 1;
            for (int ramp = 0; b >= 0 && ramp < 40 && qGray(shot.pixel(b, y)) >= 40; --b, ++ramp) {
            }
            for (; b >= 0 && qGray(shot.pixel(b, y)) < 40; --b) ++t.blackLeft;
            b = end;
            for (int ramp = 0; b < shot.width() && ramp < 40 && qGray(shot.pixel(b, y)) >= 40; ++b, ++ramp) {
            }
            for (; b < shot.width() && qGray(shot.pixel(b, y)) < 40; ++b) ++t.blackRight;
            const bool bordered = t.blackLeft > t.white.width() / 2 || t.blackRight > t.white.width() / 2;
            if (t.white.width() >= 40 && bordered && t.white.width() > best.white.width()) best = t;
            x = end;
        }
    }
    return best;
}

// The thumbnail panel's picture of the half image, left of `right`: a short run of pure white
// with black on its left. The panel comes in a moment after the tile is first drawn and moves
// the view aside.
bool ThumbnailShown(const QImage& shot, int right) {
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < std::min(right, shot.width());) {
            if (shot.pixel(x, y) != qRgb(255, 255, 255)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < right && shot.pixel(end, y) == qRgb(255, 255, 255)) ++end;
            int b = x - 1, black = 0;
            for (int ramp = 0; b >= 0 && ramp < 8 && qGray(shot.pixel(b, y)) >= 40; --b, ++ramp) {
            }
            for (; b >= 0 && qGray(shot.pixel(b, y)) < 40; --b) ++black;
            if (end - x >= 8 && end - x < 40 && black >= (end - x) / 2) return true;
            x = end;
        }
    }
    return false;
}

}  // namespace

TEST(ProgramCommands, TheFramesKeysFlipAndInvertTheTileOnScreen) {
    using namespace korvia::studyindex::test;
    if (!korvia::test::Xvfb::Installed() || !fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "Xvfb or xdotool is missing";
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    IndexRoot index;
    StoreHalfImage(index);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated());
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    korvia::test::AutomatedProgram viewer;
    ASSERT_TRUE(viewer.started());
    ASSERT_TRUE(viewer.Show()) << "the automation interface answers";
    // patient P1 from the local index into a new window: one series, one image
    ASSERT_EQ(viewer.Call("oleOpenStudy P1 '' 0 0 1 1 1 1 0 0"), 0);

    const std::string png = (index.root.path() / "screen.png").string();
    Shot shot;
    Tile before, last;
    // shown, and laid out for good: the thumbnail panel is in, and two looks in a row find the
    // tile at the same place
    const bool shown = Eventually(
        [&] {
            if (!shot.Take(png)) return false;
            last = before;
            before = FindTile(shot.image);
            return before.white.width() > 40 && before.blackLeft > before.white.width() / 2 && before.white == last.white &&
                   ThumbnailShown(shot.image, before.white.left() - before.blackLeft);
        },
        30);
    auto keep = [&] {
        std::filesystem::copy_file(png, "/tmp/korvia-commands-screen.png", std::filesystem::copy_options::overwrite_existing);
    };
    if (!shown) keep();
    ASSERT_TRUE(shown) << "the half image is not on screen; see /tmp/korvia-commands-screen.png";

    // Into the tile (it becomes the selected view), then the frame's key of Flip Horizontal.
    const QPoint middle(before.white.left() - before.blackLeft / 2, before.white.center().y());
    korvia::test::RunTool("xdotool mousemove " + std::to_string(middle.x()) + " " + std::to_string(middle.y()) + " click 1");
    korvia::test::RunTool("xdotool key h");
    Tile after;
    const bool flipped = Eventually(
        [&] {
            if (!shot.Take(png)) return false;
            after = FindTile(shot.image);
            // black lies on both sides of the tile: only its place tells the flip has been drawn
            return after.white.width() > 40 && after.blackRight > after.white.width() / 2 &&
                   after.white.left() < before.white.left() - before.white.width() / 2;
        },
        15);
    if (!flipped) keep();
    ASSERT_TRUE(flipped) << "the white half did not move to the left; see /tmp/korvia-commands-screen.png";
    EXPECT_LT(after.white.left(), before.white.left() - before.white.width() / 2) << "the white half moved to the left";
    EXPECT_NEAR(after.white.width(), before.white.width(), before.white.width() / 10);

    // Flipped back by the same key: the picture is as it was.
    korvia::test::RunTool("xdotool key h");
    Tile again;
    const bool back = Eventually(
        [&] {
            if (!shot.Take(png)) return false;
            again = FindTile(shot.image);
            return again.white.width() > 40 && again.blackLeft > again.white.width() / 2 &&
                   std::abs(again.white.left() - before.white.left()) <= 3;
        },
        15);
    if (!back) keep();
    EXPECT_TRUE(back) << "not flipped back; see /tmp/korvia-commands-screen.png";

    // Invert ('N'): the black half turns white and the white one black.
    korvia::test::RunTool("xdotool key n");
    Tile inverted;
    const bool turned = Eventually(
        [&] {
            if (!shot.Take(png)) return false;
            inverted = FindTile(shot.image);
            return inverted.white.width() > 40 && inverted.blackRight > inverted.white.width() / 2 &&
                   inverted.white.left() < before.white.left() - before.white.width() / 2;
        },
        15);
    if (!turned) keep();
    EXPECT_TRUE(turned) << "not inverted; see /tmp/korvia-commands-screen.png";
    EXPECT_EQ(viewer.Process().waitMs(0), -1) << "still running";
}

// The real program under X with a study of three radiographs of even greys, one series each, in a
// row of three panes: a click on the first and a ctrl double click on the third explode those
// two into the window; a double click in the exploded layout gives the row of three back.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <functional>

#include "IndexSupport.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "StudyOnScreen.h"
#include "korvia/test/KeptPictures.h"

using korvia::test::Eventually;
using korvia::test::StudyOnScreen;
using korvia::test::XInput;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

constexpr int kSide = 128;
// Each series' grey, and what a window of 1500/3000 shows it as.
constexpr std::uint16_t kStored[] = {500, 1500, 2500};
constexpr int kShown[] = {42, 127, 212};

void StoreSeries(korvia::studyindex::test::IndexRoot& index, int series, std::uint16_t grey) {
    using namespace korvia::studyindex::test;
    Attributes a = Image("1", 52, series, 1);
    a[0x00020002] = a[0x00080016] = "1.2.840.10008.5.1.4.1.1.1";
    a[0x00080060] = "CR";
    a[0x00200011] = std::to_string(series);
    a[0x00280010] = a[0x00280011] = std::to_string(kSide);
    a[0x00280030] = "1\\1";
    a[0x00281050] = "1500";
    a[0x00281051] = "3000";
    std::vector<unsigned char> pixels(kSide * kSide * 2);
    for (std::size_t i = 0; i < pixels.size(); i += 2) {
        pixels[i] = static_cast<unsigned char>(grey & 0xFF);
        pixels[i + 1] = static_cast<unsigned char>(grey >> 8);
    }
    const fs::path folder = index.store / a[0x0020000D] / a[0x0020000E];
    fs::create_directories(folder);
    const fs::path file = folder / (a[0x00080018] + ".dcm");
    Toolkit toolkit;
    MakeFile(file, a, pixels);
    korvia::studyindex::DatabaseUpdater updater(index.context, index.connection);
    ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true));
}

// Where each series' picture is on the screen (empty: not shown): rows of its grey at least 100
// pixels long, which the thumbnails beside the window are not.
std::array<QRect, 3> Shown(const QImage& shot) {
    std::array<QRect, 3> boxes;
    for (int y = 0; y < shot.height(); y += 2)
        for (int s = 0; s < 3; ++s) {
            auto ofSeries = [&](int x) {
                const QRgb p = shot.pixel(x, y);
                return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && std::abs(qRed(p) - kShown[s]) <= 1;
            };
            for (int x = 0; x < shot.width();) {
                int end = x;
                while (end < shot.width() && ofSeries(end)) ++end;
                if (end - x >= 100) boxes[static_cast<std::size_t>(s)] |= QRect(x, y, end - x, 2);
                x = std::max(end, x + 1);
            }
        }
    return boxes;
}

// Only these series shown, as square pictures left to right in order.
bool ShowsInARow(const std::array<QRect, 3>& boxes, std::vector<int> series) {
    int left = -1;
    for (int s = 0; s < 3; ++s) {
        const QRect& b = boxes[static_cast<std::size_t>(s)];
        const bool wanted = std::find(series.begin(), series.end(), s) != series.end();
        if (!wanted) {
            if (!b.isEmpty()) return false;
            continue;
        }
        if (b.isEmpty() || std::abs(b.width() - b.height()) > 8 || b.left() <= left) return false;
        left = b.right();
    }
    return true;
}

}  // namespace

class ExplodeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace korvia::studyindex::test;
        if (!korvia::test::Xvfb::Installed() || !XInput::Installed()) GTEST_SKIP() << "Xvfb or xdotool is missing";
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        for (int s = 0; s < 3; ++s) StoreSeries(index, s + 1, kStored[s]);
    }
    korvia::studyindex::test::IndexRoot index;
};

TEST_F(ExplodeProgram, ADoubleClickExplodesTheSelectedSeriesAndAnotherGivesTheLayoutBack) {
    StudyOnScreen screen(index.root.path());
    ASSERT_TRUE(screen.Open("1 3 1 1"));
    QImage& shot = screen.shot;
    std::array<QRect, 3> row;
    auto await = [&](std::vector<int> series, const std::function<bool()>& placed) {
        return Eventually([&] { return screen.Grab() && ShowsInARow(row = Shown(shot), series) && placed(); }, 30s, 250ms);
    };
    // the window may still be growing to its place: the row as it stays over three pictures
    std::array<QRect, 3> last;
    int same = 0;
    ASSERT_TRUE(await({0, 1, 2}, [&] { return (same = row == last ? same + 1 : 0, last = row, same >= 2); }))
        << "the three series are not side by side", korvia::test::KeepPicture(shot, "korvia-explode-row.png");
    const std::array<QRect, 3> before = row;
    auto apart = [&](const std::array<QRect, 3>& boxes) { return boxes[2].center().x() - boxes[0].center().x(); };

    // The first pane alone selected, then the third added to it: two series selected, and the
    // double click shows just those two, each in half the window (a third of it before).
    ASSERT_TRUE(XInput::Click(before[0].center()));
    ASSERT_TRUE(XInput::MoveTo(before[2].center()));
    ASSERT_EQ(korvia::test::RunTool("xdotool keydown ctrl click --repeat 2 --delay 60 1 keyup ctrl"), 0);
    ASSERT_TRUE(await({0, 2}, [&] { return std::abs(apart(row) * 4 - apart(before) * 3) < 24; }))
        << "the selection is not exploded", korvia::test::KeepPicture(shot, "korvia-explode-exploded.png");

    // A double click in the exploded layout: the row of three as it was.
    ASSERT_TRUE(XInput::Click(row[2].center(), XInput::Left, 2));
    auto asBefore = [&] {
        for (std::size_t s = 0; s < 3; ++s)
            if ((row[s].center() - before[s].center()).manhattanLength() > 4) return false;
        return true;
    };
    ASSERT_TRUE(await({0, 1, 2}, asBefore)) << "the layout before is not back", korvia::test::KeepPicture(shot, "korvia-explode-back.png");

    // One series selected: a double click zooms the tile (one image, one tile), the layout stays.
    ASSERT_TRUE(XInput::Click(row[1].center(), XInput::Left, 2));
    ASSERT_TRUE(screen.Grab());
    row = Shown(shot);
    EXPECT_TRUE(ShowsInARow(row, {0, 1, 2}) && asBefore()) << "the layout changed";
    EXPECT_TRUE(screen.Running());
}

// The real korvia under Xvfb with a study of two series opened through the automation
// interface: the main frame's thumbnail panel shows a picture of each series, a thumbnail
// dragged with the mouse onto a pane shows its series there, and the View menu's Large
// Thumbnails makes the panel's cells 200 pixels wide.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <queue>
#include <sstream>
#include <thread>

#include "AutomatedProgram.h"
#include "IndexSupport.h"
#include "RampSlices.h"
#include "korvia/test/Screen.h"
#include "korvia/test/Tools.h"
#include "korvia/test/XInput.h"
#include "korvia/test/Xvfb.h"
#include "korvia/test/KeptPictures.h"

using korvia::test::Env;
using korvia::test::Eventually;
using namespace korvia::studyindex::test;

namespace {

const std::string kStudy = "1.2.826.0.1.3680043.9.82";

// Slice 1 of series `series` (1 or 2): its values run from -1024 to +992 HU across the columns
// in series 1 and down the rows in series 2; its own window shows the whole run.
korvia::test::RampSlice CtSlice(int series) {
    return {kStudy, kStudy + "." + std::to_string(series), series, 1, series == 1,
            "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]\n(0008,0060) CS [CT]\n"
            "(0010,0010) PN [Thumb^Ann]\n(0010,0020) LO [T82]\n"
            "(0028,1050) DS [0]\n(0028,1051) DS [2048]\n(0028,1052) DS [-1024]\n(0028,1053) DS [1]\n"};
}

QImage Grab(const fs::path& png) {
    QImage shot;
    if (korvia::test::RunTool(Env("KORVIA_GRAB") + " " + png.string()) == 0) shot.load(QString::fromStdString(png.string()));
    return shot;
}

int Xdotool(const std::string& arguments) { return korvia::test::RunTool("/usr/bin/xdotool " + arguments); }

// The thumbnails on screen: the boxes of connected pixels of the frame's normal grey, as big as
// a cell of that edge and its band.
std::vector<QRect> Thumbnails(const QImage& shot, int edge = 64) {
    const QRgb band = qRgb(192, 192, 192);
    std::vector<QRect> boxes;
    std::vector<char> seen(static_cast<std::size_t>(shot.width()) * shot.height(), 0);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * shot.width() + x;
            if (seen[at] || shot.pixel(x, y) != band) continue;
            QRect box;
            std::queue<QPoint> todo;
            todo.push({x, y});
            seen[at] = 1;
            while (!todo.empty()) {
                const QPoint p = todo.front();
                todo.pop();
                box |= QRect(p, QSize(1, 1));
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint n = p + d;
                    if (!shot.rect().contains(n)) continue;
                    const std::size_t i = static_cast<std::size_t>(n.y()) * shot.width() + n.x();
                    if (!seen[i] && shot.pixel(n) == band) seen[i] = 1, todo.push(n);
                }
            }
            if (box.width() >= edge + 2 && box.width() <= edge + 10 && box.height() >= edge + 2 && box.height() <= edge + 10)
                boxes.push_back(box);
        }
    return boxes;
}

// How the greys of a picture run: +1 when they rise across the columns, -1 when down the rows,
// 0 when neither.
int Direction(const QImage& shot, const QRect& r) {
    auto grey = [&](int x, int y) { return qGray(shot.pixel(x, y)); };
    const int cx = r.center().x(), cy = r.center().y();
    const int across = grey(r.right() - 4, cy) - grey(r.left() + 4, cy);
    const int down = grey(cx, r.bottom() - 4) - grey(cx, r.top() + 4);
    if (across > 100 && std::abs(down) < 30) return 1;
    if (down > 100 && std::abs(across) < 30) return -1;
    return 0;
}

// The tile of the first series in a pane: the longest run of a row below `top` and right of
// `left` whose greys never fall and take many values, stretched over the rows that repeat it.
QRect PaneWith(const QImage& shot, int left, int top) {
    QRect best;
    for (int y = top; y < shot.height(); y += 4) {
        int start = left, greys = 0, last = -1;
        for (int x = left; x <= shot.width(); ++x) {
            const QRgb p = x < shot.width() ? shot.pixel(x, y) : qRgb(255, 0, 0);
            const bool grey = qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
            const int g = qGray(p);
            if (grey && g >= last) {
                if (g > last) ++greys;
                last = g;
                continue;
            }
            if (greys > 40 && x - start > best.width()) best = QRect(start, y, x - start, 1);
            start = x, greys = grey ? 1 : 0, last = grey ? g : -1;
        }
    }
    if (best.isNull()) return best;
    const int x = best.left() + best.width() / 2;
    const QRgb grey = shot.pixel(x, best.top());
    int y0 = best.top(), y1 = best.top();
    while (y0 > top && shot.pixel(x, y0 - 1) == grey) --y0;
    while (y1 + 1 < shot.height() && shot.pixel(x, y1 + 1) == grey) ++y1;
    return QRect(best.left(), y0, best.width(), y1 - y0 + 1);
}

// Opens the study and waits for the panel's two thumbnails, top first, until `drawn` takes their
// pictures (each inside its band).
bool OpenAndAwaitTwoThumbnails(korvia::test::AutomatedProgram& viewer, const fs::path& png, QImage& shot,
                               std::vector<QRect>& thumbs, const std::function<bool(const QRect&, const QRect&)>& drawn) {
    EXPECT_EQ(viewer.Call("oleOpenStudy T82 \"\" 0 0 1 1 1 1 0 0"), 0) << "the study opens";
    EXPECT_EQ(viewer.Call("oleShowSearchWindow 0"), 0);
    return Eventually(
        [&] {
            shot = Grab(png);
            if (shot.isNull()) return false;
            thumbs = Thumbnails(shot);
            if (thumbs.size() != 2) return false;
            std::sort(thumbs.begin(), thumbs.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
            return drawn(thumbs[0].adjusted(3, 3, -3, -3), thumbs[1].adjusted(3, 3, -3, -3));
        },
        40);
}

void ShowLog(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().ends_with("MISC.LOG")) {
            std::ifstream in(e.path());
            std::cout << in.rdbuf();
        }
}

}  // namespace

// With no preloading the view loads the image it shows itself, while the generator asks the
// loading thread for the images of the thumbnails: each is drawn with its file's own rescale and
// window, black where its ramp begins (HU -1024 at the window's bottom), not from the index's
// record alone (grey there, the ramp's upper half white).
TEST(ThumbnailProgram, WithoutPreloadingTheShownImagesThumbnailIsDrawn) {
    if (!korvia::test::Xvfb::Installed() || !fs::exists("/usr/bin/dump2dcm") || !SqliteDriverInstalled())
        GTEST_SKIP() << "Xvfb, dcmtk or the SQLite ODBC driver is missing";
    IndexRoot index;
    ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated({{"Audit Level", 0}}));
    auto settings = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                           "Software\\Korvia Medical\\Korvia\\Settings");
    ASSERT_TRUE(settings && !settings->SetDword("Preloading Images Delta", 0));
    std::vector<korvia::test::RampSlice> slices;
    for (int instance = 1; instance <= 12; ++instance) {
        korvia::test::RampSlice slice = CtSlice(1);
        slice.instance = instance;
        slices.push_back(slice);
    }
    slices.push_back(CtSlice(2));
    korvia::test::StoreRampSlices(index, slices);
    if (HasFatalFailure()) return;
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    korvia::test::AutomatedProgram viewer;
    ASSERT_TRUE(viewer.started());
    ASSERT_TRUE(viewer.Show()) << "the automation interface answers";
    const fs::path png = index.root.path() / "screen.png";
    QImage shot;
    std::vector<QRect> thumbs;
    const bool shown = OpenAndAwaitTwoThumbnails(viewer, png, shot, thumbs, [&](const QRect& first, const QRect& second) {
        return Direction(shot, first) == 1 && Direction(shot, second) == -1 &&
               qGray(shot.pixel(first.left() + 4, first.center().y())) < 40 &&
               qGray(shot.pixel(second.center().x(), second.top() + 4)) < 40;
    });
    if (!shown || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(shot, "korvia-thumbnails-unpreloaded.png");
    if (!shown) ShowLog(index.root.path());
    EXPECT_TRUE(shown) << thumbs.size() << " thumbnails; see /tmp/korvia-thumbnails-unpreloaded.png";
    EXPECT_EQ(viewer.Process().waitMs(0), -1) << "still running";
}

TEST(ThumbnailProgram, ThePanelShowsTheSeriesAndADraggedThumbnailFillsAPane) {
    if (!korvia::test::Xvfb::Installed() || !fs::exists("/usr/bin/xdotool") || !fs::exists("/usr/bin/dump2dcm") ||
        !SqliteDriverInstalled())
        GTEST_SKIP() << "Xvfb, xdotool, dcmtk or the SQLite ODBC driver is missing";
    IndexRoot index;
    ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated({{"Audit Level", 0}}));  // no audit service runs here
    korvia::test::StoreRampSlices(index, {CtSlice(1), CtSlice(2)});
    if (HasFatalFailure()) return;
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    korvia::test::AutomatedProgram viewer;
    ASSERT_TRUE(viewer.started());
    ASSERT_TRUE(viewer.Show()) << "the automation interface answers";
    const fs::path png = index.root.path() / "screen.png";

    // The panel: a thumbnail per series, each with its own picture (across and down).
    QImage shot;
    std::vector<QRect> thumbs;
    const bool shown = OpenAndAwaitTwoThumbnails(viewer, png, shot, thumbs, [&](const QRect& first, const QRect& second) {
        return Direction(shot, first) == 1 && Direction(shot, second) == -1;
    });
    if (!shown || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(shot, "korvia-thumbnails.png");
    if (!shown) ShowLog(index.root.path());
    ASSERT_TRUE(shown) << thumbs.size() << " thumbnails; see /tmp/korvia-thumbnails.png";

    // A pane showing the first series (greys across), right of the panel.
    const int panesFrom = thumbs[0].right() + 10;
    QRect pane;
    ASSERT_TRUE(Eventually(
        [&] {
            shot = Grab(png);
            pane = PaneWith(shot, panesFrom, thumbs[0].top());
            return pane.width() >= 200 && pane.height() >= 200;
        },
        20))
        << "no pane shows the first series";

    // The second series' thumbnail dragged with the mouse onto that pane.
    const QPoint from = thumbs[1].center(), to = pane.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(from.x()) + " " + std::to_string(from.y())), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(Xdotool("mousedown 1"), 0);
    for (int step = 1; step <= 12; ++step) {
        const QPoint p = from + (to - from) * step / 12;
        Xdotool("mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(Xdotool("mouseup 1"), 0);

    QImage after;
    const bool dropped = Eventually(
        [&] {
            after = Grab(png);
            // a narrow band down the drop point over most of the pane, so that the check does not
            // hang on the pane's size: the greys fall or rise down it, not across
            const QRect probe(to.x() - 12, pane.top() + pane.height() / 10, 24, pane.height() * 8 / 10);
            return !after.isNull() && Direction(after, probe) == -1;
        },
        20);
    if (!dropped || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(after, "korvia-thumbnails-drop.png");
    auto at = [&](int x, int y) { return std::to_string(qGray(after.pixel(x, y))); };
    EXPECT_TRUE(dropped) << "the pane does not show the dragged series at " << to.x() << "," << to.y() << " (pane "
                         << pane.x() << "," << pane.y() << " " << pane.width() << "x" << pane.height() << "; greys "
                         << at(to.x() - 8, to.y()) << " " << at(to.x() + 8, to.y()) << " " << at(to.x(), to.y() - 96)
                         << " " << at(to.x(), to.y() + 96) << "); see /tmp/korvia-thumbnails-drop.png";

    // View, Thumbnail Panel, Large Thumbnails: the panel's cells grow to 200 pixels.
    if (korvia::test::CanReadText()) {
        using korvia::test::XInput;
        const QImage before = Grab(png);
        ASSERT_TRUE(XInput::Key("alt+v"));
        std::optional<QRect> entry;
        QImage menu;
        ASSERT_TRUE(Eventually(
            [&] {
                menu = Grab(png);
                const QRect opened = korvia::test::ChangedBox(before, menu);
                entry = opened.isEmpty() ? std::nullopt
                                         : korvia::test::FindWord(menu, opened, "Thumbnail Panel", index.root.path());
                return entry.has_value();
            },
            20))
            << "no Thumbnail Panel entry in the View menu";
        ASSERT_TRUE(XInput::Click(entry->center()));
        std::optional<QRect> large;
        ASSERT_TRUE(Eventually(
            [&] {
                const QImage sub = Grab(png);
                const QRect right(entry->right(), entry->top() - 200, 500, 400);
                large = korvia::test::FindWord(sub, right, "Large Thumbnails", index.root.path());
                if (!large) korvia::test::KeepPicture(sub, "korvia-thumbnails-menu.png");
                return large.has_value();
            },
            20))
            << "no Large Thumbnails entry; see /tmp/korvia-thumbnails-menu.png";
        ASSERT_TRUE(XInput::Click(large->center()));
        QImage grown;
        std::vector<QRect> big;
        const bool resized = Eventually(
            [&] {
                grown = Grab(png);
                big = Thumbnails(grown, 200);
                return big.size() == 2;
            },
            20);
        if (!resized || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(grown, "korvia-thumbnails-large.png");
        EXPECT_TRUE(resized) << big.size() << " large thumbnails; see /tmp/korvia-thumbnails-large.png";
        if (resized) {
            std::sort(big.begin(), big.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
            EXPECT_EQ(Direction(grown, big[0].adjusted(3, 3, -3, -3)), 1) << "the first series' picture, larger";
        }
    }
    EXPECT_EQ(viewer.Process().waitMs(0), -1) << "still running";
    if (::testing::Test::HasFailure()) ShowLog(index.root.path());
}

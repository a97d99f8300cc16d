// The real program under X: a chest phantom radiograph (CR) opened through the automation
// interface, then Tools > Measure > Cardiothoracic Ratio. The chest plug-in with its demonstration
// models finds heart and thorax: the lines are drawn over the image and the ratio they show is
// the phantom's, and so is the number in the label.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "ChestPhantom.h"
#include "IndexSupport.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "StudyOnScreen.h"
#include "korvia/test/KeptPictures.h"

using korvia::test::Eventually;
using korvia::test::StudyOnScreen;
using korvia::test::XInput;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

constexpr double kSpacing = 0.5;
constexpr int kColumns = 900, kRows = 860;

// The phantom at 0.5 mm, its chest off the picture's middle, stored and indexed (`inverted`: its
// greys turned over, written over the same image).
void StoreChest(korvia::studyindex::test::IndexRoot& index, bool inverted = false, int series = 1) {
    using namespace korvia::studyindex::test;
    Attributes a = Image("1", 51, series, 1);
    a[0x00020002] = a[0x00080016] = "1.2.840.10008.5.1.4.1.1.1";
    a[0x00080060] = "CR";
    a[0x00280010] = std::to_string(kRows);
    a[0x00280011] = std::to_string(kColumns);
    a[0x00280030] = "0.5\\0.5";
    a[0x00281050] = "1500";
    a[0x00281051] = "3000";
    const std::vector<std::uint16_t> samples =
        korvia::chestgauge::demo::ChestPhantom().Image(kColumns, kRows, kSpacing, 235, 225);
    auto grey = [&](std::uint16_t v) { return static_cast<std::uint16_t>(inverted ? 3000 - v : v); };
    std::vector<unsigned char> pixels(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        pixels[2 * i] = static_cast<unsigned char>(grey(samples[i]) & 0xFF);
        pixels[2 * i + 1] = static_cast<unsigned char>(grey(samples[i]) >> 8);
    }
    const fs::path folder = index.store / a[0x0020000D] / a[0x0020000E];
    fs::create_directories(folder);
    const fs::path file = folder / (a[0x00080018] + ".dcm");
    Toolkit toolkit;
    MakeFile(file, a, pixels);
    if (inverted) return;
    korvia::studyindex::DatabaseUpdater updater(index.context, index.connection);
    ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true));
}

// The longest runs of the selected measurement colour (0, 255, 0), one per row band, longest first.
std::vector<QRect> GreenRuns(const QImage& shot) {
    std::map<int, QRect> byRow;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width();) {
            int end = x;
            while (end < shot.width() && shot.pixel(end, y) == qRgb(0, 255, 0)) ++end;
            if (end - x > 40 && end - x > byRow[y].width()) byRow[y] = QRect(x, y, end - x, 1);
            x = std::max(end, x + 1);
        }
    std::vector<QRect> runs;
    for (const auto& [y, run] : byRow) {
        if (!runs.empty() && std::abs(runs.back().top() - y) <= 3) {
            if (run.width() > runs.back().width()) runs.back() = run;
            continue;
        }
        runs.push_back(run);
    }
    std::sort(runs.begin(), runs.end(), [](const QRect& a, const QRect& b) { return a.width() > b.width(); });
    return runs;
}

}  // namespace

// Each test's own index with the chest radiograph stored; skipped where the program's tools are
// missing.
class RatioProgram : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace korvia::studyindex::test;
        if (!korvia::test::Xvfb::Installed() || !XInput::Installed()) GTEST_SKIP() << "Xvfb or xdotool is missing";
        if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
        if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
        StoreChest(index);
    }
    korvia::studyindex::test::IndexRoot index;
};

TEST_F(RatioProgram, TheRatioCommandFindsHeartAndThoraxOnAChestRadiograph) {
    using namespace korvia::studyindex::test;
    StudyOnScreen screen(index.root.path());
    ASSERT_TRUE(screen.Open());
    const fs::path work = screen.Work();
    QImage& shot = screen.shot;
    auto grab = [&] { return screen.Grab(); };
    // the chest on screen: a large area of the heart's bright grey
    QRect chest;
    ASSERT_TRUE(Eventually(
        [&] {
            if (!grab()) return false;
            chest = QRect();
            for (int y = 0; y < shot.height(); y += 4)
                for (int xx = 0; xx < shot.width(); xx += 4)
                    if (qGray(shot.pixel(xx, y)) > 200 && qRed(shot.pixel(xx, y)) == qBlue(shot.pixel(xx, y)))
                        chest |= QRect(xx, y, 1, 1);
            return chest.width() > 80 && chest.height() > 60;
        },
        30s, 250ms))
        << "the radiograph is not on screen", korvia::test::KeepPicture(shot, "korvia-ratio-before.png");
    EXPECT_TRUE(GreenRuns(shot).empty());
    ASSERT_TRUE(XInput::Click(chest.center()));  // the view becomes the selected one

    auto choose = [&](const char* text, QRect area) { return screen.Choose(text, area, "korvia-ratio-menu.png"); };
    std::optional<QRect> tools;
    ASSERT_TRUE(grab() && (tools = korvia::test::FindWord(shot, QRect(0, 0, shot.width(), 30), "Tools", work)));
    const QRect menu(tools->left() - 10, 20, 220, 500), submenu(tools->left() + 195, 20, 300, 500);
    ASSERT_TRUE(XInput::Key("alt+t") && choose("Measure", menu) && choose("Cardiothoracic", submenu))
        << "no Tools > Measure > Cardiothoracic Ratio entry";

    // Heart 140 mm (two lines end to end on one row) and thorax 270 mm wide: 0.52.
    std::vector<QRect> runs;
    const bool drawn = Eventually(
        [&] {
            if (!grab()) return false;
            runs = GreenRuns(shot);
            return runs.size() >= 2;
        },
        30s, 250ms);
    korvia::test::KeepPicture(shot, "korvia-ratio-after.png");
    ASSERT_TRUE(drawn) << "no ratio lines on screen; see /tmp/korvia-ratio-after.png";
    const double phantomRatio = korvia::chestgauge::demo::ChestPhantom().Ratio();
    EXPECT_NEAR(double(runs[1].width()) / runs[0].width(), phantomRatio, 0.02)
        << runs[1].width() << " / " << runs[0].width();
    EXPECT_LT(runs[0].top(), runs[1].top()) << "the thorax line lies above the heart's";

    // The label under the thorax line reads the ratio.
    std::vector<korvia::test::Word> words;
    std::smatch m;
    std::string line;
    const bool read = Eventually(
        [&] {
            if (!grab()) return false;
            words = korvia::test::ReadWords(shot, chest.adjusted(-200, -200, 200, 260), work, true);
            std::string all;
            for (const auto& w : words) all += w.text + " ";
            line = all;
            static const std::regex ratio(R"(Ratio\s*=\s*([0-9]\.[0-9]+))");
            return std::regex_search(line, m, ratio);
        },
        15s, 500ms);
    EXPECT_TRUE(read) << "no ratio label read: " << line;
    if (read) {
        EXPECT_NEAR(std::stod(m[1].str()), phantomRatio, 0.02) << line;
    }
    EXPECT_TRUE(screen.Running());
}

// The ratio is measured on one image: with the study's two series in two views, both selected
// (Edit > Select All Views), the command says message 433 and measures nothing; one view chosen
// again, it measures.
TEST_F(RatioProgram, TwoSelectedViewsAreToldToChooseOneImage) {
    using namespace korvia::studyindex::test;
    StoreChest(index, false, 2);
    if (::testing::Test::HasFatalFailure()) return;
    StudyOnScreen screen(index.root.path());
    ASSERT_TRUE(screen.Open("1 2 1 1"));
    const fs::path work = screen.Work();
    QImage& shot = screen.shot;
    QRect chest;
    ASSERT_TRUE(Eventually(
        [&] {
            if (!screen.Grab()) return false;
            chest = QRect();
            // below the tool bars, left of the middle: the first view's heart
            for (int y = 200; y < shot.height() - 60; y += 4)
                for (int xx = 0; xx < shot.width() / 3; xx += 4)
                    if (qGray(shot.pixel(xx, y)) > 200 && qRed(shot.pixel(xx, y)) == qBlue(shot.pixel(xx, y)))
                        chest |= QRect(xx, y, 1, 1);
            return chest.width() > 30 && chest.height() > 20;
        },
        30s, 250ms))
        << "the radiograph is not on screen", korvia::test::KeepPicture(shot, "korvia-ratio-views.png");
    auto ratio = [&] {
        std::optional<QRect> tools;
        if (!screen.Grab() || !(tools = screen.Find("Tools", QRect(0, 0, shot.width(), 30)))) return false;
        const QRect menu(tools->left() - 10, 20, 220, 500), submenu(tools->left() + 195, 20, 300, 500);
        return XInput::Key("alt+t") && screen.Choose("Measure", menu, "korvia-ratio-menu.png") &&
               screen.Choose("Cardiothoracic", submenu, "korvia-ratio-menu.png");
    };
    auto told = [&](const char* step) {
        const bool shown = Eventually([&] { return screen.Grab() && screen.Find("single", shot.rect()); }, 15s, 250ms);
        if (!shown) korvia::test::KeepPicture(shot, "korvia-ratio-433.png");
        EXPECT_TRUE(shown) << step << ": no message 433; see /tmp/korvia-ratio-433.png";
        XInput::Key("Return");
        EXPECT_TRUE(Eventually([&] { return screen.Grab() && !screen.Find("single", shot.rect()); }, 10s, 250ms));
        EXPECT_TRUE(GreenRuns(shot).empty()) << step << ": measured all the same";
    };
    ASSERT_TRUE(XInput::Click(chest.center()));
    std::optional<QRect> edit;
    ASSERT_TRUE(screen.Grab() && (edit = screen.Find("Edit", QRect(0, 0, shot.width(), 30))));
    ASSERT_TRUE(XInput::Key("alt+e") &&
                screen.Choose("Views", QRect(edit->left() - 10, 20, 260, 500), "korvia-ratio-menu.png"))
        << "no Edit > Select All Views";
    ASSERT_TRUE(ratio()) << "no Tools > Measure > Cardiothoracic Ratio entry";
    told("two views");
    // a click on the first view selects it alone: the ratio is measured there
    ASSERT_TRUE(XInput::Click(chest.center()));
    ASSERT_TRUE(ratio());
    EXPECT_TRUE(Eventually([&] { return screen.Grab() && GreenRuns(shot).size() >= 2; }, 30s, 250ms))
        << "one view selected, nothing measured", korvia::test::KeepPicture(shot, "korvia-ratio-433.png");
    EXPECT_TRUE(screen.Running());
}

// A view without a series: the study's one radiograph clicked and the Delete key pressed (no
// graphic is selected, so the view's series is taken out of it). Tools > Measure >
// Cardiothoracic Ratio stays enabled, and chosen it asks for a single non-empty view (message
// 433) and measures nothing.
TEST_F(RatioProgram, AnEmptyViewIsToldToChooseOneImage) {
    using namespace korvia::studyindex::test;
    StudyOnScreen screen(index.root.path());
    ASSERT_TRUE(screen.Open());
    QImage& shot = screen.shot;
    // the chest's bright grey below the tool bars, above the status bar and right of the
    // thumbnails (the overlay's white letters are not grey enough)
    auto chest = [&] {
        QRect found;
        for (int y = 200; y < korvia::test::Drawn(shot).bottom() - 40; y += 4)
            for (int xx = 120; xx < shot.width(); xx += 4)
                if (const QRgb p = shot.pixel(xx, y); qGray(p) > 200 && qGray(p) < 250 && qRed(p) == qBlue(p))
                    found |= QRect(xx, y, 1, 1);
        return found;
    };
    QRect shown;
    ASSERT_TRUE(Eventually([&] { return screen.Grab() && (shown = chest()).width() > 80; }, 30s, 250ms))
        << "the radiograph is not on screen", korvia::test::KeepPicture(shot, "korvia-ratio-empty.png");
    ASSERT_TRUE(XInput::Click(shown.center()));
    ASSERT_TRUE(XInput::Key("Delete"));
    ASSERT_TRUE(Eventually([&] { return screen.Grab() && chest().isEmpty(); }, 10s, 250ms))
        << "the view still shows its series", korvia::test::KeepPicture(shot, "korvia-ratio-empty.png");

    std::optional<QRect> tools;
    ASSERT_TRUE(screen.Grab() && (tools = screen.Find("Tools", QRect(0, 0, shot.width(), 30))));
    const QRect menu(tools->left() - 10, 20, 220, 500), submenu(tools->left() + 195, 20, 300, 500);
    ASSERT_TRUE(XInput::Key("alt+t") && screen.Choose("Measure", menu, "korvia-ratio-empty.png") &&
                screen.Choose("Cardiothoracic", submenu, "korvia-ratio-empty.png"))
        << "no Tools > Measure > Cardiothoracic Ratio entry";
    const bool told = Eventually([&] { return screen.Grab() && screen.Find("non-empty", shot.rect()); }, 15s, 250ms);
    korvia::test::KeepPicture(shot, "korvia-ratio-empty.png");
    EXPECT_TRUE(told) << "no message 433; see /tmp/korvia-ratio-empty.png";
    XInput::Key("Return");
    EXPECT_TRUE(Eventually([&] { return screen.Grab() && !screen.Find("non-empty", shot.rect()); }, 10s, 250ms));
    EXPECT_TRUE(GreenRuns(shot).empty()) << "measured all the same";
    EXPECT_TRUE(screen.Running());
}

// View > Reload Image reads the image of the selected view again from its file: the greys written
// over it since show.
TEST_F(RatioProgram, ReloadImageShowsTheImageAsItIsNowStored) {
    using namespace korvia::studyindex::test;
    StudyOnScreen screen(index.root.path());
    ASSERT_TRUE(screen.Open());
    const fs::path work = screen.Work();
    QImage& shot = screen.shot;
    auto grab = [&] { return screen.Grab(); };
    // the heart: the middle of the bright grey below the toolbars (the overlay's white letters and
    // the status bar's light grey, 239, aside: the radiograph opens fitted, its heart no larger
    // than that bar)
    QPoint centre;
    auto heartShown = [&] {
        long sx = 0, sy = 0, n = 0;
        for (int y = shot.height() / 4; y < shot.height() * 3 / 4; y += 4)
            for (int xx = shot.width() / 8; xx < shot.width(); xx += 4)
                if (const QRgb p = shot.pixel(xx, y); qGray(p) > 200 && qGray(p) < 236 && qRed(p) == qBlue(p))
                    sx += xx, sy += y, ++n;
        if (n < 400) return false;
        centre = QPoint(static_cast<int>(sx / n), static_cast<int>(sy / n));
        return qGray(shot.pixel(centre)) > 200;
    };
    // on a screen that has settled: two looks a quarter second apart are equal (on a busy machine
    // the image is drawn again once it is whole, and the heart is found where it was drawn last)
    QImage earlier;
    ASSERT_TRUE(Eventually([&] {
        earlier = shot;
        return grab() && shot == earlier && heartShown();
    }, 30s, 250ms)) << "the radiograph is not on screen", korvia::test::KeepPicture(shot, "korvia-reload-before.png");
    ASSERT_TRUE(XInput::Click(centre));

    StoreChest(index, true);
    if (::testing::Test::HasFatalFailure()) return;
    std::optional<QRect> view;
    ASSERT_TRUE(grab() && (view = korvia::test::FindWord(shot, QRect(0, 0, shot.width(), 30), "View", work)));
    std::optional<QRect> at;
    ASSERT_TRUE(XInput::Key("alt+v"));
    const bool listed = Eventually(
        [&] { return grab() && (at = korvia::test::FindWord(shot, QRect(view->left() - 10, 20, 260, 600), "Reload", work)); },
        10s, 200ms);
    if (!listed) korvia::test::KeepPicture(shot, "korvia-reload-menu.png");
    ASSERT_TRUE(listed) << "no View > Reload Image entry";
    ASSERT_TRUE(XInput::Click(at->center()));
    const bool dark = Eventually([&] { return grab() && qGray(shot.pixel(centre)) < 60; }, 40s, 250ms);
    korvia::test::KeepPicture(shot, "korvia-reload-after.png");
    EXPECT_TRUE(dark) << "the heart is still bright; see /tmp/korvia-reload-after.png";
    EXPECT_TRUE(screen.Running());
}

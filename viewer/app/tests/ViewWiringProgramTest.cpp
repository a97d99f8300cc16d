// The real korvia under Xvfb with a CT study of the local index opened through the automation
// interface: a function key applies the profile's window/level preset to the tile, and a right
// click on the image opens the view's context menu with the study's series; the window/level
// tool's menu and drop-down list the presets and apply the one chosen.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "AutomatedProgram.h"
#include "IndexSupport.h"
#include "PrintServer.h"
#include "SilentPort.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/test/Screen.h"
#include "korvia/test/Tools.h"
#include "korvia/test/XInput.h"
#include "korvia/test/Xvfb.h"
#include "korvia/test/KeptPictures.h"

using korvia::test::CountIn;
using korvia::test::Env;
using korvia::test::Eventually;
using korvia::test::XInput;
using namespace korvia::studyindex::test;

namespace {

// A pixel whose grey is above `level`.
auto Brighter(int level) {
    return [level](QRgb p) { return qGray(p) > level; };
}

const std::string kStudy = "1.2.826.0.1.3680043.9.75";
const std::string kSeries = kStudy + ".1";

// A 64 x 64 CT slice whose values run from -1024 HU at the left to +992 HU at the right; its
// own window shows the whole run. At `z` (below 0: 5 mm a number), in the series given (all of
// the study share one frame of reference), of the study given.
// `geometry`, when given, replaces the position and orientation: "(0020,0032) DS [...]\n(0020,0037) DS [...]".
struct SliceStudy {
    std::string uid = kStudy, date = "20240405", description;
};
void WriteSlice(const fs::path& file, int number, double z = -1, const std::string& series = kSeries, int seriesNumber = 1,
                const std::string& geometry = "", const SliceStudy& study = {}) {
    std::ostringstream pixels;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04x", x * 32);
            pixels << (y || x ? "\\" : "") << hex;
        }
    fs::path dump = file;
    dump += ".txt";
    std::ofstream(dump) << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]\n"
                        << "(0008,0018) UI [" << series << "." << number << "]\n"
                        << "(0008,0020) DA [" << study.date << "]\n(0008,0060) CS [CT]\n"
                        << (study.description.empty() ? "" : "(0008,1030) LO [" + study.description + "]\n")
                        << "(0010,0010) PN [Wired^Ann]\n(0010,0020) LO [W75]\n"
                        << "(0020,000d) UI [" << study.uid << "]\n(0020,000e) UI [" << series << "]\n"
                        << "(0020,0011) IS [" << seriesNumber << "]\n(0020,0013) IS [" << number << "]\n"
                        << (geometry.empty() ? "(0020,0032) DS [0\\0\\" + std::to_string(z < 0 ? number * 5.0 : z) +
                                                   "]\n(0020,0037) DS [1\\0\\0\\0\\1\\0]\n"
                                             : geometry + "\n")
                        << "(0020,0052) UI [" << study.uid << ".9]\n"
                        << "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 64\n(0028,0011) US 64\n"
                        << "(0028,0030) DS [0.5\\0.5]\n"
                        << "(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n"
                        << "(0028,1050) DS [0]\n(0028,1051) DS [2048]\n(0028,1052) DS [-1024]\n(0028,1053) DS [1]\n"
                        << "(7fe0,0010) OW " << pixels.str() << "\n";
    // the pixel line is longer than the tool's default limit
    ASSERT_EQ(RunProgram({"/usr/bin/dump2dcm", "--quiet", "--line", "30000", dump.string(), file.string()}), 0) << file;
    ASSERT_TRUE(fs::exists(file)) << file;
    fs::remove(dump);
}

QImage Grab(const fs::path& png) {
    QImage shot;
    if (korvia::test::RunTool(Env("KORVIA_GRAB") + " " + png.string()) == 0) shot.load(QString::fromStdString(png.string()));
    return shot;
}

// The box of the pixels that differ between two pictures of the screen.
QRect Changed(const QImage& before, const QImage& after, int* count = nullptr) {
    QRect box;
    int n = 0;
    if (before.size() != after.size()) return box;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y)) {
                box |= QRect(x, y, 1, 1);
                ++n;
            }
    if (count) *count = n;
    return box;
}

// Grey pixels of a band across the middle of the tile: the gradient's run of values.
int DistinctGreys(const QImage& image, const QRect& tile) {
    std::set<int> greys;
    const int y = tile.center().y();
    for (int x = tile.left(); x <= tile.right(); ++x) {
        const QRgb p = image.pixel(x, y);
        if (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) greys.insert(qGray(p));
    }
    return static_cast<int>(greys.size());
}

// The tile that shows the slice: the longest run of a row whose greys never fall and take many
// values, stretched up and down over the rows that repeat it.
QRect GradientTile(const QImage& image, int values = 40) {
    QRect best;
    for (int y = 0; y < image.height(); y += 4) {
        int start = 0, greys = 0, last = -1;
        for (int x = 0; x <= image.width(); ++x) {
            const QRgb p = x < image.width() ? image.pixel(x, y) : qRgb(255, 0, 0);
            const bool grey = qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
            const int g = qGray(p);
            if (grey && g >= last) {
                if (g > last) ++greys;
                last = g;
                continue;
            }
            if (greys > values && x - start > best.width()) best = QRect(start, y, x - start, 1);
            start = x, greys = grey ? 1 : 0, last = grey ? g : -1;
        }
    }
    if (best.isNull()) return best;
    // The slice's columns keep their grey down the tile; overlay texts interrupt them briefly.
    const int x = best.left() + best.width() * 35 / 100;
    const QRgb grey = image.pixel(x, best.top());
    auto extend = [&](int y, int step) {
        for (int gap = 0, at = y + step; at >= 0 && at < image.height() && gap < 30; at += step) {
            if (image.pixel(x, at) == grey) y = at, gap = 0;
            else ++gap;
        }
        return y;
    };
    const int top = extend(best.top(), -1), bottom = extend(best.top(), 1);
    return QRect(best.left(), top, best.width(), bottom - top + 1);
}

// The thumbnail panel comes in a moment after the tile is first drawn and moves the view aside:
// its picture of the slice, a short run of greys, left of the tile.
bool ThumbnailLeftOf(const QImage& image, const QRect& tile) {
    return tile.left() > 20 && GradientTile(image.copy(0, 0, tile.left(), image.height()), 16).width() > 20;
}

int Xdotool(const std::string& arguments) { return korvia::test::RunTool("/usr/bin/xdotool " + arguments); }

void ShowLog(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().ends_with("MISC.LOG")) {
            std::ifstream in(e.path());
            std::cout << in.rdbuf();
        }
}

// The function key of a narrow CT preset (a window of at most 500) in the shipped profile.
int NarrowCtPresetKey() {
    std::ifstream in(Env("KORVIA_DEFAULT_PROFILE"));
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    const std::regex item("<WLPRESETITEM[^>]*>");
    auto attribute = [](const std::string& tag, const std::string& name) {
        std::smatch m;
        return std::regex_search(tag, m, std::regex("\\b" + name + "=\"([^\"]*)\"")) ? m[1].str() : std::string();
    };
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), item); it != std::sregex_iterator(); ++it) {
        const std::string tag = it->str();
        const std::string window = attribute(tag, "Window"), key = attribute(tag, "FnKey");
        if (attribute(tag, "Modality") == "CT" && !window.empty() && !key.empty() && std::stoi(window) <= 500)
            return std::stoi(key);
    }
    return 0;
}

}  // namespace

// The CT study in the local index, the real program started for automation with the study open
// and its tile found on the screen.
class ViewWiring : public ::testing::Test {
protected:
    void SetUp() override {
        if (!korvia::test::Xvfb::Installed() || !fs::exists("/usr/bin/xdotool") || !fs::exists("/usr/bin/dump2dcm") ||
            !SqliteDriverInstalled())
            GTEST_SKIP() << "Xvfb, xdotool, dcmtk or the SQLite ODBC driver is missing";
        ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated({{"Audit Level", 0}}));  // no audit service runs here
        {
            Toolkit toolkit;
            korvia::studyindex::DatabaseUpdater updater(index.context, index.connection);
            const fs::path folder = index.store / kStudy / kSeries;
            fs::create_directories(folder);
            const std::vector<fs::path> files = WriteStudy(folder);
            if (HasFatalFailure()) return;
            for (const fs::path& file : files)
                ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true)) << file << "\n" << index.DbLog();
            Indexed(files);
        }
        x = std::make_unique<korvia::test::Xvfb>();
        ASSERT_TRUE(x->Running());
        viewer = std::make_unique<korvia::test::AutomatedProgram>();
        ASSERT_TRUE(viewer->started());
        ASSERT_TRUE(viewer->Show()) << "the automation interface answers";
        png = index.root.path() / "screen.png";
        ASSERT_EQ(viewer->Call(OpenCall()), 0) << "the study opens";
        // the study manager out of the way
        EXPECT_EQ(viewer->Call("oleShowSearchWindow 0"), 0);

        // The series window's tile: the slice's run of greys, laid out for good (the thumbnail
        // panel is in, and two looks in a row find the tile at the same place).
        const bool opened = Eventually(
            [&] {
                shown = Grab(png);
                if (shown.isNull()) return false;
                const QRect last = tile;
                tile = GradientTile(shown);
                return tile.width() > 100 && tile.height() > 100 && tile == last && ThumbnailLeftOf(shown, tile);
            },
            30);
        if (!opened) {
            korvia::test::KeepPicture(shown, "korvia-view-wiring.png");
            ShowLog(index.root.path());
        }
        ASSERT_TRUE(opened) << "no image drawn; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    }
    // The stored files of the study: three CT slices.
    virtual std::vector<fs::path> WriteStudy(const fs::path& folder) {
        std::vector<fs::path> files;
        for (int i = 1; i <= 3; ++i) {
            files.push_back(folder / (kSeries + "." + std::to_string(i) + ".dcm"));
            WriteSlice(files.back(), i);
            if (HasFatalFailure()) break;
        }
        return files;
    }
    // What befalls the stored files once they are in the index, before the program starts.
    virtual void Indexed(const std::vector<fs::path>&) {}
    // The layout the study opens in: series rows and columns, image rows and columns.
    virtual std::string OpenLayout() const { return "1 1 1 1"; }
    // The automation call that opens it: every study of the patient.
    virtual std::string OpenCall() const { return "oleOpenStudy W75 \"\" 0 0 " + OpenLayout() + " 0 0"; }
    ::testing::AssertionResult ChooseScreenLayout(const char* side, int rows, int columns);
    // The screen once two pictures in a row are alike (a menu opened, a click drawn).
    QImage Settled() {
        QImage before, now;
        Eventually(
            [&] {
                now = Grab(png);
                const bool same = !before.isNull() && korvia::test::Changed(before, now, now.rect()) < 60;
                before = now;
                return same;
            },
            10);
        return now;
    }
    // An entry of an open menu. The status bar's help text changes too, and a tall box of mixed
    // content loses words (and the dots of "..."): a box not read whole is read again in bands
    // of a few entries.
    std::optional<QRect> FindInMenu(const QImage& shot, const QRect& area, const char* entry) {
        const fs::path work = index.root.path();
        std::optional<QRect> item = korvia::test::FindWord(shot, area, entry, work);
        const int band = area.height() > 240 ? 200 : 48;
        for (int top = area.top(); !item && area.height() > band && top < area.bottom(); top += band * 4 / 5)
            item = korvia::test::FindWord(shot, QRect(area.left(), top, area.width(), band) & area, entry, work);
        return item;
    }
    // A menu of the bar and its entry, each found by its text and clicked.
    // With `byKey` the entry is found by the key shown at its right (an entry whose text ends
    // another's, "Print..." under "DICOM Print...", is told apart so) and clicked on its text.
    ::testing::AssertionResult Choose(const char* title, const char* entry, bool byKey = false) {
        const fs::path work = index.root.path();
        const QImage before = Settled();
        std::optional<QRect> menu = korvia::test::FindWord(before, QRect(0, 0, before.width(), 30), title, work);
        if (!menu) return ::testing::AssertionFailure() << "no menu " << title;
        XInput::Click(menu->center());
        const QImage opened = Settled();
        const QRect box = korvia::test::ChangedBox(before, opened).adjusted(-4, -4, 4, 4);
        std::optional<QRect> item = FindInMenu(opened, box, entry);
        if (!item) {
            korvia::test::KeepPicture(opened, "korvia-view-wiring.png");
            XInput::Key("Escape");
            return ::testing::AssertionFailure() << "no " << entry << " in the menu " << title;
        }
        XInput::Click(byKey ? QPoint(box.left() + 60, item->center().y()) : item->center());
        return ::testing::AssertionSuccess();
    }
    // The same through a submenu of the menu: the title's menu, its `submenu` entry, and
    // `entry` in the submenu that opens.
    ::testing::AssertionResult ChooseIn(const char* title, const char* submenu, const char* entry) {
        const fs::path work = index.root.path();
        const QImage before = Settled();
        std::optional<QRect> menu = korvia::test::FindWord(before, QRect(0, 0, before.width(), 30), title, work);
        if (!menu) return ::testing::AssertionFailure() << "no menu " << title;
        XInput::Click(menu->center());
        const QImage opened = Settled();
        // below the bar, whose highlighted title may read the same
        QRect area = korvia::test::ChangedBox(before, opened).adjusted(-4, -4, 4, 4);
        area.setTop(menu->bottom() + 2);
        std::optional<QRect> sub = korvia::test::FindWord(opened, area, submenu, work);
        if (!sub) {
            korvia::test::KeepPicture(opened, "korvia-view-wiring.png");
            XInput::Key("Escape");
            return ::testing::AssertionFailure() << "no " << submenu << " in the menu " << title;
        }
        XInput::Click(sub->center());
        const QImage shownSub = Settled();
        // the submenu right of its entry, whose highlight changed too
        QRect subArea = korvia::test::ChangedBox(opened, shownSub).adjusted(-4, -4, 4, 4);
        subArea.setLeft(std::max(subArea.left(), sub->right() + 8));
        std::optional<QRect> item = FindInMenu(shownSub, subArea, entry);
        if (!item) {
            korvia::test::KeepPicture(shownSub, "korvia-view-wiring.png");
            XInput::Key("Escape"), XInput::Key("Escape");
            return ::testing::AssertionFailure() << "no " << entry << " in " << title << " > " << submenu << " (read in "
                                                 << subArea.x() << "," << subArea.y() << " " << subArea.width() << "x"
                                                 << subArea.height() << ")";
        }
        XInput::Click(item->center());
        return ::testing::AssertionSuccess();
    }
    void OutputVolumeVideo(bool composite = false);
    ::testing::AssertionResult ApplyTheInvertingFilter();
    // Volume > Volume > Volume on the selected view, then Create Volume in the slice choice.
    ::testing::AssertionResult BuildVolume() {
        if (::testing::AssertionResult chosen = ChooseIn("Volume", "Volume", "Volume"); !chosen) return chosen;
        const QImage dialog = Settled();
        const QRect below(0, tile.top(), dialog.width(), dialog.height() - tile.top());
        const std::optional<QRect> create = korvia::test::FindWord(dialog, below, "Create", index.root.path());
        if (!create) {
            korvia::test::KeepPicture(dialog, "korvia-view-wiring.png");
            return ::testing::AssertionFailure() << "no slice choice dialog; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
        }
        XInput::Click(create->center());
        return ::testing::AssertionSuccess();
    }
    // Whether the tile comes to show the word (the screen then in `last`; in `grabbedAt`, when that
    // screen was grabbed, as reading it takes a while of its own on a busy machine).
    bool TileSays(const char* word, QImage& last, std::chrono::steady_clock::time_point* grabbedAt = nullptr) {
        return Eventually(
            [&] {
                last = Grab(png);
                if (grabbedAt) *grabbedAt = std::chrono::steady_clock::now();
                return korvia::test::FindWord(last, tile.adjusted(-20, -20, 20, 20), word, index.root.path()).has_value();
            },
            30);
    }
    // Whether the screen comes to show the words (the screen then in `last`).
    bool ScreenSays(const char* words, QImage& last) {
        return Eventually(
            [&] {
                last = Grab(png);
                return korvia::test::FindWord(last, last.rect(), words, index.root.path()).has_value();
            },
            30);
    }
    void TearDown() override {
        if (viewer && HasFailure()) ShowLog(index.root.path());
        viewer.reset();
        x.reset();
    }

    IndexRoot index;
    std::unique_ptr<korvia::test::Xvfb> x;
    std::unique_ptr<korvia::test::AutomatedProgram> viewer;
    fs::path png;
    QRect tile;
    QImage shown;  // the screen once the tile was drawn
};

TEST_F(ViewWiring, AFunctionKeyAppliesTheProfilePresetAndARightClickOpensTheViewMenu) {
    const int before = DistinctGreys(shown, tile);

    // A click selects the view; the key of a narrow CT preset of the profile: most of the run clips
    // to black or white, few greys remain across the band.
    const int key = NarrowCtPresetKey();
    ASSERT_GE(key, 2) << "the shipped profile has no narrow CT preset";
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const QImage clicked = Grab(png);
    ASSERT_EQ(Xdotool("key F" + std::to_string(key)), 0);
    QImage preset;
    int changed = 0;
    const bool applied = Eventually(
        [&] {
            preset = Grab(png);
            Changed(clicked, preset, &changed);
            return changed > 2000 && DistinctGreys(preset, tile) < before / 2;
        },
        15);
    if (!applied) korvia::test::KeepPicture(preset, "korvia-view-wiring.png");
    EXPECT_TRUE(applied) << changed << " pixels changed; greys " << before << " -> " << DistinctGreys(preset, tile);

    // A right click without a drag opens the view menu at the pointer.
    ASSERT_EQ(Xdotool("click 3"), 0);
    QImage menu;
    QRect popped;
    const bool listed = Eventually(
        [&] {
            menu = Grab(png);
            popped = Changed(preset, menu);
            // a popup lies at the pointer, right and below it
            return popped.width() > 40 && popped.height() > 30 && popped.contains(at + QPoint(20, 10));
        },
        15);
    if (!listed || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(menu, "korvia-view-wiring.png");
    EXPECT_TRUE(listed) << "no menu at the pointer";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

namespace {

// The darkest grey of a box: the ink of a menu entry's text (an entry shown disabled is drawn lighter).
int Ink(const QImage& image, const QRect& box) {
    int darkest = 255;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

}  // namespace

// The window/level tool's lists as a user opens them: the Tools menu's Window/Level submenu and
// the drop-down of the toolbar button, each with Auto and the profile's CT presets for the selected
// view, an entry chosen there applied to the tile, and the entries' states as the frame gives them.
// A left-right chord on the view (right held, left pressed and let go) brings the mini bar up at
// the pointer without the view's menu; the next left press in the view puts it away.
TEST_F(ViewWiring, ALeftRightChordFloatsTheMiniBarAtThePointerAndALeftPressHidesIt) {
    auto miniBars = [] {
        const std::string out = korvia::test::ToolOutput("xdotool search --onlyvisible --name '^Mini Bar$'");
        return std::count(out.begin(), out.end(), '\n');
    };
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    const QImage before = Settled();
    EXPECT_EQ(miniBars(), 0) << "shown before it was asked for";
    ASSERT_EQ(Xdotool("mousedown 3 mousedown 1 mouseup 1 mouseup 3"), 0);
    ASSERT_TRUE(Eventually([&] { return miniBars() == 1; }, 10)) << "no mini bar after the chord";
    const QImage chord = Settled();
    const QRect bar = korvia::test::ChangedBox(before, chord);
    EXPECT_TRUE(bar.contains(at + QPoint(4, 4))) << "the bar is not at the pointer";
    EXPECT_LT(bar.width(), 600) << "more than the bar changed (a menu opened?)";
    // a press in the view away from the bar
    const QPoint away(tile.left() + 10, tile.bottom() - 10);
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(away.x()) + " " + std::to_string(away.y()) + " click 1"), 0);
    EXPECT_TRUE(Eventually([&] { return miniBars() == 0; }, 10)) << "the left press left the mini bar up";
}

TEST_F(ViewWiring, TheWindowLevelToolListsThePresetsInItsMenuAndItsDropDown) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const fs::path work = index.root.path();
    auto settled = [this] { return Settled(); };
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    const QImage selected = settled();
    const int full = DistinctGreys(selected, tile);

    // Tools, Window/Level: the tool's entries, then Auto and the presets; Brain (80 wide) narrows the run.
    std::optional<QRect> tools = korvia::test::FindWord(selected, QRect(0, 0, selected.width(), 30), "Tools", work);
    ASSERT_TRUE(tools) << "no Tools menu";
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(tools->center().x()) + " " + std::to_string(tools->center().y()) + " click 1"), 0);
    QImage opened = settled();
    QRect area = korvia::test::ChangedBox(selected, opened).adjusted(-4, -4, 4, 4);
    std::optional<QRect> entry = korvia::test::FindWord(opened, area, "Window/Level", work);
    if (!entry) korvia::test::KeepPicture(opened, "korvia-view-wiring.png");
    ASSERT_TRUE(entry) << "no Window/Level entry in the Tools menu";
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(entry->center().x()) + " " + std::to_string(entry->center().y()) + " click 1"), 0);
    const QImage submenu = settled();
    area = korvia::test::ChangedBox(opened, submenu).adjusted(-4, -4, 4, 4);
    const std::optional<QRect> automatic = korvia::test::FindWord(submenu, area, "Auto", work);
    const std::optional<QRect> brain = korvia::test::FindWord(submenu, area, "Brain", work);
    if (!automatic || !brain) korvia::test::KeepPicture(submenu, "korvia-view-wiring.png");
    ASSERT_TRUE(automatic && brain) << "the submenu lists no presets; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    EXPECT_LT(automatic->top(), brain->top()) << "Auto comes before the presets";
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(brain->center().x()) + " " + std::to_string(brain->center().y()) + " click 1"), 0);
    QImage narrowed;
    EXPECT_TRUE(Eventually(
        [&] {
            narrowed = Grab(png);
            return DistinctGreys(narrowed, tile) < full / 2;
        },
        15))
        << "greys " << full << " -> " << DistinctGreys(narrowed, tile);

    // The button's arrow, right of its caption: its list holds the tool's entries, Auto and the
    // presets; the entry without a handler is drawn disabled beside an enabled one.
    const QImage bar = settled();
    std::optional<QRect> caption =
        korvia::test::FindWord(bar, QRect(0, 20, bar.width(), std::min(200, tile.top() - 20)), "Window/Level", work);
    ASSERT_TRUE(caption) << "no Window/Level button";
    QImage list;
    QRect listed;
    for (int offset : {6, 10, 14, 18}) {
        const QPoint arrow(caption->right() + offset, caption->center().y());
        ASSERT_EQ(Xdotool("mousemove " + std::to_string(arrow.x()) + " " + std::to_string(arrow.y()) + " click 1"), 0);
        list = settled();
        listed = korvia::test::ChangedBox(bar, list);
        if (listed.height() > 100 && listed.top() > caption->top()) break;
        XInput::Key("Escape");
        settled();
    }
    listed.adjust(-4, -4, 4, 4);
    const std::optional<QRect> curves = korvia::test::FindWord(list, listed, "Curves", work);
    const std::optional<QRect> sensitivity = korvia::test::FindWord(list, listed, "Sensitivity", work);
    const std::optional<QRect> autoEntry = korvia::test::FindWord(list, listed, "Auto", work);
    const std::optional<QRect> lung = korvia::test::FindWord(list, listed, "Lung", work);
    if (!curves || !sensitivity || !autoEntry || !lung || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(list, "korvia-view-wiring.png");
    ASSERT_TRUE(curves && sensitivity && autoEntry && lung) << "the drop-down is not the tool's; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    EXPECT_LT(sensitivity->bottom(), autoEntry->top()) << "the tool's entries come before the presets";
    EXPECT_LT(autoEntry->bottom(), lung->top());
    // Custom Window/Level, between the curves and the sensitivity, drawn as dark as the enabled
    // entry below it.
    const QRect custom(sensitivity->left(), curves->bottom() + 3, sensitivity->width(), sensitivity->top() - curves->bottom() - 6);
    EXPECT_LT(Ink(list, custom), Ink(list, *sensitivity) + 40) << "custom window/level shown disabled";

    // Auto: the image's own window again, the whole run of greys.
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(autoEntry->center().x()) + " " + std::to_string(autoEntry->center().y()) + " click 1"), 0);
    QImage restored;
    EXPECT_TRUE(Eventually(
        [&] {
            restored = Grab(png);
            return DistinctGreys(restored, tile) > full * 3 / 4;
        },
        15))
        << "greys " << full << " -> " << DistinctGreys(restored, tile);
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// Ctrl+C puts the selected view's image on the clipboard, drawn as the view shows it.
TEST_F(ViewWiring, CtrlCCopiesTheSelectedViewsImageToTheClipboard) {
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();
    ASSERT_EQ(Xdotool("key ctrl+c"), 0);
    const fs::path copied = index.root.path() / "clipboard.png";
    QImage picture;
    const bool onClipboard = Eventually(
        [&] {
            return korvia::test::RunTool(Env("KORVIA_GRAB") + " --clipboard " + copied.string()) == 0 &&
                   picture.load(QString::fromStdString(copied.string()));
        },
        15);
    ASSERT_TRUE(onClipboard) << "nothing on the clipboard";
    EXPECT_GT(picture.width(), 100);
    EXPECT_GT(picture.height(), 100);
    // the slice's run of greys across the picture's middle
    EXPECT_GT(DistinctGreys(picture, picture.rect()), 40);
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// Delete with no graphic selected takes the series out of the selected view: the tile goes black.
TEST_F(ViewWiring, TheDeleteKeyTakesTheSeriesOutOfTheSelectedView) {
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();
    ASSERT_EQ(Xdotool("key Delete"), 0);
    QImage emptied;
    const bool gone = Eventually(
        [&] {
            emptied = Grab(png);
            return DistinctGreys(emptied, tile) < 4;
        },
        15);
    if (!gone) korvia::test::KeepPicture(emptied, "korvia-view-wiring.png");
    EXPECT_TRUE(gone) << "greys left in the tile: " << DistinctGreys(emptied, tile);
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// Tools > Window/Level > Custom Window/Level...: the dialog opens on the image's window; a width
// and level typed and confirmed narrow the tile's run of greys, the dialog staying open.
TEST_F(ViewWiring, TheCustomWindowLevelDialogSetsTheWindowTyped) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const fs::path work = index.root.path();
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    const QImage selected = Settled();
    const int full = DistinctGreys(selected, tile);
    std::optional<QRect> tools = korvia::test::FindWord(selected, QRect(0, 0, selected.width(), 30), "Tools", work);
    ASSERT_TRUE(tools) << "no Tools menu";
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(tools->center().x()) + " " + std::to_string(tools->center().y()) + " click 1"), 0);
    const QImage opened = Settled();
    std::optional<QRect> entry =
        korvia::test::FindWord(opened, korvia::test::ChangedBox(selected, opened).adjusted(-4, -4, 4, 4), "Window/Level", work);
    ASSERT_TRUE(entry) << "no Window/Level entry in the Tools menu";
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(entry->center().x()) + " " + std::to_string(entry->center().y()) + " click 1"), 0);
    const QImage submenu = Settled();
    const std::optional<QRect> custom =
        korvia::test::FindWord(submenu, korvia::test::ChangedBox(opened, submenu).adjusted(-4, -4, 4, 4), "Custom", work);
    if (!custom) korvia::test::KeepPicture(submenu, "korvia-view-wiring.png");
    ASSERT_TRUE(custom) << "no Custom Window/Level entry; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(custom->center().x()) + " " + std::to_string(custom->center().y()) + " click 1"), 0);
    const QImage dialog = Settled();
    const QRect box = korvia::test::ChangedBox(submenu, dialog).adjusted(-4, -4, 4, 4);
    // the width field shows the image's own window, 2048 wide
    const std::optional<QRect> width = korvia::test::FindWord(dialog, box, "2048", work);
    if (!width) korvia::test::KeepPicture(dialog, "korvia-view-wiring.png");
    ASSERT_TRUE(width) << "no custom window/level dialog with the image's width; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    // wide enough for its whole title ("Custom Window/Level" is wider than its two fields)
    EXPECT_GE(XInput::WindowBox("^Custom Window/Level$").width(), 260) << "the title is cut";
    // into the width field; the level follows it
    ASSERT_TRUE(XInput::Click(width->center()) && XInput::Key("ctrl+a") && XInput::Type("80") && XInput::Key("Tab") && XInput::Key("ctrl+a") &&
                XInput::Type("40") && XInput::Key("Return"));
    QImage narrowed;
    const bool applied = Eventually(
        [&] {
            narrowed = Grab(png);
            return DistinctGreys(narrowed, tile) < full / 2;
        },
        15);
    if (!applied) korvia::test::KeepPicture(narrowed, "korvia-view-wiring.png");
    EXPECT_TRUE(applied) << "greys " << full << " -> " << DistinctGreys(narrowed, tile);
    EXPECT_TRUE(korvia::test::FindWord(Settled(), box, "80", work)) << "OK closed the dialog";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

namespace {

std::string FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The marked images out of the program: Edit > Select All Images marks the series, Ctrl+S copies
// the three stored files byte for byte under the typed name, File > Export Images writes them as
// numbered JPEG pictures of what the tile shows once the user agrees to automatic names.
TEST_F(ViewWiring, TheMarkedImagesAreSavedAsTheirFilesAndExportedAsNumberedPictures) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const fs::path work = index.root.path();
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();

    // Edit, Select All Images: every image of the view's series marked.
    ASSERT_TRUE(Choose("Edit", "Select All Images"));
    Settled();

    // Ctrl+S, the name typed into the save dialog.
    const fs::path out = work / "out";
    fs::create_directories(out);
    ASSERT_TRUE(XInput::Key("ctrl+s"));
    Settled();
    ASSERT_TRUE(XInput::Key("ctrl+a") && XInput::Type((out / "study").string()) && XInput::Key("Return"));
    const fs::path folder = index.store / kStudy / kSeries;
    std::vector<std::string> stored;
    for (int i = 1; i <= 3; ++i) stored.push_back(FileBytes(folder / (kSeries + "." + std::to_string(i) + ".dcm")));
    ASSERT_TRUE(Eventually([&] { return fs::exists(out / "study_2.dcm"); }, 20)) << "no saved files";
    // the last copy is there before it is whole: the copies are compared until they match or the
    // time is up
    std::multiset<std::string> expected(stored.begin(), stored.end()), saved;
    const bool same = Eventually([&] {
        saved.clear();
        for (int i = 0; i < 3; ++i) saved.insert(FileBytes(out / ("study_" + std::to_string(i) + ".dcm")));
        return saved == expected;
    }, 20);
    EXPECT_TRUE(same) << "the copies are not the stored files";
    EXPECT_FALSE(fs::exists(out / "study_3.dcm"));
    Settled();

    // File, Export Images, the name, Yes to automatic names.
    ASSERT_TRUE(Choose("File", "Export Images..."));
    Settled();
    ASSERT_TRUE(XInput::Key("ctrl+a") && XInput::Type((out / "img.jpg").string()) && XInput::Key("Return"));
    // the dialog gone as X tells it, then the question read in pictures taken since (on a busy
    // machine the screen may stay still with the dialog up until the program has had the Return)
    ASSERT_TRUE(Eventually([] { return XInput::WindowBox("^Export Images$").isEmpty(); }, 20))
        << "the export dialog took no Return";
    QImage question;
    const bool asked = ScreenSays("automatically", question);
    if (!asked) korvia::test::KeepPicture(question, "korvia-view-wiring.png");
    EXPECT_TRUE(asked) << "no question about automatic names; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    ASSERT_TRUE(XInput::Key("Return"));
    ASSERT_TRUE(Eventually([&] { return fs::exists(out / "img0003.jpg"); }, 20)) << "no exported pictures";
    for (int i = 1; i <= 3; ++i) {
        QImage picture;
        const fs::path file = out / ("img000" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(Eventually([&] { return picture.load(QString::fromStdString(file.string()), "JPEG"); }, 10)) << file;
        EXPECT_EQ(picture.width(), 64) << file;
        // the slice's run of greys, left to right
        EXPECT_LT(qGray(picture.pixel(4, 32)) + 100, qGray(picture.pixel(59, 32))) << file;
    }
    EXPECT_FALSE(fs::exists(out / "img.jpg"));
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

namespace {

// The » button of the main bar's second row (its last button's caption `last`): the rightmost
// dark mark on the row's band, wherever the bar puts it.
QPoint MoreButton(const QImage& screen, const QRect& last) {
    const int y0 = last.top() - 32, y1 = last.top() - 8;
    int found = -1;
    // right along the bar's light band, up to where the window ends
    for (int x = last.right() + 8; x < screen.width() && qGray(screen.pixel(x, std::max(y0, 0))) > 180; ++x)
        for (int y = std::max(y0, 0); y <= y1; ++y)
            if (qGray(screen.pixel(x, y)) < 90) found = x;
    return found > 0 ? QPoint(found - 3, (y0 + y1) / 2) : QPoint(last.right() + 45, last.top() - 20);
}

}  // namespace

// Mark as Read, from the list of the main bar's buttons that do not fit (the » button at the end
// of the second row), with the view selected: the study of the local index is marked read.
TEST_F(ViewWiring, MarkAsReadFromTheMainBarMarksTheStudyReadInTheIndex) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const fs::path work = index.root.path();
    const std::string status = "SELECT \"ReadStatus\" FROM \"Study\" WHERE \"StudyInstanceUID\" = ?";
    const std::string before = One(*index.db, status, {kStudy});
    EXPECT_TRUE(before.empty() || before == "<null>") << before;
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    const QImage selected = Settled();
    const std::optional<QRect> last =
        korvia::test::FindWord(selected, QRect(0, 20, selected.width(), std::min(200, tile.top() - 20)), "Lines", work);
    ASSERT_TRUE(last) << "no Reference Lines button";
    std::optional<QRect> entry;
    QImage list;
    for (int offset : {0, -4, 4}) {
        const QPoint more = MoreButton(selected, *last) + QPoint(offset, 0);
        ASSERT_EQ(Xdotool("mousemove " + std::to_string(more.x()) + " " + std::to_string(more.y()) + " click 1"), 0);
        list = Settled();
        entry = korvia::test::FindWord(list, korvia::test::ChangedBox(selected, list).adjusted(-4, -4, 4, 4), "Read", work);
        if (entry) break;
        XInput::Key("Escape");
        Settled();
    }
    if (!entry) korvia::test::KeepPicture(list, "korvia-view-wiring.png");
    ASSERT_TRUE(entry) << "no Mark as Read entry; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(entry->center().x()) + " " + std::to_string(entry->center().y()) + " click 1"), 0);
    EXPECT_TRUE(Eventually([&] { return One(*index.db, status, {kStudy}) == "READ"; }, 15))
        << "status " << One(*index.db, status, {kStudy});
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// The same program on an installation without the 3-D plug-in (a workstation without 3-D
// rendering): its library folder holds the build's libraries but DeepView.
class ViewWiringWithout3D : public ViewWiring {
protected:
    void SetUp() override {
        const fs::path build = fs::path(Env("KORVIA_PROGRAM")).parent_path().parent_path();
        install = index.root.path() / "install-2d";
        fs::create_directories(install / "lib");
        for (const auto& e : fs::directory_iterator(build))
            if (e.path().filename() != "lib") fs::create_directory_symlink(e.path(), install / e.path().filename());
        for (const auto& e : fs::directory_iterator(build / "lib"))
            if (e.path().filename() != "libDeepView.so") fs::create_symlink(e.path(), install / "lib" / e.path().filename());
        ::setenv("KORVIA_INSTALL_DIR", install.c_str(), 1);
        ViewWiring::SetUp();
    }
    void TearDown() override {
        ViewWiring::TearDown();
        ::unsetenv("KORVIA_INSTALL_DIR");
    }
    fs::path install;
};

// Volume, Volume on the selected CT view without the 3-D plug-in: the slice choice offers the
// three slices and Create, the build runs under its progress dialog, and the tile shows the
// volume's maximum intensity projection with the volume's own overlay ("MIP") and the
// orientation cube instead of the slice; Volume, MPR then lays the plane through it.
TEST_F(ViewWiringWithout3D, TheVolumeMenuShowsTheSeriesAsAMipVolume) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const fs::path work = index.root.path();
    auto settled = [this] { return Settled(); };
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    const QImage selected = settled();

    auto click = [](const QRect& r) {
        return Xdotool("mousemove " + std::to_string(r.center().x()) + " " + std::to_string(r.center().y()) + " click 1");
    };
    const std::optional<QRect> menu = korvia::test::FindWord(selected, QRect(0, 0, selected.width(), 30), "Volume", work);
    ASSERT_TRUE(menu) << "no Volume menu";
    ASSERT_EQ(click(*menu), 0);
    const QImage opened = settled();
    // below the bar, whose highlighted title reads "Volume" too
    QRect area = korvia::test::ChangedBox(selected, opened).adjusted(-4, -4, 4, 4);
    area.setTop(menu->bottom() + 2);
    // the submenu Volume: the display itself, then its projections
    std::optional<QRect> entry = korvia::test::FindWord(opened, area, "Volume", work);
    if (!entry) korvia::test::KeepPicture(opened, "korvia-volume.png");
    ASSERT_TRUE(entry) << "no Volume submenu; see /tmp/korvia-volume.png";
    ASSERT_EQ(click(*entry), 0);
    const QImage submenu = settled();
    // right of the entry, whose highlight changed too
    QRect subArea = korvia::test::ChangedBox(opened, submenu).adjusted(-4, -4, 4, 4);
    subArea.setLeft(std::max(subArea.left(), entry->right() + 8));
    std::optional<QRect> display = korvia::test::FindWord(submenu, subArea, "Volume", work);
    if (!display) korvia::test::KeepPicture(submenu, "korvia-volume.png");
    ASSERT_TRUE(display) << "no Volume entry in the submenu; see /tmp/korvia-volume.png";
    ASSERT_EQ(click(*display), 0);
    QImage dialog = settled();
    if (!Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(dialog, "korvia-volume-dialog.png");

    // The slice choice: Create Volume is the default button.
    // (below the toolbars, whose Create Report would match as well)
    const QRect below(0, tile.top(), dialog.width(), dialog.height() - tile.top());
    const std::optional<QRect> create = korvia::test::FindWord(dialog, below, "Create", work);
    if (!create) korvia::test::KeepPicture(dialog, "korvia-volume.png");
    ASSERT_TRUE(create) << "no slice choice dialog; see /tmp/korvia-volume.png";
    ASSERT_EQ(click(*create), 0);

    // The projection: the volume's overlay names it, and the slice's even run of greys is gone.
    QImage shown3d;
    const bool projected = Eventually(
        [&] {
            shown3d = Grab(png);
            return korvia::test::FindWord(shown3d, tile.adjusted(-20, -20, 20, 20), "MIP", work).has_value();
        },
        30);
    if (!projected || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(shown3d, "korvia-volume.png");
    ASSERT_TRUE(projected) << "no MIP overlay on the tile; see /tmp/korvia-volume.png";
    // Bright pixels of the projection inside the tile, away from the text columns.
    const QRect middle(tile.center() - QPoint(tile.width() / 6, tile.height() / 6), QSize(tile.width() / 3, tile.height() / 3));
    int bright = CountIn(shown3d, middle, Brighter(60));
    EXPECT_GT(bright, middle.width() * middle.height() / 10) << "the projection's middle is dark";

    // Volume, MPR: the plane is laid through the volume; the menu shows it on (its check box,
    // left of the entry, drawn where there was none).
    const QImage before = settled();
    auto openVolumeMenu = [&](QImage& shot, QRect& entry) {
        const std::optional<QRect> top = korvia::test::FindWord(before, QRect(0, 0, before.width(), 30), "Volume", work);
        if (!top || click(*top) != 0) return false;
        shot = settled();
        const QRect area = korvia::test::ChangedBox(before, shot).adjusted(-4, -4, 4, 4);
        const std::optional<QRect> found = korvia::test::FindWord(shot, area, "MPR", work);
        if (!found) return false;
        entry = *found;
        return true;
    };
    QImage menuShot;
    QRect mprEntry;
    if (!openVolumeMenu(menuShot, mprEntry)) korvia::test::KeepPicture(menuShot, "korvia-volume.png");
    ASSERT_FALSE(mprEntry.isNull()) << "no MPR entry; see /tmp/korvia-volume.png";
    // the dark pixels of an entry's check box
    auto inkBeside = [](const QImage& shot, const QRect& entry) {
        const QRect box(entry.left() - 26, entry.top() - 2, 22, entry.height() + 4);
        return CountIn(shot, box, [](QRgb p) { return qGray(p) < 160; });
    };
    auto ink = [&](const QImage& shot) { return inkBeside(shot, mprEntry); };
    const int unchecked = ink(menuShot);
    ASSERT_EQ(click(mprEntry), 0);
    settled();
    QImage checkedShot;
    QRect again;
    ASSERT_TRUE(openVolumeMenu(checkedShot, again));
    if (ink(checkedShot) <= unchecked + 10 || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(checkedShot, "korvia-volume-mpr.png");
    EXPECT_GT(ink(checkedShot), unchecked + 10) << "MPR not shown on; see /tmp/korvia-volume-mpr.png";

    // Volume, Stereo Viewing while the plane is shown: refused with its message, and stereo stays off
    const QRect menuArea = korvia::test::ChangedBox(before, checkedShot).adjusted(-4, -4, 4, 4);
    const std::optional<QRect> stereo = korvia::test::FindWord(checkedShot, menuArea, "Stereo", work);
    ASSERT_TRUE(stereo) << "no Stereo Viewing entry";
    auto stereoInk = [&](const QImage& shot) { return inkBeside(shot, *stereo); };
    const int stereoOff = stereoInk(checkedShot);
    ASSERT_EQ(click(*stereo), 0);
    QImage refused;
    const bool told = Eventually(
        [&] {
            refused = Grab(png);
            return korvia::test::FindWord(refused, refused.rect(), "Stereo", work).has_value() &&
                   korvia::test::FindWord(refused, refused.rect(), "Cannot", work).has_value();
        },
        20);
    if (!told) korvia::test::KeepPicture(refused, "korvia-volume-stereo.png");
    ASSERT_TRUE(told) << "no refusal of stereo viewing; see /tmp/korvia-volume-stereo.png";
    XInput::Key("Return");
    settled();
    QImage stereoMenu;
    ASSERT_TRUE(openVolumeMenu(stereoMenu, again));
    EXPECT_LE(stereoInk(stereoMenu), stereoOff + 10) << "stereo viewing turned on all the same";
    XInput::Key("Escape");
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// The series shown as a MIP volume (Volume > Volume > Volume, Create), then View > Cine Bar's
// Output as AVI: the video dialog for the bar's sweep of 90 degrees in steps of 5 writes 18
// frames of the projection, read back by ffprobe and decoded by ffmpeg; the grey projection is
// grey in the video too, not turned into colours, and its first frame has the pane's corner
// texts and box outlines (with the crop switch on, the volume's box too). With the 3-D plug-in,
// its volume rendering (Projection Mode 3) the same way.
void ViewWiring::OutputVolumeVideo(bool composite) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    if (!korvia::test::HaveTool("ffprobe") || !korvia::test::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    const fs::path work = index.root.path();
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();
    // Volume > Volume > Volume: the submenu's entry right of the first
    const QImage selected = Settled();
    const std::optional<QRect> menu = korvia::test::FindWord(selected, QRect(0, 0, selected.width(), 30), "Volume", work);
    ASSERT_TRUE(menu && XInput::Click(menu->center())) << "no Volume menu";
    const QImage opened = Settled();
    QRect area = korvia::test::ChangedBox(selected, opened).adjusted(-4, -4, 4, 4);
    area.setTop(menu->bottom() + 2);  // not the bar's own title
    std::optional<QRect> entry = korvia::test::FindWord(opened, area, "Volume", work);
    ASSERT_TRUE(entry && XInput::Click(entry->center())) << "no Volume submenu";
    const QImage submenu = Settled();
    area = korvia::test::ChangedBox(opened, submenu).adjusted(-4, -4, 4, 4);
    area.setLeft(std::max(area.left(), entry->right() + 8));  // the submenu, right of its entry
    entry = korvia::test::FindWord(submenu, area, "Volume", work);
    ASSERT_TRUE(entry && XInput::Click(entry->center())) << "no Volume entry";
    const QImage choice = Settled();
    const std::optional<QRect> build =
        korvia::test::FindWord(choice, QRect(0, tile.top(), choice.width(), choice.height() - tile.top()), "Create", work);
    ASSERT_TRUE(build && XInput::Click(build->center())) << "no slice choice dialog";
    ASSERT_TRUE(Eventually(
        [&] { return korvia::test::FindWord(Grab(png), tile.adjusted(-20, -20, 20, 20), "MIP", work).has_value(); }, 30))
        << "no MIP volume";
    QImage shown3d;
    if (composite) {
        ASSERT_TRUE(ChooseIn("Volume", "Volume", "Mode 3")) << "no Projection Mode 3";
        ASSERT_TRUE(TileSays("VOLUME", shown3d)) << "the volume rendering is not shown";
    }

    // Volume > Re-render > Re-render: the crop switch, which adds the volume's box to the picture
    if (!composite) {
        ASSERT_TRUE(ChooseIn("Volume", "Re-render", "Re-render"));
    }
    const QImage pane = Settled();
    ASSERT_TRUE(Choose("View", "Cine Bar"));
    const QImage bar = Settled();
    const std::optional<QRect> output = korvia::test::FindWord(bar, bar.rect(), "Output", work);
    if (!output) korvia::test::KeepPicture(bar, "korvia-view-wiring.png");
    ASSERT_TRUE(output) << "no Output as AVI on the cine bar; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    ASSERT_TRUE(XInput::Click(output->center()));
    const QImage dialog = Settled();
    const std::optional<QRect> create =
        korvia::test::FindWord(dialog, korvia::test::ChangedBox(bar, dialog).adjusted(-4, -4, 4, 4), "Create", work);
    if (!create) korvia::test::KeepPicture(dialog, "korvia-view-wiring.png");
    ASSERT_TRUE(create) << "no video dialog; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    ASSERT_TRUE(XInput::Click(create->center()));
    Settled();
    const fs::path video = work / "turn.avi";
    ASSERT_TRUE(XInput::Key("ctrl+a") && XInput::Type(video.string()) && XInput::Key("Return"));
    ASSERT_TRUE(Eventually([&] { return fs::exists(video); }, 20)) << "no video written";
    // the message comes once the file is whole, a while after it shows up: read again until it does
    QImage told;
    EXPECT_TRUE(ScreenSays("successfully", told)) << "no message of success";
    std::string probe;
    korvia::test::RunTool("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                          "-of default=noprint_wrappers=1 " + video.string(),
                          &probe);
    EXPECT_NE(probe.find("nb_read_frames=18"), std::string::npos) << "90 / 5 frames: " << probe;
    const fs::path frame = work / "turn.pgm";
    ASSERT_EQ(korvia::test::RunTool("ffmpeg -v error -y -i " + video.string() + " -frames:v 1 -pix_fmt gray " + frame.string()), 0);
    QImage first;
    ASSERT_TRUE(first.load(QString::fromStdString(frame.string())));
    const int bright = CountIn(first, first.rect(), Brighter(60));
    EXPECT_GT(bright, first.width() * first.height() / 50) << "the frame holds no projection";
    {
        const fs::path colour = work / "turn.ppm";
        ASSERT_EQ(korvia::test::RunTool("ffmpeg -v error -y -i " + video.string() + " -frames:v 1 -pix_fmt rgb24 " + colour.string()), 0);
        QImage rgb;
        ASSERT_TRUE(rgb.load(QString::fromStdString(colour.string())));
        // The box's outlines have the pane's colours (the green crop box, no blue where the pane
        // has none), and the frame carries the pane's corner texts.
        auto hues = [](const QImage& picture, const QRect& area) {
            int green = 0, blue = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QRgb p = picture.pixel(x, y);
                    green += qGreen(p) > qRed(p) + 80 && qGreen(p) > qBlue(p) + 80;
                    blue += qBlue(p) > qRed(p) + 80 && qBlue(p) > qGreen(p) + 80;
                }
            return std::pair{green, blue};
        };
        const QRect inside = tile.adjusted(4, 4, -4, -4);  // not the selected tile's dotted frame
        const auto [paneGreen, paneBlue] = hues(pane, inside);
        const auto [videoGreen, videoBlue] = hues(rgb, rgb.rect());
        const bool same = (paneGreen > 0) == (videoGreen > 0) && (paneBlue > 0) == (videoBlue > 0);
        // the first line of the corner texts ("Ex:"), above the picture, which is black without them
        const bool texts = CountIn(rgb, QRect(0, 0, rgb.width() / 8, rgb.height() / 12), Brighter(100)) > 5;
        if (!same || !texts) {
            korvia::test::KeepPicture(pane, "korvia-volume-pane.png");
            korvia::test::KeepPicture(rgb, "korvia-volume-frame.png");
        }
        EXPECT_TRUE(same) << "green/blue pixels: pane " << paneGreen << "/" << paneBlue << ", video " << videoGreen << "/"
                          << videoBlue << "; see /tmp/korvia-volume-pane.png and /tmp/korvia-volume-frame.png";
        EXPECT_TRUE(texts) << "no texts in the video's corner; see /tmp/korvia-volume-frame.png";
        int lit = 0, coloured = 0;
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x) {
                const QRgb p = rgb.pixel(x, y);
                if (qGray(p) < 60) continue;
                ++lit;
                coloured += std::max({std::abs(qRed(p) - qGreen(p)), std::abs(qGreen(p) - qBlue(p)), std::abs(qRed(p) - qBlue(p))}) > 40;
            }
        EXPECT_LT(coloured, lit / 20 + 1) << coloured << " of " << lit << " lit pixels coloured: the grey projection is not grey";
    }
    // the tenth frame, 45 degrees on: the projection turned (the thin slab's outline moves; the
    // same picture twice would change no pixel)
    const fs::path later = work / "turn10.pgm";
    ASSERT_EQ(korvia::test::RunTool("ffmpeg -v error -y -i " + video.string() + " -vf 'select=eq(n\\,9)' -frames:v 1 -pix_fmt gray " +
                                    later.string()),
              0);
    QImage tenth;
    ASSERT_TRUE(tenth.load(QString::fromStdString(later.string())));
    int changed = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x) changed += std::abs(qGray(first.pixel(x, y)) - qGray(tenth.pixel(x, y))) > 30;
    EXPECT_GT(changed, 50) << "the volume did not turn";
    XInput::Key("Return");  // the message
    Settled();
    XInput::Key("Escape");  // the dialog
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

TEST_F(ViewWiringWithout3D, TheCineBarsOutputAsAviWritesTheVolumesRotation) { OutputVolumeVideo(); }
TEST_F(ViewWiring, TheCineBarsOutputAsAviWritesThePluginVolumeRenderingsRotation) { OutputVolumeVideo(true); }

// Volume, Volume on the selected CT view with the 3-D plug-in ready: the slice choice in its
// plug-in mode, then the plug-in's renderer draws the volume into the tile with the wrapper's
// overlay in the projection the menu shows checked ("MIP", the full-resolution line); Volume,
// Volume, Projection Mode 3 turns it into the renderer's volume rendering ("VOLUME"), Projection
// Mode 2 back into its maximum intensity projection.
TEST_F(ViewWiring, TheVolumeMenuRendersTheSeriesThroughThe3DPlugin) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const fs::path work = index.root.path();
    XInput::Click(tile.center());
    Settled();
    ASSERT_TRUE(BuildVolume());
    QImage shown3d;
    const bool rendered = TileSays("MIP", shown3d);
    if (!rendered || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(shown3d, "korvia-volume-3d.png");
    ASSERT_TRUE(rendered) << "no MIP overlay on the tile; see /tmp/korvia-volume-3d.png";
    EXPECT_TRUE(korvia::test::FindWord(shown3d, tile, "Full Resolution", work)) << "the frame's resolution line";
    // The top right corner texts as the first frame after the build shows them, beside the selected
    // tile's right edge (its green, dotted frame): a frame laid out wider than the view's bitmap
    // lost that band until the next frame.
    auto green = [&](const QImage& shot, int x, int y) {
        const QRgb p = shot.pixel(x, y);
        return qGreen(p) > 180 && qRed(p) < 90 && qBlue(p) < 90;
    };
    int right = -1, top = shown3d.height();
    for (int x = shown3d.width() - 1; x > tile.right() && right < 0; --x)
        for (int y = tile.top(); y <= tile.bottom() && right < 0; ++y)
            if (green(shown3d, x, y)) right = x;
    ASSERT_GT(right, 0) << "no tile frame right of the picture";
    for (int y = 0; y < tile.center().y(); ++y)
        if (green(shown3d, right, y)) top = std::min(top, y);
    const QRect corner(right - 160, top + 3, 158, 90);
    const QImage firstCorner = shown3d.copy(corner);
    // the rendered slab: bright pixels in the middle of the tile, away from the text
    int bright = 0;
    QRect middle;
    const bool lit = Eventually(
        [&] {
            shown3d = Grab(png);
            // the rendered picture where it is drawn now (the 2-D slice's place need not be its)
            const QRect drawn = GradientTile(shown3d);
            const QRect area = drawn.width() > 100 && tile.contains(drawn.center()) ? drawn : tile;
            middle = QRect(area.center() - QPoint(area.width() / 6, area.height() / 6), QSize(area.width() / 3, area.height() / 3));
            bright = CountIn(shown3d, middle, Brighter(60));
            return bright > middle.width() * middle.height() / 10;
        },
        20);
    if (!lit) korvia::test::KeepPicture(shown3d, "korvia-volume-3d.png");
    EXPECT_TRUE(lit) << "the rendered volume's middle is dark (" << bright << " in " << middle.x() << "," << middle.y() << " "
                     << middle.width() << "x" << middle.height() << "); see /tmp/korvia-volume-3d.png";

    ASSERT_TRUE(ChooseIn("Volume", "Volume", "Mode 3")) << "no Projection Mode 3; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    const bool composite = TileSays("VOLUME", shown3d);
    if (!composite) korvia::test::KeepPicture(shown3d, "korvia-volume-3d.png");
    EXPECT_TRUE(composite) << "the renderer's projection did not become VOLUME; see /tmp/korvia-volume-3d.png";
    ASSERT_TRUE(ChooseIn("Volume", "Volume", "Mode 2")) << "no Projection Mode 2; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    const bool mip = TileSays("MIP", shown3d);
    if (!mip) korvia::test::KeepPicture(shown3d, "korvia-volume-3d.png");
    EXPECT_TRUE(mip) << "the renderer's projection did not become MIP; see /tmp/korvia-volume-3d.png";
    // the next frame's corner texts are those of the first one
    int differ = 0;
    for (int y = 0; y < corner.height(); ++y)
        for (int x = 0; x < corner.width(); ++x)
            differ += std::abs(qGray(firstCorner.pixel(x, y)) - qGray(shown3d.pixel(corner.left() + x, corner.top() + y))) > 60;
    if (differ >= 20) korvia::test::KeepPicture(firstCorner, "korvia-volume-3d-corner.png"), korvia::test::KeepPicture(shown3d, "korvia-volume-3d.png");
    EXPECT_LT(differ, 20) << "the first frame's top right corner text differs from the next frame's (cut off); see "
                             "korvia-volume-3d-corner.png and korvia-volume-3d.png in " << std::filesystem::temp_directory_path().string();

    // Edit > Copy (Ctrl+C) of the volume view: the renderer's picture drawn off screen, its overlay
    // naming the projection, not the series' slice.
    ASSERT_EQ(Xdotool("key ctrl+c"), 0);
    const fs::path copied = work / "clipboard.png";
    QImage picture;
    const bool onClipboard = Eventually(
        [&] {
            return korvia::test::RunTool(Env("KORVIA_GRAB") + " --clipboard " + copied.string()) == 0 &&
                   picture.load(QString::fromStdString(copied.string()));
        },
        15);
    ASSERT_TRUE(onClipboard) << "nothing on the clipboard";
    const bool volumeCopied = korvia::test::FindWord(picture, picture.rect(), "MIP", work).has_value();
    if (!volumeCopied) korvia::test::KeepPicture(picture, "korvia-volume-3d-copy.png");
    EXPECT_TRUE(volumeCopied) << "the copy is not the rendered volume; see /tmp/korvia-volume-3d-copy.png";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// Volume > 3-D Renderer opens the plug-in's colour and opacity editor at the volume view's origin
// on screen, over the view rather than over the menu bar.
TEST_F(ViewWiring, TheOpacityEditorOpensAtTheVolumeViewsOrigin) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    XInput::Click(tile.center());
    Settled();
    ASSERT_TRUE(BuildVolume());
    QImage shown3d;
    ASSERT_TRUE(TileSays("MIP", shown3d)) << "no volume (its MIP overlay) on the tile";
    const QImage before = Settled();
    ASSERT_TRUE(ChooseIn("Volume", "Renderer", "Renderer")) << "no Volume > 3-D Renderer > 3-D Renderer; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    const QImage opened = before;
    const QImage editor = Settled();
    korvia::test::KeepPicture(editor, "korvia-opacity.png");
    const QRect box = korvia::test::ChangedBox(opened, editor);
    ASSERT_FALSE(box.isEmpty()) << "nothing opened; see /tmp/korvia-opacity.png";
    EXPECT_GT(box.top(), 40) << "the editor lies over the menu bar; see /tmp/korvia-opacity.png";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// Volume > MPR on the built-in volume lays its plane with no image left undrawable (none says
// "Unable to display image"), and turning MPR off asks whether to keep the MPR series by its name.
TEST_F(ViewWiringWithout3D, TheVolumesMprQuestionNamesItsSeries) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const fs::path work = index.root.path();
    XInput::Click(tile.center());
    Settled();
    ASSERT_TRUE(BuildVolume());
    QImage volume;
    ASSERT_TRUE(TileSays("MIP", volume)) << "no volume on the tile";
    auto chooseMpr = [&] {
        const QImage before = Settled();
        const std::optional<QRect> top = korvia::test::FindWord(before, QRect(0, 0, before.width(), 30), "Volume", work);
        if (!top) return false;
        XInput::Click(top->center());
        const QImage opened = Settled();
        QRect area = korvia::test::ChangedBox(before, opened).adjusted(-4, -4, 4, 4);
        area.setTop(top->bottom() + 2);
        const std::optional<QRect> entry = korvia::test::FindWord(opened, area, "MPR", work);
        if (!entry) return XInput::Key("Escape"), false;
        return XInput::Click(entry->center());
    };
    ASSERT_TRUE(chooseMpr()) << "no Volume > MPR";
    Settled();
    const QImage shownMpr = Settled();
    korvia::test::KeepPicture(shownMpr, "korvia-volume-mpr-series.png");
    EXPECT_FALSE(korvia::test::FindWord(shownMpr, shownMpr.rect(), "Unable", work).has_value())
        << "an MPR image is not drawn; see /tmp/korvia-volume-mpr-series.png";
    EXPECT_FALSE(korvia::test::FindWord(shownMpr, shownMpr.rect(), "found", work).has_value())
        << "an MPR image is looked for as a file; see /tmp/korvia-volume-mpr-series.png";
    ASSERT_TRUE(chooseMpr()) << "no Volume > MPR to turn it off";
    Settled();
    const QImage asked = Settled();
    korvia::test::KeepPicture(asked, "korvia-volume-mpr-asked.png");
    std::string text;
    for (const auto& w : korvia::test::ReadWords(asked, asked.rect(), work)) text += w.text + " ";
    EXPECT_NE(text.find("save the series"), std::string::npos) << text;
    EXPECT_EQ(text.find("series \"\""), std::string::npos) << "the question names no series: " << text;
    XInput::Key("alt+n");
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// A view that shows the built-in volume takes the volume's turning tool (Volume Select) for its
// left button, as selecting a volume view does: a left drag turns the volume.
TEST_F(ViewWiringWithout3D, ALeftDragTurnsTheSelectedVolume) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    XInput::Click(tile.center());
    Settled();
    ASSERT_TRUE(BuildVolume());
    QImage volume;
    ASSERT_TRUE(TileSays("MIP", volume)) << "no volume on the tile";
    const QImage still = Settled();
    const QPoint c = tile.center();
    XInput::Drag(c, c + QPoint(120, 60), XInput::Left, 12);
    const QImage turned = Settled();
    if (HasFailure() || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(still, "korvia-volume-still.png"), korvia::test::KeepPicture(turned, "korvia-volume-turned.png");
    EXPECT_GT(korvia::test::Changed(still, turned, tile), tile.width() * tile.height() / 20)
        << "a left drag did not turn the volume; see /tmp/korvia-volume-turned.png";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// A window/level drag over the built-in volume shows quick previews at reduced resolution; once
// the button is up the full render comes back within a few seconds.
TEST_F(ViewWiringWithout3D, AfterAWindowLevelDragTheVolumeComesBackAtFullResolution) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    XInput::Click(tile.center());
    Settled();
    ASSERT_TRUE(BuildVolume());
    QImage volume;
    ASSERT_TRUE(TileSays("Full", volume)) << "no full-resolution volume on the tile";
    const QPoint c = tile.center();
    XInput::Drag(c, c + QPoint(80, 40), XInput::Right, 12);
    const auto released = std::chrono::steady_clock::now();
    // timed to the picture that says so, not to its reading
    QImage full;
    auto shownBy = released;
    const bool back = TileSays("Full", full, &shownBy);
    const double seconds = std::chrono::duration<double>(shownBy - released).count();
    if (!back || seconds > 3) korvia::test::KeepPicture(full, "korvia-volume-reduced.png");
    ASSERT_TRUE(back) << "still at reduced resolution; see /tmp/korvia-volume-reduced.png";
    EXPECT_LT(seconds, 3.0) << "the full render took " << seconds << " s";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// Volume > Volume > Hologram Preview on the built-in volume: the preview shows the volume from
// the front and the side, with the order button; Escape closes it and the volume stays.
TEST_F(ViewWiringWithout3D, TheHologramPreviewShowsTheVolumeAsItWillLieOnTheFilm) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const fs::path work = index.root.path();
    XInput::Click(tile.center());
    Settled();
    ASSERT_TRUE(BuildVolume());
    QImage volume;
    ASSERT_TRUE(TileSays("MIP", volume)) << "no volume on the tile";
    ASSERT_TRUE(ChooseIn("Volume", "Volume", "Hologram")) << "no Hologram Preview; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    QImage preview;
    const bool shownDialog = Eventually(
        [&] {
            preview = Grab(png);
            return korvia::test::FindWord(preview, preview.rect(), "Order Vozovor", work).has_value();
        },
        30);
    if (!shownDialog || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(preview, "korvia-hologram.png");
    ASSERT_TRUE(shownDialog) << "no hologram preview; see /tmp/korvia-hologram.png";
    const std::optional<QRect> front = korvia::test::FindWord(preview, preview.rect(), "Front view", work);
    ASSERT_TRUE(front) << "no front view; see /tmp/korvia-hologram.png";
    // the projected volume below the front view's label: bright pixels where the slab lies
    const QRect below(front->left(), front->bottom() + 4, 300, 300);
    int bright = 0;
    const bool projected = Eventually(
        [&] {
            preview = Grab(png);
            bright = CountIn(preview, below, [](QRgb p) { return qGray(p) > 60 && qGray(p) < 250; });
            return bright > 200;
        },
        30);
    if (!projected) korvia::test::KeepPicture(preview, "korvia-hologram.png");
    EXPECT_TRUE(projected) << "the front view shows no volume (" << bright << "); see /tmp/korvia-hologram.png";
    XInput::Key("Escape");
    const bool closed = Eventually(
        [&] { return !korvia::test::FindWord(Grab(png), preview.rect(), "Order Vozovor", work).has_value(); }, 15);
    EXPECT_TRUE(closed) << "the preview stayed open";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// The same program on an installation whose Plugins folder holds one analysis program (a small
// shared object that leaves a mark when loaded); the rest of the installation is the build's.
class ViewWiringWithPrograms : public ViewWiring {
protected:
    void SetUp() override {
        const fs::path build = fs::path(Env("KORVIA_PROGRAM")).parent_path().parent_path();
        install = index.root.path() / "install";
        fs::create_directories(install / "Plugins");
        for (const auto& e : fs::directory_iterator(build))
            if (e.path().filename() != "Plugins") fs::create_directory_symlink(e.path(), install / e.path().filename());
        fs::copy_file(Env("KORVIA_TEST_PROGRAM"), install / "Plugins" / "vari_dovo.so");
        mark = index.root.path() / "program-mark";
        ::setenv("KORVIA_INSTALL_DIR", install.c_str(), 1);
        ::setenv("KORVIA_TEST_PROGRAM_MARK", mark.c_str(), 1);
        ViewWiring::SetUp();
    }
    void TearDown() override {
        ViewWiring::TearDown();
        ::unsetenv("KORVIA_INSTALL_DIR");
        ::unsetenv("KORVIA_TEST_PROGRAM_MARK");
    }
    fs::path install, mark;

    // Tools > Analysis > Analysis with no program used yet: the programs are offered at the
    // pointer; the installed one is chosen.
    ::testing::AssertionResult ChooseTheProgram() {
        const fs::path work = index.root.path();
        const QPoint at = tile.center();
        if (Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1") != 0)
            return ::testing::AssertionFailure() << "xdotool failed";
        const QImage selected = Settled();
        std::optional<QRect> found;
        auto open = [&](const QImage& before, const QRect& area, const char* word) -> std::optional<QImage> {
            found = korvia::test::FindWord(before, area, word, work);
            if (!found) return std::nullopt;
            Xdotool("mousemove " + std::to_string(found->center().x()) + " " + std::to_string(found->center().y()) + " click 1");
            return Settled();
        };
        const std::optional<QImage> tools = open(selected, QRect(0, 0, selected.width(), 30), "Tools");
        if (!tools) return ::testing::AssertionFailure() << "no Tools menu";
        const QRect menu = korvia::test::ChangedBox(selected, *tools);
        const std::optional<QImage> analysis = open(*tools, menu.adjusted(-4, -4, 4, 4), "Analysis");
        if (!analysis) {
            korvia::test::KeepPicture(*tools, "korvia-view-wiring.png");
            return ::testing::AssertionFailure() << "no Analysis entry; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
        }
        // the submenu: what opened right of the menu, read inside its border (the highlighted
        // row beside it, or the image behind it, in the picture read would hide its words); the
        // command itself first, then the information entry
        QRect submenu;
        for (int y = 0; y < analysis->height(); y += 2)
            for (int x = menu.right() + 2; x < analysis->width(); x += 2)
                if (tools->pixel(x, y) != analysis->pixel(x, y)) submenu |= QRect(x, y, 2, 2);
        submenu.adjust(3, 3, -3, -3);
        const std::optional<QImage> offered = open(*analysis, submenu, "Analysis");
        if (!offered) {
            korvia::test::KeepPicture(*analysis, "korvia-view-wiring.png");
            return ::testing::AssertionFailure() << "no Analysis command in the submenu; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
        }
        const std::optional<QImage> chosen = open(*offered, korvia::test::ChangedBox(*analysis, *offered).adjusted(-4, -4, 4, 4), "VariDovo");
        if (!chosen) {
            korvia::test::KeepPicture(*offered, "korvia-view-wiring.png");
            return ::testing::AssertionFailure() << "the installed program is not offered; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
        }
        return ::testing::AssertionSuccess();
    }
    std::string Marked() const {
        std::ifstream in(mark);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The chosen program is loaded into the program and its announcement is answered with the
// selected view's images, loaded, highest slice first.
TEST_F(ViewWiringWithPrograms, AnAnalysisProgramChosenFromTheToolsMenuReceivesTheSelectedSeries) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    ASSERT_TRUE(ChooseTheProgram());
    EXPECT_TRUE(Eventually([&] { return fs::exists(mark); }, 15)) << "the program was not loaded";
    // it announced its window and was answered with its images before the send returned: the
    // three slices (instances 3, 2, 1) with their pixels (the second sample of each row is 32);
    // running, it asked for its patient's CT series of the day (one: 3 images, series 1) and for
    // its series again (ordered by slice location, which these slices lack: in UID order)
    const std::string images = "images 3 " + kSeries + " ";
    EXPECT_TRUE(Eventually([&] { return Marked().find("answer 109") != std::string::npos; }, 15)) << Marked();
    EXPECT_EQ(Marked(), "loaded\nanswer 10\n" + images + "3,2,1 32,32,32\nsent 0\nanswer 107\nstudies 1,1 3,1\nanswer 109\n" +
                            images + "1,2,3 32,32,32\n");
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// A program that hands a folder of the data root's private temporary folder over for import, to
// be removed after: the images reach the index and the store, and the folder goes.
class ViewWiringWithImport : public ViewWiringWithPrograms {
protected:
    void SetUp() override {
        handed = korvia::platform::FolderPath(korvia::platform::Folder::Temp) / "handed";
        fs::create_directories(handed);
        for (int i = 7; i <= 8; ++i) WriteSlice(handed / ("slice" + std::to_string(i)), i);
        ::setenv("KORVIA_TEST_PROGRAM_IMPORT", handed.c_str(), 1);
        ViewWiringWithPrograms::SetUp();
    }
    void TearDown() override {
        ViewWiringWithPrograms::TearDown();
        ::unsetenv("KORVIA_TEST_PROGRAM_IMPORT");
    }
    fs::path handed;
};

TEST_F(ViewWiringWithImport, FilesAProgramHandsOverAreImportedAndTheirFolderRemoved) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    ASSERT_TRUE(ChooseTheProgram());
    EXPECT_TRUE(Eventually([&] { return Marked().find("import") != std::string::npos; }, 15)) << Marked();
    EXPECT_NE(Marked().find("import 0\n"), std::string::npos) << "the request was refused: " << Marked();
    const auto images = [&] {
        return Count(*index.db, "SELECT COUNT(*) FROM \"Image\" WHERE \"SeriesInstanceUID\" = ?", {kSeries});
    };
    EXPECT_TRUE(Eventually([&] { return images() == 5 && !fs::exists(handed); }, 30))
        << images() << " images indexed; folder " << (fs::exists(handed) ? "left" : "gone");
    EXPECT_TRUE(fs::exists(index.store / kStudy / kSeries / (kSeries + ".8.dcm")));
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// Closing the series window while the program holds its images: the question whether to close
// the programs, Yes, the program is told (it ends at once) and the window closes.
TEST_F(ViewWiringWithPrograms, ClosingTheWindowWaitsForTheProgramHoldingItsImages) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    ASSERT_TRUE(ChooseTheProgram());
    ASSERT_TRUE(Eventually([&] { return Marked().find("images 3") != std::string::npos; }, 15)) << Marked();
    Settled();
    auto closing = std::async(std::launch::async, [&] { return viewer->Call("oleCloseCurrentWindow"); });
    std::optional<QRect> question;
    Eventually(
        [&] {
            const QImage shot = Grab(png);
            question = shot.isNull() ? std::nullopt : korvia::test::FindWord(shot, shot.rect(), "active", index.root.path());
            return question.has_value();
        },
        15);
    ASSERT_TRUE(question) << "no question whether to close the programs";
    EXPECT_EQ(Marked().find("answer 200"), std::string::npos) << "told before the user answered";
    XInput::Key("alt+y");
    EXPECT_TRUE(Eventually([&] { return Marked().find("closed 0") != std::string::npos; }, 15)) << Marked();
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(closing.get(), 0);
    EXPECT_TRUE(Eventually([&] { return GradientTile(Grab(png)).width() < 100; }, 15)) << "the window stayed open";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// File > DICOM Print... with the three slices marked and a printer of the study index at a print
// server of the test's own (a row without a resolution, as older rows are): the dialog shows the
// printer's settings, Print sends the images on STANDARD\1,2 films (two films: two images, then
// one).
TEST_F(ViewWiring, TheMarkedImagesArePrintedOnTheIndexsDicomPrinter) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    if (!korvia::test::PrintServer::Installed()) GTEST_SKIP() << "dcmprscp or dcmdump is not installed";
    const fs::path work = index.root.path();
    korvia::test::PrintServer server(work / "printer");
    ASSERT_TRUE(server.Listening()) << "dcmprscp did not start";
    {
        korvia::sitebase::odbc::Statement insert(*index.db);
        insert.Execute("INSERT INTO \"Printers\" (\"AE Title\", \"Hostname\", \"Port\", \"Description\", \"Format\", "
                       "\"Film Orientation\", \"Film Size\", \"Medium\", \"Destination\", \"Copies\", "
                       "\"Magnification\") VALUES ('PRINTSCP', '127.0.0.1', ?, 'Film printer', 'STANDARD\\1,2', "
                       "'PORTRAIT', '8INX10IN', 'PAPER', 'MAGAZINE', '1', 'REPLICATE')",
                       {std::to_string(server.Port())});
    }
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();
    ASSERT_TRUE(Choose("Edit", "Select All Images"));
    ASSERT_TRUE(Choose("File", "DICOM Print..."));
    const QImage dialog = Settled();
    const bool shown = korvia::test::FindWord(dialog, dialog.rect(), "Film printer", work).has_value() &&
                       korvia::test::FindWord(dialog, dialog.rect(), "MAGAZINE", work).has_value();
    if (!shown) korvia::test::KeepPicture(dialog, "korvia-view-wiring.png");
    EXPECT_TRUE(shown) << "the dialog does not show the printer's settings; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    ASSERT_TRUE(XInput::Key("Return"));  // Print
    korvia::test::PrintedFilms printed;
    const bool done = Eventually(
        [&] {
            printed = server.Printed();
            return printed.boxesPerFilm.size() >= 2 && printed.pictures >= 3;
        },
        30);
    EXPECT_TRUE(done) << printed.pictures << " pictures, " << printed.boxesPerFilm.size() << " films";
    EXPECT_EQ(printed.pictures, 3);
    EXPECT_EQ(printed.boxesPerFilm, (std::multiset<int>{1, 2}));
    EXPECT_EQ(printed.formats, (std::multiset<std::string>{"STANDARD\\1,2", "STANDARD\\1,2"}));
    // each printed picture, read by another program, is the slice's run of greys
    int pictures = 0;
    for (const auto& e : fs::directory_iterator(server.Database())) {
        if (e.path().filename().string().rfind("HG_", 0) != 0) continue;
        const fs::path pgm = work / (e.path().stem().string() + ".pgm");
        ASSERT_EQ(korvia::test::RunTool("dcm2pnm --write-raw-pnm " + e.path().string() + " " + pgm.string()), 0) << e.path();
        QImage picture;
        ASSERT_TRUE(picture.load(QString::fromStdString(pgm.string())));
        EXPECT_GT(DistinctGreys(picture, picture.rect()), 40) << e.path() << " is not the slice";
        ++pictures;
    }
    EXPECT_EQ(pictures, 3);
    // the viewer says the job is done
    if (korvia::test::CanReadText()) {
        QImage told;
        EXPECT_TRUE(Eventually([&] {
            told = Grab(png);
            return korvia::test::FindWord(told, told.rect(), "is done", work).has_value();
        }, 20)) << "no word that the print job is done";
        XInput::Key("Return");
    }
    XInput::Key("Escape");
    server.Stop();
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// File > Print Preview with the three slices marked: the preview window shows the page with the
// slices' runs of greys, drawn from the marked images of the document.
TEST_F(ViewWiring, ThePrintPreviewShowsTheMarkedImagesOnThePage) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const fs::path work = index.root.path();
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();
    ASSERT_TRUE(Choose("Edit", "Select All Images"));
    const QImage marked = Settled();
    ASSERT_TRUE(Choose("File", "Print Preview"));
    // the preview window over the frame, then its page drawn
    ASSERT_TRUE(Eventually(
        [&] {
            const QRect box = korvia::test::ChangedBox(marked, Grab(png));
            return box.width() > 400 && box.height() > 300;
        },
        20))
        << "no preview window";
    const QImage preview = Settled();
    const QRect shown = korvia::test::ChangedBox(marked, preview);
    // the rows through the page's images: each slice's run of greys, a smooth rise from dark to
    // light left to right, not a flat patch (only the pixels the preview changed count: the tile's
    // own run shows below it)
    int rise = 0;
    for (int y = shown.top(); y <= shown.bottom(); y += 2) {
        int from = -1, last = -1;
        for (int x = shown.left(); x <= shown.right(); ++x) {
            const QRgb p = preview.pixel(x, y);
            const int g = qGray(p);
            const bool grey = p != marked.pixel(x, y) && qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
            if (!grey || last < 0 || g < last || g - last > 12) from = grey ? g : -1;
            last = grey ? g : -1;
            if (from >= 0) rise = std::max(rise, g - from);
        }
    }
    if (rise < 150 || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(preview, "korvia-view-wiring.png");
    EXPECT_GE(rise, 150) << "no page with the slices' runs of greys; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    XInput::Key("Escape");
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// A printer that refuses the film box (a film size it has not): DICOM Print... tells the user in the
// DICOM exception dialog, with the printer's failure, and then asks whether to try the page again.
TEST_F(ViewWiring, APrintersRefusalIsShownInTheDicomExceptionDialog) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    if (!korvia::test::PrintServer::Installed()) GTEST_SKIP() << "dcmprscp or dcmdump is not installed";
    const fs::path work = index.root.path();
    korvia::test::PrintServer server(work / "printer");
    ASSERT_TRUE(server.Listening()) << "dcmprscp did not start";
    {
        korvia::sitebase::odbc::Statement insert(*index.db);
        insert.Execute("INSERT INTO \"Printers\" (\"AE Title\", \"Hostname\", \"Port\", \"Description\", \"Format\", "
                       "\"Film Orientation\", \"Film Size\", \"Resolution\") VALUES ('PRINTSCP', '127.0.0.1', ?, "
                       "'Film printer', 'STANDARD\\1,1', 'PORTRAIT', '99INX99IN', '100 DPI')",
                       {std::to_string(server.Port())});
    }
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();
    ASSERT_TRUE(Choose("Edit", "Select All Images"));
    ASSERT_TRUE(Choose("File", "DICOM Print..."));
    Settled();
    ASSERT_TRUE(XInput::Key("Return"));  // Print
    QImage told;
    const bool shown = Eventually(
        [&] {
            told = Grab(png);
            return korvia::test::FindWord(told, told.rect(), "Failure", work).has_value() &&
                   korvia::test::FindWord(told, told.rect(), "Invalid attribute value", work).has_value();
        },
        30);
    if (!shown) korvia::test::KeepPicture(told, "korvia-view-wiring.png");
    ASSERT_TRUE(shown) << "no DICOM exception dialog with the printer's answer; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    const std::optional<QRect> details = korvia::test::FindWord(told, told.rect(), "Details", work);
    ASSERT_TRUE(details) << "no Details button";
    XInput::Click(QPoint(details->left() - 50, details->center().y()));  // OK, left of Details
    // then the page's question, with the printer's refusal of the film box, answered No
    const bool asked = Eventually(
        [&] {
            told = Grab(png);
            return korvia::test::FindWord(told, told.rect(), "Do you want to", work).has_value() &&
                   korvia::test::FindWord(told, told.rect(), "film box N-CREATE", work).has_value();
        },
        30);
    if (!asked) korvia::test::KeepPicture(told, "korvia-view-wiring.png");
    ASSERT_TRUE(asked) << "no question naming the film box's refusal; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    const std::optional<QRect> yes = korvia::test::FindWord(told, told.rect(), "Yes", work);
    ASSERT_TRUE(yes) << "no Yes in the question";
    XInput::Click(QPoint(yes->right() + 70, yes->center().y()));  // No, right of Yes
    XInput::Key("Escape");
    server.Stop();
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// File > Print... with the three slices marked, the print dialog's output file typed: Qt's printer
// writes the PDF, read back by pdftoppm: the first page of the 2 x 2 grid holds the three slices
// with their run of greys, left dark to right light, and an empty fourth cell.
TEST_F(ViewWiring, PrintWritesTheMarkedImagesOnTheGridsPages) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    if (!korvia::test::HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm is missing";
    const fs::path work = index.root.path();
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();
    ASSERT_TRUE(Choose("Edit", "Select All Images"));
    const QImage marked = Settled();
    ASSERT_TRUE(Choose("File", "Ctrl+P", true));
    const QImage dialog = Settled();
    const QRect box = korvia::test::ChangedBox(marked, dialog).adjusted(-4, -4, 4, 4);
    const std::optional<QRect> output = korvia::test::FindWord(dialog, box, "Output", work);
    if (!output) korvia::test::KeepPicture(dialog, "korvia-view-wiring.png");
    ASSERT_TRUE(output) << "no output file in the print dialog; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    const fs::path pdf = work / "marked.pdf";
    ASSERT_TRUE(XInput::Click(QPoint(output->right() + 120, output->center().y())) && XInput::Key("ctrl+a") &&
                XInput::Type(pdf.string()) && XInput::Key("Return"));
    auto written = [&] { return fs::exists(pdf) && fs::file_size(pdf) > 0; };
    // the field's file-name completion may be showing and take that Return: while the dialog is
    // still there, its Output field in place, Return again
    if (!Eventually(written, 10) && korvia::test::FindWord(Grab(png), *output, "Output", work)) {
        ASSERT_TRUE(XInput::Key("Return"));
    }
    // three images rendered at the printer's resolution: slow on a loaded machine
    ASSERT_TRUE(Eventually(written, 90)) << "no PDF written";
    Settled();
    ASSERT_EQ(korvia::test::RunTool("pdftoppm -r 40 -png " + pdf.string() + " " + (work / "page").string()), 0);
    QImage page;
    ASSERT_TRUE(page.load(QString::fromStdString((work / "page-1.png").string()))) << "one page";
    EXPECT_FALSE(fs::exists(work / "page-2.png")) << "three images fill one 2 x 2 page";
    const int w = page.width(), h = page.height();
    const QRect cells[] = {{0, 0, w / 2, h / 2}, {w / 2, 0, w / 2, h / 2}, {0, h / 2, w / 2, h / 2}, {w / 2, h / 2, w / 2, h / 2}};
    for (int k = 0; k < 3; ++k) {
        // the cell's middle row, black around the slice: its run of greys rises to white at its
        // right edge, right of the cell's centre, mid grey at the centre; white page margins
        const QRect& cell = cells[k];
        const int y = cell.center().y();
        const int from = cell.left() + cell.width() / 10, to = cell.right() - cell.width() / 10;  // no page margin
        int brightest = from;
        for (int x = from; x <= to; ++x)
            if (qGray(page.pixel(x, y)) > qGray(page.pixel(brightest, y))) brightest = x;
        EXPECT_GT(DistinctGreys(page, cell), 20) << "cell " << k << " is flat; see /tmp/korvia-printed-page.png";
        EXPECT_GT(qGray(page.pixel(brightest, y)), 200) << "cell " << k;
        EXPECT_GT(brightest, cell.center().x()) << "cell " << k;
        const int middle = qGray(page.pixel(cell.center().x(), y));
        EXPECT_TRUE(middle > 50 && middle < 200) << "cell " << k << ": " << middle;
    }
    EXPECT_GT(qGray(page.pixel(cells[3].center())), 240) << "the fourth cell is empty";
    if (HasFailure()) korvia::test::KeepPicture(page, "korvia-printed-page.png");
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// View > Cine Bar opens the bar; Forward plays the selected view through its three slices (the
// tile's image number changes on its own), Stop holds it, and the command hides the bar again.
TEST_F(ViewWiring, TheCineBarPlaysTheSelectedViewAndStops) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const fs::path work = index.root.path();
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    const QImage before = Settled();
    std::optional<QRect> menu = korvia::test::FindWord(before, QRect(0, 0, before.width(), 30), "View", work);
    ASSERT_TRUE(menu) << "no View menu";
    XInput::Click(menu->center());
    const QImage opened = Settled();
    std::optional<QRect> entry =
        korvia::test::FindWord(opened, korvia::test::ChangedBox(before, opened).adjusted(-4, -4, 4, 4), "Cine Bar", work);
    if (!entry) korvia::test::KeepPicture(opened, "korvia-view-wiring.png");
    ASSERT_TRUE(entry) << "no Cine Bar in the View menu";
    XInput::Click(entry->center());
    const QImage bar = Settled();
    std::optional<QRect> forward = korvia::test::FindWord(bar, bar.rect(), "Forward", work);
    std::optional<QRect> stop = korvia::test::FindWord(bar, bar.rect(), "Stop", work);
    if (!forward || !stop) korvia::test::KeepPicture(bar, "korvia-view-wiring.png");
    ASSERT_TRUE(forward && stop) << "no cine bar; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");

    // the image number at the tile's upper left ("Im: 1/3") changes while it plays
    const QRect corner(tile.left(), tile.top(), tile.width() / 3, tile.height() / 4);
    XInput::Click(forward->center());
    QImage playing;
    int changes = 0;
    QImage last = Grab(png);
    const bool plays = Eventually(
        [&] {
            playing = Grab(png);
            if (korvia::test::Changed(last, playing, corner) > 20) ++changes;
            last = playing;
            return changes >= 2;
        },
        15);
    EXPECT_TRUE(plays) << "the image number did not move on its own";
    XInput::Click(stop->center());
    const QImage stopped = Settled();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_LT(korvia::test::Changed(stopped, Grab(png), corner), 20) << "still playing after Stop";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// Register Filter… with an inverting filter of the user's own typed into the file dialog;
// Tools > Image Filters > the filter chooses it; Tools > Image Filters > Image Filters applies it to
// the selected view.
::testing::AssertionResult ViewWiring::ApplyTheInvertingFilter() {
    const fs::path work = index.root.path();
    const fs::path filter = work / "invert.so";
    fs::copy_file(Env("KORVIA_TEST_FILTER"), filter);
    fs::permissions(filter, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    const std::string see = std::string("; see ") + korvia::test::KeptPicturePath("korvia-view-wiring.png");

    std::optional<QRect> found;
    auto open = [&](const QImage& before, const QRect& area, const char* word) -> std::optional<QImage> {
        found = korvia::test::FindWord(before, area, word, work);
        if (!found) {
            korvia::test::KeepPicture(before, "korvia-view-wiring.png");
            return std::nullopt;
        }
        Xdotool("mousemove " + std::to_string(found->center().x()) + " " + std::to_string(found->center().y()) + " click 1");
        return Settled();
    };
    auto toolsMenu = [&]() -> std::optional<QImage> {
        const QImage before = Settled();
        const std::optional<QImage> tools = open(before, QRect(0, 0, before.width(), 30), "Tools");
        if (!tools) return std::nullopt;
        return open(*tools, korvia::test::ChangedBox(before, *tools).adjusted(-4, -4, 4, 4), "Image Filters");
    };

    // Register, from the list of the main bar's buttons that do not fit (the » at the end of the
    // second row): the file dialog takes the typed path
    {
        const QImage before = Settled();
        const std::optional<QRect> last =
            korvia::test::FindWord(before, QRect(0, 20, before.width(), std::min(200, tile.top() - 20)), "Lines", work);
        if (!last) return ::testing::AssertionFailure() << "no Reference Lines button";
        std::optional<QImage> dialog;
        for (int offset : {0, -4, 4}) {
            const QPoint more = MoreButton(before, *last) + QPoint(offset, 0);
            Xdotool("mousemove " + std::to_string(more.x()) + " " + std::to_string(more.y()) + " click 1");
            const QImage list = Settled();
            if ((dialog = open(list, korvia::test::ChangedBox(before, list).adjusted(-4, -4, 4, 4), "Register"))) break;
            XInput::Key("Escape");
            Settled();
        }
        if (!dialog) return ::testing::AssertionFailure() << "no Register Filter button" << see;
        if (!(XInput::Key("ctrl+a") && XInput::Type(filter.string()) && XInput::Key("Return")))
            return ::testing::AssertionFailure() << "the path not typed";
        Settled();
    }
    // Choose it: the submenu lists it by its description
    std::optional<QImage> submenu = toolsMenu();
    if (!submenu) return ::testing::AssertionFailure() << "no Image Filters submenu" << see;
    if (!open(*submenu, QRect(found->right() + 8, found->top() - 30, 400, 160), "Invert"))
        return ::testing::AssertionFailure() << "the registered filter is not offered" << see;
    // Apply it: the submenu's first entry
    submenu = toolsMenu();
    if (!submenu) return ::testing::AssertionFailure() << "no Image Filters submenu" << see;
    if (!open(*submenu, QRect(found->right() + 8, found->top() - 30, 400, 60), "Image Filters"))
        return ::testing::AssertionFailure() << "no Image Filters command" << see;
    return ::testing::AssertionSuccess();
}

// The filter applied to the selected view: its 12-bit samples turned round lie above the window,
// the run of greys gives way to white.
TEST_F(ViewWiring, AFilterRegisteredAndChosenFromTheToolsMenuInvertsTheTile) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    const QImage selected = Settled();
    const int full = DistinctGreys(selected, tile);
    ASSERT_GT(full, 40) << "the slice's run of greys";
    // white pixels across the tile's middle row
    auto white = [&](const QImage& shot) {
        int n = 0;
        for (int x = tile.left(); x <= tile.right(); ++x) n += qGray(shot.pixel(x, tile.center().y())) > 240 ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(ApplyTheInvertingFilter());
    QImage filtered;
    const bool inverted = Eventually(
        [&] {
            filtered = Grab(png);
            return DistinctGreys(filtered, tile) < full / 10 && white(filtered) > tile.width() / 3;
        },
        30);
    if (!inverted) korvia::test::KeepPicture(filtered, "korvia-view-wiring.png");
    EXPECT_TRUE(inverted) << "greys " << full << " -> " << DistinctGreys(filtered, tile) << ", white " << white(filtered)
                          << " of " << tile.width();
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// The study with its last slice cut short inside the pixel data after it was indexed.
class ViewWiringWithADamagedSlice : public ViewWiring {
protected:
    void Indexed(const std::vector<fs::path>& files) override {
        fs::resize_file(files.back(), fs::file_size(files.back()) - 4000);
    }
};

// The filter applied while the selected tile shows the cut slice: the program goes on and a
// message names the image that cannot be read, which Return closes.
TEST_F(ViewWiringWithADamagedSlice, AFilterAppliedToASliceCutShortNamesTheImage) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();
    ASSERT_TRUE(XInput::Key("End"));  // the last slice
    QImage last;
    // (the tile's own failure text, not the sentence looked for below)
    ASSERT_TRUE(TileSays("Unable", last)) << "the tile does not show the cut slice";
    ASSERT_TRUE(ApplyTheInvertingFilter());
    std::optional<QRect> said;
    Eventually(
        [&] {
            last = Grab(png);
            return (said = korvia::test::FindWord(last, last.rect(), "cannot be read", index.root.path())).has_value();
        },
        30);
    if (!said) korvia::test::KeepPicture(last, "korvia-view-wiring.png");
    ASSERT_TRUE(said) << "no message says the image cannot be read; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    const QRect line(0, said->top() - 6, last.width(), said->height() + 12);
    EXPECT_TRUE(korvia::test::FindWord(last, line, "Image 3 of series 1", index.root.path())) << "the cut slice is not named";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
    XInput::Key("Return");
    EXPECT_TRUE(Eventually([&] { return !korvia::test::FindWord(Grab(png), last.rect(), "cannot be read", index.root.path()); }, 15))
        << "the message does not close";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// File > Page Layout… of the series window's menu opens the layout dialog; Escape closes it.
TEST_F(ViewWiring, PageLayoutFromTheFileMenuOpensOnTheProfilesGrid) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const fs::path work = index.root.path();
    const QImage before = Settled();
    const std::optional<QRect> file = korvia::test::FindWord(before, QRect(0, 0, before.width(), 30), "File", work);
    ASSERT_TRUE(file) << "no File menu";
    ASSERT_TRUE(XInput::Click(file->center()));
    const QImage menu = Settled();
    const std::optional<QRect> entry =
        korvia::test::FindWord(menu, korvia::test::ChangedBox(before, menu).adjusted(-4, -4, 4, 4), "Page Layout...", work);
    if (!entry) korvia::test::KeepPicture(menu, "korvia-view-wiring.png");
    ASSERT_TRUE(entry) << "no Page Layout entry; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    ASSERT_TRUE(XInput::Click(entry->center()));
    const QImage dialog = Settled();
    const QRect box = korvia::test::ChangedBox(menu, dialog).adjusted(-4, -4, 4, 4);
    const bool shown = korvia::test::FindWord(dialog, box, "olumns", work).has_value() &&
                       korvia::test::FindWord(dialog, box, "Cancel", work).has_value();
    if (!shown) korvia::test::KeepPicture(dialog, "korvia-view-wiring.png");
    EXPECT_TRUE(shown) << "no page layout dialog; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    ASSERT_TRUE(XInput::Key("Escape"));
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

namespace {

// The stream's values as ffprobe counts them.
std::map<std::string, std::string> ProbeVideo(const fs::path& file) {
    std::string out;
    korvia::test::RunTool("/usr/bin/ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=width,height,nb_read_frames -of default=noprint_wrappers=1 '" + file.string() + "'",
                          &out, false);
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

}  // namespace

// File > Export as AVI... with the series marked: Create, a name typed into the save dialog, and
// the video holds one frame per marked slice, each showing the slice's run of greys.
TEST_F(ViewWiring, TheMarkedImagesAreExportedAsAVideo) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    if (!fs::exists("/usr/bin/ffprobe") || !fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    const fs::path work = index.root.path();
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();
    ASSERT_TRUE(Choose("Edit", "Select All Images"));
    Settled();
    ASSERT_TRUE(Choose("File", "Export as AVI..."));
    const QImage dialog = Settled();
    // the dialog's button below its first field, not the main bar's Create Report
    const std::optional<QRect> codec = korvia::test::FindWord(dialog, dialog.rect(), "Compression", work);
    const std::optional<QRect> create =
        codec ? korvia::test::FindWord(dialog, QRect(codec->left() - 20, codec->bottom(), 500, 400), "Create", work)
              : std::nullopt;
    if (!create) korvia::test::KeepPicture(dialog, "korvia-view-wiring.png");
    ASSERT_TRUE(create) << "no AVI dialog; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    QImage saving;
    const bool asked = Eventually(
        [&] {
            // a click while the dialog still settles may go unheard: again until the save dialog shows
            XInput::Click(create->center());
            saving = Settled();
            return korvia::test::FindWord(saving, saving.rect(), "Files", work).has_value();
        },
        30);
    const std::optional<QRect> name = korvia::test::FindWord(saving, saving.rect(), "name:", work);
    if (!asked || !name) korvia::test::KeepPicture(saving, "korvia-view-wiring.png");
    ASSERT_TRUE(asked && name) << "no save dialog; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    const fs::path video = work / "clip.avi";
    // the name field beside its label takes the keys
    ASSERT_TRUE(XInput::Click(QPoint(name->right() + 120, name->center().y())));
    ASSERT_TRUE(XInput::Key("ctrl+a") && XInput::Type(video.string()) && XInput::Key("Return"));
    QImage after;
    const bool told = Eventually(
        [&] {
            after = Grab(png);
            return korvia::test::FindWord(after, after.rect(), "successfully", work).has_value();
        },
        20);
    if (!told) korvia::test::KeepPicture(after, "korvia-view-wiring.png");
    EXPECT_TRUE(told) << "no word of the video written; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    ASSERT_TRUE(fs::exists(video));
    ASSERT_TRUE(XInput::Key("Return"));
    const auto probe = ProbeVideo(video);
    EXPECT_EQ(probe.count("nb_read_frames") ? probe.at("nb_read_frames") : "", "3");
    // the 64-pixel slice at the smallest frame the dialog offers
    EXPECT_EQ(probe.count("width") ? probe.at("width") : "", "100");
    const fs::path still = work / "frame.png";
    ASSERT_EQ(korvia::test::RunTool("/usr/bin/ffmpeg -v error -y -i '" + video.string() + "' -frames:v 1 '" + still.string() + "'"), 0);
    QImage frame;
    ASSERT_TRUE(frame.load(QString::fromStdString(still.string())));
    const int y = frame.height() / 2;
    EXPECT_LT(qGray(frame.pixel(frame.width() / 5, y)) + 60, qGray(frame.pixel(frame.width() * 4 / 5, y)))
        << "the frame does not show the slice's run of greys";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

namespace {

// A run of two XA frames 64 x 64: both a run of greys, the second darker by 1000 in the middle
// square (the contrast arriving; positive contrast takes the live frame from the mask).
void WriteRun(const fs::path& file) {
    std::ostringstream pixels;
    for (int f = 0; f < 2; ++f)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool vessel = f == 1 && x >= 16 && x < 48 && y >= 16 && y < 48;
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04x", 1000 + x * 32 - (vessel ? 1000 : 0));
                pixels << (f || y || x ? "\\" : "") << hex;
            }
    fs::path dump = file;
    dump += ".txt";
    std::ofstream(dump) << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.12.1]\n"
                        << "(0008,0018) UI [" << kSeries << ".1]\n"
                        << "(0008,0020) DA [20240405]\n(0008,0060) CS [XA]\n"
                        << "(0010,0010) PN [Wired^Ann]\n(0010,0020) LO [W75]\n"
                        << "(0018,0040) IS [15]\n"
                        << "(0020,000d) UI [" << kStudy << "]\n(0020,000e) UI [" << kSeries << "]\n"
                        << "(0020,0011) IS [1]\n(0020,0013) IS [1]\n"
                        << "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0008) IS [2]\n"
                        << "(0028,0010) US 64\n(0028,0011) US 64\n"
                        << "(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n"
                        << "(0028,1050) DS [2048]\n(0028,1051) DS [4096]\n"
                        << "(7fe0,0010) OW " << pixels.str() << "\n";
    ASSERT_EQ(RunProgram({"/usr/bin/dump2dcm", "--quiet", "--line", "60000", dump.string(), file.string()}), 0) << file;
    fs::remove(dump);
}

}  // namespace

class SubtractionWiring : public ViewWiring {
protected:
    std::vector<fs::path> WriteStudy(const fs::path& folder) override {
        const fs::path file = folder / (kSeries + ".1.dcm");
        WriteRun(file);
        return {file};
    }
};

// Tools > Subtraction... on the run's second frame takes the first away: only the square where
// the contrast arrived stays bright; the command again hides the dialog and shows the frame as
// stored.
TEST_F(SubtractionWiring, TheSubtractionDialogTakesTheMaskAwayWhileItIsOpen) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();
    ASSERT_TRUE(XInput::Key("Down"));  // the second frame
    const QImage live = Settled();
    // a row through the square, below the dialog that opens over the tile's middle
    const int row = tile.top() + tile.height() * 7 / 10;
    const QRect band(tile.left(), row, tile.width(), 1);
    const int stored = DistinctGreys(live, band);
    ASSERT_GT(stored, 20) << "the frame's run of greys";
    ASSERT_TRUE(Choose("Tools", "Subtraction"));
    // the pixels of the band that are not black: the frame's width before, the square's after
    auto lit = [&](const QImage& screen) {
        int n = 0;
        for (int x = band.left(); x <= band.right(); ++x) n += qGray(screen.pixel(x, row)) > 30;
        return n;
    };
    const int whole = lit(live);
    QImage subtracted;
    const bool applied = Eventually(
        [&] {
            subtracted = Grab(png);
            const int square = lit(subtracted);
            return DistinctGreys(subtracted, band) < stored / 4 && square > whole / 4 && square < whole * 3 / 4;
        },
        15);
    if (!applied) korvia::test::KeepPicture(subtracted, "korvia-view-wiring.png");
    ASSERT_TRUE(applied) << "greys " << stored << " -> " << DistinctGreys(subtracted, band) << ", lit " << whole
                         << " -> " << lit(subtracted) << "; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    // the command again hides the dialog
    ASSERT_TRUE(Choose("Tools", "Subtraction"));
    const bool restored = Eventually([&] { return DistinctGreys(Grab(png), band) > stored / 2; }, 15);
    EXPECT_TRUE(restored) << "closing the dialog leaves subtraction on";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

namespace {

// Runs of up to 64 pixels on a row whose greys climb over many values below white: the slice's
// pictures in the scrapbook's list, left to right.
std::vector<QRect> ThumbnailRuns(const QImage& screen, const QRect& area) {
    std::vector<QRect> best;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        std::vector<QRect> runs;
        int start = area.left(), last = -1, greys = 0;
        for (int x = area.left(); x <= area.right() + 1; ++x) {
            const QRgb p = x <= area.right() ? screen.pixel(x, y) : qRgb(255, 0, 0);
            // the list's white background ends a picture
            const bool grey = qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qGray(p) < 250;
            if (grey && qGray(p) >= last) {
                greys += qGray(p) > last;
                last = qGray(p);
                continue;
            }
            if (greys > 20 && x - start >= 40 && x - start <= 72) runs.push_back(QRect(start, y, x - start, 1));
            start = x, last = grey ? qGray(p) : -1, greys = grey ? 1 : 0;
        }
        if (runs.size() > best.size()) best = runs;
    }
    return best;
}

}  // namespace

// The scrapbook dialog lists the marked slices as pictures; a comment typed for the second one
// goes into the second new image only.
TEST_F(ViewWiring, TheScrapbookListsTheMarkedImagesAndKeepsACommentPerImage) {
    if (!korvia::test::CanReadText() || !fs::exists("/usr/bin/dcmdump")) GTEST_SKIP() << "tesseract or dcmtk is missing";
    const fs::path work = index.root.path();
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();
    ASSERT_TRUE(Choose("Edit", "Select All Images"));
    const QImage bar = Settled();
    std::optional<QRect> button;
    for (bool light : {true, false})
        if (!button) button = korvia::test::FindWord(bar, QRect(0, 0, bar.width(), 200), "Scrapbook", work, light);
    ASSERT_TRUE(button) << "no Scrapbook button on the main bar";
    ASSERT_TRUE(XInput::Click(button->center()));
    QImage dialog;
    std::vector<QRect> pictures;
    const bool listed = Eventually(
        [&] {
            dialog = Settled();
            pictures = ThumbnailRuns(dialog, korvia::test::ChangedBox(bar, dialog));
            return pictures.size() == 3;
        },
        20);
    if (!listed) korvia::test::KeepPicture(dialog, "korvia-view-wiring.png");
    ASSERT_TRUE(listed) << pictures.size() << " pictures listed; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    // the second picture chosen, its comment typed (the next field after the list), Create
    ASSERT_TRUE(XInput::Click(pictures[1].center()));
    Settled();
    ASSERT_TRUE(XInput::Key("Tab") && XInput::Type("second view") && XInput::Key("Return"));
    std::map<std::string, std::string> comments;  // instance number -> comment
    auto read = [&] {
        comments.clear();
        for (const auto& entry : fs::recursive_directory_iterator(index.store)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".dcm") continue;
            std::string out;
            if (korvia::test::RunTool("/usr/bin/dcmdump +P 0008,103e +P 0020,0013 +P 0020,4000 '" + entry.path().string() + "'",
                                      &out, false) != 0 ||
                out.find("SCRAPBOOK") == std::string::npos)
                continue;
            std::smatch number, comment;
            std::regex_search(out, number, std::regex("\\(0020,0013\\) IS \\[(\\d+)\\]"));
            std::regex_search(out, comment, std::regex("\\(0020,4000\\) LT \\[([^\\]]*)\\]"));
            comments[number.size() > 1 ? number[1].str() : "?"] = comment.size() > 1 ? comment[1].str() : "";
        }
        return comments.size() == 3;
    };
    ASSERT_TRUE(Eventually(read, 20)) << comments.size() << " scrapbook images written";
    EXPECT_EQ(comments["2"], "second view");
    EXPECT_EQ(comments["1"], "");
    EXPECT_EQ(comments["3"], "");
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// Four slices in two passes over the same two positions.
class PassesWiring : public ViewWiring {
protected:
    std::vector<fs::path> WriteStudy(const fs::path& folder) override {
        std::vector<fs::path> files;
        for (int i = 1; i <= 4; ++i) {
            files.push_back(folder / (kSeries + "." + std::to_string(i) + ".dcm"));
            WriteSlice(files.back(), i, (i - 1) % 2 * 5.0);
            if (HasFatalFailure()) break;
        }
        return files;
    }
};

namespace {

// The pictures of the thumbnail panel docked at the left, one below the other: blocks of rows
// that hold a picture's run of greys.
int PanelPictures(const QImage& screen, const QRect&) {
    int blocks = 0;
    bool inside = false;
    for (int y = 150; y < std::min(screen.height(), 760); ++y) {
        const bool picture = !ThumbnailRuns(screen, QRect(0, y, 110, 1)).empty();
        blocks += picture && !inside;
        inside = picture;
    }
    return blocks;
}

}  // namespace

// View > Split Multi-Series on the series of two passes: the passes join the study as series of
// their own (the panel shows them beside the series) and the view shows the first of them.
TEST_F(PassesWiring, SplitMultiSeriesShowsThePassesAsSeriesOfTheirOwn) {
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    QImage start;
    const bool one = Eventually(
        [&] {
            start = Settled();
            return PanelPictures(start, tile) == 1;
        },
        15);
    if (!one) korvia::test::KeepPicture(start, "korvia-view-wiring.png");
    ASSERT_TRUE(one) << PanelPictures(start, tile) << " pictures in the panel at the start, tile at " << tile.left() << ","
                     << tile.top() << "; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    ASSERT_TRUE(Choose("View", "Split Multi-Series"));
    QImage after;
    const bool split = Eventually(
        [&] {
            after = Grab(png);
            return PanelPictures(after, tile) == 3;  // the series and its two passes
        },
        15);
    if (!split) korvia::test::KeepPicture(after, "korvia-view-wiring.png");
    EXPECT_TRUE(split) << PanelPictures(after, tile) << " pictures in the panel; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    // the view shows a slice of the first pass
    EXPECT_GT(DistinctGreys(after, tile), 20) << "the view shows a slice";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

namespace {

// The middle of preset `index` (0..8, row by row) of a side of the screen layout control: the
// presets fill the side's group between its title and its Custom box in three rows of three.
constexpr std::pair<int, int> kPresetGrids[9] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 4}, {4, 2}, {4, 4}, {4, 6}, {4, 8}};

QPoint PresetAt(const QRect& title, const QRect& custom, int right, int index) {
    const int top = title.bottom() + 6, bottom = custom.top() - 6, left = title.left() - 4;
    const int row = index / 3, column = index % 3;
    return QPoint(left + (2 * column + 1) * (right - left) / 6, top + (2 * row + 1) * (bottom - top) / 6);
}

}  // namespace

// The Screen Layout control opened from the main bar, a preset of one of its sides ("Series" or
// "Images") chosen, and the control closed by OK.
::testing::AssertionResult ViewWiring::ChooseScreenLayout(const char* side, int rows, int columns) {
    const fs::path work = index.root.path();
    const QImage before = Settled();
    const std::optional<QRect> button =
        korvia::test::FindWord(before, QRect(0, 20, before.width(), std::min(200, tile.top() - 20)), "Screen", work);
    if (!button) {
        korvia::test::KeepPicture(before, "korvia-view-wiring.png");
        return ::testing::AssertionFailure() << "no Screen Layout button";
    }
    XInput::Click(button->center());
    const QImage dialog = Settled();
    // below the bars, whose buttons name series and images too
    QRect box = korvia::test::ChangedBox(before, dialog).adjusted(-4, -4, 4, 4);
    box.setTop(std::max(box.top(), tile.top()));
    box.setBottom(std::min(box.bottom(), dialog.height() - 40));
    const std::optional<QRect> series = korvia::test::FindWord(dialog, box, "Series", work);
    const std::optional<QRect> images = korvia::test::FindWord(dialog, box, "Images", work);
    if (!series || !images) {
        korvia::test::KeepPicture(dialog, "korvia-view-wiring.png");
        return ::testing::AssertionFailure() << "no screen layout control";
    }
    const bool left = std::string(side) == "Series";
    const QRect half = left ? QRect(box.left(), series->bottom(), images->left() - box.left() - 4, box.bottom() - series->bottom())
                            : QRect(images->left() - 8, images->bottom(), box.right() - images->left() + 8,
                                    box.bottom() - images->bottom());
    const std::optional<QRect> custom = korvia::test::FindWord(dialog, half, "Custom", work);
    int index = -1;
    for (int i = 0; i < 9; ++i)
        if (kPresetGrids[i] == std::make_pair(rows, columns)) index = i;
    if (!custom || index < 0) {
        korvia::test::KeepPicture(dialog, "korvia-view-wiring.png");
        auto r = [](const QRect& q) { return std::to_string(q.x()) + "," + std::to_string(q.y()) + " " + std::to_string(q.width()) + "x" + std::to_string(q.height()); };
        return ::testing::AssertionFailure() << "no presets of " << side << " (series " << r(*series) << ", images "
                                             << r(*images) << ", read in " << r(half) << ")";
    }
    XInput::Click(PresetAt(left ? *series : *images, *custom, left ? images->left() - 12 : box.right() - 12, index));
    const QImage chosen = Settled();
    const std::optional<QRect> ok = korvia::test::FindWord(chosen, box, "OK", work);
    if (!ok) return ::testing::AssertionFailure() << "no OK";
    XInput::Click(ok->center());
    return ::testing::AssertionSuccess();
}

// The main bar's Screen Layout button shows the screen layout control: its series preset 2 x 2
// lays the window out in two by two panes (the slice's pane is half as wide as the window was),
// its image preset 1 x 2 shows two tiles in the selected pane (half as wide again).
TEST_F(ViewWiring, TheScreenLayoutControlChangesTheWindowsPanesAndTiles) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    auto tileNow = [&](QImage& shot) {
        QRect now;
        Eventually(
            [&] {
                shot = Settled();
                now = GradientTile(shot);
                return now.width() > 40;
            },
            10);
        return now;
    };

    ASSERT_TRUE(ChooseScreenLayout("Series", 2, 2));
    QImage panes;
    const QRect quarter = tileNow(panes);
    if (!(quarter.width() < tile.width() * 7 / 10) || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(panes, "korvia-view-wiring.png");
    EXPECT_LT(quarter.width(), tile.width() * 7 / 10) << "the tile of " << tile.width() << " pixels is now " << quarter.width();
    EXPECT_GT(quarter.width(), tile.width() / 4);
    EXPECT_LT(quarter.bottom(), tile.center().y() + tile.height() / 4) << "the pane keeps the upper half";

    ASSERT_TRUE(ChooseScreenLayout("Images", 1, 2));
    QImage tiles;
    const QRect eighth = tileNow(tiles);
    if (!(eighth.width() < quarter.width() * 7 / 10)) korvia::test::KeepPicture(tiles, "korvia-view-wiring.png");
    EXPECT_LT(eighth.width(), quarter.width() * 7 / 10) << "two tiles in the pane: " << eighth.width() << " of " << quarter.width();
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// File > DICOM Print Configuration... opens the options on the printers page: a printer typed
// in and added is written to the study index, and testing it against a print server of the
// test's own shows the verification's answer in the page's status line.
TEST_F(ViewWiring, APrinterAddedOnThePrintersPageIsWrittenAndAnswersItsTest) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    if (!korvia::test::PrintServer::Installed()) GTEST_SKIP() << "dcmprscp or dcmdump is not installed";
    const fs::path work = index.root.path();
    korvia::test::PrintServer server(work / "printer");
    ASSERT_TRUE(server.Listening()) << "dcmprscp did not start";
    ASSERT_TRUE(Choose("File", "DICOM Print Configuration..."));
    QImage page = Settled();
    // the administrator page first says that no audit settings are stored here
    if (korvia::test::FindWord(page, page.rect(), "Audit Channel", work)) {
        ASSERT_TRUE(XInput::Key("Return"));
        page = Settled();
    }
    const bool onPage = korvia::test::FindWord(page, page.rect(), "Host name", work).has_value();
    if (!onPage) korvia::test::KeepPicture(page, "korvia-view-wiring.png");
    ASSERT_TRUE(onPage) << "no printers page; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    // the description field has the focus
    ASSERT_TRUE(XInput::Type("Ward film"));
    for (const std::string& text : {std::string("PRINTSCP"), std::string("127.0.0.1"), std::to_string(server.Port())}) {
        ASSERT_TRUE(XInput::Key("Tab"));
        ASSERT_TRUE(XInput::Type(text));
    }
    ASSERT_TRUE(XInput::Key("alt+a"));
    const std::string written = "SELECT \"Hostname\" || ':' || \"Port\" FROM \"Printers\" WHERE \"AE Title\" = ? AND \"Description\" = ?";
    EXPECT_TRUE(Eventually([&] { return One(*index.db, written, {std::string("PRINTSCP"), std::string("Ward film")}) == "127.0.0.1:" + std::to_string(server.Port()); }, 15))
        << One(*index.db, written, {std::string("PRINTSCP"), std::string("Ward film")});

    const QImage listed = Settled();
    const std::optional<QRect> row = korvia::test::FindWord(listed, listed.rect(), "Ward film", work);
    if (!row) korvia::test::KeepPicture(listed, "korvia-view-wiring.png");
    ASSERT_TRUE(row) << "the printer is not listed; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    XInput::Click(row->center());
    Settled();
    ASSERT_TRUE(XInput::Key("alt+t"));
    QImage tested;
    const bool answered = Eventually(
        [&] {
            tested = Grab(png);
            return korvia::test::FindWord(tested, tested.rect(), "connection tested", work).has_value();
        },
        20);
    if (!answered) korvia::test::KeepPicture(tested, "korvia-view-wiring.png");
    EXPECT_TRUE(answered) << "no answer in the status line; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    XInput::Key("Escape");
    server.Stop();
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// A printer added on the printers page with nothing but its address (the page's start values for
// the film) prints the marked slices on the print server as dcmtk ships it: no value is refused,
// the server keeps the three pictures and the viewer says the job is done.
TEST_F(ViewWiring, APrinterAddedWithThePagesStartValuesPrintsOnTheShippedPrintServer) {
    using korvia::test::PrintServer;
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    if (!PrintServer::Installed(PrintServer::Config::Shipped)) GTEST_SKIP() << "dcmprscp or its configuration is not installed";
    const fs::path work = index.root.path();
    PrintServer server(work / "printer", PrintServer::Config::Shipped);
    ASSERT_TRUE(server.Listening()) << "dcmprscp did not start";
    ASSERT_TRUE(Choose("File", "DICOM Print Configuration..."));
    QImage page = Settled();
    if (korvia::test::FindWord(page, page.rect(), "Audit Channel", work)) {
        ASSERT_TRUE(XInput::Key("Return"));
        page = Settled();
    }
    ASSERT_TRUE(korvia::test::FindWord(page, page.rect(), "Host name", work)) << "no printers page";
    ASSERT_TRUE(XInput::Type("Ward film"));
    for (const std::string& text : {server.AeTitle(), std::string("127.0.0.1"), std::to_string(server.Port())}) {
        ASSERT_TRUE(XInput::Key("Tab"));
        ASSERT_TRUE(XInput::Type(text));
    }
    ASSERT_TRUE(XInput::Key("alt+a"));
    const std::string film = "SELECT \"Film Size\" || '/' || COALESCE(\"Smoothing\", '-') || '/' || "
                             "COALESCE(\"Magnification\", '-') FROM \"Printers\" WHERE \"AE Title\" = ?";
    EXPECT_TRUE(Eventually([&] { return One(*index.db, film, {server.AeTitle()}) == "14INX17IN/-/-"; }, 15))
        << One(*index.db, film, {server.AeTitle()});
    XInput::Key("Escape");  // the page wrote the printer already
    Settled();
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();
    ASSERT_TRUE(Choose("Edit", "Select All Images"));
    ASSERT_TRUE(Choose("File", "DICOM Print..."));
    Settled();
    ASSERT_TRUE(XInput::Key("Return"));  // Print
    QImage told;
    const bool done = Eventually(
        [&] {
            told = Grab(png);
            return korvia::test::FindWord(told, told.rect(), "is done", work).has_value();
        },
        40);
    if (!done) korvia::test::KeepPicture(told, "korvia-view-wiring.png");
    EXPECT_TRUE(done) << "no word that the print job is done; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    const korvia::test::PrintedFilms printed = server.Printed();
    EXPECT_EQ(printed.pictures, 3);
    EXPECT_EQ(printed.boxesPerFilm, (std::multiset<int>{1, 1, 1})) << "STANDARD\\1,1: a film each";
    XInput::Key("Return");
    XInput::Key("Escape");
    server.Stop();
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// File > DICOM Print Queue..., Refresh, on the print server as dcmtk ships it, which has only the
// printer's status and its information: the status it gives (NORMAL) is shown, the rest blank,
// and no fault is reported.
TEST_F(ViewWiring, ThePrintQueueShowsTheStatusOfAPrinterThatLacksTheOtherAttributes) {
    using korvia::test::PrintServer;
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    if (!PrintServer::Installed(PrintServer::Config::Shipped)) GTEST_SKIP() << "dcmprscp or its configuration is not installed";
    const fs::path work = index.root.path();
    PrintServer server(work / "printer", PrintServer::Config::Shipped);
    ASSERT_TRUE(server.Listening()) << "dcmprscp did not start";
    {
        korvia::sitebase::odbc::Statement insert(*index.db);
        insert.Execute("INSERT INTO \"Printers\" (\"AE Title\", \"Hostname\", \"Port\", \"Description\") "
                       "VALUES (?, '127.0.0.1', ?, 'Film printer')",
                       {server.AeTitle(), std::to_string(server.Port())});
    }
    ASSERT_TRUE(Choose("File", "DICOM Print Queue..."));
    const QImage opened = Settled();
    ASSERT_TRUE(korvia::test::FindWord(opened, opened.rect(), "Film printer", work)) << "no queue dialog";
    ASSERT_TRUE(XInput::Key("alt+r"));
    QImage answered;
    const bool shown = Eventually(
        [&] {
            answered = Grab(png);
            return korvia::test::FindWord(answered, answered.rect(), "NORMAL", work).has_value();
        },
        20);
    if (!shown) korvia::test::KeepPicture(answered, "korvia-view-wiring.png");
    EXPECT_TRUE(shown) << "the printer's status is not shown; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    EXPECT_FALSE(korvia::test::FindWord(answered, answered.rect(), "not recognized", work)) << "a fault was reported";
    XInput::Key("Escape");
    server.Stop();
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// A printer that takes the connection and never answers. The printers page's Test waits with a
// Cancel in its place while the page takes input (a click picks the other printer), and Cancel
// ends the wait at once, saying so; the print queue's Refresh on it waits the same way while the
// program answers, and its Cancel brings Refresh back. Neither waits out the reply time-out.
TEST_F(ViewWiring, ASilentPrintersTestAndStatusCanBeCancelledWhileTheWindowsTakeInput) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    constexpr auto kReplyTimeout = std::chrono::seconds(15);  // the toolkit's shipped wait for an answer
    const fs::path work = index.root.path();
    korvia::test::SilentPort silent;
    ASSERT_GT(silent.Port(), 0);
    {
        korvia::sitebase::odbc::Statement insert(*index.db);
        for (const auto& [title, port, description] :
             {std::tuple{"SILENT", std::to_string(silent.Port()), "Silent film"}, std::tuple{"WARD", std::string("104"), "Ward film"}})
            insert.Execute("INSERT INTO \"Printers\" (\"AE Title\", \"Hostname\", \"Port\", \"Description\") "
                           "VALUES (?, '127.0.0.1', ?, ?)",
                           {std::string(title), port, std::string(description)});
    }
    ASSERT_TRUE(Choose("File", "DICOM Print Configuration..."));
    QImage page = Settled();
    // the administrator page first says that no audit settings are stored here
    if (korvia::test::FindWord(page, page.rect(), "Audit Channel", work)) {
        ASSERT_TRUE(XInput::Key("Return"));
        page = Settled();
    }
    const std::optional<QRect> quiet = korvia::test::FindWord(page, page.rect(), "Silent film", work);
    const std::optional<QRect> other = korvia::test::FindWord(page, page.rect(), "Ward film", work);
    const std::optional<QRect> test = korvia::test::FindWord(page, page.rect(), "Test", work);
    if (!quiet || !other || !test) korvia::test::KeepPicture(page, "korvia-view-wiring.png");
    ASSERT_TRUE(quiet && other && test) << "the printers page lists no printers; see "
                                        << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    XInput::Click(quiet->center());
    Settled();
    XInput::Click(test->center());
    const auto asked = std::chrono::steady_clock::now();
    const QRect buttons(0, test->top() - 12, page.width(), test->height() + 24);
    QImage waiting;
    std::optional<QRect> cancel;
    ASSERT_TRUE(Eventually([&] { return (cancel = korvia::test::FindWord(waiting = Grab(png), buttons, "Cancel", work)).has_value(); }, 5))
        << "no Cancel beside Test";
    EXPECT_TRUE(korvia::test::FindWord(waiting, waiting.rect(), "Testing", work)) << "the page says what it waits for";
    // The page takes input meanwhile: the click on the other printer picks it, its fields shown.
    XInput::Click(other->center());
    EXPECT_TRUE(Eventually([&] { return korvia::test::Changed(waiting, Grab(png), other->adjusted(-4, -3, 4, 3)) > 20; }, 5))
        << "the click during the wait is lost";
    ASSERT_TRUE(XInput::Click(cancel->center()));
    QImage cancelled;
    EXPECT_TRUE(Eventually([&] { return korvia::test::FindWord(cancelled = Grab(png), cancelled.rect(), "cancelled", work).has_value(); }, 5))
        << "not told cancelled";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kReplyTimeout - std::chrono::seconds(3)) << "the Test waited out its time-out";
    EXPECT_FALSE(korvia::test::FindWord(cancelled, buttons, "Cancel", work)) << "Cancel stays";
    EXPECT_FALSE(korvia::test::FindWord(cancelled, cancelled.rect(), "test failed", work)) << "a cancelled Test told its failure";
    XInput::Key("Escape");
    Settled();

    // File > DICOM Print Queue..., Refresh on the silent printer (the list's first).
    ASSERT_TRUE(Choose("File", "DICOM Print Queue..."));
    const QImage queue = Settled();
    const std::optional<QRect> refresh = korvia::test::FindWord(queue, queue.rect(), "Refresh", work);
    if (!refresh || !korvia::test::FindWord(queue, queue.rect(), "Silent film", work)) korvia::test::KeepPicture(queue, "korvia-view-wiring.png");
    ASSERT_TRUE(refresh) << "no queue dialog; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    ASSERT_TRUE(XInput::Key("alt+r"));
    const auto refreshed = std::chrono::steady_clock::now();
    const QRect top(0, refresh->top() - 12, queue.width(), refresh->height() + 24);
    ASSERT_TRUE(Eventually([&] { return (cancel = korvia::test::FindWord(waiting = Grab(png), top, "Cancel", work)).has_value(); }, 5))
        << "no Cancel beside Refresh";
    EXPECT_FALSE(korvia::test::FindWord(waiting, top, "Refresh", work)) << "Refresh is there to ask again";
    const auto call = std::chrono::steady_clock::now();
    EXPECT_NE(viewer->Call("oleIsLocked"), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - call, std::chrono::seconds(3)) << "the program did not answer at once";
    ASSERT_TRUE(XInput::Click(cancel->center()));
    QImage back;
    EXPECT_TRUE(Eventually([&] { return korvia::test::FindWord(back = Grab(png), top, "Refresh", work).has_value(); }, 5))
        << "Refresh does not come back";
    EXPECT_LT(std::chrono::steady_clock::now() - refreshed, kReplyTimeout - std::chrono::seconds(3))
        << "the Refresh waited out its time-out";
    EXPECT_EQ(silent.Connections(), 2) << "one Test and one Refresh ask the printer once each";
    XInput::Key("Escape");
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// A study opened through automation tells the magnification it is drawn at, fitted to the pane
// it keeps: not that of a pane not yet laid out (0.0x) nor of one the panel narrowed since.
TEST_F(ViewWiring, AStudyOpenedThroughAutomationTellsTheMagnificationItIsDrawnAt) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const QRect corner(tile.left(), tile.top(), tile.width() / 2, tile.height() / 3);
    std::string read;
    for (int threshold : {-1, 160})
        for (const auto& w : korvia::test::ReadWords(shown, corner, index.root.path(), true, threshold)) read += w.text + " ";
    std::smatch told;
    ASSERT_TRUE(std::regex_search(read, told, std::regex(R"(Mag:?\s*(\d+)[.,](\d)\s*x)"))) << "no magnification read: " << read;
    const double mag = std::stod(told[1].str() + "." + told[2].str());
    // the 64 rows of the slice fill the height of the pane, which is wider than high
    EXPECT_NEAR(mag, tile.height() / 64.0, 0.1 * tile.height() / 64.0 + 0.1) << "the slice's 64 rows drawn " << tile.height() << " high";
}

// File > DICOM Print... on a printer that takes the connection and never answers: Print and Print
// Calibration Image each wait with a Cancel in their place while the program answers, and the
// Cancel ends the wait at once, well inside the reply time-out, with nothing told of a failure.
TEST_F(ViewWiring, ASilentPrintersPrintAndCalibrationCanBeCancelledWhileTheProgramAnswers) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    constexpr auto kReplyTimeout = std::chrono::seconds(15);  // the toolkit's shipped wait for an answer
    const fs::path work = index.root.path();
    korvia::test::SilentPort silent;
    ASSERT_GT(silent.Port(), 0);
    {
        korvia::sitebase::odbc::Statement insert(*index.db);
        insert.Execute("INSERT INTO \"Printers\" (\"AE Title\", \"Hostname\", \"Port\", \"Description\", \"Format\", "
                       "\"Film Orientation\", \"Film Size\") VALUES ('SILENT', '127.0.0.1', ?, 'Silent film', "
                       "'STANDARD\\1,2', 'PORTRAIT', '8INX10IN')",
                       {std::to_string(silent.Port())});
    }
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    Settled();
    ASSERT_TRUE(Choose("Edit", "Select All Images"));
    ASSERT_TRUE(Choose("File", "DICOM Print..."));
    const QImage dialog = Settled();
    const std::optional<QRect> calibration = korvia::test::FindWord(dialog, dialog.rect(), "Calibration Image", work);
    if (!calibration) korvia::test::KeepPicture(dialog, "korvia-view-wiring.png");
    ASSERT_TRUE(calibration) << "no print dialog; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    // the dialog's row of buttons: Print left of Print Calibration Image, Queue and Close right of it
    const QRect buttons(calibration->left() - 160, calibration->top() - 10, calibration->width() + 400, calibration->height() + 20);
    // Print (the default button), then Print Calibration Image (alt+C)
    for (const char* key : {"Return", "alt+c"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(XInput::Key(key));
        const auto asked = std::chrono::steady_clock::now();
        QImage waiting;
        std::optional<QRect> cancel;
        const bool replaced =
            Eventually([&] { return (cancel = korvia::test::FindWord(waiting = Grab(png), buttons, "Cancel", work)).has_value(); }, 5);
        if (!replaced) korvia::test::KeepPicture(waiting, "korvia-view-wiring.png");
        ASSERT_TRUE(replaced) << "no Cancel in the button's place; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
        EXPECT_TRUE(korvia::test::FindWord(waiting, waiting.rect(), "Connecting", work)) << "the dialog says what it waits for";
        const auto call = std::chrono::steady_clock::now();
        EXPECT_NE(viewer->Call("oleIsLocked"), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - call, std::chrono::seconds(3)) << "the program did not answer at once";
        ASSERT_TRUE(XInput::Click(cancel->center()));
        QImage cancelled;
        EXPECT_TRUE(Eventually([&] { return korvia::test::FindWord(cancelled = Grab(png), cancelled.rect(), "cancelled", work).has_value(); }, 5))
            << "not told cancelled";
        EXPECT_LT(std::chrono::steady_clock::now() - asked, kReplyTimeout - std::chrono::seconds(3)) << "the wait ran out its time-out";
        EXPECT_FALSE(korvia::test::FindWord(cancelled, buttons, "Cancel", work)) << "Cancel stays";
    }
    EXPECT_EQ(silent.Connections(), 2) << "the print and the calibration film ask the printer once each";
    XInput::Key("Escape");
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// Two series of the study's frame of reference side by side, the second over the same slices.
class CursorWiring : public ViewWiring {
protected:
    std::vector<fs::path> WriteStudy(const fs::path& folder) override {
        std::vector<fs::path> files = ViewWiring::WriteStudy(folder);
        const std::string second = kStudy + ".2";
        const fs::path other = folder.parent_path() / second;
        fs::create_directories(other);
        for (int i = 1; i <= 3 && !HasFatalFailure(); ++i) {
            files.push_back(other / (second + "." + std::to_string(i) + ".dcm"));
            WriteSlice(files.back(), i, -1, second, 2);
        }
        return files;
    }
    std::string OpenLayout() const override { return "1 2 1 1"; }
};

// Tools > 3-D Cursor, then a click on the left view's slice: the right view marks the same point
// of the patient with the cursor's orange cross, where that point lies on its own slice.
TEST_F(CursorWiring, TheThreeDCursorPlacedOnOneViewIsMarkedOnTheOther) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    // the right view's slice: the run of greys right of the left one
    QImage masked = shown;
    for (int y = 0; y < masked.height(); ++y)
        for (int x = 0; x <= std::min(tile.right() + 8, masked.width() - 1); ++x) masked.setPixel(x, y, qRgb(255, 0, 0));
    const QRect other = GradientTile(masked);
    if (other.width() < 100) korvia::test::KeepPicture(shown, "korvia-view-wiring.png");
    ASSERT_GT(other.width(), 100) << "no second view beside the first; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    ASSERT_TRUE(Choose("Tools", "3-D Cursor"));
    Settled();
    const QPoint offset(tile.width() * 3 / 10, tile.height() * 6 / 10);
    ASSERT_TRUE(XInput::Click(tile.topLeft() + offset));
    auto orange = [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 120 && qGreen(p) < 210 && qBlue(p) < 70; };
    QImage marked;
    QPoint centre;
    int count = 0;
    const bool drawn = Eventually(
        [&] {
            marked = Grab(png);
            long sx = 0, sy = 0;
            count = 0;
            for (int y = other.top(); y <= other.bottom(); ++y)
                for (int x = other.left(); x <= other.right(); ++x)
                    if (orange(marked.pixel(x, y))) sx += x, sy += y, ++count;
            if (count) centre = QPoint(static_cast<int>(sx / count), static_cast<int>(sy / count));
            return count >= 20;
        },
        15);
    if (!drawn || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(marked, "korvia-view-wiring.png");
    ASSERT_TRUE(drawn) << count << " orange pixels on the right view; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    // both views fit their slices alike: the mark is at the click's height, and in the left part of
    // the view as the click was
    const QPoint click = tile.topLeft() + offset;
    EXPECT_LE(std::abs(centre.y() - click.y()), 8) << "cross at " << centre.x() << "," << centre.y() << ", click at "
                                                    << click.x() << "," << click.y();
    EXPECT_LT(centre.x(), other.center().x()) << "cross at " << centre.x() << "," << centre.y();
    // the view clicked shows no mark of its own
    EXPECT_LT(CountIn(marked, tile, orange), 5) << "the clicked view is marked";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// The three axial slices beside a sagittal slice of their frame of reference that stands across
// them at x = 16 mm, its rows running down from z = 20 mm.
class ReferenceLineWiring : public ViewWiring {
protected:
    std::vector<fs::path> WriteStudy(const fs::path& folder) override {
        std::vector<fs::path> files = ViewWiring::WriteStudy(folder);
        const std::string second = kStudy + ".2";
        const fs::path other = folder.parent_path() / second;
        fs::create_directories(other);
        files.push_back(other / (second + ".1.dcm"));
        WriteSlice(files.back(), 1, -1, second, 2, "(0020,0032) DS [16\\0\\20]\n(0020,0037) DS [0\\1\\0\\0\\0\\-1]");
        return files;
    }
    std::string OpenLayout() const override { return "1 2 1 1"; }
};

// A click on the axial view, then View > Reference Lines > All: the sagittal view beside it shows
// where the three axial slices cut it, a line across it for each at the slices' heights (z 15, 10
// and 5 mm: rows 10, 20 and 30 of its 64), orange and dotted, the slice the axial view shows solid
// yellow; the axial view shows none.
TEST_F(ReferenceLineWiring, TheAxialSlicesAreDrawnAcrossTheSagittalViewAsItsReferenceLines) {
    // `tile` is the sagittal slice, the right pane's; the axial one lies in the pane left of it
    const QImage both = Settled();
    const QRect axial = QRect(tile.left() - 30 - tile.width(), tile.top(), tile.width(), tile.height()) & both.rect();
    ASSERT_GT(axial.width(), tile.width() / 2) << "no pane left of the sagittal one";
    ASSERT_TRUE(XInput::Click(axial.center()));
    Settled();
    ASSERT_TRUE(ChooseIn("View", "Reference Lines", "All"));
    // dotted and one pixel wide: orange where a dot lies
    auto orange = [](QRgb p) { return qRed(p) > 150 && qRed(p) - qBlue(p) > 110 && qGreen(p) > 70 && qGreen(p) < 210; };
    auto yellow = [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 80; };
    auto line = [&](QRgb p) { return orange(p) || yellow(p); };
    QImage drawn;
    std::vector<int> across;  // screen rows of the sagittal view that a line crosses
    int yellowRows = 0;
    const bool found = Eventually(
        [&] {
            drawn = Grab(png);
            across.clear();
            yellowRows = 0;
            for (int y = tile.top(); y <= tile.bottom(); ++y) {
                const int n = CountIn(drawn, QRect(tile.left(), y, tile.width(), 1), line);
                if (n > tile.width() / 8 && (across.empty() || y > across.back() + 3)) {
                    across.push_back(y);
                    // the solid line is two rows wide: its band is looked at whole
                    yellowRows += CountIn(drawn, QRect(tile.left(), y, tile.width(), 3), yellow) > tile.width() / 2;
                }
            }
            return across.size() >= 3;
        },
        15);
    if (!found || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(drawn, "korvia-view-wiring.png");
    ASSERT_EQ(across.size(), 3u) << "not three lines across the sagittal view; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    // a tenth of the slice apart (its picture as high as it is wide)
    const int step = across[1] - across[0];
    EXPECT_NEAR(across[2] - across[1], step, 3);
    EXPECT_NEAR(step, tile.width() * 10 / 64, tile.width() / 32) << "rows 10, 20 and 30 of the slice's 64";
    EXPECT_EQ(yellowRows, 1) << "the slice the axial view shows is not marked out";
    EXPECT_LT(CountIn(drawn, axial, line), 5) << "a line on the axial view";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// The sagittal view's corner texts and orientation letters stay readable under the labels of the
// reference lines drawn across it: no label's box covers them. After the window is laid out anew
// (the Screen Layout control's two panes one above the other) the lines are drawn again without a
// click.
TEST_F(ReferenceLineWiring, TheLabelsKeepClearOfTheTextAndTheLinesOutlastARelayout) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const QImage plain = Settled();
    const QRect axial = QRect(tile.left() - 30 - tile.width(), tile.top(), tile.width(), tile.height()) & plain.rect();
    ASSERT_TRUE(XInput::Click(axial.center()));
    // the sagittal pane whole, its texts around the picture
    const QRect pane = QRect(tile.left() - 12, tile.top() - 12, tile.width() + 24, tile.height() + 24) & plain.rect();
    const QImage before = Settled();
    ASSERT_TRUE(ChooseIn("View", "Reference Lines", "All"));
    auto orange = [](QRgb p) { return qRed(p) > 150 && qRed(p) - qBlue(p) > 110 && qGreen(p) > 70 && qGreen(p) < 210; };
    auto yellow = [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 80; };
    auto line = [&](QRgb p) { return orange(p) || yellow(p); };
    // the screen rows of `area` a line crosses
    auto rows = [&](const QImage& shot, const QRect& area) {
        std::vector<int> across;
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (CountIn(shot, QRect(area.left(), y, area.width(), 1), line) > tile.width() / 8 && (across.empty() || y > across.back() + 3))
                across.push_back(y);
        return across;
    };
    QImage drawn;
    std::vector<int> across;
    const bool found = Eventually([&] { return (across = rows(drawn = Grab(png), tile)).size() >= 3; }, 15);
    if (!found || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(drawn, "korvia-view-wiring-labels.png");
    ASSERT_EQ(across.size(), 3u) << "no lines; see " << korvia::test::KeptPicturePath("korvia-view-wiring-labels.png");
    // The white of the texts and letters before the lines came, away from the lines' own rows,
    // is white still.
    auto white = [](QRgb p) { return qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) > 230; };
    int texts = 0, covered = 0;
    for (int y = pane.top(); y <= pane.bottom(); ++y) {
        if (std::any_of(across.begin(), across.end(), [&](int l) { return std::abs(y - l) <= 3; })) continue;
        for (int x = pane.left(); x <= pane.right(); ++x) {
            if (!white(before.pixel(x, y))) continue;
            ++texts;
            covered += !white(drawn.pixel(x, y));
        }
    }
    ASSERT_GT(texts, 200) << "no texts on the sagittal pane";
    if (covered > 10) korvia::test::KeepPicture(drawn, "korvia-view-wiring-labels.png");
    EXPECT_LE(covered, 10) << "labels over " << covered << " pixels of the texts; see "
                           << korvia::test::KeptPicturePath("korvia-view-wiring-labels.png");

    // Laid out anew, the lines are back on the sagittal view, now below the axial one.
    ASSERT_TRUE(ChooseScreenLayout("Series", 2, 1));
    const QRect panes(0, tile.top(), drawn.width(), drawn.height() - tile.top() - 40);
    const bool again = Eventually([&] { return rows(drawn = Grab(png), panes).size() >= 3; }, 15);
    if (!again || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(drawn, "korvia-view-wiring.png");
    EXPECT_TRUE(again) << "no lines after the relayout; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// Two earlier studies of the patient in the index beside the study, which is opened by its UID
// alone: only the search for the patient's other studies brings them into the window.
class PriorsWiring : public ViewWiring {
protected:
    std::vector<fs::path> WriteStudy(const fs::path& folder) override {
        std::vector<fs::path> files = ViewWiring::WriteStudy(folder);
        for (const SliceStudy& prior : {SliceStudy{kStudy + "1", "20230303", "Middle"}, SliceStudy{kStudy + "2", "20210303", "Oldest"}}) {
            const std::string series = prior.uid + ".1";
            const fs::path at = folder.parent_path().parent_path() / prior.uid / series;
            fs::create_directories(at);
            files.push_back(at / (series + ".1.dcm"));
            WriteSlice(files.back(), 1, -1, series, 1, "", prior);
            if (HasFatalFailure()) break;
        }
        return files;
    }
    std::string OpenCall() const override {
        return "oleOpenStudy3 \"\" \"\" " + kStudy + " 0 0 " + OpenLayout() + " 0 0 '{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}'";
    }
};

// Once the search has ended, the view's menu (a right click) lists both earlier studies and no
// longer offers "Searching for related studies...".
TEST_F(PriorsWiring, TheSearchAddsThePatientsEarlierStudiesAndEnds) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    QImage menu;
    std::optional<QRect> middle, oldest, searching;
    const bool ended = Eventually(
        [&] {
            const QImage before = Settled();
            if (Xdotool("click 3") != 0) return false;
            menu = Settled();
            const QRect popped = korvia::test::ChangedBox(before, menu).adjusted(-4, -4, 4, 4);
            middle = FindInMenu(menu, popped, "Middle");
            oldest = FindInMenu(menu, popped, "Oldest");
            // (the entry is greyed: read at a light threshold)
            searching = korvia::test::FindWord(menu, popped, "Searching", index.root.path(), false, 215);
            XInput::Key("Escape");
            return middle && oldest && !searching;
        },
        40);
    if (!ended || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(menu, "korvia-view-wiring.png");
    ASSERT_TRUE(ended) << (middle ? "" : "no 2023 study; ") << (oldest ? "" : "no 2021 study; ")
                       << (searching ? "still searching; " : "") << "see /tmp/korvia-view-wiring.png";
    EXPECT_LT(middle->top(), oldest->top()) << "the menu lists the studies newest first";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// A study of the patient stored in the index after the search has ended: the next right click
// looks the patient up in the index again, and the view's menu offers it.
TEST_F(PriorsWiring, AStudyStoredAfterTheSearchIsOfferedByTheNextViewMenu) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    const QPoint at = tile.center();
    ASSERT_EQ(Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1"), 0);
    // One right click: the menu, read whole and in bands, then closed.
    auto viewMenu = [&](const char* entry, std::optional<QRect>* searching = nullptr) {
        const QImage before = Settled();
        std::optional<QRect> found;
        if (Xdotool("click 3") != 0) return found;
        const QImage menu = Settled();
        const QRect popped = korvia::test::ChangedBox(before, menu).adjusted(-4, -4, 4, 4);
        found = FindInMenu(menu, popped, entry);
        if (searching) *searching = korvia::test::FindWord(menu, popped, "Searching", index.root.path(), false, 215);
        if (!found || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(menu, "korvia-view-wiring.png");
        XInput::Key("Escape");
        return found;
    };
    ASSERT_TRUE(Eventually(
        [&] {
            std::optional<QRect> searching;
            return viewMenu("Middle", &searching) && !searching;
        },
        40))
        << "the search does not end";
    ASSERT_FALSE(viewMenu("Latest")) << "offered before it is stored";

    {
        Toolkit toolkit;
        korvia::studyindex::DatabaseUpdater updater(index.context, index.connection);
        const SliceStudy later{kStudy + "3", "20250101", "Latest"};
        const std::string series = later.uid + ".1";
        const fs::path folder = index.store / later.uid / series;
        fs::create_directories(folder);
        const fs::path file = folder / (series + ".1.dcm");
        WriteSlice(file, 1, -1, series, 1, "", later);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true)) << index.DbLog();
    }
    EXPECT_TRUE(viewMenu("Latest")) << "the stored study is not offered; see " << korvia::test::KeptPicturePath("korvia-view-wiring.png");
    EXPECT_TRUE(viewMenu("Middle")) << "the earlier study is gone from the menu";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// The study opened with its images in a 2 x 2 grid of tiles (the layout asked for), then shown as
// a volume through the 3-D plug-in: the volume takes the whole pane (its tiles become 1 x 1), not
// the grid's first tile beside three empty ones.
class GridVolumeWiring : public ViewWiring {
protected:
    std::string OpenLayout() const override { return "1 1 2 2"; }
    std::vector<fs::path> WriteStudy(const fs::path& folder) override {
        std::vector<fs::path> files;
        for (int i = 1; i <= 6; ++i) {
            files.push_back(folder / (kSeries + "." + std::to_string(i) + ".dcm"));
            WriteSlice(files.back(), i);
            if (HasFatalFailure()) break;
        }
        return files;
    }
};

TEST_F(GridVolumeWiring, AVolumeOfAGridOfTilesTakesTheWholePane) {
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "tesseract is missing";
    // the grid: four slices, each a quarter of the pane
    int slices = 0;
    for (int y = tile.center().y() - 2 * tile.height(); y <= tile.center().y() + 2 * tile.height(); y += tile.height() / 2)
        for (int x = tile.center().x() - 2 * tile.width(); x <= tile.center().x() + 2 * tile.width(); x += tile.width() / 2) {
            const QRect at = GradientTile(shown.copy(QRect(x - tile.width() / 2, y - tile.height() / 2, tile.width(), tile.height()) & shown.rect()));
            slices += at.width() > tile.width() * 8 / 10;
        }
    if (slices <= 1 || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(shown, "korvia-grid-opened.png");
    ASSERT_GT(slices, 1) << "the series did not open in a grid of tiles; see /tmp/korvia-grid-opened.png";
    XInput::Click(tile.center());
    Settled();
    ASSERT_TRUE(BuildVolume());
    QImage shown3d;
    ASSERT_TRUE(TileSays("MIP", shown3d)) << "no volume on the tile";
    const QImage volume = Settled();
    // the rendered slab: the rows that hold a long run of lit pixels (the overlay's words hold short ones)
    QRect drawn;
    for (int y = tile.top(); y < volume.height() - 40; ++y) {
        int run = 0, best = 0, end = 0;
        for (int x = tile.left(); x < volume.width(); ++x) {
            run = qGray(volume.pixel(x, y)) > 30 ? run + 1 : 0;
            if (run > best) best = run, end = x;
        }
        if (best > 100) drawn |= QRect(end - best + 1, y, best, 1);
    }
    if (drawn.right() < tile.right() + tile.width() / 4 || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(volume, "korvia-grid-volume.png");
    EXPECT_GT(drawn.right(), tile.right() + tile.width() / 4)
        << "the volume lies in the grid's first tile (drawn " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height()
        << ", the tile " << tile.x() << "," << tile.y() << " " << tile.width() << "x" << tile.height() << "); see /tmp/korvia-grid-volume.png";
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

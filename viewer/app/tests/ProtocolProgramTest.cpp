// The real korvia under Xvfb with the project's protocol server started on 127.0.0.1: a study of
// two series opened through the automation interface is laid out by the server's first
// protocol (the series where that protocol puts them), and the Protocols menu's Protocol
// Builder list holds both protocols of the engine and applies the second.
#include <gtest/gtest.h>

#include <thread>

#include <functional>

#include <atomic>

#include <QImage>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "AutomatedProgram.h"
#include "IndexSupport.h"
#include "ProgramSession.h"
#include "ProtocolFixtures.h"
#include "RampSlices.h"
#include "korvia/platform/KeyPath.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/Process.h"
#include "korvia/protocols/HPServerBridge.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/test/Screen.h"
#include "korvia/test/Tools.h"
#include "korvia/test/XInput.h"
#include "korvia/test/Xvfb.h"
#include "korvia/test/ReadyServer.h"
#include "korvia/test/KeptPictures.h"

using korvia::test::Env;
using korvia::test::Eventually;
using namespace korvia::studyindex::test;
namespace pt = korvia::protocols::test;

namespace {

const std::string kStudy = "1.2.826.0.1.3680043.9.87";
constexpr const char* kAutomationUser = "__auto";

// A 64 x 64 MR (or CT) slice, image `instance` of series `series`: its greys run up across the columns
// (`across`) or down the rows.
struct Slice {
    int series = 1, instance = 1;
    bool across = true;
    std::string description;
};

korvia::test::RampSlice Ramp(const Slice& slice, bool ct = false) {
    const std::string kind = ct ? "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]\n(0008,0060) CS [CT]\n(0008,1030) LO [CHEST]\n"
                                : "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.4]\n(0008,0060) CS [MR]\n(0008,1030) LO [BRAIN]\n";
    return {kStudy, kStudy + "." + std::to_string(slice.series), slice.series, slice.instance, slice.across,
            kind + "(0008,0030) TM [101530.25]\n(0008,103e) LO [" + slice.description +
                "]\n(0010,0010) PN [Hang^Ann]\n(0010,0020) LO [H87]\n(0028,1050) DS [1024]\n(0028,1051) DS [2048]\n"};
}

QImage GrabScreen(const fs::path& png) {
    QImage shot;
    if (korvia::test::RunTool(Env("KORVIA_GRAB") + " " + png.string()) == 0) shot.load(QString::fromStdString(png.string()));
    return shot;
}

std::string SeriesFilter(const std::string& description) {
    return "<FilterOperation Category='c' Attribute='SeriesDescription' Operator='EQUALS' Value='" + description + "'/>";
}

// Two display sets on one screen of `rows` x `columns`, the series of the descriptions in order.
std::string TwoPaneProtocol(const std::string& name, const std::string& uid, int rows, int columns,
                            const std::string& first, const std::string& second) {
    const std::string residual = pt::Group(pt::Screen(1, 1, pt::Residual()), true);
    return pt::Protocol(name, "",
                        pt::Group(pt::Screen(rows, columns,
                                             pt::DisplaySet(1, SeriesFilter(first)) + pt::DisplaySet(1, SeriesFilter(second)))) +
                            residual,
                        "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", uid);
}

// Where a series' picture is on screen: the middle of the longest run, at least 200 pixels, of
// greys that never fall and take many values, along the rows (`across`) or down the columns.
std::optional<QPoint> PictureAt(const QImage& shot, bool across) {
    const int lines = across ? shot.height() : shot.width(), length = across ? shot.width() : shot.height();
    int bestLength = 0;
    QPoint best;
    for (int line = 0; line < lines; line += 4) {
        int start = 0, greys = 0, last = -1;
        for (int i = 0; i <= length; ++i) {
            const QRgb p = i < length ? (across ? shot.pixel(i, line) : shot.pixel(line, i)) : qRgb(255, 0, 0);
            const bool grey = qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
            const int g = qGray(p);
            if (grey && g >= last) {
                if (g > last) ++greys;
                last = g;
                continue;
            }
            if (greys > 40 && i - start >= 200 && i - start > bestLength) {
                bestLength = i - start;
                best = across ? QPoint(start + bestLength / 2, line) : QPoint(line, start + bestLength / 2);
            }
            start = i, greys = grey ? 1 : 0, last = grey ? g : -1;
        }
    }
    if (!bestLength) return std::nullopt;
    return best;
}

struct Pictures {
    std::optional<QPoint> across, down;
    bool SideBySide() const {  // "down" left of "across", in one row
        return across && down && down->x() + 150 < across->x() && std::abs(down->y() - across->y()) < 200;
    }
    bool Stacked() const {  // "across" above "down", in one column
        return across && down && across->y() + 150 < down->y() && std::abs(down->x() - across->x()) < 200;
    }
};

Pictures PicturesOf(const QImage& shot) { return {PictureAt(shot, true), PictureAt(shot, false)}; }

void ShowProtocolLogs(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().ends_with("MISC.LOG") || e.path().filename().string().starts_with("HP_")) {
            std::cout << "== " << e.path().filename().string() << "\n";
            std::ifstream in(e.path());
            std::cout << in.rdbuf();
        }
}

}  // namespace

// The study of two series on the index, the protocol server on the loopback with "Split" and
// "Stacked" for the automation's user, and korvia under X with the study open, laid out by
// "Split". Each test calls Start() and returns when it failed or skipped.
class ProtocolProgram : public ::testing::Test {
protected:
    ~ProtocolProgram() override {
        viewer.reset();
        x.reset();
        if (server && server->End(false)) server->Wait();
    }
    // The study's slices and the server's protocols (name, UID, text), in the server's order;
    // the study opens laid out by the first, which shows "down" left of "across".
    struct Stored {
        std::string uid, text;
    };
    void Start(std::vector<Slice> slices = {{1, 1, true, "across"}, {2, 1, false, "down"}},
               std::vector<Stored> protocols = {
                   {"a1111111-1111-4111-8111-111111111111",
                    TwoPaneProtocol("Split", "a1111111-1111-4111-8111-111111111111", 1, 2, "down", "across")},
                   {"b2222222-2222-4222-8222-222222222222",
                    TwoPaneProtocol("Stacked", "b2222222-2222-4222-8222-222222222222", 2, 1, "across", "down")}}) {
        if (!korvia::test::Xvfb::Installed() || !fs::exists("/usr/bin/xdotool") || !fs::exists("/usr/bin/dump2dcm") ||
            !SqliteDriverInstalled())
            GTEST_SKIP() << "Xvfb, xdotool, dcmtk or the SQLite ODBC driver is missing";
        ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated({{"Audit Level", 0}}));  // no audit service runs here
        std::vector<korvia::test::RampSlice> ramps;
        for (const Slice& slice : slices) ramps.push_back(Ramp(slice));
        korvia::test::StoreRampSlices(index, ramps);
        if (HasFatalFailure()) return;

        // The protocol server on the loopback, told its port through a pipe.
        auto started = korvia::test::StartReadyServer(
            {Env("KORVIA_HPSERVER"), "--folder", store.string(), "--host", "127.0.0.1", "--port", "0",
             // an administrator of the server's, neither the account the test runs as nor the
             // viewer's login, gives the automation's user its protocols
             "--admin", "hpadmin"});
        server = std::move(started.process);
        ASSERT_TRUE(server);
        ASSERT_FALSE(started.port.empty()) << started.said;
        // the address the Options page makes of the remoting host and channel
        const std::string address = "tcp://127.0.0.1:" + started.port + "/VisualizationServices/HangingProtocols";
        {
            // Stored in this order, listed in this order.
            korvia::protocols::HPServerBridge bridge(address, true);
            bridge.SetRequester("hpadmin");
            std::string texts;
            for (const Stored& protocol : protocols) texts += protocol.text;
            auto list = pt::Parse(pt::List(texts));
            bridge.SaveProtocols(list.Get());
            // the viewer asks for the protocols of its user, here the automation's
            for (const Stored& protocol : protocols) bridge.AssociateUserWithProtocol(kAutomationUser, protocol.uid);
        }
        auto settings = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, korvia::sitebase::kSettingsKey);
        ASSERT_TRUE(settings);
        ASSERT_FALSE(settings->SetString("Hanging Protocol Server", address));
        ASSERT_FALSE(settings->SetDword("Disable Hanging Protocol Server", 0));
        ASSERT_FALSE(settings->SetDword("Hanging Protocol XML Logging", 1));

        x.emplace();
        ASSERT_TRUE(x->Running());
        viewer.emplace();
        ASSERT_TRUE(viewer->started());
        ASSERT_TRUE(viewer->Show()) << "the automation interface answers";
        // oleOpenStudy5: the study list, no layout of its own, the study manager hidden, no priors,
        // protocols applied, no protocol list of the caller's.
        const std::string study = "'<hp:AutomationOpenStudyInfo xmlns:hp=\"urn:schemas-quenwickkorvia-com:hanging-protocol\" "
                                  "PatientID=\"H87\"><hp:AutomationStudy><hp:AutomationImageSource "
                                  "GUID=\"{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}\"/></hp:AutomationStudy></hp:AutomationOpenStudyInfo>'";
        // a failure would wait in a message box: the call is given a minute
        if (beforeOpen) beforeOpen();
        const int opened = korvia::test::RunTool("timeout 60 " + Env("KORVIA_AUTOMATION_CLIENT") + " oleOpenStudy5 " + study +
                                                 " " + openFlags + " \"\"");
        if (opened) ShowProtocolLogs(index.root.path());
        ASSERT_EQ(opened, 0) << "the study opens";

        // The first protocol: the "down" picture on the left, the "across" picture on the right.
        const bool split = Eventually([&] { return !(shot = GrabScreen(png)).isNull() && PicturesOf(shot).SideBySide(); }, 40);
        if (!split || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(shot, "korvia-protocol-split.png");
        if (!split) ShowProtocolLogs(index.root.path());
        ASSERT_TRUE(split) << "not laid out by the server's first protocol; see /tmp/korvia-protocol-split.png";
    }

    // oleOpenStudy5's numbers after the list: layout, ShowStudyManager, CloseCurWindow,
    // FindRelatedStudies, NumPriors, ApplyHP; and what runs once the viewer is up, before the open.
    std::string openFlags = "0 0 0 0 0 0 0 0 1";
    std::function<void()> beforeOpen;
    IndexRoot index;
    const fs::path store = index.root.path() / "protocols";
    const fs::path png = index.root.path() / "screen.png";
    std::optional<korvia::platform::Process> server;
    std::optional<korvia::test::Xvfb> x;
    std::optional<korvia::test::AutomatedProgram> viewer;
    QImage shot;
};

TEST_F(ProtocolProgram, AStudyOpensLaidOutByTheServersProtocolAndTheListAppliesAnother) {
    Start();
    if (HasFatalFailure() || IsSkipped()) return;
    // The studies the engine matched against, as logged: the study's element of the installed
    // template, every value as the study holds it.
    std::string studies;
    for (const auto& e : fs::recursive_directory_iterator(index.root.path()))
        if (e.path().filename() == "HP_STUDY_INFO_LIST_LOG.XML") {
            std::stringstream text;
            text << std::ifstream(e.path()).rdbuf();
            studies = text.str();
        }
    EXPECT_NE(studies.find("<StudyInfo StudyInstanceUID=\"" + kStudy +
                           "\" Modality=\"MR\" StudyDate=\"20240405\" StudyTime=\"101530.25\" Laterality=\"\" "
                           "AnatomicRegion=\"\" StudyDescription=\"BRAIN\" ManufacturersName=\"\"/>"),
              std::string::npos)
        << studies;
    // Protocols > Protocol Builder: the engine's list, and "Stacked" chosen from it.
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "no text reader for the menus";
    using korvia::test::XInput;
    const QImage before = GrabScreen(png);
    // The tiles count the study's two series, not the protocol's display sets beside them.
    {
        std::string overlay;
        for (int threshold : {-1, 160})
            for (const auto& w : korvia::test::ReadWords(before, before.rect(), index.root.path(), true, threshold))
                overlay += w.text + " ";
        const std::regex counted(R"(Se\s*:\s*\d+\s*/\s*(\d+))");
        std::vector<std::string> totals;
        for (std::sregex_iterator m(overlay.begin(), overlay.end(), counted), end; m != end; ++m) totals.push_back((*m)[1]);
        EXPECT_FALSE(totals.empty()) << overlay;
        for (const std::string& total : totals) EXPECT_EQ(total, "2") << overlay;
    }
    // the menu's box under its title (the thumbnails left of it may still be filling in meanwhile)
    const std::optional<QRect> title = korvia::test::FindWord(before, QRect(0, 0, before.width(), 30), "Protocols", index.root.path());
    ASSERT_TRUE(title) << "no Protocols menu";
    ASSERT_TRUE(XInput::Key("alt+p"));
    std::optional<QRect> builder;
    QImage menu;
    ASSERT_TRUE(Eventually(
        [&] {
            menu = GrabScreen(png);
            const QRect right(title->left() - 10, 0, menu.width() - title->left() + 10, menu.height());
            const QRect opened = korvia::test::ChangedBox(before.copy(right), menu.copy(right)).translated(right.topLeft());
            builder = opened.isEmpty() ? std::nullopt : korvia::test::FindWord(menu, opened, "Protocol Builder", index.root.path());
            return builder.has_value();
        },
        20))
        << "no Protocol Builder entry in the Protocols menu";
    ASSERT_TRUE(XInput::Click(builder->center()));
    std::optional<QRect> stacked, splitEntry;
    ASSERT_TRUE(Eventually(
        [&] {
            const QImage sub = GrabScreen(png);
            const QRect right(builder->right(), std::max(0, builder->top() - 100), 500, 400);
            stacked = korvia::test::FindWord(sub, right, "Stacked", index.root.path());
            splitEntry = korvia::test::FindWord(sub, right, "Split", index.root.path());
            if (!stacked || !splitEntry) korvia::test::KeepPicture(sub, "korvia-protocol-menu.png");
            return stacked && splitEntry;
        },
        20))
        << "the list lacks a protocol; see /tmp/korvia-protocol-menu.png";
    ASSERT_TRUE(XInput::Click(stacked->center()));

    // "Stacked": "across" above "down".
    const bool stackedShown = Eventually([&] { return !(shot = GrabScreen(png)).isNull() && PicturesOf(shot).Stacked(); }, 20);
    if (!stackedShown || !Env("KORVIA_KEEP_SCREEN").empty()) korvia::test::KeepPicture(shot, "korvia-protocol-stacked.png");
    EXPECT_TRUE(stackedShown) << "the list's protocol was not applied; see /tmp/korvia-protocol-stacked.png";

    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
    if (::testing::Test::HasFailure()) ShowProtocolLogs(index.root.path());
}

// Chooses the Protocols menu's entry and returns whether it was there and enabled (a greyed entry
// closes nothing, and its click changes nothing on screen).
bool ChooseProtocolsEntry(const fs::path& png, const fs::path& work, const char* entry) {
    using korvia::test::XInput;
    // opened by a click on its title, so that no entry is highlighted
    const QImage before = GrabScreen(png);
    const std::optional<QRect> title = korvia::test::FindWord(before, QRect(0, 0, before.width(), 24), "Protocols", work);
    if (!title || !XInput::Click(title->center())) return false;
    std::optional<QRect> found;
    QImage menu;
    const bool listed = Eventually(
        [&] {
            menu = GrabScreen(png);
            const QRect opened = korvia::test::ChangedBox(before, menu);
            found = opened.isEmpty() ? std::nullopt : korvia::test::FindWord(menu, opened.adjusted(-4, -4, 4, 4), entry, work);
            return found.has_value();
        },
        20);
    if (!listed) {
        korvia::test::KeepPicture(menu, "korvia-protocols-menu.png");
        XInput::Key("Escape");
        return false;
    }
    // greyed text is drawn light: its darkest pixel stays far from the enabled entries' black
    int darkest = 255;
    for (int y = found->top(); y <= found->bottom(); ++y)
        for (int x = found->left(); x <= found->right(); ++x) darkest = std::min(darkest, qGray(menu.pixel(x, y)));
    if (darkest > 100) {
        korvia::test::KeepPicture(menu, "korvia-protocols-menu.png");
        XInput::Key("Escape");
        return false;
    }
    return XInput::Click(found->center());
}

// A protocol of two layouts, both holding the study's series: right after the study opened laid
// out by the first, Next Layout shows the second and Previous Layout the first again.
TEST_F(ProtocolProgram, NextAndPreviousLayoutStepThroughTheLayoutsOfTheProtocolOpened) {
    const std::string uid = "d4444444-4444-4444-8444-444444444444";
    const std::string residual = pt::Group(pt::Screen(1, 1, pt::Residual()), true);
    // the second layout shows "across" at a window of its own: 1024 wide at 512, half the files'
    const std::string narrow = "<ChoiceDisplaySet><DisplaySet Description='' ImageSetNumber='1'><FilterOperationsSequence>" +
                               SeriesFilter("across") +
                               "</FilterOperationsSequence><PresentationIntent WindowWidth='1024' WindowCenter='512'>"
                               "<ImageBoxDimensions Rows='1' Columns='1'/><DisplaySetPatientOrientation/></PresentationIntent>"
                               "<MatchingImages/></DisplaySet></ChoiceDisplaySet>";
    const std::string two = pt::Protocol(
        "Pair", "",
        pt::Group(pt::Screen(1, 2, pt::DisplaySet(1, SeriesFilter("down")) + pt::DisplaySet(1, SeriesFilter("across")))) +
            pt::Group(pt::Screen(2, 1, narrow + pt::DisplaySet(1, SeriesFilter("down")))) + residual,
        "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", uid);
    // The greys a quarter and three quarters across the "across" picture (values 512 and 1536),
    // beside the display's linear window ((v - (c - 0.5)) / (w - 1) + 0.5, clamped).
    auto quarterGreys = [](const QImage& s) {
        const std::optional<QPoint> at = PictureAt(s, true);
        if (!at) return std::pair{-1, -1};
        auto grey = [&](int x) { return qGray(s.pixel(x, at->y())); };
        int left = at->x(), right = at->x();
        while (right + 1 < s.width() && grey(right + 1) >= grey(right)) ++right;
        while (left > 0 && grey(left - 1) <= grey(left) && grey(left - 1) > 2) --left;
        return std::pair{grey(left + (right - left) / 4), grey(left + (right - left) * 3 / 4)};
    };
    auto expected = [](double centre, double width) {
        auto shade = [&](double v) {
            return static_cast<int>(std::clamp((v - (centre - 0.5)) / (width - 1) + 0.5, 0.0, 1.0) * 255);
        };
        return std::pair{shade(512), shade(1536)};
    };
    auto near = [](std::pair<int, int> shown, std::pair<int, int> wanted) {
        return std::abs(shown.first - wanted.first) <= 20 && std::abs(shown.second - wanted.second) <= 20;
    };
    Start({{1, 1, true, "across"}, {2, 1, false, "down"}}, {{uid, two}});
    if (HasFatalFailure() || IsSkipped()) return;
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "no text reader for the menus";
    const fs::path work = index.root.path();
    ASSERT_TRUE(ChooseProtocolsEntry(png, work, "Next Layout")) << "Next Layout is missing or greyed; see /tmp/korvia-protocols-menu.png";
    const bool stacked = Eventually([&] { return !(shot = GrabScreen(png)).isNull() && PicturesOf(shot).Stacked(); }, 20);
    if (!stacked) korvia::test::KeepPicture(shot, "korvia-protocol-next.png");
    ASSERT_TRUE(stacked) << "Next Layout did not show the second layout; see /tmp/korvia-protocol-next.png";
    // the layout's own window: the upper values white, the lower ones far brighter than at the
    // files' window (the picture is smaller here, with margins: its quarter is read less exactly)
    {
        const std::pair<int, int> shown = quarterGreys(shot), wanted = expected(512, 1024), files = expected(1024, 2048);
        EXPECT_GE(shown.second, wanted.second - 5) << ::testing::PrintToString(shown);
        EXPECT_GT(shown.first, files.first + 20) << ::testing::PrintToString(shown);
    }
    ASSERT_TRUE(ChooseProtocolsEntry(png, work, "Previous Layout")) << "see /tmp/korvia-protocols-menu.png";
    const bool split = Eventually([&] { return !(shot = GrabScreen(png)).isNull() && PicturesOf(shot).SideBySide(); }, 20);
    if (!split) korvia::test::KeepPicture(shot, "korvia-protocol-previous.png");
    EXPECT_TRUE(split) << "Previous Layout did not show the first layout; see /tmp/korvia-protocol-previous.png";
    EXPECT_TRUE(near(quarterGreys(shot), expected(1024, 2048)))
        << "the files' window: " << ::testing::PrintToString(quarterGreys(shot)) << " for "
        << ::testing::PrintToString(expected(1024, 2048));
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// Two display sets of one series, each matching one of its images by instance number: each view
// shows its own image, the second image on the left and the first on the right.
// Opened with protocols and one prior to find, the viewer waits for the related-study search in
// its animated box, titled with string 504, and goes on once the search has ended.
TEST_F(ProtocolProgram, TheRelatedStudySearchIsWaitedForInTheAnimatedBox) {
    openFlags = "0 0 0 0 0 0 1 1 1";
    std::atomic<bool> seen{false}, stop{false};
    std::thread watch;
    beforeOpen = [&] {
        watch = std::thread([&] {
            // the box stays at least its closing moment (200 ms): the window tree is read more often
            while (!stop && !seen)
                if (korvia::test::ToolOutput("xwininfo -root -tree").find("Searching for related studies") != std::string::npos)
                    seen = true;
        });
    };
    Start();
    stop = true;
    if (watch.joinable()) watch.join();
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_TRUE(seen) << "no waiting box while the related studies were searched";
}

TEST_F(ProtocolProgram, DisplaySetsOfOneSeriesShowTheImagesEachMatched) {
    auto instance = [](int number) {
        return SeriesFilter("mixed") + "<FilterOperation Category='c' Attribute='ImageNumber' Operator='EQUALS' Value='" +
               std::to_string(number) + "'/>";
    };
    const std::string uid = "c3333333-3333-4333-8333-333333333333";
    const std::string residual = pt::Group(pt::Screen(1, 1, pt::Residual()), true);
    const std::string subsets =
        pt::Protocol("Subsets", "", pt::Group(pt::Screen(1, 2, pt::DisplaySet(1, instance(2)) + pt::DisplaySet(1, instance(1)))) + residual,
                     "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", uid);
    // Start() sees the second image ("down") left of the first ("across"): the views would both
    // start at the series' first image if they showed the stored series.
    Start({{3, 1, true, "mixed"}, {3, 2, false, "mixed"}}, {{uid, subsets}});
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// Protocols > Protocol Builder opens the builder on a copy of the protocol in use, the layout on
// screen captured into it; the page navigator steps through its pages, a look made in the
// appearance editor goes to a viewport through its menu, and Finish saves the renamed copy on the
// protocol server.
TEST_F(ProtocolProgram, TheBuilderOpensOnTheProtocolInUseAndFinishSavesItsCopyOnTheServer) {
    Start();
    if (HasFatalFailure() || IsSkipped()) return;
    if (!korvia::test::CanReadText()) GTEST_SKIP() << "no text reader for the menus";
    using korvia::test::XInput;
    const fs::path work = index.root.path();
    auto find = [&](const QImage& image, const QRect& area, const char* text) { return korvia::test::FindWord(image, area, text, work); };
    auto keep = [&](const QImage& image, const char* name) {
        korvia::test::KeepPicture(image, name);
        return "; see " + korvia::test::KeptPicturePath(name);
    };

    // The toolbar's Protocol Builder button (the menu's entry of that name holds the protocol
    // list), in the second bar's overflow at its right end.
    const QImage before = GrabScreen(png);
    const QRect frame = korvia::test::Drawn(before);
    ASSERT_TRUE(XInput::Click(QPoint(frame.right() - 14, 127)));
    std::optional<QRect> entry;
    QImage overflow;
    ASSERT_TRUE(Eventually(
        [&] {
            overflow = GrabScreen(png);
            const QRect opened = korvia::test::ChangedBox(before, overflow);
            entry = opened.isEmpty() ? std::nullopt : find(overflow, opened.adjusted(-4, -4, 4, 4), "Builder");
            return entry.has_value();
        },
        20))
        << "no Protocol Builder button" << keep(overflow, "korvia-builder-bar.png");
    // the overflow's entry opens the button's own menu, whose first entry is the button's command
    ASSERT_TRUE(XInput::Click(entry->center()));
    std::optional<QRect> command;
    QImage sub;
    ASSERT_TRUE(Eventually(
        [&] {
            sub = GrabScreen(png);
            const QRect opened = korvia::test::ChangedBox(overflow, sub);
            command = opened.isEmpty() ? std::nullopt : find(sub, opened.adjusted(-4, -4, 4, 4), "Protocol Builder");
            return command.has_value();
        },
        20))
        << "the button's menu did not open" << keep(sub, "korvia-builder-bar.png");
    ASSERT_TRUE(XInput::Click(command->center()));

    // The wizard's window: its navigator's Preview button and page buttons, drawn over the frame.
    std::optional<QRect> matching;
    QImage wizard;
    QRect window;
    auto read = [&] {
        std::string all;
        for (const auto& w : korvia::test::ReadWords(wizard, window, work)) all += w.text + " ";
        return all;
    };
    const bool opened = Eventually(
        [&] {
            wizard = GrabScreen(png);
            window = korvia::test::ChangedBox(before, wizard);
            if (window.width() < 400) return false;
            matching = find(wizard, window, "matching");
            return matching && find(wizard, window, "Preview") && find(wizard, window, "description:");
        },
        30);
    ASSERT_TRUE(opened) << "the builder did not open on its definition page: " << read()
                        << keep(wizard, "korvia-builder-open.png");
    EXPECT_GT(korvia::test::Changed(before, wizard, wizard.rect()), 100000) << "a window of its own";

    // Data matching: the layouts of the protocol in use, then Saving.
    ASSERT_TRUE(XInput::Click(matching->center()));
    std::optional<QRect> saving;
    ASSERT_TRUE(Eventually(
        [&] {
            wizard = GrabScreen(png);
            saving = find(wizard, window, "Saving");
            return saving && find(wizard, window, "New layout");
        },
        20))
        << "no layouts page" << keep(wizard, "korvia-builder-layouts.png");
    // Image appearance: a new look made in its editor, Full viewport and then Pixel to pixel,
    // keeps pixel for pixel; the first viewport takes it from its menu.
    {
        const std::optional<QRect> tab = find(wizard, window, "appearance");
        const std::optional<QRect> rowsLabel = find(wizard, window, "Rows");
        const std::optional<QRect> preview = find(wizard, window, "Preview");
        ASSERT_TRUE(tab && rowsLabel && preview) << read() << keep(wizard, "korvia-builder-layouts.png");
        const QImage untabbed = wizard;
        ASSERT_TRUE(XInput::Click(tab->center()));
        ASSERT_TRUE(Eventually([&] { return korvia::test::Changed(untabbed, wizard = GrabScreen(png), window) > 100; }, 20))
            << "no appearance page" << keep(wizard, "korvia-builder-appearance.png");
        // a double click on the list's empty place below its rows opens the editor on a new look
        const QImage tabbed = wizard;
        ASSERT_TRUE(XInput::Click(QPoint(tab->center().x(), preview->top() - 30), XInput::Left, 2));
        std::optional<QRect> full, pixel, cancel;
        QImage editor;
        QRect box;
        ASSERT_TRUE(Eventually(
            [&] {
                editor = GrabScreen(png);
                box = korvia::test::ChangedBox(tabbed, editor);
                if (box.width() < 200) return false;
                full = find(editor, box, "Full");
                pixel = find(editor, box, "Pixel");
                cancel = find(editor, box, "Cancel");
                return full && pixel && cancel;
            },
            20))
            << "no appearance editor: " << [&] {
                   std::string all;
                   for (const auto& w : korvia::test::ReadWords(editor, box, work)) all += w.text + " ";
                   return all;
               }() << keep(editor, "korvia-builder-appearance.png");
        ASSERT_TRUE(XInput::Click(full->center()));
        ASSERT_TRUE(XInput::Click(pixel->center()));
        // OK stands left of Cancel
        ASSERT_TRUE(XInput::Click(QPoint(cancel->left() - 60, cancel->center().y())));
        ASSERT_TRUE(Eventually([&] { return !find(wizard = GrabScreen(png), box, "Full"); }, 20))
            << "the editor did not close" << keep(wizard, "korvia-builder-appearance.png");
        // the first viewport: below the rows and columns, left of the grid's middle
        const QPoint viewport(rowsLabel->left() + 60, (rowsLabel->bottom() + tab->top()) / 2);
        const QImage unmenued = GrabScreen(png);
        ASSERT_TRUE(XInput::Click(viewport, XInput::Right));
        std::optional<QRect> look;
        QImage menu;
        QRect opened;
        ASSERT_TRUE(Eventually(
            [&] {
                menu = GrabScreen(png);
                opened = korvia::test::ChangedBox(unmenued, menu).adjusted(-4, -4, 4, 4);
                look = opened.width() < 20 ? std::nullopt : find(menu, opened, "Zoom");
                return look.has_value();
            },
            20))
            << "the viewport's menu has no pixel-for-pixel look" << keep(menu, "korvia-builder-appearance.png");
        ASSERT_TRUE(XInput::Click(look->center()));
        ASSERT_TRUE(Eventually([&] { return !find(wizard = GrabScreen(png), opened, "Close"); }, 20))
            << "the menu stayed" << keep(wizard, "korvia-builder-appearance.png");
    }

    // a new layout goes in before the residual one
    const std::optional<QRect> newLayout = find(wizard, window, "New layout");
    ASSERT_TRUE(newLayout);
    const QImage layouts = wizard;
    ASSERT_TRUE(XInput::Click(newLayout->center()));
    // its row, highlighted, is drawn in the list (what the server gets is checked below)
    ASSERT_TRUE(Eventually([&] { return korvia::test::Changed(layouts, wizard = GrabScreen(png), window) > 500; }, 20))
        << "no new layout in the list" << keep(wizard, "korvia-builder-layouts.png");
    // its name opened for typing: Return keeps it
    ASSERT_TRUE(XInput::Key("Return"));
    // A drag from the new row onto the first leaves the new layout chosen (rows are not dragged
    // about), so "Move layout up" then puts it first; the default names follow the places.
    // the list stands above the New layout button, as wide as it: the new row is the highlighted
    // one, the first row the one above it
    std::optional<QRect> up;
    QPoint firstRow, newRow;
    ASSERT_TRUE(Eventually(
        [&] {
            wizard = GrabScreen(png);
            up = find(wizard, window, "Move layout up");
            const int x = newLayout->right() - 10;
            auto highlighted = [&](int y) {
                const QColor c = wizard.pixelColor(x, y);
                return c.blue() > c.red() + 60;
            };
            int top = window.top() + 30;
            while (top < newLayout->top() && !highlighted(top)) ++top;
            int bottom = top;
            while (bottom + 1 < newLayout->top() && highlighted(bottom + 1)) ++bottom;
            if (!up || top >= newLayout->top() || bottom - top < 6) return false;
            newRow = QPoint(newLayout->left() + 30, (top + bottom) / 2);
            firstRow = newRow - QPoint(0, bottom - top + 1);
            return true;
        },
        20))
        << "the layouts list: " << read() << keep(wizard, "korvia-builder-layouts.png");
    ASSERT_TRUE(XInput::Drag(newRow, firstRow, XInput::Left));
    const QImage dragged = GrabScreen(png);
    ASSERT_TRUE(XInput::Click(up->center()));
    ASSERT_TRUE(Eventually([&] { return korvia::test::Changed(dragged, wizard = GrabScreen(png), window) > 100; }, 20))
        << "the new layout did not move up" << keep(wizard, "korvia-builder-layouts.png");
    ASSERT_TRUE(XInput::Click(saving->center()));
    std::optional<QRect> nameLabel;
    ASSERT_TRUE(Eventually(
        [&] {
            wizard = GrabScreen(png);
            nameLabel = find(wizard, window, "name:");
            return nameLabel && find(wizard, window, "Finish");
        },
        20))
        << "no saving page" << keep(wizard, "korvia-builder-saving.png");

    // Another user's protocol: the copy goes to the server as a new one, under a new name.
    ASSERT_TRUE(XInput::Click(QPoint(nameLabel->right() + 60, nameLabel->center().y())));
    ASSERT_TRUE(XInput::Key("ctrl+a"));
    ASSERT_TRUE(XInput::Type("Built"));
    const std::optional<QRect> finish = find(GrabScreen(png), window, "Finish");
    ASSERT_TRUE(finish);
    ASSERT_TRUE(XInput::Click(finish->center()));
    auto stored = [&] {
        for (const auto& e : fs::directory_iterator(store / "protocols")) {
            std::ifstream in(e.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("Name=\"Built\"") != std::string::npos) return text;
        }
        return std::string();
    };
    const bool saved = Eventually([&] { return !stored().empty(); }, 30);
    if (!saved) ShowProtocolLogs(work);
    ASSERT_TRUE(saved) << "the server has no protocol \"Built\"" << keep(GrabScreen(png), "korvia-builder-finish.png");
    const std::string text = stored();
    EXPECT_NE(text.find("CreationDateAndTime="), std::string::npos) << text;
    // stored for the viewer's login, not the account the program runs as, and the save was told
    // as one (the wizard closed without asking whether to leave after a failure)
    EXPECT_NE(text.find("CreatedBy=\"" + std::string(kAutomationUser) + "\""), std::string::npos) << text;
    EXPECT_EQ(text.find("SOPInstanceUID"), std::string::npos) << "matched images stay out";
    EXPECT_LT(text.find("Description=\"Layout 2\""), text.find("<ResidualPresentationGroup")) << text;
    // The new blank layout went first; after it the layout on screen, captured in the place of
    // the one shown: one screen of 1 x 2, its display sets selecting the two series again by
    // their descriptions, with the views' look.
    EXPECT_EQ(text.find("<PresentationGroup Description=\"Layout 1\"><ScreenSequence><Screen Rows=\"1\" Columns=\"1\">"),
              text.find("<PresentationGroup "))
        << text;
    EXPECT_NE(text.find("<PresentationGroup Description=\"Layout 2\"><ScreenSequence><Screen Rows=\"1\" Columns=\"2\">"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("<PresentationGroup Description=\"G\""), std::string::npos) << "the shown layout was replaced";
    EXPECT_NE(text.find("Attribute=\"SeriesDescription\" Operator=\"EQUALS\" Value=\"across\""), std::string::npos);
    EXPECT_NE(text.find("<PresentationIntent "), std::string::npos) << "the views' look";
    EXPECT_NE(text.find("Zoom=\"PIXEL_FOR_PIXEL\""), std::string::npos) << "the look made in the builder";
    // the wizard is gone
    EXPECT_TRUE(Eventually([&] { return !find(GrabScreen(png), window, "name:"); }, 20));
    EXPECT_EQ(viewer->Process().waitMs(0), -1) << "still running";
}

// alice (a Korvia login through PAM, not the account the program runs as) at the real program
// under X, over a two-series CT and the protocol server; each test stores its protocols with
// Start() and goes on from the study manager's list.
class AliceSession : public ::testing::Test {
protected:
    struct Stored {
        std::string creator, text, associatedWith;  // stored on the creator's behalf
    };
    ~AliceSession() override {
        session.reset();
        x.reset();
        if (server && server->End(false)) server->Wait();
    }
    void Start(const std::vector<Stored>& protocols,
               std::vector<korvia::test::RampSlice> slices = {Ramp({1, 1, true, "across"}, true),
                                                              Ramp({2, 1, false, "down"}, true)}) {
        if (!korvia::test::Xvfb::Installed() || !korvia::test::XInput::Installed() || !korvia::test::PamAccounts::Installed() ||
            !fs::exists("/usr/bin/dump2dcm") || !korvia::test::CanReadText() || !SqliteDriverInstalled())
            GTEST_SKIP() << "needs Xvfb, xdotool, pam_wrapper, dcmtk, tesseract and the SQLite ODBC driver";
        ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated({{"Audit Level", 0}}));  // no audit service runs here
        korvia::test::StoreRampSlices(index, slices);
        if (HasFatalFailure()) return;
        auto started = korvia::test::StartReadyServer({Env("KORVIA_HPSERVER"), "--folder", store.string(), "--host",
                                                       "127.0.0.1", "--port", "0", "--admin", "hpadmin"});
        server = std::move(started.process);
        ASSERT_TRUE(server);
        ASSERT_FALSE(started.port.empty()) << started.said;
        // the address the Options page makes of the remoting host and channel
        const std::string address = "tcp://127.0.0.1:" + started.port + "/VisualizationServices/HangingProtocols";
        for (const Stored& protocol : protocols) {
            korvia::protocols::HPServerBridge bridge(address, true);
            bridge.SetRequester(protocol.creator);
            auto list = pt::Parse(pt::List(protocol.text));
            bridge.SaveProtocols(list.Get());
            if (!protocol.associatedWith.empty()) {
                bridge.SetRequester("hpadmin");
                bridge.AssociateUserWithProtocol(protocol.associatedWith,
                                                 korvia::protocols::GetAttribute(
                                                     korvia::protocols::SelectSingleNode(list->Root(), "hp:Protocol"), "UID")
                                                     .value_or(""));
            }
        }
        auto settings = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, korvia::sitebase::kSettingsKey);
        ASSERT_TRUE(settings);
        ASSERT_FALSE(settings->SetString("Hanging Protocol Server", address));
        ASSERT_FALSE(settings->SetDword("Disable Hanging Protocol Server", 0));

        x.emplace("1280x1024x24");
        ASSERT_TRUE(x->Running());
        ::unsetenv("QT_QPA_PLATFORM");
        session.emplace(Env("KORVIA_PROGRAM"), [this] { return GrabScreen(png); });
        // alice logs in through the login dialog.
        session->Start();
        ASSERT_TRUE(session->Process().started());
        ASSERT_TRUE(session->AwaitLoginDialog(std::chrono::seconds(30))) << "no login dialog";
        // (the fields are looked for again until the dialog is drawn whole)
        ASSERT_TRUE(Eventually([&] { return session->TypePassword(work); }, 20)) << "the login fields were not found";
        ASSERT_TRUE(Eventually([&] { return korvia::test::Drawn(grab()).width() > 900 && find(shot.rect(), "Hang Ann"); }, 40))
            << "no study manager listing the study" << keep("korvia-scenario-hp-manager.png");
    }
    const QImage& grab() { return shot = GrabScreen(png); }
    // kept in the test's own temporary folder: copies of the program run at once
    std::string keep(const char* name) {
        korvia::test::KeepPicture(shot, name);
        return "; see " + korvia::test::KeptPicturePath(name);
    }
    // `text` in the window titled `title` that X shows beside those `before`, read in that window
    // alone once X shows it: a whole screen's reading takes seconds on a busy machine, and one of a
    // picture grabbed before the window came spent the wait without it.
    std::optional<QRect> findInNew(const std::string& title, const std::set<std::string>& before, const char* text) {
        const std::string id = korvia::test::XInput::NewWindow(title, before, 30);
        if (id.empty()) return std::nullopt;
        const QRect box = korvia::test::XInput::WindowBoxOf(id);
        std::optional<QRect> at;
        korvia::test::Eventually([&] { return (at = find(grab().rect() & (box.isEmpty() ? shot.rect() : box), text)).has_value(); }, 30);
        return at;
    }
    // dark on light, else light on dark (a highlighted row)
    std::optional<QRect> find(const QRect& area, const char* text) {
        std::optional<QRect> at = korvia::test::FindWord(shot, area, text, work);
        if (!at) at = korvia::test::FindWord(shot, area, text, work, true);
        return at;
    }
    std::string read(const QRect& area) {
        std::string all;
        for (const auto& w : korvia::test::ReadWords(shot, area, work)) all += w.text + " ";
        return all;
    }
    // The study manager's open of the study with its Hanging Protocols box on (it starts off),
    // closing the window open when it asks.
    ::testing::AssertionResult OpenWithProtocols() {
        std::optional<QRect> patient, protocols;
        if (!Eventually([&] {
                return (patient = find(grab().rect(), "Hang Ann")).has_value() && (protocols = find(shot.rect(), "Hanging Protocols"));
            }, 30))
            return ::testing::AssertionFailure() << "no study manager" << keep("korvia-scenario-hp-again.png");
        korvia::test::XInput::Click(protocols->center());
        korvia::test::XInput::Click(patient->center(), korvia::test::XInput::Left, 2);
        if (Eventually([&] { return find(grab().rect(), "Close the current window").has_value(); }, 10))
            korvia::test::XInput::Key("alt+y");
        if (!Eventually([&] { return !find(grab().rect(), "Close the current window").has_value(); }, 10))
            return ::testing::AssertionFailure() << "the question stays" << keep("korvia-scenario-hp-again.png");
        return ::testing::AssertionSuccess();
    }

    IndexRoot index;
    const fs::path work = index.root.path(), png = work / "screen.png", store = work / "protocols";
    std::optional<korvia::platform::Process> server;
    std::optional<korvia::test::Xvfb> x;
    std::optional<korvia::test::ProgramSession> session;
    QImage shot;
};

// A radiologist's road with protocols, as alice, everything through the program's keys and
// clicks: a two-series CT opens without a protocol of hers; the builder stores the layout on
// screen as her new protocol; the manager associates it, edits and updates its text, refuses to
// delete bob's and deletes hers; opened again, the study is laid out by it.
TEST_F(AliceSession, SheBuildsAssociatesOpensLaidOutEditsAndDeletesHerProtocol) {
    using korvia::test::XInput;
    Start({{"bob", TwoPaneProtocol("Bob Chest", "b0b00000-0000-4000-8000-000000000000", 2, 1, "across", "down"), ""}});
    if (HasFatalFailure() || IsSkipped()) return;
    auto stored = [&](const std::string& name) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(store / "protocols", ec)) {
            std::ifstream in(e.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("Name=\"" + name + "\"") != std::string::npos) return text;
        }
        return std::string();
    };
    // an entry of what the click before opened (a menu, a pop-up), chosen
    auto choose = [&](const QImage& before, const char* entry) {
        std::optional<QRect> at;
        const bool found = Eventually([&] {
            const QRect opened = korvia::test::ChangedBox(before, grab());
            return !opened.isEmpty() && (at = find(opened.adjusted(-4, -4, 4, 4), entry)).has_value();
        }, 20);
        return found && XInput::Click(at->center());
    };
    auto openManager = [&] {
        const QImage before = grab();
        return ChooseProtocolsEntry(png, work, "Protocol Builder") && choose(before, "Protocol Manager") &&
               Eventually([&] { return find(grab().rect(), "Bob Chest").has_value(); }, 30);
    };

    // The study opens without a protocol (the study manager's Hanging Protocols box is off).
    XInput::Click(find(shot.rect(), "Hang Ann")->center(), XInput::Left, 2);
    const bool bare = Eventually([&] {
        const Pictures p = PicturesOf(grab());
        return p.across && p.down;
    }, 40);
    ASSERT_TRUE(bare) << "the study did not open" << keep("korvia-scenario-hp-open.png") << korvia::test::Logs(work);

    // The toolbar's Protocol Builder (in the second bar's overflow): the builder on a new protocol
    // holding the layout on screen; Finish on its saving page under a name stores it.
    {
        const QImage before = grab();
        const QRect frame = korvia::test::Drawn(before);
        ASSERT_TRUE(XInput::Click(QPoint(frame.right() - 14, 127)));
        ASSERT_TRUE(choose(before, "Builder")) << "no Protocol Builder button" << keep("korvia-scenario-hp-bar.png");
        const QImage overflow = shot;
        ASSERT_TRUE(choose(overflow, "Protocol Builder")) << keep("korvia-scenario-hp-bar.png");
        std::optional<QRect> saving;
        ASSERT_TRUE(Eventually([&] { return (saving = find(grab().rect(), "Saving")).has_value(); }, 30))
            << "the builder did not open" << keep("korvia-scenario-hp-builder.png");
        XInput::Click(saving->center());
        std::optional<QRect> name;
        ASSERT_TRUE(Eventually([&] { return (name = find(grab().rect(), "name:")).has_value() && find(shot.rect(), "Finish"); }, 20))
            << keep("korvia-scenario-hp-builder.png");
        XInput::Click(QPoint(name->right() + 60, name->center().y()));
        XInput::Key("ctrl+a");
        XInput::Type("Alice Chest");
        XInput::Click(find(grab().rect(), "Finish")->center());
    }
    ASSERT_TRUE(Eventually([&] { return !stored("Alice Chest").empty(); }, 30))
        << "the built protocol is not on the server: " << read(grab().rect()) << keep("korvia-scenario-hp-finish.png")
        << korvia::test::Logs(work);
    const std::string built = stored("Alice Chest");
    EXPECT_NE(built.find("CreatedBy=\"alice\""), std::string::npos) << built;
    EXPECT_NE(built.find("Z\""), std::string::npos) << "dated with the zone";
    EXPECT_NE(built.find("Value=\"across\""), std::string::npos) << "the layout on screen: " << built;
    const std::string uid = [&] {
        const std::size_t at = built.find("UID=\"");
        return at == std::string::npos ? std::string() : built.substr(at + 5, 36);
    }();
    ASSERT_EQ(uid.size(), 36u) << built;
    // the builder closed as after a save: no question whether to leave after a failure
    EXPECT_TRUE(Eventually([&] { return !find(grab().rect(), "Finish"); }, 20)) << read(shot.rect()) << keep("korvia-scenario-hp-finish.png");

    // The manager: alice's protocol associated (Alt+S), bob's refused to her Delete (Alt+D).
    ASSERT_TRUE(openManager()) << "the manager did not list the protocols" << keep("korvia-scenario-hp-desk.png");
    // A row clicked where a settled list shows it (a list drawn anew after an association or an
    // edit holds its rows in the server's order), then seen selected: the buttons its selection
    // enables, which the keys after the click press, are enabled by then. The keys go to the
    // manager once the server says it holds the keyboard: with no window manager a click gives
    // it the focus only when the program has read the click, and keys sent before that went to
    // the window behind it.
    auto row = [&](const char* name) {
        std::optional<QRect> at;
        QImage before;
        auto around = [&] { return QRect(at->left() - 4, at->top() - 40, at->width() + 8, at->height() + 80) & before.rect(); };
        Eventually([&] {
            before = grab();
            return (at = find(before.rect(), name)).has_value() && GrabScreen(png).copy(around()) == before.copy(around());
        }, 20);
        if (!at || !XInput::Click(at->center())) return false;
        const QRect word = at->adjusted(-2, -2, 2, 2) & before.rect();
        return Eventually([&] { return grab().copy(word) != before.copy(word); }, 20) &&
               XInput::AwaitKeysIn("^Hanging Protocol Manager$");
    };
    ASSERT_TRUE(row("Alice Chest")) << keep("korvia-scenario-hp-desk.png");
    XInput::Key("alt+s");
    auto associated = [&] {
        std::ifstream in(store / "associations" / "alice.txt");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string upper = uid;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        return text.find(upper) != std::string::npos;
    };
    EXPECT_TRUE(Eventually(associated, 20)) << "not associated: " << read(grab().rect()) << keep("korvia-scenario-hp-desk.png");
    ASSERT_TRUE(row("Bob Chest"));
    std::set<std::string> before = XInput::Shown("^Korvia$");
    XInput::Key("alt+d");
    ASSERT_TRUE(findInNew("^Korvia$", before, "Are you sure")) << keep("korvia-scenario-hp-refused.png");
    ASSERT_TRUE(XInput::AwaitKeysIn("^Korvia$")) << "the question does not take the keys";
    before = XInput::Shown("^Delete Hanging Protocol Error$");
    XInput::Key("alt+y");
    EXPECT_TRUE(findInNew("^Delete Hanging Protocol Error$", before, "not allowed"))
        << "no refusal: " << read(shot.rect()) << keep("korvia-scenario-hp-refused.png");
    EXPECT_TRUE(XInput::AwaitKeysIn("^Delete Hanging Protocol Error$"));
    XInput::Key("Return");
    // the box gone first: the manager takes no click while it is up, and hands the keyboard
    // back as it closes
    EXPECT_TRUE(Eventually(
        [] { return korvia::test::RunTool("xdotool search --onlyvisible --name '^Delete Hanging Protocol Error$'") != 0; }, 20));
    EXPECT_FALSE(stored("Bob Chest").empty()) << "bob's protocol stays";

    // Edit: a comment added to the text, Update (Alt+U) stores it.
    ASSERT_TRUE(row("Alice Chest"));
    before = XInput::Shown("Edit Protocol");
    XInput::Key("alt+e");
    ASSERT_TRUE(findInNew("Edit Protocol", before, "Update"))
        << keep("korvia-scenario-hp-edit.png") << korvia::test::Logs(work);
    ASSERT_TRUE(XInput::AwaitKeysIn("Edit Protocol")) << "the editor does not take the keys";
    XInput::Key("ctrl+Home");
    XInput::Key("End");
    XInput::Key("Return");
    XInput::Type("<!-- read by alice -->");
    XInput::Key("alt+u");
    EXPECT_TRUE(Eventually([&] { return stored("Alice Chest").find("read by alice") != std::string::npos; }, 20))
        << "not updated: " << read(grab().rect()) << keep("korvia-scenario-hp-edit.png");
    EXPECT_TRUE(Eventually([&] { return !find(grab().rect(), "Save As File").has_value(); }, 20))
        << "the editor stays after Update" << keep("korvia-scenario-hp-edit.png");
    // its Close button, below the filter's Clear Filter
    if (const std::optional<QRect> clear = find(grab().rect(), "Clear Filter"))
        if (const std::optional<QRect> close = find(QRect(clear->left() - 20, clear->bottom(), 200, 80), "Close"))
            XInput::Click(close->center());
    ASSERT_TRUE(Eventually([&] { return !find(grab().rect(), "Hanging protocol list").has_value(); }, 20))
        << keep("korvia-scenario-hp-edit.png");

    // The study again, from the study manager (which offers to close the window open): laid out
    // by alice's protocol, named in the status bar.
    {
        std::optional<QRect> manager;
        ASSERT_TRUE(Eventually([&] { return (manager = find(QRect(0, 24, 200, 80), "Study")).has_value(); }, 20))
            << keep("korvia-scenario-hp-again.png");
        XInput::Click(manager->center());
        ASSERT_TRUE(OpenWithProtocols());
    }
    const bool laidOut = Eventually([&] {
        const QImage s = grab();
        const QRect frame = korvia::test::Drawn(s);  // the status bar along its bottom
        return PicturesOf(s).across && PicturesOf(s).down && find(QRect(0, frame.bottom() - 40, s.width(), 44), "Alice Chest");
    }, 40);
    EXPECT_TRUE(laidOut) << "not laid out by alice's protocol: " << read(shot.rect()) << keep("korvia-scenario-hp-laid.png")
                         << korvia::test::Logs(work);

    // Delete (Alt+D, confirmed) takes her protocol off the server.
    ASSERT_TRUE(openManager()) << keep("korvia-scenario-hp-desk.png");
    ASSERT_TRUE(row("Alice Chest"));
    before = XInput::Shown("^Korvia$");
    XInput::Key("alt+d");
    ASSERT_TRUE(findInNew("^Korvia$", before, "Are you sure")) << keep("korvia-scenario-hp-delete.png");
    ASSERT_TRUE(XInput::AwaitKeysIn("^Korvia$")) << "the question does not take the keys";
    XInput::Key("alt+y");
    EXPECT_TRUE(Eventually([&] { return stored("Alice Chest").empty(); }, 20)) << read(grab().rect()) << keep("korvia-scenario-hp-delete.png");
    EXPECT_FALSE(stored("Bob Chest").empty());
    EXPECT_EQ(session->Process().waitMs(0), -1) << "still running";
}

// Right after the study manager opened the study laid out by a protocol of two layouts, the
// window is the active one: Next Layout is enabled and shows the second layout, Previous the
// first again (the study manager hid without giving the frame back its activation before).
TEST_F(AliceSession, NextAndPreviousLayoutWorkRightAfterTheStudyManagersOpen) {
    std::string pair = pt::Protocol(
        "Pair", "",
        pt::Group(pt::Screen(1, 2, pt::DisplaySet(1, SeriesFilter("down")) + pt::DisplaySet(1, SeriesFilter("across")))) +
            pt::Group(pt::Screen(2, 1, pt::DisplaySet(1, SeriesFilter("across")) + pt::DisplaySet(1, SeriesFilter("down")))) +
            pt::Group(pt::Screen(1, 1, pt::Residual()), true),
        "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", "d5555555-5555-4555-8555-555555555555");
    pair.replace(pair.find("Modality='MR' StudyDescription='BRAIN'"), 38, "Modality='CT' StudyDescription='CHEST'");
    Start({{"hpadmin", pair, "alice"}});
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(OpenWithProtocols());
    ASSERT_TRUE(Eventually([&] { return PicturesOf(grab()).SideBySide(); }, 40)) << "not laid out" << keep("korvia-scenario-hp-pair.png");
    ASSERT_TRUE(ChooseProtocolsEntry(png, work, "Next Layout")) << "Next Layout greyed; see /tmp/korvia-protocols-menu.png";
    EXPECT_TRUE(Eventually([&] { return PicturesOf(grab()).Stacked(); }, 20)) << keep("korvia-scenario-hp-pair.png");
    ASSERT_TRUE(ChooseProtocolsEntry(png, work, "Previous Layout")) << "see /tmp/korvia-protocols-menu.png";
    EXPECT_TRUE(Eventually([&] { return PicturesOf(grab()).SideBySide(); }, 20)) << keep("korvia-scenario-hp-pair.png");
}

// A patient of three CT studies over five years, "Compare" (the current study and its first
// prior side by side) on the server, stored by the administrator for `associatedWith`; the newest
// study opened from the study manager with Hanging Protocols ticked and Priors 3.
class AlicesPriors : public AliceSession {
protected:
    void OpenNewest(const std::string& associatedWith) {
        std::string compare = pt::Protocol(
            "Compare", pt::ImageSet(pt::TimeBased(2, "FIRST_PRIOR")),
            pt::Group(pt::Screen(1, 2, pt::DisplaySet(2) + pt::DisplaySet(1))) + pt::Group(pt::Screen(1, 1, pt::Residual()), true),
            "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'", "e6666666-6666-4666-8666-666666666666");
        compare.replace(compare.find("Modality='MR' StudyDescription='BRAIN'"), 38, "Modality='CT' StudyDescription='CHEST'");
        auto study = [](const std::string& year, bool across) {
            korvia::test::RampSlice slice = Ramp({1, 1, across, across ? "across" : "down"}, true);
            slice.study = kStudy + "." + year;
            slice.series = slice.study + ".1";
            slice.attributes += "(0008,0050) SH [ACC" + year + "]\n";
            slice.date = year + "0405";
            return slice;
        };
        Start({{"hpadmin", compare, associatedWith}}, {study("2024", true), study("2021", false), study("2019", false)});
        if (HasFatalFailure() || IsSkipped()) return;
        using korvia::test::XInput;
        std::optional<QRect> current, protocols, priors;
        ASSERT_TRUE(Eventually([&] {
            return (current = find(grab().rect(), "ACC2024")).has_value() && (protocols = find(shot.rect(), "Hanging Protocols"));
        }, 30)) << "no study manager" << keep("korvia-scenario-hp-priors.png");
        XInput::Click(protocols->center());
        ASSERT_TRUE(Eventually([&] { return (priors = find(grab().rect(), "Priors")).has_value(); }, 20)) << keep("korvia-scenario-hp-priors.png");
        XInput::Click(priors->center());
        for (int i = 0; i < 3; ++i) XInput::Key("Up");
        XInput::Key("Tab");
        ASSERT_TRUE(Eventually([&] { return find(grab().rect(), "Priors: 3").has_value(); }, 20)) << keep("korvia-scenario-hp-priors.png");
        XInput::Click(current->center(), XInput::Left, 2);
    }
};

// Her protocol asks for the first prior: the prior ("down", 2021) on the left beside the current
// study ("across", 2024) on the right, the protocol named in the status bar.
TEST_F(AlicesPriors, HerProtocolShowsThePriorItAsksForBesideTheCurrentStudy) {
    OpenNewest("alice");
    if (HasFatalFailure() || IsSkipped()) return;
    const bool laidOut = Eventually([&] {
        const QImage s = grab();
        const QRect frame = korvia::test::Drawn(s);
        return PicturesOf(s).SideBySide() && find(QRect(0, frame.bottom() - 40, s.width(), 44), "Compare");
    }, 60);
    if (!Env("KORVIA_KEEP_SCREEN").empty()) keep("korvia-scenario-hp-priors.png");
    EXPECT_TRUE(laidOut) << "the prior is not shown beside the current study: " << read(shot.rect())
                         << keep("korvia-scenario-hp-priors.png") << korvia::test::Logs(work);
    EXPECT_EQ(session->Process().waitMs(0), -1) << "still running";
}

// No protocol of hers: the failed application is told (the server's answer in its details), and
// OK opens the window without a protocol on the study opened, the priors kept back.
TEST_F(AlicesPriors, WithoutAProtocolOfHersTheCurrentStudyOpensAndSheIsTold) {
    using korvia::test::XInput;
    OpenNewest("");
    if (HasFatalFailure() || IsSkipped()) return;
    std::optional<QRect> told;
    ASSERT_TRUE(Eventually([&] { return (told = find(grab().rect(), "Failed to load studies")).has_value(); }, 60))
        << "not told" << keep("korvia-scenario-hp-priors.png") << korvia::test::Logs(work);
    XInput::Key("Return");
    const bool opened = Eventually([&] {
        const Pictures p = PicturesOf(grab());
        return p.across && !p.down;
    }, 40);
    if (!Env("KORVIA_KEEP_SCREEN").empty()) keep("korvia-scenario-hp-priors.png");
    EXPECT_TRUE(opened) << "not the current study alone" << keep("korvia-scenario-hp-priors.png");
    EXPECT_EQ(session->Process().waitMs(0), -1) << "still running";
}

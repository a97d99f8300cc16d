#include <gtest/gtest.h>

#include <QImage>

#include <set>

#include <chrono>
#include <future>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "AutomatedProgram.h"
#include "IndexSupport.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/test/Screen.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"
#include "korvia/test/XInput.h"
#include "korvia/test/Xvfb.h"
#include "korvia/test/KeptPictures.h"

using korvia::test::Colours;
using korvia::test::Drawn;
using korvia::test::Env;
using korvia::test::Eventually;
using korvia::test::InkColumns;
using korvia::test::Peer;

namespace {

// A data root as the installation leaves it: the workstation's own AE title is set.
void ConfigureRoot() {
    auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                     "Software\\Korvia Medical\\Korvia\\Settings");
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->SetString("AE Title", "KORVIAVIEW"));
}

// What the data root's logs of one category hold.
std::string LogText(const std::filesystem::path& root, const std::string& suffix) {
    std::string text;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().ends_with(suffix)) {
            std::ifstream in(it->path());
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    return text;
}

}  // namespace

// Started for automation, the viewer stays hidden until a client asks for its window; the
// administrator's automatic login spares the login dialog.
TEST(Program, DrawsItsMenusToolbarAndStatusBarUnderXWhenAnAutomationClientShowsIt) {
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    korvia::test::TempRoot root;
    ConfigureRoot();
    ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated());
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    korvia::test::AutomatedProgram viewer;
    ASSERT_TRUE(viewer.started());
    ASSERT_TRUE(viewer.AwaitInterface()) << "the automation interface answers";
    EXPECT_EQ(viewer.Call("oleShowMainWindow 3"), 0);
    std::string png = (root.path() / "screen.png").string();
    QImage shot;
    QRect window;
    bool drawn = Eventually(
        [&] {
            if (korvia::test::RunTool(Env("KORVIA_GRAB") + " " + png) != 0 || !shot.load(QString::fromStdString(png)))
                return false;
            window = Drawn(shot);
            // Shown by the client's call, the window is laid out once more: its bars are looked
            // at once the second row of buttons is drawn.
            return window.width() > 600 && window.height() > 400 &&
                   Colours(shot, QRect(window.left(), window.top(), window.width(), 20)) > 3 &&
                   InkColumns(shot, QRect(window.left(), window.top() + 100, window.width(), 60)) > window.width() / 3;
        },
        30);
    if (!drawn && std::filesystem::exists(png)) korvia::test::KeepPicture(QImage(QString::fromStdString(png)), "korvia-viewer-screen.png");
    if (!drawn)
        for (const auto& e : std::filesystem::recursive_directory_iterator(root.path()))
            if (e.path().filename() == "MISC.LOG" || e.path().filename().string().find("DICOM") != std::string::npos) {
                std::ifstream in(e.path());
                std::string line;
                while (std::getline(in, line))
                    if (line.find_first_not_of(' ') != std::string::npos) std::cout << line << "\n";
            }
    ASSERT_TRUE(drawn) << "no window drawn; see " << korvia::test::KeptPicturePath("korvia-viewer-screen.png");
    EXPECT_GT(Colours(shot, QRect(window.left(), window.top(), window.width(), 20)), 3) << "menu bar texts";
    EXPECT_GT(Colours(shot, QRect(window.left(), window.bottom() - 20, window.width(), 18)), 3) << "status bar";
    // The main toolbar lies under the menu bar, two rows at least across the window of buttons
    // 70 pixels high, each with its picture and its caption under it.
    const QRect rows(window.left(), window.top() + 30, window.width(), 140);
    EXPECT_GT(InkColumns(shot, QRect(rows.left(), rows.top(), rows.width(), 60)), window.width() / 3) << "main toolbar buttons";
    EXPECT_GT(InkColumns(shot, QRect(rows.left(), rows.top() + 70, rows.width(), 60)), window.width() / 3) << "second row";
    EXPECT_EQ(viewer.Process().waitMs(0), -1) << "still running";
    if (::testing::Test::HasFailure() || !Env("KORVIA_KEEP_SCREEN").empty())
        korvia::test::KeepPicture(QImage(QString::fromStdString(png)), "korvia-viewer-screen.png");
}

// Without its login plug-in nobody can log in: the program says where it looked for it and
// ends once the message is confirmed.
TEST(Program, WithoutTheLoginPlugInItSaysWhereItLookedAndEnds) {
    if (!korvia::test::Xvfb::Installed() || !korvia::test::XInput::Installed() || !korvia::test::CanReadText())
        GTEST_SKIP() << "needs Xvfb, xdotool and tesseract";
    korvia::test::TempRoot root;
    ConfigureRoot();
    // An installation with the program's data files but no plug-ins.
    const std::filesystem::path build = std::filesystem::path(Env("KORVIA_PROGRAM")).parent_path().parent_path();
    const std::filesystem::path install = root.path() / "elsewhere";
    std::filesystem::create_directories(install);
    std::filesystem::create_directory_symlink(build / "share", install / "share");
    {
        auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                         "Software\\Korvia Medical\\Korvia\\Settings");
        ASSERT_TRUE(key);
        ASSERT_FALSE(key->SetString("Install Dir", install.string()));
    }
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    ::unsetenv("QT_QPA_PLATFORM");
    Peer viewer({Env("KORVIA_PROGRAM")});
    ASSERT_TRUE(viewer.started());
    const std::filesystem::path png = root.path() / "screen.png";
    QImage shot;
    std::optional<QRect> message;
    const bool told = Eventually(
        [&] {
            shot = korvia::test::GrabWith(Env("KORVIA_GRAB"), png);
            return !shot.isNull() &&
                   (message = korvia::test::FindWord(shot, Drawn(shot), "elsewhere/lib/SignOn.so", root.path()));
        },
        60);
    if (!told && !shot.isNull()) korvia::test::KeepPicture(shot, "korvia-no-signon.png");
    ASSERT_TRUE(told) << "no message naming " << (install / "lib" / "SignOn.so").string() << "; see " << korvia::test::KeptPicturePath("korvia-no-signon.png");
    // Confirmed with its default button, the keys given to the box where its text was read: on a
    // busy machine the start-up picture may still be on the screen beside the box, and the middle
    // of both is not the box. The key may come before the focus, so it is given again until the
    // program ends.
    const bool ended = Eventually(
        [&] {
            korvia::test::XInput::FocusAt(message->center());
            korvia::test::XInput::Key("Return");
            return viewer.waitMs(2000) >= 0;
        },
        60);
    EXPECT_TRUE(ended) << "the program does not end once the message is confirmed";
}

TEST(Program, ASecondStartHandsOverToTheFirstAndEnds) {
    korvia::test::TempRoot root;
    ConfigureRoot();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Peer first({Env("KORVIA_PROGRAM")});
    ASSERT_TRUE(first.started());
    auto socket = root.path() / "run" / "korvia-viewer.sock";
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(socket); }, 30));
    EXPECT_TRUE(Eventually([&] { return LogText(root.path(), "_MISC.LOG").find("kvDSXNet.so") != std::string::npos; }, 30))
        << "the data-source plug-in of the build is loaded at start-up\n"
        << LogText(root.path(), "_MISC.LOG");
    Peer second({Env("KORVIA_PROGRAM")});
    EXPECT_EQ(second.wait(20), 0);
    EXPECT_EQ(first.waitMs(0), -1) << "the first viewer runs on";
    auto key = korvia::platform::RegistryKey::Open(korvia::platform::Hive::LocalMachine,
                                                   "Software\\Korvia Medical\\Korvia\\Settings");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetDword("KorviaPID"), static_cast<std::uint32_t>(first.pid())) << "the second leaves it alone";
    // the lock a killed viewer left is taken over by the next start
    first.stop(SIGKILL);
    Peer third({Env("KORVIA_PROGRAM")});
    EXPECT_TRUE(Eventually([&] { return key->GetDword("KorviaPID") == static_cast<std::uint32_t>(third.pid()); }, 30))
        << "the start after a killed viewer runs as the first";
    EXPECT_EQ(third.waitMs(0), -1);
}

TEST(Program, TheRebuildSwitchBuildsTheIndexAgainFromTheStoreAndTellsTheOtherPrograms) {
    using namespace korvia::studyindex::test;
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    IndexRoot index;
    ConfigureRoot();
    auto place = [&](int image) {
        Attributes a = Image("1", 7, 1, image);
        fs::path folder = index.store / a[0x0020000D] / a[0x0020000E];
        fs::create_directories(folder);
        fs::path file = folder / (a[0x00080018] + ".dcm");
        MakeFile(file, a);
        return file;
    };
    {
        Toolkit toolkit;
        korvia::studyindex::DatabaseUpdater updater(index.context, index.connection);
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(updater.UpdateDatabase(place(i).string(), toolkit.app, true));
        fs::remove(index.store / "1.2.826.0.1.3680043.9.7" / "1.2.826.0.1.3680043.9.7.1" / "1.2.826.0.1.3680043.9.7.1.3.dcm");
        place(4);
    }
    ASSERT_EQ(Count(*index.db, "SELECT COUNT(*) FROM Image"), 3);

    auto rebuilt = korvia::platform::NamedEvent::Create("RebuildDatabaseEvent", korvia::platform::EventReset::Auto);
    ASSERT_TRUE(rebuilt);
    auto told = std::async(std::launch::async, [&] { return rebuilt->Wait(std::chrono::seconds(60)); });
    ASSERT_TRUE(Eventually([&] { return rebuilt->WaiterCount() == 1; }, 10));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Peer viewer({Env("KORVIA_PROGRAM"), "-rebuild"});
    ASSERT_TRUE(viewer.started());
    EXPECT_EQ(told.get(), korvia::platform::WaitResult::Signaled);
    EXPECT_EQ(Count(*index.db, "SELECT COUNT(*) FROM Image"), 4);
    EXPECT_EQ(Count(*index.db, "SELECT COUNT(*) FROM Image WHERE SOPInstanceUID = ?", {std::string("1.2.826.0.1.3680043.9.7.1.3")}), 1)
        << "the rebuild enters the store's files again and deletes nothing from the index";
    EXPECT_EQ(Count(*index.db, "SELECT COUNT(*) FROM Image WHERE SOPInstanceUID = ?", {std::string("1.2.826.0.1.3680043.9.7.1.4")}), 1)
        << "the image only in the store is indexed";
    EXPECT_TRUE(Eventually([&] { return LogText(index.root.path(), "_MISC.LOG").find("kvDSXNet.so") != std::string::npos; }, 30))
        << "start-up goes on with the index it rebuilt";
    EXPECT_EQ(viewer.waitMs(0), -1) << "still running";
}

// A study opened by the automation client comes up in a series window over the whole area of
// the main window, as a radiologist reads it, not as a small child window in its corner.
TEST(Program, OpensAStudyInASeriesWindowThatFillsTheWindowArea) {
    using namespace korvia::studyindex::test;
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    IndexRoot index;
    ConfigureRoot();
    ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated());
    {
        Toolkit toolkit;
        korvia::studyindex::DatabaseUpdater updater(index.context, index.connection);
        for (int series = 1; series <= 2; ++series) {
            Attributes a = Image("1", 8, series, 1);
            fs::path folder = index.store / a[0x0020000D] / a[0x0020000E];
            fs::create_directories(folder);
            fs::path file = folder / (a[0x00080018] + ".dcm");
            MakeFile(file, a);
            ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true));
        }
    }
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    korvia::test::AutomatedProgram viewer;
    ASSERT_TRUE(viewer.started());
    ASSERT_TRUE(viewer.Show()) << "the automation interface answers";
    ASSERT_EQ(viewer.Call("oleOpenStudy3 '' '' 1.2.826.0.1.3680043.9.8 0 0 0 0 0 0 0 0 "
                          "'{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}'"),
              0);
    // Along a row through the middle of the screen the panes cover all but the gaps between
    // them; the MDI area's own grey shows only beside a window that does not fill it.
    const std::string png = (index.root.path() / "series.png").string();
    QImage shot;
    double covered = 0;
    const bool filled = Eventually(
        [&] {
            if (korvia::test::RunTool(Env("KORVIA_GRAB") + " " + png) != 0 || !shot.load(QString::fromStdString(png)))
                return false;
            const QRect window = Drawn(shot);
            if (window.width() < 600) return false;
            int panes = 0;
            const int y = window.top() + window.height() / 2;
            for (int px = window.left(); px <= window.right(); ++px)
                if (shot.pixel(px, y) != qRgb(64, 64, 64)) ++panes;
            covered = static_cast<double>(panes) / window.width();
            return covered > 0.9;
        },
        30);
    if (!filled) korvia::test::KeepPicture(QImage(QString::fromStdString(png)), "korvia-series-window.png");
    EXPECT_TRUE(filled) << "the series window covers " << covered * 100 << " % of a row; see " << korvia::test::KeptPicturePath("korvia-series-window.png");
    EXPECT_EQ(viewer.Process().waitMs(0), -1) << "still running";
}

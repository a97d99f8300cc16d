// The high-water warning window on a private X server: its texts, the user's clicks, and the
// disk manager's run honouring them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include "DiskMgmt.h"
#include "HighWaterMarkWarningWindow.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Xvfb.h"

namespace korvia::services::test {

namespace {

// One X server for the whole program: the Qt application made on it lives as long.
class Display : public ::testing::Environment {
public:
    // When Xvfb is not installed, server_ stays null and Running() answers false, so the tests are
    // skipped instead of failing.
    void SetUp() override {
        if (korvia::test::Xvfb::Installed()) server_ = std::make_unique<korvia::test::Xvfb>();
    }
    void TearDown() override {
        // The application goes first because it holds a connection to the server; stopping the
        // server under it would break that connection. Deleting a null instance, when no test made
        // an application, does nothing.
        delete QApplication::instance();
        server_.reset();
    }
    static bool Running() { return server_ && server_->Running(); }

private:
    // Static, so the fixture can ask Running() without holding the environment object.
    static inline std::unique_ptr<korvia::test::Xvfb> server_;
};

// Registered during static initialisation, before the tests run; googletest takes ownership of the
// object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_display = ::testing::AddGlobalTestEnvironment(new Display);

// 100 GiB with `used` GiB in use.
VolumeMeter Used(std::uint64_t used) {
    // Total bytes first, then free bytes: Used(80) gives 100 GiB and 20 GiB. The unsigned
    // subtraction needs `used` to be at most 100, or it wraps.
    return [used](const std::string&) { return std::optional<VolumeFigures>(VolumeFigures{100ull << 30, (100 - used) << 30}); };
}

platform::RegistryKey Settings() {
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    if (!key) throw std::runtime_error("no settings key");
    return *key;
}

template <class T>
T* Child(QWidget* window, const char* name) {
    // The search covers nested children too. A missing child is recorded as a non-fatal failure
    // and returned as null, so a caller has to check before using it.
    T* child = window->findChild<T*>(name);
    if (!child) ADD_FAILURE() << "no " << name;
    return child;
}

bool HasLabel(QWidget* window, const QString& text) {
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->text() == text) return true;
    return false;
}

class WarningWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (!Display::Running()) GTEST_SKIP() << "no X server (Xvfb) to show the window on";
    }
    korvia::test::TempRoot root_;
};

}  // namespace

TEST_F(WarningWindowTest, TheWindowShowsItsTextsAndFiguresAndTakesTheClickedChoice) {
    auto warning = CreateHighWaterWarning(90, 70, "/srv/images", Used(80));
    // The factory's result keeps ownership; `dialog`, `window` and the child pointers below are
    // borrowed and valid only while `warning` lives.
    auto* dialog = dynamic_cast<HighWaterMarkWarningDlg*>(warning.get());
    ASSERT_TRUE(dialog);
    auto* window = dynamic_cast<QDialog*>(dialog->View());
    ASSERT_TRUE(window) << "a display is there: the window is made";
    EXPECT_FALSE(window->isVisible()) << "made hidden";

    ASSERT_TRUE(warning->Show());
    // Runs the event loop until the X server has exposed the window, so the clicks below reach a
    // window that is really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->windowTitle(), "High Water Mark Warning");
    EXPECT_TRUE(HasLabel(window, "Korvia's disk is filling up. Do you wish to:"));
    for (const char* text : {"Storage Directory", "Total Capacity", "Capacity Used", "Capacity Remaining", "High Water",
                             "Low Water", "0%", "100%"})
        EXPECT_TRUE(HasLabel(window, text)) << text;
    EXPECT_EQ(Child<QGroupBox>(window, "")->title(), "Disk Status");
    auto* permit = Child<QRadioButton>(window, "permit");
    auto* suspend = Child<QRadioButton>(window, "suspend");
    auto* ok = Child<QPushButton>(window, "ok");
    ASSERT_TRUE(permit && suspend && ok);
    EXPECT_EQ(permit->text(), "Permit DICOM receive operations");
    EXPECT_EQ(suspend->text(), "Suspend DICOM receive operations");
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(permit->isChecked());
    // Derived from Used(80) in units of 1024 x 1024 bytes: 100 x 1024 = 102400 total, 80 x 1024 =
    // 81920 used, 20 x 1024 = 20480 remaining, and 81920 / 102400 = 80 percent.
    const std::pair<const char*, const char*> figures[] = {
        {"storageDirectory", "/srv/images"}, {"total", "102400 MB"}, {"used", "81920 MB"},
        {"remaining", "20480 MB"},           {"usedPercent", "80"},  {"highWater", "90"},
        {"lowWater", "70"},
    };
    for (const auto& [name, text] : figures) {
        auto* edit = Child<QLineEdit>(window, name);
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->text(), text) << name;
        EXPECT_TRUE(edit->isReadOnly()) << name;
    }
    EXPECT_EQ(Child<QProgressBar>(window, "usedPercentBar")->value(), 80);
    EXPECT_EQ(Child<QProgressBar>(window, "highWaterBar")->value(), 90);
    EXPECT_EQ(Child<QProgressBar>(window, "lowWaterBar")->value(), 70);

    QTest::mouseClick(suspend, Qt::LeftButton);
    QTest::mouseClick(ok, Qt::LeftButton);
    // 1 stands for suspend and 0 for permit. The simulated clicks are handled before mouseClick
    // returns, so the choice can be read at once.
    EXPECT_EQ(warning->Choice(), 1);
    EXPECT_FALSE(warning->IsVisible());
    EXPECT_FALSE(window->isVisible());

    // Shown again: the last choice is selected; Esc cancels, which permits.
    warning->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(suspend->isChecked());
    // Suspend is still selected here, so the 0 below shows that cancelling overrides the selected
    // button.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(warning->Choice(), 0);
    EXPECT_FALSE(window->isVisible());
    // The close box as well.
    warning->Show();
    // Selects suspend without pressing OK, so a 0 after the close can't come from the selection
    // itself.
    QTest::mouseClick(suspend, Qt::LeftButton);
    window->close();
    EXPECT_EQ(warning->Choice(), 0);
    EXPECT_FALSE(warning->IsVisible());
}

TEST_F(WarningWindowTest, TheDiskManagerSuspendsReceivingOnceTheUserChoseItAndLiftsItAtTheStop) {
    korvia::test::ScopedEnv user("USER", "radiologist");
    Settings().SetDword("Warn If Reaching High Watermark", 1);
    // The high mark is 90 % of 102400 = 92160 MiB, and 92160 - 20000 = 72160. The 81920 MiB in use
    // lie between the two, so the disk is near the mark without having reached it.
    Settings().SetDword("Watermark Threshold", 20000);  // near from 72160 MiB of 102400
    Settings().SetDword("Suspend Receive Operations", 1);
    const auto folder = root_.path() / "images";
    std::filesystem::create_directories(folder);

    CDiskMgmt manager(Used(80));
    manager.m_strImageDirectory = folder.string();
    manager.m_nLowWatermark = 70;
    manager.m_nHighWatermark = 90;
    manager.SetCheckInterval(std::chrono::milliseconds(50));
    // Hands the window the same fixed figures as the manager, so neither depends on the real disk.
    manager.SetWarningFactory([](int high, int low, const std::string& directory) {
        return CreateHighWaterWarning(high, low, directory, Used(80));
    });

    // The user answers once the window shows; the run is stopped once receiving is suspended.
    ASSERT_TRUE(CreateHighWaterWarning(90, 70, folder.string())) << "makes the application the timer needs";
    // Atomic because this thread and the watcher share them: the timer's handler sets `answered`
    // here while the watcher polls it.
    std::atomic<bool> answered{false}, suspendedWhileRunning{false};
    // The timer fires only while this thread processes Qt events, so the click depends on that
    // happening inside Run.
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // Passes over other top-level widgets and a warning window that is not shown yet; the
            // next tick looks again.
            if (!top->isVisible() || top->windowTitle() != "High Water Mark Warning") continue;
            QTest::mouseClick(top->findChild<QRadioButton*>("suspend"), Qt::LeftButton);
            QTest::mouseClick(top->findChild<QPushButton*>("ok"), Qt::LeftButton);
            answered = true;
            // One answer is enough; further ticks would click again if the window came back.
            clicker.stop();
        }
    });
    clicker.start(20);
    std::thread watcher([&] {
        // Gives up after 1000 rounds of 20 ms, about 20 s, so a missing answer ends in failed
        // expectations and not in an endless wait.
        for (int i = 0; i < 1000 && !suspendedWhileRunning; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The setting was stored as 1 before the run, so its value alone would not show that
            // the user had answered; `answered` has to be true first.
            if (answered && Settings().GetDword("Suspend Receive Operations") == 1u) suspendedWhileRunning = true;
        }
        // Reached on success and on time-out alike, since Run occupies the main thread until it is
        // told to stop.
        manager.Stop();
    });
    EXPECT_EQ(manager.Run(0, nullptr), 1);
    // The watcher refers to locals of this test, and destroying a thread that was not joined would
    // terminate the program.
    watcher.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(suspendedWhileRunning);
    // The test stored 1 before the run, so a 0 here must have been written since.
    EXPECT_EQ(Settings().GetDword("Suspend Receive Operations"), 0u) << "lifted at the stop";
}

}  // namespace korvia::services::test

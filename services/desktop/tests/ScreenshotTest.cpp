// The two desktop programs as real windows on a private X server, beside a running image
// receiver and a queue of jobs: each window is found by its title, captured and checked by its
// pixels. The captures stay in <build>/screenshots for a look.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>

#include "XCapture.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/ProcessManager.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"
#include "korvia/test/Xvfb.h"

namespace korvia::desktop::test {

namespace fs = std::filesystem;
using korvia::test::Peer;
using sitebase::CQueueManager;
using sitebase::QUEUEITEM;

namespace {

std::string Program(const char* name) { return (platform::InstallDir() / "bin" / name).string(); }

using korvia::test::Listening;

// Waits for `done`, checking every 20 ms: a window's first paint announces itself to nobody.
template <class Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds limit) {
    // The condition is tested before the clock, so it runs at least once even with a zero limit.
    // Callers rely on its side effects: they store the found window or the last capture from
    // inside it. The poll call has no descriptors and serves as a plain sleep.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ::poll(nullptr, 0, 20);
    }
    return true;
}

// Pixels lie row by row: in a capture 400 wide, x 5 and y 2 is index 805. The top byte is set to
// 0xFF because Format_RGB32 expects it.
QImage ToImage(const XCapture::Pixels& pixels) {
    QImage out(pixels.width, pixels.height, QImage::Format_RGB32);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            out.setPixel(x, y, pixels.rgb[static_cast<size_t>(y * pixels.width + x)] | 0xFF000000u);
    return out;
}

struct PixelCheck {
    int colours = 0;
    double light = 0;  // share of near-white or light grey (the window's background)
    double dark = 0;   // share of dark pixels (text, frames)
};

// Grey values from 90 to 200 count as neither light nor dark, so the two shares need not add up to
// 1. In a 10 by 10 image with 40 white and 5 black pixels, light is 0.4 and dark 0.05. An image
// without pixels gives zeros instead of a division by zero.
PixelCheck Look(const QImage& image) {
    PixelCheck c;
    std::set<QRgb> colours;
    long light = 0, dark = 0, all = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QRgb p = image.pixel(x, y);
            colours.insert(p);
            int grey = qGray(p);
            if (grey > 200) ++light;
            if (grey < 90) ++dark;
            ++all;
        }
    }
    c.colours = static_cast<int>(colours.size());
    c.light = all ? static_cast<double>(light) / static_cast<double>(all) : 0;
    c.dark = all ? static_cast<double>(dark) / static_cast<double>(all) : 0;
    return c;
}

// SetUp writes the settings, starts the receiver and fills the queue, so a program started by a
// test finds all three in place. GoogleTest runs TearDown even after a skip or a failed assertion
// in SetUp, so it must cope with members that were never set.
class DesktopScreenshot : public ::testing::Test {
protected:
    void SetUp() override {
        if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
        ::unsetenv("QT_QPA_PLATFORM");  // the programs go to the X server
        store_ = root_.path() / "images";
        fs::create_directories(store_);
        auto key = *platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
        key.SetString("Log Dir", (root_.path() / "logs").string());
        key.SetString("AE Title", "KORVIA");
        key.SetString("Storage Dir", store_.string());
        // Picked once, then used for the setting, the receiver's command line and the wait below;
        // the three must agree.
        port_ = korvia::test::FreePort();
        key.SetString("Port", std::to_string(port_));

        receiver_ = std::make_unique<Peer>(
            std::vector<std::string>{Program("ImageReceiver"), "-s", "-n", std::to_string(port_), "KORVIA", store_.string()});
        ASSERT_TRUE(receiver_->started());
        // The wait also ends when the receiver exits, so an early death does not cost the full 30
        // seconds. The next assertion tells the two outcomes apart.
        ASSERT_TRUE(WaitUntil([&] { return Listening(port_) || !receiver_->running(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(receiver_->running());

        CQueueManager queue;
        const char* jobs[][5] = {{"1.2.3.1", "Active", "Receive", "MODALITY", "Doe^Jane"},
                                 {"1.2.3.2", "Pending", "Send", "ARCHIVE", "Roe^Richard"},
                                 {"1.2.3.3", "Idle", "Receive", "CT_SCANNER", "Smith^Ann"},
                                 {"1.2.3.4", "Failed", "Send", "PACS", "Lee^Min"}};
        for (auto& job : jobs) {
            // The item starts zeroed and each copy leaves the last byte alone, so a text too long
            // for its field is cut but still terminated.
            QUEUEITEM item{};
            std::strncpy(item.szIdentifier, job[0], sizeof item.szIdentifier - 1);
            std::strncpy(item.szStatus, job[1], sizeof item.szStatus - 1);
            std::strncpy(item.szType, job[2], sizeof item.szType - 1);
            std::strncpy(item.szFromTo, job[3], sizeof item.szFromTo - 1);
            std::strncpy(item.szPatientName, job[4], sizeof item.szPatientName - 1);
            std::strncpy(item.szPatientID, "PID-42", sizeof item.szPatientID - 1);
            std::strncpy(item.szMessage, "Images received", sizeof item.szMessage - 1);
            item.nSeriesCount = 1;
            item.nImageCount = 12;
            ASSERT_TRUE(CQueueManager::Add(&item));
        }
    }
    void TearDown() override {
        // The pointer is null when SetUp skipped or stopped before starting the receiver.
        if (receiver_ && receiver_->running()) {
            // The path is quoted because RunTool takes one command line, and an install folder may
            // contain spaces.
            korvia::test::RunTool("\"" + Program("ImageReceiver") + "\" -e -n");
            EXPECT_NE(receiver_->wait(60), -1);
        }
        // The receiver goes before the shared memory is released.
        receiver_.reset();
        CQueueManager::ReleaseSharedMemory();
    }

    // Starts the program on the test's own X server, captures its window and checks the pixels.
    void ShootAndCheck(const char* program, const char* title, const char* file) {
        // Locals are destroyed in reverse order, so the started programs and the capture
        // connection go before the X server they use. Keep this one first.
        korvia::test::Xvfb x;
        ASSERT_TRUE(x.Running());
        XCapture screen;
        ASSERT_TRUE(screen.Open());
        Peer window({Program(program)});
        ASSERT_TRUE(window.started());
        unsigned long found = 0;
        // An expectation rather than an assertion, so a missing window still runs through the
        // checks below. The lambda leaves the window's id in found, and 0 means not found yet.
        EXPECT_TRUE(WaitUntil([&] { return window.running() && (found = screen.FindWindow(title)); },
                              std::chrono::seconds(30)))
            << program << " showed no window titled " << title;
        QImage shot;
        PixelCheck look;
        if (found) {
            // Drawn once the background and the texts are there.
            WaitUntil([&] {
                // Each round overwrites shot and look, so after a timeout they hold the last
                // capture. The result of the wait is ignored on purpose: the expectations below
                // repeat its limits one by one and show which one fell short.
                shot = ToImage(screen.Capture(found));
                look = Look(shot);
                return look.colours >= 16 && look.light > 0.3 && look.dark > 0.003;
            }, std::chrono::seconds(15));
        }
        fs::path folder = platform::InstallDir() / "screenshots";
        fs::create_directories(folder);
        // Saved before the checks, so a failing run leaves its picture too. Without a window the
        // image is null, nothing is written and the size checks fail.
        if (!shot.isNull()) shot.save(QString::fromStdString((folder / file).string()), "PNG");
        EXPECT_GE(shot.width(), 300);
        EXPECT_GE(shot.height(), 150);
        EXPECT_GE(look.colours, 16) << "not one flat colour";
        EXPECT_GT(look.light, 0.3) << "the window's background";
        // In a 400 by 300 window, 120000 pixels, this asks for more than 360 dark ones, and the
        // light check for more than 36000.
        EXPECT_GT(look.dark, 0.003) << "texts and frames";
        // A second start raises the first and ends at once.
        Peer second({Program(program)});
        // The first copy has to be listening by now, or the second would open its own window and
        // not end. Exit code 0 is the expected result of handing over.
        EXPECT_EQ(second.wait(30), 0);
        EXPECT_TRUE(window.running());
    }

    korvia::test::TempRoot root_;
    fs::path store_;
    int port_ = 0;
    // Declared after root_, so it is destroyed before the folder the receiver writes to.
    std::unique_ptr<Peer> receiver_;
};

}  // namespace

TEST_F(DesktopScreenshot, TheServiceConsoleShowsTheRunningReceiver) {
    // Checked first, so that a console picture without a running receiver is not taken for a good
    // one.
    ASSERT_TRUE(sitebase::CProcessManager::IsProcessRunning("ImageReceiver.exe"));
    // The title has to match kConsoleTitle, since the window is found by it.
    ShootAndCheck("ServiceConsole", "Korvia Process Manager", "ServiceConsole.png");
}

// The board runs against the four jobs from SetUp. The pixel checks do not read text, so whether
// the rows are right can be seen only in the saved picture.
TEST_F(DesktopScreenshot, TheJobBoardShowsTheQueue) {
    ShootAndCheck("JobBoard", "Korvia Network Queue", "JobBoard.png");
}

}  // namespace korvia::desktop::test

// The real korvia under Xvfb searching a PACS that takes the connection and never answers: the
// user's Find in the study manager waits on a thread of its own, so the program keeps answering
// and painting; the search ends with the reason once the association's reply time-out has passed,
// and the program then exits through File > Exit without waiting on anything. Options > Test on
// the same PACS waits the same way and can be cancelled.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AutomatedProgram.h"
#include "IndexSupport.h"
#include "SilentPort.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/test/Screen.h"
#include "korvia/test/Tools.h"
#include "korvia/test/XInput.h"
#include "korvia/test/Xvfb.h"
#include "korvia/test/KeptPictures.h"

namespace {

using korvia::test::Eventually;
using korvia::test::SilentPort;
using korvia::test::XInput;
using namespace korvia::studyindex::test;
using namespace std::chrono_literals;

constexpr const char* kRemoteSource = "{E0763D32-B28B-42dd-9817-20EFA762BED9}";
// The toolkit's wait for an association's answer, in seconds (its shipped configuration).
constexpr int kReplyTimeout = 15;

int Automation(const std::string& arguments, std::string* text = nullptr) {
    return korvia::test::AutomatedProgram::Client(arguments, text);
}

class RemoteFindProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!korvia::test::Xvfb::Installed() || !XInput::Installed() || !korvia::test::CanReadText() ||
            !SqliteDriverInstalled())
            GTEST_SKIP() << "needs Xvfb, xdotool, tesseract and the SQLite ODBC driver";
        index = std::make_unique<IndexRoot>();
        SetText("AE Title", "KORVIAVIEW");
        ASSERT_TRUE(korvia::test::BypassLoginWhenAutomated({{"Audit Level", 0}}));  // no audit service runs here
    }
    void TearDown() override {
        if (index && HasFailure()) {
            korvia::test::KeepPicture(last, "korvia-remote-find-screen.png");
            std::cout << "the last picture: /tmp/korvia-remote-find-screen.png\n" << korvia::test::Logs(index->root.path());
        }
        viewer.reset();
    }
    QImage Grab() { return last = screen.Grab(); }
    // The screen once two looks a quarter second apart are equal: on a busy machine a tile's
    // texts come a while after its image, and a picture taken before them would count them as
    // the dialog's when it is found by what changed.
    QImage Settled() {
        QImage shot = Grab(), earlier;
        Eventually([&] {
            earlier = shot;
            shot = Grab();
            return shot == earlier;
        }, std::chrono::seconds(20), std::chrono::milliseconds(250));
        return shot;
    }
    std::optional<QRect> Word(const std::string& text, const QRect& area) {
        return korvia::test::FindWord(Grab(), area, text, index->root.path());
    }

    void AddSilentServer(const SilentPort& silent) {
        korvia::sitebase::odbc::Statement(*index->db)
            .Execute("INSERT INTO [Server] ([AE Title], [Hostname], [Port], [Description], [Type], [Source], [Default]) "
                     "VALUES ('SILENT', '127.0.0.1', ?, 'Silent', 'Server', 'Local', 0)",
                     {std::to_string(silent.Port())});
    }
    void StartViewer() {
        x = std::make_unique<korvia::test::Xvfb>("1280x1024x24");
        ASSERT_TRUE(x->Running());
        viewer = std::make_unique<korvia::test::AutomatedProgram>();
        ASSERT_TRUE(viewer->started());
        ASSERT_TRUE(viewer->Show()) << "the automation interface answers";
    }
    // The study manager on the remote tab, its filter filled; the user's Return in the patient
    // ID field asks the chosen server. Gives the study manager's box as X places it and the patient
    // ID field's label in it.
    void AskFromTheStudyManager(QRect& manager, QRect& label) {
        ASSERT_EQ(Automation("oleSelectServers '" + std::string(kRemoteSource) + "' '\\silent\\'"), 0);
        ASSERT_EQ(Automation("oleShowSearchWindow 0"), 0);
        const QImage before = Settled();
        ASSERT_EQ(Automation("oleOpenSearchRemote PR1 ''"), 0);
        ASSERT_EQ(Automation("oleShowSearchWindow 5"), 0);
        ASSERT_TRUE(Eventually([&] { return korvia::test::ChangedBox(before, Grab()).width() > 300; }, 15s))
            << "the study manager is not shown";
        // Found by what changed, it may be a dialog drawn in part on a busy machine.
        manager = XInput::WindowBox("^Study Manager", 10);
        ASSERT_GT(manager.width(), 300) << "X does not show the study manager";
        std::optional<QRect> found;
        ASSERT_TRUE(Eventually([&] { return (found = Word("Patient ID:", manager)).has_value(); }, 10s))
            << "no patient ID field";
        label = *found;
        const QPoint field(label.right() + 150, label.center().y());
        ASSERT_TRUE(XInput::FocusAt(field) && XInput::Click(field) && XInput::Key("Return"));
    }

    std::unique_ptr<IndexRoot> index;
    std::unique_ptr<korvia::test::Xvfb> x;
    std::unique_ptr<korvia::test::AutomatedProgram> viewer;
    korvia::test::Screen screen;
    QImage last;
};

TEST_F(RemoteFindProgram, FindOnASilentPacsKeepsTheProgramAnsweringAndEndsWithTheReasonAfterTheTimeOut) {
    SilentPort silent;
    ASSERT_GT(silent.Port(), 0);
    AddSilentServer(silent);
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    QRect manager, label;
    ASSERT_NO_FATAL_FAILURE(AskFromTheStudyManager(manager, label));
    const auto asked = std::chrono::steady_clock::now();
    const QImage found = last;

    // While the server keeps silent the program answers its automation client and its dialog
    // stays drawn: the search waits on another thread. The field's label is read where it was
    // found: greyed while the search holds the controls, it reads only in a box of its own (read
    // in the whole dialog, the box's size alone decides whether it is found).
    const QRect labelArea = label.adjusted(-12, -10, 12, 10);
    int answered = 0, drawn = 0;
    bool searching = false;
    while (std::chrono::steady_clock::now() - asked < std::chrono::seconds(kReplyTimeout - 5)) {
        const auto call = std::chrono::steady_clock::now();
        EXPECT_NE(Automation("oleIsLocked"), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - call, 3s) << "the program did not answer at once";
        ++answered;
        if (Word("Patient ID:", labelArea)) {  // reading the screen spaces the calls out
            ++drawn;
        } else if (drawn == answered - 1) {  // the first look that missed it, beside the one that found it
            korvia::test::KeepPicture(found, "korvia-remote-find-found.png");
            korvia::test::KeepPicture(last, "korvia-remote-find-missed.png");
        }
        searching = searching || Word("Searching", manager);
    }
    EXPECT_GE(answered, 3);
    EXPECT_EQ(drawn, answered) << "the dialog is still drawn during the search";
    EXPECT_TRUE(searching) << "the dialog says what it waits for";
    // (on a machine so busy that the reads outlast the time-out, its message may rightly be there)
    if (std::chrono::steady_clock::now() - asked < std::chrono::seconds(kReplyTimeout - 2)) {
        EXPECT_FALSE(Word("association", QRect(0, 0, 1280, 1024))) << "the search ended before the time-out";
    }

    // Once the reply time-out has passed the user is told which server, where, and why.
    ASSERT_TRUE(Eventually([&] { return Word("association", QRect(0, 0, 1280, 1024)).has_value(); },
                           std::chrono::seconds(kReplyTimeout * 2)))
        << "no message after the time-out";
    const auto told = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(told, std::chrono::seconds(kReplyTimeout - 1));
    EXPECT_TRUE(Word("Silent", QRect(0, 0, 1280, 1024))) << "the message names the server";
    EXPECT_TRUE(Word(std::to_string(silent.Port()), QRect(0, 0, 1280, 1024))) << "and its port";
    ASSERT_TRUE(XInput::Key("Escape"));  // Return would reach the dialog's Find once the box is gone
    ASSERT_TRUE(Eventually([&] { return !Word("association", QRect(0, 0, 1280, 1024)).has_value(); }, 10s))
        << "the message stays";
    EXPECT_EQ(silent.Connections(), 1) << "one Return asks the server once";

    // File > Exit ends the program at once: nothing waits on the silent server any more.
    ASSERT_EQ(Automation("oleShowSearchWindow 0"), 0);
    std::optional<QRect> file, exit;
    ASSERT_TRUE(Eventually([&] { return (file = Word("File", QRect(0, 0, 200, 40))).has_value(); }, 10s)) << "no File menu";
    ASSERT_TRUE(XInput::Click(file->center()));
    ASSERT_TRUE(Eventually([&] { return (exit = Word("Exit", QRect(0, 0, 500, 1024))).has_value(); }, 10s))
        << "no Exit in the File menu";
    ASSERT_TRUE(XInput::Click(exit->center()));
    EXPECT_GE(viewer->Process().wait(20), 0) << "the program did not end";
}

// A study open behind the study manager stays the reader's while a silent PACS is searched: a
// key changes its picture, and Cancel ends the search at once, saying so, with the list as it was.
TEST_F(RemoteFindProgram, FindOnASilentPacsCanBeCancelledWhileTheOpenStudyTakesInput) {
    SilentPort silent;
    ASSERT_GT(silent.Port(), 0);
    AddSilentServer(silent);
    {
        // a 256 x 256 ramp of 12 bits, shown with a window far wider than its values
        const std::string study = "1.2.826.0.1.3680043.9.118";
        const fs::path folder = index->store / study / (study + ".1");
        fs::create_directories(folder);
        std::vector<unsigned char> pixels;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const int v = 1000 + x * 4;
                pixels.push_back(static_cast<unsigned char>(v & 0xFF));
                pixels.push_back(static_cast<unsigned char>(v >> 8));
            }
        Toolkit toolkit;
        const fs::path file = folder / (study + ".1.1.dcm");
        MakeFile(file,
                 {{0x00020002, "1.2.840.10008.5.1.4.1.1.7"}, {0x00080016, "1.2.840.10008.5.1.4.1.1.7"},
                  {0x00080018, study + ".1.1"}, {0x00080020, "20240405"}, {0x00080060, "OT"},
                  {0x00100010, "Local^Lena"}, {0x00100020, "L1"}, {0x0020000D, study}, {0x0020000E, study + ".1"},
                  {0x00200013, "1"}, {0x00280010, "256"}, {0x00280011, "256"}, {0x00281050, "2048"},
                  {0x00281051, "16000"}},
                 pixels);
        korvia::studyindex::DatabaseUpdater updater(index->context, index->connection);
        ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true)) << index->DbLog();
    }
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_EQ(Automation("oleOpenStudy L1 '' 0 0 1 1 1 1 0 0"), 0) << "the local study opens";
    const QRect whole(0, 0, 1280, 1024);
    ASSERT_TRUE(Eventually([&] { return korvia::test::Colours(Grab(), QRect(100, 100, 1080, 800)) > 8; }, 30s))
        << "no image drawn";
    QRect manager, label;
    ASSERT_NO_FATAL_FAILURE(AskFromTheStudyManager(manager, label));
    const auto asked = std::chrono::steady_clock::now();
    std::optional<QRect> cancel;
    ASSERT_TRUE(Eventually([&] { return (cancel = Word("Cancel", manager)).has_value(); }, 5s)) << "no Cancel";
    EXPECT_TRUE(Word("Searching", manager)) << "the dialog says what it waits for";

    // The study's view shows left of the dialog: a click there selects it, and the thumbnail
    // panel beside it shows the selection (the dialog's place as X gives it: the click must not
    // miss the narrow strip of the view beside it).
    const QRect thumbnails(0, manager.top(), manager.left() - 20, 120);
    const QPoint left(manager.left() - 8, manager.top() + 100);
    const QImage still = Grab();
    ASSERT_TRUE(XInput::Click(left));
    EXPECT_TRUE(Eventually([&] { return korvia::test::Changed(still, Grab(), thumbnails) > 50; }, 5s))
        << "the open study takes no input while the PACS is searched";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(kReplyTimeout - 3))
        << "the search was over before the study was tried";

    // Cancel: the search ends at once, saying so; the list stays as it was (empty), no message.
    ASSERT_TRUE(XInput::Click(cancel->center()));
    const auto cancelled = std::chrono::steady_clock::now();
    ASSERT_TRUE(Eventually([&] { return Word("cancelled", manager).has_value(); }, 5s)) << "not told cancelled";
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 4s) << "the reading of the screen included";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(kReplyTimeout - 2))
        << "the search waited out its time-out";
    EXPECT_FALSE(Word("Searching", manager));
    EXPECT_FALSE(Word("Cancel", manager)) << "Cancel is gone with its search";
    EXPECT_NE(Automation("oleIsLocked"), -1) << "the program answers";
    // The association the search opened is dropped (at the latest when its reply time-out is
    // over), and the cancelled search tells nothing of it.
    EXPECT_TRUE(silent.ClosedByPeer(std::chrono::seconds(kReplyTimeout + 5))) << "the connection stays open";
    EXPECT_FALSE(Word("association", whole)) << "a cancelled search still told its failure";
    EXPECT_EQ(silent.Connections(), 1);
    // Exit leaves nothing behind.
    ASSERT_EQ(Automation("oleShowSearchWindow 0"), 0);
    std::optional<QRect> file, exit;
    ASSERT_TRUE(Eventually([&] { return (file = Word("File", QRect(0, 0, 200, 40))).has_value(); }, 10s)) << "no File menu";
    ASSERT_TRUE(XInput::Click(file->center()));
    ASSERT_TRUE(Eventually([&] { return (exit = Word("Exit", QRect(0, 0, 500, 1024))).has_value(); }, 10s));
    ASSERT_TRUE(XInput::Click(exit->center()));
    EXPECT_GE(viewer->Process().wait(20), 0) << "the program did not end";
}

// View > Options, the remote source's page: Test on the silent PACS waits with a Cancel in Test's
// place while the page takes input (a click picks another row), and Cancel ends the wait at once.
TEST_F(RemoteFindProgram, TestOnASilentPacsInTheOptionsCanBeCancelledWhileThePageTakesInput) {
    SilentPort silent;
    ASSERT_GT(silent.Port(), 0);
    AddSilentServer(silent);
    korvia::sitebase::odbc::Statement(*index->db)
        .Execute("INSERT INTO [Server] ([AE Title], [Hostname], [Port], [Description], [Type], [Source], [Default]) "
                 "VALUES ('OTHER', '127.0.0.1', '104', 'Other', 'Server', 'Local', 0)");
    {
        // the sheet's administrator page reads the audit channel
        auto admin = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                           "Software\\Korvia Medical\\Korvia\\Admin");
        ASSERT_TRUE(admin);
        ASSERT_FALSE(admin->SetString("Auditor URI", "tcp://127.0.0.1:1/AuditHost"));
    }
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_EQ(Automation("oleShowSearchWindow 0"), 0);
    std::optional<QRect> view, options;
    ASSERT_TRUE(Eventually([&] { return (view = Word("View", QRect(0, 0, 300, 40))).has_value(); }, 10s)) << "no View menu";
    ASSERT_TRUE(XInput::Click(view->center()));
    ASSERT_TRUE(Eventually([&] { return (options = Word("Options...", QRect(0, 0, 600, 1024))).has_value(); }, 10s))
        << "no Options in the View menu";
    ASSERT_TRUE(XInput::Key("o"));  // the entry's key, in the open menu
    ASSERT_TRUE(Eventually([&] { return !XInput::Shown("^Options$").empty(); }, 10s)) << "no options dialog";
    const QRect box = XInput::WindowBox("^Options$", 10) & QRect(0, 0, 1280, 1024);
    ASSERT_GT(box.width(), 200);
    // the source's page is a tab past the bar's end: its arrows scroll to it
    std::optional<QRect> at;
    const QRect tabs(box.left(), box.top(), box.width(), 60);
    ASSERT_TRUE(Eventually([&] { return Word("Preferences", tabs).has_value(); }, 10s)) << "no tabs";
    std::optional<QRect> printers;
    for (int step = 0; step < 12 && !(at = Word("Remote", tabs)); ++step) {
        if (!printers) printers = Word("Printer", tabs);
        if (printers) XInput::Click(QPoint(printers->right() + 30, printers->center().y()));  // the bar's right arrow
    }
    ASSERT_TRUE(at) << "no page of the remote source";
    XInput::Click(at->center());
    ASSERT_TRUE(Eventually([&] { return (at = Word("Silent", box)).has_value(); }, 10s)) << "the page lists no server";
    std::optional<QRect> quiet, other, test;
    quiet = at;
    ASSERT_TRUE((other = Word("Other", box)).has_value());
    ASSERT_TRUE((test = Word("Test", box)).has_value());
    const QImage unpicked = Grab();
    XInput::Click(quiet->center());
    ASSERT_TRUE(Eventually([&] { return korvia::test::Changed(unpicked, Grab(), quiet->adjusted(-4, -3, 4, 3)) > 20; }, 5s))
        << "the click does not pick the row";
    XInput::Click(test->center());
    const auto asked = std::chrono::steady_clock::now();
    const QRect testArea = test->adjusted(-40, -12, 40, 12);
    std::optional<QRect> cancel;
    ASSERT_TRUE(Eventually([&] { return (cancel = Word("Cancel", testArea)).has_value(); }, 5s))
        << "no Cancel where Test was";
    EXPECT_TRUE(Word("Verifying", box)) << "the page says what it waits for";
    // The page takes input meanwhile: the click on the other row picks it.
    const QImage before = Grab();
    XInput::Click(other->center());
    EXPECT_TRUE(Eventually([&] { return korvia::test::Changed(before, Grab(), other->adjusted(-4, -3, 4, 3)) > 20; }, 5s))
        << "the click during the wait is lost";
    ASSERT_TRUE(XInput::Click(cancel->center()));
    ASSERT_TRUE(Eventually([&] { return Word("cancelled", box).has_value(); }, 5s)) << "not told cancelled";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(kReplyTimeout - 3))
        << "the Test waited out its time-out";
    EXPECT_TRUE(Word("Test", QRect(box.left(), test->top() - 10, box.width(), test->height() + 20))) << "Test is back";
    EXPECT_NE(Automation("oleIsLocked"), -1) << "the program answers";
    EXPECT_EQ(silent.Connections(), 1) << "one Test asks the server once";
}

}  // namespace

// The profile at login with the real frame, off screen: window placements come back from the
// profile, a profile that loads but cannot be applied asks what to do, one that cannot be read
// offers the default or the exit, and the limited review loads its own profile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "FakeLogin.h"
#include "FrameSession.h"
#include "MainFrame.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/app/MenuResources.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/prefs/OptionsSheet.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/prefs/ProfileMgr.h"
#include "korvia/viewer/prefs/ProfileServer.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "StudyManagerDialogs.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer;
using korvia::viewer::app::MainFrame;
namespace fs = std::filesystem;

namespace {

// Runs logins of the fake user alice against a real MainFrame and looks at the profile files,
// message boxes and window geometry that result. A test starts from a fresh TempRoot and makes one
// or more Start objects, each one run of the viewer; what one run saves is what the next one
// reads. The user profile is shared by the whole process, so a Start empties it when it ends.
// BoxAnswers has to exist before the call that opens a box, since that call waits for the answer.
// Until runs the event loop for a close that comes later.
QApplication& QtApp() { return korvia::test::QtApp(true); }

// ready is asked before the first wait, so a state already reached returns at once. The 50 limits
// one pass to that many milliseconds, so the deadline is looked at again even while events keep
// coming.
template <class F>
bool Until(F ready, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Answers each modal message box with the button of the first listed text part that its text
// holds (none listed: it is closed), keeping what each said.
using Answers = std::vector<std::pair<std::string, std::string>>;
// Works from a timer because a modal box runs its own event loop inside the call that opened it:
// the test's next statement is not reached until the box is gone, but timers still fire in that
// loop.
class BoxAnswers {
public:
    explicit BoxAnswers(std::vector<std::pair<std::string, std::string>> answers = {}) : answers_(std::move(answers)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The cast gives null both when no modal widget is open and when it is not a message
            // box; other dialogs are left alone.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            const std::string text = box->text().toStdString();
            // Title and text are kept as one string and before any button is pressed, so Said can
            // look for a part that spans both.
            said.push_back(box->windowTitle().toStdString() + ": " + text);
            for (const auto& [part, button] : answers_) {
                if (text.find(part) == std::string::npos) continue;
                // Labels are compared whole, with the ampersand of the shortcut: "&No" finds the
                // button, "No" would not.
                for (QAbstractButton* b : box->buttons())
                    if (b->text().toStdString() == button) {
                        b->click();
                        return;
                    }
            }
            // Also reached when a text matches but the box has no button of the label given, so a
            // misspelt label ends in a close and not in an error of its own.
            box->close();
        });
        timer_.start(5);
    }
    bool Said(const std::string& part) const {
        for (const std::string& s : said)
            if (s.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> said;

private:
    std::vector<std::pair<std::string, std::string>> answers_;
    QTimer timer_;
};

// Returns a default result without showing anything, so a lock cannot hold up a test.
struct NoLock : login::LockDialogRunner {
    login::LockDialogEnd Run(const std::string&, bool) override { return {}; }
};

// A file that is missing reads as an empty string, just like an empty one; where the difference
// counts, the tests ask fs::exists.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One start of the viewer whose login lets alice in.
struct Start {
    Start() : manager(Services()) {
        frame.SetMenuModel(app::LoadMenuResource(app::kMenuFrame));
        made = frame.CreateToolBars();
        app::FrameSessionParts parts;
        parts.manager = &manager;
        parts.lockDialog = &lock;
        // The session sees no idle time, however long a test takes.
        parts.idleSeconds = [] { return std::uint64_t{0}; };
        frame.StartSession(std::move(parts));
        // The close is only noted, so a test can wait for it with Until and still look at the
        // frame afterwards.
        frame.finalClosed = [this] { closed = true; };
    }
    ~Start() { prefs::TheUserProfile().RemoveAll(); }
    login::LoginServices Services() {
        // The same name as the single row that loginSources returns below.
        factory.script.choose = "Site";
        auto services = login::test::FakeServices(&factory, nullptr, nullptr);
        services.loginSources = [] { return std::vector<login::LoginSourceRow>{{"Site", "SITE", "DOMAIN"}}; };
        return services;
    }
    // The tests ask IsLoggedIn directly after this, so the whole login, with its boxes, has to be
    // over when it returns.
    void LogIn() { frame.HandleMessage({0, ids::kLoginRequest, 0, 0}); }

    // The order of these members counts. Services() uses factory while manager is being
    // initialised, and the session in frame holds pointers to manager and lock, so frame comes
    // after them and is destroyed first.
    login::test::FakeFactory factory;
    login::CLoginManager manager;
    NoLock lock;
    MainFrame frame{false};
    bool made = false, closed = false;
};

fs::path Profiles() { return korvia::platform::FolderPath(korvia::platform::Folder::Profiles); }
fs::path AliceProfile() { return Profiles() / "alice" / "UserProfile.xml"; }

// alice's profile as the viewer writes it, changed by `edit` before it is stored.
void WriteAliceProfile(const std::function<void(std::string&)>& edit) {
    {
        // A run without a login still leaves a default profile under the name of the account the
        // process runs as. That file is the template for alice's, and the block ends the run
        // before it is read.
        Start first;
        EXPECT_TRUE(first.made);
        EXPECT_FALSE(first.frame.SaveProfile()) << "nobody is logged in: the default copy stays as it is";
    }
    const fs::path own = Profiles() / korvia::platform::CurrentUserName() / "UserProfile.xml";
    std::string text = ReadFile(own);
    edit(text);
    fs::create_directories(AliceProfile().parent_path());
    std::ofstream(AliceProfile()) << text;
}

// The first toolbar item of the configuration taken out: the file parses, its bars cannot be read.
void DropFirstItem(std::string& text) {
    const auto at = text.find("<ITEM index=\"0\"");
    // A failed ASSERT leaves only this function: the test is marked as failed, but the caller goes
    // on with the text unchanged.
    ASSERT_NE(at, std::string::npos);
    const auto end = text.find("</ITEM>", at);
    ASSERT_NE(end, std::string::npos);
    // 7 is the length of "</ITEM>", so the closing tag goes too and the text stays well-formed.
    text.erase(at, end + 7 - at);
}

}  // namespace

// Three runs under one root: the first stores a normal placement, the second finds it and at its
// end stores a maximised one, and the third finds that.
TEST(FrameLoginProfile, TheFrameAndTheStudyManagerComeBackWhereTheUserLeftThem) {
    QtApp();
    korvia::test::TempRoot root;
    const QRect frameRect(60, 50, 500, 400), managerRect(100, 120, 300, 200);
    QRect managerPlaced;
    {
        Start start;
        ASSERT_TRUE(start.made);
        ASSERT_TRUE(start.frame.CreateStudyManager());
        start.LogIn();
        ASSERT_TRUE(start.manager.IsLoggedIn());
        EXPECT_TRUE(start.frame.isMaximized()) << "nothing stored yet: maximised";
        // The login left the frame maximised. It has to be normal first, so that the save stores
        // frameRect as a normal placement.
        start.frame.showNormal();
        start.frame.setGeometry(frameRect);
        start.frame.StudyManagerWindow()->setGeometry(managerRect);
        managerPlaced = start.frame.StudyManagerWindow()->geometry();  // no smaller than it can be
        ASSERT_TRUE(start.frame.SaveProfile());
    }
    {
        Start again;
        ASSERT_TRUE(again.frame.CreateStudyManager());
        again.LogIn();
        ASSERT_TRUE(again.manager.IsLoggedIn());
        EXPECT_FALSE(again.frame.isMaximized());
        EXPECT_EQ(again.frame.geometry(), frameRect);
        EXPECT_EQ(again.frame.StudyManagerWindow()->geometry(), managerPlaced);

        // A placement of a screen that is gone comes back where it can be reached: six small
        // caption buttons of it on the screen, the upper half of its caption above the bottom.
        prefs::WindowPlacement far;
        // The edges are one past the last pixel: 5300 - 5000 is the width of 300 expected below.
        far.left = 5000, far.top = 4000, far.right = 5300, far.bottom = 4200;
        prefs::TheUserProfile().SetWindowPlacementPref(app::kPlacementFrame, 1, far);
        const std::optional<QRect> placed = app::StoredPlacement(app::kPlacementFrame, nullptr);
        ASSERT_TRUE(placed);
        const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
        const int small = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
        const int caption = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
        // (the test's screen keeps no part for a panel)
        ASSERT_EQ(QGuiApplication::primaryScreen()->availableVirtualGeometry(), screen);
        // QRect::right() is left + width - 1, hence the + 1 to get the real edge. On a screen of
        // 800 by 600 at 0,0, with small buttons of 16 and a caption of 24, left is 800 - 96 = 704
        // and top is 600 + 12 - 24 = 588, which leaves 12 rows of the caption visible.
        EXPECT_EQ(placed->left(), screen.right() + 1 - 6 * small);
        EXPECT_EQ(placed->top() + caption, screen.bottom() + 1 + caption / 2);
        EXPECT_EQ(placed->size(), QSize(300, 200));
        // Applies the far placement, so the frame is away from frameRect before the steps that
        // bring it back.
        again.frame.RestoreWindowPlacements();

        // An automation client's show puts the stored placement back.
        prefs::WindowPlacement normal;
        normal.left = frameRect.left(), normal.top = frameRect.top();
        // Calculated from the width because QRect::right() would be one too small: 60 + 500 = 560,
        // where right() gives 559.
        normal.right = frameRect.left() + frameRect.width(), normal.bottom = frameRect.top() + frameRect.height();
        prefs::TheUserProfile().SetWindowPlacementPref(app::kPlacementFrame, 1, normal);
        again.frame.showMaximized();
        EXPECT_TRUE(again.frame.SessionHost()->Document().Call("oleShowMainWindow", {"1"}));
        EXPECT_FALSE(again.frame.isMaximized());
        EXPECT_EQ(again.frame.geometry(), frameRect);

        again.frame.showMaximized();
        ASSERT_TRUE(again.frame.SaveProfile());
    }
    Start third;
    third.LogIn();
    EXPECT_TRUE(third.frame.isMaximized()) << "stored maximised";
}

// A save writes the user's profile with its PROFILESETTING section only while the user is logged
// in, and nothing while the limited review is in force.
TEST(FrameLoginProfile, ASaveNeedsAUserLoggedInAndWritesNothingInTheLimitedReview) {
    QtApp();
    korvia::test::TempRoot root;
    Start start;
    ASSERT_TRUE(start.made);
    EXPECT_FALSE(start.frame.SaveProfile()) << "nobody logged in";
    EXPECT_FALSE(fs::exists(AliceProfile()));
    start.LogIn();
    ASSERT_TRUE(start.manager.IsLoggedIn());
    prefs::CProfileSettings& settings = prefs::TheProfileSettings();
    EXPECT_EQ(settings.current.wlSensitivity, 20) << "the default profile's";
    settings.current.wlSensitivity = 77;
    ASSERT_TRUE(start.frame.SaveProfile());
    // Reads the file anew at each call, so it shows what was stored and not what is in memory. A
    // missing file, section or value gives "(none)", which fails the comparison instead of using a
    // null node.
    auto sensitivity = [] {
        ui::XmlDocument saved = ui::LoadXmlFile(AliceProfile());
        ui::XmlNode section = saved ? ui::FirstChild(ui::Root(saved), "PROFILESETTING") : nullptr;
        ui::XmlNode value = section ? ui::FirstChild(section, "WLSENSITIVITY") : nullptr;
        return value ? ui::Text(value) : std::string("(none)");
    };
    EXPECT_EQ(sensitivity(), "77");
    const std::string before = ReadFile(AliceProfile());
    EXPECT_NE(before.find("<LAST_UPDATED_TIME dt:dt=\"string\">"), std::string::npos);

    // The value is changed before the review begins, so a save that got through would alter the
    // file. The same 88 is then stored once the review is off, which shows that the save was held
    // back by the review alone.
    settings.current.wlSensitivity = 88;
    start.frame.SetLimitedReview(true);
    EXPECT_TRUE(start.frame.SaveProfile()) << "success, with nothing written";
    EXPECT_EQ(ReadFile(AliceProfile()), before);
    start.frame.SetLimitedReview(false);
    ASSERT_TRUE(start.frame.SaveProfile());
    EXPECT_EQ(sensitivity(), "88");
}

// Under another user's appearance the logout asks before it replaces the user's own; No keeps it.
TEST(FrameLoginProfile, TheLogoutUnderAnotherUsersAppearanceAsksBeforeReplacingTheOwn) {
    QtApp();
    korvia::test::TempRoot root;
    Start start;
    start.LogIn();
    ASSERT_TRUE(start.manager.IsLoggedIn());
    ASSERT_TRUE(start.frame.SaveProfile());
    const std::string own = ReadFile(AliceProfile());
    fs::create_directories(Profiles() / "Second");
    std::string second = own;
    // The mark makes this profile differ from alice's, so her file would no longer equal own if it
    // were replaced. Without the closing tag rfind gives npos, and insert throws.
    second.insert(second.rfind("</PREFERENCES>"), "<MARK>second</MARK>");
    std::ofstream(Profiles() / "Second" / "UserProfile.xml") << second;
    prefs::CProfileMgr& profiles = *start.frame.ProfileManager();
    // The new folder becomes a menu entry only through this rebuild, so it comes after the file is
    // written. A command still 0 after the loop means that no entry was found.
    profiles.BuildProfileMenu();
    int command = 0;
    for (const prefs::ProfileMenuItem& item : profiles.ProfileMenu())
        if (item.text == "Second") command = item.id;
    ASSERT_NE(command, 0);
    {
        // The block ends this BoxAnswers before the next one is made; otherwise two timers would
        // answer the same box.
        BoxAnswers boxes(Answers{{"save the current appearance", "&No"}});
        ASSERT_TRUE(start.frame.SwitchProfile(command));
    }
    ASSERT_EQ(profiles.GetLoadedUser(), "Second");
    BoxAnswers boxes(Answers{{"not working under your own appearance", "&No"}});
    start.frame.HandleMessage({0, ids::kLogoutRequest, 0, 0});
    EXPECT_TRUE(boxes.Said("Replace your appearance alice/UserProfile.xml with this one?"));
    EXPECT_EQ(ReadFile(AliceProfile()), own) << "No keeps alice's own appearance";
}

// The second question comes only after No to the first. In the first case its answer is therefore
// empty, and the warning that goes with it must not have been shown.
TEST(FrameLoginProfile, AProfileWhoseBarsCannotBeReadAsksForTheDefaultOrToGoOn) {
    QtApp();
    struct Case {
        const char* name;
        const char* useDefault;  // the answer to "use the default one?"
        const char* goOn;        // the answer to "continue with it?"
        bool defaultTaken, closes;
    };
    const Case cases[] = {
        {"default", "&Yes", "", true, false},
        {"goes on", "&No", "&Yes", false, false},
        {"leaves", "&No", "&No", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A root for each case, so the profile written in one is not found by the next.
        korvia::test::TempRoot root;
        WriteAliceProfile(DropFirstItem);
        const std::string before = ReadFile(AliceProfile());
        Start start;
        BoxAnswers boxes(Answers{{"use default one", c.useDefault}, {"still want to continue", c.goOn}});
        start.LogIn();
        EXPECT_TRUE(boxes.Said("Error: Corrupt Profile: The profile xml file has been corrupted."));
        EXPECT_EQ(boxes.Said("Warning: The Korvia workstation will not be stable!"), std::string(c.useDefault) == "&No");
        // The item DropFirstItem took out tells the two apart: if it is in the frame's document,
        // the default was loaded.
        const bool whole = ui::XmlText(start.frame.ProfileDocument()).find("<ITEM index=\"0\"") != std::string::npos;
        EXPECT_EQ(whole, c.defaultTaken) << "the default appearance, or the user's as it is";
        if (c.closes) EXPECT_TRUE(Until([&] { return start.closed; })) << "the viewer closes";
        else EXPECT_FALSE(start.closed);
        EXPECT_EQ(ReadFile(AliceProfile()), before) << "nothing is written over it";
    }
}

// Here the default, once chosen, is written over alice's file, unlike in the test above, where a
// file that parses is kept whatever the answer. Only Exit leaves this one as it was.
TEST(FrameLoginProfile, AProfileThatCannotBeReadOffersTheDefaultAndExitEndsTheViewer) {
    QtApp();
    for (const bool exit : {false, true}) {
        SCOPED_TRACE(exit ? "exit" : "default");
        korvia::test::TempRoot root;
        WriteAliceProfile([](std::string& text) { text = "<TOOLBARS><unclosed>"; });
        Start start;
        BoxAnswers boxes(Answers{{"could not be loaded", exit ? "Exit" : "Use the Default profile"}});
        start.LogIn();
        EXPECT_TRUE(boxes.Said("Your user profile could not be loaded."));
        if (exit) {
            EXPECT_TRUE(Until([&] { return start.closed; })) << "Exit ends the viewer";
            EXPECT_EQ(start.frame.ProfileManager(), nullptr) << "no profile from now on";
            EXPECT_EQ(ReadFile(AliceProfile()), "<TOOLBARS><unclosed>") << "the user's file is left as it is";
        } else {
            EXPECT_FALSE(start.closed);
            ASSERT_NE(start.frame.ProfileManager(), nullptr);
            EXPECT_NE(ReadFile(AliceProfile()).find("TOOLBARCONFIGURATION"), std::string::npos)
                << "the default appearance replaces the user's";
        }
    }
}

TEST(FrameLoginProfile, TheLimitedReviewLoadsItsOwnProfileAndQuitsWhenItCannot) {
    QtApp();
    korvia::test::TempRoot root;
    auto admin = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                       "Software\\Korvia Medical\\Korvia\\Admin");
    ASSERT_TRUE(admin);
    // Set before the first Start, so that the login already finds it.
    admin->SetDword("Limited Review Mode", 1);
    {
        Start start;
        start.LogIn();
        ASSERT_TRUE(start.manager.IsLoggedIn());
        ASSERT_NE(start.frame.ProfileManager(), nullptr);
        EXPECT_EQ(start.frame.ProfileManager()->GetLoadedUser(), "__limited");
        EXPECT_TRUE(fs::exists(Profiles() / "__limited" / "UserProfile.xml")) << "made from the default";
        EXPECT_FALSE(fs::exists(AliceProfile())) << "alice's own profile is not used";
    }
    // The run above made this file; breaking it now means the second login meets a limited profile
    // that exists but does not parse.
    std::ofstream(Profiles() / "__limited" / "UserProfile.xml") << "<TOOLBARS><unclosed>";
    Start start;
    // Shortens the delay before the viewer quits by itself, far below the 20 seconds Until allows.
    start.frame.timedQuitMilliseconds = 20;
    BoxAnswers boxes;
    start.LogIn();
    bool told = false;
    // LogIn returns with the notice still a child of the frame, so it is looked for there and not
    // in boxes.said.
    for (QMessageBox* box : start.frame.findChildren<QMessageBox*>())
        told = told || box->text().toStdString() == ViewerText(537);
    EXPECT_TRUE(told);
    EXPECT_TRUE(Until([&] { return start.closed; })) << "the viewer quits after the notice";
    EXPECT_EQ(ReadFile(Profiles() / "__limited" / "UserProfile.xml"), "<TOOLBARS><unclosed>");
}

// With a profile server, the server hears the Korvia login, not the account the viewer runs
// under: alice's profile is read and saved there without a refusal.
TEST(FrameLoginProfile, TheProfileServerHearsTheLoginNotTheAccountTheViewerRunsUnder) {
    QtApp();
    korvia::test::TempRoot root;
    // If both names were the same, the test could not tell which of them the server was given.
    ASSERT_NE(korvia::platform::CurrentUserName(), "alice");
    prefs::ProfileStore::Options options;
    options.folder = root.path() / "server";
    fs::create_directories(options.folder);
    prefs::ProfileStore store(options);
    prefs::ProfileServer server(store);
    // Port 0 lets the system choose a free one; Start returns the real number, which the address
    // in the settings needs.
    const int port = server.Start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    {
        auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, korvia::sitebase::kSettingsKey);
        ASSERT_TRUE(key);
        // The setters return an error, so false means that the value was written.
        ASSERT_FALSE(key->SetDword("Disable Profile Server", 0));
        ASSERT_FALSE(key->SetString("Profile Server", "http://127.0.0.1:" + std::to_string(port) +
                                                          "/VisualizationServices/Profiles.asmx?wsdl"));
    }
    // Covers both runs. With no answers listed it closes what opens and keeps the text, so a
    // refused read or save shows as an entry in said.
    BoxAnswers boxes;
    {
        Start start;
        ASSERT_TRUE(start.made);
        start.LogIn();
        ASSERT_TRUE(start.manager.IsLoggedIn());
        prefs::TheProfileSettings().current.wlSensitivity = 77;
        ASSERT_TRUE(start.frame.SaveProfile());
    }
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(boxes.said.empty()) << boxes.said.front();
    EXPECT_NE(ReadFile(options.folder / "alice.xml").find(">77<"), std::string::npos) << "alice's profile is not on the server";
    fs::remove_all(AliceProfile().parent_path());  // only the server has it now
    Start again;
    again.LogIn();
    EXPECT_EQ(prefs::TheProfileSettings().current.wlSensitivity, 77);
    EXPECT_TRUE(boxes.said.empty()) << boxes.said.front();
    server.Stop();
}

// The start-up's bars when a login follows: made once the login dialog waits, or left to the
// login's profile, and never made again after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <QApplication>
#include <QPointer>

#include "FakeLogin.h"
#include "FrameSession.h"
#include "MainFrame.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/test/QtApp.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/app/MenuResources.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/ui/Xml.h"
#include "korvia/viewer/ui/qt/ToolBarView.h"

using namespace korvia::viewer;
using korvia::viewer::app::MainFrame;

namespace {

// A MainFrame is started with its toolbars deferred and then logged in, to see which bars are
// there afterwards. DeferredStart sets the menu, makes the profile managers and defers the bars
// before StartSession, so no bar exists until MakeDeferredToolBars or the login makes one. One
// test makes the bars ahead of the login request or not at all; the other makes them inside the
// login dialog, through whileShown, and writes the user's profile file there too. A QPointer to
// the view tells a bar that stood from one that was replaced.
struct NoLockDialog : login::LockDialogRunner {
    login::LockDialogEnd Run(const std::string&, bool) override { return {}; }
};

// The login dialog, and what the start does while it waits.
struct WaitingFactory : login::test::FakeFactory {
    bool RunLoginDialog(std::vector<login::CGateKeeper*>* keepers, std::string& user, std::string& password,
                        login::CGateKeeper*& chosen, std::int32_t& result, void** window) override {
        // Runs before the scripted answer, so files and bars made here are in place when the login
        // goes on to the user's profile. Left empty, the dialog just answers.
        if (whileShown) whileShown();
        return FakeFactory::RunLoginDialog(keepers, user, password, chosen, result, window);
    }
    std::function<void()> whileShown;
};

// A start of the viewer whose bars wait for the login (alice's, let in).
struct DeferredStart {
    // Services() runs in the initialiser, before the lock and the frame exist, so it may touch
    // only factory, which is declared ahead of manager.
    DeferredStart() : manager(Services()) {
        frame.SetMenuModel(app::LoadMenuResource(app::kMenuFrame));
        profiles = frame.CreateProfileManagers();
        frame.DeferToolBars();
        app::FrameSessionParts parts;
        parts.manager = &manager;
        parts.lockDialog = &lock;
        parts.idleSeconds = [] { return std::uint64_t{0}; };
        frame.StartSession(std::move(parts));
    }
    // The profile belongs to the process, so the next round or test would otherwise start with
    // this one's.
    ~DeferredStart() { prefs::TheUserProfile().RemoveAll(); }
    login::LoginServices Services() {
        // Names the login source listed below; the user and password stay as FakeFactory has them.
        factory.script.choose = "Site";
        auto services = login::test::FakeServices(&factory, nullptr, nullptr);
        services.loginSources = [] { return std::vector<login::LoginSourceRow>{{"Site", "SITE", "DOMAIN"}}; };
        return services;
    }

    WaitingFactory factory;
    login::CLoginManager manager;
    NoLockDialog lock;
    // Declared after the manager and the lock it points to, so it is destroyed before them.
    MainFrame frame{false};
    bool profiles = false;
};

}  // namespace

TEST(FrameStartupBars, TheStartUpsBarsWaitForTheDialogAndGiveWayToTheLoginsOwn) {
    korvia::test::QtApp(true);
    for (const bool madeWhileTheDialogWaits : {false, true}) {
        SCOPED_TRACE(madeWhileTheDialogWaits ? "made while the dialog waits" : "the login came first");
        korvia::test::TempRoot root;
        // Declared after root, so the frame is gone before the temporary folder is. Each round
        // gets a fresh pair.
        DeferredStart start;
        ASSERT_TRUE(start.profiles);
        EXPECT_EQ(start.frame.MainToolBarView(), nullptr) << "none made before the login dialog";
        QPointer<ui::CToolBarView> startUps;
        if (madeWhileTheDialogWaits) {
            start.frame.MakeDeferredToolBars();
            startUps = start.frame.MainToolBarView();
            ASSERT_TRUE(startUps);
            ASSERT_NE(start.frame.MainToolBarManager(), nullptr);
        }
        start.frame.HandleMessage({0, ids::kLoginRequest, 0, 0});
        ASSERT_TRUE(start.manager.IsLoggedIn());
        // In the round that made bars early, the QPointer has gone null because the login
        // destroyed that view. In the other it was never set.
        EXPECT_FALSE(startUps) << "the login's profile makes its own";
        QPointer<ui::CToolBarView> logins = start.frame.MainToolBarView();
        ASSERT_TRUE(logins);
        ASSERT_NE(start.frame.MainToolBarManager(), nullptr);
        EXPECT_EQ(start.frame.MainToolBarManager()->TopLevelItems().size(), 77u);
        // The login has used up the deferral, so this late call must leave the login's view in
        // place.
        start.frame.MakeDeferredToolBars();
        EXPECT_EQ(start.frame.MainToolBarView(), logins.data()) << "the start-up's are not made after the login";
        EXPECT_TRUE(logins);
    }
}

// The login's profile holding what the start read: the bars made while the dialog waited stand
// (nothing is made twice); one changed on disk since is read and its bars are made anew.
TEST(FrameStartupBars, TheStartUpsBarsStandForALoginProfileAsTheStartReadIt) {
    korvia::test::QtApp(true);
    namespace fs = std::filesystem;
    for (const bool changedSince : {false, true}) {
        SCOPED_TRACE(changedSince ? "the login's profile changed since" : "the login's profile as the start read it");
        korvia::test::TempRoot root;
        DeferredStart start;
        ASSERT_TRUE(start.profiles);
        QPointer<ui::CToolBarView> startUps;
        // Set before the login request because it is called from within it, while the dialog is
        // up; startUps is filled there and read after the login.
        start.factory.whileShown = [&] {
            start.frame.MakeDeferredToolBars();
            startUps = start.frame.MainToolBarView();
            // alice's file holds what the start's profile holds; changed, its buttons are larger
            const fs::path alice = korvia::platform::FolderPath(korvia::platform::Folder::Profiles) / "alice" / "UserProfile.xml";
            // An ofstream creates the file but not the folders above it.
            fs::create_directories(alice.parent_path());
            // Written out from the document the frame holds now, so the file matches what the
            // start read unless the size is changed below.
            std::string text = ui::XmlText(start.frame.ProfileDocument());
            // Only the first match is changed, from 1 to 2. If the text were not found, the file
            // would stay equal and the changed round would fail its checks below.
            const std::string size = "<SIZE dt:dt=\"int\">1</SIZE>";
            if (changedSince && text.find(size) != std::string::npos)
                text.replace(text.find(size), size.size(), "<SIZE dt:dt=\"int\">2</SIZE>");
            // The unnamed stream closes at the end of this statement, so the whole text is on disk
            // before the login reads it.
            std::ofstream(alice, std::ios::binary) << text;
        };
        start.frame.HandleMessage({0, ids::kLoginRequest, 0, 0});
        ASSERT_TRUE(start.manager.IsLoggedIn());
        // Unchanged profile: the view made during the dialog is still alive. Changed profile: it
        // was destroyed and another took its place.
        EXPECT_EQ(static_cast<bool>(startUps), !changedSince);
        ASSERT_NE(start.frame.MainToolBarView(), nullptr);
        EXPECT_EQ(start.frame.MainToolBarManager()->GetButtonSize(), changedSince ? 2 : 1);
        // Looking up a real item's button shows that the view is filled, whether it was kept or
        // made anew.
        const int first = start.frame.MainToolBarManager()->TopLevelItems().front()->commandId;
        EXPECT_NE(start.frame.MainToolBarView()->ButtonOf(first), nullptr) << "the bar's buttons are made";
    }
}

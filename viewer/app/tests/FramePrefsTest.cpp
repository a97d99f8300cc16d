// The frame's profile menu and options command off screen: another user's profile switches the
// document and remakes the toolbars from it; the options command opens the options dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "FakeLogin.h"
#include "FrameSession.h"
#include "MainFrame.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyPath.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/app/MenuResources.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/prefs/OptionsSheet.h"
#include "korvia/viewer/prefs/ProfileMgr.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/prefs/qt/OptionsDialog.h"
#include "korvia/viewer/ui/qt/ToolBarView.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer;
using korvia::viewer::app::MainFrame;
namespace fs = std::filesystem;

namespace {

QApplication& QtApp() { return korvia::test::QtApp(true); }

// findChildren searches the whole tree below the bar, so the menu is found even when it is a
// submenu of another one. The pointer belongs to the bar as it stands now and has to be fetched
// again after the bar is remade.
QMenu* ProfileMenu(QMenuBar* bar) {
    const QString title = QString::fromStdString(ViewerText(app::kTextSwitchAppearance));
    for (QMenu* menu : bar->findChildren<QMenu*>())
        if (menu->title() == title) return menu;
    return nullptr;
}

// The text must match in full, including any ampersand that marks a mnemonic. The result is null
// when no entry has it, so callers assert before they use it.
QAction* Entry(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Looks only at the direct entries of each top menu, not into submenus. The match is by prefix, so
// a shortcut text behind the name does not matter, and each match adds 1 because the bool converts
// to int.
int CountEntries(QMenuBar* bar, const QString& text) {
    int count = 0;
    for (QAction* top : bar->actions())
        if (top->menu())
            for (QAction* entry : top->menu()->actions()) count += entry->text().startsWith(text);
    return count;
}

// Closes every message box while it lives, keeping their texts.
class BoxCloser {
public:
    // A modal box runs its own event loop inside the call that opened it, and this timer fires in
    // that loop. So the test can call trigger() or OnCommand() directly and find the texts here
    // when the call returns. The object must exist before the box opens, or nothing ends that
    // loop.
    BoxCloser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text().toStdString());
                // Closing a message box answers with its escape button, which is No for a plain
                // Yes/No question. The box stops being the active modal widget at once, so the
                // next tick does not record it a second time.
                box->close();
            }
        });
        timer_.start(5);
    }
    std::vector<std::string> texts;

private:
    // Declared after texts, so it is destroyed first and no tick can reach a vector that is
    // already gone.
    QTimer timer_;
};

}  // namespace

TEST(FrameProfiles, ChoosingAnotherProfileSwitchesTheDocumentAndRemakesTheToolbars) {
    QtApp();
    korvia::test::TempRoot root;
    const std::string user = korvia::platform::CurrentUserName();
    const fs::path profiles = korvia::platform::FolderPath(korvia::platform::Folder::Profiles);
    MainFrame frame(false);
    frame.SetMenuModel(app::LoadMenuResource(app::kMenuFrame));
    ASSERT_TRUE(frame.CreateToolBars());

    // A second user whose bars are grey where the own user's are not.
    const bool grey = !frame.MainToolBarManager()->IsGrayscale();
    // If the bars start in colour, grey is true: this save writes a grey profile, the copy becomes
    // Second's, and the next save puts the own file back to colour. The two files then differ in
    // this setting, and a switch can be told from no switch whatever the default is.
    frame.MainToolBarManager()->SetGrayscale(grey);
    ASSERT_TRUE(frame.SaveProfile());
    fs::create_directories(profiles / "Second");
    fs::copy_file(profiles / user / "UserProfile.xml", profiles / "Second" / "UserProfile.xml");
    frame.MainToolBarManager()->SetGrayscale(!grey);
    ASSERT_TRUE(frame.SaveProfile());
    frame.show();
    QCoreApplication::processEvents();
    // A copy taken before the switch, since the accelerators are filled again from the new profile
    // and the sizes are compared afterwards.
    const auto keys = frame.Accelerators().Entries();
    const int studyManagerEntries = CountEntries(frame.menuBar(), "Study Manager");
    ASSERT_EQ(studyManagerEntries, 1);

    // The menu lists every user's profile when it opens, the loaded one checked.
    QMenu* menu = ProfileMenu(frame.menuBar());
    ASSERT_NE(menu, nullptr);
    // Emitting the signal stands in for opening the menu, without a popup that would wait for the
    // user. The user entries are looked up only after it, because this is when they are listed.
    emit menu->aboutToShow();
    QAction* second = Entry(menu, "Second");
    QAction* own = Entry(menu, QString::fromStdString(user));
    ASSERT_NE(second, nullptr);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(Entry(menu, "Default"), nullptr);
    EXPECT_TRUE(own->isChecked());
    EXPECT_FALSE(second->isChecked());

    {
        BoxCloser boxes;  // the question whether to save the own appearance first: No
        second->trigger();
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], ViewerText(167));
    }
    EXPECT_EQ(frame.ProfileManager()->GetLoadedUser(), "Second");
    // The frame and the profile manager must point to the same document after a switch. If the
    // frame kept the old one, later edits and saves would go to a document that is no longer
    // loaded.
    EXPECT_EQ(frame.ProfileDocument(), frame.ProfileManager()->GetDocument());
    ASSERT_NE(frame.MainToolBarManager(), nullptr);
    // The own profile was last set to the opposite value, so this holds only if the managers were
    // filled from Second's file.
    EXPECT_EQ(frame.MainToolBarManager()->IsGrayscale(), grey);
    EXPECT_EQ(frame.MiniBarManager()->IsGrayscale(), grey);
    EXPECT_EQ(frame.MainToolBarManager()->TopLevelItems().size(), 77u);
    // Code that knows only the contracts interface must get the new manager too, not a pointer to
    // the one that was replaced.
    EXPECT_EQ(frame.GetToolBarManager(), static_cast<contracts::ToolBarManager*>(frame.MainToolBarManager()));
    QCoreApplication::processEvents();
    ASSERT_NE(frame.MainToolBarView(), nullptr);
    EXPECT_TRUE(frame.MainToolBarView()->isVisible());
    EXPECT_EQ(frame.findChildren<ui::CToolBarView*>().size(), 2);  // the old bars are gone
    // The keys and menu entries of the items are there once, not twice.
    EXPECT_EQ(frame.Accelerators().Entries().size(), keys.size());
    // each item key is a shortcut (the program's fixed keys, F2 to F12, Home, …, come besides)
    qsizetype itemShortcuts = 0;
    // A shortcut left from the bars before would raise this above the number of keys. It would
    // also break the key itself, since Qt treats two enabled shortcuts on one key in the same
    // window as ambiguous and activates neither in the normal way.
    for (QShortcut* s : frame.findChildren<QShortcut*>()) itemShortcuts += s->objectName() != "fixedKey";
    EXPECT_EQ(itemShortcuts, static_cast<qsizetype>(keys.size()));
    EXPECT_EQ(CountEntries(frame.menuBar(), "Study Manager"), 1);

    // Back to the own profile, now checked in the menu made afresh.
    menu = ProfileMenu(frame.menuBar());
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    ASSERT_NE(Entry(menu, "Second"), nullptr);
    EXPECT_TRUE(Entry(menu, "Second")->isChecked());
    {
        BoxCloser boxes;
        Entry(menu, QString::fromStdString(user))->trigger();
        EXPECT_TRUE(boxes.texts.empty());  // nothing of the own appearance to lose
    }
    EXPECT_EQ(frame.ProfileManager()->GetLoadedUser(), user);
    EXPECT_EQ(frame.MainToolBarManager()->IsGrayscale(), !grey);

    // A command the menu does not hold is refused and leaves the bars as they are.
    ui::CKorviaToolBarManager* bars = frame.MainToolBarManager();
    BoxCloser boxes;
    // Called directly because no menu entry carries this command. The same pointer afterwards
    // shows that the refusal comes before any bar is taken down.
    EXPECT_FALSE(frame.SwitchProfile(ids::kProfileLast));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], ViewerText(289));
    EXPECT_EQ(frame.MainToolBarManager(), bars);
    EXPECT_EQ(frame.ProfileManager()->GetLoadedUser(), user);
    // The user profile object is not owned by the local frame, so it is emptied here for the tests
    // that run later in the same process.
    prefs::TheUserProfile().RemoveAll();
}

TEST(FrameProfiles, AProfileFileThatCannotBeReadKeepsTheLoadedOne) {
    QtApp();
    korvia::test::TempRoot root;
    const fs::path profiles = korvia::platform::FolderPath(korvia::platform::Folder::Profiles);
    MainFrame frame(false);
    frame.SetMenuModel(app::LoadMenuResource(app::kMenuFrame));
    ASSERT_TRUE(frame.CreateToolBars());
    fs::create_directories(profiles / "Broken");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the menu lists it. The folder has to exist first, as a stream does not create one.
    std::ofstream(profiles / "Broken" / "UserProfile.xml") << "<TOOLBARCONFIGURATION><unclosed>";
    QMenu* menu = ProfileMenu(frame.menuBar());
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    QAction* broken = Entry(menu, "Broken");
    ASSERT_NE(broken, nullptr);
    ui::CKorviaToolBarManager* bars = frame.MainToolBarManager();
    // Kept to compare identity, not content: after the failed switch both the frame and the
    // profile manager must still hold this very document.
    auto document = frame.ProfileDocument();
    BoxCloser boxes;
    broken->trigger();
    // The order matters for the index below: the question comes first, the parser's message second
    // and the frame's own report last. That last text is the same one a refused command gives.
    ASSERT_EQ(boxes.texts.size(), 3u);  // save first? (No), the parser's message, the failed switch
    EXPECT_EQ(boxes.texts[2], ViewerText(289));
    EXPECT_EQ(frame.MainToolBarManager(), bars);
    EXPECT_EQ(frame.ProfileDocument(), document);
    EXPECT_EQ(frame.ProfileManager()->GetDocument(), document);
    EXPECT_EQ(frame.ProfileManager()->GetLoadedUser(), korvia::platform::CurrentUserName());
    prefs::TheUserProfile().RemoveAll();
}

TEST(FrameOptions, TheOptionsCommandOpensTheOptionsDialogWithItsPages) {
    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    frame.SetMenuModel(app::LoadMenuResource(app::kMenuFrame));
    ASSERT_TRUE(frame.CreateToolBars());
    frame.show();
    std::vector<std::string> pages, enabled;
    bool parented = false;
    // Queued before the command is triggered, because trigger() does not return while the dialog
    // is open. The lambda runs in the dialog's own event loop, collects the pages and ends that
    // loop with reject().
    QTimer::singleShot(0, [&] {
        if (auto* dialog = dynamic_cast<prefs::qt::OptionsDialog*>(QApplication::activeModalWidget())) {
            parented = dialog->parentWidget() == &frame;
            for (int i = 0; i < dialog->PageCount(); ++i) {
                pages.push_back(dialog->Page(i)->Name());
                if (dialog->PageEnabled(i)) enabled.push_back(pages.back());
            }
            dialog->reject();
        }
    });
    // Through the frame's menu, as the user opens it.
    QAction* options = nullptr;
    for (QAction* top : frame.menuBar()->actions())
        if (top->menu())
            for (QAction* entry : top->menu()->actions())
                if (entry->text() == "&Options...") options = entry;
    ASSERT_NE(options, nullptr);
    options->trigger();
    EXPECT_TRUE(parented);
    // Without the Admin key nobody administers this machine: no administrator page; the pages
    // not built are there, disabled.
    ASSERT_FALSE(prefs::CanWriteAdminKey());
    // The second argument decides whether the administrator page is among the names: false here,
    // true once the key exists. The comparison covers the order of the pages as well.
    EXPECT_EQ(pages, prefs::StandardPageNames(false, false));
    EXPECT_EQ(enabled, (std::vector<std::string>{"User Preferences", "Preferences", "Volume", "HIS/RIS", "DICOM",
                                                 "Printers", "Visualization Services"}));
    // Once it is there and writable, the administrator page is in.
    ASSERT_TRUE(korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine,
                                                      "Software\\Korvia Medical\\Korvia\\Admin"));
    // The lambdas only append, so without this the pages of the first opening would still be in
    // front.
    pages.clear();
    enabled.clear();
    {
        BoxCloser said;  // the administrator page says that no audit settings are stored
        // A single shot does not do here, as the message box can be the active modal widget when
        // it fires and the cast would give null. Polling tries again until the dialog is on top,
        // while the box is closed by the other timer. After reject() the dialog is no longer
        // active, so its pages are gathered once.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* dialog = dynamic_cast<prefs::qt::OptionsDialog*>(QApplication::activeModalWidget())) {
                for (int i = 0; i < dialog->PageCount(); ++i) {
                    pages.push_back(dialog->Page(i)->Name());
                    if (dialog->PageEnabled(i)) enabled.push_back(pages.back());
                }
                dialog->reject();
            }
        });
        poll.start(5);
        options->trigger();
        EXPECT_EQ(said.texts.size(), 1u);
    }
    EXPECT_EQ(pages, prefs::StandardPageNames(false, true));
    ASSERT_FALSE(korvia::platform::RegistryKey::Delete(korvia::platform::Hive::LocalMachine,
                                                       "Software\\Korvia Medical\\Korvia\\Admin"));
    // The seven pages enabled before, with Administrator now between Printers and Visualization
    // Services.
    EXPECT_EQ(enabled, (std::vector<std::string>{"User Preferences", "Preferences", "Volume", "HIS/RIS", "DICOM",
                                                 "Printers", "Administrator", "Visualization Services"}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // A server address changed in the dialog needs a restart, and the user is told so.
    QTimer::singleShot(0, [&] {
        auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, korvia::sitebase::kSettingsKey);
        ASSERT_TRUE(key);
        key->SetDword("Disable Profile Server", 0);
        key->SetString("Profile Server", "http://127.0.0.1:9/");
        if (auto* dialog = dynamic_cast<prefs::qt::OptionsDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    // Must be alive before the command runs, since the notice appears before OnCommand() returns.
    BoxCloser boxes;
    frame.OnCommand(ids::kEditProperties);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], ViewerText(287));
    prefs::TheUserProfile().RemoveAll();
}

namespace {

// Ends at once with a default result and shows nothing, so the session has a lock dialog that
// cannot block the test.
struct NoLock : login::LockDialogRunner {
    login::LockDialogEnd Run(const std::string&, bool) override { return {}; }
};

// alice's profile as her administrator set it up, with a setting of her own; she logs in,
// changes it and saves: the saved file tells what the profile kept.
std::string SavedAfterAnEdit(long allowOtherEdits) {
    korvia::test::TempRoot root;
    const fs::path profiles = korvia::platform::FolderPath(korvia::platform::Folder::Profiles);
    // The order of these locals matters. The services keep a pointer to the factory, and the
    // session later gets pointers to manager and lock. Destruction runs backwards, so the frame
    // goes before everything it points to.
    login::test::FakeFactory factory;
    factory.script.choose = "Site";
    auto services = login::test::FakeServices(&factory, nullptr, nullptr);
    services.loginSources = [] { return std::vector<login::LoginSourceRow>{{"Site", "SITE", "DOMAIN"}}; };
    login::CLoginManager manager(std::move(services));
    NoLock lock;
    MainFrame frame(false);
    frame.SetMenuModel(app::LoadMenuResource(app::kMenuFrame));
    EXPECT_TRUE(frame.CreateToolBars());
    // Writes a complete profile for the current user, which then serves as the template for
    // alice's file.
    EXPECT_TRUE(frame.SaveProfile());

    const fs::path own = profiles / korvia::platform::CurrentUserName() / "UserProfile.xml";
    std::ifstream in(own);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // MARK stands for any setting outside the overlay, and only the last flag varies with the
    // argument. The section written by the save is cut out below up to and including its closing
    // tag, which is 17 characters long: with the opening at 100 and the closing tag at 160, 77
    // characters go.
    const std::string section = "<MARK>login</MARK><PROFILESETTING><ACCEPT_SITE_UPDATES dt:dt=\"boolean\">0</ACCEPT_SITE_UPDATES>"
                                "<ALLOW_USER_EDITS_OVERLAY dt:dt=\"boolean\">1</ALLOW_USER_EDITS_OVERLAY>"
                                "<ALLOW_USER_EDITS_OTHERSETTINGS dt:dt=\"boolean\">" + std::to_string(allowOtherEdits) +
                                "</ALLOW_USER_EDITS_OTHERSETTINGS></PROFILESETTING>";
    // The administrator's section takes the place of the one the save wrote.
    if (const auto at = text.find("<PROFILESETTING>"); at != std::string::npos)
        text.erase(at, text.find("</PROFILESETTING>", at) + 17 - at);
    // Searched after the erase, which shifts the positions behind it. The last closing tag is the
    // one wanted, because MARK is later looked up as a direct child of the root.
    const auto end = text.rfind("</PREFERENCES>");
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos) return {};
    text.insert(end, section);
    fs::create_directories(profiles / "alice");
    std::ofstream(profiles / "alice" / "UserProfile.xml") << text;

    app::FrameSessionParts parts;
    parts.manager = &manager;
    parts.lockDialog = &lock;
    // The user never counts as idle, so no idle time can build up during the test.
    parts.idleSeconds = [] { return std::uint64_t{0}; };
    frame.StartSession(std::move(parts));
    // Runs the whole login before it returns, which is why the manager and the loaded user can be
    // checked straight after it without processing events.
    frame.HandleMessage({0, ids::kLoginRequest, 0, 0});
    EXPECT_TRUE(manager.IsLoggedIn());
    EXPECT_EQ(frame.ProfileManager()->GetLoadedUser(), "alice");
    ui::XmlNode mark = ui::FirstChild(ui::Root(frame.ProfileDocument()), "MARK");
    EXPECT_NE(mark, nullptr) << "alice's own profile is loaded";
    if (!mark) return {};
    // Changes only the document in memory. Whether this reaches the file is decided in
    // SaveProfile() by the flag in alice's profile.
    ui::SetText(mark, "edited");
    EXPECT_TRUE(frame.SaveProfile());
    // Read back from disk, since the document in memory is the one that was edited and would not
    // show what was kept.
    ui::XmlDocument saved = ui::LoadXmlFile(profiles / "alice" / "UserProfile.xml");
    mark = saved ? ui::FirstChild(ui::Root(saved), "MARK") : nullptr;
    prefs::TheUserProfile().RemoveAll();
    return mark ? ui::Text(mark) : "(none)";
}

}  // namespace

TEST(FrameProfiles, TheLoginLoadsTheUsersProfileAndASaveKeepsOnlyTheEditsTheAdministratorAllows) {
    QtApp();
    EXPECT_EQ(SavedAfterAnEdit(1), "edited") << "allowed: the change is saved";
    EXPECT_EQ(SavedAfterAnEdit(0), "login") << "locked: the profile keeps what it held at login";
}

namespace {
// Reads the saved file, so a change shows only after SaveProfile(). A missing file, section or
// element gives -1, which keeps an AUTOHIDE that was written as 0 apart from one never written.
long BarSetting(const char* name) {
    ui::XmlDocument saved = ui::LoadXmlFile(MainFrame::UserProfilePath());
    ui::XmlNode settings = saved ? ui::FirstChild(ui::Root(saved), "TOOLBARSETTINGS") : nullptr;
    ui::XmlNode node = settings ? ui::FirstChild(settings, name) : nullptr;
    return node ? ui::TypedInt(node) : -1;
}
}  // namespace

TEST(FrameToolBars, TheMainBarDocksOnTheChosenSideOrHidesAndTheProfileKeepsWhich) {
    QtApp();
    korvia::test::TempRoot root;
    {
        MainFrame frame(false);
        frame.SetMenuModel(app::LoadMenuResource(app::kMenuFrame));
        ASSERT_TRUE(frame.CreateToolBars());
        frame.resize(900, 700);
        frame.show();
        QCoreApplication::processEvents();
        ui::CToolBarView* bar = frame.MainToolBarView();

        EXPECT_TRUE(frame.OnCommand(32820));
        EXPECT_EQ(frame.toolBarArea(bar), Qt::LeftToolBarArea);
        ASSERT_TRUE(frame.SaveProfile());
        EXPECT_EQ(BarSetting("DEFAULTDOCKID"), 3);
        EXPECT_EQ(BarSetting("AUTOHIDE"), 0);

        EXPECT_TRUE(frame.OnCommand(ids::kAutoHideToolBar));
        // Auto-hide takes the bar out of the dock area and makes it a window of its own. It stays
        // the same widget, so the pointer fetched before remains good.
        EXPECT_TRUE(bar->isWindow());
        EXPECT_FALSE(bar->isVisible()) << "hidden until the cursor reaches an edge";
        // In global coordinates, as a cursor position is. With the frame's inside at (100, 50) and
        // 900 by 700 in size, the first tick is at (100, 350), on the left edge, and the second at
        // (959, 689), 40 pixels from the right edge and 60 from the bottom.
        const QRect area(frame.mapToGlobal(QPoint(0, 0)), frame.size());
        frame.AutoHideTick(area.topLeft() + QPoint(0, 300));
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->geometry().left(), area.left()) << "out along the left edge";
        frame.AutoHideTick(area.bottomRight() - QPoint(40, 60));
        EXPECT_FALSE(bar->isVisible()) << "away from it, inside the frame: " << bar->geometry().width() << "x" << bar->geometry().height();
        ASSERT_TRUE(frame.SaveProfile());
        EXPECT_EQ(BarSetting("AUTOHIDE"), 1);
        EXPECT_EQ(BarSetting("DEFAULTDOCKID"), 3) << "the side it docks on when auto-hide ends";
    }
    // The first frame is destroyed by now, so whatever this one knows of the side and the hiding
    // comes from the saved profile.
    MainFrame again(false);
    again.SetMenuModel(app::LoadMenuResource(app::kMenuFrame));
    ASSERT_TRUE(again.CreateToolBars());
    EXPECT_TRUE(again.MainToolBarView()->isWindow()) << "the next start hides it again";
    // The same command turns auto-hide off again. This frame was never told to dock left, so the
    // side checked below can only come from the stored DEFAULTDOCKID of 3.
    EXPECT_TRUE(again.OnCommand(ids::kAutoHideToolBar));
    EXPECT_FALSE(again.MainToolBarView()->isWindow());
    EXPECT_EQ(again.toolBarArea(again.MainToolBarView()), Qt::LeftToolBarArea);
    prefs::TheUserProfile().RemoveAll();
}

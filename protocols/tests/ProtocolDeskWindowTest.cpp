// The protocol manager's windows off screen: the module's manager behind its interface, and the
// edit and import dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

#include <dlfcn.h>

#include "DeskDialogs.h"
#include "DeskFixtures.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/protocols/manager/HpManager.h"
#include "korvia/test/QtApp.h"

namespace korvia::protocols::test {
namespace {

QApplication& DeskApp() { return korvia::test::QtApp(); }

// The test sees the manager only through its interface, so it finds the window by object name.
// Top-level widgets include hidden ones, so this works before the first Show. Null means that the
// window does not exist, which the end of the module test relies on.
QTreeWidget* ManagerList() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "protocolManager") return w->findChild<QTreeWidget*>("protocols");
    return nullptr;
}

TEST(ProtocolDeskModule, ShowReloadsOnceForAChangedUserAndHidingNever) {
    DeskApp();
    DeskServer server;
    const std::string me = platform::CurrentUserName();
    const char* kA = "33333333-2222-3333-4444-55555555555A";
    server.Store(kA, StoredProtocol("Chest", me, kA));

    // The module is never closed here, so its code is still mapped when the manager is destroyed.
    void* module = ::dlopen((platform::InstallDir() / "lib" / kProtocolDeskModule).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(module) << ::dlerror();
    auto create = reinterpret_cast<CreateHpManagerFn>(::dlsym(module, kCreateHpManagerName));
    ASSERT_TRUE(create);
    FakeViewer viewer;
    std::unique_ptr<HpManager> manager(create(&me, &viewer, nullptr));
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->IsVisible(), 0);
    QTreeWidget* list = ManagerList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // Column 3 shows whether the protocol is associated with the current user: empty for no, Y for
    // yes.
    EXPECT_EQ(list->topLevelItem(0)->text(3), "");

    server.Associate("bob", kA);
    // Changing the user only marks the list as outdated; the search waits for the next Show with a
    // non-zero argument.
    EXPECT_TRUE(manager->SetCurrentUser("bob"));
    // Show returns whether the window was visible before the call, so hiding a hidden window gives
    // 0, and the first Show(5) below also gives 0.
    EXPECT_EQ(manager->Show(0), 0);
    EXPECT_EQ(list->topLevelItem(0)->text(3), "") << "hiding reloads nothing";
    EXPECT_EQ(manager->Show(5), 0);
    EXPECT_EQ(manager->IsVisible(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(3), "Y") << "the list of the new user";

    // a further show without a new user does not search again
    server.Store("33333333-2222-3333-4444-55555555555B", StoredProtocol("Brain", me, "33333333-2222-3333-4444-55555555555B"));
    EXPECT_EQ(manager->Show(5), 1);
    EXPECT_EQ(list->topLevelItemCount(), 1);
    // An explicit refresh searches whether or not the user has changed, and so picks up the second
    // protocol.
    manager->RefreshList();
    EXPECT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(manager->Show(0), 1);
    manager.reset();
    EXPECT_FALSE(ManagerList());
}

TEST(ProtocolDeskDialogs, AFailedSaveKeepsTheEditorAndItsText) {
    DeskApp();
    korvia::test::TempRoot root;
    desk::CHpEditDialog editor(nullptr);
    editor.SetText("<Protocol edited='yes'/>");
    QString said;
    // Queued before the save because a failed save opens a modal message that blocks inside
    // SaveAs. The timer fires in that message's event loop, copies the text and closes the box,
    // which lets SaveAs return.
    QTimer::singleShot(0, [&said] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* message = modal->findChild<QLabel*>("message")) said = message->text();
            modal->close();
        }
    });
    // The folder 'missing' does not exist, so the file cannot be opened. The text must survive,
    // and the same editor can then save to a valid path.
    EXPECT_FALSE(editor.SaveAs((root.path() / "missing" / "p.xml").string()));
    EXPECT_EQ(said, "Open File Error.");
    EXPECT_EQ(editor.Text(), "<Protocol edited='yes'/>");
    ASSERT_TRUE(editor.SaveAs((root.path() / "p.xml").string()));
    std::ifstream in(root.path() / "p.xml");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "<Protocol edited='yes'/>");

    desk::CImpHpWarnMsgDlg question(nullptr, "m", "Chest");
    // The title is the text 3134 followed by the protocol's name in single quotes.
    EXPECT_EQ(question.windowTitle().toStdString(), desk::DeskText(3134) + "'Chest'");
}

}  // namespace
}  // namespace korvia::protocols::test

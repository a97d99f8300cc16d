/*
 * Drives the property sheet and the key dialogs through their real widgets and checks the effect
 * on the toolbar manager. Loaded builds a manager from the shipped properties and profile, and
 * Frame plays the outer host. The sheet tests select, click and tick as a user would, then read
 * the bar or the items. The dialog tests send key presses with Press and look at the result fields
 * and at whether the dialog is still visible. App() has to come first in each test, as Qt allows
 * no widget without an application object.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include "FakeHost.h"
#include "korvia/viewer/customize/qt/KeyDialogs.h"
#include "korvia/viewer/customize/qt/ToolBarPropSheet.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer;
using namespace korvia::viewer::customize;
using namespace korvia::viewer::customize::qt;
using korvia::viewer::ui::uitest::FakeHost;

namespace {

QApplication& App() { return korvia::test::QtApp(); }

// Outer host that answers questions as if cancelled and counts reloads. A reload loads the
// manager's configuration again, which is what brings back the old order after Cancel.
struct Frame : PageHost {
    int reloads = 0;
    std::optional<Accelerator> AskAccelerator() override { return std::nullopt; }
    int AskMouseMoveKey(const std::string&) override { return -1; }
    void Message(const std::string&, bool) override {}
    bool IsFrameAccelerator(int) const override { return false; }
    void ReloadConfiguration(ui::CToolBarManager& manager) override {
        ++reloads;
        manager.LoadConfiguration();
    }
    std::string Text(unsigned id) const override {
        // A modality's text is its code, so the tabs can be compared with names such as CT; other
        // texts become their number, for example #162.
        for (const PageModality& m : ToolbarPageModalities)
            if (m.textId == id) return m.code;
        return "#" + std::to_string(id);
    }
};

// A bar with a manager filled from the shipped files. The manager is given pointers to host and
// bar, so it is declared after them and destroyed before them.
struct Loaded {
    FakeHost host;
    ui::ToolBar bar{"Main"};
    std::unique_ptr<ui::CKorviaToolBarManager> manager;
    Loaded() {
        host.profile = ui::LoadXmlFile(ui::uitest::ShippedProfile());
        manager = std::make_unique<ui::CKorviaToolBarManager>(&bar, ui::LoadXmlFile(ui::uitest::ShippedProperties()),
                                                              host.profile, &host);
        manager->CreateItems();
        manager->LoadProperties();
        manager->LoadSettings();
        manager->LoadConfiguration();
    }
    // The commands of the bar's buttons from first to last, to compare the order before and after
    // a change.
    std::vector<int> Order() const {
        std::vector<int> out;
        for (const ui::ToolButton& b : bar.Buttons()) out.push_back(b.command);
        return out;
    }
};

// A key press as the dialogs see it.
bool Press(QWidget& w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Sent straight to the widget and handled before the call returns. No ShortcutOverride event
    // goes ahead of it, as there would be with a real key press.
    QKeyEvent e(QEvent::KeyPress, key, mods);
    return QApplication::sendEvent(&w, &e);
}

}  // namespace

TEST(ToolBarPropSheet, TheCustomisationPageComesFirstAndTheModalitiesFollowInTheirOrder) {
    App();
    Loaded l;
    Frame frame;
    CToolBarPropSheet sheet(*l.manager, frame, "Toolbar Customization", nullptr);
    // One customisation page and 14 modality pages.
    ASSERT_EQ(sheet.PageCount(), 15);
    const char* codes[] = {"CR", "CT", "DX", "ES", "MG", "MR", "NM", "OT", "PT", "RF", "RT", "SC", "US", "XA"};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(sheet.Tabs()->tabText(i + 1).toStdString(), codes[i]);
    // the tree on the right shows the bar's buttons, as many as the bar has and are not hidden
    int shown = 0;
    // Adds 1 for each button whose item is not hidden.
    for (const ui::ToolButton& b : l.bar.Buttons()) shown += !l.manager->GetItem(b.command)->hidden;
    EXPECT_EQ(sheet.CustomizeWidget()->CurrentTree()->topLevelItemCount(), shown);
}

TEST(ToolBarPropSheet, MovingAButtonChangesTheBarAtOnceAndCancelPutsItBack) {
    App();
    Loaded l;
    Frame frame;
    const std::vector<int> order = l.Order();
    {
        // The inner block destroys the sheet before the bar is compared with its old order.
        CToolBarPropSheet sheet(*l.manager, frame, "Toolbar Customization", nullptr);
        CustomizePageWidget& page = *sheet.CustomizeWidget();
        // Selecting runs the page's handler, which rebuilds the tree; that is why the items are
        // fetched anew below. Selecting alone must not enable Apply.
        page.CurrentTree()->setCurrentItem(page.CurrentTree()->topLevelItem(0));
        ASSERT_TRUE(page.Button(1007)->isEnabled());
        EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
        page.Button(1007)->click();
        EXPECT_EQ(l.bar.Buttons()[1].command, order[0]) << "the bar follows the tree";
        EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
        // the moved entry stays selected
        EXPECT_EQ(page.CurrentTree()->indexOfTopLevelItem(page.CurrentTree()->currentItem()), 1);
        sheet.reject();
    }
    EXPECT_EQ(frame.reloads, 1);
    EXPECT_EQ(l.Order(), order);
}

TEST(ToolBarPropSheet, TickingAToolOnAModalityPageChoosesItForThatModality) {
    App();
    Loaded l;
    Frame frame;
    CToolBarPropSheet sheet(*l.manager, frame, "Toolbar Customization", nullptr);
    // Switching the tab activates the page, and this fills its trees; until then they are empty.
    // Tab 2 belongs to modality widget 1.
    sheet.Tabs()->setCurrentIndex(2);  // CT
    ModalityPageWidget& page = *sheet.ModalityWidget(1);
    QTreeWidget& tree = *page.CurrentTree();
    ASSERT_GT(tree.topLevelItemCount(), 0);
    QTreeWidgetItem* unticked = nullptr;
    for (int i = 0; i < tree.topLevelItemCount() && !unticked; ++i)
        if (tree.topLevelItem(i)->flags() & Qt::ItemIsUserCheckable && tree.topLevelItem(i)->checkState(0) == Qt::Unchecked)
            unticked = tree.topLevelItem(i);
    ASSERT_NE(unticked, nullptr);
    // Command and row are read now, because the tree is rebuilt after the tick and this item is
    // then gone.
    const int command = CommandOf(static_cast<std::uint32_t>(unticked->data(0, Qt::UserRole).toULongLong()));
    const int row = tree.indexOfTopLevelItem(unticked);
    unticked->setCheckState(0, Qt::Checked);  // as the user's click does
    // Runs the queued toggle; without it the model would not yet know of the tick.
    QApplication::processEvents();
    EXPECT_TRUE(l.manager->GetItem(command)->IsAutoSelectFor("CT"));
    EXPECT_EQ(page.CurrentTree()->topLevelItem(row)->checkState(0), Qt::Checked);
}

TEST(KeyDialogs, TheAcceleratorDialogTakesAKeyWithTheModifiersHeldAtAnyPress) {
    App();
    struct Case {
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> presses;
        bool done;
        std::string key;
        bool ctrl, alt, shift;
    } cases[] = {
        {{{Qt::Key_Control, Qt::ControlModifier}, {Qt::Key_K, Qt::ControlModifier}}, true, "'K'", true, false, false},
        // Shift pressed and released before the key still counts
        {{{Qt::Key_Shift, Qt::ShiftModifier}, {Qt::Key_5, Qt::NoModifier}}, true, "'5'", false, false, true},
        {{{Qt::Key_F5, Qt::NoModifier}}, true, "'F5'", false, false, false},
        {{{Qt::Key_Escape, Qt::NoModifier}}, true, "'Escape'", false, false, false},
        // the Windows key and Tab end nothing
        {{{Qt::Key_Super_L, Qt::NoModifier}, {Qt::Key_Tab, Qt::NoModifier}}, false, "", false, false, false},
    };
    for (const Case& c : cases) {
        CToolBarSetAccelDlg dialog;
        dialog.show();
        // The presses of one case go to the same dialog, so modifiers gathered from an earlier
        // press are tested too.
        for (auto [key, mods] : c.presses) Press(dialog, key, mods);
        EXPECT_EQ(dialog.done, c.done) << c.key;
        EXPECT_EQ(dialog.keyText, c.key);
        EXPECT_EQ(dialog.ctrl, c.ctrl) << c.key;
        EXPECT_EQ(dialog.alt, c.alt) << c.key;
        EXPECT_EQ(dialog.shift, c.shift) << c.key;
        // Taking a key closes the dialog, so it is visible just in the case that is not done.
        EXPECT_EQ(dialog.isVisible(), !c.done);
    }
}

TEST(KeyDialogs, TheMouseMoveDialogRefusesInvalidAndReservedKeys) {
    App();
    std::vector<std::string> messages;
    auto text = [](unsigned id) { return "#" + std::to_string(id); };
    CSetMouseButtonMapDlg dialog("Press a key", [&](const std::string& m) { messages.push_back(m); }, text);
    dialog.show();
    Press(dialog, Qt::Key_Tab);
    // Tab has code 9, which gives texts 162 and 163 joined by a line break.
    EXPECT_EQ(messages, std::vector<std::string>{"#162\n#163"});
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open after Tab";
    Press(dialog, Qt::Key_F7);
    // F7 is code 118, within the reserved range 113 to 123, and gets the other message.
    EXPECT_EQ(messages.back(), "#173");
    EXPECT_EQ(dialog.GetKey(), -1);
    Press(dialog, Qt::Key_Q);
    // 81 is the virtual-key code of Q, the same as its capital letter.
    EXPECT_EQ(dialog.GetKey(), 81);
    EXPECT_FALSE(dialog.isVisible());
    // Escape shows the message and then cancels
    CSetMouseButtonMapDlg escaped("Press a key", [&](const std::string& m) { messages.push_back(m); }, text);
    escaped.show();
    const std::size_t before = messages.size();
    Press(escaped, Qt::Key_Escape);
    EXPECT_EQ(messages.size(), before + 1);
    EXPECT_EQ(escaped.GetKey(), -1);
    EXPECT_FALSE(escaped.isVisible());
    EXPECT_EQ(escaped.result(), QDialog::Rejected);
}

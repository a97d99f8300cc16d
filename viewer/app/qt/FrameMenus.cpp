// The frame's menus and keys: the four menus of the menu model and the bar made from the current
// one, the Window menu's list and the profile menu, the limited review's menus, the toolbar
// items' entries in the menus, and the accelerators as shortcuts. Siblings: MainFrame.cpp (the
// window, its commands and messages), FrameToolBars.cpp, FrameProfile.cpp, FrameWindows.cpp.
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "FrameCommands.h"
#include "MainFrame.h"
#include "SeriesChild.h"
#include "StudyManagerService.h"
#include "WireDropDowns.h"
#include "WireProtocols.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/MenuResources.h"
#include "korvia/viewer/app/Menus.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/prefs/ProfileMgr.h"
#include "korvia/viewer/ui/qt/QtKeys.h"

namespace korvia::viewer::app {

namespace {
// The key after a menu text's tab is stored in quotes ('M'); the menu shows it without them.
QString MenuEntryText(const std::string& text) {
    // Example: "Move\t'M'" has its tab at 4 and ends in a quote; the search from the last but one
    // character finds the opening quote at 5, and "Move\tM" comes out. With fewer than two
    // characters after the tab, or no second quote behind it, the text stays as it is.
    std::string shown = text;
    std::size_t tab = shown.find('\t');
    if (tab != std::string::npos && shown.size() >= tab + 3 && shown.back() == '\'') {
        std::size_t open = shown.rfind('\'', shown.size() - 2);
        if (open != std::string::npos && open > tab) {
            shown.pop_back();
            shown.erase(open, 1);
        }
    }
    return QString::fromStdString(shown);
}
}  // namespace

// Makes a new menu the current one. The tool pop-ups noted for the old model are forgotten, and
// barsInMenus_ goes false so that BarsMadeFromProfile has the toolbars made again, which puts
// their entries into this menu. The bar is rebuilt at once, not scheduled.
void MainFrame::SetMenuModel(const Menu& menu) {
    menu_ = menu;
    toolMenus_.clear();
    barsInMenus_ = false;
    RebuildMenuBar();
}

void MainFrame::SetMenus(const Menu& frame, const Menu& frameLimited, const Menu& document, const Menu& documentLimited,
                         bool limited) {
    frameMain_ = frame;
    frameLimited_ = frameLimited;
    documentMain_ = document;
    documentLimited_ = documentLimited;
    frameMenuLimited_ = limited;
    // The document menu is set before SetMenuModel, which rebuilds the bar straight away and may
    // show it. Its tool pop-ups are forgotten here because SetMenuModel clears only the frame
    // menu's list.
    documentMenu_ = limited ? documentLimited_ : documentMain_;
    documentToolMenus_.clear();
    SetMenuModel(limited ? frameLimited_ : frameMain_);
}

void MainFrame::RemoveTopLevelMenu(const std::string& text) {
    // The stored pairs lose the entry as well as the current menus; otherwise a later switch of
    // the limited review would bring it back.
    for (Menu* m : {&menu_, &documentMenu_, &frameMain_, &frameLimited_, &documentMain_, &documentLimited_})
        if (int at = FindMenuItemByText(text, m); at >= 0) m->items.erase(m->items.begin() + at);
    ScheduleMenuBar();
}

bool MainFrame::ShowsDocumentMenu() const {
    // The current child rather than the active one: the study manager's window taking the focus
    // does not change the bar.
    auto* child = dynamic_cast<SeriesChild*>(mdi_->currentSubWindow());
    return child && std::find(seriesWindows_.begin(), seriesWindows_.end(), child) != seriesWindows_.end() &&
           !documentMenu_.items.empty();
}

void MainFrame::ApplyLimitedReview(const LimitedReviewFlags& flags) {
    limitedFlags_ = flags;
    CurrentLimitedReview() = flags;
    SetStudyManagerHidden(flags.hideStudyManager);
    if (flags.hideStudyManager && studyDialog_) studyDialog_->hide();
    // Swapped only when the mode changes and the frame's menu has been set. The steps below edit
    // whichever pair is current after this, so the swap comes first.
    if (flags.limitedReview != frameMenuLimited_ && !frameMain_.items.empty()) {
        // The other pair of menus; the toolbars put their entries in again as the login's profile makes them.
        frameMenuLimited_ = flags.limitedReview;
        toolMenus_.clear();
        barsInMenus_ = false;
        documentToolMenus_.clear();
        menu_ = flags.limitedReview ? frameLimited_ : frameMain_;
        documentMenu_ = flags.limitedReview ? documentLimited_ : documentMain_;
    }
    if (flags.limitedReview && flags.exitDisabled)
        for (Menu* m : {&menu_, &documentMenu_})
            if (!m->items.empty() && m->items[0].popup) RemoveMenuCommandFrom(*m->items[0].popup, ids::kExit);
    const std::string appearance = ViewerText(kTextAppearanceMenu);
    // Set both ways: a configured review grays the appearance menu, and a later call without one
    // enables it again.
    EnableTopLevelByTextNoCase(menu_, appearance, !flags.configured);
    EnableTopLevelByTextNoCase(documentMenu_, appearance, !flags.configured);
    ScheduleMenuBar();
}

void MainFrame::ScheduleMenuBar() {
    // The toolbar items change the menus one entry at a time: the bar is made again once.
    if (menuBarPending_) return;
    menuBarPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // A direct RebuildMenuBar before the timer fires clears the flag, and the timer then does
        // nothing. Ten changes in one handler thus give one rebuild.
        if (menuBarPending_) RebuildMenuBar();
    });
}

void MainFrame::RebuildMenuBar() {
    menuBarPending_ = false;
    // the last bar's menus are the bar's children, which clearing it leaves: they go with it
    for (QAction* top : menuBar()->actions())
        if (QMenu* menu = top->menu(); menu && menu->parent() == menuBar()) menu->deleteLater();
    menuBar()->clear();
    const std::string profileTitle = ViewerText(kTextSwitchAppearance);
    // A std::function so that it can call itself for nested pop-ups. It captures locals by
    // reference and is used only inside this call; the connected lambdas, which live on, copy what
    // they need.
    std::function<void(QMenu*, const Menu&)> fill = [&](QMenu* into, const Menu& from) {
        for (const MenuItem& item : from.items) {
            if (item.separator) {
                into->addSeparator();
            } else if (item.popup) {
                QMenu* sub = into->addMenu(QString::fromStdString(item.text));
                sub->setEnabled(item.enabled);
                QObject::connect(sub, &QMenu::aboutToShow, this, [this, sub] { UpdateMenuStates(sub); });
                WireMenuPopup(*this, sub);
                if (item.text == profileTitle) {
                    // the users' profile files change while the viewer runs: listed when opened
                    QObject::connect(sub, &QMenu::aboutToShow, this, [this, sub] { FillProfileMenu(sub); });
                    // Filled now too, so the submenu has its entries before the first opening. The
                    // model's pop-up is passed over: InstallProfileMenu leaves it empty.
                    FillProfileMenu(sub);
                    continue;
                }
                fill(sub, *item.popup);
            } else {
                QAction* action = into->addAction(MenuEntryText(item.text));
                action->setEnabled(item.enabled);
                action->setData(item.command);  // its state is asked each time the menu opens
                std::uint16_t command = item.command;
                QObject::connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
            }
        }
    };
    documentShown_ = ShowsDocumentMenu();
    const std::string windowTitle = ViewerText(kTextWindowMenu);
    for (const MenuItem& top : MenuForDisplay(documentShown_ ? documentMenu_ : menu_).items) {
        if (!top.popup) continue;
        QMenu* sub = menuBar()->addMenu(QString::fromStdString(top.text));
        sub->setEnabled(top.enabled);
        QObject::connect(sub, &QMenu::aboutToShow, this, [this, sub] { UpdateMenuStates(sub); });
        fill(sub, *top.popup);
        // Connected after UpdateMenuStates, and Qt calls slots in the order of connection: the
        // window entries are made after the states are set and keep the check mark FillWindowList
        // gives them.
        if (top.text == windowTitle) QObject::connect(sub, &QMenu::aboutToShow, this, [this, sub] { FillWindowList(sub); });
    }
}

void MainFrame::FillWindowList(QMenu* menu) {
    // actions() returns a copy of the list, so entries can be removed during the loop. The
    // property marks those of an earlier opening; the menu's own entries lack it and stay.
    for (QAction* action : menu->actions())
        if (action->property("windowList").toBool()) menu->removeAction(action), action->deleteLater();
    if (seriesWindows_.empty()) return;
    QAction* separator = menu->addSeparator();
    separator->setProperty("windowList", true);
    QMdiSubWindow* current = mdi_->currentSubWindow();
    // Windows beyond kWindowListLength get no entry, which keeps the command numbers within that
    // many from kFirstWindow.
    const int shown = std::min<int>(static_cast<int>(seriesWindows_.size()), ids::kWindowListLength);
    for (int i = 0; i < shown; ++i) {
        SeriesChild* child = seriesWindows_[static_cast<std::size_t>(i)];
        QString title = child->windowTitle();
        // A single & would be taken as a mnemonic: the first window, titled "A&B", becomes "&1
        // A&&B", is shown as 1 A&B and sends kFirstWindow + 0.
        title.replace('&', "&&");
        QAction* action = menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(title));
        action->setProperty("windowList", true);
        action->setCheckable(true);
        action->setChecked(child == current);
        const auto command = static_cast<std::uint16_t>(ids::kFirstWindow + i);
        QObject::connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
}

void MainFrame::FillProfileMenu(QMenu* menu) {
    menu->clear();
    if (!profileMgr_) return;
    profileMgr_->BuildProfileMenu();
    std::function<void(QMenu*, const std::vector<prefs::ProfileMenuItem>&)> fill = [&](QMenu* into, const auto& items) {
        for (const prefs::ProfileMenuItem& item : items) {
            if (item.separator) {
                into->addSeparator();
            } else if (!item.children.empty()) {
                fill(into->addMenu(QString::fromStdString(item.text)), item.children);
            } else {
                QAction* action = into->addAction(QString::fromStdString(item.text));
                action->setCheckable(true);
                action->setChecked(item.checked);
                const int command = item.id;
                QObject::connect(action, &QAction::triggered, this, [this, command] { OnCommand(static_cast<std::uint16_t>(command)); });
            }
        }
    };
    fill(menu, profileMgr_->ProfileMenu());
}

void MainFrame::InstallProfileMenu() {
    if (!profileMgr_) return;
    const std::string appearance = ViewerText(kTextAppearanceMenu), title = ViewerText(kTextSwitchAppearance);
    for (Menu* menu : {&menu_, &documentMenu_}) {
        const int at = FindMenuItemByText(appearance, menu);
        if (at < 0 || !menu->items[static_cast<std::size_t>(at)].popup) continue;
        // The profile pop-up goes last, under its own title; the bar lists the users' profiles in it.
        Menu& popup = *menu->items[static_cast<std::size_t>(at)].popup;
        // An entry from an earlier call goes first, so repeated calls leave one. The new pop-up
        // stays empty; RebuildMenuBar recognises it by this same title text and fills it through
        // FillProfileMenu.
        if (int old = FindMenuItemByText(title, &popup); old >= 0) popup.items.erase(popup.items.begin() + old);
        popup.items.push_back(MenuItem{title, 0, false, true, std::make_shared<Menu>()});
    }
    ScheduleMenuBar();
}

// Holds back shortcut rebuilds while many keys are bound. Only the outermost guard has outer_ set,
// read before the flag is raised; an inner one ends without effect.
MainFrame::ShortcutsHeld::ShortcutsHeld(MainFrame& frame) : frame_(frame), outer_(!frame.shortcutsHeld_) { frame.shortcutsHeld_ = true; }

MainFrame::ShortcutsHeld::~ShortcutsHeld() {
    if (!outer_) return;
    frame_.shortcutsHeld_ = false;
    // The stale flag is reset before the rebuild: thirty bindings under one guard give one
    // rebuild, and none is made when no key changed.
    if (std::exchange(frame_.shortcutsStale_, false)) frame_.RebuildShortcuts();
}

// Finds the first accelerator entry for the pressed key. With `run` false it only answers whether
// there is one. A disabled command is not run, yet the result is still true, so the caller sees
// the key as taken.
bool MainFrame::TranslateAccelerator(const QKeyEvent& key, bool run) {
    const QKeySequence pressed(key.keyCombination());
    for (const AccelEntry& e : accelerators_.Entries()) {
        unsigned modifiers = ((e.flags & kAccelCtrlFlag) ? ui::kAccelCtrl : 0) | ((e.flags & kAccelAltFlag) ? ui::kAccelAlt : 0) |
                             ((e.flags & kAccelShiftFlag) ? ui::kAccelShift : 0);
        if (ui::KeySequenceOf(e.key, modifiers) != pressed) continue;
        if (run && CommandStateOf(e.command).enabled) OnCommand(e.command);
        return true;
    }
    return false;
}

bool MainFrame::SetCommandAccelerator(int command, const std::string& key, unsigned flags) {
    if (!accelerators_.Bind(command, key, flags)) return false;
    if (shortcutsHeld_)
        shortcutsStale_ = true;
    else
        RebuildShortcuts();
    return true;
}

void MainFrame::RebuildShortcuts() {
    // Deleted at once: an old shortcut beside a new one on the same keys would be ambiguous to Qt,
    // and neither would send activated.
    for (QShortcut* s : shortcuts_) delete s;
    shortcuts_.clear();
    for (const AccelEntry& e : accelerators_.Entries()) {
        unsigned modifiers = ((e.flags & kAccelCtrlFlag) ? ui::kAccelCtrl : 0) | ((e.flags & kAccelAltFlag) ? ui::kAccelAlt : 0) |
                             ((e.flags & kAccelShiftFlag) ? ui::kAccelShift : 0);
        QKeySequence keys = ui::KeySequenceOf(e.key, modifiers);
        if (keys.isEmpty()) continue;
        auto* shortcut = new QShortcut(keys, this);
        const std::uint16_t command = e.command;
        QObject::connect(shortcut, &QShortcut::activated, this, [this, command] {
            if (CommandStateOf(command).enabled) OnCommand(command);
        });
        shortcuts_.push_back(shortcut);
    }
    BindFixedKeys();
}

bool MainFrame::SetMenuItemText(int command, const std::string& text) {
    // The frame's menu first; the document's follows only when that worked.
    bool done = ModifyMenuText(menu_, static_cast<std::uint16_t>(command), text);
    if (done) ModifyMenuText(documentMenu_, static_cast<std::uint16_t>(command), text);
    if (done) ScheduleMenuBar();
    return done;
}

// The result speaks of the frame's menu alone: a command found only in the document menu is not
// removed and gives false.
bool MainFrame::RemoveMenuCommand(int command) {
    bool done = RemoveMenuCommandFrom(menu_, static_cast<std::uint16_t>(command));
    if (done) RemoveMenuCommandFrom(documentMenu_, static_cast<std::uint16_t>(command));
    if (done) ScheduleMenuBar();
    return done;
}

void MainFrame::RemoveToolMenus() {
    barsInMenus_ = false;
    // Removed by pointer rather than by title, while the list still holds the pop-ups; clearing it
    // first would leave nothing to look for.
    for (const auto& popup : toolMenus_) RemovePopup(menu_, popup.get());
    toolMenus_.clear();
    for (const auto& popup : documentToolMenus_) RemovePopup(documentMenu_, popup.get());
    documentToolMenus_.clear();
    ScheduleMenuBar();
}

void MainFrame::RefreshDocumentMenus() {
    AddProtocolMenuPaths(MainToolBarManager(), [this](int command, const std::string& path) { AddMenuItem(command, path); });
    ScheduleMenuBar();
}

bool MainFrame::AddMenuItem(int command, const std::string& path) {
    const MenuTexts texts{ViewerText(176), ViewerText(170)};
    bool done = AddMenuItemByPath(static_cast<std::uint16_t>(command), path, menu_, texts, toolMenus_);
    // The call stands before `|| done` so that the document menu gets its entry even when the
    // frame's menu took it. Unlike RemoveMenuCommand, success in either menu counts.
    if (!documentMenu_.items.empty())
        done = AddMenuItemByPath(static_cast<std::uint16_t>(command), path, documentMenu_, texts, documentToolMenus_) || done;
    if (done) ScheduleMenuBar();
    return done;
}

}  // namespace korvia::viewer::app

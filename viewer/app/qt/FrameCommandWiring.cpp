// The frame's command table wired to the program: which hooks of FrameCommands the frame fills,
// the states its menus and buttons show, and the menus as the user sees them.
//
// Hooks filled: activeWindow, windows (the MDI children), viewCommand (the pane widget's message
// map), showStudyInfo (the study information dialog), canOpenAdjacentStudy/openAdjacentStudy (the
// study manager's list), builderOpen (none is open: the builder is not part of this program
// yet), mainToolBar/miniToolBar/recalcLayout, frameHandles/frameState (the frame's own entries),
// loggedIn (the session), hasMagnifier/magnify (the magnifier the views' input was given; none
// keeps 8400..8403 disabled). Left empty: documentGroups (documents keep no presentation groups
// of their own).
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <map>
#include <set>

#include "FrameCommands.h"
#include "FrameSession.h"
#include "MainFrame.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/studies/StudyManager.h"
#include "korvia/viewer/tools/Magnifier.h"
#include "korvia/viewer/ui/qt/QtKeys.h"
#include "korvia/viewer/ui/qt/ToolBarView.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/window/qt/StudyInfoDialog.h"

namespace korvia::viewer::app {

namespace {

using view::window::qt::SeriesWindowFrame;

SeriesWindowFrame* ActiveFrame(QMdiArea* mdi) {
    return mdi ? dynamic_cast<SeriesWindowFrame*>(mdi->currentSubWindow()) : nullptr;
}

// A menu text without its key or button (after the tab) and the spaces that end a pop-up's name.
std::string MenuKey(const std::string& text) {
    std::string key = text.substr(0, text.find('\t'));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    return key;
}

}  // namespace

Menu MenuForDisplay(const Menu& menu) {
    Menu shown;
    std::map<std::string, std::size_t> places;  // key -> place in shown.items
    for (const MenuItem& item : menu.items) {
        if (item.separator) {
            shown.items.push_back(item);
            continue;
        }
        const std::string key = MenuKey(item.text);
        auto found = places.find(key);
        if (item.popup) {
            if (found == places.end()) {
                MenuItem copy = item;
                copy.popup = std::make_shared<Menu>(*item.popup);
                places[key] = shown.items.size();
                shown.items.push_back(std::move(copy));
                continue;
            }
            MenuItem& into = shown.items[found->second];
            if (!into.popup) {
                // the command of that name goes first in the pop-up that carries its name
                MenuItem command = into;
                into = item;
                into.popup = std::make_shared<Menu>();
                into.popup->items.push_back(command);
                if (!item.popup->items.empty()) into.popup->items.push_back(MenuItem{{}, 0, true, true, nullptr});
            } else if (!item.popup->items.empty() && !into.popup->items.empty()) {
                into.popup->items.push_back(MenuItem{{}, 0, true, true, nullptr});
            }
            for (const MenuItem& sub : item.popup->items) into.popup->items.push_back(sub);
            continue;
        }
        if (found != places.end() && shown.items[found->second].popup) {
            Menu& into = *shown.items[found->second].popup;
            std::vector<MenuItem> front = {item};
            if (!into.items.empty()) front.push_back(MenuItem{{}, 0, true, true, nullptr});
            into.items.insert(into.items.begin(), front.begin(), front.end());
            continue;
        }
        if (found == places.end()) places[key] = shown.items.size();
        shown.items.push_back(item);
    }
    for (MenuItem& item : shown.items)
        if (item.popup) *item.popup = MenuForDisplay(*item.popup);
    return shown;
}

FrameCommandHooks MainFrame::CommandHooks() {
    FrameCommandHooks h;
    h.activeWindow = [this]() -> view::window::SeriesWindow* {
        SeriesWindowFrame* frame = ActiveFrame(mdi_);
        return frame ? &frame->Model() : nullptr;
    };
    h.layOutActive = [this] {
        if (SeriesWindowFrame* frame = ActiveFrame(mdi_)) {
            frame->LayOutPanes();
            frame->Repaint();
        }
    };
    h.windows = [this] {
        std::vector<view::window::SeriesWindow*> all;
        for (QMdiSubWindow* sub : mdi_->subWindowList())
            if (auto* frame = dynamic_cast<SeriesWindowFrame*>(sub)) all.push_back(&frame->Model());
        return all;
    };
    h.viewCommand = [this](view::window::SeriesWindow& window, int index, std::uint16_t command) {
        SeriesWindowFrame* frame = ActiveFrame(mdi_);
        if (!frame || &frame->Model() != &window) return false;
        view::qt::SeriesViewWidget* pane = frame->Pane(index);
        return pane && pane->OnCommand(command);
    };
    h.showStudyInfo = [this](view::SeriesView& view) {
        if (CImage* image = view.GetCurrentImage()) {
            view::window::qt::StudyInfoDialog dialog(this, image);
            dialog.exec();
        }
    };
    h.canOpenAdjacentStudy = [this](int step) { return studyManager_ && studyManager_->CanStepStudy(step); };
    h.openAdjacentStudy = [this](int step) { return studyManager_ && studyManager_->OpenAdjacentStudy(step); };
    auto magnifiers = [this] {
        std::vector<tools::CMagnificationTool*> found;
        if (SeriesWindowFrame* frame = ActiveFrame(mdi_))
            for (int i = 0; i < view::window::kPanes; ++i)
                if (tools::CMagnificationTool* m = frame->Pane(i)->Input().magnifier;
                    m && std::find(found.begin(), found.end(), m) == found.end())
                    found.push_back(m);
        return found;
    };
    h.hasMagnifier = [magnifiers] { return !magnifiers().empty(); };
    h.magnify = [magnifiers](int command) {
        for (tools::CMagnificationTool* m : magnifiers()) m->SetFactorCommand(command);
    };
    h.mainToolBar = [this]() -> ui::CToolBarManager* { return toolBarManager_.get(); };
    h.miniToolBar = [this]() -> ui::CToolBarManager* { return miniBarManager_.get(); };
    h.recalcLayout = [this] { WrapMainBar(); };
    // the registry's families ahead of the table; the table's own entry is last
    h.frameHandles = [this](std::uint16_t command) {
        const CommandRegistry::Owner* owner = registry_.OwnerOf(command);
        return owner && owner->family != kSeriesWindowTable;
    };
    h.frameState = [this](std::uint16_t command) -> std::optional<CommandState> {
        const CommandRegistry::Owner* owner = registry_.OwnerOf(command);
        return owner && owner->state ? owner->state(command) : std::nullopt;
    };
    h.loggedIn = [this] { return !session_ || session_->IsLoggedIn(); };
    return h;
}

std::optional<CommandState> MainFrame::OwnCommandState(std::uint16_t command) {
    switch (command) {
    case ids::kCloseWindow: return CommandState{mdi_->currentSubWindow() != nullptr && !limitedFlags_.windowCloseDisabled, false};
    case ids::kCascadeWindows:
    case ids::kTileWindows: return CommandState{!seriesWindows_.empty(), false};
    case ids::kFindStudies:
    case ids::kStudyManagerKey: return CommandState{!studyManagerHidden_, false};
    case ids::kStatusBar: return CommandState{true, statusBar()->isVisible()};
    case ids::kFullScreen: return CommandState{true, fullScreen_};
    case ids::kAutoHideToolBar: return CommandState{toolBarManager_ != nullptr, toolBarManager_ && toolBarManager_->IsAutoHide()};
    case ids::kSaveAppearance: return CommandState{CanSaveAppearance(), false};
    case ids::kSaveAppearanceAs: return CommandState{profileMgr_ != nullptr, false};
    case ids::kDockLeft:
    case ids::kDockRight:
    case ids::kDockBottom:
    case ids::kDockTop: return CommandState{toolBarManager_ != nullptr, false};
    case ids::kLoginAsOther: return CommandState{session_ && session_->IsLoggedIn(), false};
    // The automation user has no password that could unlock.
    case ids::kLockWorkstation:
        return CommandState{session_ && session_->IsLoggedIn() && !session_->IsLocked() &&
                                session_->Manager().GetUserName() != login::CLoginManager::kAutomationUser,
                            false};
    default: return std::nullopt;
    }
}

void RegisterSeriesWindowTable(CommandRegistry& registry, MainFrame& frame) {
    // behind every family: what none of them claims runs here, the views' message map last
    FrameCommands& table = frame.Commands();
    registry.SetFallback(
        kSeriesWindowTable, [&table](std::uint16_t command) { return table.HasOwnHandler(command); },
        [&table](std::uint16_t command) { return table.Execute(command); });
}

CommandState MainFrame::CommandStateOf(std::uint16_t command) {
    const int item = toolBarManager_ ? toolBarManager_->GetItemStateOf(command) : -1;
    return commands_->State(command, item);
}

void MainFrame::UpdateMenuStates(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        if (action->menu() || action->isSeparator() || !action->data().isValid()) continue;
        const CommandState state = CommandStateOf(static_cast<std::uint16_t>(action->data().toUInt()));
        action->setEnabled(state.enabled);
        action->setCheckable(state.checked);
        action->setChecked(state.checked);
    }
}

void MainFrame::BindFixedKeys() {
    // The program's fixed keys (the presets on F2 to F12, Home and End, Delete, …), where no
    // item's key took the same combination; a key whose command is disabled does nothing. Keys
    // of commands this program has no handler for stay free, and so do the menus' own Alt
    // letters (Alt+V opens the View menu; the hologram preview it names is in the Volume menu).
    std::set<QKeySequence> taken;
    for (QShortcut* s : shortcuts_) taken.insert(s->key());
    for (const Menu* bar : {&menu_, &documentMenu_})
        for (const MenuItem& top : bar->items)
            if (const std::size_t amp = top.text.find('&'); amp != std::string::npos && amp + 1 < top.text.size())
                taken.insert(QKeySequence(QStringLiteral("Alt+") + QChar(std::toupper(static_cast<unsigned char>(top.text[amp + 1])))));
    for (const AccelEntry& e : DefaultAccelerators()) {
        if (!commands_ || !commands_->HasHandler(e.command)) continue;
        const unsigned modifiers = ((e.flags & kAccelCtrlFlag) ? ui::kAccelCtrl : 0) | ((e.flags & kAccelAltFlag) ? ui::kAccelAlt : 0) |
                                   ((e.flags & kAccelShiftFlag) ? ui::kAccelShift : 0);
        const QKeySequence keys = ui::KeySequenceOf(e.key, modifiers);
        if (keys.isEmpty() || !taken.insert(keys).second) continue;
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setObjectName("fixedKey");
        const std::uint16_t command = e.command;
        QObject::connect(shortcut, &QShortcut::activated, this, [this, command] {
            if (CommandStateOf(command).enabled) OnCommand(command);
        });
        shortcuts_.push_back(shortcut);
    }
    // Locking on demand, as on the desktop, unless an item's key took the combination: from
    // every window of the program (the study manager too), never through a modal dialog.
    const QKeySequence lockKeys(Qt::CTRL | Qt::Key_L);
    if (taken.insert(lockKeys).second) {
        auto* shortcut = new QShortcut(lockKeys, this);
        shortcut->setObjectName("fixedKey");
        shortcut->setContext(Qt::ApplicationShortcut);
        QObject::connect(shortcut, &QShortcut::activated, this, [this] {
            if (CommandStateOf(ids::kLockWorkstation).enabled) OnCommand(ids::kLockWorkstation);
        });
        shortcuts_.push_back(shortcut);
    }
}

void MainFrame::StartCommandStates() {
    // The buttons follow the active window and its selection as the platform's idle update
    // does: a few times a second, and at once when another window becomes active.
    auto* timer = new QTimer(this);
    timer->setInterval(250);
    QObject::connect(timer, &QTimer::timeout, this, [this] {
        SyncToolBars();
        // the lock keys' indicators, as the idle update of the status bar keeps them
        if (const LockKeyStates now = ReadLockKeyStates(); !(now == lockKeys_)) {
            lockKeys_ = now;
            RefreshStatusBar();
        }
    });
    timer->start();
    QObject::connect(mdi_, &QMdiArea::subWindowActivated, this, [this] { SyncToolBars(); });
}

}  // namespace korvia::viewer::app

// The frame's toolbars: the main and mini bars made from the toolbar properties and the profile,
// docked, floated, wrapped and auto-hidden, and what the bars' manager asks of the frame as their
// host. Siblings: MainFrame.cpp (the window, its commands and messages), FrameMenus.cpp,
// FrameProfile.cpp, FrameWindows.cpp.
#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

#include "FrameCommands.h"
#include "FrameSession.h"
#include "MainFrame.h"
#include "WireDropDowns.h"
#include "WireFilters.h"
#include "WireOverlays.h"
#include "WireSpine.h"
#include "WireTemplates.h"
#include "WireToolBars.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/app/AutoHide.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/contracts/FrameBus.h"
#include "korvia/viewer/overlay/OverlayManager.h"
#include "korvia/viewer/ui/qt/ButtonIcons.h"
#include "korvia/viewer/ui/qt/ToolBarView.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

void MainFrame::DropToolBars() {
    toolBarsDeferred_ = false;  // the bars made next take the start-up's place
    barsInMenus_ = false;
    // The views show the managers' items and the pop-ups the items made hold their entries: both go first.
    delete mainView_;
    delete miniView_;
    mainView_ = miniView_ = nullptr;
    router_.Context().mainToolBar = router_.Context().miniToolBar = nullptr;
    for (const auto& popup : toolMenus_) RemovePopup(menu_, popup.get());
    toolMenus_.clear();
    for (const auto& popup : documentToolMenus_) RemovePopup(documentMenu_, popup.get());
    documentToolMenus_.clear();
    miniBarManager_.reset();
    toolBarManager_.reset();
    mainBar_ = ui::ToolBar("Main");
    miniBar_ = ui::ToolBar("Mini Bar");
    accelerators_.Clear();
    RebuildShortcuts();
}

namespace {
Qt::ToolBarArea AreaOf(ui::DockSide side) {
    switch (side) {
    case ui::DockSide::Bottom: return Qt::BottomToolBarArea;
    case ui::DockSide::Left: return Qt::LeftToolBarArea;
    case ui::DockSide::Right: return Qt::RightToolBarArea;
    default: return Qt::TopToolBarArea;
    }
}
}  // namespace

void MainFrame::DockMainToolBar(ui::DockSide side) {
    if (!toolBarManager_ || !mainView_) return;
    toolBarManager_->SetAutoHide(false);
    if (autoHideTimer_) autoHideTimer_->stop();
    mainBar_.dock = side;
    if (mainView_->isWindow()) mainView_->setWindowFlags(Qt::Widget);
    addToolBar(AreaOf(side), mainView_);
    mainView_->show();
    WrapMainBar();
}

void MainFrame::FloatMiniBarAt(QPoint global) {
    if (limitedReview_ || !miniBarManager_ || !miniView_ || miniBarManager_->IsAllHidden()) return;
    miniView_->adjustSize();
    miniView_->move(global);
    if (!miniView_->isVisible()) miniView_->show();
    miniView_->raise();
}

bool MainFrame::ReloadToolBarConfiguration() {
    if (!toolBarManager_) return false;
    // the keys the reload puts back are taken without asking, and become shortcuts once
    const ShortcutsHeld held(*this);
    accelerators_.building = true;
    const bool loaded = toolBarManager_->LoadConfiguration();
    accelerators_.building = false;
    // the configuration read again shows every modality's buttons: the current window's set again
    if (auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(GetActiveSeriesWindow()))
        toolBarManager_->ShowForModalities(window->Model().ShownModalities());
    ToolBarsChanged();
    return loaded;
}

void MainFrame::ToolBarsChanged() {
    SyncToolBars();
    WrapMainBar();
}

bool MainFrame::PauseMainBarAutoHide() {
    if (!autoHideTimer_ || !autoHideTimer_->isActive()) return false;
    autoHideTimer_->stop();
    return true;
}

void MainFrame::ResumeMainBarAutoHide() {
    if (autoHideTimer_) autoHideTimer_->start();
}

bool MainFrame::HideMiniBar() {
    if (!miniView_ || !miniView_->isVisible()) return false;
    miniView_->hide();
    return true;
}

void MainFrame::SetMainBarAutoHide(bool on) {
    if (!toolBarManager_ || !mainView_) return;
    if (!on) {
        DockMainToolBar(mainBar_.dock);
        return;
    }
    toolBarManager_->SetAutoHide(true);
    if (!mainView_->isWindow()) {
        // Out of the frame's layout: a frameless tool window above it, hidden until the cursor
        // reaches an edge.
        removeToolBar(mainView_);
        mainView_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        mainView_->hide();
    }
    if (!autoHideTimer_) {
        autoHideTimer_ = new QTimer(this);
        autoHideTimer_->setInterval(100);
        QObject::connect(autoHideTimer_, &QTimer::timeout, this, [this] {
            // Only for the logged-in user working in the frame, and not while a button is held.
            if (session_ && !session_->IsLoggedIn()) return;
            if (!isActiveWindow() || QApplication::mouseButtons() != Qt::NoButton || accelerators_.building) return;
            AutoHideTick(QCursor::pos());
        });
    }
    autoHideTimer_->start();
}

void MainFrame::AutoHideTick(QPoint cursor) {
    if (!toolBarManager_ || !mainView_ || !mainView_->isWindow()) return;
    const QRect area(mapToGlobal(QPoint(0, 0)), size());
    const ScreenRect client{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
    const int status = statusBar()->isVisible() ? statusBar()->height() : 0;
    const QRect bar = mainView_->frameGeometry();
    const AutoHideStep step = DecideAutoHide(client, status, frameGeometry().width(), frameGeometry().height(), cursor.x(),
                                             cursor.y(), mainView_->isVisible(),
                                             ScreenRect{bar.left(), bar.top(), bar.right() + 1, bar.bottom() + 1});
    if (step.hide) {
        mainView_->hide();
        return;
    }
    if (step.edge == AutoHideEdge::None) return;
    mainView_->SetRowLimit(0);  // shown over the images only while the pointer is there: all of it
    toolBarManager_->WrapButtons(std::max(1, step.wrapLength), !step.vertical);
    mainView_->adjustSize();
    const QSize wrapped = mainView_->sizeHint();
    const ScreenPoint at = PlaceAlongEdge(step.edge, client, status, cursor.x(), cursor.y(), wrapped.width(), wrapped.height());
    mainView_->setGeometry(QRect(QPoint(at.x, at.y), wrapped));
    mainView_->show();
    mainView_->raise();
}

bool MainFrame::CreateToolBars() {
    try {
        if (!toolBarManager_ && !CreateProfileManagers()) return false;
        return MakeToolBarsFromProfile();
    } catch (const ui::CkvwsException& e) {
        QMessageBox::warning(this, "Error!", QString::fromStdString(e.GetMessage()));
        return false;
    } catch (const std::exception& e) {
        sitebase::Log(std::string("CMainFrame::CreateToolBars --> ") + e.what(), sitebase::MISC);
        return false;
    }
}

void MainFrame::MakeDeferredToolBars() {
    if (!toolBarsDeferred_) return;
    toolBarsDeferred_ = false;
    if (!CreateToolBars()) sitebase::Log("CMainFrame::CreateToolBars --> the start-up's bars were not made", sitebase::MISC);
}

bool MainFrame::MakeToolBarsFromProfile() {
    const ShortcutsHeld held(*this);  // the items' keys become shortcuts once, however this ends
    try {
        if (!toolBarManager_) {
            // The buttons' pictures are the installation's, blended into the bars' colour.
            ui::SetBitmapLoader(ui::PictureLoader(platform::ShareDir() / "Icons", palette().color(QPalette::Window)));
            toolBarManager_ = std::make_unique<ui::CKorviaToolBarManager>(&mainBar_, properties_, profile_, this);
            toolBarManager_->CreateItems();
        }
        profileUnreadable_ = false;
        if (!toolBarManager_->LoadProperties() || !toolBarManager_->LoadSettings()) return false;
        accelerators_.building = true;
        // The bars are made all the same; whoever loaded the profile decides what follows.
        profileUnreadable_ = !toolBarManager_->LoadConfiguration();
        accelerators_.building = false;
        if (!miniBarManager_) {
            miniBarManager_ = std::make_unique<ui::CMiniBarManager>(&miniBar_, this);
            miniBarManager_->CreateItems();
        }
        miniBarManager_->SetButtonSize(toolBarManager_->GetButtonSize());
        miniBarManager_->SetGrayscale(toolBarManager_->IsGrayscale());
        toolBarManager_->SetMiniBarManager(miniBarManager_.get());
        router_.Context().mainToolBar = toolBarManager_.get();
        router_.Context().miniToolBar = miniBarManager_.get();

        auto route = [this](int command) { OnCommand(static_cast<std::uint16_t>(command)); };
        // A hidden frame's bar is made once, as the wrap below leaves it.
        mainView_ = new ui::CToolBarView(&mainBar_, toolBarManager_.get(), this, isVisible());
        mainView_->SetCommandHandler(route);
        auto shown = [this](int command, int) {
            const CommandState state = CommandStateOf(static_cast<std::uint16_t>(command));
            return ui::CToolBarView::ButtonState{state.enabled, state.checked};
        };
        mainView_->SetStateQuery(shown);
        WireDropDowns(*this, *mainView_);
        addToolBar(AreaOf(mainBar_.dock), mainView_);
        WireToolBarContextMenu(*this, mainView_);
        miniView_ = new ui::CToolBarView(&miniBar_, miniBarManager_.get(), this);
        miniView_->SetCommandHandler(route);
        miniView_->SetStateQuery(shown);
        // never docked: a frameless tool window that a left-right chord in a view brings up
        miniView_->setAllowedAreas(Qt::NoToolBarArea);
        miniView_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        miniView_->hide();
        WrapMainBar();
        if (toolBarManager_->IsAutoHide()) SetMainBarAutoHide(true);
        RebuildMenuBar();
        RestoreWindowPlacements();
        barsInMenus_ = true;
        return true;
    } catch (const ui::CkvwsException& e) {
        accelerators_.building = false;
        QMessageBox::warning(this, "Error!", QString::fromStdString(e.GetMessage()));
        return false;
    } catch (const std::exception& e) {
        accelerators_.building = false;
        sitebase::Log(std::string("CMainFrame::CreateToolBars --> ") + e.what(), sitebase::MISC);
        return false;
    }
}

namespace {
constexpr int kMainBarRows = 2;
}  // namespace

void MainFrame::WrapMainBar() {
    if (!toolBarManager_ || !mainView_ || mainView_->isWindow()) return;  // a floating bar wraps at its edge
    Qt::ToolBarArea area = toolBarArea(mainView_);
    bool horizontal = area == Qt::TopToolBarArea || area == Qt::BottomToolBarArea;
    // A row ends after the button that reaches the length: the length leaves room for that
    // button, its arrow and the bar's handle.
    int widest = mainBar_.ButtonWidth();
    for (const ui::ToolButton& b : mainBar_.Buttons())
        if (!b.separator && !b.hidden) widest = std::max(widest, mainBar_.ButtonWidthOf(b.command));
    int room = widest + 15 + 16;
    // Across the top or bottom, two rows at most, so that the images keep the room: the rest
    // are in the list at the second row's end.
    mainView_->SetRowLimit(horizontal ? kMainBarRows : 0);
    toolBarManager_->WrapButtons(std::max(1, (horizontal ? width() : height()) - room), horizontal);
}

void MainFrame::SyncToolBars() {
    if (mainView_) mainView_->SyncStates();
    if (miniView_) miniView_->SyncStates();
    UpdateSpineState(*this);
}

std::vector<std::string> MainFrame::GetInstalledFilters() const { return InstalledFilters(); }

std::string MainFrame::GetFilterDescription(const std::string& name) const { return InstalledFilterDescription(name); }

void MainFrame::ShowMessage(const std::string& text, const std::string& caption) {
    QMessageBox::warning(this, QString::fromStdString(caption), QString::fromStdString(text));
}

bool MainFrame::AskYesNo(const std::string& text, const std::string& caption) {
    return QMessageBox::question(this, QString::fromStdString(caption), QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void MainFrame::PostCommand(int command) { PostCommandToFrame(static_cast<std::uint16_t>(command)); }

bool MainFrame::IsVeterinaryVersion() const { return IsVeterinaryEdition(); }

std::string MainFrame::MarkerSettings() const { return viewer::MarkerSettings().settings; }

void MainFrame::ReloadOverlay(const ui::XmlDocument& profile) { LoadOverlaySettings(profile); }

}  // namespace korvia::viewer::app

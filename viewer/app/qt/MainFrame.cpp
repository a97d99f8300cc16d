// The viewer's main window: made and torn down, its start-up picture, its own commands, the
// frame's messages, the status bar and the window's events. Siblings: FrameMenus.cpp (menus and
// keys), FrameToolBars.cpp (the bars), FrameProfile.cpp (the profile and the options),
// FrameWindows.cpp (the series windows and the study manager), SeriesChild.h, SplashWindow.h.
#include "MainFrame.h"

#include "AfterExposed.h"
#include "korvia/viewer/kit/qt/ProgressDialogs.h"
#include "korvia/viewer/view/qt/GraphicWiring.h"
#include "WireRenderer3D.h"
#include "WireVolume.h"

#include <QApplication>
#include <QFile>
#include <QThread>
#include <QCloseEvent>
#include <QCursor>
#include <QResizeEvent>
#include <QMdiSubWindow>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include "AboutDialog.h"
#include "FrameCommands.h"
#include "FrameComposition.h"
#include "FramePreload.h"
#include "FrameSeriesViews.h"
#include "FrameProtocols.h"
#include "FrameSession.h"
#include "SeriesChild.h"
#include "SplashWindow.h"
#include "WireCipher.h"
#include "WireFiles.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/app/AutoHide.h"
#include "korvia/viewer/app/ModelTree.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/app/MenuResources.h"
#include "korvia/viewer/app/Startup.h"
#include "korvia/viewer/app/StudyIndexUpdates.h"
#include "korvia/viewer/contracts/FrameBus.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyPath.h"
#include "korvia/viewer/prefs/OptionsSheet.h"
#include "korvia/viewer/prefs/ProfileMgr.h"
#include "korvia/viewer/prefs/XMLFileMgr.h"
#include "korvia/viewer/prefs/ServicesSettings.h"
#include "korvia/viewer/prefs/qt/OptionsDialog.h"
#include "WireOptions.h"
#include "korvia/viewer/prefs/qt/SmallDialogs.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/studies/LocalStudySource.h"
#include "korvia/viewer/studies/ShareEditor.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/overlay/OverlayManager.h"
#include "korvia/viewer/view/window/qt/ThumbnailPanelWidget.h"
#include "korvia/viewer/view/window/StudyInterfaceLibrary.h"
#include "korvia/viewer/view/window/qt/StudyInterfaceFilter.h"
#include "korvia/viewer/view/ViewHost.h"
#include "StudyManagerService.h"
#include "WireKeyImages.h"
#include "WireRatio.h"
#include "WireSpine.h"
#include "WireTemplates.h"
#include "WireSplitSeries.h"
#include "WireSubtraction.h"
#include "WireVideoExport.h"
#include "WireProtocols.h"
#include "WireSeriesWindow.h"
#include "WireRetrievals.h"
#include "WireThumbnails.h"
#include "WireStudyManager.h"
#include "WireDropDowns.h"
#include "WireFilters.h"
#include "WireOutput.h"
#include "WireOverlays.h"
#include "WirePrinters.h"
#include "WireToolBars.h"
#include "WireView.h"
#include "korvia/viewer/ui/qt/ButtonIcons.h"
#include "korvia/viewer/ui/qt/QtKeys.h"
#include "korvia/viewer/ui/qt/ToolBarView.h"

namespace korvia::viewer::app {

namespace {
// The study manager's own key (Ctrl with the left Windows key) does what Find Studies does.
using ids::kStudyManagerKey;
// The commands that dock the main bar on a side.
using ids::kDockTop, ids::kDockBottom, ids::kDockLeft, ids::kDockRight;
using ids::kOptions;         // the options dialog of the command table
}  // namespace

// Members are initialised in the order of their declaration, so sopQueue_ must stay declared ahead
// of placer_, which dereferences it here. The callbacks only capture the frame or post to it;
// those for the accelerators test toolBarManager_ on each call, because it may be null. The body
// then registers the commands, builds the status bar, opens the message window and publishes the
// frame to the rest of the program.
MainFrame::MainFrame(bool withProtocolPanes)
    : mdi_(new QMdiArea(this)),
      router_(CommandContext{}),
      sopQueue_(MakeSharedSopQueue()),
      placer_(*sopQueue_, ArrivalOutlet{
                              [this](const std::string& text) {
                                  QMessageBox::information(this, "Korvia", QString::fromStdString(text));
                              },
                              [this](const std::string& text) {
                                  QMessageBox::warning(this, "Korvia", QString::fromStdString(text));
                              },
                              [] { PostToFrame(ids::kScheduleThumbnails, 0, 0); },
                              [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); },
                          }),
      watchers_(EventWatchers::Callbacks{
          [] { PostToFrame(ids::kNewStudy); },
          [] { PostToFrame(ids::kNewImage); },
          [] { PostToFrame(ids::kLogoutRequest, 1, 0); },
          [] { PostToFrame(kMaintainRequest); },
      }),
      accelerators_(CAcceleratorTable::Outlet{
          [](unsigned id) { return ViewerText(id); },
          [this](const std::string& text) { ShowMessage(text, "Korvia"); },
          [this](const std::string& text) { return AskYesNo(text, "Korvia"); },
          [this](int code) { return !toolBarManager_ || toolBarManager_->ConfirmKeyFree(code) != 0; },
          [this](int command) -> std::optional<std::string> {
              ui::CToolBarItem* item = toolBarManager_ ? toolBarManager_->GetItem(command) : nullptr;
              // No name is returned for an unknown command or for an item without mainItem set.
              if (!item || !item->mainItem) return std::nullopt;
              return item->name;
          },
          [this](int command) {
              if (ui::CToolBarItem* item = toolBarManager_ ? toolBarManager_->GetItem(command) : nullptr) {
                  // The key has been given to another command: its text, its flags and the menu
                  // entry are cleared together, or one of them would still show or hold the old
                  // key.
                  item->SetAccelKey("");
                  item->SetAccelFlags(0);
                  SetMenuItemText(command, item->GetMenuText(7));  // its menu entry no longer shows the key
              }
          },
      }) {
    setObjectName("KorviaWndClass");
    preload_ = std::make_unique<FramePreload>();
    setCentralWidget(mdi_);
    mdi_->setBackground(QColor(64, 64, 64));
    WireThumbnails(*this);
    router_.Context().activeSeriesWindow = [this] { return GetActiveSeriesWindow(); };
    router_.Context().postCommand = [](std::uint16_t command) { PostCommandToFrame(command); };
    router_.Context().closeMagnifier = [] { CloseMagnifier(true); };
    router_.Context().commandStep = [this](std::uint16_t command) { VolumeCommandStep(*this, command); };
    commands_ = std::make_unique<FrameCommands>(CommandHooks());
    // The frame registers its own commands as a test, a runner and a state query. The test,
    // IsOwnCommand, has to accept the same ids that RunOwnCommand handles.
    registry_.Add("frame", &MainFrame::IsOwnCommand, [this](std::uint16_t command) { return RunOwnCommand(command); },
                  [this](std::uint16_t command) { return OwnCommandState(command); });
    ComposeFrameCommands(registry_, *this, *this);
    StartCommandStates();
    WireFileDrop(*this);
    // On the application, not on this window, so that eventFilter also sees keys pressed in the
    // windows the frame owns.
    qApp->installEventFilter(this);
    // Installed after the frame's own filter, so the site's library sees each message first.
    new view::window::qt::StudyInterfaceFilter(view::window::SiteStudyInterface(), this);
    WireSpine(*this);
    // A series window brings the document's menu, the last one gone the frame's.
    QObject::connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        // Moving from one series window to another leaves the menu bar alone; it is scheduled only
        // when the kind of menu to show differs from the one shown.
        if (ShowsDocumentMenu() != documentShown_) ScheduleMenuBar();
        // The frame's focus goes with the window activated, also while another window has the
        // activation (the study manager, a question): when the frame is activated again, the
        // focus returns to its last focused widget, whose window would come back in front.
        if (window && !window->isAncestorOf(focusWidget())) window->setFocus(Qt::OtherFocusReason);
    });

    // The mode comes first because the loop below makes one label for each pane the model then
    // has.
    statusModel_.SetMode(withProtocolPanes);
    for (int i = 0; i < static_cast<int>(statusModel_.Panes().size()); ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QString("pane%1").arg(i));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        paneLabels_.push_back(label);
        // The first pane takes the stretch and so fills what the permanent panes at the right
        // leave over.
        if (i == 0) statusBar()->addWidget(label, 1);
        else statusBar()->addPermanentWidget(label);
    }
    RefreshStatusBar();

    window_ = CreateWindowHandle();
    SetFrameWindow(window_);
    // Posting only queues a drain on the frame's thread, so a message is handled from the event
    // loop and not inside the code that posted it. The handle is created and registered first,
    // since DrainMessages takes messages by that handle.
    SetPostedMessageHook([this] { QMetaObject::invokeMethod(this, [this] { DrainMessages(); }, Qt::QueuedConnection); });
    contracts::Shell().frame = this;
    // what the images' attribute sets take from the program: the profile's presets, the study
    // index for the default preset and the templates, and where their messages go
    CImageAttributes::Environment& images = CImageAttributes::Env();
    // These callbacks sit in a shared environment and capture the frame, so the destructor has to
    // clear them.
    images.profile = [this] { return profile_; };
    images.database = [] { return App().StudyIndexDatabase; };
    images.message = [this](int, const std::string& text, int) { ShowMessage(text, "Korvia"); };
    WireTemplates(*this);
    WireRatio(*this);
    router_.Context().veterinaryEdition = IsVeterinaryEdition();

    std::string title = "Korvia";
    QFile titleFile(QString::fromStdString(JoinInstallPath(Settings().InstallDir, "kvTitle.txt")));
    // At most 256 bytes are read, and a full read loses its last byte: a file of 300 bytes gives a
    // title of 255, one of 20 bytes is used whole. A missing or empty file leaves the default
    // title.
    if (titleFile.open(QIODevice::ReadOnly)) {
        QByteArray text = titleFile.read(256);
        if (text.size() == 256) text.chop(1);
        if (!text.isEmpty()) title = text.toStdString();
    }
    setWindowTitle(QString::fromStdString(title));
    resize(1024, 768);
}

// Takes down in an order that matters: first what can still call into the frame, then the views,
// then the series windows, and last the message window and the shared pointer to the frame. The
// objects deleted by hand here would otherwise go only with the QObject children, after the
// frame's own members have been destroyed.
MainFrame::~MainFrame() {
    qApp->removeEventFilter(this);
    // The related-study thread asks the study manager dialog, which goes before the manager.
    if (studyManager_) studyManager_->StopRelatedStudies();
    session_.reset();
    // The environment outlives the frame, and its profile and message callbacks hold this frame's
    // address.
    CImageAttributes::Env().profile = nullptr;
    CImageAttributes::Env().database = nullptr;
    CImageAttributes::Env().message = nullptr;
    StopEventWatchers();
    // The bar views show the managers' items: they go before the managers.
    delete mainView_;
    delete miniView_;
    mainView_ = miniView_ = nullptr;
    // The router's context holds the same two bars and would otherwise keep pointers to deleted
    // views.
    router_.Context().mainToolBar = router_.Context().miniToolBar = nullptr;
    // The series windows go while the frame's list is still there: each takes itself out of it
    // and lets its sources forget its studies.
    while (!seriesWindows_.empty()) delete seriesWindows_.back();
    preload_.reset();
    // The hook goes before the handle, so that a message posted from here on no longer queues a
    // drain on a frame being destroyed.
    SetPostedMessageHook({});
    SetFrameWindow(0);
    DestroyWindowHandle(window_);
    contracts::Shell().frame = nullptr;
}

// Does nothing while a splash window exists. The destroyed signal resets the pointer, so
// StepSplash and MarkStarted find null if the window went by itself.
void MainFrame::ShowSplash() {
    if (splash_) return;
    splash_ = new SplashWindow;
    QObject::connect(splash_, &QObject::destroyed, this, [this] { splash_ = nullptr; });
    splash_->show();
}

void MainFrame::StepSplash(int amount) {
    if (splash_) splash_->Step(amount);
}

void MainFrame::MarkStarted() {
    started_ = true;
    // The pointer is emptied before the window closes, so nothing reached during the close can use
    // it again.
    if (splash_) std::exchange(splash_, nullptr)->close();
}

// The watchers get the queue that placer_ was built on; a kNewImage message then makes the placer
// deal with the arrivals on the frame's side.
void MainFrame::StartEventWatchers() { watchers_.Start(sopQueue_.get()); }

void MainFrame::StopEventWatchers() { watchers_.Stop(); }

// The previous session is destroyed before the next is built, so two hosts never hold the frame at
// once. When automation fails to start, the result is false but the new session stays in place.
bool MainFrame::StartSession(FrameSessionParts parts, std::string* error) {
    session_.reset();
    session_ = std::make_unique<CFrameSessionHost>(*this, std::move(parts));
    return session_->StartAutomation(error);
}

// finalClose_ must be set before close(): it makes closeEvent pass over both the exit restriction
// and the session's own exit check, which would otherwise ignore the event.
void MainFrame::CloseApplication() {
    finalClose_ = true;
    if (session_) session_->StopAutomation();
    close();
}

void MainFrame::ActivateFromSecondStart() {
    if (!isVisible()) return;  // a viewer running hidden for automation stays hidden
    // show() alone would leave a minimised window minimised, so that case is restored explicitly.
    if (isMinimized()) showNormal();
    else show();
    raise();
    activateWindow();
}

void MainFrame::LoadViewPreferences(const std::string& modality) {
    contracts::UserProfile* profile = router_.Context().profile;
    if (!profile) return;
    // Preference 0 sets the stack and window level states to 1 and pan and zoom to 0. A preference
    // of 1 does the reverse: stack and window level get 0, pan and zoom get 1. Without a profile
    // the states stay as they were.
    int tool = profile->GetModalityIntPref(modality, ids::kPrefDefaultTool, 0);
    router_.SetToolState(ids::kStackTool, tool == 0 ? 1 : 0);
    router_.SetToolState(ids::kWindowLevelTool, tool == 0 ? 1 : 0);
    router_.SetToolState(ids::kPanTool, tool);
    router_.SetToolState(ids::kZoomTool, tool);
    LoadViewOptions(*profile, modality);
}

bool MainFrame::OnCommand(std::uint16_t command) {
    // The registry is handed to the router as a callback, so the router sees each command first.
    // The bars are synchronised whatever the result, since a command may have changed a state they
    // show.
    bool done = router_.OnCommand(command, [this](std::uint16_t id) { return registry_.Run(id); });
    SyncToolBars();
    return done;
}

// True means that the command belongs to the frame, not that something happened: closing a window
// while that is disabled, or a window number past the list, also returns true. False is left for
// ids outside the cases and the two ranges.
bool MainFrame::RunOwnCommand(std::uint16_t command) {
    switch (command) {
    case ids::kAbout: {
        AboutDialog about(this);
        about.exec();
        return true;
    }
    case ids::kExit: close(); return true;
    case ids::kStatusBar: statusBar()->setVisible(!statusBar()->isVisible()); return true;
    case ids::kFullScreen: fullScreen_ = !fullScreen_; return true;
    case ids::kCloseWindow:
        if (limitedFlags_.windowCloseDisabled) return true;  // the administrator keeps the windows open
        if (QMdiSubWindow* active = mdi_->currentSubWindow()) active->close();
        return true;
    case ids::kCascadeWindows: mdi_->cascadeSubWindows(); return true;
    case ids::kTileWindows: mdi_->tileSubWindows(); return true;
    // Posted rather than run here, so the request reaches HandleMessage after this command has
    // returned. The first value is 0, which without a session does nothing, while 1 closes the
    // frame.
    case ids::kLoginAsOther: PostToFrame(ids::kLogoutRequest, 0, 1); return true;
    case ids::kLockWorkstation: PostToFrame(ids::kLock, 0, 0); return true;
    case kSetCipherPassword:
        // Images loaded from now on read the names enciphered with it.
        SetCipherPassword(this);
        return true;
    case kDockTop: DockMainToolBar(ui::DockSide::Top); return true;
    case kDockBottom: DockMainToolBar(ui::DockSide::Bottom); return true;
    case kDockLeft: DockMainToolBar(ui::DockSide::Left); return true;
    case kDockRight: DockMainToolBar(ui::DockSide::Right); return true;
    case ids::kAutoHideToolBar:
        if (toolBarManager_) SetMainBarAutoHide(!toolBarManager_->IsAutoHide());
        return true;
    case ids::kSaveAppearance: OnSaveAppearance(); return true;
    case ids::kSaveAppearanceAs: OnSaveAppearanceAs(); return true;
    case ids::kEditProperties:
    case kOptions: EditProperties(); return true;
    case ids::kFindStudies:
    case kStudyManagerKey:
        // The first use creates the study manager and shows it; later uses switch it between shown
        // and hidden. If it cannot be created, the command still counts as handled.
        if (!studyDialog_) {
            if (!CreateStudyManager()) return true;
            ShowStudyManager(true);
        } else {
            ShowStudyManager(!studyDialog_->isVisible());
        }
        return true;
    default:
        // The profile range includes its last id, while the window range below ends before
        // kFirstWindow + kWindowListLength.
        if (command >= ids::kProfileFirst && command <= ids::kProfileLast) {
            SwitchProfile(command);
            return true;
        }
        if (command >= ids::kFirstWindow && command < ids::kFirstWindow + ids::kWindowListLength) {
            // The offset is the index in seriesWindows_: kFirstWindow + 2 brings the third window
            // to the front. An id whose window no longer exists is taken and has no effect.
            const std::size_t at = command - ids::kFirstWindow;
            if (at < seriesWindows_.size()) BringSeriesWindowToFront(seriesWindows_[at]);
            return true;
        }
        return false;
    }
}

// Mirrors the switch and both ranges of RunOwnCommand; a command added there has to be added here
// too.
bool MainFrame::IsOwnCommand(std::uint16_t command) {
    switch (command) {
    case ids::kAbout:
    case ids::kExit:
    case ids::kStatusBar:
    case ids::kFullScreen:
    case ids::kCloseWindow:
    case ids::kCascadeWindows:
    case ids::kTileWindows:
    case ids::kLoginAsOther:
    case ids::kLockWorkstation:
    case kSetCipherPassword:
    case kDockTop:
    case kDockBottom:
    case kDockLeft:
    case kDockRight:
    case ids::kAutoHideToolBar:
    case ids::kSaveAppearance:
    case ids::kSaveAppearanceAs:
    case ids::kEditProperties:
    case kOptions:
    case ids::kFindStudies:
    case kStudyManagerKey: return true;
    default:
        return (command >= ids::kProfileFirst && command <= ids::kProfileLast) ||
               (command >= ids::kFirstWindow && command < ids::kFirstWindow + ids::kWindowListLength);
    }
}

// Empties the frame's queue first, then those of the series windows and the 3D renderer. The test
// is made again after each message, so messages that a handler posts to the frame are taken in the
// same pass.
void MainFrame::DrainMessages() {
    while (auto message = TakePostedMessage(window_)) HandleMessage(*message);
    // Iterates over a copy, because a handled message can add or remove entries in seriesWindows_
    // and so invalidate its iterators.
    for (SeriesChild* child : std::vector<SeriesChild*>(seriesWindows_)) child->DrainMessages();
    DrainRenderer3DMessages();
}

// Runs one posted message on the frame's thread. Session messages go to the session if there is
// one; without it, only login and logout requests have an effect.
void MainFrame::HandleMessage(const WindowMessage& m) {
    switch (m.message) {
    // The command is the low 16 bits: 0x10064 runs command 0x64.
    case ids::kCommand: OnCommand(static_cast<std::uint16_t>(m.wParam & 0xFFFF)); break;
    case ids::kNewStudy: OnNewStudy(Settings().RefreshLocalList != 0, GetStudyManager()); break;
    case ids::kNewImage: {
        // The placer takes the windows by their contract type, so the list is converted into a new
        // vector for each arrival.
        std::vector<contracts::SeriesWindow*> windows(seriesWindows_.begin(), seriesWindows_.end());
        placer_.OnNewImage(windows, GetActiveSeriesWindow());
        TellUnfinishedRetrieves();
        break;
    }
    case kMaintainRequest: AskMaintenance(); break;
    case ids::kScheduleThumbnails: ScheduleFrameThumbnails(*this, static_cast<int>(m.wParam)); break;
    case ids::kCloseRequest:
    case ids::kLoginRequest:
    case ids::kLogoutRequest:
    case ids::kLogoutDone:
    case ids::kLock:
        if (session_) {
            session_->Handle(m.message, static_cast<int>(m.wParam), static_cast<int>(m.lParam));
            break;
        }
        // Without a session, close requests, finished logouts and locks end here.
        if (m.message != ids::kLoginRequest && m.message != ids::kLogoutRequest) break;
        if (m.message == ids::kLogoutRequest) {
            // Of the logout requests posted in this code, the watchers send 1 and close the frame;
            // kLoginAsOther sends 0 and is dropped.
            if (m.wParam == 1) close();
            break;
        }

        // Without a session the workstation's user counts as logged in.
        if (!isVisible()) showMaximized();
        ShowStudyManager(true);
        break;
    default: break;
    }
}

// Returns as soon as the question is open; the answer arrives later through finished, and the box
// deletes itself when closed.
void MainFrame::AskMaintenance() {
    // Not modal: the main window stays usable while the question is open.
    auto* box = new QMessageBox(QMessageBox::Question, "Korvia", QString::fromStdString(ViewerText(kTextMaintainQuestion)),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, this, [box] {
        // Only the Yes button answers; No, or any other way of ending the box, leaves things as
        // they are.
        if (box->clickedButton() == box->button(QMessageBox::Yes)) AnswerMaintenance();
    });
    box->open();
}

// Copies the model into the labels. The text panes come first and the lock key indicators follow,
// so with 3 text panes label 3 is CAP, 4 is NUM and 5 is SCRL.
void MainFrame::RefreshStatusBar() {
    const auto& panes = statusModel_.Panes();
    int texts = statusModel_.TextPaneCount();
    const bool caps = lockKeys_.caps, num = lockKeys_.num, scroll = lockKeys_.scroll;
    // Both sizes are tested, so a difference between the number of panes and of labels cannot
    // index past either.
    for (std::size_t i = 0; i < panes.size() && i < paneLabels_.size(); ++i) {
        QLabel* label = paneLabels_[i];
        int index = static_cast<int>(i);
        std::string text = index < texts ? panes[i].text : CDynamicTextStatusBar::IndicatorText(index - texts, caps, num, scroll);
        label->setText(QString::fromStdString(text));
        label->setToolTip(QString::fromStdString(panes[i].toolTip));
        if (index >= texts) {
            // an indicator is as wide as its text in the bar's font
            static const char* const longest[] = {"CAP", "NUM", "SCRL"};
            // The width comes from the fixed word and not from the current text, so it does not
            // depend on whether the key is on. The index is held at 2, so any further indicator
            // takes the width of SCRL.
            const int word = label->fontMetrics().horizontalAdvance(longest[std::min(index - texts, 2)]);
            label->setFixedWidth(word + 2 * label->frameWidth() + 2 * label->margin() + 8);
        } else if (index > 0) {
            // Pane 0 gets no fixed width, as it takes the stretch. For the others the lower bound
            // of 1 keeps a label from being given no width or a negative one.
            label->setFixedWidth(std::max(panes[i].width, 1));
        }
    }
}

// Watches the whole application for the left Windows key pressed with Ctrl. Other events pass on
// to the base class untouched.
bool MainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        QWidget* window = static_cast<QWidget*>(watched)->window();
        // In the frame or a window it owns (the study manager's among them).
        const bool ours = window == this || (window->parentWidget() && window->parentWidget()->window() == this);
        // Repeats of a held key are left out, because each run of the command would show or hide
        // the study manager again.
        if (ours && !key->isAutoRepeat() && key->key() == Qt::Key_Super_L && (key->modifiers() & Qt::ControlModifier)) {
            // The key is swallowed even when the command is disabled, so the focused widget does
            // not get it.
            if (CommandStateOf(kStudyManagerKey).enabled) OnCommand(kStudyManagerKey);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The bar is wrapped again only when its length changed: a new wrap rebuilds its buttons.
    if (mainView_) {
        Qt::ToolBarArea area = toolBarArea(mainView_);
        // The length that counts is the width for a bar at the top or bottom and the height for
        // one at a side. Going from 1024x768 to 1024x900 wraps a side bar again but leaves a top
        // bar alone.
        bool horizontal = area == Qt::TopToolBarArea || area == Qt::BottomToolBarArea;
        if (horizontal ? event->size().width() != event->oldSize().width() : event->size().height() != event->oldSize().height())
            WrapMainBar();
    }
    // The model takes the new width first, since RefreshStatusBar reads the pane widths from it.
    statusModel_.Resize(statusBar()->width());
    RefreshStatusBar();
}

// Ends in one of three ways: refused, handed to the session, or carried out. With a session the
// closing really happens only on a second pass, with finalClose_ set; without one the first pass
// already goes through.
void MainFrame::closeEvent(QCloseEvent* event) {
    // spontaneous() is true only for a close from the window system, so the Exit command, which
    // calls close(), is not stopped here.
    if (limitedFlags_.exitDisabled && !finalClose_ && event->spontaneous()) {
        event->ignore();  // the close box, in a limited review without exit
        return;
    }
    if (session_ && !finalClose_) {
        // The session decides: the exit check, then a logout with close whose end closes for good.
        event->ignore();
        session_->Session().OnClose();
        return;
    }
    // The watchers stop first, so that no arrival is announced while the windows are closing; the
    // profile is saved after that.
    StopEventWatchers();
    mdi_->closeAllSubWindows();
    SaveProfile();
    event->accept();
    // Called only for a close for good, and after the event has been accepted; the callback may be
    // unset.
    if (finalClose_ && finalClosed) finalClosed();
}

void MainFrame::StopThumbnails() {
    // The panel may not exist, in which case there is no generator to stop.
    if (auto* panel = FramePanel(*this)) panel->StopGenerator();
}

// Takes the same path as a posted kScheduleThumbnails message with value 0, but directly, without
// waiting for the queue.
void MainFrame::RestartThumbnails() { ScheduleFrameThumbnails(*this, 0); }

}  // namespace korvia::viewer::app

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
// The study manager's tab state in the user's profile.
class ProfileTabState : public studies::TabStatePreferences {
public:
    int GetInt(int group, int element, int fallback) override {
        return prefs::TheUserProfile().GetIntPref(group, element, fallback);
    }
    void SetInt(int group, int element, int value) override { prefs::TheUserProfile().SetIntPref(group, element, value); }
    std::string GetString(int group, int element) override {
        return prefs::TheUserProfile().GetStringPref(group, element, "");
    }
    void SetString(int group, int element, const std::string& value) override {
        prefs::TheUserProfile().SetStringPref(group, element, value);
    }
};

ui::DockSide SideOf(Qt::ToolBarArea area) {
    switch (area) {
    case Qt::BottomToolBarArea: return ui::DockSide::Bottom;
    case Qt::LeftToolBarArea: return ui::DockSide::Left;
    case Qt::RightToolBarArea: return ui::DockSide::Right;
    default: return ui::DockSide::Top;
    }
}
constexpr unsigned kTextSiteUpdateFailed = 873, kTextSaveBeforeSwitch = 167, kTextSwitchFailed = 289, kTextRestartForServers = 287, kTextLogInAgain = 536;
}

// A series window of the main frame: the series window with its document, which also keeps
// the sources told which of their studies it uses until it closes.
class SeriesChild : public view::window::qt::SeriesWindowFrame, public contracts::SeriesWindow {
public:
    SeriesChild(MainFrame* frame, std::unique_ptr<CMedicalImagingSystemDoc> document)
        : SeriesWindowFrame(std::move(document), frame->SeriesWindowHooks()), frame_(frame) {
        Hooks().unlist = [frame, self = this] { frame->RemoveSeriesWindow(self); };
        WirePanes(*this);
        for (int i = 0; i < view::window::kPanes; ++i)
            if (view::qt::SeriesViewWidget* pane = Pane(i)) {
                pane->Pointer().floatMiniBar = [frame](QPoint at) { frame->FloatMiniBarAt(at); };
                pane->Pointer().hideMiniBar = [frame] { frame->HideMiniBar(); };
            }
        WireKeyImages(*this, *frame);
    }
    ~SeriesChild() override {
        StopFilteringIn(Model());
        Teardown();  // the sources hear of the closed studies while the child is whole
        frame_->RemoveSeriesWindow(this);
    }

    // Tells the source that this window uses the study, so that it keeps the study's headers
    // and finds its instances that arrive later. False when the source refuses it.
    bool RegisterStudy(const StudyRootTags& record, DSXObjectFactory* factory) {
        std::unique_ptr<DSXEventHandler> handler(factory->CreateDSXEventHandler());
        if (!handler) return true;  // a source without an event handler keeps nothing per window
        return handler->RegisterStudy(record.StudyInstanceUID, record.Modality, record.DeviceID, 0, Handle(), 0,
                                      nullptr) == 0;
    }
    void UnregisterStudy(const std::string& studyUID, DSXObjectFactory* factory) {
        std::unique_ptr<DSXEventHandler> handler(factory->CreateDSXEventHandler());
        if (handler) handler->UnregisterStudies(&studyUID, 1, 0, Handle());
    }

    contracts::StudyTree* GetTree() override { return Document() ? Document()->GetTree() : nullptr; }
    bool IsBlank() const override { return Model().IsBlank(); }
    bool HasPresentationGroups() const override { return Model().HasPresentationGroups(); }
    int GetViewCount() const override { return views_.Count(); }
    contracts::SeriesView* GetView(int index) override { return views_.View(index); }
    contracts::SeriesView* GetLastSelectedView() override { return views_.LastSelected(); }
    void ShowNewSeries(contracts::SeriesRef* series) override { views_.ShowNewSeries(series); }
    void UpdateAfterNewSeries() override { views_.UpdateAfterNewSeries(); }
    void UpdateStudyAfterNewImages(const std::string& studyUID) override { views_.UpdateStudyAfterNewImages(studyUID); }
    bool ConfirmClose() override { return Model().ConfirmClose(); }
    void MarkClosedForReplacement() override { MarkReplaced(); }
    void Close() override { close(); }
    studies::KeyImages* KeyImageManager() override { return StudyKeyImages(*this); }
    void KeyImagesFailed() override { Model().OnKeyImageLoadFailed(); }

private:
    MainFrame* frame_;
    ChildViews views_{*this};
};

// The borderless start-up picture with its progress bar; the frame closes it once the start is
// over, or it closes itself two seconds after it appeared where the start stopped short of that
// (a message of a failed start is not kept behind it).
class SplashWindow : public QWidget {
public:
    SplashWindow() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setAttribute(Qt::WA_DeleteOnClose);
        QString file = QString::fromStdString(JoinInstallPath(Settings().InstallDir, "kvSplash.bmp"));
        if (!picture_.load(file)) {
            picture_ = QPixmap(420, 340);
            picture_.fill(QColor(24, 40, 72));
            QPainter p(&picture_);
            p.setPen(Qt::white);
            QFont font = p.font();
            font.setPointSize(28);
            p.setFont(font);
            p.drawText(QRect(0, 80, 420, 120), Qt::AlignCenter, "Korvia");
        }
        resize(picture_.size());
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect r = screen->geometry();
            int cx = Settings().DualMonitors ? r.width() / 4 : r.width() / 2;
            move(r.x() + cx - width() / 2, r.y() + r.height() / 2 - height() / 2);
        }
        QTimer::singleShot(2000, this, &QWidget::close);
    }
    void Step(int amount) {
        progress_.Step(amount);
        repaint();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawPixmap(0, 0, picture_);
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        p.drawRect(180, 312, 170 - 1, 11 - 1);
        if (progress_.BarPixels() > 2) p.fillRect(181, 313, progress_.BarPixels() - 2, 9, Qt::black);
    }

private:
    QPixmap picture_;
    SplashProgress progress_;
};

namespace {
// The study manager's own key (Ctrl with the left Windows key) does what Find Studies does.
using ids::kStudyManagerKey;
// The commands that dock the main bar on a side.
using ids::kDockTop, ids::kDockBottom, ids::kDockLeft, ids::kDockRight;
using ids::kOptions;         // the options dialog of the command table
// The key after a menu text's tab is stored in quotes ('M'); the menu shows it without them.
QString MenuEntryText(const std::string& text) {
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
              if (!item || !item->mainItem) return std::nullopt;
              return item->name;
          },
          [this](int command) {
              if (ui::CToolBarItem* item = toolBarManager_ ? toolBarManager_->GetItem(command) : nullptr) {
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
    registry_.Add("frame", &MainFrame::IsOwnCommand, [this](std::uint16_t command) { return RunOwnCommand(command); },
                  [this](std::uint16_t command) { return OwnCommandState(command); });
    ComposeFrameCommands(registry_, *this, *this);
    StartCommandStates();
    WireFileDrop(*this);
    qApp->installEventFilter(this);
    // Installed after the frame's own filter, so the site's library sees each message first.
    new view::window::qt::StudyInterfaceFilter(view::window::SiteStudyInterface(), this);
    WireSpine(*this);
    // A series window brings the document's menu, the last one gone the frame's.
    QObject::connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        if (ShowsDocumentMenu() != documentShown_) ScheduleMenuBar();
        // The frame's focus goes with the window activated, also while another window has the
        // activation (the study manager, a question): when the frame is activated again, the
        // focus returns to its last focused widget, whose window would come back in front.
        if (window && !window->isAncestorOf(focusWidget())) window->setFocus(Qt::OtherFocusReason);
    });

    statusModel_.SetMode(withProtocolPanes);
    for (int i = 0; i < static_cast<int>(statusModel_.Panes().size()); ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QString("pane%1").arg(i));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        paneLabels_.push_back(label);
        if (i == 0) statusBar()->addWidget(label, 1);
        else statusBar()->addPermanentWidget(label);
    }
    RefreshStatusBar();

    window_ = CreateWindowHandle();
    SetFrameWindow(window_);
    SetPostedMessageHook([this] { QMetaObject::invokeMethod(this, [this] { DrainMessages(); }, Qt::QueuedConnection); });
    contracts::Shell().frame = this;
    // what the images' attribute sets take from the program: the profile's presets, the study
    // index for the default preset and the templates, and where their messages go
    CImageAttributes::Environment& images = CImageAttributes::Env();
    images.profile = [this] { return profile_; };
    images.database = [] { return App().StudyIndexDatabase; };
    images.message = [this](int, const std::string& text, int) { ShowMessage(text, "Korvia"); };
    WireTemplates(*this);
    WireRatio(*this);
    router_.Context().veterinaryEdition = IsVeterinaryEdition();

    std::string title = "Korvia";
    QFile titleFile(QString::fromStdString(JoinInstallPath(Settings().InstallDir, "kvTitle.txt")));
    if (titleFile.open(QIODevice::ReadOnly)) {
        QByteArray text = titleFile.read(256);
        if (text.size() == 256) text.chop(1);
        if (!text.isEmpty()) title = text.toStdString();
    }
    setWindowTitle(QString::fromStdString(title));
    resize(1024, 768);
}

MainFrame::~MainFrame() {
    qApp->removeEventFilter(this);
    // The related-study thread asks the study manager dialog, which goes before the manager.
    if (studyManager_) studyManager_->StopRelatedStudies();
    session_.reset();
    CImageAttributes::Env().profile = nullptr;
    CImageAttributes::Env().database = nullptr;
    CImageAttributes::Env().message = nullptr;
    StopEventWatchers();
    // The bar views show the managers' items: they go before the managers.
    delete mainView_;
    delete miniView_;
    mainView_ = miniView_ = nullptr;
    router_.Context().mainToolBar = router_.Context().miniToolBar = nullptr;
    // The series windows go while the frame's list is still there: each takes itself out of it
    // and lets its sources forget its studies.
    while (!seriesWindows_.empty()) delete seriesWindows_.back();
    preload_.reset();
    SetPostedMessageHook({});
    SetFrameWindow(0);
    DestroyWindowHandle(window_);
    contracts::Shell().frame = nullptr;
}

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
    if (splash_) std::exchange(splash_, nullptr)->close();
}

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
    documentMenu_ = limited ? documentLimited_ : documentMain_;
    documentToolMenus_.clear();
    SetMenuModel(limited ? frameLimited_ : frameMain_);
}

void MainFrame::RemoveTopLevelMenu(const std::string& text) {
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
    EnableTopLevelByTextNoCase(menu_, appearance, !flags.configured);
    EnableTopLevelByTextNoCase(documentMenu_, appearance, !flags.configured);
    ScheduleMenuBar();
}

void MainFrame::ScheduleMenuBar() {
    // The toolbar items change the menus one entry at a time: the bar is made again once.
    if (menuBarPending_) return;
    menuBarPending_ = true;
    QTimer::singleShot(0, this, [this] {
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
        if (top.text == windowTitle) QObject::connect(sub, &QMenu::aboutToShow, this, [this, sub] { FillWindowList(sub); });
    }
}

void MainFrame::FillWindowList(QMenu* menu) {
    for (QAction* action : menu->actions())
        if (action->property("windowList").toBool()) menu->removeAction(action), action->deleteLater();
    if (seriesWindows_.empty()) return;
    QAction* separator = menu->addSeparator();
    separator->setProperty("windowList", true);
    QMdiSubWindow* current = mdi_->currentSubWindow();
    const int shown = std::min<int>(static_cast<int>(seriesWindows_.size()), ids::kWindowListLength);
    for (int i = 0; i < shown; ++i) {
        SeriesChild* child = seriesWindows_[static_cast<std::size_t>(i)];
        QString title = child->windowTitle();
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

void MainFrame::StartEventWatchers() { watchers_.Start(sopQueue_.get()); }
void MainFrame::StopEventWatchers() { watchers_.Stop(); }

bool MainFrame::StartSession(FrameSessionParts parts, std::string* error) {
    session_.reset();
    session_ = std::make_unique<CFrameSessionHost>(*this, std::move(parts));
    return session_->StartAutomation(error);
}

std::vector<QWidget*> MainFrame::SeriesWindowWidgets() const {
    return std::vector<QWidget*>(seriesWindows_.begin(), seriesWindows_.end());
}

void MainFrame::ForceCloseSeriesWindow(QWidget* window) {
    if (auto* child = dynamic_cast<SeriesChild*>(window)) child->Model().SetCloseConfirmed(true);
    window->close();
}

void MainFrame::DropStudyManager() {
    if (studyDialog_) studyDialog_->hide();
    studyService_.reset();
    studyDialog_.reset();
    protocols_.reset();
    studyManager_.reset();
    localSource_.reset();
    studyPrompts_.reset();
    shareEditor_.reset();
    studyPlaced_ = false;
}

namespace {

// The study manager's side of the site's HIS/RIS library: the same library the series windows
// tell of the studies they close.
class SiteStudyStatus final : public studies::StudyInterfaceLibrary {
public:
    bool Connected() override { return view::window::SiteStudyInterface().Connect(); }
    bool GetStudyStatus(const studies::StudyInfo& study, std::string& status, std::string& user) override {
        return view::window::SiteStudyInterface().GetStudyStatus(Record(study), status, user);
    }
    void OnStudyOpen(const studies::StudyInfo& study) override {
        view::window::SiteStudyInterface().OnStudyOpen(Record(study));
    }
    void SetStudyStatus(const std::vector<studies::StudyInfo>& studies) override {
        std::vector<view::window::StudyCloseRecord> records;
        records.reserve(studies.size());
        for (const studies::StudyInfo& s : studies) records.push_back(Record(s));
        view::window::SiteStudyInterface().SetStudyStatus(records);
    }
    void OnStudyClose(const studies::StudyInfo& study) override {
        view::window::SiteStudyInterface().OnStudyClose(Record(study));
    }

private:
    static view::window::StudyCloseRecord Record(const studies::StudyInfo& s) {
        view::window::StudyCloseRecord r;  // the password is never handed on
        r.window = static_cast<std::uintptr_t>(s.window);
        r.patientID = s.patientID, r.patientName = s.patientName, r.patientSex = s.patientSex;
        r.accessionNumber = s.accessionNumber, r.modality = s.modality;
        r.studyDate = s.studyDate, r.studyTime = s.studyTime, r.studyDescription = s.studyDescription;
        r.referringPhysician = s.referringPhysician, r.readingPhysician = s.readingPhysician;
        r.studyUID = s.studyUID, r.userName = s.username;
        return r;
    }
};

}  // namespace

void MainFrame::SetProtocolUser(const std::string& user) {
    if (protocols_) protocols_->SetUser(user);
}

void MainFrame::ApplyStudyLayout(const StudyOpenLayout& layout) {
    auto* child = dynamic_cast<SeriesChild*>(mdi_->currentSubWindow());
    if (!layout.Given() || !child) return;
    view::window::SeriesWindow& window = child->Model();
    if (!layout.autoSeriesFormat && layout.seriesRows > 0 && layout.seriesColumns > 0)
        window.SetSeriesFormat(std::min(layout.seriesRows, view::window::kPaneRows),
                               std::min(layout.seriesColumns, view::window::kPaneColumns));
    if (!layout.autoImageFormat && layout.imageRows > 0 && layout.imageColumns > 0)
        for (int i = 0; i < window.GetViewCount(); ++i)
            if (view::SeriesView* v = window.GetView(i))
                v->SetTileFormat(std::min(layout.imageRows, view::SeriesView::kRows),
                                 std::min(layout.imageColumns, view::SeriesView::kColumns));
    // the panes take the new format's places now, not at the window's next resize
    child->LayOutPanes();
    child->update();
}

void MainFrame::CloseApplication() {
    finalClose_ = true;
    if (session_) session_->StopAutomation();
    close();
}

void MainFrame::ActivateFromSecondStart() {
    if (!isVisible()) return;  // a viewer running hidden for automation stays hidden
    if (isMinimized()) showNormal();
    else show();
    raise();
    activateWindow();
}

SeriesChild* MainFrame::ChooseTargetDocument(bool addToCurrent) {
    if (addToCurrent)
        if (auto* active = dynamic_cast<SeriesChild*>(mdi_->currentSubWindow())) return active;
    return AddSeriesWindow(true);
}

SeriesChild* MainFrame::AddSeriesWindow(bool shown) {
    auto* child = new SeriesChild(this, std::make_unique<CMedicalImagingSystemDoc>());
    // The panel its first pages would bring up is laid out before the window joins the work
    // area: the window is then maximised into the room it keeps, and its first picture is
    // fitted there instead of being moved and refitted once the panel comes.
    if (shown) RaiseThumbnailsFor(*this, *child);
    mdi_->addSubWindow(child);
    seriesWindows_.push_back(child);
    if (shown) BringSeriesWindowToFront(child);
    return child;
}

void MainFrame::BringSeriesWindowToFront(SeriesChild* child) {
    if (child->isMinimized() || !child->isVisible()) child->showMaximized();
    mdi_->setActiveSubWindow(child);
}

CStudyNode* MainFrame::OpenStudy(const StudyRootTags& record, DSXObjectFactory* factory, bool addToCurrent) {
    if (!factory || record.StudyInstanceUID.empty()) return nullptr;
    const std::size_t windows = seriesWindows_.size();
    SeriesChild* child = ChooseTargetDocument(addToCurrent);
    const bool made = seriesWindows_.size() != windows;
    ModelStudyTree* tree = child->Document()->GetModelTree();
    CStudyNode* study = nullptr;
    if (tree && !tree->FindStudy(record.StudyInstanceUID)) {
        if (child->RegisterStudy(record, factory)) {
            try {
                // the first study of a new window is its flagged (primary) one
                study = tree->OpenStudy(record, factory, true, false, made);
            } catch (const KorviaException& e) {
                QMessageBox::warning(this, "Korvia", QString::fromStdString("CMainFrame::OpenStudy: " + e.GetMessage()));
            }
            if (!study) child->UnregisterStudy(record.StudyInstanceUID, factory);
        } else {
            sitebase::Log("CMainFrame::OpenStudy --> the source refused the study " + record.StudyInstanceUID,
                          sitebase::MISC);
        }
    }
    // a window made for a study that did not open is not left behind empty
    if (!study && made) {
        child->Model().SetCloseConfirmed(true);
        child->close();
    }
    if (study) child->Fill(!made);
    return study;
}

void MainFrame::RemoveSeriesWindow(SeriesChild* window) {
    std::erase(seriesWindows_, window);
    if (documentShown_) ScheduleMenuBar();
}

view::window::qt::FrameHooks MainFrame::SeriesWindowHooks() {
    view::window::qt::FrameHooks hooks;
    hooks.windowCount = [this] { return static_cast<int>(seriesWindows_.size()); };
    hooks.dualMonitors = Settings().DualMonitors != 0;
    hooks.toolBars = [this]() -> contracts::ToolBarManager* { return toolBarManager_.get(); };
    hooks.statusBar = &statusModel_;
    hooks.statusChanged = [this] { RefreshStatusBar(); };
    hooks.modalityButtons = [this](const view::window::ModalityFlags& flags) {
        if (toolBarManager_) toolBarManager_->ShowForModalities(flags);
        WrapMainBar();
    };
    hooks.modalityState = [this](const view::window::ModalityFlags& flags) {
        if (toolBarManager_) toolBarManager_->AutoSelectTools(flags);
    };
    hooks.cancelRelatedStudies = [this](studies::StudyWindow& window) {
        if (studyManager_) studyManager_->CancelRelatedStudies(&window);
    };
    hooks.dataSources = [] {
        std::vector<DSXObjectFactory*> sources;
        if (DSXPluginManager* plugins = GetDSXPluginManager())
            for (int i = 0; i < plugins->GetCount(); ++i)
                if (DSXObjectFactory* f = plugins->GetFactory(i)) sources.push_back(f);
        return sources;
    };
    WireSeriesWindow(*this, hooks);
    WireRetrievals(*this, hooks);
    WireThumbnailHooks(*this, hooks);
    WireAnalysisHooks(*this, hooks);
    return hooks;
}

studies::StudyWindows& MainFrame::StudyWindowList() {
    if (!studyWindows_)
        studyWindows_ = std::make_unique<view::window::qt::MdiStudyWindows>(
            *mdi_, [this](bool hidden) -> view::window::qt::SeriesWindowFrame* { return AddSeriesWindow(!hidden); });
    return *studyWindows_;
}

bool MainFrame::CreateStudyManager() {
    if (studyDialog_) return true;
    try {
        studyPrompts_ = std::make_unique<studies::DialogPrompts>(this);
        if (sitebase::CDatabase* index = App().StudyIndexDatabase) {
            shareEditor_ = std::make_unique<studies::ShareEditor>(*index);
            studyPrompts_->shareEditor = shareEditor_.get();
        }
        studyManager_ = std::make_unique<studies::StudyManager>(*studyPrompts_, StudyWindowList(),
                                                                studies::ReadStudyManagerSettings());
        protocols_ = std::make_unique<FrameProtocols>(*studyManager_);
        static SiteStudyStatus siteStudyStatus;
        studyManager_->studyInterface = &siteStudyStatus;
        studyManager_->retrievalPoller = &OfflinePoller();
        if (sitebase::CDatabase* index = App().StudyIndexDatabase) {
            localSource_ = std::make_unique<studies::LocalStudySource>(*index);
            localSource_->SetStorageFolder(sitebase::GetRegLocalMachineStr("Storage Dir", 1));
            // The data-source plug-in reads the local store's files: the local tab's images come from it.
            if (DSXPluginManager* plugins = GetDSXPluginManager())
                localSource_->SetImageStore(plugins->GetFactory(std::string(dsx_source::kRemoteDevices)));
            if (!localSource_->ImageStore())
                sitebase::Log("CMainFrame::CreateStudyManager --> no data-source plug-in reads the local store; "
                              "local studies open without images",
                              sitebase::MISC);
        }
        // One tab per source, in the sources' own tab order.
        std::vector<std::pair<int, DSXObjectFactory*>> sources;
        auto add = [&sources](DSXObjectFactory* factory) {
            std::unique_ptr<DSXConfigManager> config(factory->CreateDSXConfigManager());
            sources.emplace_back(config ? config->GetTabOrder() : 0, factory);
        };
        if (localSource_) add(localSource_.get());
        if (DSXPluginManager* plugins = GetDSXPluginManager())
            for (int i = 0; i < plugins->GetCount(); ++i)
                if (DSXObjectFactory* factory = plugins->GetFactory(i)) add(factory);
        std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& source : sources) studyManager_->AddTab(source.second);
        if (studyManager_->TabCount() > 0) studyManager_->SelectTab(0);
        // A tool window of the frame: it stays above the series windows and is not modal.
        studyDialog_ = std::make_unique<studies::StudyManagerDialog>(*studyManager_, this);
        studyDialog_->setWindowFlag(Qt::Tool, true);
        studyDialog_->SetNeverShown(studyManagerHidden_);
        ProfileTabState tabState;
        studyDialog_->LoadTabState(tabState);
        studyService_ = std::make_unique<studies::StudyManagerService>(*studyManager_, *studyDialog_);
        WireRelatedStudies(*this);
        WireStudyManager(*this);
    } catch (const std::exception& e) {
        sitebase::Log(std::string("CMainFrame::CreateStudyManager --> ") + e.what(), sitebase::MISC);
        studyService_.reset();
        studyDialog_.reset();
        protocols_.reset();
        studyManager_.reset();
        localSource_.reset();
        studyPrompts_.reset();
        shareEditor_.reset();
        return false;
    }
    return true;
}

contracts::StudyManager* MainFrame::GetStudyManager() { return studyService_.get(); }

void MainFrame::SetStudyManagerHidden(bool hidden) {
    studyManagerHidden_ = hidden;
    if (studyDialog_) studyDialog_->SetNeverShown(hidden);
}

void MainFrame::ShowStudyManager(bool show) {
    if (!studyDialog_) return;
    if (show && localSource_) studyManager_->QueryDevice(localSource_.get(), true);  // the list as the index has it now
    if (show && !studyDialog_->isVisible() && !studyPlaced_) {
        studyPlaced_ = true;
        if (std::optional<QRect> stored = StoredPlacement(kPlacementStudyManager, nullptr)) {
            studyDialog_->setGeometry(*stored);
        } else {
            // First shown over the series area, so that the menus and toolbars stay in sight.
            studyDialog_->PlaceInside(*mdi_);
        }
    }
    const bool appears = show && !studyDialog_->isVisible();
    studyDialog_->setVisible(show);
    if (show) studyDialog_->raise();
    // The list's UID look-up, which an open asks first, is made once the list is drawn, before
    // a double click can come.
    if (appears)
        AfterExposed::Once([dialog = studyDialog_.get()](QWindow* window) { return window == dialog->windowHandle(); },
                           [this] {
                               if (studies::StudyListModel* list = studyManager_ ? studyManager_->CurrentList() : nullptr)
                                   list->IndexRows();
                           },
                           this);
}

contracts::SeriesWindow* MainFrame::GetActiveSeriesWindow() {
    return dynamic_cast<SeriesChild*>(mdi_->currentSubWindow());
}

contracts::StudyDocument* MainFrame::GetActiveDoc() {
    auto* child = dynamic_cast<SeriesChild*>(mdi_->currentSubWindow());
    return child ? child->Document() : nullptr;
}

int MainFrame::GetActiveSeriesViewCount() {
    contracts::SeriesWindow* w = GetActiveSeriesWindow();
    return w ? w->GetViewCount() : -1;
}

contracts::SeriesView* MainFrame::GetSeriesView(int index) {
    contracts::SeriesWindow* w = GetActiveSeriesWindow();
    if (!w || index < 0 || index >= w->GetViewCount()) throw std::invalid_argument("CMainFrame::GetSeriesView");
    return w->GetView(index);
}

bool MainFrame::IsActiveSeriesWindowBlank() {
    contracts::SeriesWindow* w = GetActiveSeriesWindow();
    return !w || w->IsBlank();
}

void MainFrame::LoadViewPreferences(const std::string& modality) {
    contracts::UserProfile* profile = router_.Context().profile;
    if (!profile) return;
    int tool = profile->GetModalityIntPref(modality, ids::kPrefDefaultTool, 0);
    router_.SetToolState(ids::kStackTool, tool == 0 ? 1 : 0);
    router_.SetToolState(ids::kWindowLevelTool, tool == 0 ? 1 : 0);
    router_.SetToolState(ids::kPanTool, tool);
    router_.SetToolState(ids::kZoomTool, tool);
    LoadViewOptions(*profile, modality);
}

void MainFrame::UpdateStudyAccessTime(const std::string& studyUID) {
    app::UpdateStudyAccessTime(App().StudyIndexDatabase, studyUID);
}

bool MainFrame::MarkStudyViewed(const std::string& studyUID) {
    return app::MarkStudyViewed(App().StudyIndexDatabase, studyUID);
}

bool MainFrame::OnCommand(std::uint16_t command) {
    bool done = router_.OnCommand(command, [this](std::uint16_t id) { return registry_.Run(id); });
    SyncToolBars();
    return done;
}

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
        if (!studyDialog_) {
            if (!CreateStudyManager()) return true;
            ShowStudyManager(true);
        } else {
            ShowStudyManager(!studyDialog_->isVisible());
        }
        return true;
    default:
        if (command >= ids::kProfileFirst && command <= ids::kProfileLast) {
            SwitchProfile(command);
            return true;
        }
        if (command >= ids::kFirstWindow && command < ids::kFirstWindow + ids::kWindowListLength) {
            const std::size_t at = command - ids::kFirstWindow;
            if (at < seriesWindows_.size()) BringSeriesWindowToFront(seriesWindows_[at]);
            return true;
        }
        return false;
    }
}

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

void MainFrame::DrainMessages() {
    while (auto message = TakePostedMessage(window_)) HandleMessage(*message);
    for (SeriesChild* child : std::vector<SeriesChild*>(seriesWindows_)) child->DrainMessages();
    DrainRenderer3DMessages();
}

void MainFrame::HandleMessage(const WindowMessage& m) {
    switch (m.message) {
    case ids::kCommand: OnCommand(static_cast<std::uint16_t>(m.wParam & 0xFFFF)); break;
    case ids::kNewStudy: OnNewStudy(Settings().RefreshLocalList != 0, GetStudyManager()); break;
    case ids::kNewImage: {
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
        if (m.message != ids::kLoginRequest && m.message != ids::kLogoutRequest) break;
        if (m.message == ids::kLogoutRequest) {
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

void MainFrame::TellUnfinishedRetrieves() {
    // Read with the new-image pass, once a second: a retrieve that stops leaves no image to
    // place, and the reader of its study must still see that it ended short.
    for (SeriesChild* child : seriesWindows_) {
        std::string notice;
        if (ModelStudyTree* tree = child->Document() ? child->Document()->GetModelTree() : nullptr) {
            std::lock_guard<std::recursive_mutex> hold(tree->Lock());
            const CTree& model = tree->Model();
            for (int p = 0; notice.empty() && p < model.GetPatientCount(); ++p)
                for (int s = 0; notice.empty() && s < model.GetStudyCount(p); ++s)
                    if (const CStudyNode* study = model.GetStudy(p, s)) notice = UnfinishedRetrieveNotice(study->GetStudyUID());
        }
        child->SetNotice(notice);
    }
}

void MainFrame::AskMaintenance() {
    // Not modal: the main window stays usable while the question is open.
    auto* box = new QMessageBox(QMessageBox::Question, "Korvia", QString::fromStdString(ViewerText(kTextMaintainQuestion)),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, this, [box] {
        if (box->clickedButton() == box->button(QMessageBox::Yes)) AnswerMaintenance();
    });
    box->open();
}

void MainFrame::RefreshStatusBar() {
    const auto& panes = statusModel_.Panes();
    int texts = statusModel_.TextPaneCount();
    const bool caps = lockKeys_.caps, num = lockKeys_.num, scroll = lockKeys_.scroll;
    for (std::size_t i = 0; i < panes.size() && i < paneLabels_.size(); ++i) {
        QLabel* label = paneLabels_[i];
        int index = static_cast<int>(i);
        std::string text = index < texts ? panes[i].text : CDynamicTextStatusBar::IndicatorText(index - texts, caps, num, scroll);
        label->setText(QString::fromStdString(text));
        label->setToolTip(QString::fromStdString(panes[i].toolTip));
        if (index >= texts) {
            // an indicator is as wide as its text in the bar's font
            static const char* const longest[] = {"CAP", "NUM", "SCRL"};
            const int word = label->fontMetrics().horizontalAdvance(longest[std::min(index - texts, 2)]);
            label->setFixedWidth(word + 2 * label->frameWidth() + 2 * label->margin() + 8);
        } else if (index > 0) {
            label->setFixedWidth(std::max(panes[i].width, 1));
        }
    }
}

bool MainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        QWidget* window = static_cast<QWidget*>(watched)->window();
        // In the frame or a window it owns (the study manager's among them).
        const bool ours = window == this || (window->parentWidget() && window->parentWidget()->window() == this);
        if (ours && !key->isAutoRepeat() && key->key() == Qt::Key_Super_L && (key->modifiers() & Qt::ControlModifier)) {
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
        bool horizontal = area == Qt::TopToolBarArea || area == Qt::BottomToolBarArea;
        if (horizontal ? event->size().width() != event->oldSize().width() : event->size().height() != event->oldSize().height())
            WrapMainBar();
    }
    statusModel_.Resize(statusBar()->width());
    RefreshStatusBar();
}

void MainFrame::closeEvent(QCloseEvent* event) {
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
    StopEventWatchers();
    mdi_->closeAllSubWindows();
    SaveProfile();
    event->accept();
    if (finalClose_ && finalClosed) finalClosed();
}

// ---- the toolbars

std::filesystem::path MainFrame::UserProfilePath() {
    std::filesystem::path own = platform::FolderPath(platform::Folder::Profiles) / platform::CurrentUserName() / "UserProfile.xml";
    std::error_code ec;
    if (std::filesystem::exists(own, ec)) return own;
    return platform::ShareDir() / "Profiles" / "Default" / "UserProfile.xml";
}

std::string MainFrame::ProfilesFolder() { return platform::FolderPath(platform::Folder::Profiles).string(); }

std::string MainFrame::ProfilePath(const std::string& user) const {
    return prefs::UserFilePath(ProfilesFolder(), user, ProfileFileName());
}

ui::XmlDocument MainFrame::OpenProfile() {
    namespace fs = std::filesystem;
    // The data root's Default profile comes from the installation the first time.
    const std::string base = ProfilesFolder(), file = ProfileFileName();
    const fs::path defaults = ProfilePath(prefs::kDefaultUser);
    std::error_code ec;
    if (!fs::exists(defaults, ec)) {
        fs::create_directories(defaults.parent_path(), ec);
        fs::copy_file(platform::ShareDir() / "Profiles" / prefs::kDefaultUser / file, defaults, ec);
    }
    std::string address;
    bool tcp = false;
    if (!prefs::IsProfileServerDisabled()) {
        try {
            prefs::ServerAddress server = prefs::GetProfileServerFromRegistry();
            address = server.address;
            tcp = server.tcp;
        } catch (const KorviaException&) {
        }
    }
    profileNotice_ = std::make_unique<prefs::qt::QtNotice>(this);
    profileMgr_ = std::make_unique<prefs::CProfileMgr>(base, "", file, address, tcp, profileNotice_.get());
    if (!profileMgr_->SetUser(platform::CurrentUserName()) || !profileMgr_->LoadProfile()) {
        // The Default profile the manager started with stands in, when the user agrees.
        if (prefs::qt::AskBadUserProfile(this) != prefs::qt::kUseDefaultProfile || !profileMgr_->LoadDefaultProfile()) return {};
    }
    prefs::CUserProfile& user = prefs::TheUserProfile();
    user.SetDocument(profileMgr_->GetDocument());
    if (user.ImportLegacyProfile() == 1) {
        user.ToXML();
        profileMgr_->SaveProfile();
    } else if (ui::FirstChild(ui::Root(profileMgr_->GetDocument()), "USERPREFERENCE")) {
        user.ReadUserPreferences();
    }
    router_.Context().profile = &user;
    profile_ = profileMgr_->GetDocument();
    LoadProfileSettings();
    return profileMgr_->GetDocument();
}

bool MainFrame::SaveProfile() {
    // Nobody logged in: no user owns what is on screen (the logout saved it already).
    if (!profileMgr_ || !profile_ || (session_ && !session_->Manager().IsLoggedIn())) return false;
    // The limited review's profile is the administrator's: no session changes it.
    if (limitedReview_) return true;
    StoreStateInProfile();
    return profileMgr_->SaveProfile();
}

void MainFrame::StoreStateInProfile() {
    if (toolBarManager_) {
        // The side the user docked the bar on, and whether it hides, go into the profile.
        if (mainView_ && !mainView_->isWindow()) mainBar_.dock = SideOf(toolBarArea(mainView_));
        mainBar_.floating = toolBarManager_->IsAutoHide();
        toolBarManager_->SaveConfiguration();
        toolBarManager_->SaveBarSettings();
    }
    if (studyDialog_) {
        ProfileTabState tabState;
        studyDialog_->SaveTabState(tabState);
        SaveStudyManagerFilters(*this);
    }
    SaveWindowPlacements();
    WriteProfileSections();
}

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

bool MainFrame::SwitchProfile(int command) {
    if (!profileMgr_) return false;
    std::string user, file;
    if (!profileMgr_->GetProfileFromMenuId(command, user, file)) {
        ShowMessage(ViewerText(kTextSwitchFailed), "Korvia");
        return false;
    }
    // the bars' unsaved changes of the own appearance would be lost
    if (profileMgr_->GetLoadedUser() == profileMgr_->GetCurrentUser() && AskYesNo(ViewerText(kTextSaveBeforeSwitch), "Korvia"))
        SaveProfile();
    if (!profileMgr_->SwitchProfile(user, file)) {
        ShowMessage(ViewerText(kTextSwitchFailed), "Korvia");
        return false;
    }
    if (!AdoptLoadedProfile()) {
        ShowMessage(ViewerText(kTextSwitchFailed), "Korvia");
        return false;
    }
    return true;
}

void MainFrame::OpenStudyListAhead() {
    if (studyManager_ && localSource_) studyManager_->PrepareDeviceQuery(localSource_.get());
}

void MainFrame::DropStaleStudyListAhead() {
    if (studyManager_) studyManager_->DropStalePreparedQuery();
}

bool MainFrame::AdoptLoadedProfile(bool barsStand) {
    profile_ = profileMgr_->GetDocument();
    prefs::CUserProfile& prefsOfUser = prefs::TheUserProfile();
    prefsOfUser.RemoveAll();
    prefsOfUser.SetDocument(profile_);
    if (ui::FirstChild(ui::Root(profile_), "USERPREFERENCE")) prefsOfUser.ReadUserPreferences();
    LoadProfileSettings();
    const bool queryAhead = queryAheadOfList_ && studyManager_ && localSource_;
    if (queryAhead) {
        ReloadStudyManagerFilters(*this);
        studyManager_->PrepareDeviceQuery(localSource_.get());
    }
    if (barsStand && BarsMadeFromProfile()) {
        // The login's profile is the document the bars were made from, unchanged, and nobody
        // could use them since: made again, they would be what they are.
        RebuildMenuBar();
        RestoreWindowPlacements();
    } else {
        DropToolBars();
        if (!MakeToolBarsFromProfile() || profileUnreadable_) return false;
        if (isVisible()) {
            mainView_->show();
            WrapMainBar();
        }
    }
    if (!queryAhead) ReloadStudyManagerFilters(*this);
    return true;
}

bool MainFrame::BarsMadeFromProfile() const {
    // A hidden frame's bars, made whole, with their entries in the menus (a change of the limited
    // review swaps the menus: only bars made anew put their entries in again).
    return toolBarManager_ && mainView_ && miniView_ && !toolBarsDeferred_ && !profileUnreadable_ && !isVisible() &&
           barsInMenus_;
}

namespace {
// The servers' addresses as the options dialog may change them; empty for a disabled one.
std::vector<std::string> ServerAddresses() {
    auto address = [](bool disabled, prefs::ServerAddress (*read)()) -> std::string {
        if (disabled) return {};
        try {
            return read().address;
        } catch (const KorviaException&) {
            return {};
        }
    };
    return {address(prefs::IsHPServerDisabled(), prefs::GetHPServerFromRegistry),
            address(prefs::IsKeyImageServerDisabled(), prefs::GetKeyImageServerFromRegistry),
            address(prefs::IsProfileServerDisabled(), prefs::GetProfileServerFromRegistry)};
}
}  // namespace

void MainFrame::EditProperties(const std::string& page) {
    try {
        const std::vector<std::string> servers = ServerAddresses();
        const std::optional<std::uint32_t> limited = ReadLimitedReviewMode();
        std::string modality;
        if (contracts::SeriesWindow* window = GetActiveSeriesWindow())
            if (contracts::SeriesView* view = window->GetLastSelectedView()) modality = view->GetModality();
        std::unique_ptr<prefs::qt::OptionsDialog> dialog =
            MakeFrameOptionsDialog(*this, modality, [this] { if (profile_) WriteProfileSections(); });
        if (const int at = page.empty() ? -1 : dialog->FindPage(page); at >= 0) dialog->SetCurrentPage(at);
        dialog->exec();
        dialog.reset();
        if (contracts::SeriesWindow* window = GetActiveSeriesWindow())
            for (int i = 0; i < window->GetViewCount(); ++i)
                if (contracts::SeriesView* view = window->GetView(i)) view->RefreshSeries(0);
        if (protocolManager_ && ServerAddresses().front() != servers.front()) protocolManager_->ServerSettingChanged();
        if (ServerAddresses() != servers)
            QMessageBox::information(this, "Korvia", QString::fromStdString(ViewerText(kTextRestartForServers)));
        else if (LimitedReviewChanged(limited, ReadLimitedReviewMode()))
            QMessageBox::information(this, "Korvia", QString::fromStdString(ViewerText(kTextLogInAgain)));
    } catch (const KorviaException& e) {
        prefs::qt::QtNotice(this).ShowException(e, "CMainFrame::OnEditProperties");
    }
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

void MainFrame::StopThumbnails() {
    if (auto* panel = FramePanel(*this)) panel->StopGenerator();
}

void MainFrame::RestartThumbnails() { ScheduleFrameThumbnails(*this, 0); }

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

bool MainFrame::CreateProfileManagers() {
    if (profilesMade_) return true;
    try {
        properties_ = LoadToolBarProperties();
        if (!properties_) sitebase::Log("CMainFrame::CreateToolBars --> no toolbar properties", sitebase::MISC);
        profile_ = OpenProfile();
        if (!profile_ && profileMgr_) return false;  // the user chose to leave
        if (!profile_) sitebase::Log("CMainFrame::CreateToolBars --> the profile of " + platform::CurrentUserName() + " cannot be read",
                                     sitebase::MISC);
    } catch (const std::exception& e) {
        sitebase::Log(std::string("CMainFrame::CreateProfileManagers --> ") + e.what(), sitebase::MISC);
        return false;
    }
    profilesMade_ = true;
    return true;
}

void MainFrame::InstallProfileMenu() {
    if (!profileMgr_) return;
    const std::string appearance = ViewerText(kTextAppearanceMenu), title = ViewerText(kTextSwitchAppearance);
    for (Menu* menu : {&menu_, &documentMenu_}) {
        const int at = FindMenuItemByText(appearance, menu);
        if (at < 0 || !menu->items[static_cast<std::size_t>(at)].popup) continue;
        // The profile pop-up goes last, under its own title; the bar lists the users' profiles in it.
        Menu& popup = *menu->items[static_cast<std::size_t>(at)].popup;
        if (int old = FindMenuItemByText(title, &popup); old >= 0) popup.items.erase(popup.items.begin() + old);
        popup.items.push_back(MenuItem{title, 0, false, true, std::make_shared<Menu>()});
    }
    ScheduleMenuBar();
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

MainFrame::ShortcutsHeld::ShortcutsHeld(MainFrame& frame) : frame_(frame), outer_(!frame.shortcutsHeld_) { frame.shortcutsHeld_ = true; }

MainFrame::ShortcutsHeld::~ShortcutsHeld() {
    if (!outer_) return;
    frame_.shortcutsHeld_ = false;
    if (std::exchange(frame_.shortcutsStale_, false)) frame_.RebuildShortcuts();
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

view::window::SeriesWindow& ModelOf(SeriesChild& child) { return child.Model(); }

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

bool MainFrame::SetMenuItemText(int command, const std::string& text) {
    // The frame's menu first; the document's follows only when that worked.
    bool done = ModifyMenuText(menu_, static_cast<std::uint16_t>(command), text);
    if (done) ModifyMenuText(documentMenu_, static_cast<std::uint16_t>(command), text);
    if (done) ScheduleMenuBar();
    return done;
}

bool MainFrame::RemoveMenuCommand(int command) {
    bool done = RemoveMenuCommandFrom(menu_, static_cast<std::uint16_t>(command));
    if (done) RemoveMenuCommandFrom(documentMenu_, static_cast<std::uint16_t>(command));
    if (done) ScheduleMenuBar();
    return done;
}

void MainFrame::RemoveToolMenus() {
    barsInMenus_ = false;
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
    if (!documentMenu_.items.empty())
        done = AddMenuItemByPath(static_cast<std::uint16_t>(command), path, documentMenu_, texts, documentToolMenus_) || done;
    if (done) ScheduleMenuBar();
    return done;
}

}  // namespace korvia::viewer::app

// The frame's series windows and study manager: the windows studies open into, what a new window
// is told of the frame, the active window's views, and the study manager with its sources, made
// on first use and dropped at logout. Siblings: MainFrame.cpp (the window, its commands and
// messages), SeriesChild.h (a series window of the frame), FrameMenus.cpp, FrameToolBars.cpp,
// FrameProfile.cpp.
#include <QMdiSubWindow>
#include <QMessageBox>
#include <algorithm>
#include <stdexcept>

#include "AfterExposed.h"
#include "FrameProtocols.h"
#include "MainFrame.h"
#include "ProfileTabState.h"
#include "SeriesChild.h"
#include "StudyManagerService.h"
#include "WireFiles.h"
#include "WireRetrievals.h"
#include "WireSeriesWindow.h"
#include "WireStudyManager.h"
#include "WireThumbnails.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/Arrivals.h"
#include "korvia/viewer/app/ModelTree.h"
#include "korvia/viewer/app/Settings.h"
#include "korvia/viewer/app/StudyIndexUpdates.h"
#include "korvia/viewer/studies/LocalStudySource.h"
#include "korvia/viewer/studies/ShareEditor.h"
#include "korvia/viewer/view/window/StudyInterfaceLibrary.h"
#include "korvia/viewer/view/window/qt/MdiStudyWindows.h"

namespace korvia::viewer::app {

// The result is a copy of the list, so a caller may close windows while walking it:
// RemoveSeriesWindow then shortens seriesWindows_, not the caller's vector.
std::vector<QWidget*> MainFrame::SeriesWindowWidgets() const {
    return std::vector<QWidget*>(seriesWindows_.begin(), seriesWindows_.end());
}

// The confirmed flag must be set before close(), because Qt delivers the close event within that
// call. A widget that is not a SeriesChild is simply closed; null is not allowed.
void MainFrame::ForceCloseSeriesWindow(QWidget* window) {
    if (auto* child = dynamic_cast<SeriesChild*>(window)) child->Model().SetCloseConfirmed(true);
    window->close();
}

// Users go before what they use: the service refers to the manager and the dialog, the dialog and
// the protocols to the manager, the manager to the prompts, and the prompts hold a plain pointer
// to the share editor. Keep this order, and the same one in CreateStudyManager's failure path.
// Members that were never made are null, and resetting them does nothing.
void MainFrame::DropStudyManager() {
    if (studyDialog_) studyDialog_->hide();
    studyService_.reset();
    studyDialog_.reset();
    protocols_.reset();
    studyManager_.reset();
    localSource_.reset();
    studyPrompts_.reset();
    shareEditor_.reset();
    // The next dialog is a new one, so its first showing has to place it again.
    studyPlaced_ = false;
}

namespace {
// The study manager's side of the site's HIS/RIS library: the same library the series windows
// tell of the studies they close.
class SiteStudyStatus final : public studies::StudyInterfaceLibrary {
public:
    // Asking is also connecting: each call goes through Connect(), and its result is the answer.
    bool Connected() override { return view::window::SiteStudyInterface().Connect(); }
    bool GetStudyStatus(const studies::StudyInfo& study, std::string& status, std::string& user) override {
        return view::window::SiteStudyInterface().GetStudyStatus(Record(study), status, user);
    }
    void OnStudyOpen(const studies::StudyInfo& study) override {
        view::window::SiteStudyInterface().OnStudyOpen(Record(study));
    }
    // The records go over in one call and in the order of the given studies.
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

// Without a study manager there are no protocols and the name is not kept here, so the call has to
// come after CreateStudyManager.
void MainFrame::SetProtocolUser(const std::string& user) {
    if (protocols_) protocols_->SetUser(user);
}

// Works on the window that is current at the time of the call, so the studies must already have
// been opened there. Series and image formats are handled separately: one can be set while the
// other is left as it is.
void MainFrame::ApplyStudyLayout(const StudyOpenLayout& layout) {
    auto* child = dynamic_cast<SeriesChild*>(mdi_->currentSubWindow());
    if (!layout.Given() || !child) return;
    view::window::SeriesWindow& window = child->Model();
    // Both counts must be positive: 0 rows by 2 columns leaves the format alone. Counts above the
    // window's limits are cut down to them, not refused.
    if (!layout.autoSeriesFormat && layout.seriesRows > 0 && layout.seriesColumns > 0)
        window.SetSeriesFormat(std::min(layout.seriesRows, view::window::kPaneRows),
                               std::min(layout.seriesColumns, view::window::kPaneColumns));
    // The image format goes to each view of the window, not just the selected one; an index
    // without a view is skipped.
    if (!layout.autoImageFormat && layout.imageRows > 0 && layout.imageColumns > 0)
        for (int i = 0; i < window.GetViewCount(); ++i)
            if (view::SeriesView* v = window.GetView(i))
                v->SetTileFormat(std::min(layout.imageRows, view::SeriesView::kRows),
                                 std::min(layout.imageColumns, view::SeriesView::kColumns));
    // the panes take the new format's places now, not at the window's next resize
    child->LayOutPanes();
    child->update();
}

// Asking to add is only a wish: when no series window is current, a new one is made all the same.
// The result does not say which happened, so OpenStudy compares the window count before and after.
SeriesChild* MainFrame::ChooseTargetDocument(bool addToCurrent) {
    if (addToCurrent)
        if (auto* active = dynamic_cast<SeriesChild*>(mdi_->currentSubWindow())) return active;
    return AddSeriesWindow(true);
}

// With shown false the window is neither laid out for its panel nor activated; it only joins the
// work area and the list. The list holds plain pointers, so a window that goes away has to be
// taken out through RemoveSeriesWindow.
SeriesChild* MainFrame::AddSeriesWindow(bool shown) {
    auto* child = new SeriesChild(this, std::make_unique<CMedicalImagingSystemDoc>());
    // The panel its first pages would bring up is laid out before the window joins the work
    // area: the window is then maximised into the room it keeps, and its first picture is
    // fitted there instead of being moved and refitted once the panel comes.
    if (shown) RaiseThumbnailsFor(*this, *child);
    mdi_->addSubWindow(child);
    // Listed before it is brought to the front, so the windowCount hook already counts it while it
    // is being activated.
    seriesWindows_.push_back(child);
    if (shown) BringSeriesWindowToFront(child);
    return child;
}

// Only a minimised or hidden window is maximised; one already in sight keeps its size and is just
// activated.
void MainFrame::BringSeriesWindowToFront(SeriesChild* child) {
    if (child->isMinimized() || !child->isVisible()) child->showMaximized();
    mdi_->setActiveSubWindow(child);
}

// Gives the new study node, or null when there is no source or UID, the study is already in the
// chosen window, the source refuses it, or the opening fails. Only a KorviaException brings up a
// message; a refusal is logged, and a duplicate passes silently.
CStudyNode* MainFrame::OpenStudy(const StudyRootTags& record, DSXObjectFactory* factory, bool addToCurrent) {
    if (!factory || record.StudyInstanceUID.empty()) return nullptr;
    const std::size_t windows = seriesWindows_.size();
    SeriesChild* child = ChooseTargetDocument(addToCurrent);
    // With two windows before and three after, the window was made here; two and two means the
    // current one was reused. This decides the primary flag, the clean-up and the argument of
    // Fill.
    const bool made = seriesWindows_.size() != windows;
    ModelStudyTree* tree = child->Document()->GetModelTree();
    CStudyNode* study = nullptr;
    // Looks only in this window's tree: the same study may still be opened in another window.
    if (tree && !tree->FindStudy(record.StudyInstanceUID)) {
        if (child->RegisterStudy(record, factory)) {
            try {
                // the first study of a new window is its flagged (primary) one
                study = tree->OpenStudy(record, factory, true, false, made);
            } catch (const KorviaException& e) {
                QMessageBox::warning(this, "Korvia", QString::fromStdString("CMainFrame::OpenStudy: " + e.GetMessage()));
            }
            // Undoes RegisterStudy both after an exception and when the tree returned null, so the
            // window keeps no registration for a study it does not show.
            if (!study) child->UnregisterStudy(record.StudyInstanceUID, factory);
        } else {
            sitebase::Log("CMainFrame::OpenStudy --> the source refused the study " + record.StudyInstanceUID,
                          sitebase::MISC);
        }
    }
    // a window made for a study that did not open is not left behind empty
    if (!study && made) {
        child->Model().SetCloseConfirmed(true);
        // The window may be gone after this call. Nothing below touches it, since study is null on
        // this path and Fill is skipped.
        child->close();
    }
    if (study) child->Fill(!made);
    return study;
}

// Takes the pointer out of the list without deleting the window; one that is not listed is
// ignored.
void MainFrame::RemoveSeriesWindow(SeriesChild* window) {
    std::erase(seriesWindows_, window);
    if (documentShown_) ScheduleMenuBar();
}

// The hooks capture the frame, so they must not be called once it is gone. Most look up their
// member at each call, whereas dualMonitors is read once, when the hooks are made.
view::window::qt::FrameHooks MainFrame::SeriesWindowHooks() {
    view::window::qt::FrameHooks hooks;
    hooks.windowCount = [this] { return static_cast<int>(seriesWindows_.size()); };
    hooks.dualMonitors = Settings().DualMonitors != 0;
    // Looked up at each call because DropToolBars destroys the manager and a later one takes its
    // place; in between the answer is null.
    hooks.toolBars = [this]() -> contracts::ToolBarManager* { return toolBarManager_.get(); };
    hooks.statusBar = &statusModel_;
    hooks.statusChanged = [this] { RefreshStatusBar(); };
    // The set of visible buttons changes the widest button and thus the row length, so the bar is
    // wrapped again afterwards.
    hooks.modalityButtons = [this](const view::window::ModalityFlags& flags) {
        if (toolBarManager_) toolBarManager_->ShowForModalities(flags);
        WrapMainBar();
    };
    hooks.modalityState = [this](const view::window::ModalityFlags& flags) {
        if (toolBarManager_) toolBarManager_->AutoSelectTools(flags);
    };
    // A series window can close when there is no study manager, before its first use or after
    // DropStudyManager; then there is nothing to cancel.
    hooks.cancelRelatedStudies = [this](studies::StudyWindow& window) {
        if (studyManager_) studyManager_->CancelRelatedStudies(&window);
    };
    // Lists the plug-ins' sources only; the frame's own localSource_ is not among them.
    hooks.dataSources = [] {
        std::vector<DSXObjectFactory*> sources;
        if (DSXPluginManager* plugins = GetDSXPluginManager())
            for (int i = 0; i < plugins->GetCount(); ++i)
                if (DSXObjectFactory* f = plugins->GetFactory(i)) sources.push_back(f);
        return sources;
    };
    // The wiring functions get the hooks by reference and run last, so what they set stands over
    // the values given above.
    WireSeriesWindow(*this, hooks);
    WireRetrievals(*this, hooks);
    WireThumbnailHooks(*this, hooks);
    WireAnalysisHooks(*this, hooks);
    return hooks;
}

// Made once and kept when the study manager is dropped, since each new manager is given a
// reference to it. The callback is told whether the window is hidden while AddSeriesWindow asks
// whether it is shown, hence the negation.
studies::StudyWindows& MainFrame::StudyWindowList() {
    if (!studyWindows_)
        studyWindows_ = std::make_unique<view::window::qt::MdiStudyWindows>(
            *mdi_, [this](bool hidden) -> view::window::qt::SeriesWindowFrame* { return AddSeriesWindow(!hidden); });
    return *studyWindows_;
}

// The dialog's presence stands for the whole set, so a second call returns at once. A failure
// drops all that was made, and the next call starts afresh.
bool MainFrame::CreateStudyManager() {
    if (studyDialog_) return true;
    try {
        studyPrompts_ = std::make_unique<studies::DialogPrompts>(this);
        // Without an index database there is neither a share editor nor a local source, and the
        // manager has the plug-ins' tabs only.
        if (sitebase::CDatabase* index = App().StudyIndexDatabase) {
            shareEditor_ = std::make_unique<studies::ShareEditor>(*index);
            studyPrompts_->shareEditor = shareEditor_.get();
        }
        studyManager_ = std::make_unique<studies::StudyManager>(*studyPrompts_, StudyWindowList(),
                                                                studies::ReadStudyManagerSettings());
        protocols_ = std::make_unique<FrameProtocols>(*studyManager_);
        // Static because each manager made over the program's run gets a plain pointer to it; the
        // object has no state of its own and outlives them.
        static SiteStudyStatus siteStudyStatus;
        studyManager_->studyInterface = &siteStudyStatus;
        studyManager_->retrievalPoller = &OfflinePoller();
        if (sitebase::CDatabase* index = App().StudyIndexDatabase) {
            localSource_ = std::make_unique<studies::LocalStudySource>(*index);
            localSource_->SetStorageFolder(sitebase::GetRegLocalMachineStr("Storage Dir", 1));
            // The data-source plug-in reads the local store's files: the local tab's images come from it.
            if (DSXPluginManager* plugins = GetDSXPluginManager())
                localSource_->SetImageStore(plugins->GetFactory(std::string(dsx_source::kRemoteDevices)));
            // Only logged: the local source still gets its tab, and its studies can be listed.
            if (!localSource_->ImageStore())
                sitebase::Log("CMainFrame::CreateStudyManager --> no data-source plug-in reads the local store; "
                              "local studies open without images",
                              sitebase::MISC);
        }
        // One tab per source, in the sources' own tab order.
        std::vector<std::pair<int, DSXObjectFactory*>> sources;
        // The configuration object belongs to this lambda and goes once the order is read. A
        // source without one counts as order 0.
        auto add = [&sources](DSXObjectFactory* factory) {
            std::unique_ptr<DSXConfigManager> config(factory->CreateDSXConfigManager());
            sources.emplace_back(config ? config->GetTabOrder() : 0, factory);
        };
        if (localSource_) add(localSource_.get());
        if (DSXPluginManager* plugins = GetDSXPluginManager())
            for (int i = 0; i < plugins->GetCount(); ++i)
                if (DSXObjectFactory* factory = plugins->GetFactory(i)) add(factory);
        // Equal orders keep the order in which they were added, the local source first. With local
        // 0, then plug-ins A 2 and B 0, the tabs are local, B, A.
        std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& source : sources) studyManager_->AddTab(source.second);
        if (studyManager_->TabCount() > 0) studyManager_->SelectTab(0);
        // A tool window of the frame: it stays above the series windows and is not modal.
        studyDialog_ = std::make_unique<studies::StudyManagerDialog>(*studyManager_, this);
        studyDialog_->setWindowFlag(Qt::Tool, true);
        // SetStudyManagerHidden may have been called before there was a dialog, so its remembered
        // value is applied here.
        studyDialog_->SetNeverShown(studyManagerHidden_);
        ProfileTabState tabState;
        studyDialog_->LoadTabState(tabState);
        studyService_ = std::make_unique<studies::StudyManagerService>(*studyManager_, *studyDialog_);
        // Wired last, because both are handed the frame and may reach for the manager, dialog and
        // service made above.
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

// Null until CreateStudyManager has succeeded; the pointer is good only until DropStudyManager, so
// callers should ask again rather than keep it.
contracts::StudyManager* MainFrame::GetStudyManager() { return studyService_.get(); }

void MainFrame::SetStudyManagerHidden(bool hidden) {
    studyManagerHidden_ = hidden;
    if (studyDialog_) studyDialog_->SetNeverShown(hidden);
}

// Does nothing before CreateStudyManager has succeeded. The stored or default place is used only
// for a dialog's first showing; later ones leave it where the user put it.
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
    // Has to be read before setVisible, after which a dialog just shown could not be told from one
    // already open.
    const bool appears = show && !studyDialog_->isVisible();
    studyDialog_->setVisible(show);
    if (show) studyDialog_->raise();
    // The list's UID look-up, which an open asks first, is made once the list is drawn, before
    // a double click can come.
    if (appears)
        AfterExposed::Once([dialog = studyDialog_.get()](QWindow* window) { return window == dialog->windowHandle(); },
                           [this] {
                               // Runs later, when the manager may have been dropped or have no
                               // current list, so both are looked up again here.
                               if (studies::StudyListModel* list = studyManager_ ? studyManager_->CurrentList() : nullptr)
                                   list->IndexRows();
                           },
                           this);
}

// Null when no window is current or it is not a series window. Qt's current window, unlike the
// active one, remains set while another application has the focus.
contracts::SeriesWindow* MainFrame::GetActiveSeriesWindow() {
    return dynamic_cast<SeriesChild*>(mdi_->currentSubWindow());
}

contracts::StudyDocument* MainFrame::GetActiveDoc() {
    auto* child = dynamic_cast<SeriesChild*>(mdi_->currentSubWindow());
    return child ? child->Document() : nullptr;
}

// -1 means no series window, which keeps it apart from a window with 0 views.
int MainFrame::GetActiveSeriesViewCount() {
    contracts::SeriesWindow* w = GetActiveSeriesWindow();
    return w ? w->GetViewCount() : -1;
}

// Throws instead of returning null for a bad index or a missing window: with 4 views, 0 to 3 pass
// and 4 throws.
contracts::SeriesView* MainFrame::GetSeriesView(int index) {
    contracts::SeriesWindow* w = GetActiveSeriesWindow();
    if (!w || index < 0 || index >= w->GetViewCount()) throw std::invalid_argument("CMainFrame::GetSeriesView");
    return w->GetView(index);
}

// No window counts as blank, so a true result does not mean there is a window to use.
bool MainFrame::IsActiveSeriesWindowBlank() {
    contracts::SeriesWindow* w = GetActiveSeriesWindow();
    return !w || w->IsBlank();
}

void MainFrame::UpdateStudyAccessTime(const std::string& studyUID) {
    // The app:: is needed: inside the class the member of the same name hides the free function.
    // The same goes for MarkStudyViewed.
    app::UpdateStudyAccessTime(App().StudyIndexDatabase, studyUID);
}

bool MainFrame::MarkStudyViewed(const std::string& studyUID) {
    return app::MarkStudyViewed(App().StudyIndexDatabase, studyUID);
}

void MainFrame::TellUnfinishedRetrieves() {
    // Read with the new-image pass, once a second: a retrieve that stops leaves no image to
    // place, and the reader of its study must still see that it ended short.
    for (SeriesChild* child : seriesWindows_) {
        std::string notice;
        if (ModelStudyTree* tree = child->Document() ? child->Document()->GetModelTree() : nullptr) {
            // Held for the whole walk, because the counts and the node pointers are valid only
            // while the tree does not change.
            std::lock_guard<std::recursive_mutex> hold(tree->Lock());
            const CTree& model = tree->Model();
            // Both loops stop at the first study with a notice: if the second and third studies
            // ended short, only the second is reported until its notice clears.
            for (int p = 0; notice.empty() && p < model.GetPatientCount(); ++p)
                for (int s = 0; notice.empty() && s < model.GetStudyCount(p); ++s)
                    if (const CStudyNode* study = model.GetStudy(p, s)) notice = UnfinishedRetrieveNotice(study->GetStudyUID());
        }
        // Set on each pass, even when empty, so that a notice no longer true disappears.
        child->SetNotice(notice);
    }
}

// Prepares the query for the same source that ShowStudyManager asks when the dialog is shown;
// without a manager or local source nothing is prepared.
void MainFrame::OpenStudyListAhead() {
    if (studyManager_ && localSource_) studyManager_->PrepareDeviceQuery(localSource_.get());
}

void MainFrame::DropStaleStudyListAhead() {
    if (studyManager_) studyManager_->DropStalePreparedQuery();
}

// Callable with only a forward declaration of SeriesChild, where Model() itself could not be used.
view::window::SeriesWindow& ModelOf(SeriesChild& child) { return child.Model(); }

}  // namespace korvia::viewer::app

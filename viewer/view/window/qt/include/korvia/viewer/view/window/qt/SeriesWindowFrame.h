// The series window on screen: an MDI child holding a document and the window model, with the
// 32 series view widgets of which the visible block fills the client area. It is the study
// manager's window (StudyWindow) and answers the model's questions with message boxes and the
// main frame's hooks. Closing runs the model's checks; a refused close leaves it open.
#pragma once

#include <QMdiSubWindow>
#include <array>
#include <functional>
#include <memory>

#include "korvia/viewer/app/StatusBar.h"
#include "korvia/viewer/app/StudyDocument.h"
#include "korvia/viewer/contracts/Neighbours.h"
#include "korvia/viewer/studies/StudyManagerHost.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/viewer/view/window/SeriesWindow.h"
#include "korvia/viewer/view/window/StudyMenu.h"

class QLabel;
class QMenu;
class QTimer;

namespace korvia::viewer::view::window::qt {

class ThumbnailPanelWidget;

// What the main frame tells its series windows; unset hooks do nothing.
struct FrameHooks {
    std::function<int()> windowCount;     // series windows in the main frame's list
    std::function<void()> unlist;         // leaves that list
    std::function<void()> showStudyManager;
    std::function<void()> hideLastWindowBars;
    std::function<std::vector<DSXObjectFactory*>()> dataSources;
    std::function<void(const ModalityFlags&)> modalityButtons;  // the set changed
    std::function<void(const ModalityFlags&)> modalityState;    // on every fill and activation
    StudyCloseLibrary* hisRis = nullptr;  // unset: the site's library of the key store
    // The document's key images, the window's retrievals and the fusion generator dialog;
    // unset: none, nothing retrieved, and fusion is not offered.
    std::function<KeyImageManager*()> keyImages;
    std::function<bool()> keyImageLoadFailed;
    std::function<std::unique_ptr<OfflineRetrievals>(SeriesWindow&)> retrievals;
    std::function<FusionResult(SeriesWindow&)> fusionGenerator;
    // The main frame's status bar and how it shows a change of its panes.
    app::CKorviaStatusBar* statusBar = nullptr;
    std::function<void()> statusChanged;
    ThumbnailPanel* thumbnails = nullptr;  // unset: the window shows a panel of its own
    std::function<bool()> thumbnailPanelShown;
    // The main frame's panel serves the active window only; unset: always this window.
    std::function<bool(const class SeriesWindowFrame&)> thumbnailsServe;
    // The identifier of the study manager's current data source; unset: none.
    std::function<std::string()> currentSource;
    // The series view's deletion of its graphics with the MPR questions; unset: the graphics
    // go without questions.
    std::function<bool(SeriesView&, bool&)> deleteAllGraphics;
    // The view's MPR display of its volume and its switch; unset: the view's own.
    std::function<bool(SeriesView&)> mprShown;
    std::function<void(SeriesView&)> toggleMPR;
    // Analysis programs holding the document's images, and the wait for them to end (false: the
    // user stopped waiting); unset: none hold any.
    std::function<bool(const class SeriesWindowFrame&)> programsHoldImages;
    std::function<bool(class SeriesWindowFrame&, bool force)> closePrograms;
    // The study manager forgets the window's pending related-study searches; unset: none pend.
    std::function<void(studies::StudyWindow&)> cancelRelatedStudies;
    // The main frame's look-up of a patient's studies in the local index; unset: none.
    std::function<std::vector<studies::DSXStudyRecord>(const std::string& patientID)> relatedStudies;
    // The main toolbar: the window's handle is its view key there, so that check marks,
    // previous tools and the automatic tool choice are kept per window; unset: one set for all.
    std::function<contracts::ToolBarManager*()> toolBars;
    bool dualMonitors = false;
    bool windowCloseDisabled = false;
    std::string userName;
};

// The study menu as a popup: commands carry their ids as action data, checked items show.
void FillMenu(QMenu& menu, const MenuItem& items);

class SeriesWindowFrame : public QMdiSubWindow, public SeriesWindowHost, public studies::StudyWindow {
public:
    explicit SeriesWindowFrame(std::unique_ptr<app::CMedicalImagingSystemDoc> document, FrameHooks hooks = {},
                               QWidget* parent = nullptr);
    ~SeriesWindowFrame() override;

    SeriesWindow& Model() { return *model_; }
    const SeriesWindow& Model() const { return *model_; }
    app::CMedicalImagingSystemDoc* Document() { return document_.get(); }
    view::qt::SeriesViewWidget* Pane(int index) { return panes_[static_cast<std::size_t>(index)]; }
    // The window's own thumbnail panel; null when the main frame brought one.
    ThumbnailPanelWidget* OwnThumbnails() { return ownThumbnails_; }
    FrameHooks& Hooks() { return hooks_; }
    // Lays the window out for the studies of its tree: the plain fill, then as many panes as
    // the visible series need.
    void Fill(bool addedStudy);
    // Re-places the pane widgets after the model's format changed.
    void LayOutPanes();
    // Handles the messages posted to the window's handle: loaded images (1034) and failed
    // key-image loads; the main frame calls it whenever posted messages wait.
    void DrainMessages();
    // Shows `text` in a strip above the panes until it is told another; empty hides the strip.
    void SetNotice(const std::string& text);
    std::string Notice() const;  // empty while the strip is hidden
    // A pane dragged from one screen point and dropped on another changes places with it.
    void SwapPanesAt(const QPoint& globalFrom, const QPoint& globalTo);

    // ---- studies::StudyWindow
    DSXWindow Handle() const override { return handle_; }
    bool HoldsStudy() const override;
    bool HasStudy(const std::string& studyInstanceUID) const override;
    void AddStudy(const studies::DSXStudyRecord& record, DSXObjectFactory* source, bool firstOfNewWindow, bool addition) override;
    // A prior stays in the tree, hidden, until the user shows it.
    void AddPriorStudy(const studies::DSXStudyRecord& record, DSXObjectFactory* source) override;
    void SelectPatient(const std::string& patientID) override;
    void SelectAllPatients() override;
    // The patients' studies that are not on line become their related studies (the view
    // menus offer their retrieval); the studies already open are left out.
    void AddOfflineStudies(const std::vector<std::string>& patientIDs,
                           const std::vector<studies::DSXStudyRecord>& studies) override;
    // The selected patients' studies in the local index that the window has not opened join
    // their related studies, so that a view's menu offers what was stored since the window opened.
    void LookUpRelatedStudies();
    bool HasPresentationGroups() const override { return model_->HasPresentationGroups(); }
    void Initialize(bool addedToCurrent, bool initialise) override;
    bool ClosePlugins() override { return model_->ClosePlugins(false); }
    bool RemoveGraphics() override { return model_->DeleteGraphicsInPGs(false); }
    bool ConfirmClose() override { return model_->ConfirmClose(); }
    void MarkReplaced() override { model_->SetCloseConfirmed(true); }
    // The window's retrieval manager as the study manager asks it; the nothing-retrieving one
    // while the frame makes none.
    studies::OfflineRetrievals* OfflineRetrieval() override;
    bool IsStudyOffline(const std::string& studyInstanceUID) const override;

    // ---- SeriesWindowHost
    bool DualMonitors() const override { return hooks_.dualMonitors; }
    bool IsWindowCloseDisabled() const override { return hooks_.windowCloseDisabled; }
    // The profile's SKIP_EMPTY_LAYOUTS and WARN_IF_PG_NOT_VIEWED, as they are now.
    bool SkipEmptyLayouts() const override;
    bool ThumbnailShortMenu() const override;
    bool WarnIfGroupsNotViewed() const override;
    bool AskYesNo(unsigned textId) override;
    void Message(unsigned textId) override;
    void MessageText(const std::string& text) override;
    void ShowException(const KorviaException& error, const std::string& context) override;
    std::string UserName() const override { return hooks_.userName; }
    void SetCaption(const std::string& caption) override;
    void Repaint() override;
    void PostClose() override;
    void ModalityButtons(const ModalityFlags& flags) override;
    void ModalityState(const ModalityFlags& flags) override;
    void ShowStudyManager() override;
    int SeriesWindowCount() const override;
    void RemoveFromWindowList() override;
    void HideLastWindowBars() override;
    std::vector<DSXObjectFactory*> DataSources() override;
    StudyCloseLibrary* HisRis() override;
    window::KeyImageManager* KeyImages() override { return hooks_.keyImages ? hooks_.keyImages() : nullptr; }
    bool KeyImageLoadFailed() const override { return hooks_.keyImageLoadFailed && hooks_.keyImageLoadFailed(); }
    std::unique_ptr<OfflineRetrievals> MakeOfflineRetrievals(SeriesWindow& window) override {
        return hooks_.retrievals ? hooks_.retrievals(window) : nullptr;
    }
    FusionResult RunFusionGenerator() override;
    void PauseBackgroundWork() override;
    void ResumeBackgroundWork() override;
    void StartTimer(int id, int milliseconds) override;
    ThumbnailPanel* Thumbnails() override;
    bool ThumbnailPanelWasShown() const override { return hooks_.thumbnailPanelShown && hooks_.thumbnailPanelShown(); }
    std::string ProtocolName() const override { return document_ ? document_->GetProtocolName() : std::string(); }
    void ResetStatusPanes() override;
    void ShowStatusPanes(const std::string& protocol, const std::string& group, int index, int count) override;
    bool DeleteAllGraphics(SeriesView& view, bool& noPrompt) override;
    bool IsMPRShown(SeriesView& view) override;
    bool HasRunningPlugins() const override { return hooks_.programsHoldImages && hooks_.programsHoldImages(*this); }
    bool ClosePluginPrograms(bool force) override { return !hooks_.closePrograms || hooks_.closePrograms(*this, force); }
    void CancelRelatedStudies() override {
        if (hooks_.cancelRelatedStudies) hooks_.cancelRelatedStudies(*this);
    }
    void ToggleMPR(SeriesView& view) override;
    void StopThumbnails() override;
    // The flagged study's images that no visible pane shows, queued for the preloader.
    void PreloadFlaggedStudyImages() override;
    // A series dragged from a thumbnail, released at a point of the client area.
    bool DropSeries(const QByteArray& block, const QPoint& at);
    // A double-clicked thumbnail: every selected view shows its series; with none selected,
    // the first free pane.
    void ShowThumbnailSeries(CSeriesNode* series);
    // The panel's questions answered by this window: its series, images, rebuilds and retrievals.
    void ServeThumbnails(ThumbnailPanelWidget& panel);
    // The main frame's panel floated and shown, centred at the pointer inside the work area.
    void FloatThumbnailPanel();

protected:
    void UpdatePaneRects();
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The window's teardown, once: a derived frame runs it first in its own destructor.
    void Teardown();

private:
    std::unique_ptr<app::CMedicalImagingSystemDoc> document_;
    FrameHooks hooks_;
    DSXWindow handle_;
    std::unique_ptr<SeriesWindow> model_;
    QWidget* client_;
    QLabel* notice_ = nullptr;
    std::array<view::qt::SeriesViewWidget*, kPanes> panes_{};
    QTimer* rebuildTimer_;
    QTimer* showThumbnailsTimer_;
    ThumbnailPanelWidget* ownThumbnails_ = nullptr;
    bool listed_ = true;
    contracts::ToolBarManager* keyedBars_ = nullptr;  // the manager that knows the view key
    std::unique_ptr<studies::OfflineRetrievals> studyRetrievals_;
    void UseViewKey();
};

}  // namespace korvia::viewer::view::window::qt

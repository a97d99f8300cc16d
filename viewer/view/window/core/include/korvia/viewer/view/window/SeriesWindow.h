// The series window without its frame: the 4 x 8 panes of series views of one document, the
// visible block and its pane sizes, filling from the tree, a stored layout or presentation
// groups, selection, captions, the close checks and the ordered teardown with its notices, the
// fusion and explode toggles and the modality set of the toolbars. The Qt frame
// (viewer/view/window/qt) shows the panes; tests drive this class directly.
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvia/dsx/DSXObjectFactory.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/view/PresentationGroups.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/StoredLayouts.h"
#include "korvia/viewer/view/window/StudyMenu.h"

namespace korvia::viewer::view::window {

inline constexpr int kPaneRows = 4, kPaneColumns = 8, kPanes = kPaneRows * kPaneColumns;

// Stored layout names.
inline constexpr const char* kPreFusion = "PRE-FUSION";
inline constexpr const char* kPreExplodeKeyImages = "PRE EXPLODE KEYIMAGE SERIES";
inline constexpr const char* kPreExplodeSelected = "PRE EXPLODE SELECTED SERIES";
inline constexpr const char* kPreAddToWindow = "PRE ADD TO WINDOW";

// Modality preferences of the window (profile elements of the modality's tag group).
inline constexpr int kPrefPaneRows = 0x4002, kPrefPaneColumns = 0x4003;
inline constexpr int kPrefSeparateEchoes = 0x4007, kPrefKeepOriginal = 0x4009;

// The toolbars' modality flags, in this fixed order.
inline constexpr int kModalities = 31;
using ModalityFlags = std::array<bool, kModalities>;
extern const std::array<const char*, kModalities> kModalityNames;
// "RTIMAGE" counts as RT; a text outside the short list of own toolbars sets OT as well.
ModalityFlags MakeModalityFlags(const std::set<std::string>& modalities);

// One study as the HIS/RIS interface library is told of its closing. No password travels.
struct StudyCloseRecord {
    std::uintptr_t window = 0;
    std::string patientID, patientName, patientSex, accessionNumber, modality, studyDate, studyTime,
        studyDescription, referringPhysician, readingPhysician, studyUID, userName;
    const std::string password;
    bool current = false;  // the study is not a prior
};

// The outside HIS/RIS library (an optional shared library behind the plug-in host's wrapper).
class StudyCloseLibrary {
public:
    virtual ~StudyCloseLibrary() = default;
    virtual bool OffersSetStudyStatus() const = 0;
    virtual void SetStudyStatus(const std::vector<StudyCloseRecord>& records) = 0;
    virtual void OnStudyClose(const StudyCloseRecord& record) = 0;
};

// One pane's series as the thumbnail panel marks it shown.
struct ThumbnailMark {
    std::string studyUID, seriesUID;
    bool operator==(const ThumbnailMark&) const = default;
};

// The main frame's thumbnail panel and its sheet of study pages, as far as the window drives it.
class ThumbnailPanel {
public:
    virtual ~ThumbnailPanel() = default;
    virtual bool IsVisible() const = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual bool DockOnToggle() const { return false; }
    virtual void Dock() {}
    virtual void MarkDisplayedSeries(const std::vector<ThumbnailMark>& marks) = 0;
    // The study pages made again, the one of that study UID (or the first) active.
    virtual void RebuildPages(const std::string& /*studyUID*/) {}
    virtual void StartGeneratorTimer() {}
    // A requested image has loaded: the active page repaints when it shows a thumbnail of it.
    virtual void ImageLoaded(const std::string& /*imageKey*/) {}
    // The study UID of the active study page; empty without one.
    virtual std::string ActiveStudy() const { return {}; }
    // The SOP instance UIDs of the images the window shows: their thumbnails are in use.
    virtual void MarkImagesInUse(const std::vector<std::string>& /*sopInstanceUIDs*/) {}
    // The images of the active page's thumbnails while the panel is shown.
    virtual std::vector<CImage*> ActivePageImages() const { return {}; }
};

// The document's key-image manager, as far as the window drives it.
class KeyImageManager {
public:
    virtual ~KeyImageManager() = default;
    virtual bool IsConnected() const = 0;  // to the key-image store
    virtual bool LoadSettings() = 0;       // true: the settings ask for saving
    virtual void Save(bool reload) = 0;
    virtual void Reset(int what) = 0;
    // The study's key images, as key-image series of the study; throws KorviaException.
    virtual void Load(const std::string& studyUID) = 0;
};

// Offline and nearline retrievals of the window's studies.
class OfflineRetrievals {
public:
    struct Pending {
        std::string studyUID;
        DSXObjectFactory* source = nullptr;
    };
    virtual ~OfflineRetrievals() = default;
    virtual std::vector<Pending> CollectRetrievals() const = 0;
    // The record of a retrieval of that study under way.
    virtual std::optional<StudyRootTags> FindRetrieval(const std::string& studyUID) const = 0;
    virtual void RetrieveStudy(const std::string& studyUID) = 0;
    virtual void Activate() = 0;  // the retrievals the poller serves and shows
    virtual void CloseStatusDialogs() = 0;
    // Queues a NEARLINE or OFFLINE study of a source that can retrieve (asking first when
    // `ask`); other studies are left alone.
    virtual void RequestStudy(const StudyRootTags& /*record*/, bool /*ask*/, bool /*wait*/, bool /*creation*/,
                              bool /*visible*/, bool /*previous*/) {}
    // Until the studies waited for are online; false when the user stopped waiting.
    virtual bool WaitForRetrieval() { return true; }
    // The poller's messages to the status windows and the waiting dialog, handled here.
    virtual void DrainMessages() {}
};

// Posted to the series window when a study's key images could not be loaded.
inline constexpr unsigned kKeyImageLoadFailedMessage = 0x0400 + 25;

// Timer ids of the series window: the thumbnail rebuild and showing the panel after it.
inline constexpr int kTimerThumbnailRebuild = 108, kTimerShowThumbnails = 109;

// What the fusion generator dialog hands back: three series, or a text saying why not.
struct FusionResult {
    bool accepted = false;
    CSeriesNode* base = nullptr;
    CSeriesNode* overlay = nullptr;
    CSeriesNode* fused = nullptr;
    std::string message;
};

// Everything the window asks of the main frame, the plug-in host and the study manager. Each
// hook does nothing by default, so a window without a frame (tests, hidden windows) works.
class SeriesWindow;

class SeriesWindowHost {
public:
    virtual ~SeriesWindowHost() = default;
    // ---- settings and questions
    virtual bool DualMonitors() const { return false; }
    virtual bool SkipEmptyLayouts() const { return true; }       // "SKIP_EMPTY_LAYOUTS"
    virtual bool WarnIfGroupsNotViewed() const { return true; }  // "WARN_IF_PG_NOT_VIEWED"
    virtual bool ThumbnailShortMenu() const { return false; }    // the thumbnail panel's "TNRCCM"
    virtual bool IsWindowCloseDisabled() const { return false; }
    virtual bool AskYesNo(unsigned /*textId*/) { return true; }
    virtual void Message(unsigned /*textId*/) {}
    virtual void MessageText(const std::string& /*text*/) {}
    virtual void ShowException(const KorviaException& /*error*/, const std::string& /*context*/) {}
    virtual std::string UserName() const { return {}; }
    // ---- frame
    virtual void SetCaption(const std::string& /*caption*/) {}
    virtual void Repaint() {}
    virtual void PostClose() {}
    virtual void ModalityButtons(const ModalityFlags& /*flags*/) {}  // the frame's set changed
    virtual void ModalityState(const ModalityFlags& /*flags*/) {}
    // A one-shot timer of the window; it comes back through SeriesWindow::OnTimer. Starting a
    // running one starts it again.
    virtual void StartTimer(int /*id*/, int /*milliseconds*/) {}
    virtual ThumbnailPanel* Thumbnails() { return nullptr; }
    virtual bool ThumbnailPanelWasShown() const { return false; }  // the main frame's flag
    // The event a loaded-image notice carries, set once its image is on screen.
    virtual void SignalEvent(std::uintptr_t /*event*/) {}
    // ---- status bar: the hanging-protocol and presentation-group panes
    virtual std::string ProtocolName() const { return {}; }
    virtual void ResetStatusPanes() {}
    virtual void ShowStatusPanes(const std::string& /*protocol*/, const std::string& /*group*/, int /*index*/,
                                 int /*count*/) {}
    // ---- graphics
    // Removes every graphic of the images the view shows; for each MPR tool the user is asked
    // whether to keep the MPR series made from it (unless `noPrompt`, which carries the answer
    // on to the next view). False when the user refused.
    virtual bool DeleteAllGraphics(SeriesView& /*view*/, bool& /*noPrompt*/) { return true; }
    // The view's MPR display of its volume, and switching it off (the user may cancel that).
    virtual bool IsMPRShown(SeriesView& /*view*/) { return false; }
    virtual void ToggleMPR(SeriesView& /*view*/) {}
    // ---- closing
    virtual bool IsBuildingHangingProtocol() const { return false; }
    virtual bool HasRunningPlugins() const { return false; }
    // Waits for the programs holding the document's images to end; false when the user stopped.
    virtual bool ClosePluginPrograms(bool /*noPrompt*/) { return true; }
    virtual void CancelRelatedStudies() {}
    virtual void StopThumbnails() {}
    virtual void ShowStudyManager() {}
    virtual void RefreshStudyRow(const std::string& /*studyUID*/) {}
    virtual int SeriesWindowCount() const { return 1; }  // this window included while it closes
    virtual void RemoveFromWindowList() {}
    virtual void HideLastWindowBars() {}  // screen-layout bar, cine bar, DSA dialog
    virtual void ResetGraphicCounters() {}
    // The data-source plug-ins of the application, in plug-in order; empty: the sources of the
    // window's studies, in the order they first appear.
    virtual std::vector<DSXObjectFactory*> DataSources() { return {}; }
    virtual StudyCloseLibrary* HisRis() { return nullptr; }
    // ---- fusion, key images and retrievals
    virtual FusionResult RunFusionGenerator() { return {}; }
    // Around the fusion generator: the thumbnail generator and the image preloader stop, and
    // start again after it.
    virtual void PauseBackgroundWork() {}
    virtual void ResumeBackgroundWork() {}
    virtual KeyImageManager* KeyImages() { return nullptr; }  // the document's; null without one
    virtual bool KeyImageLoadFailed() const { return false; }  // the document's flag
    // The window's retrievals, made on its first need; null: nothing is retrieved for it.
    virtual std::unique_ptr<OfflineRetrievals> MakeOfflineRetrievals(SeriesWindow& /*window*/) { return nullptr; }
};

class SeriesWindow : public ViewWindow {
public:
    // The tree and its lock are the document's; they outlive the window.
    SeriesWindow(CTree* tree, std::recursive_mutex* lock, SeriesWindowHost* host, std::uintptr_t handle = 0);
    ~SeriesWindow() override;
    SeriesWindow(const SeriesWindow&) = delete;
    SeriesWindow& operator=(const SeriesWindow&) = delete;

    // ---- ViewWindow
    int GetViewCount() const override { return kPanes; }
    SeriesView* GetView(int index) override;
    bool IsBlank() const override { return blank_; }
    void LeaveBlank() override { blank_ = false; }
    bool HasPresentationGroups() const override { return fromGroups_; }
    bool IsSingleColumn() const override { return columns_ == 1; }
    int GetRows() const override { return rows_; }
    int GetColumns() const override { return columns_; }
    SeriesView* GetViewAt(int row, int column) override;
    void SetSeriesFormat(int rows, int columns) override { SetSeriesFormat(rows, columns, false, true); }
    CSeriesNode* FindSeries(const std::string& seriesUID) override;
    PresentationGroupManager* GetPresentationGroups() override { return &groups_; }
    std::vector<CSeriesSettings*>* SelectedSettings() override { return &selection_; }
    CTree* GetDocumentTree() override { return tree_; }
    bool IsGroupViewed(const PresentationGroup* group) const { return viewedGroups_.count(group) != 0; }

    // ---- frame, grid and format
    CTree* GetTree() const { return tree_; }
    std::recursive_mutex* GetTreeLock() const { return lock_; }
    std::uintptr_t Handle() const { return handle_; }
    SeriesWindowHost& Host() { return *host_; }
    void SetBlank(bool blank) { blank_ = blank; }
    void SetClientSize(int width, int height);
    void SetMinimized(bool minimized) { minimized_ = minimized; }
    int PaneWidth() const { return paneWidth_; }
    int PaneHeight() const { return paneHeight_; }
    bool IsPaneVisible(int row, int column) const { return row < rows_ && column < columns_; }
    void SetSeriesFormat(int rows, int columns, bool cleanUp, bool bindViewports);
    void CleanUpLostViews(int rows, int columns);
    void SetFormatForSeriesCount(int count, bool cleanUp);
    void SetFormatForVisibleSeries(bool cleanUp);
    int CountVisibleSeries() const;
    void SetFormatFromModality(const std::string& modality);
    void ShowSeriesInFirstEmptyPane(CSeriesNode* series);
    void DetachViewsFromSettings();
    void MarkAllSettingsUnused();
    // Flips whether graphics may be edited and gives every view showing a series the new state.
    void ToggleGraphicsEditable();
    bool GraphicsEditable() const { return graphicsEditable_; }
    // The dropped-on pane takes the dragged pane's series and the other way round.
    void SwapViews(int fromIndex, int toIndex);
    // The same for the panes under two screen points (a pane dropped on another); the frame
    // tells the panes' screen rectangles.
    void SwapViews(POINT from, POINT to);
    void SetPaneRect(int index, const RECT& screen);
    int PaneAt(POINT screen) const;  // -1 outside every pane
    // An image changed (pixels, graphics): every view with a tile of it draws again.
    void NotifyImageChanged(CImage* image);
    // A change made in `except` shows at once in the other visible panes with that image.
    void RepaintImageInOtherViews(const std::string& sopInstanceUID, SeriesView* except);
    // Message 0x40A: takes one loaded-image notice of the relay for this window and redraws
    // the views that show or hold its image. False when there was none.
    bool OnImageLoaded();
    bool OnKeyImageLoadFailed();  // true the first time: the message is shown once a window
    bool AcceptsSysClose() const { return !host_->IsWindowCloseDisabled(); }

    // ---- thumbnails and status bar
    void ScheduleThumbnailUpdate(const std::string& text, int milliseconds);
    const std::string& ThumbnailText() const { return thumbnailText_; }
    void OnTimer(int id);
    void UpdateThumbnailMarks();
    void ToggleThumbnailPanel();
    void UpdateStatusBarPanes();

    // ---- image reports
    // The image of every tile of each view with settings, row by row; the first leaves out
    // images whose exclusion value is set.
    void CollectDisplayedImages(std::vector<CImage*>& images);
    void CollectAllDisplayedImages(std::vector<CImage*>& images);
    // Every distinct source of the images hears all their UIDs; the panel marks them in use.
    static void ReportDisplayedImages(const std::vector<CImage*>& images, ThumbnailPanel* panel);
    void ReportWindowImages();
    // The selected visible views' neighbouring images and the active page's: the preloader's
    // near-visible list and every source of them.
    void ReportNearVisibleImages();
    void NoteDisplayedImages() override { ReportWindowImages(); }
    void UpdateNearVisibleImages() override { ReportNearVisibleImages(); }
    // After key images of the study were stored: loaded again, and the key-image views that
    // gained images drawn again. A failed load posts kKeyImageLoadFailedMessage to the window.
    void ReloadKeyImages(const std::string& studyUID);

    // ---- selection
    std::vector<CSeriesSettings*>& Selection() { return selection_; }
    void SelectFirstView(bool perGroup);
    int GetSelectedViewCount() const;
    bool IsSelectionUnchanged();
    void SelectMarkedViews();
    void CollectShownSeries(std::vector<CSeriesNode*>& out) const;
    void CollectSelectedSeries(std::vector<CSeriesNode*>& out) const;

    // ---- filling
    void Initialize(bool addedStudy, bool fromGroups, int addMode, int groupIndex,
                    const PresentationGroupManager* documentGroups = nullptr);
    void AddSeriesToWindow(bool addMode, const std::string& layoutName);
    void ShowPG(PresentationGroup* group);
    void ResetPG(const PresentationGroupManager* documentGroups);
    bool DeleteGraphicsInPGs(bool currentLayoutOnly);
    bool DeleteAllViewGraphics();  // the host's deletion over every view with settings
    void UpdateModalityToolbars();
    const ModalityFlags& ShownModalities() const { return modalities_; }
    LayoutManager& GetLayoutManager() { return layouts_; }
    // The series of the named stored layout go into the views in their stored order, as far as
    // the grid has room; the views left over stay empty and the layout is removed.
    void RefillFromLayout(const std::string& name);
    // A new layout leaves its views without the reference lines the selected view puts on the
    // others: they are placed again from it, as a click on it would.
    void RedrawReferenceLines();
    const std::string& Caption() const { return caption_; }
    bool IsCaptionSet() const { return captionSet_; }
    CSeriesNode* FindStudySeries(const std::string& seriesUID) { return FindSeries(seriesUID); }

    // ---- captions and close checks
    std::string FormatStudyCaption(int patient, int study) const;
    bool AreAllPGsViewed();
    void SetAllPGsViewed(bool viewed) { allViewed_ = viewed; }
    bool ConfirmClose();
    bool ClosePlugins(bool noPrompt);
    void SaveKeyImagesOnClose();
    CStudyNode* GetFlaggedStudy() const;

    // ---- activation and retrievals
    // The window became the active one: its retrievals are the ones served and shown.
    void OnActivate();
    OfflineRetrievals* GetOfflineRetrievalManager();  // made on first use; may stay null
    OfflineRetrievals* ExistingRetrievals() const { return retrievals_.get(); }
    std::optional<StudyRootTags> FindRetrieval(const std::string& studyUID) const;
    // The active thumbnail page's study is retrieved.
    void RetrieveThumbnailPageStudy();
    // What a view's study menu needs of its window: the retrievals under way and whether a
    // selected pane shows a key-image series.
    StudyMenuContext MakeStudyMenuContext(int patientIndex, int studyIndex, int seriesIndex);

    // ---- closing: WM_CLOSE and the teardown
    // False when the close was refused or is already under way; true: the frame destroys itself.
    bool OnClose();
    // Runs once; the frame calls it before its widgets go.
    void DestroyWindow();
    bool IsDestroyed() const { return destroyed_; }
    void SetCloseConfirmed(bool confirmed) { closeConfirmed_ = confirmed; }
    void SetNoPluginPrompt(bool noPrompt) { noPluginPrompt_ = noPrompt; }
    void NotifyDataSourcesClosed();
    void NotifyStudiesClosed();

    // ---- the MPR tool of the selected view
    // Lays the default MPR lines over the selected view's image and shows their series beside
    // it, or, used again, restores the layout from before. The text to show the user (empty:
    // none); `activated` when the lines were made.
    std::string ActivateMprTool(bool suppressOblique, bool& activated);
    std::string MprToolLayoutName();
    // The series the last activation made, in study order.
    const std::array<std::string, 3>& MprToolSeries() const { return mprToolSeries_; }

    // ---- fusion and exploded series
    void ToggleFusion();
    void SetLayoutFusion(const FusionResult& result);
    void RestoreLayoutPostFusion();
    void RemoveFusionSeries();
    bool IsFusionShown() { return layouts_.GetLayout(kPreFusion) != nullptr; }
    void ExplodeKeyImageSeries();
    void ExplodeSelectedSeries();
    bool IsExplodedKeyImages() const { return explodeKeyImages_; }
    bool IsExplodedSelected() const { return explodeSelected_; }
    // A double click in a view explodes the selection, or gives the layout back, rather than
    // zooming a tile.
    bool DoubleClickExplodes() const { return selection_.size() > 1 || explodeSelected_; }

private:
    template <typename F>
    void ForEachStudy(F&& f) const {
        if (!tree_) return;
        for (int p = 0; p < tree_->GetPatientCount(); ++p)
            for (int s = 0; s < tree_->GetStudyCount(p); ++s)
                if (CStudyNode* study = tree_->GetStudy(p, s)) f(p, s, study);
    }
    void BindViewport(int row, int column, CSeriesNode* series, CSeriesSettings* settings);
    void ClearViewport(int row, int column);
    void ShowInPane(int pane, CSeriesSettings* settings, int mode);
    // Fills the panes; `fresh`: a full filling, nothing shows the series' settings any longer.
    void FillPanes(bool addMode, const std::string& layoutName, bool fresh);
    // A new copy of the series' first settings, or (`reuse`) the copy this window made at its
    // last full filling made new again in place when it holds nothing of the user's.
    CSeriesSettings* FreshSettings(CSeriesNode* series, bool reuse);

    CTree* tree_;
    std::array<std::string, 3> mprToolSeries_;
    std::recursive_mutex* lock_;
    SeriesWindowHost* host_;
    std::uintptr_t handle_;
    std::array<std::unique_ptr<SeriesView>, kPanes> views_;
    std::array<RECT, kPanes> paneRects_{};
    std::string thumbnailText_;
    int rows_ = 0, columns_ = 0;
    int clientWidth_ = 0, clientHeight_ = 0, paneWidth_ = 0, paneHeight_ = 0;
    bool minimized_ = false;
    bool blank_ = true;
    std::string caption_;
    bool captionSet_ = false;
    std::vector<CSeriesSettings*> selection_;
    bool explodeSelected_ = false, explodeKeyImages_ = false;
    bool closeConfirmed_ = false, keyImageErrorShown_ = false;
    PresentationGroupManager groups_;
    bool fromGroups_ = false, allViewed_ = false;
    std::set<const PresentationGroup*> viewedGroups_;  // of groups_, emptied with it
    // The settings the last full filling gave each series (compared with the series' own list
    // before they are read through: a series may have gone since).
    std::map<const CSeriesNode*, CSeriesSettings*> freshSettings_;
    LayoutManager layouts_;
    bool graphicsEditable_ = true;
    bool noPluginPrompt_ = false, closing_ = false, destroyed_ = false;
    ModalityFlags modalities_{};
    std::unique_ptr<OfflineRetrievals> retrievals_;
    bool retrievalsAsked_ = false;
};

// The settings' images hold an MPR tool.
bool HasMPRTool(CSeriesSettings* settings);
// Every measurement and annotation of the images the view shows, without questions.
void DeleteGraphicsOf(SeriesView& view);

// The label of a study on the thumbnail pages: the short form names modality, date and
// accession number; the long form starts with the first of patient name, patient ID, key text,
// description and study UID that is not empty.
struct StudyLabelEntry {
    std::string patientName, patientID, keyText, studyDescription, studyUID, modality, studyDate, accessionNumber;
};
std::string FormatStudyLabel(const StudyLabelEntry* entry, bool shortForm);

}  // namespace korvia::viewer::view::window

// The study manager without its window: one tab per data source with its list and filter,
// queries, opening and loading studies, the sources' commands, next and previous study, the
// search for priors with its ignored devices, and the disk check. Runs on the interface thread.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvia/dsx/DSXObjectFactory.h"
#include "korvia/viewer/studies/DiskUsage.h"
#include "korvia/viewer/studies/FilterSettingsXml.h"
#include "korvia/viewer/studies/IgnoredDevices.h"
#include "korvia/viewer/studies/LoadProgress.h"
#include "korvia/viewer/studies/RelatedStudies.h"
#include "korvia/viewer/studies/SearchConditions.h"
#include "korvia/viewer/studies/StudyList.h"
#include "korvia/viewer/studies/StudyManagerHost.h"

namespace korvia::viewer::studies {

inline constexpr int kUserButtons = 7;
// Command numbers the study manager runs itself.
inline constexpr int kCommandRetrieve = 2, kCommandQueue = 3, kCommandKeyImages = 4, kCommandShare = 5;

struct PreparedIndexQuery;

struct LoadOptions {
    bool useHangingProtocols = false;
    int numberOfPriors = 0;
    bool applyPriors = true;
    // The caller's protocol list (XML text); used when it holds a protocol.
    std::string protocolList;
};

class StudyManager {
public:
    struct Tab {
        DSXObjectFactory* factory = nullptr;
        std::unique_ptr<DSXDeviceCtrl> device;  // only for sources with devices
        std::unique_ptr<StudyListModel> list;
        TabFilterRecord filter;
        FilterOptionRecord options;
        std::string name;
    };

    StudyManager(StudyPrompts& prompts, StudyWindows& windows, StudyManagerSettings settings,
                 TickClock clock = SteadyTicks(), std::function<CivilDate()> today = Today,
                 DiskUsageMonitor::SpaceQuery space = QueryVolumeSpace);
    ~StudyManager();

    // ---- tabs
    int AddTab(DSXObjectFactory* factory);  // the tab's index
    int TabCount() const { return static_cast<int>(tabs_.size()); }
    Tab& GetTab(int index) { return tabs_.at(static_cast<std::size_t>(index)); }
    int FindTab(const DSXObjectFactory* factory) const;
    // The source's settings changed (its options page): its tab shows them again, the device
    // list among them. Nothing for a source without a tab.
    void RefreshSource(DSXObjectFactory* factory, bool relayout);
    int CurrentTabIndex() const { return current_; }
    // Keeps the leaving tab's filter and shows the new tab's.
    void SelectTab(int index);
    DSXObjectFactory* CurrentFactory();
    StudyListModel* CurrentList();
    DSXSOURCEINFO SourceInfo(DSXObjectFactory* factory) const;
    std::array<DSXCommandEntry, kUserButtons> UserButtons(DSXObjectFactory* factory) const;
    // "found %d studies in %s" with the current list's rows and the source's name.
    std::string Title() const;

    // ---- filter
    SearchFields& Fields() { return fields_; }
    // The filter options of the user profile: read into the first three tabs (errors shown, what
    // was read kept) and the current tab's filter applied; written back from the tabs' options.
    void ReloadFilterSettings(_xmlDoc* profile);
    void SaveFilterSettings(_xmlDoc* profile);
    // The filter options of the current tab, and their OK: kept in the tab's record, made the
    // tab's filter (modalities, and the dates when the date part is on) and the source asked again.
    FilterOptionRecord CurrentFilterOptions() const;
    void ApplyFilterOptions(const FilterOptionRecord& options);
    void SetModality(int box, bool checked);  // one box only where the source allows one
    void ClearFilter();
    DSXStudyRecord BuildQuery() const;

    // ---- queries
    bool QueryDevice(DSXObjectFactory* factory, bool replace);
    // Starts the index's part of the query QueryDevice would run now for this source (the
    // driver's execute) on a thread of its own, so that it overlaps the host's work before the
    // list is shown (the login's typing, its profile and bars). The next query of the source takes
    // it if its key is still the same and it was opened at most kOpenedAheadMs before, so that the
    // list shows the index as it is; else it is dropped. Either way it has ended before any other
    // query of the index starts. One already opened for the same key is kept. Nothing is started
    // for a source with devices, one whose rows ask the status library, or remote devices.
    void PrepareDeviceQuery(DSXObjectFactory* factory);
    static constexpr std::uint32_t kOpenedAheadMs = 5000;
    // Lets go of a query opened ahead that is too old to be taken and has ended (a long list's
    // answers, which the driver holds); one still opening is left to the next query.
    void DropStalePreparedQuery();
    // The name filter of a Japanese interface (1041): each typed part must occur in its part of
    // one name component. Always true for other languages.
    bool MatchJapaneseName(const DSXStudyRecord& record) const;
    void OnFind();
    void OnToday();
    void OnYesterday();

    // ---- opening
    void OpenSelectedStudies(bool addToCurrent, bool closeCurrent, bool askUser);
    // The View command (button, menu, Enter) and a double-click on a study row.
    void OnView();
    void OnDoubleClick();
    bool LoadStudies(const std::vector<DSXStudyRecord>& records, DSXObjectFactory* source, bool addToCurrent,
                     bool closeCurrent, bool askUser, bool initialise = false, const LoadOptions* options = nullptr,
                     bool markReplaced = false, bool laterAreAdditions = false);
    bool hangingProtocols = false;
    int numberOfPriors = 0;
    // Applies the protocols to a new window at the end of a load; null: windows initialise
    // themselves. It stays the caller's.
    HangingProtocolApplicator* protocolApplicator = nullptr;

    // The related-studies loader; null: the manager's own, which searches when a load waits.
    void SetRelatedStudiesLoader(RelatedStudiesLoader* loader);
    RelatedStudiesLoader& Loader() { return *loader_; }
    // The offline retrieval poller, paused while a load runs; null: none runs.
    RetrievalPoller* retrievalPoller = nullptr;
    // The offline studies of the loaded patients, from the window's related studies, handed to
    // its tree; also called by the loader when it found more.
    void AddOfflinePriors(const std::vector<DSXStudyRecord>& records, StudyWindow* window);
    void AddOfflinePriors(const std::vector<std::string>& patientIDs, StudyWindow* window);
    // False when the user chose to bring offline priors online before protocols are applied.
    bool ConfirmOfflinePriors(std::size_t selectedRows, int numberOfPriors, StudyWindow* window,
                              std::vector<DSXStudyRecord>& collection);
    // The streaming source's studies of the collection that are not online and not in the window.
    std::vector<DSXStudyRecord> CollectOfflinePriors(const std::vector<DSXStudyRecord>& collection,
                                                     StudyWindow* window) const;
    // True when the study may be opened now (a NEARLINE or OFFLINE study of the streaming or
    // remote source asks, or is refused when quiet).
    bool ConfirmOfflineStudy(DSXObjectFactory* source, const DSXStudyRecord& record, bool quiet);
    // Set by the streaming source's first command while it opens; new windows take it.
    bool StreamingCommand() const { return streamingCommand_; }

    // ---- load progress: the source's callback counts the images it hands over
    void SetProgressWindow(ProgressWindow* window) { progress_.SetWindow(window); }
    LoadProgress& Progress() { return progress_; }
    // The images of the study on its source, from the series' counts; 0 when a source does not
    // count them.
    int StudyImageCount(DSXObjectFactory* source, const DSXStudyRecord& record);

    // ---- the series of a study row
    std::vector<CSeriesData> LoadSeriesRows(int studyRow);
    // The user moved to a study row: the current list's series list shows its series; a row
    // that is not there empties it.
    void ExpandRow(int studyRow);

    // ---- keys and the context menu of the study list
    // Enter views the selection; any other key runs every command definition with that shortcut.
    void OnKey(int virtualKey);
    // Whether OnKey does something with the key: Return, or a user button's hot key.
    bool AnswersKey(int virtualKey);
    struct MenuItem {
        int command;  // 1001 view, 1497..1501, 1523, 1502
        int definition;  // -1 for view
        std::string text;
        bool enabled;
    };
    std::vector<MenuItem> ContextMenu(bool viewEnabled);
    // The priors box: the number shown and whether it may be edited, from the selection.
    struct PriorsBox {
        int value = 0;
        bool editable = false;
        bool shown = false;  // false: hanging protocols off or the remote source
    };
    PriorsBox Priors();

    // ---- commands
    void RunUserButton(int index);
    void SendButtonMessage(int index, bool direct);
    bool CanStepStudy(int step);
    bool OpenAdjacentStudy(int step);

    // ---- priors
    // Searches one source for the patient's studies and adds the new ones to the window; the
    // number of studies added.
    int FindAndAddPrevious(StudyWindow* window, const std::string& patientID, DSXObjectFactory* source,
                           std::vector<DSXStudyRecord>& collection);
    void ApplyUnreachableAnswer(const DSXDeviceCtrl* control, int device, const UnreachableAnswer& answer);
    // Queues the searches for the patient's other studies: on the source itself for the first
    // study of the patient in a load (when the source asks for it), and on every other source that
    // asks for it; `wait` starts the loader and waits for it.
    void QueueRelatedStudySearch(StudyWindow* window, const std::string& patientID, DSXObjectFactory* source,
                                 bool wait);
    // A window closes: the loader forgets its work.
    void CancelRelatedStudies(StudyWindow* window);
    // The loader's questions (kLoaderExceptionMessage ... kLoaderMessageBoxMessage), asked on this
    // thread; its waiting thread is released after each. Always 0.
    int OnLoaderMessage(unsigned message);
    IgnoredDevices& Ignored() { return ignored_; }
    bool StopsNonLocalSearches() const { return stopNonLocal_; }

    // ---- disk
    DiskGauge CheckDiskUsage();

    // ---- study status of the outside HIS/RIS library (none: status and user stay empty)
    StudyInterfaceLibrary* studyInterface = nullptr;
    // The viewer's logged-in user: who changes a status, and whose held studies stay held.
    std::string loggedInUser;
    void RefreshStudyStatus(DSXStudyRecord& record);
    void RefreshStudyRow(const std::string& studyInstanceUID);
    void ChangeStudyStatus();
    // Told when the dialog should hide or show itself (loads hide it, failures show it again).
    std::function<void(bool)> showDialog;
    // Told when rows of a list changed.
    std::function<void(int tab)> listChanged;
    // Told while a search of the index still reads its answer, once the list holds the rows it
    // shows first (those it will hold there when all are in): the host may draw them now.
    // listChanged follows with the whole list.
    std::function<void(int tab)> listStarted;
    // Runs `work` on this thread once `ready` says so, asked now and then, outside the input at
    // hand and any wait nested in it. With it (and listStarted), a list read ahead is shown from
    // its first rows while the rest is still read, and put in place whole later: listFilledIn
    // (else listChanged) tells it.
    std::function<void(std::function<bool()> ready, std::function<void()> work)> later;
    // The rest of a list shown from its top is in: the whole list, the rows the user chose among
    // the top still chosen (by study).
    std::function<void(int tab)> listFilledIn;
    // A list still coming in (see later) is put in place now, whole: whatever reads the list
    // beyond the rows the user sees first (a scroll, a sort, a search, a step to the next study)
    // calls this first.
    void SettleList();
    bool ListFilling() const { return filling_ != nullptr; }
    // Runs a remote device query's network work on a thread of its own, keeping the windows
    // painted meanwhile (a device that takes its time must not freeze them). With a `cancel`, the
    // user may go on reading and may cancel: the host then calls `cancel` and returns false at
    // once, and the work, which then owns all it uses, ends on its own. Without one, input waits
    // for the work. Without a host, and for the local index, the work runs here.
    std::function<bool(const std::function<void()>& work, const std::function<void()>& cancel)> runQuery;

    // The two halves of a search: the queries of the source's devices (on any thread; a device
    // that does not answer is asked about through `questions`), and the found studies added to
    // the window (on the interface thread). The number added. `loaded` (the loader's road):
    // studies the source holds offline stay in the collection only, whatever the source's devices.
    std::vector<DSXStudyRecord> QueryPriors(const std::string& patientID, DSXObjectFactory* source,
                                            const std::vector<int>* devices, PriorQuestions& questions);
    int AddPriors(StudyWindow* window, DSXObjectFactory* source, const std::vector<DSXStudyRecord>& found,
                  std::vector<DSXStudyRecord>& collection, bool loaded = false);
    // The related-study searches from now on run on a thread of their own (see RelatedStudiesThread).
    RelatedStudiesThread& UseRelatedStudiesThread(RelatedStudiesThread::Hooks hooks);
    // The thread's found studies added now (interface thread), and the thread ended for good.
    void DrainRelatedStudies() {
        if (ownThread_) ownThread_->Drain();
    }
    void StopRelatedStudies() {
        if (ownThread_) ownThread_->Stop();
    }

private:
    bool RunDeviceQuery(DSXObjectFactory* factory, bool replace);
    struct DeviceQuery;  // one device's part of RunDeviceQuery
    void ReportQueryFailure(DSXObjectFactory* factory, const std::string& failure, int status,
                            DSXStudyRootQuery* query);
    int SearchPriors(StudyWindow* window, const std::string& patientID, DSXObjectFactory* source,
                     std::vector<DSXStudyRecord>& collection, const std::vector<int>* devices);
    void LoadKeyImages(StudyWindow* window, const std::string& studyUID, DSXObjectFactory* source, bool quiet);
    std::vector<DSXSeriesRecord> SeriesOf(DSXObjectFactory* source, const DSXStudyRecord& study, bool remote);
    static std::vector<DSXSeriesRecord> SeriesOf(DSXSeriesQuery& query, const DSXStudyRecord& study);
    // Runs `ask`, which reads the series query of a study of `source`, where it may wait on a device.
    void AskSeries(DSXObjectFactory* source, DSXSeriesQuery& query, int deviceID, const std::function<void()>& ask);
    // The source's retrieve of one study (by its series when the setting asks); -1 when the
    // source has no event handler or series query, else what the handler answered.
    int RetrieveStudy(DSXObjectFactory* source, DSXStudyRecord& study);
    void SaveFilter();
    void LoadFilter();

    StudyPrompts& prompts_;
    StudyWindows& windows_;
    StudyManagerSettings settings_;
    std::function<CivilDate()> today_;
    // A query under way (its network work on the host's query thread): a query asked for
    // meanwhile, by a timer or a notice, runs once it ended, the last one asked for each source.
    bool querying_ = false;
    std::vector<std::pair<DSXObjectFactory*, bool>> queuedQueries_;
    std::vector<Tab> tabs_;
    int current_ = -1;
    std::unique_ptr<PreparedIndexQuery> prepared_;  // ends (joined) before the tabs' sources go
    bool Fresh(const PreparedIndexQuery& prepared) const;
    std::unique_ptr<PreparedIndexQuery> filling_;  // a list shown from its top, the rest still read
    std::vector<std::string> refreshedWhileFilling_;  // rows of it refreshed meanwhile, by study
    bool RefreshRow(StudyListModel& list, const std::string& uid);
    SearchFields fields_;
    IgnoredDevices ignored_;
    std::mutex ignoredLock_;  // the search thread reads the list
    std::atomic<bool> stopNonLocal_{false};
    bool japaneseFilter_ = false;  // while a source without devices answers
    DiskUsageMonitor disk_;
    TickClock clock_;  // after ignored_, which is given a copy first
    std::unique_ptr<InlineRelatedStudiesLoader> ownLoader_;
    std::unique_ptr<RelatedStudiesThread> ownThread_;
    RelatedStudiesLoader* loader_ = nullptr;
    bool firstRequestOfPatient_ = true;
    bool streamingCommand_ = false;
    LoadProgress progress_{nullptr};
};

}  // namespace korvia::viewer::studies

// Fakes around the study manager: a data source with devices, the prompts and the windows.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/studies/StudyManager.h"

namespace korvia::viewer::studies::test {

// One object shared by a FakeSource and everything it creates. A test fills the first part to
// choose the answers and reads the lists after them to see what the manager did, even when the
// query or handler concerned has already been deleted.
struct FakeSourceState {
    std::string identifier = "{F0000000-0000-4000-8000-000000000001}";
    std::string name = "Fake";
    std::map<int, std::vector<DSXStudyRecord>> studiesByDevice;  // device 0 without a device list
    std::map<std::string, std::vector<std::string>> seriesByStudy;
    std::map<std::string, std::string> seriesModality;  // by series UID
    bool withDevices = false;
    // Served in this order by FakeDevices when withDevices is set. It must not contain 0, because
    // 0 ends the walk.
    std::vector<int> selectedDevices{1};
    std::map<int, int> unreachable;  // device -> status the query fails with
    // The index counts the rows that matched the key, starting at 0, and not all the studies of
    // the device.
    int failAtRow = -1;              // >= 0: the answer of that row is half written, then the query throws
    bool modalityKey = false;        // the key's modalities choose the answers
    int registerAnswer = 0;
    int retrieveAnswer = 1;
    int notifyAnswer = 0;
    bool severalModalities = true;
    bool searchedByOthers = false;  // asks to be searched for priors of other sources' studies
    std::map<std::string, std::string> imageCounts;  // series UID -> its count text
    int imagesHandedOver = 0;                         // per study-open, through the progress callback
    // One entry for each call of the progress callback, holding what the manager's callback
    // returned.
    std::vector<int> progressAnswers;
    std::array<DSXCommandEntry, kUserButtons> commands{};
    // what the manager did
    std::vector<std::string> calls;
    std::vector<std::pair<int, std::vector<std::string>>> retrieves;  // level, UIDs
    std::vector<std::pair<int, int>> notified;                          // command, count
    std::vector<std::string> notifiedTexts;                             // reserved texts of the records
    std::vector<StudyRootTags> keys;
    std::vector<int> openNice;  // the nice value of the thread each query was opened on
    // Goes up and down with each Counted object. Back at 0, it shows that the manager has deleted
    // every query, control, configuration and handler it was given.
    int liveObjects = 0;
};

// Base of each object a FakeSource hands out: it gives access to the shared state and counts the
// objects alive. It holds a reference, so the source must outlive them all.
struct Counted {
    explicit Counted(FakeSourceState& s) : state(s) { ++state.liveObjects; }
    ~Counted() { --state.liveObjects; }
    // A copy would lower the count when destroyed without having raised it, so copying is ruled
    // out.
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    FakeSourceState& state;
};

class FakeRootQuery : public DSXStudyRootQuery, Counted {
public:
    using Counted::Counted;
    // Records the call first, so even a query that fails leaves its key and thread priority
    // behind. The device's failure is then decided before any study is matched. On success it
    // gathers the matching rows for GetNext to hand out one by one.
    int Open(StudyRootTags key, int* status) override {
        state.keys.push_back(key);
        // On Linux the nice value belongs to the thread, and asking with the thread id gives that
        // of the thread calling Open. A test can tell from it whether a search ran at lowered
        // priority.
        state.openNice.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
        rows_.clear();
        next_ = 0;
        if (auto it = state.unreachable.find(key.DeviceID); it != state.unreachable.end()) {
            // The status is written before the throw, so the caller has both: the number from the
            // map and a text of host, port and description, the form the remote source's own
            // exception has.
            if (status) *status = it->second;
            throw std::runtime_error("10.0.0.9:104:Archive");
        }
        // An empty patient ID matches everybody, otherwise it must be equal. With modalityKey set,
        // the study's modality is looked for inside the key's text, so a key of "CT\MR" finds an
        // MR study and leaves out a US one. A device without an entry simply has no studies.
        for (const auto& r : state.studiesByDevice[key.DeviceID])
            if ((key.PatientID.empty() || key.PatientID == r.PatientID) &&
                (!state.modalityKey || key.Modality.empty() || key.Modality.find(r.Modality) != std::string::npos))
                rows_.push_back(r);
        // Finding nothing is no exception: the status becomes 3 and the result 0, against 0 and 1
        // when there are rows.
        if (status) *status = rows_.empty() ? 3 : 0;
        return rows_.empty() ? 0 : 1;
    }
    int GetNext(StudyRootTags& out) override {
        if (next_ >= rows_.size()) return 0;
        // Fills in only the UID and then throws, leaving `out` half written as by a broken
        // connection. The position does not move, so another call would fail at the same row. The
        // default of -1 equals no index.
        if (state.failAtRow == static_cast<int>(next_)) {
            out.StudyInstanceUID = rows_[next_].StudyInstanceUID;
            throw std::runtime_error("10.0.0.9:104:Archive");
        }
        out = rows_[next_++];
        return 1;
    }
    void SetShowErrors(int) override {}
    int ConfirmQuery(const StudyRootTags&, int count) override { return count > 0; }

private:
    // Copies made by Open, so a test may change studiesByDevice while a query is being read.
    std::vector<DSXStudyRecord> rows_;
    std::size_t next_ = 0;
};

class FakeSeriesQuery : public DSXSeriesQuery, Counted {
public:
    using Counted::Counted;
    // Succeeds for an unknown study too, which then has no series. The status pointer is left
    // untouched.
    int Open(const std::string& study, const std::string&, int, int*) override {
        uids_ = state.seriesByStudy[study];
        study_ = study;
        next_ = 0;
        return 1;
    }
    int GetNext(DSXSeriesRecord& out) override {
        if (next_ >= uids_.size()) return 0;
        out.Tags[DSX_SERIES_STUDY_UID] = study_;
        out.Tags[DSX_SERIES_INSTANCE_UID] = uids_[next_];
        // Written only when the test named a modality for this series, so otherwise the tag keeps
        // what the caller had in it.
        if (auto m = state.seriesModality.find(uids_[next_]); m != state.seriesModality.end())
            out.Tags[DSX_SERIES_MODALITY] = m->second;
        // The count is given only on request, when the caller has put QUERY in the tag. A series
        // without an entry in imageCounts leaves the word QUERY there, as a source that does not
        // know the count.
        if (out.Tags[DSX_SERIES_IMAGE_COUNT] == "QUERY") {
            auto it = state.imageCounts.find(uids_[next_]);
            if (it != state.imageCounts.end()) out.Tags[DSX_SERIES_IMAGE_COUNT] = it->second;
        }
        ++next_;
        return 1;
    }

private:
    std::vector<std::string> uids_;
    std::string study_;
    std::size_t next_ = 0;
};

class FakeDevices : public DSXDeviceCtrl, Counted {
public:
    using Counted::Counted;
    QWidget* Widget() override { return nullptr; }
    void Refresh(int) override { state.calls.push_back("refresh devices"); }
    // As the remote source's list: 0 after the last, and the walk begins again on the next call.
    int GetFirstSelected() override {
        at_ = 0;
        return GetNextSelected();
    }
    // With devices 1 and 2 selected, the calls give 1, 2, 0 and then 1 again. Resetting the
    // position at the end is what starts the next walk, and an empty selection gives 0 straight
    // away.
    int GetNextSelected() override {
        if (at_ >= state.selectedDevices.size()) {
            at_ = 0;
            return 0;
        }
        return state.selectedDevices[at_++];
    }
    int GetSelectedCount() override { return static_cast<int>(state.selectedDevices.size()); }

private:
    std::size_t at_ = 0;
};

class FakeConfig : public DSXConfigManager, Counted {
public:
    using Counted::Counted;
    std::string GetName() override { return state.name; }
    int GetTabOrder() override { return 1; }
    void GetBitmap(DSXBitmap*) override {}
    // Without devices there is no control at all, and the studies are then looked up under device
    // 0. The caller owns the new control.
    DSXDeviceCtrl* CreateDeviceCtrl() override { return state.withDevices ? new FakeDevices(state) : nullptr; }
    void GetSourceInfo(DSXSOURCEINFO& out) override {
        // Clears all fields first, so only the ones set below can be other than zero. Two of them
        // follow the test's switches severalModalities and searchedByOthers.
        out = {};
        out.Fields[5] = state.severalModalities ? 1 : 0;
        out.Fields[8] = 1;
        out.Fields[9] = state.searchedByOthers ? 1 : 0;
    }
    void GetCommands(DSXCommandEntry* entries, int count) override {
        // Bounded by both the caller's count and the size of the table, so neither array is
        // overrun. Entries past kUserButtons are left as they came.
        for (int i = 0; i < count && i < kUserButtons; ++i) entries[i] = state.commands[static_cast<std::size_t>(i)];
    }
};

class FakeHandler : public DSXEventHandler, Counted {
public:
    using Counted::Counted;
    int RegisterStudy(const std::string& uid, const std::string& modality, int device, int, DSXWindow window,
                      int context, NotifyCallback callback) override {
        state.calls.push_back("register " + uid + " " + modality + " " + std::to_string(device));
        // Calls back on the same thread before returning, once per image. A null callback skips
        // the loop, and the answers are recorded but do not end it early.
        for (int i = 0; callback && i < state.imagesHandedOver; ++i) state.progressAnswers.push_back(callback(window, context));
        return state.registerAnswer;
    }
    int UnregisterStudies(const std::string*, int, int, DSXWindow) override { return 1; }
    int RetrieveItems(void* const* items, int count, int level) override {
        std::vector<std::string> uids;
        // The level says what the void pointers are: studies at 1, series records otherwise. The
        // cast checks nothing, so a caller passing the wrong level would have its memory misread.
        for (int i = 0; i < count; ++i)
            uids.push_back(level == 1 ? static_cast<StudyRootTags*>(items[i])->StudyInstanceUID
                                      : static_cast<DSXSeriesRecord*>(items[i])->Tags[DSX_SERIES_INSTANCE_UID]);
        state.retrieves.emplace_back(level, uids);
        return state.retrieveAnswer;
    }
    int NotifyItems(int command, void* const* items, int count, int level, CEncryptInfo*, int) override {
        state.notified.emplace_back(command, count);
        // Only study items carry this text, so for any other level just the command and count are
        // recorded.
        for (int i = 0; level == 1 && i < count; ++i)
            state.notifiedTexts.push_back(static_cast<StudyRootTags*>(items[i])->SourceTexts[2]);
        return state.notifyAnswer;
    }
};

// A source that runs in memory, configured through its public state. What it creates is owned by
// the caller and refers back to that state, so a test declares the source before the manager that
// uses it. Study and image queries do not exist here and come back as null.
class FakeSource : public DSXObjectFactory {
public:
    FakeSourceState state;
    std::string GetIdentifier() override { return state.identifier; }
    void SetDatabase(sitebase::CDatabase*) override {}
    void SetAuditTrail(korvia::audit::AuditLog*, unsigned char) override {}
    DSXStudyRootQuery* CreateDSXStudyRootQuery() override { return new FakeRootQuery(state); }
    DSXStudyQuery* CreateDSXStudyQuery() override { return nullptr; }
    DSXSeriesQuery* CreateDSXSeriesQuery(int) override { return new FakeSeriesQuery(state); }
    DSXImageQuery* CreateDSXImageQuery(int) override { return nullptr; }
    DSXEventHandler* CreateDSXEventHandler() override { return new FakeHandler(state); }
    DSXImageManager* CreateDSXImageManager() override { return nullptr; }
    DSXConfigManager* CreateDSXConfigManager() override { return new FakeConfig(state); }
    int SetUserName(const std::string&) override { return 1; }
    int GetUserName(std::string*) override { return 0; }
    void SetCallback(DSXRelayFunction) override {}
    void SetDICOMLibrary(korvia::objects::CDICOMLibrary*) override {}
};

// A record with enough filled in for a list row. For patient "P1" the name becomes "DOE^P1", where
// the caret separates family and given name in DICOM.
inline DSXStudyRecord Study(const std::string& uid, const std::string& patient, const std::string& modality = "CT") {
    DSXStudyRecord r;
    r.StudyInstanceUID = uid;
    r.PatientID = patient;
    r.PatientsName = "DOE^" + patient;
    r.Modality = modality;
    r.StudyDate = "20240102";
    return r;
}

// Answers at once from values set beforehand and keeps each text or id, so tests can check both
// what the user was asked and what follows from the answer.
class FakePrompts : public StudyPrompts {
public:
    void Message(const std::string& text) override { messages.push_back(text); }
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        return yes;
    }
    Answer AskYesNoCancel(unsigned id) override {
        asked.push_back(id);
        // An id without an entry counts as No. Looking with count first keeps the map from gaining
        // an entry through the index operator.
        return answers.count(id) ? answers[id] : Answer::No;
    }
    UnreachableAnswer AskServerUnreachable(const std::string& a, const std::string& p, const std::string& d) override {
        // The three parts are joined by bars into one string, which lets a test compare a whole
        // question at once.
        unreachable.push_back(a + "|" + p + "|" + d);
        return unreachableAnswer;
    }
    void ShowException(const KorviaException& e, const std::string& where) override {
        exceptions.push_back(where + ": " + e.GetMessage());
    }
    // Keeps the patients of the latest dialog only, while the counter shows how often one was
    // opened.
    void ShowShareDialog(const std::vector<SharePatient>& patients) override { shared = patients; ++shareDialogs; }
    bool ShowDiskWarning() override {
        ++diskWarnings;
        return silenceDisk;
    }
    std::vector<std::string> messages, questions, unreachable, exceptions;
    std::vector<unsigned> asked;
    std::map<unsigned, Answer> answers;
    bool yes = true, silenceDisk = false;
    UnreachableAnswer unreachableAnswer;
    std::vector<SharePatient> shared;
    int shareDialogs = 0, diskWarnings = 0;
};

struct FakeKeyImages : KeyImages {
    void Load(const std::string& uid, bool quiet) override {
        // Noted before the failure is raised, so the list also holds the study that could not be
        // loaded. A quiet load is marked by a suffix after the UID.
        loaded.push_back(uid + (quiet ? " quiet" : ""));
        if (uid == failing) throw KorviaException("no key images");
    }
    // Refers to the latest load, including its " quiet" suffix, and needs at least one before it,
    // since back() has no meaning on an empty list.
    std::string StoreText() const override { return "store:" + loaded.back(); }
    std::vector<std::string> loaded;
    std::string failing;
};

// Offline retrievals of a window, with the poller's pauses in the same log.
struct FakeRetrievals : OfflineRetrievals, RetrievalPoller {
    void RequestStudy(const DSXStudyRecord& r, bool streamingNew, bool first) override {
        // Gives for example "request 1.2 OFFLINE streaming first". Requests, waits and pauses
        // share one log, so a test can check their order against each other.
        log.push_back("request " + r.StudyInstanceUID + " " + r.InstanceAvailability + (streamingNew ? " streaming" : "") +
                      (first ? " first" : ""));
    }
    bool WaitForRetrievals() override {
        log.push_back("wait");
        // Counts down before comparing: with 2 the first wait goes on and the second reports a
        // cancel, with 1 the first already does. Starting at -1, the value moves away from zero
        // and the waits go on.
        return --waitsBeforeCancel != 0;
    }
    void Pause(bool pause) override { log.push_back(pause ? "pause" : "resume"); }
    std::vector<std::string> log;
    int waitsBeforeCancel = -1;  // -1: never cancelled
};

// A window without a screen. It keeps the studies, patients and calls it receives, and answers
// questions such as HoldsStudy from those lists, so the manager sees the effect of its own earlier
// calls.
class FakeWindow : public StudyWindow {
public:
    explicit FakeWindow(DSXWindow h) : handle(h) {}
    // Without a fake set, the base class decides, so a test also covers the ordinary window that
    // has been given no retrievals.
    OfflineRetrievals* OfflineRetrieval() override { return retrievals ? retrievals : StudyWindow::OfflineRetrieval(); }
    KeyImages* KeyImageManager() override { return keys; }
    void KeyImagesFailed() override { ++keyImageFailures; }
    void AddOfflineStudies(const std::vector<std::string>& patients, const std::vector<DSXStudyRecord>& records) override {
        offlinePatients = patients;
        for (const auto& r : records) offlineStudies.push_back(r.StudyInstanceUID);
    }
    // Turns the member into 0 or 1. As it starts at -1, a test can tell a window told false from
    // one that was never told.
    void SetStreamingCommand(bool set) override { streaming = set ? 1 : 0; }
    void PreloadFlaggedStudyImages() override { ++preloads; }
    FakeKeyImages* keys = nullptr;
    FakeRetrievals* retrievals = nullptr;
    int keyImageFailures = 0, preloads = 0;
    int streaming = -1;  // never told
    std::vector<std::string> offlinePatients, offlineStudies;
    DSXWindow Handle() const override { return handle; }
    bool HoldsStudy() const override { return !studies.empty(); }
    bool HasStudy(const std::string& uid) const override {
        for (const auto& s : studies)
            if (s.StudyInstanceUID == uid) return true;
        return false;
    }
    // Appends without looking for the UID, so a study added twice shows up twice and a test can
    // notice it.
    void AddStudy(const DSXStudyRecord& r, DSXObjectFactory*, bool, bool) override { studies.push_back(r); }
    void SelectPatient(const std::string& id) override { selectedPatients.push_back(id); }
    // The star stands for all patients in the same list as the single ids, which keeps the order
    // of selections visible.
    void SelectAllPatients() override { selectedPatients.push_back("*"); }
    bool HasPresentationGroups() const override { return false; }
    void Initialize(bool, bool) override { ++initialized; }
    bool ClosePlugins() override { return true; }
    bool RemoveGraphics() override { return true; }
    bool ConfirmClose() override { return agreesToClose; }
    void MarkReplaced() override { replaced = true; }
    DSXWindow handle;
    std::vector<DSXStudyRecord> studies;
    std::vector<std::string> selectedPatients;
    int initialized = 0;
    bool agreesToClose = true, replaced = false, hidden = false;
};

// Owns the windows it creates. Pointers to them stay good while the list grows, because it holds
// unique_ptrs, but end with Destroy or CloseActive.
class FakeWindows : public StudyWindows {
public:
    StudyWindow* Active() override { return active; }
    StudyWindow* Create(bool hiddenWindow) override {
        // Handles start at 100 and follow the number of windows held, so the first is 100 and a
        // second one beside it 101.
        auto w = std::make_unique<FakeWindow>(windows.size() + 100);
        w->hidden = hiddenWindow;
        w->keys = keys;
        w->retrievals = retrievals;
        windows.push_back(std::move(w));
        // A hidden window is created without becoming the active one, so the window in front stays
        // the target of later calls.
        if (!hiddenWindow) active = windows.back().get();
        return windows.back().get();
    }
    void Destroy(StudyWindow* w) override {
        ++destroyed;
        // Cleared before the window is erased, as the pointer would otherwise dangle. No other
        // window is made active in its place.
        if (active == w) active = nullptr;
        std::erase_if(windows, [&](const auto& p) { return p.get() == w; });
    }
    bool CloseActive(bool) override {
        // Nothing to close counts as success and leaves the counters alone. Otherwise both
        // `destroyed` and `closed` go up, which sets a closed window apart from one the manager
        // destroyed directly.
        if (!active) return true;
        Destroy(active);
        ++closed;
        return true;
    }
    FakeWindow* Last() { return windows.empty() ? nullptr : windows.back().get(); }
    std::vector<std::unique_ptr<FakeWindow>> windows;
    FakeWindow* active = nullptr;
    FakeKeyImages* keys = nullptr;  // given to each new window
    FakeRetrievals* retrievals = nullptr;
    int destroyed = 0, closed = 0;
};

// A loader that records what the manager queues and asks of it.
struct FakeLoader : RelatedStudiesLoader {
    void Queue(RelatedStudyRequest r) override {
        // For example "P7 done devices 2": the patient, whether a completion was passed along, and
        // how many devices are to be searched.
        requests.push_back(r.patientID + (r.done ? " done" : "") + " devices " + std::to_string(r.deviceNumbers.size()));
    }
    void Start(bool wait) override {
        requests.push_back(wait ? "start wait" : "start");
        // The search is over before Start returns, whether or not it was told to wait. Its results
        // are added to the collection, so a second Start adds them again.
        collection.insert(collection.end(), found.begin(), found.end());
    }
    void Cancel(StudyWindow*) override { requests.push_back("cancel"); }
    void Pause(bool pause) override { requests.push_back(pause ? "pause" : "resume"); }
    // One collection serves whichever window is asked for, returned by reference so the manager
    // can take studies out of it.
    std::vector<DSXStudyRecord>& Collection(StudyWindow*) override { return collection; }
    LoaderQuestion PendingQuestion() override { return question; }
    void Release(const UnreachableAnswer* answer) override {
        // A release without an answer is recorded as -1, apart from one with an answer, which is
        // recorded as the number of its choice.
        released.push_back(answer ? static_cast<int>(answer->choice) : -1);
    }
    std::vector<std::string> requests;
    std::vector<DSXStudyRecord> collection;
    std::vector<DSXStudyRecord> found;  // what a search finds
    LoaderQuestion question;
    std::vector<int> released;
};

}  // namespace korvia::viewer::studies::test

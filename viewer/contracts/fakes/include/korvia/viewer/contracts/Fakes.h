// Fakes of the neighbouring subsystems for the shell's tests: plain state, calls recorded as
// text lines in `calls` where order matters.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "korvia/viewer/contracts/Neighbours.h"

namespace korvia::viewer::contracts::fakes {

// Passed by pointer or reference to several fakes, one log gathers their lines in a single
// sequence, so a test can compare the order of calls across subsystems and not just within one
// fake.
struct CallLog {
    std::vector<std::string> calls;
    void Add(std::string line) { calls.push_back(std::move(line)); }
};

class FakeSeries : public SeriesRef {
public:
    FakeSeries(int kind, std::string seriesUID, std::string sourceUID = {}, std::string sourceInstance = {})
        : kind_(kind), seriesUID_(std::move(seriesUID)), sourceUID_(std::move(sourceUID)),
          sourceInstance_(std::move(sourceInstance)) {}
    int GetSeriesType() const override { return kind_; }
    std::string GetSeriesUID() const override { return seriesUID_; }
    // Falls back on the series UID when no source UID was given: a series built with only "1.2"
    // answers "1.2" here and in GetSeriesUID, while one built with "1.2" and "9.9" answers "9.9"
    // here.
    std::string GetUID() const override { return sourceUID_.empty() ? seriesUID_ : sourceUID_; }
    std::string GetSourceInstanceUID() const override { return sourceInstance_; }
    bool HasImage(const std::string& sop) const override { return images.count(sop) != 0; }
    int GetImageCount() const override { return static_cast<int>(images.size()); }
    // The images are a set, so loading the same SOP twice leaves GetImageCount unchanged.
    void LoadDICOMImage(const std::string& sop) override { images.insert(sop); }
    std::set<std::string> images;

private:
    int kind_;
    std::string seriesUID_, sourceUID_, sourceInstance_;
};

class FakeStudy : public StudyRef {
public:
    bool IsSeriesLoaded() const override { return loaded; }
    bool IsNewImageNoticeShown() const override { return noticeShown; }
    void SetNewImageNoticeShown(bool shown) override { noticeShown = shown; }
    // Only series of kind kSeriesDICOM match; one of another kind with the same UID is passed
    // over. The study keeps ownership of what it returns, and since each series is held by
    // unique_ptr, the pointer stays valid when the vector grows.
    SeriesRef* FindSeries(const std::string& uid) override {
        for (auto& s : series)
            if (s->GetSeriesType() == kSeriesDICOM && s->GetSeriesUID() == uid) return s.get();
        return nullptr;
    }
    // Appends without looking for an existing series of that UID. After a second call with the
    // same UID the study holds two, and FindSeries keeps returning the first.
    SeriesRef* AddNewDICOMSeriesWithFirstImage(const std::string& uid, const std::string& sop) override {
        if (!canAddSeries) return nullptr;
        auto made = std::make_unique<FakeSeries>(kSeriesDICOM, uid);
        // The image has to go in before the move below, which leaves `made` null.
        made->images.insert(sop);
        series.push_back(std::move(made));
        return series.back().get();
    }
    bool loaded = true;
    bool noticeShown = false;
    // Set to false to play a study that refuses the new series: the caller gets null and `series`
    // stays as it was.
    bool canAddSeries = true;
    std::vector<std::unique_ptr<FakeSeries>> series;
};

class FakeTree : public StudyTree {
public:
    // The pointer leads into the map's own node, so it survives the adding of other studies but
    // not the erasing of this one. The lookup never creates a study; a test does that itself, for
    // instance with studies["1.2"].
    StudyRef* FindStudy(const std::string& uid) override {
        auto it = studies.find(uid);
        return it == studies.end() ? nullptr : &it->second;
    }
    std::map<std::string, FakeStudy> studies;
};

class FakeView : public SeriesView {
public:
    // Neither pointer is owned: the series and the log must outlive their use by the view. Without
    // a log, refreshes are still counted.
    explicit FakeView(SeriesRef* shown = nullptr, CallLog* log = nullptr) : series(shown), log_(log) {}
    SeriesRef* GetSeries() override { return series; }
    void PreloadImages() override { ++preloads; }
    void RefreshSeries(int) override {
        ++refreshes;
        // A view showing "1.2" logs "refresh 1.2"; a view with no series logs "refresh " with the
        // trailing space, which an expected line must include.
        if (log_) log_->Add("refresh " + (series ? series->GetSeriesUID() : std::string()));
    }
    bool IsVolumeMode() const override { return volume; }
    std::string GetModality() const override { return modality; }
    SeriesRef* series;
    int preloads = 0, refreshes = 0;
    bool volume = false;
    std::string modality = "CT";

private:
    CallLog* log_;
};

// Close, replacement and update calls only leave a line in `log`; they change neither `views` nor
// `blank`, so a test sets the state it wants to see afterwards.
class FakeSeriesWindow : public SeriesWindow {
public:
    explicit FakeSeriesWindow(StudyTree* tree = nullptr) : tree_(tree) {}
    StudyTree* GetTree() override { return tree_; }
    bool IsBlank() const override { return blank; }
    bool HasPresentationGroups() const override { return presentationGroups; }
    int GetViewCount() const override { return static_cast<int>(views.size()); }
    // An index out of range throws std::out_of_range; a negative one does too, because the cast
    // turns it into a huge unsigned value.
    SeriesView* GetView(int i) override { return views.at(static_cast<std::size_t>(i)).get(); }
    // The first view always counts as the selected one, so a test that needs a particular
    // selection puts that view at the front.
    SeriesView* GetLastSelectedView() override { return views.empty() ? nullptr : views.front().get(); }
    // The series must not be null, since its UID is read for the log line.
    void ShowNewSeries(SeriesRef* s) override { log.Add("show " + s->GetSeriesUID()); }
    void UpdateAfterNewSeries() override { log.Add("after new series"); }
    void UpdateStudyAfterNewImages(const std::string& uid) override { log.Add("study " + uid); }
    bool ConfirmClose() override { return agreesToClose; }
    void MarkClosedForReplacement() override { log.Add("replacement"); }
    void Close() override { log.Add("close"); }
    std::vector<std::unique_ptr<FakeView>> views;
    bool blank = false, presentationGroups = false, agreesToClose = true;
    CallLog log;

private:
    StudyTree* tree_;
};

class FakeToolBarManager : public ToolBarManager {
public:
    void OnButtonCommand(std::uint16_t command) override { pressed.push_back(command); }
    int GetItemState(std::uint16_t command) const override {
        auto it = states.find(command);
        return it == states.end() ? -1 : it->second;
    }
    // Only commands with an entry in `states` have a text: once 5 is entered it reads "tool 5",
    // before that it is empty.
    std::string GetDescription(std::uint16_t command) const override {
        return states.count(command) ? "tool " + std::to_string(command) : std::string();
    }
    std::string GetToolTip(std::uint16_t command) const override { return GetDescription(command); }
    void SetButtonSize(int size) override { buttonSize = size; }
    int GetButtonSize() const override { return buttonSize; }
    void SetGrayscale(bool on) override { grayscale = on; }
    bool IsGrayscale() const override { return grayscale; }
    void AddViewKey(std::uintptr_t key) override { keys.push_back(key); }
    void SetViewKey(std::uintptr_t key) override { viewKey = key; }
    // Drops every copy of the key, as AddViewKey does not filter duplicates. `viewKey` is left
    // alone even when it equals the removed key.
    void RemoveViewKey(std::uintptr_t key) override { std::erase(keys, key); }
    void ShowForModalities(std::array<bool, 31> mask) override { shownFor = mask; }
    void AutoSelectTools(std::array<bool, 31> mask) override { autoSelectedFor = mask; }
    int GetActiveTool(int type) const override {
        auto it = activeTools.find(type);
        return it == activeTools.end() ? -1 : it->second;
    }
    std::string GetDefaultSubItem(std::uint16_t command, const std::string& modality) const override {
        auto it = defaultSubItems.find({command, modality});
        return it == defaultSubItems.end() ? std::string() : it->second;
    }
    int FindSubItem(std::uint16_t command, const std::string& name) const override {
        auto it = subItems.find({command, name});
        return it == subItems.end() ? -1 : it->second;
    }
    // Succeeds only if the subcommand is listed under this very command, whatever its name. With
    // subItems[{5, "Bone"}] = 12, the call (5, 12) records 12 and returns true, while (6, 12)
    // records nothing and returns false.
    bool EnableSubItem(std::uint16_t command, int subCommand) override {
        for (const auto& [key, id] : subItems)
            if (key.first == command && id == subCommand) return enabledSubItems.push_back(subCommand), true;
        return false;
    }
    // A helper for tests, not an override. It also creates the entry: after Check(5, true),
    // GetItemState(5) goes from -1 to 3 and the command gains a description; Check(5, false) makes
    // it 1.
    void Check(std::uint16_t command, bool checked) { states[command] = checked ? 3 : 1; }
    // (tool, modality) -> subitem name; (tool, name) -> subitem command.
    std::map<std::pair<std::uint16_t, std::string>, std::string> defaultSubItems;
    // Chained with the map above: the name GetDefaultSubItem finds for a modality is the key by
    // which FindSubItem finds the subcommand, which EnableSubItem then accepts. Fill both maps
    // consistently for that path to work.
    std::map<std::pair<std::uint16_t, std::string>, int> subItems;
    std::vector<int> enabledSubItems;
    std::map<std::uint16_t, int> states;
    std::vector<std::uintptr_t> keys;
    std::uintptr_t viewKey = 0;
    std::array<bool, 31> shownFor{}, autoSelectedFor{};
    std::map<int, int> activeTools;
    std::vector<std::uint16_t> pressed;
    int buttonSize = 2;
    bool grayscale = false;
};

class FakeLabelling : public Labelling {
public:
    void PreTranslateCommand(std::uint16_t command) override { seen.push_back(command); }
    bool IsLabelling(SeriesWindow*) const override { return labelling; }
    // `stops` counts every call, even when labelling was already off, so a test can notice a
    // needless stop.
    void StopLabelMode(SeriesWindow*, bool) override { labelling = false, ++stops; }
    bool IsDialogVisible() const override { return dialogVisible; }
    void ShowLabelDialog() override { dialogVisible = true; }
    void HideLabelDialog() override { dialogVisible = false; }
    std::vector<std::uint16_t> seen;
    bool labelling = false, dialogVisible = false;
    int stops = 0;
};

class FakeUserProfile : public UserProfile {
public:
    // A stored value wins even when it is 0; the default is returned only if the pair of modality
    // and element has no entry.
    int GetModalityIntPref(const std::string& modality, int element, int defaultValue) const override {
        auto it = prefs.find({modality, element});
        return it == prefs.end() ? defaultValue : it->second;
    }
    std::map<std::pair<std::string, int>, int> prefs;
};

class FakeLoginManager : public LoginManager {
public:
    bool IsLoggedIn() const override { return !user.empty(); }
    std::string GetUserName() const override { return user; }
    bool IsLoginDialogOpen() const override { return dialogOpen; }
    // The outcome is set beforehand through `nextUser`. An empty one makes the login fail and also
    // clears the present user, since being logged in means nothing more than a non-empty `user`.
    // Failed attempts count in `logins` too.
    bool Login(bool) override {
        ++logins;
        user = nextUser;
        return !user.empty();
    }
    void Logout() override { user.clear(); }
    std::string user, nextUser = "reader";
    bool dialogOpen = false;
    int logins = 0;
};

class FakeStudyManager : public StudyManager {
public:
    void Show(bool show) override { visible = show; }
    bool IsVisible() const override { return visible; }
    void QueryDevice(const std::string& id) override { queried.push_back(id); }
    bool HasReportedProtocolError() const override { return reported; }
    // Nothing here sets the flag back, so it holds until a test resets `reported` directly.
    void SetReportedProtocolError() override { reported = true; }
    bool AppliesHangingProtocols() const override { return appliesProtocols; }
    std::vector<std::string> queried;
    bool visible = false, reported = false, appliesProtocols = true;
};

class FakeDICOMLibrary : public DICOMLibrary {
public:
    explicit FakeDICOMLibrary(CallLog* log = nullptr) : log_(log) {}
    bool Initialize(const std::string& dir, const std::string& ae) override {
        // Logged before the result is decided, so an Initialize that fails because `works` is
        // false still shows up in the sequence.
        if (log_) log_->Add("dicom " + dir + " " + ae);
        initialized = works;
        return works;
    }
    void Release() override { initialized = false; }
    bool works = true, initialized = false;

private:
    CallLog* log_;
};

// The log is a required reference that must outlive the host. Sharing it with FakeDICOMLibrary
// shows whether the library was initialised before it was passed to the plug-ins.
class FakePluginHost : public PluginHost {
public:
    explicit FakePluginHost(CallLog& log) : log_(log) {}
    void InitRelayLock() override { log_.Add("relay lock"); }
    void DeleteRelayLock() override { log_.Add("relay lock deleted"); }
    void LoadDataSources(const std::string& folder) override { log_.Add("data sources " + folder); }
    // Stays 0 even after LoadDataSources, which merely logs the folder.
    int GetDataSourceCount() const override { return 0; }
    std::string GetDataSourceName(int) const override { return {}; }
    void LoadAnalysisPrograms(const std::string& folder, int, int) override { log_.Add("analysis " + folder); }
    void Load3D(const std::string& folder) override { log_.Add("3d " + folder); }
    void PassDICOMLibrary(DICOMLibrary*) override { log_.Add("library to plug-ins"); }
    void PassUserName(const std::string& name) override { log_.Add("user " + name); }

private:
    CallLog& log_;
};

}  // namespace korvia::viewer::contracts::fakes

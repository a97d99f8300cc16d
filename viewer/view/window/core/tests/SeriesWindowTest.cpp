// The series window's model: formats, lost views, filling and its skip rules, presentation
// groups, captions, close refusals, the teardown's order and notices, explode, the study menu.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>
#include <utility>

#include "ViewFixture.h"
#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/MprLine.h"
#include "korvia/viewer/view/window/ScreenLayout.h"
#include "korvia/viewer/view/window/SeriesWindow.h"
#include "korvia/viewer/view/window/StudyInfo.h"
#include "korvia/viewer/view/window/StudyMenu.h"
#include "korvia/viewer/view/window/ViewMenu.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::window;

namespace {

// The fakes below append to this one list, so a test can compare the order of calls across
// different collaborators, such as a key-image save against a notice to a data source. A list per
// fake would lose that order. Tests clear it after their preparations, so that an expected list
// holds just the calls of the step under test.
struct Log {
    std::vector<std::string> calls;
};

// Of the handler's calls only the closing notice leaves a trace in the log; registering,
// retrieving and notifying answer 0 and record nothing. A test that needs one of those has to add
// the recording here first.
struct RecordingHandler : DSXEventHandler {
    Log& log;
    std::string name;
    RecordingHandler(Log& l, std::string n) : log(l), name(std::move(n)) {}
    int RegisterStudy(const std::string&, const std::string&, int, int, DSXWindow, int, NotifyCallback) override { return 0; }
    // Joins the first count UIDs into one line, so a source told twice shows up as two entries and
    // a UID named twice shows up within one. For handler A, the UIDs 2.1, 2.2 and 3.3 and a last
    // number of 1, the entry is "closed A: 2.1 2.2 3.3 windows=1".
    int UnregisterStudies(const std::string* uids, int count, int others, DSXWindow) override {
        std::string call = "closed " + name + ":";
        for (int i = 0; i < count; ++i) call += " " + uids[i];
        log.calls.push_back(call + " windows=" + std::to_string(others));
        return 1;
    }
    int RetrieveItems(void* const*, int, int) override { return 0; }
    int NotifyItems(int, void* const*, int, int, CEncryptInfo*, int) override { return 0; }
};

struct RecordingFactory : korvia::dsx::FakeDSXFactory {
    Log& log;
    std::string name;
    RecordingFactory(korvia::dsx::FakeDSXSource& s, Log& l, std::string n) : FakeDSXFactory(s), log(l), name(std::move(n)) {}
    // The handler takes over the factory's name, which is how a logged notice can be traced to
    // source A or B. It is handed out by a bare new and not kept here, so this factory does not
    // release it.
    DSXEventHandler* CreateDSXEventHandler() override { return new RecordingHandler(log, name); }
};

struct FakeHisRis : StudyCloseLibrary {
    Log& log;
    // Decides whether the library takes study states at all. The teardown test expects a "status"
    // entry while this is true and none once it is false.
    bool offers = true;
    explicit FakeHisRis(Log& l) : log(l) {}
    bool OffersSetStudyStatus() const override { return offers; }
    // Logs just the number of records, so a test sees that one call carried the whole batch but
    // not which studies were in it.
    void SetStudyStatus(const std::vector<StudyCloseRecord>& records) override {
        log.calls.push_back("status " + std::to_string(records.size()));
    }
    void OnStudyClose(const StudyCloseRecord& r) override { log.calls.push_back("his close " + r.studyUID); }
};

struct FakeKeys : KeyImageManager {
    Log& log;
    // These flags steer the manager: save is the answer of LoadSettings, failLoad makes Load
    // throw, and dropsOnSave clears connected in the middle of a save. The last one lets a test
    // tell whether the window asks IsConnected again after saving or relies on an earlier answer.
    bool connected = true, save = true, dropsOnSave = false, failLoad = false;
    std::function<void()> onLoad;
    explicit FakeKeys(Log& l) : log(l) {}
    bool IsConnected() const override { return connected; }
    bool LoadSettings() override { return save; }
    void Save(bool reload) override {
        log.calls.push_back(reload ? "keys save reload" : "keys save");
        if (dropsOnSave) connected = false;
    }
    void Reset(int what) override { log.calls.push_back("keys reset " + std::to_string(what)); }
    void Load(const std::string& uid) override {
        // Logged ahead of the throw, so an attempted load that fails is still visible in the call
        // list.
        log.calls.push_back("keys load " + uid);
        if (failLoad) throw KorviaException(515, "CKeyImageManager::Load --> the store did not answer");
        // Runs the callback once: exchange empties the member before the call, so a later Load, or
        // one made from within the callback, finds nothing to run. A callback that adds series
        // would otherwise add the same UIDs again on the next load.
        if (onLoad) std::exchange(onLoad, nullptr)();
    }
};

struct FakeRetrievals : OfflineRetrievals {
    Log& log;
    std::vector<Pending> pending;
    explicit FakeRetrievals(Log& l) : log(l) {}
    std::vector<Pending> CollectRetrievals() const override { return pending; }
    // Searches the pending list from the front and answers with a record in which just the study
    // UID is filled in. A UID that is not pending gives an empty optional, which callers must tell
    // apart from a record.
    std::optional<StudyRootTags> FindRetrieval(const std::string& uid) const override {
        for (const Pending& p : pending)
            if (p.studyUID == uid) {
                StudyRootTags r;
                r.StudyInstanceUID = uid;
                return r;
            }
        return std::nullopt;
    }
    void RetrieveStudy(const std::string& uid) override { log.calls.push_back("retrieve " + uid); }
    void Activate() override { log.calls.push_back("retrievals active"); }
    void CloseStatusDialogs() override { log.calls.push_back("retrieval dialogs"); }
};

// Answers the window's questions from plain fields and notes what the window asks for. Calls whose
// order matters go to the shared log; questions, messages, timers, status panes, events and
// graphics deletions have lists of their own, so they do not appear in an expected call order.
struct FakeHost : SeriesWindowHost {
    Log& log;
    bool dual = false, warn = true, skipEmpty = true, building = false, plugins = false, shortMenu = false;
    std::vector<bool> answers;  // popped front per question; yes when none left
    std::vector<unsigned> asked, messages;
    int windows = 1;
    std::vector<DSXObjectFactory*> sources;
    FakeHisRis* his = nullptr;
    FakeKeys* keys = nullptr;
    bool keyLoadFailed = false;
    KeyImageManager* KeyImages() override { return keys; }
    bool KeyImageLoadFailed() const override { return keyLoadFailed; }
    std::vector<FakeRetrievals::Pending> pending;  // the window's retrievals, once it asks
    int retrievalsMade = 0;
    // The pending list is copied when the window first asks, so a test has to fill host.pending
    // before that moment; a later change does not reach the object already made. The counter shows
    // whether the window keeps what it got or asks again.
    std::unique_ptr<OfflineRetrievals> MakeOfflineRetrievals(SeriesWindow&) override {
        ++retrievalsMade;
        auto r = std::make_unique<FakeRetrievals>(log);
        r->pending = pending;
        return r;
    }
    std::vector<std::string> exceptions;
    explicit FakeHost(Log& l) : log(l) {}
    bool DualMonitors() const override { return dual; }
    bool SkipEmptyLayouts() const override { return skipEmpty; }
    bool ThumbnailShortMenu() const override { return shortMenu; }
    bool WarnIfGroupsNotViewed() const override { return warn; }
    // The id is recorded before the answer is chosen, so a question answered by the default counts
    // too. With answers = {false} the first question gets no and the next one yes, because the
    // list is then empty.
    bool AskYesNo(unsigned id) override {
        asked.push_back(id);
        if (answers.empty()) return true;
        // The type is written out on purpose of the copy: front() of a vector of bool gives a
        // proxy into the vector, and after the erase it would no longer stand for the answer
        // taken.
        bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void Message(unsigned id) override { messages.push_back(id); }
    // Puts the context in front of the detail, so a test can check both where the error was caught
    // and what was thrown, as in "CSeriesWindow::Initialize: CSeriesWindow::ShowPG --> pPG ==
    // NULL".
    void ShowException(const KorviaException& e, const std::string& context) override {
        exceptions.push_back(context + ": " + e.GetDetail());
    }
    bool IsBuildingHangingProtocol() const override { return building; }
    bool HasRunningPlugins() const override { return plugins; }
    // Agrees in either case; the two texts tell the closing that may ask the user from the one
    // that must not.
    bool ClosePluginPrograms(bool noPrompt) override {
        log.calls.push_back(noPrompt ? "plugins quietly" : "plugins");
        return true;
    }
    void CancelRelatedStudies() override { log.calls.push_back("cancel related"); }
    void StopThumbnails() override { log.calls.push_back("thumbnails"); }
    void ShowStudyManager() override { log.calls.push_back("study manager"); }
    void RefreshStudyRow(const std::string& uid) override { log.calls.push_back("row " + uid); }
    int SeriesWindowCount() const override { return windows; }
    // Lowers the count that SeriesWindowCount reports, so the window's steps before and after this
    // call see different numbers. With windows = 1 the count is 1 until "unlisted" is logged and 0
    // from then on.
    void RemoveFromWindowList() override {
        log.calls.push_back("unlisted");
        --windows;
    }
    void HideLastWindowBars() override { log.calls.push_back("bars"); }
    void ResetGraphicCounters() override { log.calls.push_back("counters"); }
    // A value-initialised ModalityFlags has no flag set, so the comparison sorts the call into
    // "none" or "some" without naming the flags.
    void ModalityButtons(const ModalityFlags& f) override {
        log.calls.push_back(std::string("modalities ") + (f == ModalityFlags{} ? "none" : "some"));
    }
    std::vector<DSXObjectFactory*> DataSources() override { return sources; }
    StudyCloseLibrary* HisRis() override { return his; }
    // graphics: the series each deletion met, in order; refused from that call on
    std::vector<std::string> graphicsDeleted;
    // Names how many deletions succeed before the refusals start; a negative value refuses none.
    // With 0 the first call is refused, with 1 the first passes and the second is refused.
    int refuseGraphicsAt = -1;
    // The UID is noted before the decision, so the refused view is the last entry of the list.
    // That is also why the test compares with <=: on the first call the size is already 1, and 1
    // <= 0 fails when refuseGraphicsAt is 0. The view must show a series, since it is dereferenced
    // unchecked.
    bool DeleteAllGraphics(SeriesView& view, bool& noPrompt) override {
        EXPECT_FALSE(noPrompt) << "each view asks its own questions";
        graphicsDeleted.push_back(view.GetSeries()->GetNodeUID());
        return refuseGraphicsAt < 0 || static_cast<int>(graphicsDeleted.size()) <= refuseGraphicsAt;
    }
    // timers, status bar and the thumbnail panel
    std::vector<std::pair<int, int>> timers;
    // Nothing fires by itself: the pair of id and delay is recorded, and a test calls the window's
    // OnTimer when the time is meant to be up.
    void StartTimer(int id, int ms) override { timers.emplace_back(id, ms); }
    std::vector<std::string> panes;
    std::string protocol = "Chest";
    std::string ProtocolName() const override { return protocol; }
    void ResetStatusPanes() override { panes.push_back("reset"); }
    // Packs the four values into one text. Protocol Chest with group g1 at index 1 of 3 gives
    // "Chest|g1|1/3"; the index is passed on as received and so counts from 0.
    void ShowStatusPanes(const std::string& p, const std::string& g, int index, int count) override {
        panes.push_back(p + "|" + g + "|" + std::to_string(index) + "/" + std::to_string(count));
    }
    std::set<SeriesView*> mpr;  // views showing MPR planes
    bool mprCancels = false;
    bool IsMPRShown(SeriesView& v) override { return mpr.count(&v) != 0; }
    // Can only switch the planes off. With mprCancels set the view stays in the set, as if the
    // user had cancelled, and the window has to notice that by asking IsMPRShown again.
    void ToggleMPR(SeriesView& v) override {
        if (!mprCancels) mpr.erase(&v);
    }
    std::vector<std::uintptr_t> events;
    void SignalEvent(std::uintptr_t e) override { events.push_back(e); }
    ThumbnailPanel* panel = nullptr;
    bool panelWasShown = false;
    ThumbnailPanel* Thumbnails() override { return panel; }
    bool ThumbnailPanelWasShown() const override { return panelWasShown; }
};

// Keeps two kinds of record that are read differently: marks is overwritten and holds the latest
// call, while calls and inUse grow with each call. Show and Hide change visible and thereby steer
// the next toggle; Dock leaves visible as it is.
struct FakePanel : ThumbnailPanel {
    bool visible = false, dock = false;
    std::vector<std::string> calls;
    std::vector<ThumbnailMark> marks;
    bool IsVisible() const override { return visible; }
    void Show() override { visible = true, calls.push_back("show"); }
    void Hide() override { visible = false, calls.push_back("hide"); }
    bool DockOnToggle() const override { return dock; }
    void Dock() override { calls.push_back("dock"); }
    void MarkDisplayedSeries(const std::vector<ThumbnailMark>& m) override { marks = m; }
    void RebuildPages(const std::string& uid) override { calls.push_back("rebuild " + uid); }
    void StartGeneratorTimer() override { calls.push_back("generator"); }
    void ImageLoaded(const std::string& key) override { calls.push_back("loaded " + key); }
    std::string active;
    std::string ActiveStudy() const override { return active; }
    std::vector<std::vector<std::string>> inUse;
    void MarkImagesInUse(const std::vector<std::string>& uids) override { inUse.push_back(uids); }
    std::vector<CImage*> pageImages;
    std::vector<CImage*> ActivePageImages() const override { return pageImages; }
};

// A graphic of a given kind that draws nothing.
struct StubGraphic : korvia::viewer::tools::InteractiveGraphic {
    int kind;
    explicit StubGraphic(int k) : kind(k) {}
    // The kind is all that sets one stub apart from another. It decides where the image's graphics
    // file it: a kKindLine stub is expected among the measurements.
    int GetKind() const override { return kind; }
    void Draw(CDC*, int) override {}
    int HitTest(int, int) override { return 0; }
    bool IsOnGraphic(int, int) override { return false; }
    double GetValue() override { return 0; }
    bool PrepareMenu() override { return false; }
};

// The host refers to the log and the window to the host, so the members are declared in that order
// and would be destroyed in the reverse one. Tests that need a different host or a window handle
// replace the window with a new one.
struct WindowFixture : test::ViewFixture {
    Log log;
    FakeHost host{log};
    std::unique_ptr<SeriesWindow> window;
    // The base set-up has to come first, because the next line already uses the study it provides.
    // The client size matters to the pane arithmetic, so a test that makes a window of its own
    // sets a size again where it depends on it.
    void SetUp() override {
        ViewFixture::SetUp();
        study->SetVisible(true);
        window = std::make_unique<SeriesWindow>(&tree, nullptr, &host, 77);
        window->SetClientSize(800, 600);
    }
    // The window was given the address of the tree, so it goes before the base fixture takes its
    // own objects down.
    void TearDown() override {
        window.reset();
        ViewFixture::TearDown();
    }
    // A series of that kind with one image, added to the study.
    CSeriesNode* Add(const std::string& uid, int kind = CSeriesNode::SERIES_DICOM, const std::string& modality = "CT",
                     const std::string& source = {}, CStudyNode* into = nullptr) {
        // The fixture's own study is the default target. The single image carries the series' UID
        // with ".1" appended. A non-empty source replaces the series UID, which is how a derived
        // series says which series it was made from; its node UID stays its own.
        CStudyNode* s = into ? into : study;
        CSeriesNode* series = s->CreateNewSeries(kind, uid);
        series->SetModality(modality);
        if (!source.empty()) series->SetSeriesUID(source);
        series->AddImage(uid + ".1", MakeImage(uid + ".1"));
        EXPECT_TRUE(s->AddSeries(series));
        return series;
    }
    // Gives the node UID shown in a pane, or "-" for a pane without a series. It is also asked
    // about panes the present format hides, so the view behind such a place must exist even while
    // it is off the grid.
    std::string Shown(int row, int column) {
        CSeriesNode* s = window->GetViewAt(row, column)->GetSeries();
        return s ? s->GetNodeUID() : "-";
    }
    void Fill(int count) {
        for (int i = 0; i < count; ++i) Add("1.2.3." + std::to_string(10 + i));
    }
};

TEST_F(WindowFixture, TheFormatFollowsTheSeriesCount) {
    struct Case {
        int count, rows, columns, dualColumns;
    };
    // The counts sit on both sides of each step: 4 and 5, 8 and 9, 16 and 17, 24 and 25. In this
    // table the second monitor makes a difference for one series alone, which gets two columns
    // instead of one. Three series get four columns, the same as four, and an empty window also
    // starts with four.
    const Case cases[] = {{0, 1, 4, 4},  {1, 1, 1, 2},  {2, 1, 2, 2},  {3, 1, 4, 4},  {4, 1, 4, 4},
                          {5, 2, 4, 4},  {8, 2, 4, 4},  {9, 4, 4, 4},  {16, 4, 4, 4}, {17, 4, 6, 6},
                          {24, 4, 6, 6}, {25, 4, 8, 8}, {32, 4, 8, 8}};
    for (const Case& c : cases)
        for (bool dual : {false, true}) {
            host.dual = dual;
            window->SetFormatForSeriesCount(c.count, false);
            EXPECT_EQ(window->GetRows(), c.rows) << c.count;
            EXPECT_EQ(window->GetColumns(), dual ? c.dualColumns : c.columns) << c.count << " dual " << dual;
        }
    // Requests beyond the largest grid are cut to it, 6 x 12 becoming 4 x 8, whereas a request
    // with no rows is dropped whole: the 3 columns that come with it are not taken over either.
    window->SetSeriesFormat(6, 12, false, false);
    EXPECT_EQ(window->GetRows(), 4);
    EXPECT_EQ(window->GetColumns(), 8);
    window->SetSeriesFormat(0, 3, false, false);
    EXPECT_EQ(window->GetColumns(), 8) << "no rows changes nothing";
    // With the 4 x 8 grid still in force, 20 / 8 - 7 is -5 and 20 / 4 - 7 is -2. Both sizes have
    // to be raised to 0 before anything is laid out with them.
    window->SetClientSize(20, 20);
    EXPECT_EQ(window->PaneWidth(), 0) << "panes below 7 pixels are empty, not negative";
    EXPECT_EQ(window->PaneHeight(), 0);
    window->SetClientSize(800, 600);
    // The share of each pane is divided in whole numbers first and 7 pixels are then taken off: 93
    // wide and 143 high here.
    EXPECT_EQ(window->PaneWidth(), 800 / 8 - 7);
    EXPECT_EQ(window->PaneHeight(), 600 / 4 - 7);
}

// The panes the smaller block hides give up their series; those still visible keep theirs.
TEST_F(WindowFixture, ShrinkingReleasesThePanesItHides) {
    Fill(8);
    window->SetFormatForSeriesCount(8, false);
    window->AddSeriesToWindow(false, "");
    // Eight series fill a 2 x 4 grid row by row, 10 to 13 above and 14 to 17 below. Checking the
    // last pane makes sure that the grid is full before it shrinks.
    ASSERT_EQ(Shown(1, 3), "1.2.3.17");
    // Panes keep their place instead of being filled up again: a 2 x 2 block keeps columns 0 and 1
    // of both rows, so 14 and 15 stay in the second row and 12 and 13 are not moved down. The
    // third argument asks for the release of the hidden panes; the calls that pass false there
    // just change the format.
    window->SetSeriesFormat(2, 2, true, false);
    EXPECT_EQ(Shown(0, 0), "1.2.3.10");
    EXPECT_EQ(Shown(0, 1), "1.2.3.11");
    EXPECT_EQ(Shown(1, 0), "1.2.3.14");
    EXPECT_EQ(Shown(1, 1), "1.2.3.15");
    for (auto [r, c] : {std::pair{0, 2}, {0, 3}, {1, 2}, {1, 3}}) EXPECT_EQ(Shown(r, c), "-") << r << "," << c;
    // The deletions run row by row over the hidden panes, and there are four of them: the panes
    // that stay visible must not be asked about their graphics.
    EXPECT_EQ(host.graphicsDeleted, (std::vector<std::string>{"1.2.3.12", "1.2.3.13", "1.2.3.16", "1.2.3.17"}))
        << "the hidden panes' graphics go with their series";
    // The released panes come back empty, so growing the grid again is no way to recover what
    // shrinking gave up.
    window->SetSeriesFormat(4, 8, true, false);
    EXPECT_EQ(Shown(1, 1), "1.2.3.15") << "growing releases nothing";
    window->SetSeriesFormat(1, 2, true, false);
    EXPECT_EQ(Shown(0, 1), "1.2.3.11");
    EXPECT_EQ(Shown(1, 0), "-");
}

TEST_F(WindowFixture, FillingSkipsWhatAnotherSeriesShows) {
    // The echo series and the multiframe series take over the series UID of the series they were
    // made from. That link is what lets the filling recognise that an original is already shown by
    // its derived series; the CT has no such relative and is shown as it is.
    CSeriesNode* mr = Add("1.5.1", CSeriesNode::SERIES_DICOM, "MR");
    Add("1.5.1.e1", CSeriesNode::SERIES_ECHO, "MR", mr->GetSeriesUID());
    CSeriesNode* us = Add("1.5.2", CSeriesNode::SERIES_DICOM, "US");
    Add("1.5.2.m", CSeriesNode::SERIES_MULTIFRAME, "US", us->GetSeriesUID());
    Add("1.5.3", CSeriesNode::SERIES_DICOM, "CT");
    window->SetFormatForSeriesCount(8, false);
    window->AddSeriesToWindow(false, "");
    std::vector<CSeriesNode*> shown;
    window->CollectShownSeries(shown);
    std::vector<std::string> uids;
    for (CSeriesNode* s : shown) uids.push_back(s->GetNodeUID());
    EXPECT_EQ(uids, (std::vector<std::string>{"1.5.1.e1", "1.5.2.m", "1.5.3"}));
    EXPECT_FALSE(window->IsBlank());
    // Filling leaves one view selected, so commands that act on the selection have a target
    // straight away.
    EXPECT_EQ(window->GetSelectedViewCount(), 1);
    EXPECT_EQ(window->Selection().size(), 1u);

    // the MR itself once its echoes are not to be separated; the US once the original is kept
    prefs::TheUserProfile().SetModalityIntPref("MR", kPrefSeparateEchoes, 0);
    // The constant serves twice here, as the name of the preference and as the value that switches
    // it on.
    prefs::TheUserProfile().SetModalityIntPref("MR", kPrefKeepOriginal, kPrefKeepOriginal);
    prefs::TheUserProfile().SetModalityIntPref("US", kPrefKeepOriginal, kPrefKeepOriginal);
    window->AddSeriesToWindow(false, "");
    // The vector still holds the three series of the first round, and a size of 5 is expected, not
    // 8: collecting replaces the contents of the vector it is given.
    window->CollectShownSeries(shown);
    EXPECT_EQ(shown.size(), 5u);
}

TEST_F(WindowFixture, AddingAStudyKeepsTheStoredLayoutFirst) {
    Fill(3);
    window->SetFormatForSeriesCount(2, false);
    window->AddSeriesToWindow(false, "");
    ASSERT_EQ(Shown(0, 1), "1.2.3.11");
    // the window shows 10 and 11; a stored 1 x 2 layout of them comes back first, 12 follows
    window->SetSeriesFormat(1, 2, false, false);
    // Stored while the grid is 1 x 2 and the panes still show their series. After the next two
    // calls, which widen the grid and detach the views, there would be nothing left worth storing.
    window->GetLayoutManager().StoreLayout(kPreAddToWindow, true);
    window->SetSeriesFormat(1, 4, false, false);
    window->DetachViewsFromSettings();
    // Naming the layout makes the filling start from it: 10 and 11 return to panes 0 and 1, and
    // the search for series without a pane then finds just 12, which goes to pane 2.
    window->AddSeriesToWindow(false, kPreAddToWindow);
    EXPECT_EQ(Shown(0, 0), "1.2.3.10");
    EXPECT_EQ(Shown(0, 1), "1.2.3.11");
    EXPECT_EQ(Shown(0, 2), "1.2.3.12");
    EXPECT_EQ(Shown(0, 3), "-") << "a series of the stored layout is not added twice";
    // The stored layout is used up by the filling. One left behind would be restored at the next
    // addition, although the window has changed since.
    EXPECT_EQ(window->GetLayoutManager().GetLayout(kPreAddToWindow), nullptr);
}

TEST_F(WindowFixture, CaptionsJoinEveryStudy) {
    StudyRootTags srt;
    srt.StudyInstanceUID = "1.3";
    srt.PatientID = "P1";
    srt.Factory = &factory;
    // The second study goes under the same patient, so the two captions below have the patient
    // index 0 and the study indexes 0 and 1.
    ASSERT_NE(tree.AddNewStudy(&srt, &factory, false, true, false), nullptr);
    Fill(1);
    window->Initialize(false, false, 0, -1);
    const std::string first = window->FormatStudyCaption(0, 0), second = window->FormatStudyCaption(0, 1);
    EXPECT_EQ(window->Caption(), first + "  /  " + second) << "nothing after the last study";
    EXPECT_EQ(window->GetRows() * window->GetColumns(), 1) << "a plain open starts with one pane";

    // The flag chooses between two arrangements. Without it the key text leads and the description
    // is left out; with it the key text goes and the description joins the accession number in the
    // brackets. An empty accession number takes its "A#:" and the comma with it, and no entry at
    // all gives an empty text.
    StudyLabelEntry e;
    e.keyText = "KEY", e.modality = "CT", e.studyDate = "20240510", e.accessionNumber = "A1", e.studyDescription = "CHEST";
    EXPECT_EQ(FormatStudyLabel(&e, false), "KEY (CT 2024 May 10, A#: A1)");
    EXPECT_EQ(FormatStudyLabel(&e, true), "CT 2024 May 10 (A#: A1, CHEST)");
    e.accessionNumber.clear();
    EXPECT_EQ(FormatStudyLabel(&e, true), "CT 2024 May 10 (CHEST)");
    EXPECT_EQ(FormatStudyLabel(nullptr, true), "");
}

TEST_F(WindowFixture, AProtocolScreenLargerThanTheGridShowsItsTopLeftBlock) {
    Fill(1);
    PresentationGroupManager protocol;
    PresentationGroup* group = protocol.AddNewPG("big", 1);
    // One series sits at the first place and one at the last, (5, 9), which lies outside the 4 x 8
    // panes a window can show. The filling has to pass over that viewport rather than look for a
    // pane for it.
    Screen* screen = group->AddNewScreen(6, 10);
    CSeriesNode* series = study->GetSeries(0);
    screen->GetViewport(0, 0)->SetSeries(series, nullptr);
    screen->GetViewport(5, 9)->SetSeries(series, nullptr);
    window->Initialize(false, true, 0, -1, &protocol);
    EXPECT_TRUE(window->HasPresentationGroups());
    EXPECT_EQ(window->GetRows(), 4);
    EXPECT_EQ(window->GetColumns(), 8);
    EXPECT_EQ(Shown(0, 0), "1.2.3.10");
    EXPECT_EQ(Shown(3, 7), "-");
    // Showing the visible block is enough for the group to count as viewed, although part of its
    // screen had no pane. Otherwise such a group would bring up the question about unviewed groups
    // at every close.
    EXPECT_TRUE(window->IsGroupViewed(window->GetPresentationGroups()->GetPG(0)));
    EXPECT_EQ(window->GetPresentationGroups()->GetPG(0)->GetScreen(0)->GetRows(), 6) << "the screen stays as made";
    EXPECT_TRUE(host.exceptions.empty());

    // every group empty with empty groups skipped: nothing to show, reported
    PresentationGroupManager empty;
    // The screen's single viewport has no series, and the host skips empty layouts by default, so
    // no group remains to be shown. The error is reported through the host and does not leave
    // Initialize.
    empty.AddNewPG("none", 1)->AddNewScreen(1, 1);
    window->Initialize(false, true, 0, -1, &empty);
    ASSERT_EQ(host.exceptions.size(), 1u);
    EXPECT_EQ(host.exceptions[0], "CSeriesWindow::Initialize: CSeriesWindow::ShowPG --> pPG == NULL");
}

// Laying a window out by groups again and again: each series starts fresh each time, from one
// copy of its first settings rather than from one more copy per filling.
TEST_F(WindowFixture, RefillingFromGroupsStartsFreshWithoutAddingCopies) {
    Fill(2);
    PresentationGroupManager protocol;
    Screen* screen = protocol.AddNewPG("pair", 1)->AddNewScreen(1, 2);
    CSeriesNode* first = study->GetSeries(0);
    screen->GetViewport(0, 0)->SetSeries(first, nullptr);
    screen->GetViewport(0, 1)->SetSeries(study->GetSeries(1), nullptr);
    window->Initialize(false, true, 0, -1, &protocol);
    CSeriesSettings* shown = window->GetViewAt(0, 0)->GetSeriesSettings();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown, first->GetCurrentSeriesSettings());
    // Counted after the first layout, because that one may itself add the copy which later layouts
    // are to reuse.
    const int copies = first->GetSeriesSettingsCount();
    shown->zoom = 3.0f;  // the user zoomed
    // Each of the five rounds has to undo the zoom in the settings already in use. The pointer
    // taken before the loop is still used afterwards, so refreshing must not free or replace the
    // settings object.
    for (int i = 0; i < 5; ++i) window->Initialize(false, true, 0, -1, &protocol);
    EXPECT_EQ(first->GetSeriesSettingsCount(), copies);
    EXPECT_FLOAT_EQ(window->GetViewAt(0, 0)->GetSeriesSettings()->zoom, 1.0f);
    EXPECT_EQ(first->FindSeriesSettings(shown->GetUID()), shown) << "still listed under its own UID";

    // Settings holding a measurement are left as they are and a new copy is made.
    CSeriesSettings* drawn = window->GetViewAt(0, 0)->GetSeriesSettings();
    // A measurement is the user's work and must not be wiped by a refresh. From here on these
    // settings are no longer free for reuse, so the next layout needs a copy of its own: the count
    // goes up by one, and the old settings keep their one measurement.
    tools::GraphicsOf(*drawn->GetImageAttributes(0)).Add(std::make_unique<StubGraphic>(tools::kKindLine));
    window->Initialize(false, true, 0, -1, &protocol);
    EXPECT_EQ(first->GetSeriesSettingsCount(), copies + 1);
    EXPECT_NE(window->GetViewAt(0, 0)->GetSeriesSettings(), drawn);
    ASSERT_NE(tools::FindGraphics(drawn->GetImageAttributes(0)), nullptr);
    EXPECT_EQ(tools::FindGraphics(drawn->GetImageAttributes(0))->measurements.size(), 1u);
}

// Laid out again without protocol, over and over (also after a protocol): the pane's series
// shows one copy of its first settings, made new again each time, not one more copy per call.
TEST_F(WindowFixture, RelayingWithoutProtocolStartsFreshWithoutAddingCopies) {
    Fill(1);
    CSeriesNode* series = study->GetSeries(0);
    PresentationGroupManager protocol;
    protocol.AddNewPG("one", 1)->AddNewScreen(1, 1)->GetViewport(0, 0)->SetSeries(series, nullptr);
    // Laying out by protocol first leaves the pane with settings that came from a viewport. The
    // next call drops the protocol, and the count is taken after that, once both ways of laying
    // out have had their chance to make a copy.
    window->Initialize(false, true, 0, -1, &protocol);
    window->Initialize(false, false, 0, -1);
    CSeriesSettings* shown = window->GetViewAt(0, 0)->GetSeriesSettings();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->series, series);
    const int copies = series->GetSeriesSettingsCount();
    shown->zoom = 2.0f;
    for (int i = 0; i < 5; ++i) window->Initialize(false, false, 0, -1);
    EXPECT_EQ(series->GetSeriesSettingsCount(), copies);
    // The same object is expected, not merely equal values: the settings are reset in place, so
    // the list of the series does not grow.
    EXPECT_EQ(window->GetViewAt(0, 0)->GetSeriesSettings(), shown);
    EXPECT_FLOAT_EQ(shown->zoom, 1.0f) << "made new from the first settings";

    // a measurement keeps its settings; the next layout gets a copy of its own
    tools::GraphicsOf(*shown->GetImageAttributes(0)).Add(std::make_unique<StubGraphic>(tools::kKindLine));
    window->Initialize(false, false, 0, -1);
    EXPECT_EQ(series->GetSeriesSettingsCount(), copies + 1);
    EXPECT_NE(window->GetViewAt(0, 0)->GetSeriesSettings(), shown);
    ASSERT_NE(tools::FindGraphics(shown->GetImageAttributes(0)), nullptr);

    // adding a study to the window keeps what the panes show
    CSeriesSettings* now = window->GetViewAt(0, 0)->GetSeriesSettings();
    // The first argument says that a study is being added. In that mode the pane keeps its
    // settings object, whereas with false the window would start over.
    window->Initialize(true, false, 0, -1);
    EXPECT_EQ(window->GetViewAt(0, 0)->GetSeriesSettings(), now);
}

TEST_F(WindowFixture, UnviewedGroupsAskOnceBeforeClosing) {
    Fill(1);
    PresentationGroupManager protocol;
    // Both groups show the same series, so what counts as viewed is the group and not the series
    // in it. The layout below shows group one alone and leaves two unviewed.
    protocol.AddNewPG("one", 1)->AddNewScreen(1, 1)->GetViewport(0, 0)->SetSeries(study->GetSeries(0), nullptr);
    protocol.AddNewPG("two", 2)->AddNewScreen(1, 1)->GetViewport(0, 0)->SetSeries(study->GetSeries(0), nullptr);
    window->Initialize(false, true, 0, -1, &protocol);
    // One refusal is queued, which answers the first close. At the second close the list is empty
    // and the host says yes; the window then marks the remaining group as viewed, so the question
    // would not come again.
    host.answers = {false};
    EXPECT_FALSE(window->OnClose());
    EXPECT_EQ(host.asked, std::vector<unsigned>{273});
    EXPECT_TRUE(window->OnClose()) << "yes is remembered for the window";
    EXPECT_EQ(host.asked, (std::vector<unsigned>{273, 273}));
    EXPECT_TRUE(window->AreAllPGsViewed());
}

TEST_F(WindowFixture, ClosingIsRefusedWhileAProtocolIsBuiltOrPluginsStay) {
    // A protocol under construction stops the close with a message and no question, so the user
    // cannot override it. Running plug-ins bring a question instead, and its answer decides.
    host.building = true;
    EXPECT_FALSE(window->OnClose());
    EXPECT_EQ(host.messages, std::vector<unsigned>{485});
    host.building = false;
    host.plugins = true;
    host.answers = {false};
    EXPECT_FALSE(window->OnClose());
    EXPECT_EQ(host.asked, std::vector<unsigned>{484});
    EXPECT_TRUE(window->OnClose()) << "a refusal leaves the window able to close later";
    // The accepted close above leaves the window in its closing state, and a repeated request is
    // turned away by that state. A refused close must not set it, or the window could not be
    // closed afterwards.
    EXPECT_FALSE(window->OnClose()) << "a second close while one runs does nothing";
}

TEST_F(WindowFixture, TheTeardownTellsEachSourceOnceAndTheLibraryPerStudy) {
    // Two plug-in sources, of which A holds both added studies and B none. B is still listed with
    // the host, and the expected list has no "closed B" entry: a source without studies of its own
    // is not told.
    RecordingFactory a(source, log, "A"), b(source, log, "B");
    StudyRootTags s2, s3;
    s2.StudyInstanceUID = "2.1", s2.PatientID = "P2";
    s3.StudyInstanceUID = "2.2", s3.PatientID = "P2";
    CStudyNode* two = tree.AddNewStudy(&s2, &a, false, true, false);
    CStudyNode* three = tree.AddNewStudy(&s3, &a, false, true, true);
    ASSERT_TRUE(two && three);
    // the fixture's study comes from a source that is not a plug-in: it is told nothing
    FakeHisRis his(log);
    host.his = &his;
    host.sources = {&b, &a};
    host.windows = 1;
    FakeKeys keys(log);
    host.keys = &keys;
    // Study 2.2 is open and pending at once and must be named a single time to A. Study 3.3 is
    // known from its retrieval alone and is named as well. Study 4.4 has no source that could be
    // told.
    host.pending = {{"2.2", &a}, {"3.3", &a}, {"4.4", nullptr}};  // one open and being retrieved
    // Activating makes the window's retrievals, which copy the pending list. Without this step the
    // teardown would have no retrievals to collect from. The log is cleared afterwards, because
    // the activation writes to it too.
    window->OnActivate();
    ASSERT_EQ(host.retrievalsMade, 1);
    log.calls.clear();
    ASSERT_TRUE(window->OnClose());
    window->DestroyWindow();
    window->DestroyWindow();  // runs once
    // The whole order is compared, so a step moved from one stage to another fails the test. The
    // close may ask about plug-ins and saves the key images first; the destruction repeats the
    // stops and closes plug-ins quietly. A's notice precedes "unlisted", so it still reports one
    // window. The status goes out in one batch for the three open studies before the single close
    // notices.
    const std::vector<std::string> expected = {
        "plugins", "keys save", "keys reset 3", "cancel related", "retrieval dialogs", "thumbnails",
        "study manager",  // WM_CLOSE
        "thumbnails", "cancel related", "retrieval dialogs", "plugins quietly",  // DestroyWindow
        "closed A: 2.1 2.2 3.3 windows=1", "status 3", "his close 1.2", "row 1.2", "his close 2.1", "row 2.1", "row 2.2",
        "bars", "counters", "unlisted", "modalities none", "thumbnails"};
    EXPECT_EQ(log.calls, expected);
    EXPECT_EQ(host.panes, std::vector<std::string>{"reset"}) << "the last window resets the status panes";

    log.calls.clear();
    // With the status no longer offered, the same notification sends a close notice for each of
    // the three studies, 2.2 included, and neither a status batch nor a row refresh.
    his.offers = false;
    window->NotifyStudiesClosed();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"his close 1.2", "his close 2.1", "his close 2.2"}));
}

TEST_F(WindowFixture, ClosingOneOfTwoWindowsKeepsTheBars) {
    host.windows = 2;
    // Marking the close as confirmed beforehand takes the questions out of the test, which is
    // about what a window leaves alone while another one remains open.
    window->SetCloseConfirmed(true);
    ASSERT_TRUE(window->OnClose());
    window->DestroyWindow();
    // These steps affect what the windows share, the bars, the graphic counters and the modality
    // buttons, and the remaining window still needs them. The status panes are not reset either,
    // for the same reason.
    for (const char* absent : {"study manager", "bars", "counters", "modalities none"})
        EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), absent), 0) << absent;
    EXPECT_TRUE(host.panes.empty());
}

TEST_F(WindowFixture, FiveKeyImageSeriesExplodeToTwoByFour) {
    Fill(2);
    window->SetFormatForSeriesCount(2, false);
    window->AddSeriesToWindow(false, "");
    FakeKeys keys(log);
    // The failed load and the missing series are reported one after the other: first the number
    // carried by the exception, 515, then the message that there is nothing to show. The failure
    // does not end the command, because key images loaded earlier could still be there.
    keys.failLoad = true;
    host.keys = &keys;
    window->ExplodeKeyImageSeries();
    EXPECT_EQ(host.messages, (std::vector<unsigned>{515, 301})) << "the load failed and there are no key images";
    EXPECT_FALSE(window->IsExplodedKeyImages());
    // The layout stored for the way back must be gone when nothing was exploded; otherwise the
    // next call could bring back an arrangement that was not replaced.
    EXPECT_EQ(window->GetLayoutManager().GetLayout(kPreExplodeKeyImages), nullptr);

    // the manager's load brings the study's key-image series
    keys.failLoad = false;
    // The series arrive during the load, so the window has to look for them after Load returns.
    // The fake runs this once, which keeps the five UIDs unique however often the command is
    // repeated.
    keys.onLoad = [&] {
        for (int i = 0; i < 5; ++i) Add("1.9." + std::to_string(i), CSeriesNode::SERIES_KEY_IMAGES);
    };
    log.calls.clear();
    window->ExplodeKeyImageSeries();
    EXPECT_EQ(log.calls, std::vector<std::string>{"keys load 1.2"});
    ASSERT_TRUE(window->IsExplodedKeyImages());
    EXPECT_EQ(window->GetRows(), 2);
    EXPECT_EQ(window->GetColumns(), 4);
    // Walks the 2 x 4 grid row by row: k / 4 is the row and k % 4 the column, so k = 4 is the
    // first pane of the second row and holds the last series, 1.9.4. The panes for k = 5 to 7 must
    // be empty and not keep series from the layout before.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(Shown(k / 4, k % 4), k < 5 ? "1.9." + std::to_string(k) : "-") << k;
    EXPECT_TRUE(window->GetViewAt(0, 0)->IsSelected());
    EXPECT_EQ(window->GetSelectedViewCount(), 1);
    // The same command leads back: in the exploded state it restores the stored 1 x 2 layout with
    // the two series it had.
    window->ExplodeKeyImageSeries();
    EXPECT_EQ(window->GetColumns(), 2);
    EXPECT_EQ(Shown(0, 0), "1.2.3.10");
    EXPECT_EQ(Shown(0, 1), "1.2.3.11");
}

TEST_F(WindowFixture, ExplodingTheSelectionShowsItsSettingsInOrder) {
    Fill(4);
    window->SetFormatForSeriesCount(4, false);
    window->AddSeriesToWindow(false, "");
    // The panes are marked in the order 3, 1, 2, yet the exploded layout shows 11 first and 13
    // third: the order follows the panes, not the marking. Pane 0 is cleared explicitly, because
    // filling the window leaves a view selected.
    for (int c : {3, 1, 2}) window->GetViewAt(0, c)->GetSeriesSettings()->selected = 1;
    window->GetViewAt(0, 0)->GetSeriesSettings()->selected = 0;
    window->ExplodeSelectedSeries();
    ASSERT_TRUE(window->IsExplodedSelected());
    // Three series take the 1 x 4 format, so the fourth pane is free and must be empty.
    EXPECT_EQ(window->GetColumns(), 4);
    EXPECT_EQ(Shown(0, 0), "1.2.3.11");
    EXPECT_EQ(Shown(0, 2), "1.2.3.13");
    EXPECT_EQ(Shown(0, 3), "-");
    window->ExplodeSelectedSeries();
    EXPECT_EQ(Shown(0, 0), "1.2.3.10");
    EXPECT_EQ(Shown(0, 3), "1.2.3.13");
}

// What a double click in a view does follows the selection the clicks made: several series
// explode, and in the exploded layout the double click gives the layout back.
TEST_F(WindowFixture, ADoubleClickExplodesOnlySeveralSelectedSeriesOrTheExplodedLayout) {
    Fill(3);
    window->SetFormatForSeriesCount(3, false);
    window->AddSeriesToWindow(false, "");
    SeriesView* first = window->GetViewAt(0, 0);
    // An exclusive selection leaves this view as the only one selected, which is not enough to
    // explode. Toggling the third view in makes two, and toggling it out again takes the answer
    // back to no.
    first->SelectView(first, SeriesView::kSelectExclusive);
    EXPECT_FALSE(window->DoubleClickExplodes());
    SeriesView* third = window->GetViewAt(0, 2);
    third->SelectView(third, SeriesView::kSelectToggle);
    EXPECT_TRUE(window->DoubleClickExplodes());
    third->SelectView(third, SeriesView::kSelectToggle);
    EXPECT_FALSE(window->DoubleClickExplodes());
    third->SelectView(third, SeriesView::kSelectToggle);
    window->ExplodeSelectedSeries();
    ASSERT_TRUE(window->IsExplodedSelected());
    EXPECT_EQ(Shown(0, 1), "1.2.3.12");
    // the first click of the double click selects one view alone
    window->GetViewAt(0, 1)->SelectView(window->GetViewAt(0, 1), SeriesView::kSelectExclusive);
    // One view is selected now, which outside the exploded layout would mean no. The exploded
    // state alone is enough, since the double click's own first click has already reduced the
    // selection.
    EXPECT_TRUE(window->DoubleClickExplodes());
    window->ExplodeSelectedSeries();
    EXPECT_EQ(Shown(0, 1), "1.2.3.11");
    window->GetViewAt(0, 1)->SelectView(window->GetViewAt(0, 1), SeriesView::kSelectExclusive);
    EXPECT_FALSE(window->DoubleClickExplodes());
}

// Key images are saved at the close only when the store is connected, the settings ask for
// it and they loaded well; the manager is reset while it stays connected.
TEST_F(WindowFixture, KeyImagesAreSavedOnCloseAsTheSettingsAsk) {
    struct Case {
        bool connected, save, loadFailed, dropsOnSave;
        std::vector<std::string> calls;
    };
    // The last row is the one to watch: the save takes place, the connection is lost during it,
    // and no reset may follow. So the connection has to be checked again after the save. In the
    // fourth row the failed load suppresses the save but not the reset.
    const Case cases[] = {
        {false, true, false, false, {}},
        {true, true, false, false, {"keys save", "keys reset 3"}},
        {true, false, false, false, {"keys reset 3"}},
        {true, true, true, false, {"keys reset 3"}},
        {true, true, false, true, {"keys save"}},
    };
    for (const Case& c : cases) {
        // A new manager for each row, because a save can clear its connected flag and that would
        // carry over into the next row. On a failure the four flags are printed as digits; the
        // last row reads 1101.
        FakeKeys keys(log);
        keys.connected = c.connected, keys.save = c.save, keys.dropsOnSave = c.dropsOnSave;
        host.keys = &keys;
        host.keyLoadFailed = c.loadFailed;
        log.calls.clear();
        window->SaveKeyImagesOnClose();
        EXPECT_EQ(log.calls, c.calls) << c.connected << c.save << c.loadFailed << c.dropsOnSave;
    }
    host.keys = nullptr;
    log.calls.clear();
    window->SaveKeyImagesOnClose();
    EXPECT_TRUE(log.calls.empty()) << "a document without a manager";
}

// The window's retrievals are made once, on first need; the active thumbnail page's study is
// retrieved through them and the study menu finds a retrieval under way.
TEST_F(WindowFixture, RetrievalsAreMadeOnceAndServeThePageAndTheMenu) {
    EXPECT_EQ(window->FindRetrieval("5.5"), std::nullopt) << "nothing asked yet";
    // Set after the first FindRetrieval. If that call had made the retrievals, they would hold an
    // empty copy of the list and the study would not be found further down, so looking something
    // up must not create them.
    host.pending = {{"5.5", nullptr}};
    FakePanel panel;
    host.panel = &panel;
    window->RetrieveThumbnailPageStudy();
    EXPECT_TRUE(log.calls.empty()) << "no active study page";
    panel.active = "5.5";
    window->RetrieveThumbnailPageStudy();
    window->OnActivate();
    // Retrieving the page's study and activating the window both need the retrievals, and the
    // second use has to find those made by the first.
    EXPECT_EQ(host.retrievalsMade, 1);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"retrieve 5.5", "retrievals active"}));
    ASSERT_TRUE(window->FindRetrieval("5.5"));
    EXPECT_EQ(window->FindRetrieval("5.5")->StudyInstanceUID, "5.5");

    // the study menu of a view of this window offers no second retrieval of that study
    StudyMenuContext context = window->MakeStudyMenuContext(0, 0, 0);
    EXPECT_FALSE(context.keyImageSeriesSelected);
    SRTResourceManager pool;
    StudyRootTags offline;
    offline.StudyInstanceUID = "5.5";
    // The study offered here has the UID that is under way. The submenu still gets its one entry,
    // but its text says that the study is being retrieved. The entry takes the first command of an
    // unused pool, 261.
    std::optional<MenuItem> sub = BuildRetrieveSubmenu(tree.GetPatient(0), context, pool, offline, -1);
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->items.size(), 1u);
    EXPECT_NE(sub->items[0].text.find("being retrieved"), std::string::npos) << sub->items[0].text;
    EXPECT_EQ(sub->items[0].command, 261);

    Add("1.9.1", CSeriesNode::SERIES_KEY_IMAGES);
    window->SetFormatForSeriesCount(1, false);
    window->AddSeriesToWindow(false, "");
    // The context reads the selection at the moment it is made, so the same call that gave false
    // further up gives true once a key-image series is shown and selected.
    window->GetViewAt(0, 0)->GetSeriesSettings()->selected = 1;
    EXPECT_TRUE(window->MakeStudyMenuContext(0, 0, 0).keyImageSeriesSelected);

    // The base host can be used as it is and supplies no retrievals. The window has to get through
    // activation and the page's retrieval with a null manager.
    SeriesWindowHost plain;
    SeriesWindow bare(&tree, nullptr, &plain, 5);
    bare.OnActivate();
    bare.RetrieveThumbnailPageStudy();
    EXPECT_EQ(bare.GetOfflineRetrievalManager(), nullptr) << "a host without retrievals";
}

TEST_F(WindowFixture, FusionTwiceGivesTheOldLayoutBackWithoutFusedSeries) {
    struct FusionHost : FakeHost {
        CStudyNode* study = nullptr;
        using FakeHost::FakeHost;
        // Plays the generator's part: it creates the fused series, adds it to the study itself and
        // reports all three series. The window just arranges them, base, overlay and fused from
        // left to right.
        FusionResult RunFusionGenerator() override {
            FusionResult r;
            r.accepted = true;
            r.base = study->GetSeries(0), r.overlay = study->GetSeries(1);
            r.fused = study->CreateNewSeries(CSeriesNode::SERIES_FUSION, "1.7");
            study->AddSeries(r.fused);
            return r;
        }
    } fusion(log);
    fusion.study = study;
    // The fixture's window is bound to the plain host, so a new one is needed for the overridden
    // generator to be reached.
    window = std::make_unique<SeriesWindow>(&tree, nullptr, &fusion, 1);
    Fill(2);
    window->SetFormatForSeriesCount(2, false);
    window->AddSeriesToWindow(false, "");
    window->ToggleFusion();
    EXPECT_TRUE(window->IsFusionShown());
    EXPECT_EQ(window->GetColumns(), 3);
    EXPECT_EQ(Shown(0, 2), "1.7");
    EXPECT_TRUE(window->GetViewAt(0, 2)->IsSelected());
    // The second call does more than restore the 1 x 2 layout: the fused series is taken out of
    // the study, so it can no longer be found by its UID.
    window->ToggleFusion();
    EXPECT_FALSE(window->IsFusionShown());
    EXPECT_EQ(window->GetColumns(), 2);
    EXPECT_EQ(study->FindSeries("1.7"), nullptr);
}

// Background work waits for the generator, also when it fails or is cancelled.
TEST_F(WindowFixture, FusionPausesBackgroundWorkWhateverTheGeneratorGives) {
    struct FusionHost : FakeHost {
        int mode = 0;  // 0 cancelled, 1 refused with a text, 2 throws
        using FakeHost::FakeHost;
        void PauseBackgroundWork() override { log.calls.push_back("pause"); }
        void ResumeBackgroundWork() override { log.calls.push_back("resume"); }
        void MessageText(const std::string& text) override { log.calls.push_back("text " + text); }
        FusionResult RunFusionGenerator() override {
            log.calls.push_back("generator");
            if (mode == 2) throw KorviaException(300, "CFusionGeneratorDialog --> no overlay");
            FusionResult r;
            r.accepted = mode == 1;
            // The text is filled in for the cancelled run as well. The table below expects it to
            // be shown for mode 1 alone, so a cancelled generator must stay silent even if it left
            // a message.
            r.message = "different frames of reference";
            return r;
        }
    } fusion(log);
    window = std::make_unique<SeriesWindow>(&tree, nullptr, &fusion, 1);
    // One row per mode. The refusal text comes before "resume", so background work stays paused
    // until the message has been shown. The row for the exception still ends with "resume": the
    // work has to be resumed on that way out too.
    const std::vector<std::string> expected[] = {{"pause", "generator", "resume"},
                                                 {"pause", "generator", "text different frames of reference", "resume"},
                                                 {"pause", "generator", "resume"}};
    for (int mode = 0; mode < 3; ++mode) {
        fusion.mode = mode;
        log.calls.clear();
        window->ToggleFusion();
        EXPECT_EQ(log.calls, expected[mode]) << mode;
        EXPECT_FALSE(window->IsFusionShown());
    }
    // Across the three runs one exception is reported, the one thrown in mode 2; cancelling and
    // refusing are not errors. It goes to a list of its own and so is missing from the call order.
    EXPECT_EQ(fusion.exceptions.size(), 1u);
}

TEST(ModalityFlags, NamesOutsideTheOwnToolbarsCountAsOT) {
    // Positions within the flags. KO has none of its own and sets OT and nothing else; RTIMAGE
    // sets the flag at 23 and leaves OT clear; CD together with CT sets three flags, their own two
    // and OT.
    const int ot = 18, rt = 23, cd = 1, ct = 3;
    ModalityFlags f = MakeModalityFlags({"KO"});
    EXPECT_EQ(std::count(f.begin(), f.end(), true), 1);
    EXPECT_TRUE(f[ot]);
    f = MakeModalityFlags({"RTIMAGE"});
    EXPECT_TRUE(f[rt]);
    EXPECT_FALSE(f[ot]);
    f = MakeModalityFlags({"CD", "CT"});
    EXPECT_TRUE(f[cd] && f[ot] && f[ct]);
}

TEST_F(WindowFixture, TheStudyMenuStopsAtTheLastRetrievalId) {
    CPatientNode* patient = tree.GetPatient(0);
    std::vector<StudyRootTags> records;
    for (int i = 0; i < 3; ++i) {
        StudyRootTags r;
        r.StudyInstanceUID = "8." + std::to_string(i);
        // The three studies are dated 1 to 3 January 2020 and known by their records alone,
        // without being open in the tree. That is what makes the menu offer a retrieval for them.
        r.StudyDate = "2020010" + std::to_string(i + 1);
        r.SourceText = "PACS";
        records.push_back(r);
    }
    patient->SetSRTs(records);
    StudyMenuContext context;
    context.patientIndex = 0;
    SRTResourceManager pool;
    MenuItem menu = BuildStudyMenu(patient, context, pool);
    ASSERT_GE(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0].command, kCloseMenuCommand);
    EXPECT_TRUE(menu.items[1].separator);
    // three known-only studies, newest first, each with one retrieval item; the open study is newest
    int popups = 0;
    // Counts the popups of the known studies; a popup with seriesOf set belongs to an open study
    // and is passed over. Each counted popup holds a single retrieval entry.
    for (const MenuItem& item : menu.items)
        if (item.popup && !item.seriesOf) {
            ++popups;
            ASSERT_EQ(item.items.size(), 1u);
        }
    EXPECT_EQ(popups, 3);
    // An unused pool starts at 261, so the three entries take 261, 262 and 263.
    EXPECT_EQ(pool.GetNextID(), 264);

    // Filled until the pool itself reports its limit, at which point the next id would be 312. A
    // further Add throws, so whoever builds a menu has to ask IsOverLimit first. The last part
    // checks that: with the full pool the menu is built without an exception and simply has no
    // retrieval popups.
    SRTResourceManager full;
    while (!full.IsOverLimit()) full.Add(records[0]);
    EXPECT_EQ(full.GetNextID(), 312);
    EXPECT_THROW(full.Add(records[0]), KorviaException);
    MenuItem limited = BuildStudyMenu(patient, context, full);
    for (const MenuItem& item : limited.items) EXPECT_FALSE(item.popup && !item.seriesOf) << item.text;
}

TEST(StudyInfo, ContrastAndThePlaceLeftLast) {
    // The second text is an addition to the first and does not stand alone: with an empty first
    // text the result is empty, whatever the second one says.
    EXPECT_EQ(JoinContrast("A", "B"), "A, B");
    EXPECT_EQ(JoinContrast("A", ""), "A");
    EXPECT_EQ(JoinContrast("", "B"), "");
    EXPECT_EQ(ReadStudyInfo(nullptr).texts[0], "");
    // Has to be asked before a position is remembered: the position is kept between calls by free
    // functions and not by an object of the test, so a place stored earlier in the same process
    // would change this answer.
    EXPECT_FALSE(StudyInfoPlacement(1000, 800, 300, 200));
    // The place is used again when the whole dialog fits. At (100, 50) its right edge is 100 + 300
    // = 400 of 1000 and its bottom 50 + 200 = 250 of 800. At x = 800 the right edge would be 1100,
    // and a start of -1 fails on the left; both give no place, and the caller centres instead.
    RememberStudyInfoPosition(100, 50);
    auto p = StudyInfoPlacement(1000, 800, 300, 200);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 100);
    EXPECT_EQ(p->y, 50);
    RememberStudyInfoPosition(800, 50);
    EXPECT_FALSE(StudyInfoPlacement(1000, 800, 300, 200)) << "partly off screen: centred";
    RememberStudyInfoPosition(-1, 50);
    EXPECT_FALSE(StudyInfoPlacement(1000, 800, 300, 200));
}

// A protocol of three groups, one series each; the first two were viewed.
struct ProtocolFixture : WindowFixture {
    PresentationGroupManager protocol;
    void SetUp() override {
        WindowFixture::SetUp();
        Fill(3);
        for (int i = 0; i < 3; ++i)
            protocol.AddNewPG("g" + std::to_string(i), i + 1)->AddNewScreen(1, 1)->GetViewport(0, 0)->SetSeries(
                study->GetSeries(i), nullptr);
        // Opens at the group with index 1, and the line after it shows group 0. So g1 and g0 are
        // viewed in that order, the current group is g0, and g2 stays unviewed for the tests about
        // closing.
        window->Initialize(false, true, 0, 1, &protocol);
        Show(0);
    }
    // Two steps are needed: SetPG moves the current index and ShowPG fills the panes. The group is
    // taken from the window's own manager, as that is the one whose viewed marks and index the
    // window consults.
    void Show(int group) {
        window->GetPresentationGroups()->SetPG(group);
        window->ShowPG(window->GetPresentationGroups()->GetPG(group));
    }
    // Gives the settings of the group's first viewport a graphic of that kind.
    void Draw(int group, int kind) {
        Viewport* viewport = window->GetPresentationGroups()->GetPG(group)->GetScreen(0)->GetViewport(0, 0);
        // A viewport may hold a series without settings of its own. It then gets a copy of the
        // current settings, so the graphic is found through this group's viewport and does not
        // land in the settings the series uses at present.
        if (!viewport->settingsInUse) {
            CSeriesNode* series = viewport->GetSeries();
            viewport->SetSeries(series, series->AddCopySeriesSettings(series->GetCurrentSeriesSettings(), false));
        }
        tools::GraphicsOf(*viewport->settingsInUse->GetImageAttributes(0)).Add(std::make_unique<StubGraphic>(kind));
    }
};

TEST_F(ProtocolFixture, TheStatusBarNamesTheProtocolAndTheGroupShown) {
    // Guards the access to the last but one entry below. Earlier entries from the set-up are left
    // unchecked.
    ASSERT_GE(host.panes.size(), 2u);
    EXPECT_EQ(host.panes[host.panes.size() - 2], "Chest|g1|1/3") << "the group asked for at the open";
    EXPECT_EQ(host.panes.back(), "Chest|g0|0/3");
}

// "No Protocol" fills the window anew: the panes no longer name the protocol and its layout.
TEST_F(ProtocolFixture, TheStatusPanesResetWhenTheWindowIsFilledWithoutTheProtocol) {
    host.panes.clear();
    window->Initialize(false, false, 0, -1);
    EXPECT_EQ(host.panes, std::vector<std::string>{"reset"});
}

TEST_F(WindowFixture, WithoutAProtocolTheStatusPanesReset) {
    window->UpdateStatusBarPanes();
    EXPECT_EQ(host.panes, std::vector<std::string>{"reset"});
}

// Only the viewed groups holding an MPR tool are shown again to have their graphics deleted; a
// refusal keeps the window open.
TEST_F(ProtocolFixture, ClosingDeletesTheGraphicsOfViewedGroupsWithMPRTools) {
    // The three groups cover the combinations: g0 was viewed and has an MPR tool, g1 was viewed
    // but has a plain line, g2 has the tool but was not viewed. Only g0 qualifies.
    Draw(0, tools::kKindMPRLine);
    Draw(1, tools::kKindLine);
    Draw(2, tools::kKindMPRLine);  // never viewed
    // Makes g1 the current group, so the close has to switch to g0 by itself before it can delete
    // that group's graphics.
    Show(1);
    host.refuseGraphicsAt = 0;
    EXPECT_FALSE(window->OnClose());
    EXPECT_EQ(host.graphicsDeleted, std::vector<std::string>{"1.2.3.10"});
    EXPECT_EQ(window->GetPresentationGroups()->GetCurrentIndex(), 0) << "the group with the MPR tool is shown";
    // The deletion comes before the question about unviewed groups, so a refusal there ends the
    // close with no question asked. In the second attempt the deletion succeeds and the question
    // does follow.
    EXPECT_EQ(host.asked, std::vector<unsigned>{}) << "a refused deletion asks nothing more";

    host.graphicsDeleted.clear();
    host.refuseGraphicsAt = -1;
    EXPECT_TRUE(window->OnClose());
    EXPECT_EQ(host.graphicsDeleted, std::vector<std::string>{"1.2.3.10"});
    EXPECT_EQ(host.asked, std::vector<unsigned>{273}) << "group g2 was never viewed";
}

TEST_F(WindowFixture, ClosingAsksEveryShownViewToDeleteItsGraphics) {
    Fill(3);
    window->SetFormatForSeriesCount(3, false);
    window->AddSeriesToWindow(false, "");
    // Lets the first view through and refuses at the second. The third view must not be asked any
    // more, and the window stays usable, as the accepted close a few lines below shows.
    host.refuseGraphicsAt = 1;
    EXPECT_FALSE(window->OnClose());
    EXPECT_EQ(host.graphicsDeleted, (std::vector<std::string>{"1.2.3.10", "1.2.3.11"})) << "the refusal stops the walk";
    EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "cancel related"), 0) << "nothing of the teardown ran";
    host.refuseGraphicsAt = -1;
    EXPECT_TRUE(window->OnClose());

    // the plain deletion empties both lists of every image the view shows
    SeriesView& view = *window->GetViewAt(0, 0);
    // The reference is taken once and read again after DeleteGraphicsOf, so the deletion has to
    // empty these lists in place. The line goes to the measurements and the text to the
    // annotations, which is why both lists are looked at.
    auto& graphics = tools::GraphicsOf(*view.GetImageAttributes(0));
    graphics.Add(std::make_unique<StubGraphic>(tools::kKindLine));
    graphics.Add(std::make_unique<StubGraphic>(tools::kKindText));
    ASSERT_EQ(graphics.measurements.size() + graphics.annotations.size(), 2u);
    EXPECT_FALSE(HasMPRTool(view.GetSeriesSettings()));
    // an MPR line is listed by the image but owned by its store: it outlives the plain deletion
    tools::CMPRTool* line = tools::MprLines().Adopt(std::make_unique<tools::CMPRTool>(nullptr));
    graphics.measurements.emplace_back(line);
    DeleteGraphicsOf(view);
    EXPECT_TRUE(graphics.measurements.empty());
    EXPECT_TRUE(graphics.annotations.empty());
    EXPECT_TRUE(tools::MprLines().Holds(line));
    EXPECT_TRUE(tools::MprLines().Delete(line));
}

TEST_F(ProtocolFixture, SwappingPanesSwapsTheirViewportsAndThumbnailMarks) {
    FakePanel panel;
    host.panel = &panel;
    // a 1 x 2 screen of g0's and g1's series
    window->SetSeriesFormat(1, 2, false, true);
    Screen* screen = window->GetPresentationGroups()->GetCurrentPG()->GetScreen(0);
    screen->GetViewport(0, 1)->SetSeries(study->GetSeries(1), nullptr);
    Show(0);
    ASSERT_EQ(Shown(0, 1), "1.2.3.11");
    // The panes get fixed rectangles, since SwapViews finds them by position: x from 0 to 100 is
    // pane 0 and from 100 to 200 is pane 1. The points (50, 50) and (150, 20) thus lie in
    // different panes.
    window->SetPaneRect(0, RECT{0, 0, 100, 100});
    window->SetPaneRect(1, RECT{100, 0, 200, 100});

    window->SwapViews(POINT{50, 50}, POINT{150, 20});
    EXPECT_EQ(Shown(0, 0), "1.2.3.11");
    EXPECT_EQ(Shown(0, 1), "1.2.3.10");
    EXPECT_EQ(screen->GetViewport(0, 0)->GetSeries()->GetNodeUID(), "1.2.3.11") << "the protocol keeps the swap";
    const std::string s = study->GetStudyUID();
    // Each mark is a pair of study UID and series UID, listed in pane order after the swap: the
    // series at index 1 comes first now.
    EXPECT_EQ(panel.marks, (std::vector<ThumbnailMark>{{s, study->GetSeries(1)->GetSeriesUID()},
                                                       {s, study->GetSeries(0)->GetSeriesUID()}}));
    // The first pair of points lies in pane 0 twice; in the second pair x = 250 is beyond the last
    // pane, which ends at 200. Both leave the panes and the protocol as they were.
    for (auto [from, to] : {std::pair{POINT{50, 50}, POINT{60, 60}}, {POINT{50, 50}, POINT{250, 50}}}) {
        window->SwapViews(from, to);
        EXPECT_EQ(Shown(0, 0), "1.2.3.11") << "on itself or outside every pane nothing changes";
    }
    // Showing the group again fills the panes from its viewports. The swapped order survives
    // because the swap was written there too.
    Show(0);
    EXPECT_EQ(Shown(0, 0), "1.2.3.11");
}

TEST_F(WindowFixture, ThumbnailTimersAndThePanelToggle) {
    FakePanel panel;
    window->ToggleThumbnailPanel();
    EXPECT_TRUE(host.timers.empty()) << "without a panel nothing happens";
    host.panel = &panel;
    // The text is stored and the timer started; the rebuild reads the text when the timer fires.
    // The second call with an empty text starts the timer anew with 50 ms and leaves "1.2" in
    // place.
    window->ScheduleThumbnailUpdate("1.2", 400);
    window->ScheduleThumbnailUpdate("", 50);
    EXPECT_EQ(window->ThumbnailText(), "1.2") << "an empty text keeps the last one";
    EXPECT_EQ(host.timers, (std::vector<std::pair<int, int>>{{108, 400}, {108, 50}}));
    window->OnTimer(kTimerThumbnailRebuild);
    window->OnTimer(kTimerShowThumbnails);
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"rebuild 1.2", "show"}));
    // With the panel already shown before, the same timer starts the generator timer instead of
    // showing the panel a second time.
    host.panelWasShown = true;
    window->OnTimer(kTimerShowThumbnails);
    EXPECT_EQ(panel.calls.back(), "generator");

    panel.calls.clear();
    // The panel is visible at this point, so the first toggle hides it and the second shows it.
    // Docking happens while it is visible in both cases: before the hide and after the show.
    panel.dock = true;
    window->ToggleThumbnailPanel();
    window->ToggleThumbnailPanel();
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"dock", "hide", "show", "dock"}));
    // Afterwards the timer that ScheduleThumbnailUpdate uses has been started with 1 ms, so the
    // pages are rebuilt almost at once.
    EXPECT_EQ(host.timers.back(), (std::pair<int, int>{108, 1}));
}

// A loaded image redraws the view whose tiles show it and sets the notice's event; a view that
// only holds it in its series is re-rendered at its next drawing.
TEST_F(WindowFixture, ALoadedImageRedrawsTheViewsThatShowIt) {
    // A created handle is needed because notices are relayed by handle and the window picks up
    // those meant for its own. The fixture's window has a plain number instead, so it is replaced.
    const WindowHandle handle = CreateWindowHandle();
    FakePanel panel;
    panel.visible = true;
    host.panel = &panel;
    window = std::make_unique<SeriesWindow>(&tree, nullptr, &host, handle);
    Fill(1);
    // This series has two images, and the views below get one tile each. Its second image is
    // therefore held by the view's series without being on screen.
    CSeriesNode* two = Add("1.2.3.11");
    two->AddImage("1.2.3.11.2", MakeImage("1.2.3.11.2"));
    window->SetFormatForSeriesCount(2, false);
    window->AddSeriesToWindow(false, "");
    SeriesView* views[2] = {window->GetViewAt(0, 0), window->GetViewAt(0, 1)};
    test::RecordingSurface surfaces[2];
    for (int i = 0; i < 2; ++i) {
        views[i]->SetTileFormat(1, 1);
        views[i]->SetSurface(&surfaces[i]);
        views[i]->SetClientSize(64, 64);
        // Rendering once clears the dirty mark, so a view found dirty later was marked by the
        // notice and not by its set-up.
        views[i]->PrepareBackBuffer();
        ASSERT_FALSE(views[i]->IsDirty());
    }
    EXPECT_FALSE(window->OnImageLoaded()) << "no notice: nothing happens";

    auto relay = [&](const std::string& key, std::uintptr_t event) {
        DSXWindow w = handle;
        RELAYENTRY entry{key, 1, event};
        ASSERT_EQ(DSXPluginManager::RelayWindowMessage(&w, &entry), 1);
    };
    // Two frame keys: one of an image on screen in the first view, one of an image the second view
    // merely holds. The notice for the held image is relayed first, yet the one for the shown
    // image has to be handled first.
    const std::string shown = views[0]->GetImage(0)->FrameKey(), held = two->GetImage(1)->FrameKey();
    relay(held, 6);
    relay(shown, 5);
    // Each call handles one notice and returns true if there was one. The first redraws view 0 and
    // signals event 5; view 1 must not be touched yet.
    ASSERT_TRUE(window->OnImageLoaded());
    EXPECT_EQ(panel.calls, std::vector<std::string>{"loaded " + shown}) << "the shown image's notice comes first";
    EXPECT_EQ(host.events, std::vector<std::uintptr_t>{5});
    EXPECT_TRUE(views[0]->IsDirty());
    EXPECT_GT(surfaces[0].invalidations, 0);
    EXPECT_FALSE(views[1]->IsDirty());

    const int before = surfaces[1].invalidations;
    // Takes the notice that was left. The view is marked dirty, so its next drawing renders the
    // new image, but it is not invalidated, and event 6 is not signalled.
    ASSERT_TRUE(window->OnImageLoaded());
    EXPECT_TRUE(views[1]->IsDirty());
    EXPECT_EQ(surfaces[1].invalidations, before) << "not on screen: no redraw now";
    EXPECT_EQ(host.events, std::vector<std::uintptr_t>{5}) << "only a shown image sets the event";
    // The surfaces are locals of this test, so the views must let go of them before they end. The
    // window in turn goes before the handle it was made with.
    for (SeriesView* v : views) v->SetSurface(nullptr);
    window.reset();
    DestroyWindowHandle(handle);
}

TEST_F(WindowFixture, AChangedImageRedrawsTheOtherViewsThatShowIt) {
    CSeriesNode* series = Add("1.2.3.20");
    Add("1.2.3.21");
    window->SetSeriesFormat(1, 3, false, false);
    // The first two panes show the same series through two copies of its settings, so one image is
    // on screen twice. The third pane gets the other series and serves as the one that must stay
    // untouched.
    window->GetViewAt(0, 0)->Initialize(series->AddCopySeriesSettings(series->GetCurrentSeriesSettings(), false));
    window->GetViewAt(0, 1)->Initialize(series->AddCopySeriesSettings(series->GetCurrentSeriesSettings(), false));
    window->ShowSeriesInFirstEmptyPane(study->GetSeries(1));
    test::RecordingSurface surfaces[3];
    for (int i = 0; i < 3; ++i) {
        SeriesView* v = window->GetViewAt(0, i);
        v->SetTileFormat(1, 1);
        v->SetSurface(&surfaces[i]);
        v->SetClientSize(64, 64);
        v->PrepareBackBuffer();
    }
    // Reads the counters and sets them back to 0, so each reading covers what happened since the
    // one before. The first call, whose result is dropped, clears what the set-up caused.
    auto invalidations = [&] {
        std::vector<int> n;
        for (auto& s : surfaces) n.push_back(s.invalidations), s.invalidations = 0;
        return n;
    };
    invalidations();
    CImage* image = series->GetImage(0);
    // The view passed in is the one where the change was made and has already drawn it, so it is
    // left out and pane 1 alone is redrawn. NotifyImageChanged has no such view and redraws both
    // panes that show the image.
    window->RepaintImageInOtherViews(image->sopInstanceUID, window->GetViewAt(0, 0));
    EXPECT_EQ(invalidations(), (std::vector<int>{0, 1, 0})) << "the changed view and other images stay";
    window->NotifyImageChanged(image);
    EXPECT_EQ(invalidations(), (std::vector<int>{1, 1, 0}));
    EXPECT_TRUE(window->GetViewAt(0, 0)->IsDirty());
    EXPECT_FALSE(window->GetViewAt(0, 2)->IsDirty());
    for (int i = 0; i < 3; ++i) window->GetViewAt(0, i)->SetSurface(nullptr);
}

// A hidden pane's volume is released, but one whose MPR display stays on keeps the format.
TEST_F(WindowFixture, AnMPRPaneThatCannotBeSwitchedOffKeepsTheFormat) {
    Fill(2);
    window->SetFormatForSeriesCount(2, false);
    window->AddSeriesToWindow(false, "");
    SeriesView* second = window->GetViewAt(0, 1);
    second->SetVolumeMode(true);
    ASSERT_TRUE(second->IsVolumeMode());
    // The second pane shows planes, and the toggle is set to have no effect. To shrink to one pane
    // the window must switch them off first, finds them still shown and throws.
    host.mpr = {second};
    host.mprCancels = true;
    try {
        window->SetSeriesFormat(1, 1, true, false);
        ADD_FAILURE() << "no exception";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetDetail(), "--> CSeriesWindow::CleanUpLostViews");
    }
    // The exception has to come before anything is changed: the grid still has two columns and the
    // pane its series. Once the toggle works, the same request goes through and the pane is
    // released.
    EXPECT_EQ(window->GetColumns(), 2);
    EXPECT_EQ(Shown(0, 1), "1.2.3.11");
    host.mprCancels = false;
    window->SetSeriesFormat(1, 1, true, false);
    EXPECT_EQ(window->GetColumns(), 1);
    EXPECT_TRUE(host.mpr.empty());
    EXPECT_EQ(Shown(0, 1), "-");
}

}  // namespace

// The right click's menu: one study lists its series under the close command, each series
// command naming its tree place; with a second patient each patient gets a submenu, sorted.
TEST_F(WindowFixture, TheViewMenuListsTheSeriesOfTheTreeAndNumbersThemInOrder) {
    Fill(2);
    window->SetFormatForSeriesCount(2, false);
    window->AddSeriesToWindow(false, "");
    SeriesView* second = window->GetViewAt(0, 1);
    ASSERT_EQ(Shown(0, 1), "1.2.3.11");
    study->SetSeriesLoaded(true);
    ViewMenu menu;
    BuildViewMenu(*window, second, menu);
    std::vector<std::pair<int, bool>> commands;
    for (const MenuItem& item : menu.root.items)
        if (!item.separator && !item.popup) commands.push_back({item.command, item.checked});
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], std::make_pair(kCloseMenuCommand, false));
    // two series of one type and number: the later one is listed first
    EXPECT_EQ(commands[1], std::make_pair(9000, true)) << "the view's own series is checked";
    EXPECT_EQ(commands[2], std::make_pair(9001, false));
    ASSERT_EQ(menu.series.size(), 2u);
    EXPECT_EQ(menu.series[0].series, 1);
    EXPECT_EQ(menu.series[0].study, 0);

    StudyRootTags other;
    other.StudyInstanceUID = "7.7", other.PatientID = "P0", other.PatientsName = "AARDVARK^A", other.Factory = &factory;
    CStudyNode* second_study = tree.AddNewStudy(&other, &factory, false, true, false);
    ASSERT_NE(second_study, nullptr);
    Add("7.7.1", CSeriesNode::SERIES_DICOM, "MR", {}, second_study);
    second_study->SetSeriesLoaded(true);
    // The menu object is used a second time. Three places are expected, not five, so building
    // starts from an empty list instead of adding to the earlier one.
    BuildViewMenu(*window, second, menu);
    std::vector<std::string> patients;
    for (const MenuItem& item : menu.root.items)
        if (item.popup) patients.push_back(item.text);
    ASSERT_EQ(patients.size(), 2u);
    EXPECT_EQ(patients[0], "AARDVARK^A") << "patients sorted by name";
    EXPECT_EQ(menu.series.size(), 3u) << "every series of both patients";
    for (std::size_t i = 0; i < menu.series.size(); ++i)
        EXPECT_EQ(tree.GetSeries(menu.series[i].patient, menu.series[i].study, menu.series[i].series) != nullptr, true) << i;

    // With the profile's short thumbnail menu the view menu offers the thumbnail panel.
    auto offersPanel = [&] {
        BuildViewMenu(*window, second, menu);
        return std::any_of(menu.root.items.begin(), menu.root.items.end(),
                           [](const MenuItem& item) { return item.command == kThumbnailPanelCommand; });
    };
    EXPECT_FALSE(offersPanel());
    host.shortMenu = true;
    EXPECT_TRUE(offersPanel());
}

// Two sources, one image each on screen and a third left out by its exclusion value: every
// source hears all the UIDs, the panel marks them in use, the near-visible list adds the page's.
TEST_F(WindowFixture, ImageReportsReachEverySourceOnceWithAllTheUIDs) {
    korvia::dsx::FakeDSXSource otherSource, silentSource;
    korvia::dsx::FakeDSXFactory other{otherSource}, silent{silentSource};
    silentSource.noImageManager = true;
    FakePanel panel;
    host.panel = &panel;
    Fill(3);
    window->SetFormatForSeriesCount(3, false);
    window->AddSeriesToWindow(false, "");
    test::RecordingSurface surfaces[3];
    for (int i = 0; i < 3; ++i) {
        SeriesView* v = window->GetViewAt(0, i);
        v->SetTileFormat(1, 1);
        v->SetSurface(&surfaces[i]);
        v->SetClientSize(64, 64);
        v->PrepareBackBuffer();
    }
    CImage* images[3] = {window->GetViewAt(0, 0)->GetTileImage(0, 0), window->GetViewAt(0, 1)->GetTileImage(0, 0),
                         window->GetViewAt(0, 2)->GetTileImage(0, 0)};
    for (CImage* image : images) ASSERT_NE(image, nullptr);
    // An image's factory decides which source it belongs to. With the first image from the
    // fixture's source and the second from the other one, both sources must be told, and each
    // hears both UIDs and not just its own.
    images[1]->factory = &other;
    // A value other than 0 keeps the image out of the displayed list, while the list of all
    // displayed images still has it. The reports are built from the shorter one.
    images[2]->exclusion = 1;
    std::vector<CImage*> shown, all;
    window->CollectDisplayedImages(shown);
    window->CollectAllDisplayedImages(all);
    EXPECT_EQ(shown, (std::vector<CImage*>{images[0], images[1]}));
    EXPECT_EQ(all, (std::vector<CImage*>{images[0], images[1], images[2]}));

    // Filling and rendering may have caused reports to the fixture's source before, so its list is
    // emptied to leave just the one from the next call.
    source.displayedReports.clear();
    window->ReportWindowImages();
    const std::vector<std::string> uids{images[0]->sopInstanceUID, images[1]->sopInstanceUID};
    EXPECT_EQ(source.displayedReports, std::vector<std::vector<std::string>>{uids});
    EXPECT_EQ(otherSource.displayedReports, std::vector<std::vector<std::string>>{uids});
    EXPECT_EQ(panel.inUse.back(), uids);

    // a source without an image manager is passed over; an empty list marks nothing
    images[0]->factory = &silent;
    panel.inUse.clear();
    SeriesWindow::ReportDisplayedImages({images[0]}, &panel);
    SeriesWindow::ReportDisplayedImages({}, &panel);
    EXPECT_EQ(panel.inUse.size(), 1u);
    images[0]->factory = &factory;

    // near-visible: the images around the selected view's tiles and the active page's;
    // unselected views add none
    for (int i = 0; i < 3; ++i) {
        CSeriesNode* series = window->GetViewAt(0, i)->GetSeries();
        const std::string next = series->GetNodeUID() + ".2";
        series->AddImage(next, MakeImage(next));
    }
    window->GetViewAt(0, 1)->GetSeries()->GetImage(1)->factory = &other;
    CImage* onPage = MakeImage("1.2.9.1");
    panel.pageImages = {onPage};
    // Just the middle view is selected, so of the three second images 1.2.3.11.2 alone is near;
    // its first image is already on screen and is not repeated. The page's image is appended, and
    // both sources hear the two UIDs together.
    for (int i = 0; i < 3; ++i) window->GetViewAt(0, i)->SetSelected(i == 1);
    source.nearVisibleReports.clear();
    window->ReportNearVisibleImages();
    const std::vector<std::string> near{"1.2.3.11.2", "1.2.9.1"};
    EXPECT_EQ(otherSource.nearVisibleReports, std::vector<std::vector<std::string>>{near});
    EXPECT_EQ(source.nearVisibleReports, std::vector<std::vector<std::string>>{near});
    for (int i = 0; i < 3; ++i) window->GetViewAt(0, i)->SetSurface(nullptr);
    // This image was not added to a series, so the test has to free it itself.
    delete onPage;
}

TEST_F(WindowFixture, ReloadedKeyImagesRedrawTheKeyImageViewsThatGrew) {
    // The failure of a reload is posted as a message, and it can be fetched only through a handle
    // that really exists.
    const WindowHandle handle = CreateWindowHandle();
    window = std::make_unique<SeriesWindow>(&tree, nullptr, &host, handle);
    window->SetClientSize(800, 600);
    FakeKeys keys(log);
    CSeriesNode* key = Add("1.9.1", CSeriesNode::SERIES_KEY_IMAGES);
    Add("1.9.2", CSeriesNode::SERIES_KEY_IMAGES);
    window->SetFormatForSeriesCount(2, false);
    window->AddSeriesToWindow(false, "");
    window->ReloadKeyImages("1.2");
    EXPECT_TRUE(log.calls.empty()) << "no key-image manager: nothing is loaded";

    host.keys = &keys;
    SeriesView* grown = window->GetViewAt(0, 0);
    SeriesView* same = window->GetViewAt(0, 1);
    ASSERT_EQ(grown->GetSeries(), key);
    // Set by hand so that the test can see it cleared: a view whose series has gained an image
    // must become showable again.
    grown->GetSeriesSettings()->shownNowhere = 1;
    test::RecordingSurface surfaces[2];
    for (int i = 0; i < 2; ++i) {
        SeriesView* v = i == 0 ? grown : same;
        v->SetSurface(&surfaces[i]);
        v->SetClientSize(64, 64);
        v->PrepareBackBuffer();
    }
    const int grownBefore = surfaces[0].invalidations, sameBefore = surfaces[1].invalidations;
    // The load adds an image to the first series alone. The window has to compare the image counts
    // before and after the load, and the second view, whose count stays the same, is not redrawn.
    keys.onLoad = [&] { key->AddImage("1.9.1.2", MakeImage("1.9.1.2")); };
    window->ReloadKeyImages("1.2");
    EXPECT_EQ(log.calls, std::vector<std::string>{"keys load 1.2"});
    EXPECT_EQ(grown->GetSeriesSettings()->shownNowhere, 0);
    EXPECT_GT(surfaces[0].invalidations, grownBefore);
    EXPECT_EQ(surfaces[1].invalidations, sameBefore) << "no new key image there";
    for (SeriesView* v : {grown, same}) v->SetSurface(nullptr);

    // This time the load throws. The exception must not come out of ReloadKeyImages; the window
    // posts a message to itself instead, and the error is dealt with when that message is handled.
    keys.failLoad = true;
    window->ReloadKeyImages("1.2");
    std::optional<WindowMessage> posted = TakePostedMessage(handle);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->message, kKeyImageLoadFailedMessage);
    window.reset();
    DestroyWindowHandle(handle);
}

// The MPR tool's refusals, each shown and leaving the layout; background work paused and resumed
// around every use, whatever the outcome.
TEST_F(WindowFixture, TheMprToolRefusesWhatItCannotReformat) {
    struct MprHost : FakeHost {
        using FakeHost::FakeHost;
        void PauseBackgroundWork() override { log.calls.push_back("pause"); }
        void ResumeBackgroundWork() override { log.calls.push_back("resume"); }
    } mprHost(log);
    window = std::make_unique<SeriesWindow>(&tree, nullptr, &mprHost, 1);
    struct Case {
        std::string modality;
        int images;
        bool select;
        std::string message;
    };
    // Each refused row breaks a single rule: the modality for US, the number of images for the CT
    // with 2, the selection for the last CT. The PT row has exactly the required 3 images and
    // passes all three checks, so it gets as far as making room.
    const std::vector<Case> cases = {
        {"US", 5, true, "Series must either be MR or CT for the MPR tool to function correctly."},
        {"CT", 2, true, "Series must contain at least 3 images for MPR tool to function correctly."},
        {"CT", 5, false, "Cannot generate MPRs: no selected viewport!"},
        // a PET series passes the checks; without a mouse input the lines cannot be laid
        {"PT", 3, true, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The running number gives each row its own series UID, as the series of the earlier rows
        // stay in the study.
        const std::string uid = "1.2.4." + std::to_string(++n);
        CSeriesNode* series = study->CreateNewSeries(CSeriesNode::SERIES_DICOM, uid);
        series->SetModality(c.modality);
        for (int k = 0; k < c.images; ++k)
            series->AddImage(uid + "." + std::to_string(k), MakeImage(uid + "." + std::to_string(k), 16, 16, 0, 2.0 * k, c.modality));
        ASSERT_TRUE(study->AddSeries(series));
        // The PT row expects a stored AUTO_MPR layout and the others expect none, so each round
        // starts without layouts and with a single pane.
        window->GetLayoutManager().RemoveAllLayouts();
        window->SetSeriesFormat(1, 1, false, true);
        CSeriesSettings* settings = series->GetCurrentSeriesSettings();
        window->GetView(0)->Initialize(settings, false, 0);
        settings->selected = c.select ? 1 : 0;
        log.calls.clear();
        // Starts as true, so the false checked below must have been written by the call itself.
        bool activated = true;
        EXPECT_EQ(window->ActivateMprTool(true, activated), c.message) << c.modality << " " << c.images;
        EXPECT_FALSE(activated);
        EXPECT_EQ(log.calls, (std::vector<std::string>{"pause", "resume"})) << c.modality;
        // a refusal leaves the window as it was; the PET series got its room first
        EXPECT_EQ(window->GetRows() * window->GetColumns(), c.message.empty() ? 4 : 1) << c.modality;
        EXPECT_EQ(window->GetLayoutManager().GetLayout("AUTO_MPR") != nullptr, c.message.empty()) << c.modality;
    }
}

// The screen layout control: a window's grid and its selected view's format read back, presets
// recognised, typed grids corrected into 1x1 .. 4x8.
TEST_F(WindowFixture, TheScreenLayoutReadsTheGridAndTheSelectedViewsFormat) {
    Fill(9);
    window->SetSeriesFormat(3, 3, false, false);
    window->AddSeriesToWindow(false, "");
    // Filling the window selects a view, and this part needs none selected. Panes without settings
    // are stepped over.
    for (int i = 0; i < window->GetViewCount(); ++i)
        if (SeriesView* v = window->GetView(i); v->GetSeriesSettings()) v->GetSeriesSettings()->selected = 0;
    ScreenLayoutState state;
    // A leftover value, which the reading has to overwrite: with no view selected the image format
    // falls back to 1 x 1 with no preset.
    state.imageRows = 3;
    ReadScreenLayout(window.get(), state);
    EXPECT_EQ(state.seriesRows, 3);
    EXPECT_EQ(state.seriesColumns, 3);
    EXPECT_EQ(state.seriesPreset, 0) << "3 x 3 is no preset";
    EXPECT_EQ(std::make_pair(state.imageRows, state.imageColumns), std::make_pair(1, 1)) << "no view selected";
    EXPECT_EQ(state.imagePreset, 0);

    // The grid changes without another filling. Two views are then selected, with 1 x 1 and 2 x 2
    // tiles; the views are gone through in order and the later one sets the result, so the state
    // shows 2 x 2. A 2 x 4 grid is found as preset 5.
    window->SetSeriesFormat(2, 4, false, false);
    SeriesView* last = window->GetViewAt(1, 1);
    window->GetViewAt(0, 0)->GetSeriesSettings()->selected = 1;
    window->GetViewAt(0, 0)->SetTileFormat(1, 1);
    last->GetSeriesSettings()->selected = 1;
    last->SetTileFormat(2, 2);
    ReadScreenLayout(window.get(), state);
    EXPECT_EQ(state.seriesPreset, 5);
    EXPECT_EQ(std::make_pair(state.imageRows, state.imageColumns), std::make_pair(2, 2)) << "the last selected view wins";
    EXPECT_EQ(state.imagePreset, 4);

    const ScreenLayoutState before = state;
    ReadScreenLayout(nullptr, state);
    EXPECT_EQ(state.seriesRows, before.seriesRows) << "no window changes nothing";

    struct Case {
        int rows, columns, wantRows, wantColumns;
        bool corrected;
    };
    // Rows and columns are corrected separately and one correction is enough to set the flag: 0 x
    // 12 becomes 1 x 8 and 5 x 0 becomes 4 x 1. The limits 4 x 8 and 1 x 1 themselves pass
    // unchanged.
    for (const Case& c : {Case{0, 12, 1, 8, true}, Case{4, 8, 4, 8, false}, Case{5, 0, 4, 1, true}, Case{1, 1, 1, 1, false}}) {
        const TypedGrid grid = CorrectGrid(c.rows, c.columns);
        EXPECT_EQ(std::make_tuple(grid.rows, grid.columns, grid.corrected), std::make_tuple(c.wantRows, c.wantColumns, c.corrected))
            << c.rows << " x " << c.columns;
    }
}

// A new series grid puts the window's series back in their order; shrinking and growing again
// loses those the smaller grid had no room for, and the stored arrangement is gone afterwards.
TEST_F(WindowFixture, ANewSeriesGridKeepsTheSeriesInTheirOrder) {
    Fill(4);
    window->SetSeriesFormat(1, 4, false, false);
    window->AddSeriesToWindow(false, "");
    window->LeaveBlank();
    ASSERT_EQ(Shown(0, 3), "1.2.3.13");
    std::vector<std::string> errors;
    auto showError = [&](const KorviaException& e, const std::string& where) { errors.push_back(where + e.GetDetail()); };
    // Going from 1 x 4 to 2 x 2, all four series find a pane because they are put back in order,
    // row by row. Changing the format alone would keep the panes by position and lose 12 and 13.
    ApplySeriesGrid(window.get(), 2, 2, showError);
    EXPECT_EQ(window->GetRows(), 2);
    EXPECT_EQ(window->GetColumns(), 2);
    EXPECT_EQ((std::vector<std::string>{Shown(0, 0), Shown(0, 1), Shown(1, 0), Shown(1, 1)}),
              (std::vector<std::string>{"1.2.3.10", "1.2.3.11", "1.2.3.12", "1.2.3.13"}));
    // The arrangement was stored under this name just for the change, and it must not remain to be
    // restored by a later one.
    EXPECT_EQ(window->GetLayoutManager().GetLayout(kPreLayoutChange), nullptr);
    EXPECT_TRUE(host.graphicsDeleted.empty()) << "series that stay keep their graphics";

    // The 1 x 2 grid has room for 10 and 11; the next change starts from what is shown then, so 12
    // and 13 do not return and their panes stay empty.
    ApplySeriesGrid(window.get(), 1, 2, showError);
    ApplySeriesGrid(window.get(), 2, 2, showError);
    EXPECT_EQ((std::vector<std::string>{Shown(0, 0), Shown(0, 1), Shown(1, 0), Shown(1, 1)}),
              (std::vector<std::string>{"1.2.3.10", "1.2.3.11", "-", "-"}));
    EXPECT_TRUE(errors.empty());

    // A blank window has no arrangement to carry over, so the request is ignored and the 2 x 2
    // grid remains.
    window->SetBlank(true);
    ApplySeriesGrid(window.get(), 1, 1, showError);
    EXPECT_EQ(window->GetRows(), 2) << "a blank window keeps its grid";
}

// The format presets make the first tile current; a typed format keeps the current tile. Views
// not selected keep theirs.
TEST_F(WindowFixture, TheImageFormatReachesTheSelectedViewsOnly) {
    Fill(2);
    window->SetSeriesFormat(1, 2, false, false);
    window->AddSeriesToWindow(false, "");
    window->LeaveBlank();
    SeriesView* chosen = window->GetViewAt(0, 0);
    SeriesView* other = window->GetViewAt(0, 1);
    chosen->GetSeriesSettings()->selected = 1;
    other->GetSeriesSettings()->selected = 0;
    other->SetTileFormat(1, 1);
    chosen->SetTileFormat(2, 2);
    // The current tile is set away from the first one, so the two ways of changing the format can
    // be told apart. The place (1, 1) also exists in the 2 x 4 format and can be kept; the last
    // argument true moves it to (0, 0).
    chosen->SetCurrentTile(1, 1);
    ApplyImageFormat(window.get(), 2, 4, false);
    EXPECT_EQ(std::make_pair(chosen->GetTileRows(), chosen->GetTileColumns()), std::make_pair(2, 4));
    EXPECT_EQ(std::make_pair(chosen->GetCurrentTileRow(), chosen->GetCurrentTileColumn()), std::make_pair(1, 1));
    EXPECT_EQ(std::make_pair(other->GetTileRows(), other->GetTileColumns()), std::make_pair(1, 1));
    ApplyImageFormat(window.get(), 4, 4, true);
    EXPECT_EQ(std::make_pair(chosen->GetCurrentTileRow(), chosen->GetCurrentTileColumn()), std::make_pair(0, 0));
}

namespace {

// The series entries of a menu tree in order, a separator as "|".
void ListEntries(const MenuItem& item, std::vector<std::string>& out) {
    for (const MenuItem& entry : item.items) {
        // A separator is noted only after an entry and not after another separator, so a run of
        // them counts as one and none leads the list. Submenus are walked into the same list.
        // Commands outside 9000 to 9997, such as the close command, are left out.
        if (entry.separator && !out.empty() && out.back() != "|") out.push_back("|");
        else if (entry.popup) ListEntries(entry, out);
        else if (entry.command >= 9000 && entry.command <= 9997) out.push_back(entry.text);
    }
    // Drops a separator with nothing after it. This also runs at the end of each nested call, so a
    // submenu without series entries takes back the separator noted just before it.
    if (!out.empty() && out.back() == "|") out.pop_back();
}

}  // namespace

// A series of a given type, number and name.
class NumberedSeries : public test::TestSeries {
public:
    // Sets the number used for sorting and the name shown from the same arguments: number 2 and
    // UID 2.b give "2: 2.b". The UID in the name tells two series of equal number apart in the
    // expected list.
    NumberedSeries(CStudyNode* study, int type, int number, std::string uid)
        : TestSeries(study, type, uid), number_(number), name_(std::to_string(number) + ": " + uid) {}
    std::string GetDisplayName() const override { return name_; }
    int GetSeriesNumber() const override { return number_; }

private:
    int number_;
    std::string name_;
};

// The series of a study in the view's menu: by type, then number (equal numbers: the later one
// first); display sets set apart by one separator whatever the series before them.
TEST_F(WindowFixture, TheViewMenuOrdersTheSeriesByTypeAndNumber) {
    auto numbered = [&](const std::string& uid, int kind, int number, const std::string& modality = "CT") {
        auto* s = new NumberedSeries(study, kind, number, uid);
        s->SetModality(modality);
        s->AddImage(uid + ".1", MakeImage(uid + ".1"));
        EXPECT_TRUE(study->AddSeries(s));
    };
    // The series go in neither by type nor by number, so a menu that merely kept the order of the
    // tree would fail. The multiframe series has the lowest number of all and is still expected
    // after the plain ones, since the type counts before the number.
    numbered("5.a", CSeriesNode::SERIES_DICOM, 5);
    numbered("1.m", CSeriesNode::SERIES_MULTIFRAME, 1);
    numbered("2.a", CSeriesNode::SERIES_DICOM, 2);
    numbered("2.b", CSeriesNode::SERIES_DICOM, 2);
    // the last series before the display set is an ultrasound one: the separator stays all the same
    numbered("8.u", CSeriesNode::SERIES_DICOM, 8, "US");
    numbered("7.u", CSeriesNode::SERIES_DICOM, 7, "US");
    numbered("3.d", CSeriesNode::SERIES_DISPLAY_SET, 3);
    numbered("4.d", CSeriesNode::SERIES_DISPLAY_SET, 4);
    study->SetSeriesLoaded(true);
    window->SetSeriesFormat(1, 1, false, false);
    window->AddSeriesToWindow(false, "");
    ViewMenu menu;
    BuildViewMenu(*window, window->GetViewAt(0, 0), menu);
    std::vector<std::string> entries;
    ListEntries(menu.root, entries);
    EXPECT_EQ(entries, (std::vector<std::string>{"2: 2.b", "2: 2.a", "5: 5.a", "7: 7.u", "8: 8.u", "1: 1.m", "|", "3: 3.d",
                                                 "4: 4.d"}));
    // each command picks the series it shows
    ASSERT_EQ(menu.series.size(), 8u);
    // Two indexes run side by side, because separators are among the entries but have no place in
    // menu.series. After the separator at index 6, entry 7, "3: 3.d", belongs to place 6.
    for (std::size_t i = 0, shown = 0; i < entries.size(); ++i) {
        if (entries[i] == "|") continue;
        CSeriesNode* s = tree.GetSeries(menu.series[shown].patient, menu.series[shown].study, menu.series[shown].series);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetDisplayName(), entries[i]) << i;
        ++shown;
    }
}

// The images of a view's tiles, the current one first when asked, none without settings.
TEST_F(WindowFixture, AViewsTileImagesComeWithItsCurrentImageFirst) {
    CSeriesNode* series = AddCtSeries("4.4", 3);
    window->SetSeriesFormat(1, 1, false, false);
    window->AddSeriesToWindow(false, "");
    SeriesView* view = window->GetViewAt(0, 0);
    ASSERT_EQ(view->GetSeries(), series);
    view->SetTileFormat(2, 2);
    view->FillTiles();
    view->GetSeriesSettings()->currentImage = 1;
    // The vector starts with a null entry, which must be gone afterwards: collecting replaces the
    // contents.
    std::vector<CImage*> images{nullptr};
    view->CollectTileImages(images, false);
    EXPECT_EQ(images, (std::vector<CImage*>{series->GetImage(0), series->GetImage(1), series->GetImage(2)}));
    // Four tiles but three images, so the empty tile adds nothing. With the flag the current
    // image, index 1, is moved to the front and the others keep their order: 1, 0, 2.
    view->CollectTileImages(images, true);
    EXPECT_EQ(images, (std::vector<CImage*>{series->GetImage(1), series->GetImage(0), series->GetImage(2)}));
    view->DetachSettings();
    view->CollectTileImages(images, true);
    EXPECT_TRUE(images.empty());
}

// A load's priors, offline retrievals, key images and image progress, and the loader's questions
// asked on the manager's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sched.h>
#include <set>
#include <thread>

#include "StudyFakes.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"

namespace korvia::viewer::studies {
namespace {

using test::FakePrompts;
using test::FakeSource;
using test::FakeWindow;
using test::FakeWindows;
using test::Study;

class Load : public ::testing::Test {
protected:
    korvia::test::TempRoot root;
    FakePrompts prompts;
    FakeWindows windows;
    FakeSource source;
    StudyManagerSettings settings;
    std::unique_ptr<StudyManager> manager;

    void Make() {
        manager = std::make_unique<StudyManager>(
            prompts, windows, settings, [] { return 1000u; }, [] { return CivilDate{2024, 5, 10, true}; },
            [](const std::string&) { return std::optional<VolumeSpace>(VolumeSpace{1000, 500}); });
        manager->AddTab(&source);
    }
    void SetUp() override {
        auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
        ASSERT_TRUE(key);
        key->SetString("Storage Dir", root.path().string());
    }
    void TearDown() override {
        manager.reset();
        EXPECT_EQ(source.state.liveObjects, 0) << "every DSX object was deleted";
    }
};

DSXStudyRecord At(DSXStudyRecord r, const char* availability, const char* date, DSXObjectFactory* factory) {
    r.InstanceAvailability = availability;
    r.StudyDate = date;
    r.Factory = factory;
    return r;
}

// Without the study model's loader the manager searches the patient's other studies itself when a
// load waits for them, and forgets the requests once the load is over.
TEST_F(Load, OwnLoaderAddsThePriorsOfAnAwaitedSearch) {
    source.state.studiesByDevice[0] = {Study("1.1", "P1"), Study("0.9", "P1"), Study("5.5", "P5")};
    Make();
    LoadOptions awaited{true, 1, true, {}};
    ASSERT_TRUE(manager->LoadStudies({Study("1.1", "P1")}, &source, false, false, false, false, &awaited));
    std::set<std::string> uids;
    for (const auto& s : windows.Last()->studies) uids.insert(s.StudyInstanceUID);
    EXPECT_EQ(uids, (std::set<std::string>{"1.1", "0.9"})) << "the patient's other study, not another patient's";
    auto& own = dynamic_cast<InlineRelatedStudiesLoader&>(manager->Loader());
    EXPECT_TRUE(own.Requests().empty());
    EXPECT_TRUE(own.Collection(windows.Last()).empty());

    windows.active = nullptr;
    LoadOptions queued{false, 1, true, {}};
    ASSERT_TRUE(manager->LoadStudies({Study("5.5", "P5")}, &source, false, false, false, false, &queued));
    EXPECT_EQ(windows.Last()->studies.size(), 1u) << "searches that nobody waits for are not run on this thread";
}

// Requests go to the study's own source only for the patient's first study of a load, and to
// every other source that asks to be searched, with the devices selected in its list.
TEST_F(Load, RelatedSearchesReachTheSourcesThatAskForThem) {
    FakeSource other;
    other.state.identifier = "{F0000000-0000-4000-8000-000000000002}";
    other.state.withDevices = true;
    other.state.selectedDevices = {2, 5};
    other.state.searchedByOthers = true;
    Make();
    manager->AddTab(&other);
    test::FakeLoader loader;
    manager->SetRelatedStudiesLoader(&loader);
    LoadOptions queued{false, 0, true, {}};
    ASSERT_TRUE(manager->LoadStudies({Study("1.1", "P1"), Study("1.2", "P1")}, &source, false, false, false, false,
                                     &queued));
    EXPECT_EQ(loader.requests,
              (std::vector<std::string>{"pause", "P1 done devices 0", "P1 devices 0", "P1 devices 2", "P1 done devices 0",
                                        "P1 devices 2", "resume"}));
    manager->CancelRelatedStudies(windows.Last());
    EXPECT_EQ(loader.requests.back(), "cancel");
    manager.reset();
    EXPECT_EQ(other.state.liveObjects, 0);
}

// The load waits for offline retrievals before an awaited prior search and at its end, with the
// poller running only while it waits; a cancelled wait ends the load and its window.
TEST_F(Load, OfflineRetrievalsAreAwaitedWithThePollerRunning) {
    source.state.identifier = dsx_source::kStreaming;
    test::FakeRetrievals retrievals;
    windows.retrievals = &retrievals;
    Make();
    manager->retrievalPoller = &retrievals;
    LoadOptions awaited{true, 1, true, {}};
    DSXStudyRecord nearline = At(Study("1.1", "P1"), "NEARLINE", "20240102", nullptr);
    ASSERT_TRUE(manager->LoadStudies({nearline}, &source, false, false, false, false, &awaited));
    EXPECT_EQ(retrievals.log, (std::vector<std::string>{"pause", "request 1.1 NEARLINE streaming first", "resume",
                                                        "wait", "pause", "resume", "wait", "pause", "resume"}));

    source.state.registerAnswer = 1;  // the source wants the study retrieved first
    for (int cancelAt : {1, 2}) {
        SCOPED_TRACE(cancelAt);
        retrievals.log.clear();
        retrievals.waitsBeforeCancel = cancelAt;
        windows.active = nullptr;
        int destroyed = windows.destroyed;
        EXPECT_FALSE(manager->LoadStudies({Study("2.1", "P2")}, &source, false, false, false, false, &awaited));
        EXPECT_EQ(windows.destroyed, destroyed + 1);
        EXPECT_EQ(retrievals.log.at(1), "request 2.1  streaming first");
        EXPECT_EQ(retrievals.log.at(2), "request 2.1 OFFLINE streaming first");
        EXPECT_EQ(retrievals.log.back(), "resume") << "the poller runs again after a cancel";
    }
}

// Before protocols lay out a window the user hears of offline priors of the streaming source that
// the window lacks; Cancel ends the load so they can be brought online first.
TEST_F(Load, OfflinePriorsAreConfirmedBeforeProtocolsAndListedInTheTree) {
    source.state.identifier = dsx_source::kStreaming;
    struct Applicator : HangingProtocolApplicator {
        void Apply(StudyWindow&, int) override { ++applied; }
        int applied = 0;
    } applicator;
    struct Case {
        const char* name;
        std::vector<DSXStudyRecord> found;  // what the loader's search finds
        bool ok;
        int dialogs;
        bool loaded;
    } cases[] = {
        {"nothing found", {}, true, 0, true},
        {"all online", {At(Study("0.1", "P1"), "ONLINE", "20200101", &source)}, true, 0, true},
        {"offline prior, OK", {At(Study("0.1", "P1"), "OFFLINE", "20200101", &source)}, true, 1, true},
        {"offline prior, Cancel", {At(Study("0.1", "P1"), "NEARLINE", "20200101", &source)}, false, 1, false},
    };
    struct Prompts : FakePrompts {
        bool ShowOfflineStudies(unsigned id, const std::vector<DSXStudyRecord>& studies) override {
            EXPECT_EQ(id, 260u);
            shown.push_back(studies.size());
            return ok;
        }
        std::vector<std::size_t> shown;
        bool ok = true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prompts asked;
        asked.ok = c.ok;
        windows = FakeWindows{};
        manager = std::make_unique<StudyManager>(asked, windows, settings);
        manager->AddTab(&source);
        manager->protocolApplicator = &applicator;
        test::FakeLoader loader;
        loader.found = c.found;
        manager->SetRelatedStudiesLoader(&loader);
        applicator.applied = 0;
        LoadOptions options{true, 1, true, {}};
        EXPECT_EQ(manager->LoadStudies({Study("1.1", "P1")}, &source, false, false, false, false, &options), c.loaded);
        EXPECT_EQ(asked.shown, std::vector<std::size_t>(static_cast<std::size_t>(c.dialogs), 1u));
        EXPECT_EQ(applicator.applied, c.loaded ? 1 : 0);
        EXPECT_EQ(windows.windows.empty(), !c.loaded);
        manager.reset();
    }

    // A collection the loader lost is reported, and protocols go on.
    Make();
    std::vector<DSXStudyRecord> lost;
    EXPECT_TRUE(manager->ConfirmOfflinePriors(1, 1, nullptr, lost));
    EXPECT_EQ(prompts.messages.size(), 1u);
    EXPECT_TRUE(manager->ConfirmOfflinePriors(2, 1, nullptr, lost)) << "several studies: nothing to confirm";
    EXPECT_EQ(prompts.messages.size(), 1u);

    // The tree lists the patients' offline streaming studies, oldest first.
    test::FakeLoader loader;
    loader.collection = {At(Study("0.2", "P1"), "OFFLINE", "20210101", &source),
                         At(Study("0.1", "P1"), "NEARLINE", "20200101", &source),
                         At(Study("0.3", "P1"), "ONLINE", "20190101", &source)};
    manager->SetRelatedStudiesLoader(&loader);
    ASSERT_TRUE(manager->LoadStudies({Study("1.1", "P1"), Study("1.2", "")}, &source, false, false, false));
    EXPECT_EQ(windows.Last()->offlinePatients, (std::vector<std::string>{"P1", "U.2"}));
    EXPECT_EQ(windows.Last()->offlineStudies, (std::vector<std::string>{"0.1", "0.2"}));
}

// Key images load for studies of the local and streaming sources; a key-image command hands
// each study's store text to the source; failures reach the window and the work goes on.
TEST_F(Load, KeyImagesLoadWithStoredStudiesAndGoWithTheCommand) {
    test::FakeKeyImages keys;
    keys.failing = "1.2";
    windows.keys = &keys;
    for (const char* id : {dsx_source::kLocalDatabase, dsx_source::kRemoteDevices}) {
        SCOPED_TRACE(id);
        keys.loaded.clear();
        windows = FakeWindows{};
        windows.keys = &keys;
        source.state.identifier = id;
        Make();
        ASSERT_TRUE(manager->LoadStudies({Study("1.1", "P1"), Study("1.2", "P1")}, &source, false, false, false));
        bool local = std::string(id) == dsx_source::kLocalDatabase;
        EXPECT_EQ(keys.loaded, local ? (std::vector<std::string>{"1.1", "1.2"}) : std::vector<std::string>{});
        EXPECT_EQ(windows.Last()->keyImageFailures, local ? 1 : 0);
        EXPECT_EQ(windows.Last()->studies.size(), 2u) << "the study stays open";
    }

    keys.loaded.clear();
    source.state.commands[2].commandId = kCommandKeyImages;
    source.state.commands[2].switches = {0, 1, 0, 0};
    windows = FakeWindows{};
    windows.keys = &keys;
    Make();
    auto* list = manager->CurrentList();
    list->Add(Study("1.1", "P1"), false);
    list->Add(Study("1.2", "P2"), false);
    list->Select(0, true);
    list->Select(1, true);
    manager->RunUserButton(2);
    EXPECT_EQ(source.state.notified, (std::vector<std::pair<int, int>>{{kCommandKeyImages, 2}}));
    EXPECT_EQ(source.state.notifiedTexts, (std::vector<std::string>{"store:1.1", ""}));
    EXPECT_TRUE(windows.windows.empty());
}

// The source's callback says only that an image was handed over; the window counts them against
// the study's images from its series.
TEST_F(Load, ImagesHandedOverFeedTheProgressWindow) {
    struct Window : ProgressWindow {
        void Show() override { log.push_back("show"); }
        void Hide() override { log.push_back("hide"); }
        void SetRange(int, int high) override { log.push_back("of " + std::to_string(high)); }
        void SetPosition(int) override {}
        void SetText(const std::string& t) override {
            if (!t.empty()) last = t;
        }
        void Step() override {}
        bool ProcessMessages() override { return cancel && last == "Loading image 3 of 6"; }
        void ResetCancelled() override {}
        void SetTitle(const std::string& t) override { log.push_back("title " + t); }
        std::vector<std::string> log;
        std::string last;
        bool cancel = false;
    };
    source.state.seriesByStudy["1.1"] = {"1.1.1", "1.1.2"};
    source.state.imageCounts = {{"1.1.1", "4"}, {"1.1.2", "2"}};
    source.state.imagesHandedOver = 6;
    Make();
    Window progress;
    manager->SetProgressWindow(&progress);
    ASSERT_TRUE(manager->LoadStudies({Study("1.1", "P1")}, &source, false, false, false));
    EXPECT_EQ(progress.log, (std::vector<std::string>{"show", "of 6", "hide"}));
    EXPECT_EQ(progress.last, "Loading image 6 of 6");
    EXPECT_EQ(source.state.progressAnswers, std::vector<int>(6, 1));

    progress = Window{};
    progress.cancel = true;
    source.state.progressAnswers.clear();
    windows.active = nullptr;
    ASSERT_TRUE(manager->LoadStudies({Study("1.1", "P1")}, &source, false, false, false));
    EXPECT_EQ(source.state.progressAnswers, (std::vector<int>{1, 1, 0, 1, 1, 1})) << "the third image cancels";

    // A source that does not count its images shows no window; a prior names its patient and date.
    source.state.imageCounts["1.1.2"] = "N/A";
    progress = Window{};
    windows.active = nullptr;
    ASSERT_TRUE(manager->LoadStudies({Study("1.1", "P1")}, &source, false, false, false));
    EXPECT_TRUE(progress.log.empty());
    source.state.imageCounts["1.1.2"] = "2";
    DSXStudyRecord prior = Study("1.1", "P1");
    prior.PatientsName = "DOE^JANE=ideographic";
    source.state.studiesByDevice[0] = {prior};
    test::FakeWindow* window = windows.Last();
    window->studies.clear();
    std::vector<DSXStudyRecord> found;
    EXPECT_EQ(manager->FindAndAddPrevious(window, "P1", &source, found), 1);
    ASSERT_FALSE(progress.log.empty());
    EXPECT_EQ(progress.log.front().rfind("title DOE JANE - ", 0), 0u) << progress.log.front();
}

// A protocol list handed in with the load options is applied as it stands when it holds a
// protocol; otherwise the protocols are chosen by the number of priors.
TEST_F(Load, CallersProtocolListIsAppliedWhenItHoldsAProtocol) {
    struct Applicator : HangingProtocolApplicator {
        void Apply(StudyWindow&, int priors) override { calls.push_back("priors " + std::to_string(priors)); }
        void ApplyList(StudyWindow&, const std::string&, int priors) override {
            calls.push_back("list " + std::to_string(priors));
        }
        std::vector<std::string> calls;
    } applicator;
    Make();
    manager->protocolApplicator = &applicator;
    const char* ns = "xmlns:hp=\"urn:schemas-quenwickkorvia-com:hanging-protocol\"";
    for (std::string list : {std::string("<hp:ProtocolList ") + ns + "><hp:Protocol Name=\"A\"/></hp:ProtocolList>",
                             std::string("<hp:ProtocolList ") + ns + "/>", std::string("<Protocol/>"),
                             std::string("not xml")}) {
        windows.active = nullptr;
        LoadOptions options{true, 0, false, list};
        ASSERT_TRUE(manager->LoadStudies({Study("1.1", "P1")}, &source, false, false, false, false, &options));
    }
    EXPECT_EQ(applicator.calls, (std::vector<std::string>{"list 0", "priors 0", "priors 0", "priors 0"}));
}

// The streaming source's first command opens the selection and marks the new window, whose
// hidden images then load; View clears the mark.
TEST_F(Load, StreamingCommandMarksTheWindowsItOpens) {
    source.state.identifier = dsx_source::kStreaming;
    source.state.commands[0].commandId = 1;
    Make();
    manager->CurrentList()->Add(Study("1.1", "P1"), false);
    manager->CurrentList()->Select(0, true);
    manager->RunUserButton(0);
    ASSERT_EQ(windows.windows.size(), 1u);
    EXPECT_EQ(windows.Last()->streaming, 1);
    EXPECT_EQ(windows.Last()->preloads, 1);
    EXPECT_TRUE(manager->StreamingCommand());
    prompts.answers[906] = StudyPrompts::Answer::Yes;
    manager->OnView();
    EXPECT_EQ(windows.Last()->streaming, 0);
    EXPECT_EQ(windows.Last()->preloads, 0);
    EXPECT_FALSE(manager->StreamingCommand());
}

// The loader's thread asks through a posted message and waits; the manager asks on its own thread,
// applies an unreachable answer to its ignore list and releases the thread.
TEST_F(Load, LoaderQuestionsAreAskedOnTheManagersThread) {
    struct ThreadLoader : test::FakeLoader {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<unsigned> posted;
        bool answered = false;
        void Post(unsigned message) {
            std::unique_lock hold(lock);
            answered = false;
            posted.push_back(message);
            changed.notify_all();
            changed.wait(hold, [&] { return answered; });
        }
        LoaderQuestion PendingQuestion() override {
            std::lock_guard hold(lock);
            return question;
        }
        void Release(const UnreachableAnswer* answer) override {
            std::lock_guard hold(lock);
            released.push_back(answer ? static_cast<int>(answer->choice) : -1);
            answered = true;
            changed.notify_all();
        }
    } loader;
    source.state.withDevices = true;
    Make();
    manager->SetRelatedStudiesLoader(&loader);
    DSXDeviceCtrl* devices = manager->GetTab(0).device.get();
    loader.question.asked = true;
    loader.question.text = "Query failed";
    loader.question.detail = "CLoadReleatedStudiesThread::Run --> no answer";
    loader.question.address = "10.0.0.9";
    loader.question.port = "104";
    loader.question.description = "Archive";
    loader.question.control = devices;
    loader.question.device = 4;
    prompts.unreachableAnswer = {UnreachableAnswer::Wait, 15};

    std::thread worker([&] {
        for (unsigned m : {kLoaderExceptionMessage, kLoaderUnreachableMessage, kLoaderMessageBoxMessage}) loader.Post(m);
    });
    for (int handled = 0; handled < 3; ++handled) {
        unsigned message;
        {
            std::unique_lock hold(loader.lock);
            loader.changed.wait(hold, [&] { return !loader.posted.empty(); });
            message = loader.posted.front();
            loader.posted.pop_front();
        }
        EXPECT_EQ(manager->OnLoaderMessage(message), 0);
    }
    worker.join();
    EXPECT_EQ(prompts.exceptions,
              (std::vector<std::string>{"CLoadReleatedStudiesThread::ShowExceptionDlg: Query failed"}));
    EXPECT_EQ(prompts.unreachable, (std::vector<std::string>{"10.0.0.9|104|Archive"}));
    EXPECT_EQ(prompts.messages, (std::vector<std::string>{"Query failed"}));
    EXPECT_EQ(loader.released, (std::vector<int>{-1, UnreachableAnswer::Wait, -1}));
    EXPECT_TRUE(manager->Ignored().IsIgnored(devices, 4)) << "the answer holds for the manager's own searches too";
}

// The search thread: its queries run beside this thread, which answers its question and adds
// what it found; a stop while it waits for the answer ends it, and the question posted for it
// then asks nothing (nor does a later answer reach anyone).
TEST_F(Load, TheSearchThreadQueriesBesideTheInterfaceAndAStopLeavesNoQuestionBehind) {
    source.state.withDevices = true;
    source.state.unreachable[1] = 1;
    source.state.studiesByDevice[2] = {Study("0.9", "P1")};
    Make();
    std::mutex lock;
    std::condition_variable changed;
    std::deque<unsigned> posted;
    RelatedStudiesThread::Hooks hooks;
    hooks.post = [&](unsigned message) {
        std::lock_guard hold(lock);
        posted.push_back(message);
        changed.notify_all();
    };
    auto next = [&] {
        std::unique_lock hold(lock);
        if (!changed.wait_for(hold, std::chrono::seconds(10), [&] { return !posted.empty(); })) return 0u;
        unsigned m = posted.front();
        posted.pop_front();
        return m;
    };
    RelatedStudiesThread& thread = manager->UseRelatedStudiesThread(hooks);
    FakeWindow* window = static_cast<FakeWindow*>(windows.Create(false));
    DSXDeviceCtrl* devices = manager->GetTab(0).device.get();

    // Stopped while device 1's question waits.
    thread.Queue({window, "P1", &source, devices, {1, 2}, false});
    thread.Start(false);
    ASSERT_EQ(next(), kLoaderUnreachableMessage);
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(manager->OnLoaderMessage(kLoaderUnreachableMessage), 0);
    EXPECT_TRUE(prompts.unreachable.empty()) << "the stale question asks nothing";
    thread.Release(nullptr);  // a late answer finds nobody waiting
    thread.Drain();
    EXPECT_TRUE(window->studies.empty());

    // Started again, the request is searched anew: the question is answered here, device 2's
    // study is added here once the thread has found it.
    prompts.unreachableAnswer = {UnreachableAnswer::ContinueNormally, 15};
    thread.Start(false);
    ASSERT_EQ(next(), kLoaderUnreachableMessage);
    EXPECT_EQ(manager->OnLoaderMessage(kLoaderUnreachableMessage), 0);
    EXPECT_EQ(prompts.unreachable.size(), 1u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thread.IsRunning() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    thread.Drain();
    ASSERT_EQ(window->studies.size(), 1u);
    EXPECT_EQ(window->studies[0].StudyInstanceUID, "0.9");
    EXPECT_EQ(thread.Collection(window).size(), 1u);
    thread.Start(false);
    EXPECT_FALSE(thread.IsRunning()) << "a done request is not searched again";
}

// Found priors are loaded oldest first: date, time and study ID each compared as numbers.
TEST_F(Load, FoundStudiesAreAddedInTheNumericOrderOfDateTimeAndStudyID) {
    auto at = [](const char* uid, const char* date, const char* time, const char* id) {
        DSXStudyRecord r = Study(uid, "P1");
        r.StudyDate = date, r.StudyTime = time, r.StudyID = id;
        return r;
    };
    source.state.studiesByDevice[0] = {at("4", "20240105", "090000", "10"), at("1", "20231212", "235959", "5"),
                                       at("3", "20240105", "090000", "7"), at("2", "20240105", "083000", "99"),
                                       at("0", "", "", "")};
    Make();
    test::FakeWindow window(1);
    std::vector<DSXStudyRecord> found;
    EXPECT_EQ(manager->FindAndAddPrevious(&window, "P1", &source, found), 5);
    std::string order;
    for (const auto& s : window.studies) order += s.StudyInstanceUID;
    EXPECT_EQ(order, "01234") << "study ID 7 before 10, a study without a date first";
}

// The search thread as the waiting box sees it: the lines of each phase, the patient chosen once
// its searches are done and every patient of the window once all are; the thread at idle priority.
TEST_F(Load, TheSearchThreadReportsItsPhasesAndChoosesThePatientsWhenDone) {
    source.state.studiesByDevice[0] = {Study("0.8", "P1"), Study("0.9", "P1")};
    Make();
    std::mutex lock;
    std::vector<std::string> lines;
    RelatedStudiesThread::Hooks hooks;
    hooks.progress = [&](unsigned id, int count) {
        std::lock_guard hold(lock);
        lines.push_back(std::to_string(id) + (count < 0 ? "" : " " + std::to_string(count)));
    };
    RelatedStudiesThread& thread = manager->UseRelatedStudiesThread(hooks);
    FakeWindow* window = static_cast<FakeWindow*>(windows.Create(false));
    thread.Queue({window, "P2", &source, nullptr, {}, true});
    thread.Queue({window, "P1", &source, nullptr, {}, false});
    thread.Start(true);  // no box here: drains until the thread is done
    EXPECT_EQ(window->studies.size(), 2u);
    EXPECT_EQ(lines, (std::vector<std::string>{"510 0", "507", "509", "510 1", "510 2", "508", "535 0", "535 2"}));
    EXPECT_EQ(window->selectedPatients, (std::vector<std::string>{"P1", "*"}));

    // nothing left to search: the window's patients are chosen at once
    window->selectedPatients.clear();
    thread.Start(false);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(window->selectedPatients, std::vector<std::string>{"*"});

    int policy = -1;
    RelatedStudiesThread::Hooks own;
    own.query = [&](const RelatedStudyRequest&, RelatedStudiesThread&) {
        policy = sched_getscheduler(0);
        return std::vector<DSXStudyRecord>{};
    };
    RelatedStudiesThread idle(own);
    idle.Queue({window, "P3", &source, nullptr, {}, false});
    idle.Start(true);
    EXPECT_EQ(policy, SCHED_IDLE);
}

// The search thread keeps a study that its streaming source holds offline out of the tree and
// hands it to the patient's related-study records, where the view menu offers its retrieval; a
// search of the manager's own, on a source without devices, still adds it as it is.
TEST_F(Load, TheSearchThreadHandsStudiesFoundOfflineToThePatientsRecords) {
    source.state.identifier = dsx_source::kStreaming;
    source.state.studiesByDevice[0] = {At(Study("0.8", "P1"), "ONLINE", "20230101", nullptr),
                                       At(Study("0.7", "P1"), "OFFLINE", "20220101", nullptr),
                                       At(Study("0.6", "P1"), "NEARLINE", "20210101", nullptr)};
    Make();
    RelatedStudiesThread& thread = manager->UseRelatedStudiesThread({});
    FakeWindow* window = static_cast<FakeWindow*>(windows.Create(false));
    thread.Queue({window, "P1", &source, nullptr, {}, false});
    thread.Start(true);
    ASSERT_EQ(window->studies.size(), 1u);
    EXPECT_EQ(window->studies[0].StudyInstanceUID, "0.8");
    EXPECT_EQ(window->offlinePatients, std::vector<std::string>{"P1"});
    EXPECT_EQ(window->offlineStudies, (std::vector<std::string>{"0.6", "0.7"})) << "oldest first";

    FakeWindow own(2);
    std::vector<DSXStudyRecord> found;
    EXPECT_EQ(manager->FindAndAddPrevious(&own, "P1", &source, found), 3);
}

}  // namespace
}  // namespace korvia::viewer::studies

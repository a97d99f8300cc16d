// The study manager's controller against a fake source, fake windows and fake prompts.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <sys/stat.h>

#include "StudyFakes.h"
#include "korvia/viewer/studies/LoadProgress.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"

namespace korvia::viewer::studies {
namespace {

using test::FakePrompts;
using test::FakeSource;
using test::FakeWindows;
using test::Study;

// Opens the site's settings key, creating it if needed. It throws when there is no key, so a test
// stops here and does not go on with settings it cannot write or read.
platform::RegistryKey Settings() {
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    if (!key) throw std::runtime_error("no settings key");
    return *key;
}

// Each test first prepares the fakes and settings, then calls Make. The manager works on the fakes
// by reference and is declared after them, so it is destroyed before them. Calling Make again
// stands for a new run of the program against the same fakes and the same stored settings.
class Manager : public ::testing::Test {
protected:
    korvia::test::TempRoot root;
    FakePrompts prompts;
    FakeWindows windows;
    FakeSource source;
    // The manager's clock in milliseconds. It is read through a lambda, so a test moves time
    // forward by changing this member after Make.
    std::uint32_t ticks = 1000;
    // Size first, then free space: 1000 with 500 free is a usage of 50 %.
    VolumeSpace space{1000, 500};
    StudyManagerSettings settings;
    std::unique_ptr<StudyManager> manager;

    void Make() {
        // Today is fixed at 10 May 2024, so date checks don't depend on the day the tests run. The
        // volume answer is the same for whatever path is asked. On a second Make the new manager
        // is built before the old one is destroyed.
        manager = std::make_unique<StudyManager>(
            prompts, windows, settings, [this] { return ticks; }, [] { return CivilDate{2024, 5, 10, true}; },
            [this](const std::string&) { return std::optional<VolumeSpace>(space); });
        manager->AddTab(&source);
    }
    void SetUp() override { Settings().SetString("Storage Dir", root.path().string()); }
    // The manager is destroyed by hand because members outlive TearDown. Objects it still held
    // would otherwise be counted as leaked.
    void TearDown() override {
        manager.reset();
        EXPECT_EQ(source.state.liveObjects, 0) << "every DSX object was deleted";
    }
    // Gives the listed UIDs in sorted order, so tests compare which studies are listed without
    // depending on the order in which they arrived.
    std::vector<std::string> Rows() {
        std::vector<std::string> uids;
        auto* list = manager->CurrentList();
        for (int i = 0; i < list->RowCount(); ++i) uids.push_back(list->Row(i).Record().StudyInstanceUID);
        std::sort(uids.begin(), uids.end());
        return uids;
    }
};

// One query over two selected devices is sent as one question to each. The second argument of
// QueryDevice decides whether the answers replace the list (true) or are added to it (false).
TEST_F(Manager, QueryOverSeveralDevicesSetsTheirNumbersAndAddsNoDuplicates) {
    source.state.withDevices = true;
    source.state.selectedDevices = {3, 7};
    source.state.studiesByDevice[3] = {Study("1.1", "P1"), Study("1.2", "P2")};
    source.state.studiesByDevice[7] = {Study("1.3", "P3")};
    Make();
    ASSERT_TRUE(manager->QueryDevice(&source, true));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1.1", "1.2", "1.3"}));
    auto* list = manager->CurrentList();
    // The row must carry the number of the device that answered, since both devices belong to the
    // same source and the row could not be told apart otherwise.
    EXPECT_EQ(list->Row(list->FindStudyRow("1.3")).Record().DeviceID, 7);
    EXPECT_EQ(source.state.keys.size(), 2u);
    // an added query leaves known studies alone
    source.state.studiesByDevice[7].push_back(Study("1.1", "P1"));
    ASSERT_TRUE(manager->QueryDevice(&source, false));
    ASSERT_TRUE(manager->QueryDevice(&source, false));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1.1", "1.2", "1.3"}));
    EXPECT_NE(manager->Title().find("3"), std::string::npos);
    EXPECT_NE(manager->Title().find("FAKE"), std::string::npos);
}

// A device that fails in the middle of its answers: the studies it gave are listed, the one it
// was giving is not, and the user is told.
TEST_F(Manager, AnAnswerFailedInTheMiddleIsLeftOutAndTheFailureShown) {
    source.state.studiesByDevice[0] = {Study("1.1", "P1"), Study("1.2", "P2"), Study("1.3", "P3")};
    // The row to fail at is counted from zero, so 2 is the third study, 1.3. The two before it are
    // complete and stay.
    source.state.failAtRow = 2;
    Make();
    manager->QueryDevice(&source, true);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1.1", "1.2"}));
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_NE(prompts.messages[0].find("Unable to query device Archive (10.0.0.9:104)"), std::string::npos)
        << prompts.messages[0];
}

// Long answers are read in batches beside the list's filling: every row arrives once, up to the
// one the source failed in the middle of, across the batches' edges.
TEST_F(Manager, ALongAnswerKeepsEveryRowUpToTheOneThatFailed) {
    // kept is the number of studies that must arrive. A failure at row 1025 leaves rows 0 to 1024,
    // which is 1025 studies, and a failAt of -1 means that the source never fails.
    struct Case {
        int rows, failAt;
        std::size_t kept;
    };
    for (const Case& c : {Case{1300, -1, 1300}, Case{1300, 1025, 1025}, Case{1024, 512, 512}, Case{1024, -1, 1024}}) {
        source.state.studiesByDevice[0].clear();
        std::vector<std::string> uids;
        for (int i = 0; i < c.rows; ++i) {
            uids.push_back("1." + std::to_string(10000 + i));
            source.state.studiesByDevice[0].push_back(Study(uids.back(), "P" + std::to_string(i)));
        }
        // Cut before sorting, because kept counts studies in the order the source gives them.
        uids.resize(c.kept);
        std::sort(uids.begin(), uids.end());
        source.state.failAtRow = c.failAt;
        prompts.messages.clear();
        // A new manager for each case, so neither rows nor state of the previous case can add to
        // the count.
        Make();
        manager->QueryDevice(&source, true);
        EXPECT_EQ(Rows(), uids) << c.rows << " rows failing at " << c.failAt;
        EXPECT_EQ(prompts.messages.size(), c.failAt >= 0 ? 1u : 0u) << c.rows << " rows failing at " << c.failAt;
    }
}

// The start date lies one day after the fixture's today of 10 May 2024. The dates are checked
// before anything is sent: the user gets one message and the source sees no query keys.
TEST_F(Manager, InvalidDatesStopTheQuery) {
    source.state.studiesByDevice[0] = {Study("1.1", "P1")};
    Make();
    manager->Fields().useFromDate = true;
    manager->Fields().fromDate = {2024, 5, 11, true};
    EXPECT_FALSE(manager->QueryDevice(&source, true));
    EXPECT_EQ(prompts.messages.size(), 1u);
    EXPECT_TRUE(source.state.keys.empty());
}

// Seven tabs, one from Make and six from here, each with its own source. Fields and SetModality
// work on the tab selected at the moment, so MR set on tab 6 must be absent on tab 0 and still
// there on return.
TEST_F(Manager, TabsKeepTheirOwnFilterAlsoBeyondFive) {
    Make();
    std::vector<std::unique_ptr<FakeSource>> more;
    for (int i = 0; i < 6; ++i) {
        more.push_back(std::make_unique<FakeSource>());
        manager->AddTab(more.back().get());
    }
    manager->SelectTab(6);
    manager->SetModality(kMR, true);
    manager->SelectTab(0);
    EXPECT_FALSE(manager->Fields().modalities[kMR]);
    manager->SelectTab(6);
    EXPECT_TRUE(manager->Fields().modalities[kMR]);
    // The further sources are local to this test and go before TearDown runs. The manager must
    // therefore be destroyed here, while they still exist, and before their objects are counted.
    manager.reset();
    for (auto& s : more) EXPECT_EQ(s->state.liveObjects, 0);
}

// Where the source takes a single modality, setting CT clears the CR set before it; the newer
// choice wins.
TEST_F(Manager, OneModalityOnlyWhereTheSourceAllowsOne) {
    source.state.severalModalities = false;
    Make();
    manager->SetModality(kCR, true);
    manager->SetModality(kCT, true);
    EXPECT_FALSE(manager->Fields().modalities[kCR]);
    EXPECT_TRUE(manager->Fields().modalities[kCT]);
}

// The window needs a patient ID, so an empty one is replaced by the study UID with U in place of
// its first character. This is the value that the study list shows as empty.
TEST_F(Manager, StudyWithoutPatientIDOpensUnderItsSubstitute) {
    Make();
    DSXStudyRecord r = Study("1.2.840.5", "");
    r.Modality = "CT\\SR";
    ASSERT_TRUE(manager->LoadStudies({r}, &source, false, false, true));
    ASSERT_EQ(windows.windows.size(), 1u);
    EXPECT_EQ(windows.Last()->studies.at(0).PatientID, "U.2.840.5");
    // Registering names one modality, the first of "CT\SR". It must also be the first call the
    // source receives.
    EXPECT_EQ(source.state.calls.front(), "register 1.2.840.5 CT 0");
    EXPECT_EQ(windows.Last()->initialized, 1);
}

// A retrieve is recorded as a level and its UIDs. With separate series it is level 2 with the UIDs
// of both series, otherwise level 1 with the study UID alone.
TEST_F(Manager, RetrieveLevelFollowsTheSeparateSeriesSetting) {
    source.state.identifier = dsx_source::kRemoteDevices;
    source.state.seriesByStudy["1.1"] = {"1.1.1", "1.1.2"};
    for (bool separate : {false, true}) {
        settings.retrieveSeparateSeries = separate;
        source.state.retrieves.clear();
        // Without an active window the second round starts as the first did, instead of meeting
        // the study opened before.
        windows.active = nullptr;
        Make();
        ASSERT_TRUE(manager->LoadStudies({Study("1.1", "P1")}, &source, false, false, false));
        ASSERT_EQ(source.state.retrieves.size(), 1u);
        EXPECT_EQ(source.state.retrieves[0].first, separate ? 2 : 1);
        EXPECT_EQ(source.state.retrieves[0].second,
                  separate ? (std::vector<std::string>{"1.1.1", "1.1.2"}) : std::vector<std::string>{"1.1"});
    }
}

// Covers two points of failure, a refusal when the study is registered and a retrieve that doesn't
// start. In both the window made for the study is destroyed again and LoadStudies returns false.
TEST_F(Manager, RefusedOrFailedStudyDestroysTheNewWindow) {
    Make();
    source.state.registerAnswer = 2;
    EXPECT_FALSE(manager->LoadStudies({Study("1.1", "P1")}, &source, false, false, false));
    EXPECT_EQ(windows.destroyed, 1);
    EXPECT_TRUE(windows.windows.empty());
    source.state.registerAnswer = 0;
    source.state.retrieveAnswer = 0;
    bool shownAgain = false;
    // Remembers that the dialog was shown at some point, even if a later call hides it. A plain
    // assignment would keep just the last call.
    manager->showDialog = [&](bool show) { shownAgain = shownAgain || show; };
    EXPECT_FALSE(manager->LoadStudies({Study("1.1", "P1")}, &source, false, false, false));
    EXPECT_EQ(windows.destroyed, 2);
    EXPECT_TRUE(shownAgain);
}

// For a remote source the retrieve is asked for before anything on screen changes. If the device
// refuses, the study being read, the active window and the source's registrations must be as they
// were.
TEST_F(Manager, ARemoteRetrieveRefusedKeepsTheStudyBeingReadAndMakesNoWindow) {
    source.state.identifier = dsx_source::kRemoteDevices;
    Make();
    ASSERT_TRUE(manager->LoadStudies({Study("1.1", "P1")}, &source, false, false, false));
    test::FakeWindow* reading = windows.Last();
    bool shownAgain = false;
    manager->showDialog = [&](bool show) { shownAgain = shownAgain || show; };
    source.state.retrieveAnswer = 0;
    // Yes to question 906 would close the study being read, so the test shows that even a user who
    // agreed loses nothing when the retrieve is refused.
    prompts.answers[906] = StudyPrompts::Answer::Yes;
    // Runs once with the question and once without, as both ways to replace the open study must
    // wait for the device.
    for (bool ask : {true, false}) {
        source.state.calls.clear();
        EXPECT_FALSE(manager->LoadStudies({Study("1.2", "P1")}, &source, false, !ask, ask));
        EXPECT_EQ(windows.closed, 0) << "the study being read stays open";
        ASSERT_EQ(windows.windows.size(), 1u) << "no window is made for the study";
        EXPECT_EQ(windows.active, reading);
        EXPECT_TRUE(shownAgain);
        EXPECT_EQ(std::count_if(source.state.calls.begin(), source.state.calls.end(),
                                [](const std::string& c) { return c.rfind("register", 0) == 0; }),
                  0);
    }
    // Once the device sends, the study replaces the one read, retrieved once.
    source.state.retrieveAnswer = 1;
    source.state.retrieves.clear();
    EXPECT_TRUE(manager->LoadStudies({Study("1.2", "P1")}, &source, false, false, true));
    EXPECT_EQ(windows.closed, 1);
    // The retrieve is made ahead of the window, so opening the study afterwards must not ask the
    // device a second time.
    EXPECT_EQ(source.state.retrieves.size(), 1u);
}

TEST_F(Manager, ARemoteStudyWithoutModalitiesTakesThemFromItsSeries) {
    source.state.identifier = dsx_source::kRemoteDevices;
    source.state.seriesByStudy["1.1"] = {"1.1.1", "1.1.2", "1.1.3"};
    // Two CT series and one SR series must give "CT\SR": each modality once, joined by a backslash
    // in the order of the series.
    source.state.seriesModality = {{"1.1.1", "CT"}, {"1.1.2", "CT"}, {"1.1.3", "SR"}};
    source.state.seriesByStudy["1.2"] = {"1.2.1"};
    // The series says CT while the study record below says MR. A lookup made for a study that
    // already has a modality would show up as CT.
    source.state.seriesModality["1.2.1"] = "CT";
    Make();
    DSXStudyRecord bare = Study("1.1", "P1"), named = Study("1.2", "P1");
    bare.Modality.clear();
    named.Modality = "MR";
    ASSERT_TRUE(manager->LoadStudies({bare, named}, &source, false, false, false));
    ASSERT_EQ(windows.Last()->studies.size(), 2u);
    EXPECT_EQ(windows.Last()->studies[0].Modality, "CT\\SR");
    EXPECT_EQ(windows.Last()->studies[1].Modality, "MR") << "what the device said stands";
    // The registration already names CT, so the series have to be asked for before the study is
    // registered.
    EXPECT_EQ(source.state.calls.front(), "register 1.1 CT 0");
}

// Follows the two questions asked when a study is already open. For 906, Cancel leaves everything
// as it is, Yes closes the open study first, and No leads on to 907, where Yes adds the new study
// to the current window.
TEST_F(Manager, AskingTheUserCanCancelCloseOrAdd) {
    Make();
    ASSERT_TRUE(manager->LoadStudies({Study("1.1", "P1")}, &source, false, false, false));
    prompts.answers[906] = StudyPrompts::Answer::Cancel;
    EXPECT_FALSE(manager->LoadStudies({Study("1.2", "P1")}, &source, false, false, true));
    prompts.answers[906] = StudyPrompts::Answer::No;
    prompts.answers[907] = StudyPrompts::Answer::Yes;
    EXPECT_TRUE(manager->LoadStudies({Study("1.2", "P1")}, &source, false, false, true));
    // Adding must reuse the window: still one window, now with two studies.
    EXPECT_EQ(windows.windows.size(), 1u);
    EXPECT_EQ(windows.Last()->studies.size(), 2u);
    prompts.answers[906] = StudyPrompts::Answer::Yes;
    EXPECT_TRUE(manager->LoadStudies({Study("1.3", "P1")}, &source, false, false, true));
    EXPECT_EQ(windows.closed, 1);
    // After Yes to 906 the open window is closed and the new one holds study 1.3 alone, not the
    // two read before.
    EXPECT_EQ(windows.Last()->studies.size(), 1u);
}

// The loader is paused while the studies open and resumed at the end. Requests for priors are
// queued in between, and "start wait" appears just when a single study is opened with protocols
// on.
TEST_F(Manager, PriorsAwaitedOnlyForOneStudyWithProtocols) {
    Make();
    test::FakeLoader loader;
    manager->SetRelatedStudiesLoader(&loader);
    LoadOptions one{true, 2, true, {}};
    ASSERT_TRUE(manager->LoadStudies({Study("1.1", "P1")}, &source, false, false, false, true, &one));
    EXPECT_EQ(loader.requests, (std::vector<std::string>{"pause", "P1 done devices 0", "P1 devices 0", "start wait",
                                                         "resume"}));
    loader.requests.clear();
    windows.active = nullptr;
    // The same options with protocols off. The priors are still requested, but nothing waits for
    // them.
    LoadOptions off{false, 2, true, {}};
    ASSERT_TRUE(manager->LoadStudies({Study("1.2", "P1")}, &source, false, false, false, true, &off));
    EXPECT_EQ(loader.requests, (std::vector<std::string>{"pause", "P1 done devices 0", "P1 devices 0", "resume"}))
        << "queued without waiting";

    loader.requests.clear();
    windows.active = nullptr;
    // No options are passed to the load below, so the manager's own protocol setting and number of
    // priors apply.
    manager->hangingProtocols = true;
    manager->numberOfPriors = 2;
    auto* list = manager->CurrentList();
    list->Add(Study("2.1", "P2"), false);
    list->Add(Study("2.2", "P3"), false);
    list->Select(0, true);
    list->Select(1, true);
    ASSERT_TRUE(manager->LoadStudies({Study("2.1", "P2"), Study("2.2", "P3")}, &source, false, false, false));
    // With two studies of two patients, each patient gets the first request alone: no second
    // request for the devices and no waiting, although protocols are on.
    EXPECT_EQ(loader.requests, (std::vector<std::string>{"pause", "P2 done devices 0", "P3 done devices 0", "resume"}));
    EXPECT_EQ(windows.Last()->selectedPatients, (std::vector<std::string>{"P2", "P3"}));
}

// Protocols lay out only a new window of stored studies while the site allows them; a failing
// protocol is reported and the window initialises itself.
TEST_F(Manager, HangingProtocolsLayOutNewWindowsOfStoredStudiesOnly) {
    // Notes the window and the number of priors before it throws, so a failing protocol still
    // counts as applied once.
    struct Applicator : HangingProtocolApplicator {
        void Apply(StudyWindow& window, int priors) override {
            applied.push_back({window.Handle(), priors});
            if (fails) throw KorviaException("no protocol matches");
        }
        std::vector<std::pair<DSXWindow, int>> applied;
        bool fails = false;
    };
    struct Case {
        const char* name;
        bool protocols, addToCurrent, remote, serverDisabled, fails;
        // The expected counts: calls of the applicator, initialisations of the window by itself,
        // and exceptions shown to the user. A protocol that works leaves the second at 0; one that
        // fails gives 1 for all three.
        int applied, initialized, exceptions;
    } cases[] = {
        {"applied", true, false, false, false, false, 1, 0, 0},
        {"protocols off", false, false, false, false, false, 0, 1, 0},
        {"added to the current window", true, true, false, false, false, 0, 1, 0},
        {"remote studies", true, false, true, false, false, 0, 1, 0},
        {"server disabled by the site", true, false, false, true, false, 0, 1, 0},
        {"protocol fails", true, false, false, false, true, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows = FakeWindows{};
        prompts.exceptions.clear();
        // A source with an identifier other than that of the remote devices counts as one with
        // stored studies, which is what the protocols require.
        source.state.identifier = c.remote ? dsx_source::kRemoteDevices : "{F0000000-0000-4000-8000-000000000001}";
        settings.protocolServerDisabled = c.serverDisabled;
        Make();
        Applicator applicator;
        applicator.fails = c.fails;
        manager->protocolApplicator = &applicator;
        int before = 0;
        if (c.addToCurrent) {
            // Opens a window for the next study to be added to. Its own initialisation is
            // remembered in before, so that the count at the end covers the tested load alone.
            ASSERT_TRUE(manager->LoadStudies({Study("0.1", "P0")}, &source, false, false, false));
            before = windows.Last()->initialized;
        }
        LoadOptions options{c.protocols, 3, false, {}};
        // The load must succeed in each case, the failing protocol included: the study is open
        // even if its layout could not be applied.
        ASSERT_TRUE(manager->LoadStudies({Study("1.1", "P1")}, &source, c.addToCurrent, false, false, false, &options));
        ASSERT_EQ(applicator.applied.size(), static_cast<std::size_t>(c.applied));
        if (c.applied) {
            EXPECT_EQ(applicator.applied[0], (std::pair<DSXWindow, int>{windows.Last()->handle, 3}));
        }
        EXPECT_EQ(windows.windows.size(), 1u);
        EXPECT_EQ(windows.Last()->initialized - before, c.initialized);
        ASSERT_EQ(prompts.exceptions.size(), static_cast<std::size_t>(c.exceptions));
        if (c.exceptions) {
            // The user is shown the method's own message and not the applicator's "no protocol
            // matches".
            EXPECT_EQ(prompts.exceptions[0], "CStudyManagerDlg::LoadStudies: Failed to load studies.");
        }
        // The manager points to the applicator, which ends with this round, and works on the
        // windows that the next round replaces. It has to go first.
        manager.reset();
    }
}

// Writes down the calls in the order they come. ProcessMessages is left out of that list and
// merely counted.
struct FakeProgressWindow : ProgressWindow {
    void Show() override { calls.push_back("show"); }
    void Hide() override { calls.push_back("hide"); }
    void SetRange(int l, int h) override { calls.push_back("range " + std::to_string(l) + "-" + std::to_string(h)); }
    void SetPosition(int p) override { calls.push_back("position " + std::to_string(p)); }
    void SetText(const std::string& t) override { calls.push_back("text " + t); }
    void Step() override { calls.push_back("step"); }
    // Reports a cancel on the call whose number is cancelAt, counted from 1. The default of -1 is
    // never reached, so nothing is cancelled unless a test sets it.
    bool ProcessMessages() override { return cancelAt == ++processed; }
    void ResetCancelled() override { calls.push_back("reset"); }
    std::vector<std::string> calls;
    int processed = 0, cancelAt = -1;
};

// Report returns 1 to go on loading and 0 to stop. The window opens at the first report if the
// total is at least five, so that short loads don't make it flash up.
TEST(LoadProgressWindow, ShownFromFiveImagesHiddenAtTheLastOrOnCancel) {
    FakeProgressWindow few;
    LoadProgress quiet(&few);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(quiet.Report(i, 4), 1);
    EXPECT_TRUE(few.calls.empty()) << "four images show nothing";
    // Without a window the total doesn't matter: loading goes on and nothing is shown, even for 50
    // images.
    EXPECT_EQ(LoadProgress(nullptr).Report(1, 50), 1);

    FakeProgressWindow all;
    LoadProgress progress(&all);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(progress.Report(i, 5), 1);
    ASSERT_GE(all.calls.size(), 5u);
    // The first report prepares the window completely before it counts its own image, which is why
    // "step" comes last.
    EXPECT_EQ((std::vector<std::string>(all.calls.begin(), all.calls.begin() + 5)),
              (std::vector<std::string>{"show", "range 0-5", "position 0", "text Loading image 1 of 5", "step"}));
    EXPECT_EQ(std::count(all.calls.begin(), all.calls.end(), "step"), 5);
    EXPECT_EQ(all.calls.back(), "hide");
    EXPECT_EQ(std::count(all.calls.begin(), all.calls.end(), "hide"), 1) << "hidden once, at the last image";

    FakeProgressWindow cancelled;
    // Messages are processed once per report, so the third image is where the cancel is noticed.
    cancelled.cancelAt = 3;
    LoadProgress stopped(&cancelled);
    EXPECT_EQ(stopped.Report(1, 9), 1);
    EXPECT_EQ(stopped.Report(2, 9), 1);
    EXPECT_EQ(stopped.Report(3, 9), 0) << "the user cancelled";
    // Text, position and the cancelled state are put back before the window is hidden. Otherwise
    // the next load would begin with old contents or be cancelled at once.
    EXPECT_EQ((std::vector<std::string>(cancelled.calls.end() - 4, cancelled.calls.end())),
              (std::vector<std::string>{"text ", "position 0", "reset", "hide"}));
}

// A study is selected, yet the source is notified with a count of 0: this command runs once for
// the source as a whole and not for the selection.
TEST_F(Manager, DirectCommandGoesOnceWithoutRecords) {
    source.state.commands[1].commandId = kCommandQueue;
    source.state.commands[1].switches = {1, 1, 1, 1};
    Make();
    manager->CurrentList()->Add(Study("1.1", "P1"), false);
    manager->CurrentList()->Select(0, true);
    manager->RunUserButton(1);
    EXPECT_EQ(source.state.notified, (std::vector<std::pair<int, int>>{{kCommandQueue, 0}}));
}

// A command on studies needs them open, so a hidden window is made for the selected ones and
// destroyed after the command. The source is told the number of studies, here 2.
TEST_F(Manager, StudyCommandsMarkOpenStudiesAndFreeTheirHiddenWindow) {
    source.state.commands[2].commandId = kCommandKeyImages;
    source.state.commands[3].commandId = kCommandShare;
    Make();
    auto* list = manager->CurrentList();
    list->Add(Study("1.1", "P1"), false);
    list->Add(Study("1.2", "P2"), false);
    list->Select(0, true);
    list->Select(1, true);
    manager->RunUserButton(2);
    EXPECT_EQ(source.state.notified, (std::vector<std::pair<int, int>>{{kCommandKeyImages, 2}}));
    EXPECT_TRUE(windows.windows.empty()) << "the hidden window went with the command";
    manager->RunUserButton(3);
    // Sharing is handled by the viewer's own dialog, which gets both selected studies, patient IDs
    // included.
    EXPECT_EQ(prompts.shareDialogs, 1);
    ASSERT_EQ(prompts.shared.size(), 2u);
    EXPECT_EQ(prompts.shared[0].patientID, "P1");
    EXPECT_EQ(source.state.notified.size(), 1u) << "sharing never reaches the source";
}

// Stepping starts from the selected row and doesn't wrap around: there is nothing before row 0 and
// nothing after row 2.
TEST_F(Manager, NextAndPreviousStayInsideTheList) {
    Make();
    auto* list = manager->CurrentList();
    for (const char* uid : {"1", "2", "3"}) list->Add(Study(uid, uid), false);
    list->Select(0, true);
    EXPECT_FALSE(manager->CanStepStudy(-1));
    EXPECT_TRUE(manager->CanStepStudy(1));
    ASSERT_TRUE(manager->LoadStudies({Study("1", "1")}, &source, false, false, false));
    ASSERT_TRUE(manager->OpenAdjacentStudy(1));
    // Opening the neighbour also moves the selection, so that the next step starts from the study
    // now on screen.
    EXPECT_EQ(list->Row(list->Selection().front()).Record().StudyInstanceUID, "2");
    EXPECT_EQ(windows.Last()->studies.at(0).StudyInstanceUID, "2");
    list->SelectOnly(2);
    EXPECT_FALSE(manager->OpenAdjacentStudy(1));
}

// The user chose to wait 15 minutes, which is 15 * 60000 = 900000 ticks. At 899999 the device is
// skipped without a question, and at 900000 the user is asked again.
TEST_F(Manager, IgnoredDeviceIsSkippedForItsMinutesThenAskedAgain) {
    source.state.withDevices = true;
    source.state.selectedDevices = {4};
    source.state.unreachable[4] = 1;
    prompts.unreachableAnswer = {UnreachableAnswer::Wait, 15};
    Make();
    test::FakeWindow window(1);
    std::vector<DSXStudyRecord> found;
    manager->FindAndAddPrevious(&window, "P1", &source, found);
    ASSERT_EQ(prompts.unreachable, (std::vector<std::string>{"10.0.0.9|104|Archive"}));
    ticks += 15 * 60000 - 1;
    manager->FindAndAddPrevious(&window, "P1", &source, found);
    EXPECT_EQ(prompts.unreachable.size(), 1u) << "still ignored";
    ticks += 1;
    manager->FindAndAddPrevious(&window, "P1", &source, found);
    EXPECT_EQ(prompts.unreachable.size(), 2u) << "asked again once the 15 minutes passed";
    // The second answer renews the entry of the device instead of adding another beside it.
    EXPECT_EQ(manager->Ignored().Size(), 1u);
}

// The address ends at the first colon, or at the closing bracket if it starts with one; the
// brackets themselves are dropped. After the port, the rest is the description, with its own
// colons kept. Parts that cannot be found read "Unknown", so a text without a colon gives that for
// all three.
TEST(ServerText, SplitsAtTheColonsAroundThePortAndKeepsAnIpv6HostWhole) {
    const struct {
        const char* text;
        const char* address;
        const char* port;
        const char* description;
    } cases[] = {
        {"10.0.0.9:104:Archive", "10.0.0.9", "104", "Archive"},
        {"[fe80::1]:104:Archive", "fe80::1", "104", "Archive"},
        {"[::1]:11112:East: second floor", "::1", "11112", "East: second floor"},
        {"archive", "Unknown", "Unknown", "Unknown"},
        {"[fe80::1]", "fe80::1", "Unknown", "Unknown"},
        {"", "Unknown", "Unknown", "Unknown"},
    };
    for (const auto& c : cases) {
        LoaderQuestion q;
        SplitServerText(c.text, q);
        // The three parts are compared as one text, so a failure shows the whole split at once.
        EXPECT_EQ(q.address + "|" + q.port + "|" + q.description,
                  std::string(c.address) + "|" + c.port + "|" + c.description)
            << c.text;
    }
}

// Device 4 cannot be reached and the user chooses to work offline. Device 5 has a matching study
// but is no longer asked, and later searches of this manager end before any device is asked.
TEST_F(Manager, WorkingOfflineEndsRemoteSearchesForTheRun) {
    source.state.identifier = dsx_source::kRemoteDevices;
    source.state.withDevices = true;
    source.state.selectedDevices = {4, 5};
    source.state.unreachable[4] = 2;
    source.state.studiesByDevice[5] = {Study("9.9", "P1")};
    prompts.unreachableAnswer = {UnreachableAnswer::WorkOffline, 15};
    Make();
    test::FakeWindow window(1);
    std::vector<DSXStudyRecord> found;
    EXPECT_EQ(manager->FindAndAddPrevious(&window, "P1", &source, found), 0);
    EXPECT_TRUE(manager->StopsNonLocalSearches());
    EXPECT_EQ(source.state.keys.size(), 1u) << "device 5 not asked";
    // The number of keys must stay at 1, so this second search sends no query at all.
    EXPECT_EQ(manager->FindAndAddPrevious(&window, "P1", &source, found), 0);
    EXPECT_EQ(source.state.keys.size(), 1u);
}

// The return value counts the studies added to the window, while found collects all that the
// device gave. With 1.1 already open, two are found and one is added.
TEST_F(Manager, PriorAlreadyInTheWindowIsCollectedButNotAddedAgain) {
    source.state.withDevices = true;
    source.state.selectedDevices = {4};
    source.state.studiesByDevice[4] = {Study("1.1", "P1"), Study("1.2", "P1")};
    Make();
    test::FakeWindow window(1);
    window.studies.push_back(Study("1.1", "P1"));
    std::vector<DSXStudyRecord> found;
    EXPECT_EQ(manager->FindAndAddPrevious(&window, "P1", &source, found), 1);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(window.studies.size(), 2u);
}

// The warning limit is Highwater less five, here 90 - 5 = 85. A usage of 86 is above it and warns;
// 85 is not and clears the note that the warning was shown.
TEST_F(Manager, DiskWarningAboveHighwaterLessFiveAndResetAtOrBelow) {
    Settings().SetDword("Highwater", 90);
    space = {100, 14};  // 86 %
    Make();
    DiskGauge g = manager->CheckDiskUsage();
    EXPECT_EQ(g.usage, 86);
    EXPECT_EQ(prompts.diskWarnings, 1);
    EXPECT_EQ(Settings().GetDword("DiskSpaceWarningInstanceShown"), 1u);
    // The same manager is asked a second time and doesn't warn again. Later steps call Make to
    // stand for a new start of the program.
    manager->CheckDiskUsage();
    EXPECT_EQ(prompts.diskWarnings, 1) << "measured once per run";

    space = {100, 15};  // 85 %
    Make();
    EXPECT_EQ(manager->CheckDiskUsage().usage, 85);
    EXPECT_EQ(prompts.diskWarnings, 1);
    // Clearing the note once usage is down to the limit lets a later rise warn again.
    EXPECT_EQ(Settings().GetDword("DiskSpaceWarningInstanceShown"), 0u);

    // From here the user answers the warning by asking not to see it in future. At 95 % used it
    // appears once more, which makes two in all, and the answer is stored in the settings.
    prompts.silenceDisk = true;
    space = {100, 5};
    Make();
    manager->CheckDiskUsage();
    EXPECT_EQ(Settings().GetDword("DiskSpaceWarningShowFuture"), 0u);
    // Clears the note of the last warning, so that only the user's stored choice can hold back the
    // next one.
    Settings().SetDword("DiskSpaceWarningInstanceShown", 0);
    Make();
    manager->CheckDiskUsage();
    EXPECT_EQ(prompts.diskWarnings, 2) << "silenced for good";
}

// The value would be 0 before and after a needless write, so the content cannot show one. The
// inode can, because writing the key puts a new file in place of the old.
TEST_F(Manager, DiskFlagAlreadyClearIsNotWrittenAgain) {
    Settings().SetDword("DiskSpaceWarningInstanceShown", 0);
    const auto values = Settings().Folder() / "@values";
    struct stat before {};
    ASSERT_EQ(::stat(values.c_str(), &before), 0);
    Make();
    // The fixture's own volume, 500 free of 1000, lies below the limit and takes the path that
    // clears the note.
    EXPECT_EQ(manager->CheckDiskUsage().usage, 50);
    struct stat after {};
    ASSERT_EQ(::stat(values.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the key's values file was not replaced";
    EXPECT_EQ(Settings().GetDword("DiskSpaceWarningInstanceShown"), 0u);
}

// A size of 0 would make the percentage a division by zero. The gauge is marked as not measured
// instead, and without a usage there is nothing to warn about.
TEST_F(Manager, VolumeWithoutSizeShowsNoUsageAndNoWarning) {
    space = {0, 0};
    Make();
    DiskGauge g = manager->CheckDiskUsage();
    EXPECT_FALSE(g.measured);
    EXPECT_EQ(prompts.diskWarnings, 0);
}

}  // namespace
}  // namespace korvia::viewer::studies

namespace korvia::viewer::studies {
namespace {

// The shortcut is the key code kept in reserved1. Two definitions share R and both run, in the
// order of their slots, while the one on Q does not. Each gets the one selected study.
TEST_F(Manager, KeysRunEveryDefinitionWithTheirShortcut) {
    source.state.commands[0].commandId = 41;
    source.state.commands[0].reserved1 = 'R';
    source.state.commands[2].commandId = 42;
    source.state.commands[2].reserved1 = 'R';
    source.state.commands[3].commandId = 43;
    source.state.commands[3].reserved1 = 'Q';
    Make();
    manager->CurrentList()->Add(Study("1.1", "P1"), false);
    manager->CurrentList()->Select(0, true);
    manager->OnKey('R');
    EXPECT_EQ(source.state.notified, (std::vector<std::pair<int, int>>{{41, 1}, {42, 1}}));
    // 13 is the Enter key, which opens the selected study without being defined as a shortcut.
    manager->OnKey(13);
    EXPECT_EQ(windows.windows.size(), 1u) << "Enter views the selection";
}

// View comes first, followed by the commands that have a caption. Slot 1 is left out for its empty
// caption even though it has a command.
TEST_F(Manager, ContextMenuListsViewAndTheDefinedCommands) {
    source.state.commands[0] = {"Retrieve", 2, "", 0, {0, 1, 1, 1}, 0};
    source.state.commands[1] = {"", 3, "", 0, {1, 1, 1, 1}, 1};  // no caption: no item
    source.state.commands[5] = {"Six", 6, "", 0, {0, 0, 0, 0}, 1};
    Make();
    auto* list = manager->CurrentList();
    list->Add(Study("1.1", "P1"), false);
    list->Add(Study("1.2", "P2"), false);
    list->Select(0, true);
    list->Select(1, true);
    auto items = manager->ContextMenu(true);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].command, 1001);
    EXPECT_EQ(items[1].command, 1497);
    // Two studies are selected, so a command for a single study stays in the menu but is greyed.
    // "Six" accepts several and remains enabled.
    EXPECT_FALSE(items[1].enabled) << "one study at a time only";
    // The item IDs don't follow the slot numbers: slot 0 has 1497 and slot 5 has 1523, not 1502.
    // An ID cannot be worked out by adding the slot to the first one.
    EXPECT_EQ(items[2].command, 1523);
    EXPECT_TRUE(items[2].enabled);
}

// With several studies selected, the others take the place of priors: 3 selected gives 3 - 1 = 2,
// and the box is locked. The user's own 4 must not be overwritten, as it comes back once a single
// study is selected.
TEST_F(Manager, PriorsBoxLocksAtTheOtherSelectedStudies) {
    Make();
    manager->hangingProtocols = true;
    manager->numberOfPriors = 4;
    auto* list = manager->CurrentList();
    for (const char* uid : {"1", "2", "3"}) list->Add(Study(uid, uid), false);
    for (int i = 0; i < 3; ++i) list->Select(i, true);
    auto box = manager->Priors();
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.value, 2);
    EXPECT_FALSE(box.editable);
    list->SelectOnly(0);
    box = manager->Priors();
    EXPECT_EQ(box.value, 4);
    EXPECT_TRUE(box.editable);
    // protocols off: the number in use stays in the greyed box
    manager->hangingProtocols = false;
    box = manager->Priors();
    EXPECT_FALSE(box.shown);
    EXPECT_FALSE(box.editable);
    EXPECT_EQ(box.value, 4);
}

// The series are read from the source for the study at the given row, in the order the source
// lists them.
TEST_F(Manager, SeriesRowsOfAStudyAskForTheirImageCount) {
    source.state.seriesByStudy["1.1"] = {"1.1.1", "1.1.2"};
    Make();
    manager->CurrentList()->Add(Study("1.1", "P1"), false);
    auto rows = manager->LoadSeriesRows(0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Record().Tags[DSX_SERIES_INSTANCE_UID], "1.1.2");
    EXPECT_EQ(rows[0].Text(5), "QUERY") << "a source that leaves the count alone shows QUERY";
    // The list has one row, so row 5 doesn't exist and the answer is an empty list instead of an
    // error.
    EXPECT_TRUE(manager->LoadSeriesRows(5).empty());
}

// The options replace the tab's filter and are not merged with it, so the CR set at the start has
// to be gone. Applying them also runs a new query, whose keys show what became of the filter.
TEST_F(Manager, FilterOptionsBecomeTheTabsFilterAndAskTheSourceAgain) {
    Make();
    manager->Fields().modalities[kCR] = true;
    FilterOptionRecord options = manager->CurrentFilterOptions();
    options.modalities = {};
    options.modalities[kCT] = options.modalities[kMR] = true;
    options.dateEnabled = true;
    options.dateIndex = 1;
    // The same day for both ends gives a range of one day, sent as "20240509-20240509".
    options.fromDate = options.toDate = {2024, 5, 9, true};
    manager->ApplyFilterOptions(options);
    ASSERT_EQ(source.state.keys.size(), 1u) << "the source is asked again";
    // Several modalities go into one key, each in quotes and joined by OR.
    EXPECT_EQ(source.state.keys[0].Modality, "'CT' OR 'MR'");
    EXPECT_EQ(source.state.keys[0].StudyDate, "20240509-20240509");
    EXPECT_FALSE(manager->Fields().modalities[kCR]);
    EXPECT_TRUE(manager->Fields().useFromDate && manager->Fields().useToDate);
    EXPECT_EQ(manager->CurrentFilterOptions().dateIndex, 1) << "kept for the profile";
    // without the date part the dates stay and are not used
    options.dateEnabled = false;
    options.fromDate = options.toDate = {2020, 1, 1, true};
    manager->ApplyFilterOptions(options);
    ASSERT_EQ(source.state.keys.size(), 2u);
    // With no date in use both ends of the range are empty, which leaves just the hyphen.
    EXPECT_EQ(source.state.keys[1].StudyDate, "-");
    // The options carried 1 January 2020 while their date part was off. The tab must keep 9 May
    // 2024 and not take over dates that were not enabled.
    EXPECT_EQ(manager->Fields().fromDate, (CivilDate{2024, 5, 9, true}));
}

// The series shown belong to one study row. They may stay as long as that row does and must go,
// together with the selection, when a new filter removes it.
TEST_F(Manager, SeriesListGoesWithTheStudyRowsAFilterRemoves) {
    source.state.studiesByDevice[0] = {Study("1.1", "P1"), Study("1.2", "P2")};
    source.state.seriesByStudy["1.1"] = {"1.1.1", "1.1.2"};
    Make();
    ASSERT_TRUE(manager->QueryDevice(&source, true));
    StudyListModel* list = manager->CurrentList();
    // Loads the series of the study at this row into the list, which also remembers the study's
    // UID.
    manager->ExpandRow(list->FindStudyRow("1.1"));
    list->SelectOnly(list->FindStudyRow("1.1"));
    ASSERT_EQ(list->SeriesRows().size(), 2u);
    EXPECT_EQ(list->SeriesStudy(), "1.1");
    // a query that only adds keeps the study and its series
    ASSERT_TRUE(manager->QueryDevice(&source, false));
    EXPECT_EQ(list->SeriesRows().size(), 2u);
    // the filter now leaves the study out: its series go with it
    source.state.studiesByDevice[0] = {Study("1.2", "P2")};
    ASSERT_TRUE(manager->QueryDevice(&source, true));
    EXPECT_EQ(Rows(), std::vector<std::string>{"1.2"});
    EXPECT_TRUE(list->Selection().empty());
    EXPECT_TRUE(list->SeriesRows().empty());
    // The remembered UID is emptied along with the rows; left behind, it would name a study that
    // is no longer listed.
    EXPECT_EQ(list->SeriesStudy(), "");
    manager->ExpandRow(7);  // no such row
    EXPECT_TRUE(list->SeriesRows().empty());
}

}  // namespace
}  // namespace korvia::viewer::studies

namespace korvia::viewer::studies {
namespace {

// Answers from the statuses a test fills in and writes down the opening, setting and closing calls
// in order. Status questions are counted in asked and are not part of that list.
class FakeStudyInterface : public StudyInterfaceLibrary {
public:
    bool Connected() override { return connected; }
    bool GetStudyStatus(const StudyInfo& s, std::string& status, std::string& user) override {
        // Counted before the lookup, so questions about studies without a status are included.
        ++asked;
        auto it = statuses.find(s.studyUID);
        // For an unknown study the two output texts are left as the caller passed them.
        if (it == statuses.end()) return false;
        status = it->second.first;
        user = it->second.second;
        return true;
    }
    void OnStudyOpen(const StudyInfo& s) override { calls.push_back("open " + s.studyUID + " by " + s.username); }
    void SetStudyStatus(const std::vector<StudyInfo>& s) override { calls.push_back("set " + std::to_string(s.size())); }
    void OnStudyClose(const StudyInfo& s) override { calls.push_back("close " + s.studyUID); }
    std::map<std::string, std::pair<std::string, std::string>> statuses;
    std::vector<std::string> calls;
    bool connected = true;
    int asked = 0;
};

// Filling the list asks once per row, three times here, although just one study has an answer. The
// status and the user are stored in the row's record.
TEST_F(Manager, ListAsksTheStudyInterfaceForEachRowOnlyWhenALibraryIsThere) {
    source.state.studiesByDevice[0] = {Study("1", "P1"), Study("2", "P2"), Study("3", "P3")};
    FakeStudyInterface his;
    his.statuses["2"] = {"Read", "someone"};
    Make();
    manager->studyInterface = &his;
    ASSERT_TRUE(manager->QueryDevice(&source, true));
    EXPECT_EQ(his.asked, 3);
    auto* list = manager->CurrentList();
    EXPECT_EQ(Status(list->Row(list->FindStudyRow("2")).Record()), "Read");
    EXPECT_EQ(User(list->Row(list->FindStudyRow("2")).Record()), "someone");

    // The second query replaces the rows of the first. With no library connected nothing is asked,
    // and the old "Read" must not be carried over into the new rows.
    his.connected = false;
    his.asked = 0;
    ASSERT_TRUE(manager->QueryDevice(&source, true));
    EXPECT_EQ(his.asked, 0) << "no library: no question for any row";
    EXPECT_EQ(Status(list->Row(list->FindStudyRow("2")).Record()), "") << "the status the row had is gone";
    EXPECT_EQ(list->RowCount(), 3);
}

// Before a change the library is asked for the present status of each selected study. Where it
// differs from the row, the user decides whether to go on with that study. Those that remain are
// opened, set together in one call and closed again.
TEST_F(Manager, StatusChangeAsksAboutChangedStudiesAndKeepsThoseHeldByTheViewerUser) {
    source.state.identifier = dsx_source::kLocalDatabase;
    source.state.commands[4] = {"Change Status", 9, "", 0, {0, 1, 0, 0}, 1};
    FakeStudyInterface his;
    Make();
    manager->studyInterface = &his;
    manager->loggedInUser = "reader";
    auto* list = manager->CurrentList();
    for (const char* uid : {"1", "2", "3"}) list->Add(Study(uid, uid), false);
    for (int i = 0; i < 3; ++i) list->Select(i, true);
    // Set after the rows were added, so the rows still have no status and these two studies count
    // as changed.
    his.statuses["2"] = {"In Use", "someone"};  // changed since the list was filled
    his.statuses["3"] = {"In Use", "reader"};   // changed too, and held by this viewer user
    prompts.yes = false;                         // keep study 2 out
    prompts.questions.clear();
    manager->RunUserButton(4);
    // Two questions for three selected studies: study 1 has no new status, so nothing is asked
    // about it.
    ASSERT_EQ(prompts.questions.size(), 2u);
    EXPECT_NE(prompts.questions[0].find("from none to In Use"), std::string::npos) << prompts.questions[0];
    EXPECT_TRUE(source.state.notified.empty()) << "the command never reaches the source";
    // study 3 was refused too (the answer is No for both), so only study 1 goes through
    EXPECT_EQ(his.calls, (std::vector<std::string>{"open 1 by reader", "set 1", "close 1"}));
    EXPECT_EQ(Status(list->Row(list->FindStudyRow("2")).Record()), "In Use") << "the refused row is refreshed";

    his.calls.clear();
    // Now the user agrees, so study 3 goes through. It was in use by reader before the command,
    // and closing it would end a use that the command did not begin.
    prompts.yes = true;
    list->SelectOnly(list->FindStudyRow("3"));
    manager->ChangeStudyStatus();
    EXPECT_EQ(his.calls, (std::vector<std::string>{"open 3 by reader", "set 1"})) << "held by reader: not closed";
}

}  // namespace
}  // namespace korvia::viewer::studies

namespace korvia::viewer::studies {
namespace {

// The filter is compared without regard to case and applies to the family name of either name
// group. Study 1 matches in the first group and study 3 in the second, after the equals sign.
// Study 2 has YAMADA as the given name only and is left out.
TEST_F(Manager, JapaneseNameFilterLooksBeforeAndAfterTheFirstBlank) {
    source.state.studiesByDevice[0] = {Study("1", "P1"), Study("2", "P2"), Study("3", "P3")};
    source.state.studiesByDevice[0][0].PatientsName = "YAMADA^TARO";
    source.state.studiesByDevice[0][1].PatientsName = "TARO^YAMADA";
    source.state.studiesByDevice[0][2].PatientsName = "SUZUKI^HANAKO=YAMADA^TARO";
    // 1041 is the language ID for Japanese and 1033 the one for US English. In English the list
    // keeps whatever the source returned, which is all three studies.
    for (int language : {1041, 1033}) {
        settings.languageId = language;
        Make();
        manager->Fields().familyName = "yamada*";
        ASSERT_TRUE(manager->QueryDevice(&source, true));
        EXPECT_EQ(Rows(), language == 1041 ? (std::vector<std::string>{"1", "3"})
                                           : (std::vector<std::string>{"1", "2", "3"}))
            << language;
    }
}

}  // namespace
}  // namespace korvia::viewer::studies

namespace korvia::viewer::studies {
namespace {

// The profile holds settings for the local exams alone and breaks off there. Reading takes over
// what it finds, reports the first missing element as one exception, and still applies the result
// to the current tab.
TEST_F(Manager, ProfileFilterSettingsReachTheTabsAndErrorsAreShown) {
    Make();
    const std::string text = "<PREFERENCES><OPTIONSFILTERSETTINGS><LOCALEXAMS><CR>0</CR><CT>1</CT></LOCALEXAMS>"
                             "</OPTIONSFILTERSETTINGS></PREFERENCES>";
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "p.xml", nullptr, 0);
    manager->ReloadFilterSettings(doc);
    EXPECT_TRUE(manager->GetTab(0).options.modalities[kCT]) << "what was read before the missing element stays";
    EXPECT_TRUE(manager->Fields().modalities[kCT]) << "the current tab's filter is applied";
    ASSERT_EQ(prompts.exceptions.size(), 1u);
    // Compares the first 43 characters, the length of the method's name, and leaves the rest of
    // the message open.
    EXPECT_EQ(prompts.exceptions[0].substr(0, 43), "CStudyManagerDlg::ReadFilterSettingsFromXML");
    manager->SaveFilterSettings(doc);
    // Saving into the same incomplete document fails too and is shown to the user as a second
    // exception.
    EXPECT_EQ(prompts.exceptions.size(), 2u);
    // The document stays with the caller: the manager reads and changes it but doesn't free it.
    xmlFreeDoc(doc);
}

// A source whose options page changed shows its devices again; another source's refresh, or
// one without a tab, changes nothing.
TEST_F(Manager, ARefreshedSourceShowsItsDevicesAgain) {
    source.state.withDevices = true;
    Make();
    FakeSource other;
    auto refreshes = [&] { return std::count(source.state.calls.begin(), source.state.calls.end(), "refresh devices"); };
    // Taken after Make, since adding the tab may already have refreshed the devices. What counts
    // is the change from here on.
    const auto before = refreshes();
    // This source was never given a tab, so its refresh must not touch the one that has. In the
    // next call the source is right, but it reports no change to its options.
    manager->RefreshSource(&other, true);
    manager->RefreshSource(&source, false);
    EXPECT_EQ(refreshes(), before);
    manager->RefreshSource(&source, true);
    EXPECT_EQ(refreshes(), before + 1);
}

}  // namespace
}  // namespace korvia::viewer::studies

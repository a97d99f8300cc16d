// Offline and nearline retrieval: which requests are queued, the poller's pacing on a clock of
// the test's own, a study brought online and opened, the waiting dialog, and the poller's life
// with its managers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/view/window/OfflineRetrieval.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view::window;

namespace {

// RegisterStudy answers "not ready" until the source is made ready; every call is recorded
// with the poller's clock.
struct Readiness {
    // Guards polls and ready, which the poller's thread and the test's thread both use.
    std::mutex lock;
    std::condition_variable changed;
    bool ready = false;
    std::vector<std::int32_t> polls;
    // Left empty, every poll is recorded at time 0; UseTestClock sets it to the clock the poller
    // runs on.
    std::function<std::int32_t()> clock;
    void Record() {
        std::lock_guard hold(lock);
        polls.push_back(clock ? clock() : 0);
        changed.notify_all();
    }
    // The count is the total since the start, so polls made before the call are included. The
    // limit of ten real seconds turns a poller that never comes into a failed assertion instead of
    // a hang.
    bool WaitForPolls(std::size_t count) {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return polls.size() >= count; });
    }
};

struct PacedHandler : DSXEventHandler {
    Readiness& readiness;
    explicit PacedHandler(Readiness& r) : readiness(r) {}
    int RegisterStudy(const std::string&, const std::string&, int, int, DSXWindow, int, NotifyCallback) override {
        // Record locks the same mutex, which is not recursive, so it has to return before the lock
        // is taken here.
        readiness.Record();
        std::lock_guard hold(readiness.lock);
        // 0 stands for a registered, ready study and 1 for one that is not ready yet.
        return readiness.ready ? 0 : 1;
    }
    int UnregisterStudies(const std::string*, int, int, DSXWindow) override { return 1; }
    int RetrieveItems(void* const*, int, int) override { return 0; }
    int NotifyItems(int, void* const*, int, int, CEncryptInfo*, int) override { return 0; }
};

// Everything but the event handler comes from the fake source, so a study that became ready is
// loaded from the data the fixture put there.
struct PacedFactory : korvia::dsx::FakeDSXFactory {
    Readiness& readiness;
    PacedFactory(korvia::dsx::FakeDSXSource& s, Readiness& r) : FakeDSXFactory(s), readiness(r) {}
    DSXEventHandler* CreateDSXEventHandler() override { return new PacedHandler(readiness); }
};

struct FakeWindows : RetrievalWindows {
    std::mutex lock;
    std::vector<std::string> calls;
    bool answer = true;
    std::vector<WindowHandle> made;
    std::map<WindowHandle, bool> visible;
    std::function<void()> whileWaiting;  // the dialog's loop: drains until ended
    bool waitingEnded = false;
    ~FakeWindows() override {
        for (WindowHandle w : made) DestroyWindowHandle(w);
    }
    void Call(std::string text) {
        std::lock_guard hold(lock);
        calls.push_back(std::move(text));
    }
    bool AskYesNo(const std::string& text) override {
        // Just the first line of the question is kept, which lets a test compare it without the
        // full wording.
        Call("ask " + text.substr(0, text.find('\n')));
        return answer;
    }
    WindowHandle CreateStatusWindow(const StudyRootTags& record) override {
        Call("create " + record.StudyInstanceUID);
        made.push_back(CreateWindowHandle());
        return made.back();
    }
    // Showing and hiding is left out of calls, so the tests can count questions and new windows
    // while visibility is checked on its own.
    void ShowStatusWindow(WindowHandle w, bool show) override { visible[w] = show; }
    bool IsStatusWindowVisible(WindowHandle w) override { return visible[w]; }
    void StatusDone(WindowHandle) override { Call("done"); }
    void DestroyStatusWindow(WindowHandle w) override {
        Call("destroy");
        DestroyWindowHandle(w);
    }
    bool RunWaitingDialog(const std::string&, std::atomic<WindowHandle>& window) override {
        Call("waiting");
        WindowHandle own = CreateWindowHandle();
        // The handle is handed over before the loop runs, so that whoever ends the wait already
        // has a window to address.
        window = own;
        // Cleared on entry, so an end signalled before the dialog opened does not count; the
        // result is true only if EndWaiting came while the loop ran.
        waitingEnded = false;
        if (whileWaiting) whileWaiting();
        DestroyWindowHandle(own);
        return waitingEnded;
    }
    void EndWaiting() override { waitingEnded = true; }
    std::vector<std::string> Calls() {
        // A copy is returned under the lock, since the list can grow while a test looks at it.
        std::lock_guard hold(lock);
        return calls;
    }
};

StudyRootTags Record(DSXObjectFactory* factory, const std::string& uid, const std::string& availability) {
    StudyRootTags r;
    r.Factory = factory;
    r.StudyInstanceUID = uid;
    r.PatientID = "P1";
    r.PatientsName = "Offline^Olga";
    r.Modality = "CT";
    r.InstanceAvailability = availability;
    return r;
}

class OfflineRetrieval : public ::testing::Test {
protected:
    void SetUp() override {
        // A source of this kind has its offline studies queued, as the table in the first test
        // shows; the other tests rely on it.
        source.identifier = dsx_source::kStreaming;
        source.AddStudy("1.2.3", "P1", "CT");
        source.AddSeries("1.2.3", "1.2.3.1", "CT");
        // One study with one series and one image: the test that opens the study expects exactly
        // one DICOM series.
        source.AddImage("1.2.3", "1.2.3.1", "1.2.3.1.1", "CT");
    }
    // The test's clock moves only as far as the poller waits; each wait still gives the pause
    // request a moment.
    void UseTestClock() {
        // The recorder and the poller read the same counter, so the differences between polls are
        // exact however slow the machine is.
        readiness.clock = [this] { return now.load(); };
        PollingThread::Instance().SetClock([this] { return now.load(); }, [this](std::int32_t ms) {
            // A pause request ends the wait early and leaves the time as it was; otherwise the
            // full wait is added at once, so three seconds of pacing take about a millisecond.
            if (PollingThread::Instance().WaitForPauseRequest(1)) return true;
            now += ms;
            return false;
        });
    }
    void TearDown() override {
        // The poller is a single instance that outlives the test, and its clock functions capture
        // this fixture. The thread is stopped first, then the functions are taken away, so that
        // nothing calls into a destroyed object.
        PollingThread::Instance().Stop();
        PollingThread::Instance().SetClock({}, {});
    }
    // A start other than 0 keeps a recorded time apart from the 0 that is noted without a clock.
    std::atomic<std::int32_t> now{5000};
    korvia::dsx::FakeDSXSource source;
    Readiness readiness;
    // Declared after source and readiness because it holds references to both; members are built
    // in this order and destroyed in reverse.
    PacedFactory factory{source, readiness};
    CTree tree;
    // Handed to the managers together with the tree; a test takes it before looking at the tree.
    std::recursive_mutex lock;
    FakeWindows windows;
};

TEST_F(OfflineRetrieval, OnlyOfflineStudiesOfTheRetrievingSourcesAreQueued) {
    korvia::dsx::FakeDSXSource local, trellis, remote;
    local.identifier = dsx_source::kLocalDatabase;
    trellis.identifier = dsx_source::kTrellis;
    remote.identifier = dsx_source::kRemoteDevices;
    korvia::dsx::FakeDSXFactory localFactory(local), trellisFactory(trellis), remoteFactory(remote);
    // Queued are "OFFLINE" and "NEARLINE", in capitals, from a streaming or remote source. Lower
    // case, an empty value, the local database, Trellis or a missing factory each keep a study
    // out.
    struct Case {
        DSXObjectFactory* factory;
        std::string availability;
        bool queued;
    } cases[] = {
        {&factory, "ONLINE", false},        {&factory, "", false},        {&factory, "offline", false},
        {&localFactory, "OFFLINE", false},  {&trellisFactory, "NEARLINE", false}, {nullptr, "OFFLINE", false},
        {&factory, "NEARLINE", true},       {&remoteFactory, "OFFLINE", true},
    };
    for (const Case& c : cases) {
        {
            // A new manager for each case starts with an empty queue, so the same study UID can be
            // used throughout.
            OfflineStudyRetrievalManager manager(&tree, &lock, 0, &windows);
            manager.RequestStudy(Record(c.factory, "1.2.3", c.availability), true, false, false, false, true);
            EXPECT_EQ(manager.FindRetrieval("1.2.3").has_value(), c.queued) << c.availability;
            EXPECT_EQ(windows.Calls().size(), c.queued ? 2u : 0u) << "asked and made a window only when queued";
        }
        // Cleared after the manager's scope has ended, so that calls made while it goes away do
        // not count for the next case.
        windows.calls.clear();
    }
}

TEST_F(OfflineRetrieval, ASecondRequestAsksNothingAndShowsTheWindowAgain) {
    OfflineStudyRetrievalManager manager(&tree, &lock, 0, &windows);
    manager.RequestStudy(Record(&factory, "1.2.3", "OFFLINE"), true, false, false, false, true);
    // The full list is compared: one question, and after it one window.
    ASSERT_EQ(windows.Calls(), (std::vector<std::string>{"ask Patient ID: P1", "create 1.2.3"}));
    WindowHandle status = windows.made.at(0);
    EXPECT_TRUE(windows.visible[status]);
    windows.visible[status] = false;  // the user hid it
    manager.RequestStudy(Record(&factory, "1.2.3", "OFFLINE"), true, false, false, false, true);
    EXPECT_EQ(windows.Calls().size(), 2u) << "nothing asked, nothing made";
    EXPECT_TRUE(windows.visible[status]);
    // The repeated request did not add a second entry for the same UID.
    EXPECT_EQ(manager.CollectRetrievals().size(), 1u);

    // A "No" leaves the queue as it was.
    windows.answer = false;
    // Another UID, since a study already queued would not be asked about at all.
    manager.RequestStudy(Record(&factory, "1.2.4", "OFFLINE"), true, false, false, false, true);
    EXPECT_FALSE(manager.FindRetrieval("1.2.4"));
}

TEST_F(OfflineRetrieval, TheFirstPollComesAtOnceAndTheNextThreeSecondsLater) {
    UseTestClock();
    OfflineStudyRetrievalManager manager(&tree, &lock, 0, &windows);
    manager.RequestStudy(Record(&factory, "1.2.3", "OFFLINE"), false, false, false, false, true);
    // Three polls give the two intervals checked below, for example 5000, 8000 and 11000.
    ASSERT_TRUE(readiness.WaitForPolls(3));
    // With the thread stopped the recorded polls can be read without the lock.
    PollingThread::Instance().Stop();
    // The request starts the poller while it holds the poller's pause, so on a busy machine the
    // new thread may idle a step or two before its first poll; never the three seconds' pace.
    EXPECT_LT(readiness.polls[0] - 5000, kRetrievalPollMs / 10) << "a new entry is polled without delay";
    EXPECT_EQ(readiness.polls[1] - readiness.polls[0], 3000);
    EXPECT_EQ(readiness.polls[2] - readiness.polls[1], 3000) << "polled once per three seconds, not twice";
}

TEST_F(OfflineRetrieval, AReadyStudyIsOpenedAndItsWindowAndTheWaitingDialogHearOfIt) {
    UseTestClock();
    OfflineStudyRetrievalManager manager(&tree, &lock, 0, &windows);
    // Nothing waited for: no dialog at all.
    EXPECT_TRUE(manager.WaitForRetrieval());
    manager.RequestStudy(Record(&factory, "1.2.3", "OFFLINE"), false, true, false, true, false);
    // At least one poll has found the study not ready, so the retrieval is really pending when the
    // dialog opens.
    ASSERT_TRUE(readiness.WaitForPolls(1));
    // The dialog runs until the poller says nobody waits any more. The study comes online once
    // the dialog shows: made ready before, a quick poller could end the wait before it began.
    windows.whileWaiting = [&] {
        {
            // The lock is released before the loop, because the handler needs it to answer the
            // next poll.
            std::lock_guard hold(readiness.lock);
            readiness.ready = true;
        }
        // Real time, not the test's clock: that one jumps ahead with every wait of the poller and
        // would use up the limit at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!windows.waitingEnded && std::chrono::steady_clock::now() < until) {
            // The test's own thread plays the window's message loop; the poller's news takes
            // effect here.
            manager.DrainMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    EXPECT_TRUE(manager.WaitForRetrieval()) << "the dialog ended with OK";
    // Messages posted after the loop saw the end are handled now, before the calls are compared.
    manager.DrainMessages();
    const auto calls = windows.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "waiting"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "done"), calls.end()) << "the status window shows it is done";
    {
        std::lock_guard hold(lock);
        CStudyNode* study = tree.FindStudy("1.2.3");
        ASSERT_TRUE(study) << "the study is in the tree";
        EXPECT_EQ(study->GetDICOMSeriesCount(), 1);
        EXPECT_FALSE(study->IsOffline());
    }
    // Pending and known are different things: the count drops to 0, yet the entry can still be
    // found.
    EXPECT_EQ(manager.CountPending(), 0);
    ASSERT_TRUE(manager.FindRetrieval("1.2.3")) << "a finished entry stays";
}

TEST_F(OfflineRetrieval, ClosingAndTheLastManagerGoneStopThePoller) {
    // Both managers share one set of fake windows, so the visibility of the first one's window
    // shows which manager is active.
    auto first = std::make_unique<OfflineStudyRetrievalManager>(&tree, &lock, 0, &windows);
    auto second = std::make_unique<OfflineStudyRetrievalManager>(&tree, &lock, 0, &windows);
    EXPECT_FALSE(first->ActivateManager()) << "an empty manager starts no thread";
    EXPECT_FALSE(PollingThread::Instance().IsRunning());
    first->RequestStudy(Record(&factory, "1.2.3", "OFFLINE"), false, false, false, false, true);
    EXPECT_TRUE(PollingThread::Instance().IsRunning());
    // The request alone makes its manager the poller's current one; no ActivateManager is needed.
    EXPECT_EQ(PollingThread::Instance().Manager(), first.get());
    // The other window's activation hides this one's windows and shows its own.
    second->ActivateManager();
    EXPECT_FALSE(windows.visible[windows.made.at(0)]);
    first->ActivateManager();
    EXPECT_TRUE(windows.visible[windows.made.at(0)]) << "shown again as it was";
    // The second manager is made current on purpose, so that the close below comes from the one
    // that is not.
    second->ActivateManager();
    // Closing leaves the poller without a manager whichever was current.
    first->CloseStatusDialogs();
    EXPECT_EQ(PollingThread::Instance().Manager(), nullptr);
    EXPECT_EQ(windows.Calls().back(), "destroy");
    // The thread's life hangs on the number of managers: it runs on without a current one and
    // stops when the last is destroyed.
    first.reset();
    EXPECT_TRUE(PollingThread::Instance().IsRunning()) << "another manager lives";
    second.reset();
    EXPECT_FALSE(PollingThread::Instance().IsRunning());
}

}  // namespace

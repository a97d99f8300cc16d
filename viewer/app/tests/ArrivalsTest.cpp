/*
 * Drives the placing of newly arrived images through in-memory fakes, and the event watchers
 * through a real named event. Entries are put into a fake queue, a pass runs over one or more fake
 * windows, and the outcome is read from the study tree, the window's call log, the signal count
 * and the placer's held and overflow lists. The placer keeps state between passes, so several
 * tests run more than one pass and depend on their order. The last test uses no placer: it counts
 * callbacks that arrive while it polls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "korvia/platform/NamedEvent.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/Arrivals.h"
#include "korvia/viewer/contracts/Fakes.h"

using namespace korvia::viewer::app;
using namespace korvia::viewer::contracts;
using namespace korvia::viewer::contracts::fakes;

namespace {

// Reading empties the queue, so whatever is in entries after a pass was written back by the
// placer. Lowering capacity makes Write refuse, which is how the overflow case is forced.
struct FakeQueue : SopQueueAccess {
    std::vector<SopEntry> entries;
    std::size_t capacity = 1024;
    int signals = 0;
    void ReadAll(std::vector<SopEntry>& out) override {
        // Appends to the caller's vector, so entries already in it are kept.
        out.insert(out.end(), entries.begin(), entries.end());
        entries.clear();
    }
    bool Write(const SopEntry& e) override {
        if (entries.size() >= capacity) return false;
        entries.push_back(e);
        return true;
    }
    void SignalNewImage() override { ++signals; }
};

struct Pass : ::testing::Test {
    FakeQueue queue;
    std::vector<std::string> warnings;
    int thumbnails = 0;
    // Filled outlet slots record what they are told: the first collects warnings, the third counts
    // thumbnail updates. The second stays empty here; the test about failing loads fills it on a
    // placer of its own.
    NewImagePlacer placer{queue, ArrivalOutlet{[this](const std::string& t) { warnings.push_back(t); }, {},
                                               [this] { ++thumbnails; }, [](int) {}}};
    FakeTree tree;
    FakeSeriesWindow window{&tree};

    // Looking a study up also creates it, so a bare Study("9.9") is enough to make the window hold
    // that study.
    FakeStudy& Study(const std::string& uid) { return tree.studies[uid]; }
    void Receive(const std::string& study, const std::string& series, const std::string& sop, int source = 1) {
        queue.entries.push_back({study, series, sop, source});
    }
    // An empty list stands for the fixture's own window. The first window in the list is also
    // passed as the separate second argument.
    void Run(std::vector<SeriesWindow*> windows = {}) {
        if (windows.empty()) windows = {&window};
        placer.OnNewImage(windows, windows.front());
    }
};

}  // namespace

TEST_F(Pass, AnEmptyQueueTouchesNothing) {
    Run();
    EXPECT_TRUE(window.log.calls.empty());
    EXPECT_EQ(queue.signals, 0);
}

TEST_F(Pass, AnImageOfAStudyNotYetLoadedComesBackUntilItIsLoaded) {
    Study("1.1").loaded = false;
    Receive("1.1", "1.1.1", "1.1.1.1");
    Run();
    // The pass drained the queue, so the one entry found here was written back, and the single
    // signal asks for another pass.
    ASSERT_EQ(queue.entries.size(), 1u);
    EXPECT_EQ(queue.signals, 1);
    Run();
    EXPECT_EQ(queue.entries.size(), 1u) << "still waiting";
    Study("1.1").loaded = true;
    Run();
    EXPECT_TRUE(queue.entries.empty());
    EXPECT_EQ(Study("1.1").series.size(), 1u);
    // The log is compared whole, so this also proves that the two waiting passes called nothing on
    // the window.
    EXPECT_EQ(window.log.calls, (std::vector<std::string>{"show 1.1.1", "after new series", "study 1.1"}));
    EXPECT_EQ(thumbnails, 1);
}

TEST_F(Pass, AnImageWhoseStudyIsOpenNowhereJoinsAWindowThatOpensItSoonAfterAndIsDroppedLater) {
    Receive("9.9", "9.9.1", "9.9.1.1");
    Run();
    EXPECT_TRUE(queue.entries.empty()) << "not written back to the shared queue";
    EXPECT_EQ(queue.signals, 0);
    ASSERT_EQ(placer.Held().size(), 1u);
    // The window being opened for the study holds it now: the image joins at the next pass.
    Study("9.9");
    Run();
    ASSERT_EQ(Study("9.9").series.size(), 1u);
    EXPECT_TRUE(placer.Held().empty());

    // One no window takes within the grace is let go.
    placer.SetGrace(std::chrono::milliseconds(0));
    // With no grace left, two passes are enough for the image to be gone from both the held list
    // and the queue.
    Receive("8.8", "8.8.1", "8.8.1.1");
    Run();
    Run();
    EXPECT_TRUE(placer.Held().empty());
    EXPECT_TRUE(queue.entries.empty());
}

// An image whose index row is not there yet: tried again without a word, until it lasts.
TEST_F(Pass, AnImageThatCannotBeLoadedYetIsTriedAgainQuietlyAndToldOnlyWhenItLasts) {
    // Throws on the first loads, counting failures down, then loads like the plain fake.
    struct NotYetIndexed : FakeSeries {
        using FakeSeries::FakeSeries;
        void LoadDICOMImage(const std::string& sop) override {
            if (failures > 0) {
                --failures;
                throw korvia::viewer::KorviaException("image query produced no results");
            }
            FakeSeries::LoadDICOMImage(sop);
        }
        int failures = 2;
    };
    std::vector<std::string> shown;
    NewImagePlacer boxed{queue, ArrivalOutlet{{}, [&](const std::string& t) { shown.push_back(t); }, {}, [](int) {}}};
    FakeStudy& study = Study("1.1");
    study.series.push_back(std::make_unique<NotYetIndexed>(kSeriesDICOM, "1.1.1"));
    // The study owns the series through a unique_ptr, so this raw pointer stays valid as long as
    // the element is not removed.
    auto* series = static_cast<NotYetIndexed*>(study.series[0].get());
    Receive("1.1", "1.1.1", "1.1.1.1");
    // With one load per pass, failures goes 2, 1, 0 and the third pass loads the image.
    for (int pass = 0; pass < 3; ++pass) boxed.OnNewImage({&window}, &window);
    EXPECT_TRUE(shown.empty()) << shown.front();
    EXPECT_EQ(series->images, (std::set<std::string>{"1.1.1.1"}));
    EXPECT_TRUE(queue.entries.empty());

    boxed.SetGrace(std::chrono::milliseconds(0));
    // Far more failures than the three passes below can use up, so the load cannot succeed.
    series->failures = 100;
    Receive("1.1", "1.1.1", "1.1.1.2");
    for (int pass = 0; pass < 3; ++pass) boxed.OnNewImage({&window}, &window);
    ASSERT_EQ(shown.size(), 1u) << "told once, then given up";
    EXPECT_EQ(shown[0], "CMainFrame::OnNewImage: image query produced no results");
    EXPECT_TRUE(queue.entries.empty());
}

TEST_F(Pass, ThePresentationGroupWarningComesOncePerStudyAndNeverForOwnImports) {
    window.presentationGroups = true;
    Study("1.1");
    Study("2.2");
    // Source 0 marks the entry that must raise no notice; the other two keep the default 1 and
    // share a study, so one warning is expected for three images.
    Receive("2.2", "2.2.1", "2.2.1.1", 0);
    Receive("1.1", "1.1.1", "1.1.1.1");
    Receive("1.1", "1.1.1", "1.1.1.2");
    Run();
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_FALSE(Study("2.2").noticeShown);
    EXPECT_EQ(Study("1.1").series.at(0)->images.size(), 2u);
    EXPECT_EQ(std::count(window.log.calls.begin(), window.log.calls.end(), "show 1.1.1"), 0)
        << "presentation groups place the series themselves";
}

TEST_F(Pass, ViewsAreRefreshedByTheirSeriesKind) {
    FakeStudy& study = Study("1.1");
    study.series.push_back(std::make_unique<FakeSeries>(kSeriesDICOM, "1.1.1"));
    FakeSeries single(kSeriesSingleframe, "derived", "1.1.1");
    single.images.insert("1.1.1.5");
    FakeSeries multi(kSeriesMultiframe, "mf", "1.1.1", "1.1.1.5");
    FakeSeries other(kSeriesMultiframe, "mf2", "1.1.1", "1.1.1.6");
    FakeSeries mpr(7, "1.1.1");
    for (SeriesRef* s : std::vector<SeriesRef*>{study.series[0].get(), &single, &multi, &other, &mpr, nullptr})
        window.views.push_back(std::make_unique<FakeView>(s));
    Receive("1.1", "1.1.1", "1.1.1.5");
    Run();
    std::vector<int> refreshed;
    for (auto& v : window.views) refreshed.push_back(v->refreshes);
    EXPECT_EQ(refreshed, (std::vector<int>{1, 1, 1, 0, 0, 0}));
}

TEST_F(Pass, AWindowWithoutADocumentNeitherEndsThePassNorQueuesPlacedImagesAgain) {
    FakeSeriesWindow noDocument(nullptr);
    Study("1.1");
    Receive("1.1", "1.1.1", "1.1.1.1");
    // The window without a document comes last here, after the image has been placed; in the
    // second half it comes first, so both orders are covered.
    Run({&window, &noDocument});
    EXPECT_TRUE(queue.entries.empty()) << "the placed image is not written back";
    EXPECT_EQ(queue.signals, 0);

    FakeTree otherTree;
    otherTree.studies["2.2"];
    FakeSeriesWindow later(&otherTree);
    Receive("2.2", "2.2.1", "2.2.1.1");
    Run({&noDocument, &later});
    EXPECT_EQ(otherTree.studies["2.2"].series.size(), 1u) << "windows after it still get their images";
}

TEST_F(Pass, EntriesAFullQueueRefusesAreKeptForTheNextPass) {
    Study("1.1").loaded = false;
    // Room for one entry: "a" is written back and "b" is refused, so "b" must wait in the placer.
    queue.capacity = 1;
    Receive("1.1", "1.1.1", "a");
    Receive("1.1", "1.1.1", "b");
    Run();
    EXPECT_EQ(queue.entries.size(), 1u);
    ASSERT_EQ(placer.Overflow().size(), 1u);
    EXPECT_EQ(placer.Overflow()[0].sopInstanceUID, "b");
    Study("1.1").loaded = true;
    queue.capacity = 1024;
    Run();
    EXPECT_TRUE(placer.Overflow().empty());
    EXPECT_EQ(Study("1.1").series.at(0)->images.size(), 2u);
}

TEST(Watchers, SignalsBecomeCallbacksAndStopTakesAboutASecond) {
    korvia::test::TempRoot root;
    // The callbacks run while this thread polls, hence atomics. They and the queue are declared
    // before the watchers, so they are destroyed after them.
    std::atomic<int> images{0}, studies{0};
    FakeQueue drained;
    drained.entries.push_back({"old", "old", "old", 1});
    EventWatchers watchers({[&] { ++studies; }, [&] { ++images; }, {}, {}});
    watchers.Start(&drained);
    EXPECT_TRUE(drained.entries.empty()) << "what was queued before start is not placed";
    auto event = korvia::platform::NamedEvent::Create(kNewImageEvent, korvia::platform::EventReset::Auto);
    ASSERT_TRUE(event);
    ASSERT_TRUE(event->Set());  // an auto-reset event stays set until the watcher takes it
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (images.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // At least one, not exactly one, because the periodic read of the queue can add a callback of
    // its own.
    EXPECT_GE(images.load(), 1);
    EXPECT_EQ(studies.load(), 0);
    // A pulse that finds the watcher busy is lost: the queue is read all the same, each second.
    const int seen = images.load();
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (images.load() == seen && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_GT(images.load(), seen) << "no pass without a signal";
    EXPECT_EQ(studies.load(), 0) << "only the new-image watcher sweeps";
    auto before = std::chrono::steady_clock::now();
    watchers.Stop();
    // The bound leaves slack above the expected second, so a slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));
    EXPECT_FALSE(watchers.Running());
}

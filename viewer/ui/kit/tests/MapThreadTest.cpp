/*
 * Tests the life of a MapThread worker: start, units of work, progress posts, stop, abandonment
 * and failure. Job supplies the units and can hold the worker inside one or make it throw, so that
 * each test meets the worker at a known point. RecordingDialog notes the posts for the test thread
 * to compare. Tests wait on Job's condition variable or poll the state, because the worker runs on
 * its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <mutex>
#include <vector>

#include "korvia/viewer/kit/MapThread.h"

using namespace korvia::viewer::kit;

namespace {

// Records what the worker posts; the posts carry no widget.
struct RecordingDialog : MapThreadDialog {
    // The worker appends to posts while the test reads them, so both sides take the lock, and
    // Posts() hands out a copy.
    std::mutex lock;
    std::vector<std::string> posts;
    std::atomic<int> hiddenNow{0};
    void PostShowHide(bool show) override {
        std::lock_guard<std::mutex> hold(lock);
        posts.push_back(show ? "show" : "hide");
    }
    void PostProgress(std::unique_ptr<ProgressItem> item) override {
        std::lock_guard<std::mutex> hold(lock);
        posts.push_back(item->text + ":" + std::to_string(item->percentage));
    }
    void HideNow() override { ++hiddenNow; }
    std::vector<std::string> Posts() {
        std::lock_guard<std::mutex> hold(lock);
        return posts;
    }
};

// A job of `units` units; the unit `blockAt` waits until released; `throwAt` throws.
class Job : public MapThread {
public:
    Job(int units, bool withDialog, bool report = true)
        : MapThread(withDialog ? std::make_unique<RecordingDialog>() : nullptr), units_(units), report_(report) {}
    // Release comes first, as Stop would otherwise wait for a unit still blocked. Stop belongs
    // here and not only in the base: once this destructor is done, the members and the Step
    // override the worker uses are gone.
    ~Job() override {
        Release();
        Stop();
    }
    void Release() {
        // Flag and notification happen under the lock that WaitInUnit, WaitDone and the blocked
        // unit wait with, so a waiter cannot miss the change between its test and its sleep.
        // released_ stays true, so later blocks pass at once.
        std::lock_guard<std::mutex> hold(lock_);
        released_ = true;
        changed_.notify_all();
    }
    // Waits until the worker is inside the blocking unit, or has ended `runs` runs.
    void WaitInUnit() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return inUnit_; });
    }
    void WaitDone(int runs = 1) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this, runs] { return onDone >= runs; });
    }
    bool Step() override {
        if (done_ == throwAt) throw std::runtime_error("unit failed");
        if (done_ == blockAt) {
            std::unique_lock<std::mutex> hold(lock_);
            inUnit_ = true;
            changed_.notify_all();
            changed_.wait(hold, [this] { return released_; });
        }
        if (done_ >= units_) return false;
        ++steps;
        ++done_;
        return true;
    }
    bool GetProgress(ProgressItem* item) override {
        item->text = "unit " + std::to_string(done_);
        // The max keeps a job of 0 units from dividing by zero. Integer division gives 33, 66 and
        // 100 for three units.
        item->percentage = done_ * 100 / std::max(units_, 1);
        return report_;
    }
    void OnDone() override {
        std::lock_guard<std::mutex> hold(lock_);
        ++onDone;
        changed_.notify_all();
    }
    // Valid only for a job made with a dialog; otherwise Dialog() has nothing to dereference.
    RecordingDialog& Recorded() { return *static_cast<RecordingDialog*>(Dialog()); }

    std::atomic<int> steps{0}, onDone{0};
    int blockAt = -1, throwAt = -1;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool inUnit_ = false, released_ = false;
    int units_;
    int done_ = 0;
    bool report_;
};

// OnDone runs on the worker before it has gone idle, so WaitDone alone does not prove kIdle. The
// bounded loop lets a stuck worker fail the next check and not hang the test.
void WaitIdle(const MapThread& job) {
    for (int i = 0; i < 5000 && job.GetState() != MapThread::kIdle; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(MapThread, AJobWithNothingToDoStillShowsAndHidesItsDialogAndEndsOnce) {
    Job job(0, true);
    job.Start();
    job.WaitDone();
    WaitIdle(job);
    EXPECT_EQ(job.onDone, 1);
    EXPECT_EQ(job.steps, 0);
    EXPECT_EQ(job.Recorded().Posts(), (std::vector<std::string>{"show", "hide"}));
    EXPECT_FALSE(job.IsRunning());
}

TEST(MapThread, ProgressIsPostedAfterEachUnitOnlyWhenTheJobReportsIt) {
    Job reporting(3, true);
    reporting.Start();
    reporting.WaitDone();
    // Reading the posts straight after WaitDone relies on "hide" being posted before OnDone is
    // called.
    EXPECT_EQ(reporting.Recorded().Posts(),
              (std::vector<std::string>{"show", "unit 1:33", "unit 2:66", "unit 3:100", "hide"}));
    Job silent(3, true, false);
    silent.Start();
    silent.WaitDone();
    EXPECT_EQ(silent.Recorded().Posts(), (std::vector<std::string>{"show", "hide"}));
    // without a dialog the job runs all the same
    Job bare(2, false);
    bare.Start();
    bare.WaitDone();
    EXPECT_EQ(bare.steps, 2);
}

TEST(MapThread, StopInTheMiddleOfAUnitLetsItFinishAndCallsOnDoneButNoFurtherStep) {
    Job job(10, true);
    job.blockAt = 2;
    job.Start();
    job.WaitInUnit();
    EXPECT_TRUE(job.IsRunning());
    // starting again while it runs changes nothing
    job.Start();
    // Stop waits for the unit under way, so it needs a thread of its own while this one releases
    // the unit. The release must wait until the state has left kRunning, or the worker could begin
    // a fourth unit.
    auto stopped = std::async(std::launch::async, [&] { job.Stop(); });
    while (job.GetState() == MapThread::kRunning) std::this_thread::yield();
    EXPECT_EQ(job.GetState(), MapThread::kStopRequested);
    job.Release();
    stopped.wait();
    EXPECT_EQ(job.steps, 3) << "the unit under way finished, no other began";
    EXPECT_EQ(job.onDone, 1);
    EXPECT_EQ(job.GetState(), MapThread::kIdle);
    EXPECT_EQ(job.Recorded().Posts().back(), "hide");
}

TEST(MapThread, StopOnAJobThatNeverRanDoesNothing) {
    Job job(1, true);
    job.Stop();
    EXPECT_EQ(job.GetState(), MapThread::kIdle);
    EXPECT_TRUE(job.Recorded().Posts().empty());
}

TEST(MapThread, AWorkerThatIgnoresStopIsLeftToEndAndItsDialogHiddenNotKilled) {
    Job job(5, true);
    job.blockAt = 1;
    // The short limit makes Stop give up while the unit is still blocked, since Release is called
    // only further down.
    job.SetStopLimitMs(300);
    job.Start();
    job.WaitInUnit();
    job.Stop();
    EXPECT_TRUE(job.IsAbandoned());
    EXPECT_EQ(job.Recorded().hiddenNow, 1);
    EXPECT_FALSE(job.IsRunning());
    // no second worker on the same job while the first still works
    job.Start();
    EXPECT_EQ(job.GetState(), MapThread::kStopRequested);
    // the unit ends: the worker leaves without another unit, ends the job and is gone
    job.Release();
    job.WaitDone();
    WaitIdle(job);
    // One unit before the block plus the blocked one, which finishes after its release.
    EXPECT_EQ(job.steps, 2);
    EXPECT_FALSE(job.IsAbandoned());
}

TEST(MapThread, AFailingUnitIsLoggedAndItsDialogHiddenAndTheJobCanRunAgain) {
    Job job(5, true);
    job.throwAt = 1;
    job.Start();
    WaitIdle(job);
    // Three posts are due: "show", the progress of the one finished unit, and "hide". The loop
    // allows for the last arriving after the state is already idle.
    for (int i = 0; i < 2000 && job.Recorded().Posts().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto posts = job.Recorded().Posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front(), "show");
    EXPECT_EQ(posts.back(), "hide") << "a failed job leaves no dialog on the screen";
    EXPECT_EQ(job.onDone, 0);
    EXPECT_EQ(job.GetState(), MapThread::kIdle);
    // No unit number equals -1, so the second run throws nothing. done_ is kept between runs, and
    // the job goes on from its second unit.
    job.throwAt = -1;
    job.Start();
    job.WaitDone(1);
    EXPECT_EQ(job.onDone, 1);
}

// A job run one unit at a time on a worker thread of its own, with an optional progress dialog
// that shows the text and percentage the job reports after each unit and lets the user stop it.
// The worker talks to the dialog only by posting to it; Start, Stop and IsRunning belong to the
// user-interface thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace korvia::viewer::kit {

struct ProgressItem {
    std::string text;
    int percentage = 0;
};

// What the job needs of its dialog. The Post calls come from the worker and must only queue the
// change for the user-interface thread; the others run on that thread.
class MapThreadDialog {
public:
    virtual ~MapThreadDialog() = default;
    virtual void PostShowHide(bool show) = 0;
    virtual void PostProgress(std::unique_ptr<ProgressItem> item) = 0;
    virtual void CentreOnParent() {}
    virtual void HideNow() {}
    // Handles what is waiting for the user-interface thread, so that the dialog keeps being
    // drawn while Stop waits.
    virtual void PumpOnce() {}
};

class MapThread {
public:
    enum State : int { kIdle = 0, kRunning = 1, kStopRequested = 2 };

    // The job owns its dialog; null runs it without one.
    explicit MapThread(std::unique_ptr<MapThreadDialog> dialog = nullptr);
    // Stops the worker and waits for it to end, also when an earlier Stop gave up on it.
    virtual ~MapThread();
    MapThread(const MapThread&) = delete;
    MapThread& operator=(const MapThread&) = delete;

    // One unit of the job; false when there is nothing more to do. Worker thread.
    virtual bool Step() = 0;
    // Fills the record; true when it is to be shown. Worker thread.
    virtual bool GetProgress(ProgressItem* item);
    // Once after the last unit. Worker thread.
    virtual void OnDone() {}

    // Starts the worker unless one runs (or one that was asked to stop has not ended yet).
    void Start();
    // Asks the worker to stop and waits for it, handling the user interface meanwhile. A worker
    // that does not stop within the limit is not killed (it may hold locks of the images it
    // works on): it is logged and left to end on its own, and its dialog is hidden.
    void Stop();
    bool IsRunning() const;
    State GetState() const;

    MapThreadDialog* Dialog() const { return dialog_.get(); }
    // How long Stop waits before it gives up, 10 s by default.
    void SetStopLimitMs(int ms) { stopLimitMs_ = ms; }
    // True after a Stop that gave up on its worker, until that worker ends.
    bool IsAbandoned() const;

private:
    void Run();
    void SetState(State state);
    void JoinEnded();

    std::unique_ptr<MapThreadDialog> dialog_;
    std::thread worker_;
    mutable std::mutex stateLock_;
    std::condition_variable ended_;
    State state_ = kIdle;
    bool workerEnded_ = true;
    bool abandoned_ = false;
    std::recursive_mutex startStopLock_;
    bool stopping_ = false;
    int stopLimitMs_ = 10000;
};

}  // namespace korvia::viewer::kit

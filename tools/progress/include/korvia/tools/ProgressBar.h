// The progress window of the import and rebuild programs: a window thread of its own that the
// working thread feeds with title, text and position, and that the user may cancel. The hand-overs
// go through two automatic-reset named events whose names carry the process id, so two programs
// running at once never share them; every wait is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "korvia/platform/NamedEvent.h"

namespace korvia::tools {

// What the window shows; the window thread reads it, the working thread writes it.
struct ProgressState {
    std::string title, text;
    int low = 0, high = 100, step = 1, position = 0;
    bool cancelEnabled = true;
};

// The window itself, run on the progress thread: `Run` shows it, sets `shown` once it exists and
// returns when it is gone (closed by the user or by `Close`).
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    virtual void Run(const std::function<void()>& shown) = 0;
    virtual void Update(const ProgressState& state) = 0;  // from the working thread
    virtual void Close() = 0;                              // from the working thread
};

class CProgressBar;

class CProgressBar {
public:
    // `window` makes the window on the progress thread; without one the bar keeps its state only
    // (a program started without a display).
    explicit CProgressBar(std::function<std::unique_ptr<ProgressWindow>(CProgressBar&)> window = {});
    ~CProgressBar();
    CProgressBar(const CProgressBar&) = delete;
    CProgressBar& operator=(const CProgressBar&) = delete;

    void Start(const std::string& title, int low, int high, int step, int position);
    // Each setter does nothing and returns 0 once the bar was cancelled; else 1.
    int SetTitle(const std::string& text);
    int SetText(const std::string& text);
    int SetRange(int low, int high);
    int SetStep(int step);
    int SetPos(int position);
    int StepIt();
    int EnableCancel(bool enable);
    bool IsCancelled() const { return cancelled_.load(); }

    // The user's cancel (the window's Cancel button or its closing).
    void Cancel() { cancelled_ = true; }
    ProgressState State() const;
    bool Started() const { return started_; }

    // The names of the two events of this process.
    static std::string CreateEventName();
    static std::string DestroyEventName();
    // How long a hand-over may take before the working thread goes on without the window.
    static constexpr std::chrono::milliseconds kHandOverLimit{10000};

private:
    template <class Change>
    int Apply(Change change);

    std::function<std::unique_ptr<ProgressWindow>(CProgressBar&)> makeWindow_;
    std::optional<platform::NamedEvent> created_, destroyed_;
    std::unique_ptr<ProgressWindow> window_;
    std::thread thread_;
    mutable std::mutex lock_;
    ProgressState state_;
    std::atomic<bool> cancelled_{false};
    bool started_ = false;
};

}  // namespace korvia::tools

#include "korvia/tools/ProgressBar.h"

#include <unistd.h>

namespace korvia::tools {

std::string CProgressBar::CreateEventName() { return "IndexRebuildCreate." + std::to_string(::getpid()); }
std::string CProgressBar::DestroyEventName() { return "IndexRebuildDestroy." + std::to_string(::getpid()); }

CProgressBar::CProgressBar(std::function<std::unique_ptr<ProgressWindow>(CProgressBar&)> window) : makeWindow_(std::move(window)) {
    created_ = platform::NamedEvent::Create(CreateEventName(), platform::EventReset::Auto);
    destroyed_ = platform::NamedEvent::Create(DestroyEventName(), platform::EventReset::Auto);
}

CProgressBar::~CProgressBar() {
    if (thread_.joinable()) {
        if (window_) window_->Close();
        if (destroyed_) destroyed_->Wait(kHandOverLimit);
        thread_.join();
    }
}

void CProgressBar::Start(const std::string& title, int low, int high, int step, int position) {
    if (!started_) {
        started_ = true;
        if (makeWindow_) window_ = makeWindow_(*this);
        if (window_) {
            thread_ = std::thread([this] {
                window_->Run([this] {
                    window_->Update(State());
                    if (created_) created_->Set();
                });
                cancelled_ = true;  // the window is gone: nothing more to show
                if (destroyed_) destroyed_->Set();
            });
            if (created_) created_->Wait(kHandOverLimit);
        }
    }
    SetTitle(title);
    SetRange(low, high);
    SetStep(step);
    SetPos(position);
}

template <class Change>
int CProgressBar::Apply(Change change) {
    if (cancelled_) return 0;
    ProgressState copy;
    {
        std::lock_guard<std::mutex> hold(lock_);
        change(state_);
        copy = state_;
    }
    if (window_) window_->Update(copy);
    return 1;
}

int CProgressBar::SetTitle(const std::string& text) { return Apply([&](ProgressState& s) { s.title = text; }); }
int CProgressBar::SetText(const std::string& text) { return Apply([&](ProgressState& s) { s.text = text; }); }
int CProgressBar::SetRange(int low, int high) {
    return Apply([&](ProgressState& s) {
        s.low = low;
        s.high = high;
    });
}
int CProgressBar::SetStep(int step) { return Apply([&](ProgressState& s) { s.step = step; }); }
int CProgressBar::SetPos(int position) { return Apply([&](ProgressState& s) { s.position = position; }); }
int CProgressBar::StepIt() {
    return Apply([](ProgressState& s) {
        // The control wraps to its low end past the high end, as a progress bar does.
        s.position += s.step;
        if (s.position > s.high) s.position = s.low + (s.position - s.high);
    });
}
int CProgressBar::EnableCancel(bool enable) { return Apply([&](ProgressState& s) { s.cancelEnabled = enable; }); }

ProgressState CProgressBar::State() const {
    std::lock_guard<std::mutex> hold(lock_);
    return state_;
}

}  // namespace korvia::tools

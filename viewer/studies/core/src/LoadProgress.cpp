#include "korvia/viewer/studies/LoadProgress.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace korvia::viewer::studies {

namespace {

// The callback carries a number, not a pointer: each progress is found by its context.
std::mutex registryLock;
std::map<int, LoadProgress*>& Registry() {
    static std::map<int, LoadProgress*> registry;
    return registry;
}
int nextContext = 1;

}  // namespace

LoadProgress::LoadProgress(ProgressWindow* window) : window_(window) {
    std::lock_guard lock(registryLock);
    context_ = nextContext++;
    Registry()[context_] = this;
}

LoadProgress::~LoadProgress() {
    std::lock_guard lock(registryLock);
    Registry().erase(context_);
}

int LoadProgress::Report(int index, int total) {
    // A few images load too fast for a window to help.
    if (!window_ || total < 5) return 1;
    if (index == 1) {
        if (!title_.empty()) window_->SetTitle(title_);
        window_->Show();
        window_->SetRange(0, total);
        window_->SetPosition(0);
    }
    char text[64];
    std::snprintf(text, sizeof text, "Loading image %d of %d", index, total);
    window_->SetText(text);
    window_->Step();
    if (window_->ProcessMessages()) {
        window_->SetText("");
        window_->SetPosition(0);
        window_->ResetCancelled();
        window_->Hide();
        return 0;
    }
    if (index >= total) window_->Hide();
    return 1;
}

void LoadProgress::Begin(std::function<int()> total, const std::string& title) {
    totalOf_ = std::move(total);
    title_ = title;
    index_ = 0;
    total_ = -1;
}

int LoadProgress::ImageHandedOver() {
    if (total_ < 0) total_ = totalOf_ ? totalOf_() : 0;
    // More images than counted (a series grew): the window has gone at the last counted one.
    if (++index_ > total_) return 1;
    return Report(index_, total_);
}

int LoadProgress::Notify(DSXWindow, int context) {
    LoadProgress* progress = nullptr;
    {
        std::lock_guard lock(registryLock);
        auto it = Registry().find(context);
        if (it != Registry().end()) progress = it->second;
    }
    return progress ? progress->ImageHandedOver() : 1;
}

}  // namespace korvia::viewer::studies

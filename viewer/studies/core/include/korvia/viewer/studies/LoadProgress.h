// The progress of a source loading a study's images: the floating progress window shown from the
// first of five or more images, one step per image, hidden at the last or when the user cancels.
// The source's callback says only that one more image was handed over; the count runs here,
// against the study's number of images.
#pragma once

#include <functional>
#include <string>

#include "korvia/dsx/DSXObjectFactory.h"

namespace korvia::viewer::studies {

// The floating progress window; the dialog implements it, the tests fake it.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void SetRange(int low, int high) = 0;
    virtual void SetPosition(int position) = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual void Step() = 0;
    // Handles pending input (Escape, the cancel button); true when the user cancelled.
    virtual bool ProcessMessages() = 0;
    virtual void ResetCancelled() = 0;
    // Names the study whose images load.
    virtual void SetTitle(const std::string& /*title*/) {}
};

class LoadProgress {
public:
    explicit LoadProgress(ProgressWindow* window);
    ~LoadProgress();
    LoadProgress(const LoadProgress&) = delete;
    LoadProgress& operator=(const LoadProgress&) = delete;

    void SetWindow(ProgressWindow* window) { window_ = window; }
    // Image `index` (1-based) of `total` is loading: 0 when the user cancelled the load, else 1.
    int Report(int index, int total);

    // A study's images start loading; `total` is asked once, at the first image handed over.
    void Begin(std::function<int()> total, const std::string& title = {});
    // One more image was handed over: 0 when the user cancelled the load, else 1.
    int ImageHandedOver();

    // What a source's study-open operation gets: the callback and this object's context. The
    // callback is taken on the interface thread, where the window lives.
    static int Notify(DSXWindow window, int context);
    static DSXEventHandler::NotifyCallback Callback() { return &LoadProgress::Notify; }
    int Context() const { return context_; }

private:
    ProgressWindow* window_;
    int context_;
    std::function<int()> totalOf_;
    std::string title_;
    int index_ = 0;
    int total_ = -1;  // not asked yet
};

}  // namespace korvia::viewer::studies

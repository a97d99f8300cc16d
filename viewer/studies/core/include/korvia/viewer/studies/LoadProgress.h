// The progress of a source loading a study's images: the floating progress window shown from the
// first of five or more images, one step per image, hidden at the last or when the user cancels.
#pragma once

#include <string>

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
};

class LoadProgress {
public:
    explicit LoadProgress(ProgressWindow* window) : window_(window) {}
    // Image `index` (1-based) of `total` is loading: 0 when the user cancelled the load, else 1.
    int Report(int index, int total);

private:
    ProgressWindow* window_;
};

}  // namespace korvia::viewer::studies

#include "korvia/viewer/studies/LoadProgress.h"

#include <cstdio>

namespace korvia::viewer::studies {

int LoadProgress::Report(int index, int total) {
    // A few images load too fast for a window to help.
    if (!window_ || total < 5) return 1;
    if (index == 1) {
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

}  // namespace korvia::viewer::studies

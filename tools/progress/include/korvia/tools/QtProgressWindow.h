// The progress window in Qt Widgets, run on the progress bar's own thread with an application
// object of its own; null when there is no display to show it on.
#pragma once

#include <memory>

#include "korvia/tools/ProgressBar.h"

namespace korvia::tools {

// `bar` gets the user's cancel. `cancelCaption` is the button's text.
std::unique_ptr<ProgressWindow> MakeQtProgressWindow(CProgressBar& bar, const char* cancelCaption);

}  // namespace korvia::tools

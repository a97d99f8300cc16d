// Whether a window can be shown: the display that Qt would open for the program answers. Qt ends
// a program with SIGABRT when it does not (an ssh login whose X forward is gone, a cron job with
// a stale DISPLAY), so a program that may show a window asks here before it makes its
// application object, and then works without the window or ends with one sentence.
#pragma once

#include <string>

namespace korvia::platform {

// Why no window can be shown, as the end of a sentence ("the X display \":7\" named by DISPLAY
// does not answer"); empty when one can. Follows Qt's choice of its platform: QT_QPA_PLATFORM
// (each of a list), else Wayland in a Wayland session, else X. A platform that needs no display
// (offscreen, minimal) can always show.
std::string DisplayUnreachableReason();

inline bool DisplayReachable() { return DisplayUnreachableReason().empty(); }

// Exit code of a program that ended because it had nowhere to show its window.
constexpr int kNoDisplayExitCode = 3;

// For a program whose work is its window: when no display answers, prints "<program> cannot
// show its window: <reason>." on the standard error and returns true; the caller then ends with
// kNoDisplayExitCode before it makes its application object.
bool RefuseWithoutDisplay(const char* program);

// For a program that can do its work without a window: when no display answers, prints
// "<program> works on without <what>: <reason>." on the standard error and returns false.
bool DisplayOrWorkWithout(const char* program, const char* what);

}  // namespace korvia::platform

/*
 * Keeps the frame's window in one atomic that posting threads read without a lock, and holds the
 * process's one set of shell pointers.
 */
#include "korvia/viewer/contracts/FrameBus.h"

#include <atomic>

#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer {

namespace {
std::atomic<WindowHandle> frameWindow{0};
}

void SetFrameWindow(WindowHandle window) { frameWindow.store(window); }

WindowHandle GetFrameWindow() { return frameWindow.load(); }

bool PostToFrame(unsigned id, std::uintptr_t wParam, std::intptr_t lParam) {
    // Loaded once, so the zero test and the post use the same handle even if SetFrameWindow runs
    // in between.
    WindowHandle window = frameWindow.load();
    return window != 0 && PostWindowMessage(window, id, wParam, lParam);
}

bool PostCommandToFrame(std::uint16_t command) { return PostToFrame(ids::kCommand, command, 0); }

}  // namespace korvia::viewer

#include "korvia/viewer/contracts/Shell.h"

namespace korvia::viewer::contracts {

ShellObjects& Shell() {
    static ShellObjects objects;
    return objects;
}

}  // namespace korvia::viewer::contracts

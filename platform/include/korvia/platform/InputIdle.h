// Waiting for a started program to be ready for input, the way the suite's first platform waited
// for a new program's message queue: here, for a mapped top-level X11 window of the process.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace korvia::platform {

// The show states a caller may ask for a program's first window (the values of the suite's
// first platform).
enum ShowWindow : int {
    kShowHide = 0,
    kShowNormal = 1,
    kShowMinimized = 2,
    kShowMaximized = 3,
    kShowNoActivate = 4,
    kShowShow = 5,
    kShowMinimize = 6,
    kShowMinNoActive = 7,
    kShowNA = 8,
    kShowRestore = 9,
    kShowDefault = 10,
    kShowForceMinimize = 11,
};

enum class InputIdle {
    Ready,         // a top-level window of the process is mapped
    NoInputQueue,  // a program without windows, or no display to show them: nothing to wait for
    Ended,         // the process ended while it was awaited
    TimedOut,
};

// Whether the process's program draws windows: its executable needs an X11, Wayland or GUI
// toolkit library.
bool IsWindowedProgram(pid_t pid);

// Waits up to `timeout` for a mapped top-level window whose _NET_WM_PID is `pid` on $DISPLAY,
// then puts that window into the state `showWindow` asks for: hidden (withdrawn), minimised
// (iconified) or maximised (through the window manager). Activation choices and the "normal",
// "restore" and "default" states leave the window as the program showed it: focus is the window
// manager's. A program that is not windowed, or no display, gives NoInputQueue at once.
InputIdle WaitForInputIdle(pid_t pid, std::chrono::milliseconds timeout, int showWindow);

}  // namespace korvia::platform

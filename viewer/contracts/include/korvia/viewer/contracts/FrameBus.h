// The way into the main frame from any thread: messages posted to the frame's window are queued
// and handled on the user-interface thread in posting order.
#pragma once

#include <cstdint>

#include "korvia/viewer/WindowMessages.h"

namespace korvia::viewer {

// The frame's window; 0 while no frame exists. Set by the frame on the user-interface thread.
void SetFrameWindow(WindowHandle window);
WindowHandle GetFrameWindow();

// Thread-safe. Queues the message for the frame; false when no frame window exists.
bool PostToFrame(unsigned id, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
// Thread-safe. Posts a command to the frame, as a menu entry would issue it.
bool PostCommandToFrame(std::uint16_t command);

}  // namespace korvia::viewer

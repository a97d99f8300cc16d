// Windows and posted messages without a window system: the viewer's windows register a handle,
// background code posts messages to a handle, and the user-interface thread drains the queue
// (a Qt main window does so from its event loop when the wake hook fires).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "korvia/dsx/DSXRecords.h"

namespace korvia::viewer {

using WindowHandle = DSXWindow;

struct WindowMessage {
    WindowHandle window = 0;
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

inline constexpr unsigned kUserMessage = 0x0400;

// Thread-safe, all of them.
WindowHandle CreateWindowHandle();
void DestroyWindowHandle(WindowHandle window);  // drops its queued messages
bool IsWindow(WindowHandle window);
// False (nothing queued) when the handle is not a live window.
bool PostWindowMessage(WindowHandle window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
// The oldest queued message of any window, or of one window.
std::optional<WindowMessage> TakePostedMessage();
std::optional<WindowMessage> TakePostedMessage(WindowHandle window);
// Called (on the posting thread) after every queued message; empty to remove.
void SetPostedMessageHook(std::function<void()> hook);

}  // namespace korvia::viewer

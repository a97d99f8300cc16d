/* The calls an analysis program loaded into the viewer makes to talk to it. The program finds the
   table with dlsym(RTLD_DEFAULT, "KorviaProgramCallTable"), makes a window whose answers reach its
   receive function, and sends its messages to the viewer's main frame. Pointers stay the
   sender's; an answer arrives before the send returns. User-interface thread only. */
#ifndef KORVIA_VIEWER_PROGRAM_CALLS_H
#define KORVIA_VIEWER_PROGRAM_CALLS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*KorviaProgramReceive)(void* context, uintptr_t code, uint32_t size, const void* data);

typedef struct KorviaProgramCalls {
    uint32_t version; /* 1 */
    uintptr_t (*createWindow)(KorviaProgramReceive receive, void* context);
    void (*destroyWindow)(uintptr_t window);
    /* 0 when the viewer took the message, otherwise the number of the viewer's text that says
       why not (the viewer has shown it). */
    uint32_t (*sendToViewer)(uintptr_t sender, uintptr_t code, uint32_t size, const void* data);
} KorviaProgramCalls;

const KorviaProgramCalls* KorviaProgramCallTable(void);

#ifdef __cplusplus
}

#include <cstdint>
#include <functional>
#include <vector>

namespace korvia::viewer {

// The viewer's side: what a program's message does (empty: refused with text 449).
void SetProgramMessageHandler(std::function<std::uint32_t(std::uintptr_t sender, std::uintptr_t code, std::uint32_t size, const void* data)> handler);
// Calls the window's receive function; false when it is not a program's window.
bool SendToProgramWindow(std::uintptr_t window, std::uintptr_t code, std::uint32_t size, const void* data);
// The windows still open whose receive function lies in the loaded module (a dlopen handle):
// while there are any, the module's code may still be called and must stay loaded.
std::vector<std::uintptr_t> ProgramWindowsOf(void* module);

}  // namespace korvia::viewer
#endif

#endif

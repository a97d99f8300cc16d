#include "korvia/viewer/ProgramCalls.h"

#include <dlfcn.h>
#include <link.h>

#include <map>

#include "korvia/viewer/WindowMessages.h"

namespace korvia::viewer {

namespace {

struct ProgramWindow {
    KorviaProgramReceive receive;
    void* context;
};

struct ProgramCallState {
    std::map<std::uintptr_t, ProgramWindow> windows;
    std::function<std::uint32_t(std::uintptr_t, std::uintptr_t, std::uint32_t, const void*)> handler;
};

ProgramCallState& Calls() {
    static ProgramCallState state;
    return state;
}

std::uintptr_t CreateProgramWindow(KorviaProgramReceive receive, void* context) {
    if (!receive) return 0;
    const WindowHandle window = CreateWindowHandle();
    Calls().windows[window] = {receive, context};
    return window;
}

void DestroyProgramWindow(std::uintptr_t window) {
    if (Calls().windows.erase(window) != 0) DestroyWindowHandle(window);
}

std::uint32_t SendFromProgram(std::uintptr_t sender, std::uintptr_t code, std::uint32_t size, const void* data) {
    // only a program's own window may speak
    if (Calls().windows.count(sender) == 0) return 435;
    return Calls().handler ? Calls().handler(sender, code, size, data) : 449;
}

const KorviaProgramCalls kTable = {1, &CreateProgramWindow, &DestroyProgramWindow, &SendFromProgram};

}  // namespace

void SetProgramMessageHandler(std::function<std::uint32_t(std::uintptr_t, std::uintptr_t, std::uint32_t, const void*)> handler) {
    Calls().handler = std::move(handler);
}

bool SendToProgramWindow(std::uintptr_t window, std::uintptr_t code, std::uint32_t size, const void* data) {
    const auto it = Calls().windows.find(window);
    if (it == Calls().windows.end()) return false;
    const ProgramWindow target = it->second;
    target.receive(target.context, code, size, data);
    return true;
}

std::vector<std::uintptr_t> ProgramWindowsOf(void* module) {
    std::vector<std::uintptr_t> windows;
    link_map* map = nullptr;
    if (!module || ::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return windows;
    for (const auto& [window, w] : Calls().windows) {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<const void*>(w.receive), &info) != 0 &&
            reinterpret_cast<ElfW(Addr)>(info.dli_fbase) == map->l_addr)
            windows.push_back(window);
    }
    return windows;
}

}  // namespace korvia::viewer

extern "C" const KorviaProgramCalls* KorviaProgramCallTable(void) { return &korvia::viewer::kTable; }

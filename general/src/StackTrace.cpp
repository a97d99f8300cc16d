// Return addresses by backtrace(), symbols and lines through elfutils' libdwfl.
#include "korvia/general/StackTrace.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvia/general/Conventions.h"
#include "korvia/general/Log.h"

namespace {

// First argument of the LogPrintf calls below, whichever step failed.
constexpr const char* kTag = "OsmirgetAddrSym";

// Only compared with zero: OsmirgetStackTrace uses it to choose how many leading frames to drop,
// and the value itself is never used as a place to start walking.
uintptr_t framePointer;
enum class Engine { Untried, Ready, Failed };
Engine engine = Engine::Untried;
Dwfl* dwfl;
// Set once a lookup gets past the engine start, even if that lookup then finds no module or
// symbol. OsmircheckDbgHelpDll reports it.
bool answered;

// A null path makes libdwfl search its default debuginfo directories. The callbacks hold the
// address of this variable, so it must live as long as the session.
char* findDebuginfo = nullptr;
const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, &findDebuginfo};

// Opens the libdwfl session on first use and remembers the outcome. The state becomes Failed
// before any work, so each early exit leaves it that way and later calls return false without
// trying again. The modules of the process are reported just this once.
bool startEngine() {
    if (engine != Engine::Untried) return engine == Engine::Ready;
    engine = Engine::Failed;
    dwfl = dwfl_begin(&callbacks);
    if (!dwfl || dwfl_linux_proc_report(dwfl, ::getpid()) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
        LogPrintf(kTag, "ERROR: SymInitialize FAILED with error <%s>", dwfl_errmsg(-1));
        if (dwfl) dwfl_end(dwfl);
        dwfl = nullptr;
        return false;
    }
    engine = Engine::Ready;
    return true;
}

// Names that are not mangled, such as "main", give a nonzero status and come back as they are. The
// demangler allocates its result with malloc, so it is freed here after the copy; freeing null
// does nothing.
std::string demangle(const char* name) {
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && plain ? plain : name;
    std::free(plain);
    return out;
}

// Captures into `out`, leaving out `skip` frames of this library; never inlined, so the count holds.
__attribute__((noinline)) int capture(uintptr_t* out, int maximum, int skip) {
    if (maximum <= 0) return 0;
    // Room for the skipped frames is added on top, so skipping does not shorten the result:
    // maximum 10 with skip 2 asks backtrace for 12.
    std::vector<void*> frames(static_cast<std::size_t>(maximum + skip));
    int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    int stored = 0;
    for (int i = skip; i < n && stored < maximum; ++i) out[stored++] = reinterpret_cast<uintptr_t>(frames[i]);
    asm volatile("" ::: "memory");  // keeps this a real call, not a tail jump
    return stored;
}

}  // namespace

extern "C" {

uintptr_t OsmirsetFramePointer(uintptr_t frame) {
    framePointer = frame;
    return framePointer;
}

// A skip of 2 drops the frames of capture and of this function, so the first address lies in the
// caller. Both must stay real calls for that count to hold, hence noinline and the barrier after
// the call. With a frame pointer set nothing is dropped.
__attribute__((noinline)) int OsmirgetStackTrace(uintptr_t* addresses, int maximum) {
    if (!addresses || maximum <= 0) return 0;
    int n = capture(addresses, maximum, framePointer ? 0 : 2);
    asm volatile("" ::: "memory");
    return n;
}

// Returns 1 with strings the caller must hand to OsmirfreeAddrSym, or 0. The outputs are cleared
// first, so after a failure they can still be passed to the free function. Each output pointer may
// be null.
int OsmirgetAddrSym(uintptr_t address, char** module, char** symbol, uintptr_t* displacement) {
    if (module) *module = nullptr;
    if (symbol) *symbol = nullptr;
    if (displacement) *displacement = 0;
    if (!startEngine()) return 0;
    answered = true;
    Dwfl_Module* mod = dwfl_addrmodule(dwfl, address);
    const char* file = nullptr;
    if (mod) dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, &file, nullptr);
    const char* modName = mod ? dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) : nullptr;
    if (!mod || (!file && !modName)) {
        LogPrintf(kTag, "ERROR: SymGetModuleInfo FAILED with error <%s>", dwfl_errmsg(-1));
        return 0;
    }
    std::string path = file ? file : modName;
    // "/usr/lib/libm.so.6" becomes "libm.so.6". Without a slash find_last_of gives npos, and npos
    // + 1 wraps to 0, which keeps the whole name.
    std::string base = path.substr(path.find_last_of('/') + 1);
    GElf_Off offset = 0;
    GElf_Sym sym{};
    // Besides the name this yields the distance from the symbol's start to the address, which
    // becomes the displacement.
    const char* name = dwfl_module_addrinfo(mod, address, &offset, &sym, nullptr, nullptr, nullptr);
    if (!name) {
        LogPrintf(kTag, "ERROR: SymGetSymFromAddr FAILED with error <%s>", dwfl_errmsg(-1));
        return 0;
    }
    // The limit of 260 characters applies to the symbol alone, before the source position is
    // added.
    std::string text = demangle(name).substr(0, 260);
    if (Dwfl_Line* line = dwfl_module_getsrc(mod, address)) {
        int lineNumber = 0;
        const char* source = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr);
        if (source) {
            char buffer[1024];
            std::snprintf(buffer, sizeof buffer, "%s(%s line %u)", text.c_str(), source, static_cast<unsigned>(lineNumber));
            text = buffer;
        }
    }
    if (module) *module = ::strdup(base.c_str());
    if (symbol) *symbol = ::strdup(text.c_str());
    if (displacement) *displacement = static_cast<uintptr_t>(offset);
    return 1;
}

// Nulling the pointers after the free makes a second call on the same variables harmless.
void OsmirfreeAddrSym(char** module, char** symbol) {
    if (module) {
        std::free(*module);
        *module = nullptr;
    }
    if (symbol) {
        std::free(*symbol);
        *symbol = nullptr;
    }
}

// Index 0 is this function's own frame when OsmirgetStackTrace skips 2, so one address more is
// requested and the loop starts at 1. A frame whose lookup fails keeps its address and has null
// strings.
__attribute__((noinline)) int OsmirgetStackTraceWithSyms(OsmirFrame* frames, int maximum) {
    if (!frames || maximum <= 0) return 0;
    std::vector<uintptr_t> addresses(static_cast<std::size_t>(maximum) + 1);
    int n = OsmirgetStackTrace(addresses.data(), maximum + 1);
    int filled = 0;
    for (int i = 1; i < n; ++i) {
        OsmirFrame& f = frames[filled++];
        f = OsmirFrame{addresses[static_cast<std::size_t>(i)], nullptr, nullptr, 0};
        OsmirgetAddrSym(f.address, &f.module, &f.symbol, &f.displacement);
    }
    // Clearing the unused tail lets OsmirfreeStackTraceWithSyms run over the whole array, not just
    // the filled part.
    for (int i = filled; i < maximum; ++i) frames[i] = OsmirFrame{};
    asm volatile("" ::: "memory");
    return filled;
}

void OsmirfreeStackTraceWithSyms(OsmirFrame* frames, int count) {
    if (!frames) return;
    for (int i = 0; i < count; ++i) OsmirfreeAddrSym(&frames[i].module, &frames[i].symbol);
}

int OsmircheckDbgHelpDll(void) { return answered ? 1 : 0; }

}  // extern "C"

// Library state words, version texts and the boundary every exported call goes through.
#pragma once

#include "dicora/dicora.h"

#include <cstdint>
#include <exception>
#include <new>

namespace dicora {

constexpr uint32_t kStartedWord = 0x23FE4399u;
constexpr uint32_t kLogReadyWord = 0x26FE4399u;

extern uint32_t g_started;
extern uint32_t g_logReady;

inline bool DKI_LibraryStarted() { return g_started == kStartedWord; }
inline bool DKI_LogReady() { return g_logReady == kLogReadyWord; }
inline void DKI_SetLogReady() { g_logReady = kLogReadyWord; }
inline void DKI_ClearLogReady() { g_logReady = 0; }

const char* DKI_VersionText();
const char* DKI_PlatformText();
int DKI_GetStreamValuesFlag();
void DKI_SetStreamValuesFlag(int value);
// The path kept by DK_Set_QuenwickINI, or nullptr.
const char* DKI_QuenwickIniPath();

void DKI_LogBoundaryFailure(const char* function, const char* what);

// Runs the body of an exported call; a C++ error becomes DK_SYSTEM_ERROR with a log line.
template <class Body>
DK_STATUS DKI_Boundary(const char* function, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        DKI_LogBoundaryFailure(function, "out of memory");
    } catch (const std::exception& error) {
        DKI_LogBoundaryFailure(function, error.what());
    } catch (...) {
        DKI_LogBoundaryFailure(function, "unknown failure");
    }
    return DK_SYSTEM_ERROR;
}

// The same for an exported call that starts with the library-started test.
template <class Body>
DK_STATUS DKI_StartedBoundary(const char* function, Body&& body) noexcept {
    if (!DKI_LibraryStarted()) return DK_LIBRARY_NOT_INITIALIZED;
    return DKI_Boundary(function, static_cast<Body&&>(body));
}

} // namespace dicora

namespace dicora {
// Frees an application record with its locks and lists.
void DKI_releaseApplication(int id);
}

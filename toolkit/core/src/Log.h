// The toolkit log: fixed-length records in a wrapping or rotated file, the screen, a memory ring
// and registered functions. The log lock is innermost: nothing else is taken while it is held.
#pragma once

#include "GlobalState.h"
#include "Library.h"
#include "dicora/dicora.h"

#include <cstdarg>

namespace dicora {

int DKlog_Raw(unsigned short level, const char* text);
// DKI_LogDrops of a level other than a trace level.
bool DKI_LogDropsLevel(unsigned short level);
// True when a line of this level would go nowhere and change nothing: a caller may then skip
// what it does only to say it. Inline: a reader asks it for each element.
inline bool DKI_LogDrops(unsigned short level) {
    if (!DKI_LogReady() || !Cfg) return true;
    if (!S.log.sizeBounded || Cfg->LOG_FILE_LINE_LENGTH > 254) return false; // a line sets bounds first
    if (level >= DKLOG_T1 && level <= DKLOG_T9 && (level & (level - 1)) == 0)
        return (Cfg->logDestination[3 + __builtin_ctz(level)] & DK_LOG_DEST_OFF) != 0;
    return DKI_LogDropsLevel(level);
}
int DKlogV(const char* function, unsigned short level, const char* format, va_list args);
void DKI_LogFileClose();
// Whether the log file was created since start-up (LOG_FILE_LINE_LENGTH is then fixed).
bool DKI_LogFileCreated();
// Forgets the registered functions and the memory log (library release).
void DKI_LogRelease();

} // namespace dicora

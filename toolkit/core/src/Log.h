// The toolkit log: fixed-length records in a wrapping or rotated file, the screen, a memory ring
// and registered functions. The log lock is innermost: nothing else is taken while it is held.
#pragma once

#include "dicora/dicora.h"

#include <cstdarg>

namespace dicora {

int DKlog_Raw(unsigned short level, const char* text);
int DKlogV(const char* function, unsigned short level, const char* format, va_list args);
void DKI_LogFileClose();
// Whether the log file was created since start-up (LOG_FILE_LINE_LENGTH is then fixed).
bool DKI_LogFileCreated();
// Forgets the registered functions and the memory log (library release).
void DKI_LogRelease();

} // namespace dicora

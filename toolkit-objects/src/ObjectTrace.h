// The object layer's own log lines and the relay of the toolkit's log records, both written to the
// DICOM category log.
#pragma once

#include <string>

#include "dicora/dicora.h"

namespace korvia::objects {

// Levels: 1 error, 2 warning, 0 and 3 to 5 information (5 the entry line of a public operation);
// above 5 always written. Source file and line are accepted and not written.
void ObjectLayerTrace(int level, const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The module's verbosity (1 by default): level-2 lines need at least 2, levels 0 and 3 to 5 at
// least 3. Not thread-safe; set it before threads use the layer.
void SetObjectLayerVerbosity(int verbosity);
int ObjectLayerVerbosity();

// Receives the toolkit's log records (DK_Register_Enhanced_MemoryLog_Function).
void ToolkitLogRelay(DKlogInfo* record);

// printf into a text of at most 2047 characters.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "[class method]" at level 5, and "[class method] text" at the given level.
void TraceEntry(const char* cls, const char* method);
// Whether TraceEntry writes anything now.
bool TraceEntryWritten();
void TraceLine(int level, const char* cls, const char* method, const std::string& text);

}  // namespace korvia::objects

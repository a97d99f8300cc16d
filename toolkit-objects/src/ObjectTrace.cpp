#include "ObjectTrace.h"

#include <cstdarg>
#include <cstdio>

#include "korvia/sitebase/Log.h"

namespace korvia::objects {

namespace {

int g_verbosity = 1;

bool written(int level) {
    if (level == 1 || level > 5) return true;
    if (level == 2) return g_verbosity >= 2;
    return g_verbosity >= 3;
}

// The toolkit's own log levels, in the order of its destination table.
constexpr int kToolkitError = 0;
constexpr int kToolkitWarning = 1;
constexpr int kToolkitInfo = 2;

}  // namespace

void SetObjectLayerVerbosity(int verbosity) { g_verbosity = verbosity; }
int ObjectLayerVerbosity() { return g_verbosity; }

void ObjectLayerTrace(int level, const char*, int, const char* format, ...) {
    if (!written(level)) return;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    sitebase::Log(buffer, sitebase::DICOM);
}

std::string FormatText(const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

bool TraceEntryWritten() { return written(5); }

void TraceEntry(const char* cls, const char* method) {
    if (!written(5)) return;  // (most calls: no text made, no call with a variable list)
    ObjectLayerTrace(5, __FILE__, __LINE__, "[%s %s]", cls, method);
}

void TraceLine(int level, const char* cls, const char* method, const std::string& text) {
    ObjectLayerTrace(level, __FILE__, __LINE__, "[%s %s] %s", cls, method, text.c_str());
}

void ToolkitLogRelay(DKlogInfo* record) {
    if (!record) return;
    char prefix[32];
    int toolkitLevel;
    switch (record->typeCode) {
    case DK_ERROR_MESSAGE:
        std::snprintf(prefix, sizeof prefix, "DKT  E: ");
        toolkitLevel = kToolkitError;
        break;
    case DK_WARNING_MESSAGE:
        std::snprintf(prefix, sizeof prefix, "DKT  W: ");
        toolkitLevel = kToolkitWarning;
        break;
    case DK_INFO_MESSAGE:
        std::snprintf(prefix, sizeof prefix, "DKT  I: ");
        toolkitLevel = kToolkitInfo;
        break;
    default:
        if (record->typeCode < DK_T1_MESSAGE || record->typeCode > DK_T9_MESSAGE) return;
        std::snprintf(prefix, sizeof prefix, "DKT T%d: ", record->typeCode - DK_T1_MESSAGE + 1);
        toolkitLevel = kToolkitInfo;
        break;
    }
    // Only what the toolkit's configuration sends to a file reaches the DICOM log.
    int destinations = DK_LOG_DEST_FILE;
    if (DK_Get_Log_Destination(toolkitLevel, &destinations) != DK_NORMAL_COMPLETION) destinations = DK_LOG_DEST_FILE;
    if (!(destinations & DK_LOG_DEST_FILE)) return;
    char line[2048];
    std::snprintf(line, sizeof line, "%s%s", prefix, record->message ? record->message : "");
    sitebase::Log(line, sitebase::DICOM);
}

}  // namespace korvia::objects

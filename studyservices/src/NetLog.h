// Log lines of the network services: printf-style into the DICOM (or another) category of the
// site log. Internal to the library.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::studyservices {

[[gnu::format(printf, 2, 3)]] inline void LogTo(int category, const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sitebase::Log(line, category);
}

#define KV_LOG(...) ::korvia::studyservices::LogTo(::korvia::sitebase::DICOM, __VA_ARGS__)

// The workstation's user-interface language id (the "Language" setting), 1033 when unset.
inline int LanguageFromRegistry() {
    int language = sitebase::GetRegLocalMachineInt("Language", 0);
    return language > 0 ? language : 1033;
}

inline int DicomLoggingLevel() { return sitebase::GetRegLocalMachineInt("DICOM Logging Level", 1); }

}  // namespace korvia::studyservices

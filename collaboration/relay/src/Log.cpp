#include "korvia/relay/Log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

#include "korvia/sitebase/Log.h"

namespace korvia::relay {
namespace {

std::atomic<int> level{kError};

std::string VFormat(const char* format, va_list args) {
    // 1024 bytes first, then four times larger until the text fits.
    std::vector<char> buffer(1024);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 4);
    }
}

const char* Prefix(int level) {
    switch (level) {
    case kInfo: return "INFO: ";
    case kError: return "ERROR: ";
    case kWarning: return "WARNING: ";
    case kDebug: return "DEBUG: ";
    case kProfile: return "PROFILE: ";
    case kTrace: return "TRACE: ";
    default: return "???: ";
    }
}

}  // namespace

void Log::Initialize() {}

void Log::SetLogLevel(const std::string& name) {
    if (name == "Trace") level = kTrace;
    else if (name == "Profile") level = kProfile;
    else if (name == "Debug") level = kDebug;
    else if (name == "Warning") level = kWarning;
    else level = kError;
}

int Log::GetLogLevel() { return level; }

bool Log::IsLogging(int l) {
    if (level == kProfile) return l == kProfile;
    return l <= level;
}

std::string Log::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

void Log::Do(int l, const char* function, const char* format, ...) {
    if (!IsLogging(l)) return;
    va_list args;
    va_start(args, format);
    std::string text = std::string(function) + ": " + VFormat(format, args);
    va_end(args);
    Write(l, text);
}

void Log::Write(int l, const std::string& text) {
    int tid = static_cast<int>(::gettid());
    std::string line = "(" + std::to_string(tid) + ") " + Prefix(l) + text;
    sitebase::KorviaLog(line, sitebase::RELAYON);
    if (::isatty(2)) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        bool have = ::localtime_r(&now, &tm) != nullptr;
        std::fprintf(stderr, "(%d) (%.2d:%.2d:%.2d) %s%s\n", tid, have ? tm.tm_hour : -1, have ? tm.tm_min : -1,
                     have ? tm.tm_sec : -1, Prefix(l), text.c_str());
    }
}

}  // namespace korvia::relay

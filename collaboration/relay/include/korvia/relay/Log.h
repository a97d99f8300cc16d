// The process log: levels 1 Error .. 5 Trace (0 INFO passes every filter but Profile), written to
// the RELAYON category log and, when stderr is a terminal, to the console.
#pragma once

#include <string>

namespace korvia::relay {

enum XmppLogLevel { kInfo = 0, kError = 1, kWarning = 2, kDebug = 3, kProfile = 4, kTrace = 5 };

class Log {
public:
    static void Initialize();
    static void SetLogLevel(const std::string& name);
    static int GetLogLevel();
    static bool IsLogging(int level);
    // One line "function: message" with printf-style formatting, when the level is on.
    static void Do(int level, const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    static void Write(int level, const std::string& text);
    // The formatted text of Do, with no size limit (exposed for tests).
    static std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

}  // namespace korvia::relay

// PixwayKit start-up, status codes and the library's log.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>

enum PX_STATUS : int {
#define PX_STATUS_ENTRY(name, value, text) name = value,
#include "korvia/pixway/PxStatusList.h"
#undef PX_STATUS_ENTRY
};

class PXToolkit {
public:
    virtual ~PXToolkit() = default;
    // Once per process before any other class; not to run in parallel with Release.
    static PX_STATUS Initialize(const char* applicationTitle, const char* logFile);
    static void Release();
    static const char* ErrorMessage(int status);
    static const char* GetVersion();

    static int m_ApplicationID;

private:
    static bool s_started;           // Initialize succeeded and Release has not run
    static bool s_ownsDicomToolkit;  // we started the DICOM toolkit, so we release it
};

// The log: one line per call, "px.log" by default, one backup kept ("<path>.bak").
class PXLog {
public:
    PXLog();
    virtual ~PXLog() = default;
    void SetLogFile(const char* path);
    void SetLogSize(unsigned long bytes);
    // Start-up setters: they take no lock.
    void SetErrorDestinations(bool toFile, bool toConsole);
    void SetWarnDestinations(bool toFile, bool toConsole);
    void SetInfoDestinations(bool toFile, bool toConsole);
    void SetTraceDestinations(bool toFile, bool toConsole);

    void LogError(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void LogWarn(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void LogInfo(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void LogTrace(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // The path now in use (for tests and the demo programs).
    std::string GetLogFile();

private:
    enum Level { kError, kWarn, kInfo, kTrace };
    void write(Level level, const char* function, const char* format, va_list arguments);
    void append(const char* line);

    char m_path[260];
    unsigned long m_maxSize = 0x80000;
    bool m_rollOver = true;
    bool m_toFile[4] = {true, true, true, false};
    bool m_toConsole[4] = {false, false, false, false};
    std::mutex m_lock;
};

extern PXLog theLog;

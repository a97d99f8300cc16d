/*
 * Starts and stops the toolkit on top of the DICOM library and writes the process log. Initialize
 * directs errors, warnings and information to the log file, starts the library with the record
 * built by configuration(), then registers the application. Release undoes this, but leaves the
 * library running if another part of the process had started it. A log call formats its line
 * without the lock, then takes it to print and append. SetLogFile and a full file both just raise
 * a flag, which the next append acts on.
 */
#include "korvia/pixway/PXToolkit.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Config.h"
#include "StandardSyntaxes.h"
#include "dicora/BuiltinTables.h"
#include "dicora/dicora.h"

int PXToolkit::m_ApplicationID = -1;
bool PXToolkit::s_started = false;
// True after a library start made here, so that Release knows whether it may shut the library
// down.
bool PXToolkit::s_ownsDicomToolkit = false;

PXLog theLog;

namespace {

DkConfigRecord g_record;

// The compiled-in configuration and tables; the DICOM toolkit's own log stays out of px.log.
DkConfigRecord* configuration() {
    // Defaults go in first; the assignments below override single fields and could be undone if
    // this ran after them.
    dicora::DKI_SetConfigDefaults(&g_record);
    DicoraBuiltinServices(&g_record);
    dicora::DKI_SetStandardSyntaxUIDs(&g_record);
    g_record.version = DK_VERSION_TEXT;
    g_record.LOG_FILE = "/dev/null";
    for (int& destination : g_record.logDestination) destination = DK_LOG_DEST_OFF;
    return &g_record;
}

}  // namespace

PX_STATUS PXToolkit::Initialize(const char* applicationTitle, const char* logFile) {
    if (s_started) return PX_ALREADY_INITIALIZED;
    theLog.SetErrorDestinations(true, false);
    theLog.SetWarnDestinations(true, false);
    theLog.SetInfoDestinations(true, false);
    // Sockets need no start-up here; a peer that goes away must not end the process on a write.
    signal(SIGPIPE, SIG_IGN);

    DK_STATUS status = DK_Library_Initialization(configuration, DicoraBuiltinDictionary, nullptr);
    // Another part of the process may have started the DICOM toolkit already: use it as it is.
    if (status != DK_NORMAL_COMPLETION && status != DK_LIBRARY_ALREADY_INITIALIZED) {
        if (logFile) theLog.SetLogFile(logFile);
        theLog.LogError("PXToolkit::Initialize", "DK_Library_Initialization failed: (%d)%s.", status,
                        DK_Error_Message(status));
        return PX_DICOM_INIT_ERROR;
    }
    s_ownsDicomToolkit = status == DK_NORMAL_COMPLETION;
    if (logFile) theLog.SetLogFile(logFile);

    status = DK_Register_Application(&m_ApplicationID, applicationTitle ? applicationTitle : "PIXWAY");
    if (status != DK_NORMAL_COMPLETION) {
        theLog.LogError("PXToolkit::Initialize", "DK_Register_Application failed: (%d)%s.", status,
                        DK_Error_Message(status));
        return PX_DICOM_INIT_ERROR;
    }
    s_started = true;
    theLog.LogInfo("PXToolkit::Initialize", "%s", GetVersion());
    return PX_NORMAL_COMPLETION;
}

void PXToolkit::Release() {
    if (!s_started) return;
    s_started = false;
    // With a library started elsewhere, just the application registered here is given back, so its
    // other users can go on.
    if (s_ownsDicomToolkit) {
        DK_Library_Release();
    } else if (m_ApplicationID != -1) {
        DK_Release_Application(&m_ApplicationID);
    }
    s_ownsDicomToolkit = false;
    m_ApplicationID = -1;
}

const char* PXToolkit::ErrorMessage(int status) {
    switch (status) {
// Each entry of the list becomes one case, so a new status needs no edit here, and two entries
// with the same value do not compile.
#define PX_STATUS_ENTRY(name, value, text) \
    case value:                            \
        return text;
#include "korvia/pixway/PxStatusList.h"
#undef PX_STATUS_ENTRY
    }
    return "Unknown PX Toolkit error.";
}

const char* PXToolkit::GetVersion() { return "Pixway Toolkit v1.0.4.1."; }

// ---- the log ----------------------------------------------------------------------------------

PXLog::PXLog() { std::strcpy(m_path, "px.log"); }

void PXLog::SetLogFile(const char* path) {
    // The existing file is untouched until the next line is appended; that append first renames it
    // to .bak, even if the path is the same as before. A path too long for m_path is cut.
    std::lock_guard<std::mutex> hold(m_lock);
    std::snprintf(m_path, sizeof m_path, "%s", path ? path : "px.log");
    m_rollOver = true;
}

std::string PXLog::GetLogFile() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_path;
}

// Zero selects 524288 bytes (512 KiB).
void PXLog::SetLogSize(unsigned long bytes) { m_maxSize = bytes ? bytes : 0x80000; }
void PXLog::SetErrorDestinations(bool f, bool c) { m_toFile[kError] = f, m_toConsole[kError] = c; }
void PXLog::SetWarnDestinations(bool f, bool c) { m_toFile[kWarn] = f, m_toConsole[kWarn] = c; }
void PXLog::SetInfoDestinations(bool f, bool c) { m_toFile[kInfo] = f, m_toConsole[kInfo] = c; }
void PXLog::SetTraceDestinations(bool f, bool c) { m_toFile[kTrace] = f, m_toConsole[kTrace] = c; }

#define PX_LOG_LEVEL(method, level)                                   \
    void PXLog::method(const char* function, const char* format, ...) { \
        va_list arguments;                                            \
        va_start(arguments, format);                                  \
        write(level, function, format, arguments);                    \
        va_end(arguments);                                            \
    }
PX_LOG_LEVEL(LogError, kError)
PX_LOG_LEVEL(LogWarn, kWarn)
PX_LOG_LEVEL(LogInfo, kInfo)
PX_LOG_LEVEL(LogTrace, kTrace)
#undef PX_LOG_LEVEL

void PXLog::write(Level level, const char* function, const char* format, va_list arguments) {
    if (!m_toFile[level] && !m_toConsole[level]) return;
    char message[1024];
    std::vsnprintf(message, sizeof message, format, arguments);
    char* out = message;
    // Filters in place; out cannot overtake in. Control and non-ASCII bytes are dropped, so a
    // message with a line break in it still gives one log line.
    for (const char* in = message; *in; ++in) {
        unsigned char c = static_cast<unsigned char>(*in);
        if (c < 0x80 && std::isprint(c)) *out++ = *in;
    }
    *out = 0;

    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char thread[32];
    std::snprintf(thread, sizeof thread, "(%lu) ", static_cast<unsigned long>(syscall(SYS_gettid)));
    // Indexed by level, so the order must match the Level values.
    static const char letters[] = {'E', 'W', 'I', 'T'};
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d-%02d %02d:%02d:%02d.%02u", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<unsigned>(millis / 10));
    std::string text = std::string(thread) + stamp + " PX(" + (function ? function : "") + ") " + letters[level] +
                       ": " + message;
    // At most 1023 characters, ending with CR LF even when the text was cut.
    if (text.size() > 1021) text.resize(1021);
    text += "\r\n";
    const char* line = text.c_str();

    // Keeps the lines of different threads whole and guards the path and the flag used by
    // append().
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_toConsole[level]) {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
    if (m_toFile[level]) append(line);
}

// Call with m_lock held. If the file cannot be opened, the line is dropped and the caller is not
// told.
void PXLog::append(const char* line) {
    std::FILE* file = nullptr;
    if (m_rollOver) {
        // One backup is kept: the older .bak goes, the current file takes its name, and a new
        // empty file is created.
        std::string backup = std::string(m_path) + ".bak";
        std::remove(backup.c_str());
        std::rename(m_path, backup.c_str());
        file = std::fopen(m_path, "w+b");
        m_rollOver = false;
    } else {
        file = std::fopen(m_path, "r+b");
    }
    if (!file) return;
    std::fseek(file, 0, SEEK_END);
    std::fputs(line, file);
    long size = std::ftell(file);
    // The line that crosses the limit stays in this file; the next one starts a new file. With a
    // limit of 524288, a size of 524289 raises the flag and 524288 does not.
    if (size > 0 && static_cast<unsigned long>(size) > m_maxSize) m_rollOver = true;
    std::fclose(file);
}

// Category log files shared by every program of the suite: <Log Dir>/<AE Title><suffix>, one named
// mutex per category keeping the lines of concurrent writers whole. Logging never fails towards
// its caller: a line that cannot be written is dropped.
#pragma once

#include <cstdint>
#include <string>

namespace korvia::sitebase {

enum LogCategory : int {
    DISK = 0,
    DB = 1,
    NET = 2,
    DICOM = 3,
    FTP = 4,
    UPDATE_SUCCESS = 5,
    UPDATE_ERROR = 6,
    SERVICE = 7,
    PROCESS = 8,
    MISC = 9,
    SVCHLD = 10,
    MIGRATE = 11,
    WORKLIST = 12,
    DICOM_IMPORTER = 13,
    APPIF = 14,
    OVERLAY = 15,
    RELAYON = 16,
    DB_MAINT = 17,
};

// Appends one line "(pid) MM-DD hh:mm:ss.cc text" to the category's file.
void Log(const std::string& text, int category);
void KorviaLog(const std::string& text, int category);

// The four calls of a failure report, in this order: the system error, the caller's source
// position, the failed call with its arguments, the footer.
void LogSystemError(std::uint32_t error, int category);
void LogFileError(const std::string& file, int line, int category);
// `types` holds one letter per argument: 'i' int, 'f' double, 'c' char, 's' const char*; other
// characters take no argument.
void LogFunctionError(const std::string& function, int category, const char* types, ...);
void LogFooter(int category);

// The system's text for an error code (an errno value), up to its first line feed; empty when
// the system has none.
void GetSystemErrorMessageString(std::string& message, std::uint32_t error);

}  // namespace korvia::sitebase

// For callers that cannot pass a C++ string.
extern "C" void KorviaLogManaged(const char* text, int category);

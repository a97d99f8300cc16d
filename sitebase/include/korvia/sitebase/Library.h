// The library's start-up object: when the library is loaded it creates the three named mutexes
// that guard the shared tables and holds them until the process ends, and opens the tables.
#pragma once

namespace korvia::sitebase {

inline constexpr const char* kQueueMutexName = "Global\\QUEUEMANAGER";
inline constexpr const char* kProcessTableMutexName = "Global\\KorviaPMSharedMutex";
inline constexpr const char* kSopQueueMutexName = "Global\\SOPQUEUE";

class CKorviaCommonApp {
public:
    CKorviaCommonApp();
    // Creates (or opens) the three mutexes; failures are left to the tables' users. Always true.
    bool InitInstance();
};

}  // namespace korvia::sitebase

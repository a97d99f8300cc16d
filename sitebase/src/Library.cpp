#include "korvia/sitebase/Library.h"

#include <vector>

#include "Tables.h"
#include "korvia/platform/NamedMutex.h"

namespace korvia::sitebase {

namespace {

// Held for the life of the process, so each mutex exists while any process that loaded us runs.
// The platform layer gives them to the owner and the korvia group only.
std::vector<platform::NamedMutex>& HeldMutexes() {
    static auto* held = new std::vector<platform::NamedMutex>();
    return *held;
}

}  // namespace

CKorviaCommonApp::CKorviaCommonApp() { InitInstance(); }

bool CKorviaCommonApp::InitInstance() {
    try {
        for (const char* name : {kQueueMutexName, kProcessTableMutexName, kSopQueueMutexName}) {
            if (auto mutex = platform::NamedMutex::Create(name)) HeldMutexes().push_back(std::move(*mutex));
        }
        detail::OpenJobQueue();
        detail::OpenProcessTable();
        detail::OpenSopQueue();
    } catch (...) {
        // The library loads all the same.
    }
    return true;
}

namespace {
CKorviaCommonApp theApp;
}  // namespace

}  // namespace korvia::sitebase

// Start-up, reset and release of the library, and the registration of local applications.
#include "Library.h"

#include "Config.h"
#include "Dictionary.h"
#include "GlobalState.h"
#include "Log.h"
#include "LogConfiguration.h"
#include "Memory.h"
#include "Portability.h"
#include "Profiles.h"
#include "Message.h"
#include "Services.h"
#include "Values.h"
#include "dicora/dk_config_changes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
DK_EXPORT DkConfigRecord* Cfg = nullptr;
// Counts the times Cfg is replaced or dropped here, so code that remembers the count can tell that
// what it took from Cfg is out of date. It starts at 1, which leaves 0 free to mean that nothing
// was taken yet.
DK_EXPORT uint64_t CfgChanges = 1;
}

namespace dicora {

uint32_t g_started = 0;
uint32_t g_logReady = 0;

void DKI_ConfigurationChanged() { __atomic_fetch_add(&CfgChanges, 1, __ATOMIC_ACQ_REL); }

namespace {

struct StartArguments {
    DkProfileFunction profile;
    DkDictionaryFunction dictionary;
    void* reserved; // kept, never read
};
// Kept from DK_Library_Initialization so that DK_Library_Reset can ask the same functions for the
// configuration and the dictionary again; emptied at release.
StartArguments g_args;
// Our own heap copy of the path. It outlives a reset, but release frees it, so a later start needs
// it set again.
char* g_quenwickIni = nullptr;
bool g_cfgOwned = false; // Cfg is a record the toolkit allocated

const char* kPlatform = "Linux x86-64";
const char* kProductNumber = "DK-3800";

// Also works when Cfg was never set, as after a start-up refused for the version of the caller's
// record; the change is counted all the same.
void dropConfiguration() {
    if (Cfg && !g_cfgOwned) DKI_FreeConfigCopies(Cfg); // a caller's record keeps no pointer into our heap
    Cfg = nullptr;
    g_cfgOwned = false;
    DKI_ConfigurationChanged();
}

// Shared by reset and release. The order matters: the steps that consult Cfg or S come first, the
// configuration is dropped near the end, and the global state goes last.
void tearDown() {
    // Needs Cfg, so it must run before dropConfiguration. A capture without a `registered` test
    // counts as registered and is stopped.
    if (S.capture.stop && Cfg && Cfg->NETWORK_CAPTURE && (!S.capture.registered || S.capture.registered()))
        S.capture.stop();
    // sockets of listeners and of associations still open must not outlive the state
    if (g_transportHooks.shutdown) g_transportHooks.shutdown();
    if (S.echoApplicationId >= 0) DKI_releaseApplication(S.echoApplicationId);
    DKI_LogFileClose();
    DKI_ReleaseObjectHeap();
    DKI_RemoveTempDirectory();
    dropConfiguration();
    DKI_FreeGlobalState();
}

// Two sources: the caller's profile function, whose record is used in place and stays the
// caller's, or a new record filled from the files. Cfg is set only once a caller's record has
// passed its checks, but before the files are read, so a failed read leaves Cfg pointing to a
// partly filled record.
DK_STATUS fillConfiguration(bool atReset) {
    if (g_args.profile) {
        DkConfigRecord* record = g_args.profile();
        if (!record) return DK_INVALID_CONFIG_PARM;
        // A record without a version is accepted. One with a version must match the whole text of
        // DKI_VersionText, title and build date included, not just the version number.
        if (record->version && std::strcmp(record->version, DKI_VersionText()) != 0) return DK_INVALID_VERSION;
        Cfg = record;
        g_cfgOwned = false;
        DKI_SetLogReady();
        return DK_NORMAL_COMPLETION;
    }
    auto* record = static_cast<DkConfigRecord*>(DKI_newBuffer(sizeof(DkConfigRecord)));
    if (!record) return DK_INVALID_CONFIG_PARM;
    Cfg = record;
    g_cfgOwned = true;
    switch (DKI_ReadProfiles(record)) {
    case ReadResult::Done: return DK_NORMAL_COMPLETION;
    // Only start-up reports a missing file as such; a reset gives the general configuration error.
    case ReadResult::NotFound: return atReset ? DK_INVALID_CONFIG_PARM : DK_INI_FILE_NOT_FOUND;
    default: return DK_INVALID_CONFIG_PARM;
    }
}

// Fills Cfg from the caller's function or the files; the status start-up or reset returns.
DK_STATUS configure(bool atReset) {
    const DK_STATUS status = fillConfiguration(atReset);
    DKI_ConfigurationChanged(); // (a caller's record is read as it stands now)
    return status;
}

void startCapture() {
    if (Cfg->NETWORK_CAPTURE && S.capture.installBuiltIn) S.capture.installBuiltIn();
}

// Needs Cfg in place, since a dictionary from the caller's function is noted there, even when the
// record itself is the caller's. That table is used where it lies and marked as not owned.
DK_STATUS loadDictionary() {
    if (g_args.dictionary) {
        DK_Dict_Source* source = g_args.dictionary();
        if (!source) return DK_DICTIONARY_FILE_ERROR;
        if (source->version && std::strcmp(source->version, DKI_VersionText()) != 0) return DK_INVALID_VERSION;
        S.dictionary = source->table;
        S.dictionaryOwned = false;
        Cfg->DICTIONARY_ACCESS = 'M';
        DKI_IndexDictionary();
        return DK_NORMAL_COMPLETION;
    }
    S.dictionary = nullptr;
    DK_STATUS status = DKI_LoadDictionaryFile();
    // The index is rebuilt even when the load failed, so it does not go on describing an earlier
    // table; the status returned is still that of the load.
    DKI_IndexDictionary();
    return status;
}

// Start-up steps after the library counts as started: capture, service table, dictionary.
DK_STATUS finishStart(bool logVersions) {
    startCapture();
    if (logVersions) {
        if (S.mallocOverride)
            DKlog(DKLOG_INFO, "Overriding internal tool kit memory management and using malloc() directly.");
        DKlog(DKLOG_INFO, "%s", DKI_VersionText());
        DKlog(DKLOG_INFO, "%s", DKI_PlatformText());
    }
    if (!S.serviceTableLoaded && DKI_LoadServiceTable() != DK_NORMAL_COMPLETION) return DK_INVALID_CONFIG_PARM;
    return loadDictionary();
}

} // namespace

// The buffer is static and written again by each call, so the pointer stays valid and must not be
// freed.
const char* DKI_VersionText() {
    static char text[80];
    DKT_sprintf(text, sizeof text, "%s, Version %s, %s", DK_TOOLKIT_TITLE, DK_VERSION, DK_BUILD_DATE);
    return text;
}

const char* DKI_PlatformText() {
    static char text[258];
    DKT_sprintf(text, sizeof text, "%s for %s (%s)", DK_TOOLKIT_TITLE, kPlatform, kProductNumber);
    return text;
}

int DKI_GetStreamValuesFlag() { return S.streamValues; }
void DKI_SetStreamValuesFlag(int value) { S.streamValues = value; }
const char* DKI_QuenwickIniPath() { return g_quenwickIni; }

// Accepts a partly built application: locks and lists that are still null are passed over, which
// DK_Register_Application relies on when a lock cannot be had. An unknown id does nothing.
void DKI_releaseApplication(int id) {
    DKI_AppObj* app = DKI_applicationPtr(id);
    if (!app) return;
    for (DKI_SyncObject* lock : {app->callbackListLock, app->associationListLock, app->extInfoListLock})
        if (lock) DKI_releaseSyncObject(lock);
    for (CObList* list : {app->callbacks, app->associations, app->extInfo})
        if (list) CObList_Delete(list);
    // Forgets the id before the record goes, so tearDown does not release it a second time.
    if (id == S.echoApplicationId) S.echoApplicationId = -1;
    DKI_releaseAppObj(id);
}

} // namespace dicora

using namespace dicora;

// Brings up the state, then the configuration, then the parts that depend on both. A second start
// without a release in between is refused.
extern "C" DK_STATUS DK_Library_Initialization(DkProfileFunction profile, DkDictionaryFunction dictionary,
                                               void* reserved) {
    if (DKI_LibraryStarted()) return DK_LIBRARY_ALREADY_INITIALIZED;
    return DKI_Boundary("DK_Library_Initialization", [&]() -> DK_STATUS {
        if (!DKI_InitGlobalState()) return DK_SYSTEM_ERROR; // no lock could be had
        S.mallocOverride = std::getenv("DKT_MALLOC") != nullptr;
        S.socketLibraryStarted = false;
        S.listenerRunning = false;
        g_args = {profile, dictionary, reserved};
        DK_STATUS status = configure(false);
        if (status != DK_NORMAL_COMPLETION) {
            // not started: nothing of this attempt is kept but the zeroed state
            DKI_ClearLogReady();
            dropConfiguration();
            DKI_FreeGlobalState();
            return status;
        }
        if (!(Cfg->logDestination[8] & DK_LOG_DEST_OFF) && Cfg->logDestination[8]) DKI_LogConfiguration();
        // From here the library counts as started. If finishStart fails, its status is returned
        // but the library stays started: another start is refused, and DK_Library_Release is the
        // way back.
        g_started = kStartedWord;
        return finishStart(true);
    });
}

// A release and a start in one, with the arguments and the ini path of the first start. g_started
// stays set throughout, and applications registered before are gone with the old state.
extern "C" DK_STATUS DK_Library_Reset(void) {
    return DKI_StartedBoundary("DK_Library_Reset", [&]() -> DK_STATUS {
        tearDown();
        if (!DKI_InitGlobalState()) return DK_SYSTEM_ERROR;
        S.socketLibraryStarted = false;
        S.listenerRunning = false;
        DK_STATUS status = configure(true);
        if (status != DK_NORMAL_COMPLETION) return status;
        return finishStart(false);
    });
}

extern "C" DK_STATUS DK_Library_Release(void) {
    return DKI_StartedBoundary("DK_Library_Release", [&]() -> DK_STATUS {
        tearDown();
        // Cleared only after tearDown, which still works on the running state. From here the other
        // calls answer that the library is not initialized.
        g_args = {};
        g_started = 0;
        DKI_ClearLogReady();
        std::free(g_quenwickIni);
        g_quenwickIni = nullptr;
        DKI_LogRelease();
        return DK_NORMAL_COMPLETION;
    });
}

// Only possible before start-up. A null path forgets the one set earlier. The old path is freed
// first, so when the copy fails no path is left at all.
extern "C" DK_STATUS DK_Set_QuenwickINI(const char* path) {
    if (DKI_LibraryStarted()) return DK_LIBRARY_ALREADY_INITIALIZED;
    std::free(g_quenwickIni);
    g_quenwickIni = nullptr;
    if (!path) return DK_NORMAL_COMPLETION;
    g_quenwickIni = strdup(path);
    if (!g_quenwickIni) {
        DKlog(DKLOG_ERROR, "No memory to store quenwick.ini path.");
        return DK_SYSTEM_ERROR;
    }
    return DK_NORMAL_COMPLETION;
}

extern "C" DK_STATUS DK_Register_Application(int* applicationID, const char* title) {
    return DKI_StartedBoundary("DK_Register_Application", [&]() -> DK_STATUS {
        // The first registration also registers the built-in echo application. The flag is cleared
        // before the nested call, or that call would come back here without end. This happens even
        // if the caller's own arguments are then refused.
        if (S.firstRegistrationPending) {
            S.firstRegistrationPending = false;
            int echo = -1;
            DK_Register_Application(&echo, "QUENWICK_ECHO");
            // Stays -1 when the nested registration failed, and tearDown then has nothing to
            // release for it.
            S.echoApplicationId = echo;
        }
        if (!applicationID || !title) return DK_NULL_POINTER_PARM;
        *applicationID = -1;
        size_t length = std::strlen(title);
        // Titles have 1 to 16 characters; 17 are refused, not cut.
        if (length == 0 || length > 16) return DK_INVALID_TITLE_LENGTH;
        if (DKI_applicationByTitle(title)) return DK_ALREADY_REGISTERED;
        DKI_AppObj* app = nullptr;
        int id = DKI_newAppObj(&app);
        if (id < 0) return DK_SYSTEM_ERROR;
        DKT_strncpy(app->title, title, sizeof app->title);
        app->callbackListLock = DKI_newSyncObject();
        app->associationListLock = DKI_newSyncObject();
        app->extInfoListLock = DKI_newSyncObject();
        // One missing lock undoes the whole registration; releasing the application frees the
        // locks that were made. The caller's id is still -1 at this point.
        if (!app->callbackListLock || !app->associationListLock || !app->extInfoListLock) {
            DKlog(DKLOG_ERROR, "No lock available for application %s", title);
            DKI_releaseApplication(id);
            return DK_SYSTEM_ERROR;
        }
        *applicationID = id;
        return DK_NORMAL_COMPLETION;
    });
}

// Wants room for at least 10 bytes whatever the length of the version, and gives only DK_VERSION,
// not the full text of DKI_VersionText.
extern "C" DK_STATUS DK_Get_Version_String(unsigned int size, char* buffer) {
    return DKI_StartedBoundary("DK_Get_Version_String", [&]() -> DK_STATUS {
        if (!buffer) return DK_NULL_POINTER_PARM;
        if (size < 10) return DK_BUFFER_TOO_SMALL;
        DKT_strncpy(buffer, DK_VERSION, size);
        return DK_NORMAL_COMPLETION;
    });
}

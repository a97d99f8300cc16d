/*
 * Builds and tears down the library's single state object S, which holds the locks, the memory
 * pools, the log settings and the templates of the command and file meta groups.
 * DKI_InitGlobalState clears S, sets the values that must not be zero, creates the locks and then
 * fills in tables and pool settings. DKI_FreeGlobalState undoes this and also serves as the
 * clean-up when initialization stops halfway. Both end up overwriting S as raw bytes, so no other
 * thread may use it meanwhile.
 */
#include "GlobalState.h"

#include "DkTags.h"
#include "Library.h"
#include "Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dicora {

DKI_GlobalState S;
// Kept outside S, so hooks registered before initialization survive the clearing of S.
DKI_TransportHooks g_transportHooks;

namespace {

// Tag value of the row that ends each element table.
constexpr uint32_t kEnd = 0xFFFFFFFFu;

const DKI_ElementDef kCommandGroup[] = {
    {DK_TAG_CommandGroupLength, DK_VR_UL, 0},
    {DK_TAG_AffectedSOPClassUID, DK_VR_UI, 0},
    {DK_TAG_RequestedSOPClassUID, DK_VR_UI, 0},
    {DK_TAG_CommandField, DK_VR_US, 0},
    {DK_TAG_MessageID, DK_VR_US, 0},
    {DK_TAG_MessageIDBeingRespondedTo, DK_VR_US, 0},
    {DK_TAG_MoveDestination, DK_VR_AE, 0},
    {DK_TAG_Priority, DK_VR_US, 0},
    {DK_TAG_CommandDataSetType, DK_VR_US, 0},
    {DK_TAG_Status, DK_VR_US, 0},
    {DK_TAG_OffendingElement, DK_VR_AT, 0},
    {DK_TAG_ErrorComment, DK_VR_LO, 0},
    {DK_TAG_ErrorID, DK_VR_US, 0},
    {DK_TAG_AffectedSOPInstanceUID, DK_VR_UI, 0},
    {DK_TAG_RequestedSOPInstanceUID, DK_VR_UI, 0},
    {DK_TAG_EventTypeID, DK_VR_US, 0},
    {DK_TAG_AttributeIdentifierList, DK_VR_AT, 0},
    {DK_TAG_ActionTypeID, DK_VR_US, 0},
    {DK_TAG_NumberOfRemainingSuboperations, DK_VR_US, 0},
    {DK_TAG_NumberOfCompletedSuboperations, DK_VR_US, 0},
    {DK_TAG_NumberOfFailedSuboperations, DK_VR_US, 0},
    {DK_TAG_NumberOfWarningSuboperations, DK_VR_US, 0},
    {DK_TAG_MoveOriginatorApplicationEntityTitle, DK_VR_AE, 0},
    {DK_TAG_MoveOriginatorMessageID, DK_VR_US, 0},
    {kEnd, 0, 0},
};

const DKI_ElementDef kFileMetaGroup[] = {
    {DK_TAG_FileMetaInformationGroupLength, DK_VR_UL, 0},
    {DK_TAG_FileMetaInformationVersion, DK_VR_OB, 0},
    {DK_TAG_MediaStorageSOPClassUID, DK_VR_UI, 0},
    {DK_TAG_MediaStorageSOPInstanceUID, DK_VR_UI, 0},
    {DK_TAG_TransferSyntaxUID, DK_VR_UI, 0},
    {DK_TAG_ImplementationClassUID, DK_VR_UI, 0},
    {DK_TAG_ImplementationVersionName, DK_VR_SH, 4},
    {DK_TAG_SourceApplicationEntityTitle, DK_VR_AE, 4},
    {DK_TAG_PrivateInformationCreatorUID, DK_VR_UI, 4},
    {DK_TAG_PrivateInformation, DK_VR_OB, 4},
    {kEnd, 0, 0},
};

// The tables are copied into S with memcpy, so a row added here without enlarging the array in S
// must fail to compile.
static_assert(sizeof kCommandGroup == sizeof S.commandGroup);
static_assert(sizeof kFileMetaGroup == sizeof S.fileMetaGroup);

// Goes on after a failure, so each lock member ends up either valid or null, and
// DKI_FreeGlobalState can release just those that exist.
bool createLocks() {
    bool ok = true;
#define DKI_CREATE_LOCK(text, member)                                                                \
    S.member = DKI_newSyncObject();                                                                  \
    ok = ok && S.member;
    DKI_GLOBAL_LOCKS(DKI_CREATE_LOCK)
#undef DKI_CREATE_LOCK
    S.cleanupSemaphore = DKI_newSyncObject();
    return ok && S.cleanupSemaphore;
}

void setElementsPerBlock() {
#define DKI_BUFFER_EPB(member, name, size, perBlock) S.member.elementsPerBlock = perBlock;
#define DKI_OBJECT_EPB(member, name, perBlock) S.member.elementsPerBlock = perBlock;
    DKI_BUFFER_POOLS(DKI_BUFFER_EPB)
    DKI_OBJECT_POOLS(DKI_OBJECT_EPB)
#undef DKI_BUFFER_EPB
#undef DKI_OBJECT_EPB
    S.ItemObjBlock.elementsPerBlock = 1;
    // ItemObjBlock is not numbered with the pools below; -1 keeps it apart from the positions 0 to
    // kPoolCount - 1.
    S.ItemObjBlock.position = -1;
    for (int i = 0; i < kPoolCount; ++i) DKI_PoolAt(i)->position = i;
}

// Debugging aid: with SAVE_SEMAPHORES set, it lists the address and name of each global lock in a
// file in the working directory. Failing to open the file does not stop initialization.
void saveLockList() {
    if (!std::getenv("SAVE_SEMAPHORES")) return;
    FILE* file = std::fopen("semaphores", "wb");
    if (!file) return;
#define DKI_PRINT_LOCK(text, member)                                                                 \
    std::fprintf(file, "0x%8.8lx %s\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&S.member)), text);
    DKI_GLOBAL_LOCKS(DKI_PRINT_LOCK)
#undef DKI_PRINT_LOCK
    std::fclose(file);
}

} // namespace

bool DKI_InitGlobalState() {
    // Must come first, as it would wipe anything set earlier. Run on a live state it would lose
    // the locks and pools without releasing them.
    std::memset(static_cast<void*>(&S), 0, sizeof S);
    S.echoApplicationId = -1;
    S.streamValues = 1;
    DKI_resetIdCounters();
    S.firstRegistrationPending = true;
    S.nativeSyntax = IMPLICIT_LITTLE_ENDIAN;
    S.log.mustCreate = true;
    if (!createLocks()) {
        DKI_FreeGlobalState();
        return false;
    }
    std::memcpy(S.commandGroup, kCommandGroup, sizeof kCommandGroup);
    std::memcpy(S.fileMetaGroup, kFileMetaGroup, sizeof kFileMetaGroup);
    setElementsPerBlock();
    saveLockList();
    // Called last, when locks, tables and pool settings are in place for the hook to use.
    if (g_transportHooks.install) g_transportHooks.install();
    return true;
}

void DKI_FreeGlobalState() {
    // Logging ends before the locks are released below.
    DKI_ClearLogReady();
    DKI_LogFileClose();
#define DKI_GIVE_BACK(text, member)                                                                  \
    if (S.member) DKI_releaseSyncObject(S.member);
    DKI_GLOBAL_LOCKS(DKI_GIVE_BACK)
#undef DKI_GIVE_BACK
    if (S.cleanupSemaphore) DKI_releaseSyncObject(S.cleanupSemaphore);
    DKI_releaseSyncObject(nullptr);
    DKI_freeAllChunks();
    DKI_forgetPoolCaches();
    // The pools have to be freed before S is cleared, since the clearing wipes the records of
    // their blocks.
    for (int i = 0; i < kPoolCount; ++i) DKI_freePoolBlocks(DKI_PoolAt(i));
    // Leaves the lock members null, so a second call finds no lock to release twice.
    std::memset(static_cast<void*>(&S), 0, sizeof S);
    DKI_forgetMessageLookUps();
}

} // namespace dicora

#include "GlobalState.h"

#include "Library.h"
#include "Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dicora {

DKI_GlobalState S;
DKI_TransportHooks g_transportHooks;

namespace {

constexpr uint32_t kEnd = 0xFFFFFFFFu;

const DKI_ElementDef kCommandGroup[] = {
    {0x00000000, DK_VR_UL, 0}, {0x00000002, DK_VR_UI, 0}, {0x00000003, DK_VR_UI, 0},
    {0x00000100, DK_VR_US, 0}, {0x00000110, DK_VR_US, 0}, {0x00000120, DK_VR_US, 0},
    {0x00000600, DK_VR_AE, 0}, {0x00000700, DK_VR_US, 0}, {0x00000800, DK_VR_US, 0},
    {0x00000900, DK_VR_US, 0}, {0x00000901, DK_VR_AT, 0}, {0x00000902, DK_VR_LO, 0},
    {0x00000903, DK_VR_US, 0}, {0x00001000, DK_VR_UI, 0}, {0x00001001, DK_VR_UI, 0},
    {0x00001002, DK_VR_US, 0}, {0x00001005, DK_VR_AT, 0}, {0x00001008, DK_VR_US, 0},
    {0x00001020, DK_VR_US, 0}, {0x00001021, DK_VR_US, 0}, {0x00001022, DK_VR_US, 0},
    {0x00001023, DK_VR_US, 0}, {0x00001030, DK_VR_AE, 0}, {0x00001031, DK_VR_US, 0},
    {kEnd, 0, 0},
};

const DKI_ElementDef kFileMetaGroup[] = {
    {0x00020000, DK_VR_UL, 0}, {0x00020001, DK_VR_OB, 0}, {0x00020002, DK_VR_UI, 0},
    {0x00020003, DK_VR_UI, 0}, {0x00020010, DK_VR_UI, 0}, {0x00020012, DK_VR_UI, 0},
    {0x00020013, DK_VR_SH, 4}, {0x00020016, DK_VR_AE, 4}, {0x00020100, DK_VR_UI, 4},
    {0x00020102, DK_VR_OB, 4}, {kEnd, 0, 0},
};

static_assert(sizeof kCommandGroup == sizeof S.commandGroup);
static_assert(sizeof kFileMetaGroup == sizeof S.fileMetaGroup);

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
}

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
    if (g_transportHooks.install) g_transportHooks.install();
    return true;
}

void DKI_FreeGlobalState() {
    DKI_ClearLogReady();
    DKI_LogFileClose();
#define DKI_GIVE_BACK(text, member)                                                                  \
    if (S.member) DKI_releaseSyncObject(S.member);
    DKI_GLOBAL_LOCKS(DKI_GIVE_BACK)
#undef DKI_GIVE_BACK
    if (S.cleanupSemaphore) DKI_releaseSyncObject(S.cleanupSemaphore);
    DKI_releaseSyncObject(nullptr);
    DKI_freeAllChunks();
    for (int i = 0; i < kPoolCount; ++i) DKI_freePoolBlocks(DKI_PoolAt(i));
    std::memset(static_cast<void*>(&S), 0, sizeof S);
}

} // namespace dicora

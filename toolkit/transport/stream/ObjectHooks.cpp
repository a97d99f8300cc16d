// The stream layer's part in the object model (decoding held streams and single values), and
// its way up to the DICOMDIR layer.
#include "StreamCodec.h"

namespace dicora {

// Static storage leaves each hook null until it is set, so the forwarders below test their own
// pointer before calling.
DKI_DirHooks g_dirHooks;

DK_STATUS DKI_InitDicomdirObject(DKI_MsgObj* msg) {
    // Without the hook, setting up a DICOMDIR object reports DK_SYSTEM_ERROR, while freeing one
    // does nothing.
    return g_dirHooks.initObject ? g_dirHooks.initObject(msg) : DK_SYSTEM_ERROR;
}

void DKI_FreeDicomdirModel(DKI_MsgObj* msg) {
    if (g_dirHooks.freeModel) g_dirHooks.freeModel(msg);
}

bool DKI_IsDirLinkTag(uint32_t tag) { return g_dirHooks.isLinkTag && g_dirHooks.isLinkTag(tag); }

bool DKI_DirOffsetOf(const DK_EncodeRun& run, uint32_t itemId, uint32_t* offset) {
    *offset = 0;
    // The offset was zeroed first, so it is defined even when no hook is set and the result is
    // false.
    return g_dirHooks.offsetOf && g_dirHooks.offsetOf(run, itemId, offset);
}

void DKI_DirNoteRecord(DKI_MsgObj* dir, int itemId, uint64_t offset) {
    if (g_dirHooks.noteRecord) g_dirHooks.noteRecord(dir, itemId, offset);
}

void DKI_DirRecordDecoded(DKI_MsgObj* item) {
    if (g_dirHooks.recordDecoded) g_dirHooks.recordDecoded(item);
}

DK_STATUS DKI_DirFinishRead(DKI_MsgObj* dir, DK_STATUS decodeStatus, uint32_t errorTag) {
    return g_dirHooks.finishRead ? g_dirHooks.finishRead(dir, decodeStatus, errorTag) : DK_SYSTEM_ERROR;
}

namespace {

// The constructor of this namespace-scope object runs during static initialization and fills both
// hooks without an explicit call.
struct Registration {
    Registration() {
        g_objectHooks.decodeHeldStream = &DKI_DecodeHeldStream;
        g_objectHooks.decodeValue = &DKI_DecodeValueFromBuffer;
    }
} g_registration;

} // namespace
} // namespace dicora

// Holding a record's attributes beyond the directory links as still-encoded bytes, decoded again
// when one of them is asked for.
#include "DirModel.h"

#include "Library.h"
#include "Log.h"

#include <cstring>
#include <vector>

namespace dicora {
namespace {

// The highest tag that stays decoded in a held record. Streaming and deletion below both start at
// kHoldTag + 1, which is 0x00041506; the two ranges have to match, or attributes would be lost or
// kept twice.
constexpr uint32_t kHoldTag = 0x00041505;

// Appends each block to the vector passed as user data, so the stream may arrive in any number of
// pieces.
DK_STATUS gather(int, void* userInfo, int size, void* block, int, int) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(userInfo);
    auto* b = static_cast<unsigned char*>(block);
    bytes->insert(bytes->end(), b, b + size);
    return DK_NORMAL_COMPLETION;
}

} // namespace
} // namespace dicora

using namespace dicora;

extern "C" DK_STATUS DK_Dir_Stream_Directory_Record(int dirID, int recordID) {
    return DKI_StartedBoundary("DK_Dir_Stream_Directory_Record", [&]() -> DK_STATUS {
        DKI_MsgObj* dir = DKI_msgObjPtr(dirID);
        if (!dir || dir->kind != DKI_KIND_DICOMDIR) return DK_INVALID_DICOMDIR_ID;
        ScopedLock hold(dir->lock);
        DKI_DirModel* model = DKI_DirModelOf(dir);
        if (!model || !model->root) return DK_INVALID_ITEM_ID;
        DKI_MsgObj* record = DKI_msgObjPtr(recordID);
        if (!record) return DK_INVALID_ITEM_ID;
        // A record that is already held keeps its bytes, so a repeated call changes nothing.
        if (record->held) return DK_NORMAL_COMPLETION;
        std::vector<unsigned char> bytes;
        bytes.reserve(131072);
        DK_STATUS status =
            DK_Message_To_Stream(recordID, kHoldTag + 1, 0xFFFFFFFFu, EXPLICIT_LITTLE_ENDIAN, &bytes, gather);
        // Nothing lies above the split, so the record stays as it is, with held still null.
        if (status == DK_MESSAGE_EMPTY) return DK_NORMAL_COMPLETION;
        if (status != DK_NORMAL_COMPLETION) {
            DKlog_Function("DK_Dir_Stream_Directory_Record", DKLOG_ERROR, "Unable to stream directory record: %s",
                           DK_Error_Message(status));
            return DK_SYSTEM_ERROR;
        }
        if (bytes.empty()) return DK_NORMAL_COMPLETION;
        auto* held = static_cast<unsigned char*>(DKI_newBuffer(static_cast<uint32_t>(bytes.size())));
        if (!held) {
            DKlog_Function("DK_Dir_Stream_Directory_Record", DKLOG_ERROR,
                           "Unable to allocate direct memory of size %lu to store streamed data",
                           static_cast<unsigned long>(bytes.size()));
            return DK_SYSTEM_ERROR;
        }
        // The copy is complete before the attributes are deleted, so every error return above
        // leaves the record decoded as it was.
        std::memcpy(held, bytes.data(), bytes.size());
        DKI_DeleteRange(record, kHoldTag + 1, 0xFFFFFFFFu);
        record->held = held;
        record->heldLength = static_cast<uint32_t>(bytes.size());
        record->heldSyntax = EXPLICIT_LITTLE_ENDIAN;
        // Marks where the decoded part ends; the tags above it are now in the held bytes.
        record->lastDecodedTag = kHoldTag;
        return DK_NORMAL_COMPLETION;
    });
}

// Reading a DICOMDIR: record offsets become item IDs, and the entity tree is built from the links.
#include "DirModel.h"

#include "Log.h"
#include "StreamCodec.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dicora {
namespace {

void noteRecord(DKI_MsgObj* dir, int itemId, uint64_t offset) {
    DKI_DirModel* model = DKI_DirModelOf(dir);
    if (model) model->readOffsets.emplace_back(itemId, offset);
}

void recordDecoded(DKI_MsgObj* item) {
    char type[17] = {0};
    if (DK_Get_Value_To_String(item->id, kRecordType, sizeof type, type) != DK_NORMAL_COMPLETION) type[0] = '\0';
    char name[32] = "DIR_REC_";
    size_t n = std::strlen(type);
    for (size_t i = 0; i < n; ++i) name[8 + i] = type[i] == ' ' ? '_' : type[i];
    name[8 + n] = '\0';
    if (n > 0 && name[8 + n - 1] == '_') name[8 + n - 1] = '\0';
    DKI_SetItemName(item, name);
}

DK_STATUS mapLink(int id, uint32_t tag, const std::unordered_map<uint64_t, int>& byOffset) {
    unsigned int value = 0;
    DK_STATUS status = DK_Get_Value_To_UInt(id, tag, &value);
    if (status == DK_INVALID_TAG || status == DK_EMPTY_VALUE || status == DK_NULL_VALUE) return DK_NORMAL_COMPLETION;
    if (status != DK_NORMAL_COMPLETION) return DK_SYSTEM_ERROR;
    if (value == 0) return DK_NORMAL_COMPLETION;
    auto it = byOffset.find(value);
    if (it == byOffset.end()) {
        DKlog(DKLOG_ERROR, "Invalid Directory Record Offset %ld", static_cast<long>(value));
        return DK_INVALID_DIRECTORY_RECORD_OFFSET;
    }
    return DK_Set_Value_From_UInt(id, tag, static_cast<unsigned int>(it->second)) == DK_NORMAL_COMPLETION
               ? DK_NORMAL_COMPLETION
               : DK_SYSTEM_ERROR;
}

DK_STATUS offsetsToIds(DKI_MsgObj* dir, DKI_DirModel* model) {
    std::vector<std::pair<int, uint64_t>> records = std::move(model->readOffsets);
    model->readOffsets.clear();
    // an absent or empty record sequence holds no records
    int count = 0;
    if (DK_Get_Value_Count(dir->id, kRecordSequence, &count) != DK_NORMAL_COMPLETION) count = 0;
    if (records.empty()) {
        // with no records to show it, only the file's own class tells a directory from an image
        char sopClass[65] = "";
        if (DK_Get_Value_To_String(dir->id, kMediaStorageSopClass, sizeof sopClass, sopClass) == DK_NORMAL_COMPLETION &&
            std::strcmp(sopClass, kDirectoryStorage) != 0) {
            DKlog(DKLOG_ERROR, "DICOMDIR: the file is no directory (Media Storage SOP Class UID %s)", sopClass);
            return DK_SYSTEM_ERROR;
        }
    }
    if (count != static_cast<int>(records.size())) {
        DKlog(DKLOG_ERROR, "DICOMDIR: %d directory records read, but the record sequence holds %d items",
              static_cast<int>(records.size()), count);
        return DK_SYSTEM_ERROR;
    }
    std::unordered_map<uint64_t, int> byOffset;
    for (auto& r : records) byOffset[r.second] = r.first;
    DK_STATUS status;
    for (uint32_t tag : {kFirstRootRecord, kLastRootRecord})
        if ((status = mapLink(dir->id, tag, byOffset)) != DK_NORMAL_COMPLETION) return status;
    for (auto& r : records)
        for (uint32_t tag : {kNextRecord, kLowerEntity, kMrdrLink})
            if ((status = mapLink(r.first, tag, byOffset)) != DK_NORMAL_COMPLETION) return status;
    return DK_NORMAL_COMPLETION;
}

// Walks the chains depth first without recursion: a directory may nest as deep as its file is
// long, and the reader runs on worker threads with small stacks.
DK_STATUS walkChain(DKI_DirModel* model, DKI_DirEntity* top, uint32_t first, std::unordered_set<uint32_t>& seen) {
    struct Chain {
        DKI_DirEntity* entity;
        uint32_t record;  // the next record of the chain, 0 at its end
    };
    std::vector<Chain> chains{{top, first}};
    top->current = static_cast<int>(first);
    while (!chains.empty()) {
        uint32_t record = chains.back().record;
        if (record == 0) {
            chains.pop_back();
            continue;
        }
        DKI_DirEntity* entity = chains.back().entity;
        if (!seen.insert(record).second) {
            DKlog(DKLOG_ERROR, "Circular reference in DICOMDIR! item %d already referenced", static_cast<int>(record));
            return DK_SYSTEM_ERROR;
        }
        if (!DKI_msgObjPtr(static_cast<int>(record))) return DK_INVALID_ITEM_ID;
        model->entityOf[static_cast<int>(record)] = entity->id;
        entity->last = static_cast<int>(record);
        ++entity->count;
        ++model->total;
        uint32_t lower = 0, next = 0;
        if (DKI_GetLink(static_cast<int>(record), kLowerEntity, &lower) != DK_NORMAL_COMPLETION ||
            DKI_GetLink(static_cast<int>(record), kNextRecord, &next) != DK_NORMAL_COMPLETION)
            return DK_UNABLE_TO_GET_ITEM_ID;
        chains.back().record = next;
        if (lower != 0) {
            bool full = false;
            DKI_DirEntity* child = DKI_NewDirEntity(model, static_cast<int>(record), &full);
            if (!child) return full ? DK_TOO_MANY_ENTITIES : DK_SYSTEM_ERROR;
            child->current = static_cast<int>(lower);
            chains.push_back({child, lower});
        }
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS buildTree(DKI_MsgObj* dir, DKI_DirModel* model) {
    uint32_t first = 0;
    if (DKI_GetLink(dir->id, kFirstRootRecord, &first) != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
    if (first == 0) return DK_NORMAL_COMPLETION;
    // The root the object was made with goes: kept, it would take an entity of the limit that
    // the writer gave the directory's own entities.
    if (model->root) DKI_DropDirEntity(model, model->root);
    DKI_DirEntity* root = DKI_NewDirEntity(model, 0);
    if (!root) return DK_SYSTEM_ERROR;
    model->root = root;
    std::unordered_set<uint32_t> seen;
    return walkChain(model, root, first, seen);
}

DK_STATUS finishRead(DKI_MsgObj* dir, DK_STATUS decodeStatus, uint32_t errorTag) {
    DKI_DirModel* model = DKI_DirModelOf(dir);
    if (!model) return DK_SYSTEM_ERROR;
    DK_STATUS status = offsetsToIds(dir, model);
    if (status == DK_NORMAL_COMPLETION) status = buildTree(dir, model);
    if (decodeStatus != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "Error encountered while parsing DICOMDIR:");
        DKlog(DKLOG_ERROR, "| (%.4x,%.4x) %s", groupOf(errorTag), elementOf(errorTag), DK_Error_Message(decodeStatus));
        return decodeStatus;
    }
    return status;
}

struct Registration {
    Registration() {
        g_dirHooks.noteRecord = &noteRecord;
        g_dirHooks.recordDecoded = &recordDecoded;
        g_dirHooks.finishRead = &finishRead;
    }
} g_registration;

} // namespace
} // namespace dicora

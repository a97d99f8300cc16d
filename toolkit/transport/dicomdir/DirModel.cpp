// The DICOMDIR model's storage and the link helpers all directory calls share.
#include "DirModel.h"

#include "Log.h"
#include "StreamCodec.h"
#include "Values.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

namespace dicora {

static_assert(kMaxDirEntities == DK_MAX_DIR_ENTITIES && kMaxDirEntities == 30901,
              "the callers' limit, and the one DK_TOO_MANY_ENTITIES's text names");

DKI_DirEntity* DKI_NewDirEntity(DKI_DirModel* model, int parent, bool* full) {
    if (full) *full = false;
    int id = -1;
    auto* entity = static_cast<DKI_DirEntity*>(DKI_newEntityObj(&model->entities, &id, sizeof(DKI_DirEntity)));
    if (!entity) {
        // every entity ID of the range in use: say so, the status alone reads as a memory shortage
        long used = 0;
        for (DKI_HashObj* head : model->entities.buckets)
            for (DKI_HashObj* e = head; e; e = e->next) ++used;
        if (used >= kMaxDirEntities) {
            if (full) *full = true;
            DKlog(DKLOG_ERROR, "A DICOMDIR holds at most %d directory entities (the root and each record with records "
                               "below it); this one needs more",
                  kMaxDirEntities);
        }
        return nullptr;
    }
    *entity = DKI_DirEntity{id, parent, 0, 0, 0};
    return entity;
}

DKI_DirEntity* DKI_DirEntityPtr(DKI_DirModel* model, int id) {
    return static_cast<DKI_DirEntity*>(DKI_entityPtr(&model->entities, id));
}

void DKI_DropDirEntity(DKI_DirModel* model, DKI_DirEntity* entity) {
    if (model->root == entity) model->root = nullptr;
    DKI_EntityDelete(&model->entities, entity->id);
}

namespace {

void dropAllEntities(DKI_DirModel* model) {
    std::vector<int> ids;
    for (DKI_HashObj* head : model->entities.buckets)
        for (DKI_HashObj* e = head; e; e = e->next) ids.push_back(e->id);
    for (int id : ids) DKI_EntityDelete(&model->entities, id);
    model->root = nullptr;
    model->total = 0;
    model->entityOf.clear();
}

} // namespace

DKI_DirModel* DKI_DirModelOf(DKI_MsgObj* dir) {
    if (!dir->dicomdir) {
        auto* model = new (std::nothrow) DKI_DirModel();
        if (!model) return nullptr;
        std::memset(&model->entities, 0, sizeof model->entities);
        dir->dicomdir = model;
    }
    return static_cast<DKI_DirModel*>(dir->dicomdir);
}

namespace {

DK_STATUS initObject(DKI_MsgObj* msg) {
    DKI_DirModel* model = DKI_DirModelOf(msg);
    if (!model) return DK_SYSTEM_ERROR;
    dropAllEntities(model);
    model->root = DKI_NewDirEntity(model, 0);
    if (!model->root) return DK_SYSTEM_ERROR;
    if (DKI_SetLink(msg->id, kFirstRootRecord, 0) != DK_NORMAL_COMPLETION ||
        DKI_SetLink(msg->id, kLastRootRecord, 0) != DK_NORMAL_COMPLETION)
        return DK_SYSTEM_ERROR;
    DK_VR_CODE vr;
    int count;
    if (DK_Get_Attribute_Info(msg->id, kRecordSequence, &vr, &count) != DK_NORMAL_COMPLETION &&
        DK_Add_Standard_Attribute(msg->id, kRecordSequence) != DK_NORMAL_COMPLETION)
        return DK_SYSTEM_ERROR;
    return DK_Set_Value_To_NULL(msg->id, kRecordSequence) == DK_NORMAL_COMPLETION ? DK_NORMAL_COMPLETION
                                                                                   : DK_SYSTEM_ERROR;
}

void freeModel(DKI_MsgObj* msg) {
    auto* model = static_cast<DKI_DirModel*>(msg->dicomdir);
    msg->dicomdir = nullptr;
    if (!model) return;
    dropAllEntities(model);
    delete model;
}

bool isLinkTag(uint32_t tag) {
    return tag == kFirstRootRecord || tag == kLastRootRecord || tag == kNextRecord || tag == kLowerEntity ||
           tag == kMrdrLink;
}

bool offsetOf(const DK_EncodeRun& run, uint32_t itemId, uint32_t* offset) {
    *offset = 0;
    if (itemId == 0) return true;
    auto it = std::lower_bound(run.recordOffsets.begin(), run.recordOffsets.end(),
                               std::pair<int, uint32_t>(static_cast<int>(itemId), 0));
    if (it == run.recordOffsets.end() || it->first != static_cast<int>(itemId)) return false;
    *offset = it->second;
    return true;
}

struct Registration {
    Registration() {
        g_objectHooks.freeDicomdirModel = &freeModel;
        g_dirHooks.initObject = &initObject;
        g_dirHooks.freeModel = &freeModel;
        g_dirHooks.isLinkTag = &isLinkTag;
        g_dirHooks.offsetOf = &offsetOf;
    }
} g_registration;

} // namespace

DK_STATUS DKI_GetLink(int id, uint32_t tag, uint32_t* value) {
    *value = 0;
    unsigned int v = 0;
    DK_STATUS status = DK_Get_Value_To_UInt(id, tag, &v);
    if (status == DK_NORMAL_COMPLETION) *value = v;
    else if (status == DK_INVALID_TAG || status == DK_EMPTY_VALUE || status == DK_NULL_VALUE) status = DK_NORMAL_COMPLETION;
    return status;
}

DK_STATUS DKI_SetLink(int id, uint32_t tag, uint32_t value) {
    DK_STATUS status = DK_Set_Value_From_UInt(id, tag, value);
    if (status == DK_INVALID_TAG) {
        if ((status = DK_Add_Standard_Attribute(id, tag)) != DK_NORMAL_COMPLETION) return status;
        status = DK_Set_Value_From_UInt(id, tag, value);
    }
    return status;
}

void DKI_RecordType(int id, char* buffer, int size) {
    buffer[0] = '\0';
    if (DK_Get_Value_To_String(id, kRecordType, size, buffer) != DK_NORMAL_COMPLETION) buffer[0] = '\0';
    size_t n = std::strlen(buffer);
    while (n > 0 && buffer[n - 1] == ' ') buffer[--n] = '\0';
    size_t lead = 0;
    while (buffer[lead] == ' ') ++lead;
    if (lead) std::memmove(buffer, buffer + lead, n - lead + 1);
}

const char* DKI_RecordName(int id) {
    DKI_MsgObj* item = DKI_msgObjPtr(id);
    return item ? item->serviceName : nullptr;
}

DK_STATUS DKI_AppendRecordEntry(int dirId, int itemId) {
    DK_STATUS status = DK_Set_Next_Value_From_Int(dirId, kRecordSequence, itemId);
    if (status == DK_INVALID_TAG) {
        if ((status = DK_Add_Standard_Attribute(dirId, kRecordSequence)) != DK_NORMAL_COMPLETION) return status;
        status = DK_Set_Next_Value_From_Int(dirId, kRecordSequence, itemId);
    }
    return status;
}

DK_STATUS DKI_RemoveRecordEntry(int dirId, int itemId) {
    int value = 0;
    DK_STATUS status = DK_Get_Value_To_Int(dirId, kRecordSequence, &value);
    while (status == DK_NORMAL_COMPLETION && value != itemId)
        status = DK_Get_Next_Value_To_Int(dirId, kRecordSequence, &value);
    if (status == DK_NO_MORE_VALUES || status == DK_NULL_VALUE || status == DK_EMPTY_VALUE) {
        DKlog(DKLOG_ERROR, "Not normal, seqItemID = %d, AitemID = %d", value, itemId);
        return DK_INVALID_ITEM_ID;
    }
    if (status != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "Unable to get itemID from director record sequence: %s", DK_Error_Message(status));
        return DK_SYSTEM_ERROR;
    }
    if ((status = DK_Delete_Current_Value(dirId, kRecordSequence)) != DK_NORMAL_COMPLETION) return DK_SYSTEM_ERROR;
    int count = 0;
    DK_VR_CODE vr;
    if (DK_Get_Attribute_Info(dirId, kRecordSequence, &vr, &count) == DK_NORMAL_COMPLETION && count == 0)
        DK_Set_Value_To_NULL(dirId, kRecordSequence);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_RemoveRecordEntries(DKI_MsgObj* dir, const std::vector<int>& itemIds) {
    if (itemIds.empty()) return DK_NORMAL_COMPLETION;
    DKI_TagObj* node = DKI_GetTagInfoHeld(dir, kRecordSequence);
    if (!node || node->vr != DK_VR_SQ || node->state != 'M') return DK_SYSTEM_ERROR;
    std::unordered_set<int> going(itemIds.begin(), itemIds.end());
    // the values that go are linked first, then each deleted as the first value
    std::vector<DKI_ValueObj*> front, back;
    for (DKI_ValueObj* v = node->values; v; v = v->next) (going.erase(DKI_ItemIdOf(v)) ? front : back).push_back(v);
    if (!going.empty()) {
        DKlog(DKLOG_ERROR, "Not normal, %d records are not in the directory record sequence", static_cast<int>(going.size()));
        return DK_INVALID_ITEM_ID;
    }
    const size_t count = front.size();
    front.insert(front.end(), back.begin(), back.end());
    for (size_t i = 0; i < front.size(); ++i) front[i]->next = i + 1 < front.size() ? front[i + 1] : nullptr;
    node->values = front.empty() ? nullptr : front.front();
    node->lastValue = front.empty() ? nullptr : front.back();
    node->cursor = DKI_ValueCursor{};
    for (size_t i = 0; i < count; ++i) {
        int value = 0;
        if (DK_Get_Value_To_Int(dir->id, kRecordSequence, &value) != DK_NORMAL_COMPLETION ||
            DK_Delete_Current_Value(dir->id, kRecordSequence) != DK_NORMAL_COMPLETION)
            return DK_SYSTEM_ERROR;
    }
    int left = 0;
    DK_VR_CODE vr;
    if (DK_Get_Attribute_Info(dir->id, kRecordSequence, &vr, &left) == DK_NORMAL_COMPLETION && left == 0)
        DK_Set_Value_To_NULL(dir->id, kRecordSequence);
    return DK_NORMAL_COMPLETION;
}

} // namespace dicora

// Walking and changing the directory model: entities, records and multi-referenced records.
#include "DirModel.h"

#include "Library.h"
#include "Log.h"
#include "Portability.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace dicora {
namespace {

const char* const kSeriesChildren[] = {
    "IMAGE", "STORED_PRINT", "RT_DOSE", "RT_STRUCTURE_SET", "RT_PLAN", "RT_TREAT_RECORD", "OVERLAY", "MODALITY_LUT",
    "VOI_LUT", "CURVE", "SR_DOCUMENT", "PRESENTATION", "KEY_OBJECT_DOC", "SPECTROSCOPY", "RAW_DATA", "WAVEFORM",
    "REGISTRATION", "FIDUCIAL", "VALUE_MAP", "ENCAP_DOC", "STEREOMETRIC", nullptr};
const char* const kTopicChildren[] = {
    "STUDY", "SERIES", "IMAGE", "STORED_PRINT", "RT_DOSE", "RT_STRUCTURE_SET", "RT_PLAN", "RT_TREAT_RECORD",
    "OVERLAY", "MODALITY_LUT", "VOI_LUT", "CURVE", "FILM_SESSION", "PRESENTATION", "SR_DOCUMENT", "KEY_OBJECT_DOC",
    "SPECTROSCOPY", "RAW_DATA", "WAVEFORM", "REGISTRATION", "FIDUCIAL", "HL7_STRUC_DOC", "VALUE_MAP", "ENCAP_DOC",
    nullptr};
const char* const kRootChildren[] = {"PATIENT", "TOPIC", "HANGING_PROTOCOL", "PRINT_QUEUE", nullptr};
const char* const kPatientChildren[] = {"STUDY", "HL7_STRUC_DOC", nullptr};
const char* const kStudyChildren[] = {"SERIES", "VISIT", "RESULTS", "STUDY_COMPONENT", "FILM_SESSION", nullptr};
const char* const kResultsChildren[] = {"INTERPRETATION", nullptr};
const char* const kPrintQueueChildren[] = {"FILM_SESSION", nullptr};
const char* const kFilmSessionChildren[] = {"FILM_BOX", nullptr};
const char* const kFilmBoxChildren[] = {"IMAGE_BOX", nullptr};
const char* const kNone[] = {nullptr};
const char* const kLeafTypes[] = {
    "IMAGE", "STORED PRINT", "RT DOSE", "WAVEFORM", "REGISTRATION", "FIDUCIAL", "RT STRUCTURE SET", "RT PLAN",
    "RT TREAT RECORD", "OVERLAY", "SR DOCUMENT", "PRESENTATION", "STEREOMETRIC", "MODALITY LUT", "VOI LUT", "CURVE",
    "VISIT", "INTERPRETATION", "STUDY COMPONENT", "IMAGE BOX", "SPECTROSCOPY", "RAW DATA", "HANGING PROTOCOL",
    "VALUE MAP", "ENCAP DOC", "HL7 STRUC DOC", nullptr};

} // namespace

// 1 when allowed, else 4105 or 4106.
DK_STATUS DKI_CheckRecordHierarchy(const char* parentType, const char* childName) {
    std::string parent(parentType ? parentType : "");
    while (!parent.empty() && parent.back() == ' ') parent.pop_back();
    std::string child(childName ? childName : "");
    if (parent == "MRDR") return DK_INVALID_LOWER_DIR_RECORD;
    if (parent == "PRIVATE") return DK_NORMAL_COMPLETION;
    const char* const* allowed = nullptr;
    struct Rule {
        const char* parent;
        const char* const* children;
    } rules[] = {{"ROOT", kRootChildren},          {"PATIENT", kPatientChildren},
                 {"STUDY", kStudyChildren},        {"SERIES", kSeriesChildren},
                 {"TOPIC", kTopicChildren},        {"RESULTS", kResultsChildren},
                 {"PRINT QUEUE", kPrintQueueChildren}, {"FILM SESSION", kFilmSessionChildren},
                 {"FILM BOX", kFilmBoxChildren}};
    for (const Rule& r : rules)
        if (parent == r.parent) allowed = r.children;
    if (!allowed)
        for (const char* const* leaf = kLeafTypes; *leaf; ++leaf)
            if (parent == *leaf) allowed = kNone;
    if (!allowed) return DK_INVALID_DIR_RECORD_TYPE;
    if (child == "DIR_REC_PRIVATE") return DK_NORMAL_COMPLETION;
    for (const char* const* c = allowed; *c; ++c)
        if (child == std::string("DIR_REC_") + *c) return DK_NORMAL_COMPLETION;
    return DK_INVALID_LOWER_DIR_RECORD;
}

namespace {

DKI_MsgObj* dirOf(int dirId) {
    DKI_MsgObj* msg = DKI_msgObjPtr(dirId);
    return msg && msg->kind == DKI_KIND_DICOMDIR ? msg : nullptr;
}

DK_STATUS answer(int record, DKI_DirEntity* entity, int* recordId, char** name, int* isLast) {
    *recordId = record;
    *name = record ? const_cast<char*>(DKI_RecordName(record)) : nullptr;
    *isLast = record == 0 || (entity && entity->last == record) ? 1 : 0;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS firstOf(int dirId, DKI_DirEntity* entity, uint32_t* first) {
    if (entity->parent == 0) return DKI_GetLink(dirId, kFirstRootRecord, first) == DK_NORMAL_COMPLETION
                                        ? DK_NORMAL_COMPLETION
                                        : DK_UNABLE_TO_GET_ITEM_ID;
    if (!DKI_msgObjPtr(entity->parent)) return DK_INVALID_ITEM_ID;
    return DKI_GetLink(entity->parent, kLowerEntity, first) == DK_NORMAL_COMPLETION ? DK_NORMAL_COMPLETION
                                                                                     : DK_UNABLE_TO_GET_ITEM_ID;
}

DK_STATUS firstRecord(DKI_MsgObj* dir, DKI_DirEntity* entity, int* recordId, char** name, int* isLast) {
    uint32_t first = 0;
    DK_STATUS status = firstOf(dir->id, entity, &first);
    if (status != DK_NORMAL_COMPLETION) return status;
    entity->current = static_cast<int>(first);
    return answer(static_cast<int>(first), entity, recordId, name, isLast);
}

DK_STATUS removeRefMrdr(DKI_MsgObj* dir, int recordId);

// The records below recordId, the lowest first and each chain in its order, so that every
// record comes after the records below it (recordId itself last when withSelf). Without
// recursion: a directory may nest as deep as its file allows.
DK_STATUS recordsBelow(DKI_DirModel* model, int recordId, bool withSelf, std::vector<int>* order,
                       bool inModel = true) {
    if (!DKI_msgObjPtr(recordId)) return DK_INVALID_ITEM_ID;
    std::vector<int> pending{recordId};
    std::unordered_set<int> seen{recordId}; // a record met twice: the links run in a circle
    std::vector<int> chain;
    while (!pending.empty()) {
        int record = pending.back();
        pending.pop_back();
        if (record != recordId || withSelf) {
            if (!DKI_msgObjPtr(record)) return DK_INVALID_ITEM_ID;
            if (inModel && model->entityOf.find(record) == model->entityOf.end()) return DK_INVALID_ENTITY_ID;
            order->push_back(record);
        }
        uint32_t lower = 0;
        if (DKI_GetLink(record, kLowerEntity, &lower) != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
        chain.clear();
        for (uint32_t child = lower; child != 0;) {
            if (!DKI_msgObjPtr(static_cast<int>(child))) return DK_INVALID_ITEM_ID;
            if (!seen.insert(static_cast<int>(child)).second) return DK_INVALID_ITEM_ID;
            chain.push_back(static_cast<int>(child));
            if (DKI_GetLink(static_cast<int>(child), kNextRecord, &child) != DK_NORMAL_COMPLETION)
                return DK_UNABLE_TO_GET_ITEM_ID;
        }
        pending.insert(pending.end(), chain.begin(), chain.end());
    }
    // taken in reverse: the records were met each before the ones below it
    std::reverse(order->begin(), order->end());
    return DK_NORMAL_COMPLETION;
}

// Takes one record, whose lower entity is gone already, out of its chain and the model; its
// entry in the record sequence is left to the caller.
DK_STATUS unlinkRecord(DKI_MsgObj* dir, DKI_DirModel* model, int recordId) {
    if (!DKI_msgObjPtr(recordId)) return DK_INVALID_ITEM_ID;
    auto found = model->entityOf.find(recordId);
    DKI_DirEntity* entity = found == model->entityOf.end() ? nullptr : DKI_DirEntityPtr(model, found->second);
    if (!entity) return DK_INVALID_ENTITY_ID;
    DK_STATUS status;
    uint32_t first = 0, next = 0;
    if ((status = firstOf(dir->id, entity, &first)) != DK_NORMAL_COMPLETION) return status;
    if (DKI_GetLink(recordId, kNextRecord, &next) != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
    bool root = entity->parent == 0;
    bool dropEntity = false;
    if (first != static_cast<uint32_t>(recordId)) {
        uint32_t before = first, link = 0;
        for (;;) {
            if (before == 0) return DK_INVALID_ITEM_ID;
            if (DKI_GetLink(static_cast<int>(before), kNextRecord, &link) != DK_NORMAL_COMPLETION)
                return DK_UNABLE_TO_GET_ITEM_ID;
            if (link == static_cast<uint32_t>(recordId)) break;
            before = link;
        }
        if (DKI_SetLink(static_cast<int>(before), kNextRecord, next) != DK_NORMAL_COMPLETION)
            return DK_UNABLE_TO_GET_ITEM_ID;
        if (entity->last == recordId) {
            entity->last = static_cast<int>(before);
            if (root && DKI_SetLink(dir->id, kLastRootRecord, before) != DK_NORMAL_COMPLETION)
                return DK_UNABLE_TO_GET_ITEM_ID;
        }
        if (entity->current == recordId) entity->current = static_cast<int>(before);
    } else if (root) {
        if (DKI_SetLink(dir->id, kFirstRootRecord, next) != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
        if (entity->last == recordId) {
            if (DKI_SetLink(dir->id, kLastRootRecord, 0) != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
            entity->last = 0;
        }
        if (entity->current == recordId) entity->current = static_cast<int>(next);
    } else if (entity->last == recordId) {
        if (DKI_SetLink(entity->parent, kLowerEntity, 0) != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
        dropEntity = true;
    } else {
        if (DKI_SetLink(entity->parent, kLowerEntity, next) != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
        if (entity->current == recordId) entity->current = 0;
    }
    --entity->count;
    --model->total;
    model->entityOf.erase(recordId);
    if (dropEntity) DKI_DropDirEntity(model, entity);
    uint32_t mrdr = 0;
    if (DKI_GetLink(recordId, kMrdrLink, &mrdr) == DK_NORMAL_COMPLETION && mrdr != 0 &&
        (status = removeRefMrdr(dir, recordId)) != DK_NORMAL_COMPLETION)
        return status;
    return DK_NORMAL_COMPLETION;
}

// A record with everything below it; nothing is removed when a link below it is broken.
DK_STATUS deleteRecord(DKI_MsgObj* dir, DKI_DirModel* model, int recordId, bool withSelf) {
    std::vector<int> order;
    DK_STATUS status = recordsBelow(model, recordId, withSelf, &order);
    if (status != DK_NORMAL_COMPLETION) return status;
    size_t unlinked = 0;
    for (; unlinked < order.size() && status == DK_NORMAL_COMPLETION; ++unlinked)
        status = unlinkRecord(dir, model, order[unlinked]);
    if (status != DK_NORMAL_COMPLETION) --unlinked; // the one that failed keeps its entry
    order.resize(unlinked);
    DK_STATUS removed = DKI_RemoveRecordEntries(dir, order);
    return status != DK_NORMAL_COMPLETION ? status : removed;
}

DK_STATUS removeRefMrdr(DKI_MsgObj* dir, int recordId) {
    if (!DKI_msgObjPtr(recordId)) return DK_INVALID_ITEM_ID;
    uint32_t mrdr = 0;
    if (DKI_GetLink(recordId, kMrdrLink, &mrdr) != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
    DK_STATUS status = DKI_SetLink(recordId, kMrdrLink, 0);
    if (status != DK_NORMAL_COMPLETION) {
        DKlog_Function("DirRemoveRefMRDR", DKLOG_ERROR, "ERROR setting the MRDR offset: %s", DK_Error_Message(status));
        return DK_SYSTEM_ERROR;
    }
    if (mrdr == 0 || !DKI_msgObjPtr(static_cast<int>(mrdr))) return DK_NORMAL_COMPLETION;
    uint32_t count = 0;
    if (DKI_GetLink(static_cast<int>(mrdr), kMrdrCount, &count) != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
    if (count > 0) --count;
    if (count == 0) {
        status = DKI_RemoveRecordEntry(dir->id, static_cast<int>(mrdr));
        if (status == DK_SYSTEM_ERROR)
            DKlog_Function("DirRemoveRefMRDR", DKLOG_ERROR, "Unable to get sequence ID from directory record: %s",
                           DK_Error_Message(status));
        return status;
    }
    return DKI_SetLink(static_cast<int>(mrdr), kMrdrCount, count);
}

DK_STATUS referenceMrdr(DKI_MsgObj* dir, int recordId, int mrdrId) {
    if (!DKI_msgObjPtr(mrdrId)) return DK_INVALID_MRDR_ID;
    if (!DKI_msgObjPtr(recordId)) return DK_INVALID_ITEM_ID;
    uint32_t old = 0;
    if (DKI_GetLink(recordId, kMrdrLink, &old) == DK_NORMAL_COMPLETION && old != 0) {
        DK_STATUS status = removeRefMrdr(dir, recordId);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    DK_STATUS status = DKI_SetLink(recordId, kMrdrLink, static_cast<uint32_t>(mrdrId));
    if (status != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
    uint32_t count = 0;
    if ((status = DKI_GetLink(mrdrId, kMrdrCount, &count)) == DK_NORMAL_COMPLETION)
        status = DKI_SetLink(mrdrId, kMrdrCount, count + 1);
    if (status != DK_NORMAL_COMPLETION) DKI_SetLink(recordId, kMrdrLink, 0);
    return status;
}

DK_STATUS itemCount(DKI_DirModel* model, int recordId, int* count) {
    if (!DKI_msgObjPtr(recordId)) return DK_SYSTEM_ERROR;
    std::vector<int> order;
    DK_STATUS status = recordsBelow(model, recordId, true, &order, false);
    if (status != DK_NORMAL_COMPLETION) return status;
    *count += static_cast<int>(order.size());
    return DK_NORMAL_COMPLETION;
}

// Opens a record item with both chain links at 0.
DK_STATUS openRecord(const char* name, int* itemId) {
    if (DK_Open_Item(itemId, name) != DK_NORMAL_COMPLETION) return DK_SYSTEM_ERROR;
    if (DKI_SetLink(*itemId, kLowerEntity, 0) != DK_NORMAL_COMPLETION ||
        DKI_SetLink(*itemId, kNextRecord, 0) != DK_NORMAL_COMPLETION) {
        DK_Free_Item(itemId);
        return DK_SYSTEM_ERROR;
    }
    return DK_NORMAL_COMPLETION;
}

} // namespace
} // namespace dicora

using namespace dicora;

#define DIR_PROLOGUE(name)                                                                                           \
    DKI_MsgObj* dir = dirOf(dirID);                                                                                  \
    if (!dir) return DK_INVALID_DICOMDIR_ID;                                                                         \
    ScopedLock hold(dir->lock);                                                                                      \
    DKI_DirModel* model = DKI_DirModelOf(dir);                                                                       \
    if (!model) return DK_SYSTEM_ERROR

extern "C" {

DK_STATUS DK_Dir_Root_Entity(int dirID, int* entityID, int* firstRecordID, char** recordName, int* isLast) {
    return DKI_StartedBoundary("DK_Dir_Root_Entity", [&]() -> DK_STATUS {
        if (!entityID || !firstRecordID || !recordName || !isLast) return DK_NULL_POINTER_PARM;
        DIR_PROLOGUE("DK_Dir_Root_Entity");
        if (!model->root) return DK_UNABLE_TO_GET_ITEM_ID;
        *entityID = model->root->id;
        return firstRecord(dir, model->root, firstRecordID, recordName, isLast);
    });
}

DK_STATUS DK_Dir_First_Record(int dirID, int entityID, int* recordID, char** recordName, int* isLast) {
    return DKI_StartedBoundary("DK_Dir_First_Record", [&]() -> DK_STATUS {
        if (!recordID || !recordName || !isLast) return DK_NULL_POINTER_PARM;
        DIR_PROLOGUE("DK_Dir_First_Record");
        DKI_DirEntity* entity = DKI_DirEntityPtr(model, entityID);
        if (!entity) return DK_INVALID_ENTITY_ID;
        return firstRecord(dir, entity, recordID, recordName, isLast);
    });
}

DK_STATUS DK_Dir_Next_Record(int dirID, int entityID, int* recordID, char** recordName, int* isLast) {
    return DKI_StartedBoundary("DK_Dir_Next_Record", [&]() -> DK_STATUS {
        if (!recordID || !recordName || !isLast) return DK_NULL_POINTER_PARM;
        DIR_PROLOGUE("DK_Dir_Next_Record");
        DKI_DirEntity* entity = DKI_DirEntityPtr(model, entityID);
        if (!entity) return DK_INVALID_ENTITY_ID;
        if (entity->current == 0) {
            if (entity->parent != 0) return firstRecord(dir, entity, recordID, recordName, isLast);
            return answer(0, entity, recordID, recordName, isLast);
        }
        if (!DKI_msgObjPtr(entity->current)) return DK_INVALID_ITEM_ID;
        uint32_t next = 0;
        if (DKI_GetLink(entity->current, kNextRecord, &next) != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
        if (next != 0) entity->current = static_cast<int>(next);
        return answer(static_cast<int>(next), entity, recordID, recordName, isLast);
    });
}

DK_STATUS DK_Dir_Next_Entity(int dirID, int recordID, int* entityID, int* firstRecordID, char** recordName,
                             int* isLast) {
    return DKI_StartedBoundary("DK_Dir_Next_Entity", [&]() -> DK_STATUS {
        if (!entityID || !firstRecordID || !recordName || !isLast) return DK_NULL_POINTER_PARM;
        DIR_PROLOGUE("DK_Dir_Next_Entity");
        if (!DKI_msgObjPtr(recordID)) return DK_INVALID_ITEM_ID;
        uint32_t lower = 0;
        if (DKI_GetLink(recordID, kLowerEntity, &lower) != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
        *entityID = 0;
        if (lower == 0) return answer(0, nullptr, firstRecordID, recordName, isLast);
        auto found = model->entityOf.find(static_cast<int>(lower));
        if (found != model->entityOf.end()) *entityID = found->second;
        DKI_DirEntity* entity = DKI_DirEntityPtr(model, *entityID);
        if (!entity) return DK_UNABLE_TO_GET_ITEM_ID;
        return firstRecord(dir, entity, firstRecordID, recordName, isLast);
    });
}

DK_STATUS DK_Dir_Root_Count(int dirID, int* count) {
    return DKI_StartedBoundary("DK_Dir_Root_Count", [&]() -> DK_STATUS {
        if (!count) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* dir = dirOf(dirID);
        if (!dir) return DK_INVALID_DICOMDIR_ID;
        DKI_DirModel* model = DKI_DirModelOf(dir);
        if (!model) return DK_SYSTEM_ERROR;
        *count = model->total;
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_Dir_Entity_Count(int dirID, int entityID, int* count) {
    return DKI_StartedBoundary("DK_Dir_Entity_Count", [&]() -> DK_STATUS {
        if (!count) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* dir = dirOf(dirID);
        if (!dir) return DK_INVALID_DICOMDIR_ID;
        DKI_DirModel* model = DKI_DirModelOf(dir);
        DKI_DirEntity* entity = model ? DKI_DirEntityPtr(model, entityID) : nullptr;
        if (!entity) return DK_INVALID_ENTITY_ID;
        *count = entity->count;
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_Dir_Item_Count(int dirID, int recordID, int* count) {
    return DKI_StartedBoundary("DK_Dir_Item_Count", [&]() -> DK_STATUS {
        if (!count) return DK_NULL_POINTER_PARM;
        DIR_PROLOGUE("DK_Dir_Item_Count");
        if (!DKI_msgObjPtr(recordID)) return DK_INVALID_ITEM_ID;
        *count = 0;
        DK_STATUS status = itemCount(model, recordID, count);
        if (status != DK_NORMAL_COMPLETION) *count = -1;
        return status;
    });
}

DK_STATUS DK_Dir_Add_Record(int dirID, int entityID, const char* recordName, int* recordID) {
    return DKI_StartedBoundary("DK_Dir_Add_Record", [&]() -> DK_STATUS {
        if (!recordName || !recordID) return DK_NULL_POINTER_PARM;
        DIR_PROLOGUE("DK_Dir_Add_Record");
        DKI_DirEntity* entity = DKI_DirEntityPtr(model, entityID);
        if (!entity) return DK_INVALID_ENTITY_ID;
        int item = -1;
        if (openRecord(recordName, &item) != DK_NORMAL_COMPLETION) return DK_SYSTEM_ERROR;
        bool ok = true;
        char parentType[21] = "ROOT";
        if (entity->last != 0) ok = DKI_SetLink(entity->last, kNextRecord, static_cast<uint32_t>(item)) == DK_NORMAL_COMPLETION;
        if (ok && entity->parent == 0) {
            if (entity->last == 0) ok = DKI_SetLink(dirID, kFirstRootRecord, static_cast<uint32_t>(item)) == DK_NORMAL_COMPLETION;
            ok = ok && DKI_SetLink(dirID, kLastRootRecord, static_cast<uint32_t>(item)) == DK_NORMAL_COMPLETION;
        } else if (ok) {
            DKI_RecordType(entity->parent, parentType, sizeof parentType);
            if (entity->last == 0)
                ok = DKI_SetLink(entity->parent, kLowerEntity, static_cast<uint32_t>(item)) == DK_NORMAL_COMPLETION;
        }
        ok = ok && DKI_AppendRecordEntry(dirID, item) == DK_NORMAL_COMPLETION;
        if (!ok) {
            DK_Free_Item(&item);
            return DK_UNABLE_TO_GET_ITEM_ID;
        }
        entity->last = item;
        if (entity->current == 0 && entity->parent != 0) entity->current = item;
        ++entity->count;
        ++model->total;
        model->entityOf[item] = entity->id;
        *recordID = item;
        DK_STATUS check = DKI_CheckRecordHierarchy(parentType, recordName);
        if (check == DK_INVALID_LOWER_DIR_RECORD)
            DKlog_Function("DK_Dir_Add_Record", DKLOG_ERROR, "ERROR: %s is NOT a valid lower-level record type for %s",
                           recordName, parentType);
        else if (check == DK_INVALID_DIR_RECORD_TYPE)
            DKlog_Function("DK_Dir_Add_Record", DKLOG_ERROR, "ERROR invalid parent DR: %s for %s directory record",
                           parentType, recordName);
        return check;
    });
}

DK_STATUS DK_Dir_Add_Entity(int dirID, int parentRecordID, const char* recordName, int* entityID, int* firstRecordID) {
    return DKI_StartedBoundary("DK_Dir_Add_Entity", [&]() -> DK_STATUS {
        if (!recordName || !entityID || !firstRecordID) return DK_NULL_POINTER_PARM;
        DIR_PROLOGUE("DK_Dir_Add_Entity");
        if (!DKI_msgObjPtr(parentRecordID)) return DK_INVALID_ITEM_ID;
        uint32_t lower = 0;
        if (DKI_GetLink(parentRecordID, kLowerEntity, &lower) != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
        if (lower > 0) {
            *entityID = 0;
            return DK_ENTITY_ALREADY_EXISTS;
        }
        int item = -1;
        if (DK_Open_Item(&item, recordName) != DK_NORMAL_COMPLETION) return DK_SYSTEM_ERROR;
        bool full = false;
        DKI_DirEntity* entity = DKI_NewDirEntity(model, parentRecordID, &full);
        if (!entity) {
            DK_Free_Item(&item);
            return full ? DK_TOO_MANY_ENTITIES : DK_SYSTEM_ERROR;
        }
        auto fail = [&](const char* text, DK_STATUS status) {
            DKlog_Function("DK_Dir_Add_Entity", DKLOG_ERROR, text, DK_Error_Message(status));
            DKI_SetLink(parentRecordID, kLowerEntity, 0);
            DKI_DropDirEntity(model, entity);
            DK_Free_Item(&item);
            return DK_SYSTEM_ERROR;
        };
        DK_STATUS status;
        if ((status = DKI_SetLink(parentRecordID, kLowerEntity, static_cast<uint32_t>(item))) != DK_NORMAL_COMPLETION ||
            (status = DKI_SetLink(item, kLowerEntity, 0)) != DK_NORMAL_COMPLETION)
            return fail("ERROR setting the lower level entity directory record offset: %s", status);
        if ((status = DKI_SetLink(item, kNextRecord, 0)) != DK_NORMAL_COMPLETION)
            return fail("ERROR setting the next directory record offset: %s", status);
        if ((status = DKI_AppendRecordEntry(dirID, item)) != DK_NORMAL_COMPLETION)
            return fail("ERROR setting the next directory record sequence: %s", status);
        entity->current = entity->last = item;
        entity->count = 1;
        ++model->total;
        model->entityOf[item] = entity->id;
        *entityID = entity->id;
        *firstRecordID = item;
        char parentType[21];
        DKI_RecordType(parentRecordID, parentType, sizeof parentType);
        DK_STATUS check = DKI_CheckRecordHierarchy(parentType, recordName);
        if (check == DK_INVALID_LOWER_DIR_RECORD)
            DKlog_Function("DK_Dir_Add_Entity", DKLOG_ERROR,
                           "ERROR added invalid directory entity: %s is NOT a valid lower-level record type for %s : %s",
                           recordName, parentType, DK_Error_Message(check));
        else if (check == DK_INVALID_DIR_RECORD_TYPE)
            DKlog_Function("DK_Dir_Add_Entity", DKLOG_ERROR,
                           "ERROR added directory entity below invalid directory record: %s is not a valid "
                           "directory-record type: %s",
                           parentType, DK_Error_Message(check));
        return check;
    });
}

DK_STATUS DK_Dir_Delete_Record(int dirID, int recordID) {
    return DKI_StartedBoundary("DK_Dir_Delete_Record", [&]() -> DK_STATUS {
        DIR_PROLOGUE("DK_Dir_Delete_Record");
        return deleteRecord(dir, model, recordID, true);
    });
}

DK_STATUS DK_Dir_Delete_Referenced_Entity(int dirID, int recordID) {
    return DKI_StartedBoundary("DK_Dir_Delete_Referenced_Entity", [&]() -> DK_STATUS {
        DIR_PROLOGUE("DK_Dir_Delete_Referenced_Entity");
        return deleteRecord(dir, model, recordID, false);
    });
}

DK_STATUS DK_Dir_Open_MRDR(int dirID, int recordID, const char* mrdrName, int* mrdrID) {
    return DKI_StartedBoundary("DK_Dir_Open_MRDR", [&]() -> DK_STATUS {
        if (!mrdrName || !mrdrID) return DK_NULL_POINTER_PARM;
        DIR_PROLOGUE("DK_Dir_Open_MRDR");
        if (!DKI_msgObjPtr(recordID)) return DK_INVALID_ITEM_ID;
        int item = -1;
        if (DK_Open_Item(&item, mrdrName) != DK_NORMAL_COMPLETION) return DK_SYSTEM_ERROR;
        DK_STATUS status = referenceMrdr(dir, recordID, item);
        if (status == DK_NORMAL_COMPLETION &&
            (DKI_SetLink(item, kLowerEntity, 0) != DK_NORMAL_COMPLETION ||
             DKI_SetLink(item, kNextRecord, 0) != DK_NORMAL_COMPLETION ||
             DKI_AppendRecordEntry(dirID, item) != DK_NORMAL_COMPLETION)) {
            DKI_SetLink(recordID, kMrdrLink, 0);
            status = DK_SYSTEM_ERROR;
        }
        if (status != DK_NORMAL_COMPLETION) {
            DK_Free_Item(&item);
            return status;
        }
        *mrdrID = item;
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_Dir_Reference_MRDR(int dirID, int recordID, int mrdrID) {
    return DKI_StartedBoundary("DK_Dir_Reference_MRDR", [&]() -> DK_STATUS {
        DIR_PROLOGUE("DK_Dir_Reference_MRDR");
        return referenceMrdr(dir, recordID, mrdrID);
    });
}

DK_STATUS DK_Dir_Remove_Ref_MRDR(int dirID, int recordID) {
    return DKI_StartedBoundary("DK_Dir_Remove_Ref_MRDR", [&]() -> DK_STATUS {
        DIR_PROLOGUE("DK_Dir_Remove_Ref_MRDR");
        return removeRefMrdr(dir, recordID);
    });
}

} // extern "C"

// Sorting the directory model: each entity by record type and key attributes, then the record
// sequence rewritten in depth-first order.
#include "DirModel.h"

#include "DkTags.h"
#include "Library.h"
#include "Log.h"
#include "Values.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace dicora {
namespace {

struct SortRule {
    const char* type;
    uint32_t keys[3];
};

const SortRule kRules[] = {{"PATIENT", {DK_TAG_PatientName, DK_TAG_PatientID}},
                           {"STUDY", {DK_TAG_StudyDate, DK_TAG_StudyTime}},
                           {"SERIES", {DK_TAG_Modality, DK_TAG_SeriesNumber}},
                           {"IMAGE", {DK_TAG_InstanceNumber}},
                           {"OVERLAY", {DK_TAG_OverlayNumber}},
                           {"MODALITY LUT", {DK_TAG_LUTNumber}},
                           {"VOI LUT", {DK_TAG_LUTNumber}},
                           {"CURVE", {DK_TAG_CurveNumber}},
                           {"TOPIC", {DK_TAG_TopicTitle}},
                           {"VISIT", {DK_TAG_AdmittingDate}},
                           {"RESULTS", {DK_TAG_InstanceCreationDate}},
                           {"INTERPRETATION", {DK_TAG_InterpretationTranscriptionDate}},
                           {"STUDY COMPONENT", {DK_TAG_Modality}},
                           {"STORED PRINT", {DK_TAG_InstanceNumber}},
                           {"RT DOSE", {DK_TAG_InstanceNumber}},
                           {"RT STRUCTURE SET", {DK_TAG_InstanceNumber}},
                           {"RT PLAN", {DK_TAG_InstanceNumber}},
                           {"RT TREAT RECORD", {DK_TAG_InstanceNumber}},
                           {"PRESENTATION", {DK_TAG_PresentationCreationDate, DK_TAG_PresentationCreationTime}},
                           {"WAVEFORM", {DK_TAG_ContentDate, DK_TAG_ContentTime}},
                           {"SR DOCUMENT", {DK_TAG_ContentDate, DK_TAG_ContentTime, DK_TAG_InstanceNumber}},
                           {"KEY OBJECT DOC", {DK_TAG_ContentDate, DK_TAG_ContentTime, DK_TAG_InstanceNumber}},
                           {"SPECTROSCOPY", {DK_TAG_InstanceNumber}},
                           {"RAW DATA", {DK_TAG_InstanceNumber}},
                           {"REGISTRATION", {DK_TAG_InstanceNumber}},
                           {"FIDUCIAL", {DK_TAG_InstanceNumber}},
                           {"VALUE MAP", {DK_TAG_ContentDate, DK_TAG_ContentTime, DK_TAG_InstanceNumber}},
                           {"ENCAP DOC", {DK_TAG_ContentDate, DK_TAG_ContentTime, DK_TAG_InstanceNumber}},
                           {"HL7 STRUC DOC", {DK_TAG_ContentDate, DK_TAG_ContentTime, DK_TAG_InstanceNumber}},
                           {"PRIVATE", {}},
                           {"MRDR", {}}};
constexpr int kOtherOrder = 31;
const SortRule kOtherRule = {"", {DK_TAG_InstanceNumber}};

int typeOrder(const char* type, const SortRule** rule) {
    for (int i = 0; i < static_cast<int>(sizeof kRules / sizeof kRules[0]); ++i)
        if (std::strcmp(kRules[i].type, type) == 0) {
            *rule = &kRules[i];
            return i;
        }
    *rule = &kOtherRule;
    return kOtherOrder;
}

// A key's text trimmed of blanks; a key absent or without value is empty.
DK_STATUS keyText(int record, uint32_t tag, std::string* text) {
    char buffer[256] = {0};
    text->clear();
    DK_STATUS status = DK_Get_Value_To_String(record, tag, sizeof buffer, buffer);
    if (status == DK_INVALID_TAG || status == DK_EMPTY_VALUE || status == DK_NULL_VALUE) return DK_NORMAL_COMPLETION;
    if (status != DK_NORMAL_COMPLETION) return status;
    std::string s(buffer);
    size_t b = s.find_first_not_of(' ');
    if (b != std::string::npos) *text = s.substr(b, s.find_last_not_of(' ') - b + 1);
    return DK_NORMAL_COMPLETION;
}

int compareKey(int a, int b, uint32_t tag, DK_STATUS* status) {
    std::string x, y;
    if ((*status = keyText(a, tag, &x)) != DK_NORMAL_COMPLETION || (*status = keyText(b, tag, &y)) != DK_NORMAL_COMPLETION) {
        DKlog_Function("compareFunction", DKLOG_ERROR, "ERROR comparing item %d with item %d for tag 0x%X: %s", a, b,
                       static_cast<unsigned>(tag), DK_Error_Message(*status));
        return 0;
    }
    if (x.empty() || y.empty()) return x.empty() == y.empty() ? 0 : (x.empty() ? 1 : -1);
    DK_VR_CODE vr;
    int count;
    if (DK_Get_Attribute_Info(a, tag, &vr, &count) == DK_NORMAL_COMPLETION && vr == DK_VR_IS) {
        long p = std::strtol(x.c_str(), nullptr, 10), q = std::strtol(y.c_str(), nullptr, 10);
        return p < q ? -1 : p > q ? 1 : 0;
    }
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        int c = std::tolower(static_cast<unsigned char>(x[i])), d = std::tolower(static_cast<unsigned char>(y[i]));
        if (c != d) return c < d ? -1 : 1;
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

int compareRecords(int a, int b, DK_STATUS* status) {
    char ta[21], tb[21];
    DKI_RecordType(a, ta, sizeof ta);
    DKI_RecordType(b, tb, sizeof tb);
    const SortRule *ra, *rb;
    int oa = typeOrder(ta, &ra), ob = typeOrder(tb, &rb);
    if (oa != ob) return oa < ob ? -1 : 1;
    for (uint32_t key : ra->keys) {
        if (key == 0) break;
        int c = compareKey(a, b, key, status);
        if (*status != DK_NORMAL_COMPLETION || c != 0) return c;
    }
    return 0;
}

// Puts one entity's records, collected in chain order, in order and links them again.
DK_STATUS orderEntity(DKI_MsgObj* dir, DKI_DirEntity* entity, std::vector<int>& records, uint32_t* newFirst) {
    // a stable sort: equal records keep their order (an entity may hold thousands of records)
    DK_STATUS compared = DK_NORMAL_COMPLETION;
    std::stable_sort(records.begin(), records.end(), [&compared](int a, int b) {
        if (compared != DK_NORMAL_COMPLETION) return false;
        return compareRecords(a, b, &compared) < 0;
    });
    if (compared != DK_NORMAL_COMPLETION) return compared;
    for (size_t i = 0; i < records.size(); ++i) {
        uint32_t next = i + 1 < records.size() ? static_cast<uint32_t>(records[i + 1]) : 0;
        DK_STATUS status = DKI_SetLink(records[i], kNextRecord, next);
        if (status != DK_NORMAL_COMPLETION) {
            if (next)
                DKlog_Function("sort", DKLOG_ERROR, "ERROR couldn't set (0004,1400) of DICOMDIR %d, record %d, to %d: %s",
                               dir->id, records[i], static_cast<int>(next), DK_Error_Message(status));
            else
                DKlog_Function("sort", DKLOG_ERROR, "ERROR couldn't set (0004,1400) of DICOMDIR %d, record %d, to 0: %s",
                               dir->id, records[i], DK_Error_Message(status));
            return status;
        }
    }
    *newFirst = records.empty() ? 0 : static_cast<uint32_t>(records.front());
    entity->last = records.empty() ? 0 : records.back();
    if (entity->parent == 0) {
        DK_STATUS status = DKI_SetLink(dir->id, kFirstRootRecord, *newFirst);
        if (status != DK_NORMAL_COMPLETION) {
            DKlog_Function("sort", DKLOG_ERROR, "ERROR couldn't set (0004,1200) of DICOMDIR %d: %s", dir->id,
                           DK_Error_Message(status));
            return status;
        }
        if ((status = DKI_SetLink(dir->id, kLastRootRecord, static_cast<uint32_t>(entity->last))) != DK_NORMAL_COMPLETION) {
            DKlog_Function("sort", DKLOG_ERROR, "ERROR couldn't set (0004,1202) of DICOMDIR %d: %s", dir->id,
                           DK_Error_Message(status));
            return status;
        }
    }
    return DK_NORMAL_COMPLETION;
}

// One entity on the way down the sort: its chain read so far, and the record whose lower
// entity is being sorted (0 while none is).
struct SortFrame {
    DKI_DirEntity* entity;
    uint32_t record;
    std::vector<int> records;
    bool lowerDone = false;
};

// Sorts every entity below and including `entity`, each before the record that references it
// takes the lower entity's new first record. Without recursion: a directory may nest as deep
// as its file allows.
DK_STATUS sortEntity(DKI_MsgObj* dir, DKI_DirModel* model, DKI_DirEntity* entity, uint32_t first,
                     uint32_t* newFirst) {
    std::vector<SortFrame> stack;
    stack.push_back({entity, first, {}});
    for (;;) {
        SortFrame& frame = stack.back();
        if (frame.record == 0) {
            uint32_t sortedFirst = 0;
            DK_STATUS status = orderEntity(dir, frame.entity, frame.records, &sortedFirst);
            if (status != DK_NORMAL_COMPLETION) return status;
            stack.pop_back();
            if (stack.empty()) {
                *newFirst = sortedFirst;
                return DK_NORMAL_COMPLETION;
            }
            SortFrame& parent = stack.back();
            int id = static_cast<int>(parent.record);
            if ((status = DKI_SetLink(id, kLowerEntity, sortedFirst)) != DK_NORMAL_COMPLETION) {
                DKlog_Function("sort", DKLOG_ERROR, "ERROR couldn't set (0004,1420) of DICOMDIR %d, record %d, to %d: %s",
                               dir->id, id, static_cast<int>(sortedFirst), DK_Error_Message(status));
                return status;
            }
            parent.lowerDone = true;
            continue;
        }
        int id = static_cast<int>(frame.record);
        if (!DKI_msgObjPtr(id)) return DK_INVALID_ITEM_ID;
        if (!frame.lowerDone) {
            uint32_t lower = 0;
            if (DKI_GetLink(id, kLowerEntity, &lower) != DK_NORMAL_COMPLETION) return DK_UNABLE_TO_GET_ITEM_ID;
            if (lower != 0) {
                auto e = model->entityOf.find(static_cast<int>(lower));
                DKI_DirEntity* child = e == model->entityOf.end() ? nullptr : DKI_DirEntityPtr(model, e->second);
                if (!child) {
                    DKlog_Function("sort", DKLOG_ERROR,
                                   "ERROR retrieving the next entity of DICOMDIR %d, at record %d: %s", dir->id, id,
                                   DK_Error_Message(DK_UNABLE_TO_GET_ITEM_ID));
                    return DK_UNABLE_TO_GET_ITEM_ID;
                }
                // more levels than records: the links run in a circle
                if (stack.size() > model->entityOf.size()) return DK_UNABLE_TO_GET_ITEM_ID;
                stack.push_back({child, lower, {}});
                continue;
            }
        }
        frame.records.push_back(id);
        frame.lowerDone = false;
        DK_STATUS status = DKI_GetLink(id, kNextRecord, &frame.record);
        if (status != DK_NORMAL_COMPLETION) {
            DKlog_Function("sort", DKLOG_ERROR, "ERROR couldn't retrieve (0004,1400) of DICOMDIR %d, record %d: %s",
                           dir->id, id, DK_Error_Message(status));
            return status;
        }
        if (frame.records.size() > model->entityOf.size()) return DK_UNABLE_TO_GET_ITEM_ID;
    }
}

// The records depth first: each record, then the records below it, then the next one of its
// chain.
DK_STATUS chainOrder(DKI_MsgObj* dir, uint32_t first, std::vector<int>* order) {
    std::vector<uint32_t> resume; // where each chain goes on once the records below it are in
    for (uint32_t record = first;;) {
        if (record == 0) {
            if (resume.empty()) return DK_NORMAL_COMPLETION;
            record = resume.back();
            resume.pop_back();
            continue;
        }
        int id = static_cast<int>(record);
        order->push_back(id);
        uint32_t lower = 0;
        DK_STATUS status;
        if ((status = DKI_GetLink(id, kLowerEntity, &lower)) != DK_NORMAL_COMPLETION) {
            DKlog_Function("copyDirRecSQRec", DKLOG_ERROR,
                           "ERROR couldn't get first record of next entity beneath record %d of DICOMDIR %d: %s", id,
                           dir->id, DK_Error_Message(status));
            return status;
        }
        if ((status = DKI_GetLink(id, kNextRecord, &record)) != DK_NORMAL_COMPLETION) {
            DKlog_Function("copyDirRecSQRec", DKLOG_ERROR, "ERROR couldn't get (0004,1400) of DICOMDIR %d, record %d: %s",
                           dir->id, id, DK_Error_Message(status));
            return status;
        }
        if (lower != 0) {
            resume.push_back(record);
            record = lower;
        }
    }
}

// Puts the record sequence in the sorted order: the records depth first, then the MRDRs. The
// sequence's own values are linked again in that order, so that a directory of any size is
// rewritten without holding each item twice; values of records no longer in the tree go.
DK_STATUS rewriteSequence(DKI_MsgObj* dir, uint32_t first) {
    DKI_TagObj* node = DKI_GetTagInfoHeld(dir, kRecordSequence);
    if (!node || node->vr != DK_VR_SQ || node->state != 'M') {
        DKlog_Function("copyDirRecSQ", DKLOG_ERROR, "ERROR couldn't get value count of (0004,1220) within DICOMDIR %d: %s",
                       dir->id, DK_Error_Message(DK_INVALID_TAG));
        return DK_INVALID_TAG;
    }
    std::vector<int> order;
    DK_STATUS status = chainOrder(dir, first, &order);
    if (status != DK_NORMAL_COMPLETION) return status;
    std::unordered_map<int, std::vector<DKI_ValueObj*>> values;
    std::vector<DKI_ValueObj*> all;
    for (DKI_ValueObj* v = node->values; v; v = v->next) {
        int id = DKI_ItemIdOf(v);
        values[id].push_back(v);
        all.push_back(v);
        char type[21];
        DKI_RecordType(id, type, sizeof type);
        if (std::strcmp(type, "MRDR") == 0) order.push_back(id);
    }
    std::vector<DKI_ValueObj*> kept;
    kept.reserve(order.size());
    for (int id : order) {
        auto found = values.find(id);
        if (found == values.end() || found->second.empty()) {
            DKlog_Function("copyDirRecSQ", DKLOG_ERROR, "ERROR couldn't add record %d to DICOMDIR %d: %s", id, dir->id,
                           DK_Error_Message(DK_INVALID_ITEM_ID));
            return DK_INVALID_ITEM_ID; // a record of the tree that the sequence does not hold
        }
        kept.push_back(found->second.back());
        found->second.pop_back();
    }
    // the values that go come first, each then deleted as the first value
    std::vector<DKI_ValueObj*> linked;
    linked.reserve(all.size());
    for (auto& entry : values) linked.insert(linked.end(), entry.second.begin(), entry.second.end());
    const size_t going = linked.size();
    linked.insert(linked.end(), kept.begin(), kept.end());
    for (size_t i = 0; i < linked.size(); ++i) linked[i]->next = i + 1 < linked.size() ? linked[i + 1] : nullptr;
    node->values = linked.empty() ? nullptr : linked.front();
    node->lastValue = linked.empty() ? nullptr : linked.back();
    node->cursor = DKI_ValueCursor{};
    for (size_t i = 0; i < going; ++i) {
        int value = 0;
        if ((status = DK_Get_Value_To_Int(dir->id, kRecordSequence, &value)) != DK_NORMAL_COMPLETION ||
            (status = DK_Delete_Current_Value(dir->id, kRecordSequence)) != DK_NORMAL_COMPLETION) {
            DKlog_Function("copyDirRecSQ", DKLOG_ERROR, "ERROR couldn't get (0004,1220) of DICOMDIR %d, iteration %d: %s",
                           dir->id, static_cast<int>(i), DK_Error_Message(status));
            return status;
        }
    }
    return DK_NORMAL_COMPLETION;
}

} // namespace
} // namespace dicora

using namespace dicora;

extern "C" DK_STATUS DK_Dir_Sort(int dirID) {
    return DKI_Boundary("DK_Dir_Sort", [&]() -> DK_STATUS {
        DKI_MsgObj* dir = DKI_msgObjPtr(dirID);
        if (!dir || dir->kind != DKI_KIND_DICOMDIR) return DK_INVALID_DICOMDIR_ID;
        ScopedLock hold(dir->lock);
        DKI_DirModel* model = DKI_DirModelOf(dir);
        if (!model || !model->root) {
            DKlog_Function("DK_Dir_Sort", DKLOG_ERROR, "ERROR retrieving the root entity of DICOMDIR %d: %s", dirID,
                           DK_Error_Message(DK_UNABLE_TO_GET_ITEM_ID));
            return DK_UNABLE_TO_GET_ITEM_ID;
        }
        uint32_t first = 0;
        DK_STATUS status = DKI_GetLink(dirID, kFirstRootRecord, &first);
        if (status != DK_NORMAL_COMPLETION) {
            DKlog_Function("DK_Dir_Sort", DKLOG_ERROR,
                           "ERROR retrieving the count of the number of items contained within the root entity: %s",
                           DK_Error_Message(status));
            return DK_UNABLE_TO_GET_ITEM_ID;
        }
        if (first == 0) return DK_NORMAL_COMPLETION;
        uint32_t newFirst = 0;
        status = sortEntity(dir, model, model->root, first, &newFirst);
        if (status != DK_NORMAL_COMPLETION) return status;
        return rewriteSequence(dir, newFirst);
    });
}

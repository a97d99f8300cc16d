// Structured-report content trees: bookkeeping of parent, children and location text beside a
// message and the items of its Content Sequence.
#include "DkTags.h"
#include "Library.h"
#include "Log.h"
#include "Message.h"
#include "Portability.h"
#include "Values.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dicora {
namespace {

constexpr uint32_t kContentSequence = DK_TAG_ContentSequence;
constexpr size_t kLocationMax = 80;
constexpr int kChains = 4096;

struct SrNode {
    int id;
    DKI_MsgObj* object;
    SrNode* nextSibling;
    SrNode* previousSibling;
    SrNode* parent;
    SrNode* firstChild;
    SrNode* lastChild;
    SrNode* cursor;
    char location[kLocationMax + 1];
    int childCount;
};

struct SrEntry {
    SrEntry* next;
    SrNode node;
};

SrEntry* g_chains[kChains];

SrEntry** chainOf(int id) { return &g_chains[static_cast<unsigned>(id) % kChains]; }

SrEntry* entryOf(const SrNode* node) {
    return reinterpret_cast<SrEntry*>(reinterpret_cast<char*>(const_cast<SrNode*>(node)) - offsetof(SrEntry, node));
}

// Whether a record's object still exists: the object points back at its record, which a freed
// object (or one made after a reset) does not. Records live outside the toolkit's pools, which a
// reset frees, and a stale one is never followed into its object.
bool live(const SrNode* node) {
    DKI_MsgObj* object = node ? DKI_msgObjPtr(node->id) : nullptr;
    return object && object == node->object && object->ext == entryOf(node);
}

SrNode* recordOf(int id) {
    for (SrEntry* e = *chainOf(id); e; e = e->next)
        if (e->node.id == id && live(&e->node)) return &e->node;
    return nullptr;
}

SrNode* newRecord(DKI_MsgObj* object) {
    auto* entry = static_cast<SrEntry*>(std::calloc(1, sizeof(SrEntry)));
    if (!entry) return nullptr;
    entry->node.id = object->id;
    entry->node.object = object;
    object->ext = entry;
    SrEntry** chain = chainOf(object->id);
    entry->next = *chain;
    *chain = entry;
    return &entry->node;
}

bool isSr(const SrNode* node) { return live(node) && node->object->kind == DKI_KIND_SR; }

void setLocation(SrNode* node, const char* text) {
    if (std::strlen(text) > kLocationMax) {
        DKlog(DKLOG_ERROR, "CreateNewLocation:  Location string '%s' is greater than 80 characters.  Setting to NULL",
              text);
        node->location[0] = '\0';
        return;
    }
    std::strcpy(node->location, text);
}

// The location after another at the same level: the last number raised by one.
std::string createNewLocation(const char* location) {
    const char* dot = std::strrchr(location, '.');
    std::string head = dot ? std::string(location, static_cast<size_t>(dot - location)) : std::string();
    long n = std::strtol(dot ? dot + 1 : location, nullptr, 10);
    char tail[24];
    std::snprintf(tail, sizeof tail, "%ld", n + 1);
    return dot ? head + "." + tail : std::string(tail);
}

void locateChild(SrNode* parent, SrNode* child, SrNode* before) {
    if (before) setLocation(child, createNewLocation(before->location).c_str());
    else setLocation(child, (std::string(parent->location) + ".1").c_str());
}

void releaseRecord(SrNode* node) {
    SrEntry* gone = entryOf(node);
    for (SrEntry** at = chainOf(node->id); *at; at = &(*at)->next) {
        if (*at != gone) continue;
        *at = gone->next;
        if (live(node)) node->object->ext = nullptr;
        std::free(gone);
        return;
    }
}

void dissolve(SrNode* node) {
    SrNode* child = node->firstChild;
    while (child) {
        SrNode* next = child->nextSibling;
        dissolve(child);
        if (live(child)) child->object->kind = DKI_KIND_ITEM;
        releaseRecord(child);
        child = next;
    }
    node->firstChild = node->lastChild = node->cursor = nullptr;
    node->childCount = 0;
}

void renumber(SrNode* node) {
    SrNode* before = nullptr;
    for (SrNode* child = node->firstChild; child; before = child, child = child->nextSibling) {
        locateChild(node, child, before);
        renumber(child);
    }
}

SrNode* rootOf(SrNode* node) {
    while (node->parent && std::strcmp(node->location, "1") != 0) node = node->parent;
    return node;
}

DK_STATUS addRoot(int msgId, SrNode** out) {
    DKI_MsgObj* msg = msgId > 0 ? DKI_msgObjPtr(msgId) : nullptr;
    if (!msg || msg->kind != DKI_KIND_MESSAGE) return DK_INVALID_MESSAGE_ID;
    SrNode* root = newRecord(msg);
    if (!root) return DK_SYSTEM_ERROR;
    setLocation(root, "1");
    msg->kind = DKI_KIND_SR;
    *out = root;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS addChild(int parentId, int itemId, bool sequence, SrNode** out) {
    if (itemId <= 0) return DK_INVALID_ITEM_ID;
    SrNode* parent = parentId > 0 ? recordOf(parentId) : nullptr;
    if (!isSr(parent)) return DK_INVALID_SR_ID;
    DKI_MsgObj* item = DKI_msgObjPtr(itemId);
    if (!item || item->kind == DKI_KIND_SR) return DK_INVALID_ITEM_ID;
    SrNode* child = newRecord(item);
    if (!child) return DK_SYSTEM_ERROR;
    child->parent = parent;
    child->previousSibling = parent->lastChild;
    if (parent->lastChild) parent->lastChild->nextSibling = child;
    else parent->firstChild = child;
    parent->lastChild = child;
    ++parent->childCount;
    locateChild(parent, child, child->previousSibling);
    if (out) *out = child;
    DK_STATUS status = DK_NORMAL_COMPLETION;
    if (sequence) status = DK_Set_Next_Value_From_Int(parentId, kContentSequence, itemId);
    item->kind = DKI_KIND_SR;
    return status;
}

// Depth first over the Content Sequence of a node; a child that cannot be added ends its level.
void buildFrom(SrNode* node) {
    int itemId = 0;
    DK_STATUS read = DK_Get_Value_To_Int(node->id, kContentSequence, &itemId);
    while (read == DK_NORMAL_COMPLETION) {
        SrNode* child = nullptr;
        if (addChild(node->id, itemId, false, &child) != DK_NORMAL_COMPLETION) return;
        buildFrom(child);
        read = DK_Get_Next_Value_To_Int(node->id, kContentSequence, &itemId);
    }
}

// Takes the child's reference out of its parent's Content Sequence without freeing the item.
void removeFromSequence(SrNode* parent, int childId) {
    DKI_MsgObj* msg = nullptr;
    DKI_TagObj* node = nullptr;
    if (DKI_GetMsgTagPtrs(parent->id, kContentSequence, &msg, &node) != DK_NORMAL_COMPLETION) return;
    int value = 0;
    DK_STATUS read = DK_Get_Value_To_Int(parent->id, kContentSequence, &value);
    while (read == DK_NORMAL_COMPLETION && value != childId)
        read = DK_Get_Next_Value_To_Int(parent->id, kContentSequence, &value);
    if (read == DK_NORMAL_COMPLETION) DKI_DeleteCurrentValue(msg, node, &node->cursor, false);
}

} // namespace

void DKI_releaseSrRecObj(int id) {
    ScopedLock hold(S.SRRecListSemaphore);
    if (SrNode* node = recordOf(id)) releaseRecord(node);
    else DKlog_Function("DKI_releaseSrRecObj", DKLOG_ERROR, "Internal error, could not find SR Rec object to free");
}

} // namespace dicora

using namespace dicora;

extern "C" {

DK_STATUS DKI_SRAddChild(int parentID, int itemID, int sequenceFlag) {
    return DKI_StartedBoundary("DKI_SRAddChild", [&]() -> DK_STATUS {
        ScopedLock hold(S.SRRecListSemaphore);
        return addChild(parentID, itemID, sequenceFlag != 0, nullptr);
    });
}

DK_STATUS DK_SR_Add_Root(int msgID, int* rootID) {
    return DKI_StartedBoundary("DK_SR_Add_Root", [&]() -> DK_STATUS {
        if (!rootID) return DK_NULL_POINTER_PARM;
        ScopedLock hold(S.SRRecListSemaphore);
        SrNode* root = nullptr;
        DK_STATUS status = addRoot(msgID, &root);
        if (status == DK_NORMAL_COMPLETION) *rootID = msgID;
        return status;
    });
}

DK_STATUS DK_Message_To_SR(int msgID) {
    return DKI_StartedBoundary("DK_Message_To_SR", [&]() -> DK_STATUS {
        ScopedLock hold(S.SRRecListSemaphore);
        SrNode* root = nullptr;
        DK_STATUS status = addRoot(msgID, &root);
        if (status != DK_NORMAL_COMPLETION) return status;
        buildFrom(root);
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_SR_Add_Child(int parentID, int itemID) {
    return DKI_StartedBoundary("DK_SR_Add_Child", [&] { return DKI_SRAddChild(parentID, itemID, 1); });
}

DK_STATUS DK_SR_Get_Root(int id, int* rootID) {
    return DKI_StartedBoundary("DK_SR_Get_Root", [&]() -> DK_STATUS {
        if (id == 0 || !rootID) return DK_NULL_POINTER_PARM;
        ScopedLock hold(S.SRRecListSemaphore);
        SrNode* node = recordOf(id);
        if (!node) return DK_INVALID_SR_ID;
        SrNode* root = rootOf(node);
        if (!isSr(root)) return DK_INVALID_SR_ID;
        root->cursor = root->firstChild;
        *rootID = root->id;
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_SR_Get_First_Child(int id, int* childID, int* last) {
    return DKI_StartedBoundary("DK_SR_Get_First_Child", [&]() -> DK_STATUS {
        if (!childID || !last) return DK_NULL_POINTER_PARM;
        ScopedLock hold(S.SRRecListSemaphore);
        SrNode* node = id > 0 ? recordOf(id) : nullptr;
        if (!isSr(node)) return DK_INVALID_SR_ID;
        SrNode* first = node->firstChild;
        *childID = first ? first->id : 0;
        *last = !first || !first->nextSibling ? 1 : 0;
        node->cursor = first ? first->nextSibling : nullptr;
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_SR_Get_Next_Child(int id, int* childID, int* last) {
    return DKI_StartedBoundary("DK_SR_Get_Next_Child", [&]() -> DK_STATUS {
        if (!childID || !last) return DK_NULL_POINTER_PARM;
        ScopedLock hold(S.SRRecListSemaphore);
        SrNode* node = recordOf(id);
        if (!node) return DK_INVALID_SR_ID;
        if (!isSr(node)) return DK_INVALID_MESSAGE_ID;
        SrNode* at = node->cursor;
        *childID = at ? at->id : 0;
        *last = !at || !at->nextSibling ? 1 : 0;
        if (at) node->cursor = at->nextSibling;
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_SR_Get_Child_Count(int id, int* count) {
    return DKI_StartedBoundary("DK_SR_Get_Child_Count", [&]() -> DK_STATUS {
        if (!count) return DK_NULL_POINTER_PARM;
        ScopedLock hold(S.SRRecListSemaphore);
        SrNode* node = recordOf(id);
        if (!node) return DK_UNABLE_TO_GET_SR_ID;
        if (!isSr(node)) return DK_INVALID_SR_ID;
        *count = node->childCount;
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_SR_Get_Location(int id, int length, char* buffer) {
    return DKI_StartedBoundary("DK_SR_Get_Location", [&]() -> DK_STATUS {
        if (length <= 0 || !buffer) return DK_NULL_POINTER_PARM;
        ScopedLock hold(S.SRRecListSemaphore);
        SrNode* node = recordOf(id);
        if (!isSr(node)) return DK_INVALID_SR_ID;
        DKT_strncpy(buffer, node->location, static_cast<size_t>(length));
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_SR_Delete_Child(int id) {
    return DKI_StartedBoundary("DK_SR_Delete_Child", [&]() -> DK_STATUS {
        ScopedLock hold(S.SRRecListSemaphore);
        SrNode* node = recordOf(id);
        if (!node) return DK_INVALID_SR_ID;
        if (!isSr(node) || !node->parent) return DK_INVALID_MESSAGE_ID;
        SrNode* parent = node->parent;
        if (node->previousSibling) node->previousSibling->nextSibling = node->nextSibling;
        else parent->firstChild = node->nextSibling;
        if (node->nextSibling) node->nextSibling->previousSibling = node->previousSibling;
        else parent->lastChild = node->previousSibling;
        if (parent->cursor == node) parent->cursor = node->nextSibling;
        --parent->childCount;
        removeFromSequence(parent, id);
        dissolve(node);
        renumber(rootOf(parent));
        node->object->kind = DKI_KIND_ITEM;
        releaseRecord(node);
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_SR_To_Message(int id) {
    return DKI_StartedBoundary("DK_SR_To_Message", [&]() -> DK_STATUS {
        DKI_MsgObj* object = id > 0 ? DKI_msgObjPtr(id) : nullptr;
        if (!object || object->kind != DKI_KIND_SR) return DK_INVALID_SR_ID;
        ScopedLock hold(S.SRRecListSemaphore);
        SrNode* node = recordOf(id);
        if (!node) return DK_INVALID_SR_ID;
        SrNode* root = rootOf(node);
        if (!isSr(root)) return DK_INVALID_SR_ID;
        dissolve(root);
        root->object->kind = root->parent ? DKI_KIND_ITEM : DKI_KIND_MESSAGE;
        releaseRecord(root);
        return DK_NORMAL_COMPLETION;
    });
}

} // extern "C"

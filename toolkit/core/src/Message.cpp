#include "Message.h"

#include "Cells.h"
#include "Config.h"
#include "Dictionary.h"
#include "DkTags.h"
#include "Library.h"
#include "Log.h"
#include "Portability.h"
#include "Services.h"
#include "Values.h"
#include "VrSyntax.h"

#include <cstddef>
#include <cstring>

namespace dicora {
namespace {

const unsigned kCommands[] = {0x0001, 0x0010, 0x0020, 0x0021, 0x0030, 0x0100, 0x0110, 0x0120, 0x0130, 0x0140,
                              0x0150, 0x0FFF, 0x8001, 0x8010, 0x8020, 0x8021, 0x8030, 0x8100, 0x8110, 0x8120,
                              0x8130, 0x8140, 0x8150};

char* copyText(const char* text) {
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(DKI_newBuffer(static_cast<uint32_t>(n + 1)));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

// Walks from the search cursor to the tag; leaves the cursor on the last node visited.
// inline: every element a decoder reads is looked up first
[[gnu::always_inline]] inline CNode* locate(DKI_MsgObj* msg, uint32_t tag) {
    CObList* list = msg->attributes;
    if (!list || !list->head) {
        msg->searchCursor = nullptr;
        return nullptr;
    }
    CNode* n = msg->searchCursor ? msg->searchCursor : list->head;
    if (tag < tagOf(n)->tag) {
        // a tag nearer the head than the cursor (a meta element asked for once a whole file is
        // read, the cursor at its end) is walked to from the head; the cursor ends where the walk
        // back would leave it: on the tag, else on the last node below it, else on the head
        CNode* head = list->head;
        const uint32_t first = tagOf(head)->tag;
        if (tag <= first) {
            n = head;
        } else if (tag - first < tagOf(n)->tag - tag) {
            n = head;
            while (n->next && tagOf(n)->tag < tag) n = n->next; // the cursor's node stops it
            if (tagOf(n)->tag > tag && n->prev) n = n->prev;
        } else {
            while (n->prev && tagOf(n)->tag > tag) n = n->prev;
        }
    } else {
        // a tag nearer the tail than the cursor (an index asking its columns out of tag order)
        // is walked to from the tail; the cursor ends where the walk forward would leave it: on
        // the tag, else on the first node above it, else on the tail
        CNode* tail = list->tail;
        const uint32_t last = tail ? tagOf(tail)->tag : 0;
        if (tail && tag >= last) {
            n = tail;
        } else if (tail && last - tag < tag - tagOf(n)->tag) {
            CNode* from = n; // the cursor's node stops the walk back, its tag being below
            n = tail;
            while (n != from && tagOf(n)->tag > tag) n = n->prev;
            if (tagOf(n)->tag < tag && n->next) n = n->next;
        } else {
            while (n->next && tagOf(n)->tag < tag) n = n->next;
        }
    }
    msg->searchCursor = n;
    return tagOf(n)->tag == tag ? n : nullptr;
}

using AttributeCell = DKI_AttributeCell;
static_assert(offsetof(AttributeCell, attribute) == 0);
static_assert(offsetof(DKI_ValueSlot, head) == 8, "the slot's head stands where a buffer's bytes do");

CNode* linkOf(DKI_TagObj* node) { return &reinterpret_cast<AttributeCell*>(node)->link; }

} // namespace
} // namespace dicora

struct DKI_ValueBlock {
    DKI_ValueBlock* next;
    uint64_t reserved; // the carved values that follow start 8-byte aligned
};

namespace dicora {
namespace {

// A header's carved values take a block or two; a value longer than a quarter block takes a
// buffer, and so does every value once an object has carved the cap (an object read into again
// and again holds no more than that).
constexpr uint32_t kValueBlockBytes = 4096;
constexpr uint32_t kCarvedLongest = 1024;
constexpr uint32_t kCarveCap = 16 * kValueBlockBytes;
constexpr uint32_t kFirstCarveBytes = 1024;

// 32 cells a block: a header's are a few blocks, and an object leaves fewer than a block unused.
constexpr uint32_t kCellsPerBlock = 32;

// A zero-filled cell for a new attribute of msg.
[[gnu::noinline]] AttributeCell* newCellSlow(DKI_MsgObj* msg) {
    if (S.mallocOverride || msg->kind == DKI_KIND_ITEM || msg->kind == DKI_KIND_SR) {
        // items are many and small: a block each would leave most of it unused
        auto* cell = DKI_newPooled<AttributeCell>(S.TagObjBlock);
        if (cell && !S.mallocOverride) cell->attribute.inCell = 1; // a chunk of its own under DKT_MALLOC
        return cell;
    }
    AttributeCell* cell;
    if ((cell = msg->spareCells)) {
        std::memcpy(&msg->spareCells, cell, sizeof msg->spareCells);
        std::memset(static_cast<void*>(cell), 0, sizeof msg->spareCells);
    } else {
        DKI_CellBlock* block = msg->cellBlocks;
        if (!block || block->used == block->capacity) {
            // not zeroed whole: each cell is as it is taken, the unused ones never. The first
            // block brings the room a header's carved values mostly take, without a block of its own.
            const size_t carve = block || msg->valueBlocks ? 0 : kFirstCarveBytes;
            const size_t cells = sizeof(DKI_CellBlock) + kCellsPerBlock * sizeof(AttributeCell);
            block = static_cast<DKI_CellBlock*>(DKI_allocBlock(cells + carve));
            if (!block) return nullptr;
            block->used = 0;
            block->capacity = kCellsPerBlock;
            block->next = msg->cellBlocks;
            msg->cellBlocks = block;
            if (carve) {
                msg->carveAt = reinterpret_cast<unsigned char*>(block) + cells;
                msg->carveRoom = static_cast<uint32_t>(carve);
                msg->carvedBytes += static_cast<uint32_t>(carve);
            }
        }
        cell = DKI_cellsOf(block) + block->used++;
        DKI_clearCell(cell);
    }
    cell->attribute.inCell = 2;
    return cell;
}

// newCellSlow inline where the object's current block has room: most of a header's cells. An
// object has a block only if it was neither an item nor an SR node, nor under DKT_MALLOC, when its
// first cell was taken; one turned into either since goes on filling the block it has.
[[gnu::always_inline]] inline AttributeCell* newCell(DKI_MsgObj* msg) {
    DKI_CellBlock* block = msg->cellBlocks;
    if (!block || block->used == block->capacity || msg->spareCells) return newCellSlow(msg);
    AttributeCell* cell = DKI_cellsOf(block) + block->used++;
    DKI_clearCell(cell);
    cell->attribute.inCell = 2;
    return cell;
}


// A new element of tag in a new cell, linked after the last of msg's list: for callers that know
// it goes at the end and is not in the reuse list.
[[gnu::always_inline]] inline DKI_TagObj* linkNewAtTail(DKI_MsgObj* msg, uint32_t tag, int vr, uint16_t vmHigh) {
    AttributeCell* cell = newCell(msg);
    if (!cell) return nullptr;
    if (cell->attribute.inCell) cell->slot.mark = kSlotFree;
    CObList* list = msg->attributes;
    DKI_TagObj* node = DKI_fillAndLinkAtTail(msg, list, list->tail, cell, tag, vr, vmHigh);
    if (vr == DK_VR_UN)
        if (const char* foreign = DKI_DictionaryForeignVR(tag)) std::memcpy(node->foreignVR, foreign, 2);
    return node;
}

// Frees a node unlinked from msg, its values already gone.
void freeNode(DKI_MsgObj* msg, DKI_TagObj* node) {
    if (node->requirement) DKI_FreeRequirement(node->requirement);
    auto* cell = reinterpret_cast<AttributeCell*>(node);
    if (node->inCell != 2) {
        DKI_releasePooled(S.TagObjBlock, cell);
        return;
    }
    // zero-filled, as a new cell is
    std::memset(static_cast<void*>(cell), 0, sizeof *cell);
    std::memcpy(cell, &msg->spareCells, sizeof msg->spareCells);
    msg->spareCells = cell;
}

void freeNodeList(DKI_MsgObj* msg, CObList* list) {
    if (!list) return;
    // each list node goes with its attribute, in one walk; pooled cells go back to their pool a
    // batch at a time, an object's own with its blocks
    constexpr uint32_t kBatch = 32;
    void* cells[kBatch];
    uint32_t batched = 0;
    for (CNode* n = list->head; n;) {
        CNode* next = n->next;
        DKI_TagObj* node = tagOf(n);
        if (node->state == 'M' && node->vr != DK_VR_SQ && node->tag != kCharsetTag && node->tag != kPixelDataTag) {
            // values in memory alone, most of an object's: given back as they are, as the node
            // goes with them; the one in the node's own cell goes with the cell
            const DKI_ValueObj* inCell = &reinterpret_cast<AttributeCell*>(node)->slot.head;
            for (DKI_ValueObj* piece = node->values; piece;) {
                DKI_ValueObj* after = piece->next;
                if (piece != inCell && !DKI_isCarved(piece)) DKI_releaseValueObj(piece);
                piece = after;
            }
        } else {
            DKI_FreeAttributeValues(msg, node, false, true);
        }
        // its list node with it
        if (node->requirement) DKI_FreeRequirement(node->requirement);
        if (node->inCell != 2) {
            cells[batched++] = node;
            if (batched == kBatch) {
                DKI_PoolFreeMany(&S.TagObjBlock, cells, batched);
                batched = 0;
            }
        }
        n = next;
    }
    if (batched) DKI_PoolFreeMany(&S.TagObjBlock, cells, batched);
    list->head = list->tail = nullptr;
    list->count = 0;
    CObList_Delete(list);
}

// Frees a list of blocks linked by their next and empties its head.
template <class Block> void freeChain(Block*& head) {
    for (Block* block = head; block;) {
        Block* next = block->next;
        DKI_freeBlock(block);
        block = next;
    }
    head = nullptr;
}

void freeCellBlocks(DKI_MsgObj* msg) {
    freeChain(msg->cellBlocks);
    msg->spareCells = nullptr;
    freeChain(msg->valueBlocks);
    msg->carveAt = nullptr;
    msg->carveRoom = 0;
    msg->carvedBytes = 0;
}

DK_STATUS objectFor(int id, DKI_MsgObj** msg) {
    *msg = DKI_msgObjPtr(id);
    return *msg ? DK_NORMAL_COMPLETION : DK_INVALID_MESSAGE_ID;
}

} // namespace

bool DKI_IsEncapsulatedSyntax(int syntax) {
    int explicitVR, order, encapsulated;
    return DKI_GetSyntaxParmsForEnum(syntax, &explicitVR, &order, &encapsulated) == DK_NORMAL_COMPLETION &&
           encapsulated;
}

bool DKI_ValidCommand(unsigned command) {
    for (unsigned c : kCommands)
        if (c == command) return true;
    return false;
}

const char* DKI_KindWord(DKI_ObjKind kind) {
    switch (kind) {
    case DKI_KIND_ITEM: return "Item";
    case DKI_KIND_DICOMDIR: return "DICOMDIR";
    case DKI_KIND_FILE: return "File";
    case DKI_KIND_SR: return "SR";
    default: return "Message";
    }
}

DKI_ValueObj* DKI_newReadValueObjSlow(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length) {
    if (node->inCell != 2 || length > kCarvedLongest || msg->carvedBytes >= kCarveCap) return DKI_newValueObj(length);
    auto* block = static_cast<DKI_ValueBlock*>(DKI_allocBlock(kValueBlockBytes));
    if (!block) return nullptr;
    block->next = msg->valueBlocks;
    msg->valueBlocks = block;
    msg->carveAt = reinterpret_cast<unsigned char*>(block + 1);
    msg->carveRoom = kValueBlockBytes - static_cast<uint32_t>(sizeof *block);
    msg->carvedBytes += kValueBlockBytes;
    return DKI_carveFrom(msg, length, static_cast<uint32_t>(DKI_carvedSize(length)));
}

namespace {

// Makes `kept` a copy of `text`, in `room` when it fits there, else in a buffer of its own; false
// (and `kept` as it was) when no buffer could be had.
template <size_t N> bool keepText(char*& kept, char (&room)[N], const char* text) {
    size_t n = std::strlen(text);
    char* to = room;
    if (n >= N) {
        to = static_cast<char*>(DKI_newBuffer(static_cast<uint32_t>(n + 1)));
        if (!to) return false;
    }
    std::memmove(to, text, n + 1); // before the old text goes: it may be this one
    if (kept && kept != room) DKI_releaseBuffer(kept);
    kept = to;
    return true;
}

// Names `msg`, in its own room when the name fits; false when no buffer could be had.
bool nameObject(DKI_MsgObj* msg, const char* name) { return keepText(msg->serviceName, msg->inlineServiceName, name); }

} // namespace

DK_STATUS DKI_NewObject(DKI_ObjKind kind, const char* name, DKI_MsgObj** out) {
    *out = nullptr;
    DKI_MsgObj* msg = nullptr;
    if (DKI_newMsgObj(&msg) < 0) return DK_SYSTEM_ERROR;
    msg->kind = kind;
    msg->serviceNumber = -1;
    msg->command = 0xFFFF;
    msg->largeStore = Cfg && Cfg->LARGE_DATA_STORE == 'F' ? 'F' : 'M';
    msg->largeThreshold = Cfg && Cfg->LARGE_DATA_SIZE > 0 ? Cfg->LARGE_DATA_SIZE : 200;
    msg->syntax = IMPLICIT_LITTLE_ENDIAN;
    msg->heldSyntax = EXPLICIT_LITTLE_ENDIAN;
    msg->lastDecodedTag = kUndefinedLength;
    msg->modified = true;
    msg->attributes = CObList_New();
    msg->reuse = CObList_New();
    msg->lock = DKI_newSyncObject();
    msg->serviceName = nullptr;
    if (!msg->attributes || !msg->reuse || !msg->lock || !nameObject(msg, name ? name : "MOUSE")) {
        DKI_FreeObject(msg);
        return DK_SYSTEM_ERROR;
    }
    if (Cfg && Cfg->MSG_FILE_ITEM_OBJ_TRACE)
        DKlog(DKLOG_T1, "%s %d was created", DKI_KindWord(kind), msg->id);
    *out = msg;
    return DK_NORMAL_COMPLETION;
}

void DKI_FreeObject(DKI_MsgObj* msg) {
    if (!msg) return;
    int id = msg->id;
    freeNodeList(msg, msg->attributes);
    msg->attributes = nullptr;
    freeNodeList(msg, msg->reuse);
    msg->reuse = nullptr;
    DKI_FreeBindings(msg);
    DKI_FreeTempFiles(msg);
    DKI_FreeEncapContext(msg);
    DKI_FreeValidateErrors(msg);
    if (msg->dicomdir && g_objectHooks.freeDicomdirModel) g_objectHooks.freeDicomdirModel(msg);
    if (msg->pendingEncapItems) CObList_Delete(msg->pendingEncapItems);
    DKI_FreeFileRecord(msg);
    if (msg->serviceName && msg->serviceName != msg->inlineServiceName) DKI_releaseBuffer(msg->serviceName);
    if (msg->held) DKI_releaseBuffer(msg->held);
    delete msg->readPosition;
    msg->readPosition = nullptr;
    if (msg->lock) DKI_releaseSyncObject(msg->lock);
    freeCellBlocks(msg); // its nodes left their lists above
    if (Cfg && Cfg->MSG_FILE_ITEM_OBJ_TRACE && (msg->kind == DKI_KIND_ITEM || msg->kind == DKI_KIND_SR))
        DKlog(DKLOG_T1, "%s %d was freed", msg->kind == DKI_KIND_SR ? "SR" : "Item", id);
    bool item = msg->kind == DKI_KIND_ITEM || msg->kind == DKI_KIND_SR;
    DKI_releaseMsgObj(id);
    if (item && Cfg && Cfg->ELIMINATE_ITEM_REFERENCES) DKI_purgeItemReferences(id);
}

void DKI_ReleaseObjectHeap() {
    for (DKI_HashObj* head : S.msgTable.buckets)
        for (DKI_HashObj* e = head; e; e = e->next) {
            auto* msg = static_cast<DKI_MsgObj*>(e->object);
            DKI_FreeEncapContext(msg);
            DKI_FreeTempFiles(msg); // no file outlives the library
        }
}

bool DKI_ReleaseItem(DKI_MsgObj* item) {
    if (!item || item->refCount > 0) return false;
    DKI_FreeObject(item);
    return true;
}

DK_STATUS DKI_SetObjectName(DKI_MsgObj* msg, const char* name) {
    return nameObject(msg, name ? name : "MOUSE") ? DK_NORMAL_COMPLETION : DK_SYSTEM_ERROR;
}

DK_STATUS DKI_AddCommandGroup(DKI_MsgObj* msg) {
    for (const DKI_ElementDef* e = S.commandGroup; e->tag != 0xFFFFFFFFu; ++e) {
        if (DKI_GetTagInfo(msg, e->tag)) continue;
        DKI_TagObj* node;
        DK_STATUS status = DKI_newTag(msg, e->tag, e->vr, 1, 1, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    return DK_NORMAL_COMPLETION;
}

namespace {

// The meta group of an object just made, each element linked at the end as DKI_newTagAfterMiss
// would link it there, without the look-ups a list that holds something needs.
DK_STATUS appendMetaGroup(DKI_MsgObj* msg) {
    CObList* list = msg->attributes;
    uint32_t last = 0;
    for (const DKI_ElementDef* e = S.fileMetaGroup; e->tag != 0xFFFFFFFFu; ++e) {
        if (e->tag <= last || DKI_IsPrivateTag(e->tag) || !DKI_ValidVRCode(e->vr)) {
            // not the plain ascending table this takes: the general way from here on
            for (; e->tag != 0xFFFFFFFFu; ++e) {
                if (DKI_GetTagInfoHeld(msg, e->tag)) continue;
                DKI_TagObj* node;
                DK_STATUS status = DKI_newTagAfterMiss(msg, e->tag, e->vr, 1, 1, &node);
                if (status != DK_NORMAL_COMPLETION) return status;
            }
            return DK_NORMAL_COMPLETION;
        }
        last = e->tag;
        if (!linkNewAtTail(msg, e->tag, e->vr, 1)) return DK_SYSTEM_ERROR;
        if (list->count == 1) {
            msg->iterCursor = list->head;
            std::memset(msg->fragmentFlags, 0, sizeof msg->fragmentFlags);
            msg->newFrame = false;
            msg->modified = true;
        }
    }
    return DK_NORMAL_COMPLETION;
}

} // namespace

DK_STATUS DKI_AddFileMetaGroup(DKI_MsgObj* msg) {
    ScopedLock hold(msg->lock);
    // an object just made has nothing to look up: the group goes in at the end, in its order
    bool empty = msg->attributes->count == 0 && !msg->attributes->head && !msg->reuse->head;
    if (empty) msg->searchCursor = nullptr; // as the look-up in an empty list leaves it
    if (empty) return appendMetaGroup(msg);
    uint32_t last = 0;
    for (const DKI_ElementDef* e = S.fileMetaGroup; e->tag != 0xFFFFFFFFu; ++e) {
        empty = empty && e->tag > last;
        last = e->tag;
        if (!empty && DKI_GetTagInfoHeld(msg, e->tag)) continue;
        DKI_TagObj* node;
        DK_STATUS status = DKI_newTagAfterMiss(msg, e->tag, e->vr, 1, 1, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_SetFileRecordName(DKI_FileRecord* file, const char* name) {
    return keepText(file->name, file->inlineName, name) ? DK_NORMAL_COMPLETION : DK_SYSTEM_ERROR;
}

DK_STATUS DKI_MakeFileRecord(DKI_MsgObj* msg, const char* name) {
    bool made = !msg->file;
    if (made) {
        static_assert(sizeof(DKI_FileRecord) <= 256, "one b256 buffer");
        msg->file = static_cast<DKI_FileRecord*>(DKI_newBuffer(sizeof(DKI_FileRecord)));
        if (!msg->file) return DK_SYSTEM_ERROR;
    }
    if (DKI_SetFileRecordName(msg->file, name ? name : "") != DK_NORMAL_COMPLETION) {
        if (made) DKI_FreeFileRecord(msg);
        return DK_SYSTEM_ERROR;
    }
    std::memset(msg->file->preamble, 0, sizeof msg->file->preamble);
    std::memcpy(msg->file->prefix, "DICM", 4);
    return DK_NORMAL_COMPLETION;
}

void DKI_FreeFileRecord(DKI_MsgObj* msg) {
    if (!msg->file) return;
    if (msg->file->name && msg->file->name != msg->file->inlineName) DKI_releaseBuffer(msg->file->name);
    DKI_releaseBuffer(msg->file);
    msg->file = nullptr;
}

DK_STATUS DKI_EmptyObject(DKI_MsgObj* msg) {
    ScopedLock hold(msg->lock);
    DKI_FreeValidateErrors(msg);
    CNode* n = msg->attributes->head;
    while (n) {
        CNode* next = n->next;
        DKI_TagObj* node = tagOf(n);
        if (DKI_IsPrivateCreatorTag(node->tag) && Cfg->EMPTY_PRIVATE_CREATOR_CODES) {
            DKI_FreeAttributeValues(msg, node, false, true);
            if (msg->searchCursor == n) msg->searchCursor = nullptr;
            if (msg->iterCursor == n) msg->iterCursor = next;
            CObList_Unlink(msg->attributes, n);
            freeNode(msg, node);
        } else if (!DKI_IsPrivateCreatorTag(node->tag)) {
            DKI_FreeAttributeValues(msg, node, false, true);
        }
        n = next;
    }
    msg->searchCursor = nullptr;
    return DK_NORMAL_COMPLETION;
}

DKI_TagObj* DKI_GetTagInfoHeld(DKI_MsgObj* msg, uint32_t tag) {
    CNode* n = locate(msg, tag);
    return n ? tagOf(n) : nullptr;
}

DKI_TagObj* DKI_GetTagInfo(DKI_MsgObj* msg, uint32_t tag) {
    ScopedLock hold(msg->lock);
    return DKI_GetTagInfoHeld(msg, tag);
}

DKI_ObjectHooks g_objectHooks;

DK_STATUS DKI_EnsureDecoded(DKI_MsgObj* msg, uint32_t tag) {
    if (!msg->held || tag <= msg->lastDecodedTag) return DK_NORMAL_COMPLETION;
    if (!g_objectHooks.decodeHeldStream) return DK_SYSTEM_ERROR;
    return g_objectHooks.decodeHeldStream(msg);
}

DK_STATUS DKI_GetMsgTagPtrs(int id, uint32_t tag, DKI_MsgObj** msg, DKI_TagObj** node) {
    *node = nullptr;
    *msg = DKI_msgObjPtr(id);
    if (!*msg) return DK_INVALID_MESSAGE_ID;
    DK_STATUS status = DKI_EnsureDecoded(*msg, tag);
    if (status != DK_NORMAL_COMPLETION) return status;
    *node = DKI_GetTagInfo(*msg, tag);
    return *node ? DK_NORMAL_COMPLETION : DK_INVALID_TAG;
}

DK_STATUS DKI_newTag(DKI_MsgObj* msg, uint32_t tag, int vr, uint16_t vmLow, uint16_t vmHigh, DKI_TagObj** out) {
    *out = nullptr;
    if (!DKI_ValidVRCode(vr)) return DK_INVALID_VR_CODE;
    ScopedLock hold(msg->lock);
    return DKI_newTagHeld(msg, tag, vr, vmLow, vmHigh, out);
}

DK_STATUS DKI_newTagHeld(DKI_MsgObj* msg, uint32_t tag, int vr, uint16_t vmLow, uint16_t vmHigh, DKI_TagObj** out) {
    *out = nullptr;
    if (!DKI_ValidVRCode(vr)) return DK_INVALID_VR_CODE;
    if (locate(msg, tag)) return DK_TAG_ALREADY_EXISTS;
    return DKI_newTagAfterMiss(msg, tag, vr, vmLow, vmHigh, out);
}

DK_STATUS DKI_newTagAfterMiss(DKI_MsgObj* msg, uint32_t tag, int vr, uint16_t vmLow, uint16_t vmHigh, DKI_TagObj** out) {
    *out = nullptr;
    if (!DKI_ValidVRCode(vr)) return DK_INVALID_VR_CODE;
    DKI_TagObj* node = nullptr;
    if (!DKI_IsPrivateTag(tag)) {
        for (CNode* r = msg->reuse->head; r; r = r->next) {
            if (tagOf(r)->tag < tag) continue;
            if (tagOf(r)->tag == tag) {
                node = tagOf(r);
                CObList_Unlink(msg->reuse, r);
            }
            break;
        }
    }
    if (!node) {
        AttributeCell* cell = newCell(msg);
        if (!cell) return DK_SYSTEM_ERROR;
        node = &cell->attribute;
        cell->link.element = node;
        if (node->inCell) cell->slot.mark = kSlotFree; // under DKT_MALLOC every value is a chunk of its own
        node->vr = vr;
        node->vmLow = vmLow;
        node->vmHigh = vmHigh;
        // a new cell is zero-filled: no values, counts, cursor or foreign VR to clear
    } else {
        node->foreignVR[0] = node->foreignVR[1] = 0;
        node->values = node->lastValue = nullptr;
        node->valueCount = 0;
        node->valueLength = 0;
        node->cursor = {};
    }
    node->tag = tag;
    node->state = 'M';
    // a standard element of a VR without code keeps the dictionary's VR, as if read with it
    if (node->vr == DK_VR_UN)
        if (const char* vr = DKI_DictionaryForeignVR(tag)) std::memcpy(node->foreignVR, vr, 2);
    std::memset(msg->fragmentFlags, 0, sizeof msg->fragmentFlags);
    msg->newFrame = false;
    CNode* at = msg->searchCursor;
    CNode* linked = linkOf(node);
    if (at && tag < tagOf(at)->tag) CObList_LinkBefore(msg->attributes, at, linked);
    else CObList_LinkAfter(msg->attributes, at, linked);
    msg->searchCursor = linked;
    if (msg->attributes->count == 1) msg->iterCursor = linked;
    msg->modified = true;
    *out = node;
    return DK_NORMAL_COMPLETION;
}

namespace {

[[gnu::always_inline]] inline DK_STATUS markAppended(DKI_MsgObj* msg) {
    DKI_MarkAppended(msg);
    return DK_NORMAL_COMPLETION;
}

// DKI_appendNewTag past its fast path: a cell from a new block or the spare ones, a VR without code.
[[gnu::noinline]] DK_STATUS appendNewTagSlow(DKI_MsgObj* msg, uint32_t tag, int vr, DKI_TagObj** out) {
    DKI_TagObj* node = linkNewAtTail(msg, tag, vr, kNoUpperBound);
    *out = node;
    if (!node) return DK_SYSTEM_ERROR;
    return markAppended(msg);
}

} // namespace

DK_STATUS DKI_appendNewTag(DKI_MsgObj* msg, CNode* tail, uint32_t tag, int vr, DKI_TagObj** out) {
    CObList* list = msg->attributes;
    if (msg->reuse->head || !DKI_ValidVRCode(vr)) return DKI_newTagAfterMiss(msg, tag, vr, 1, kNoUpperBound, out);
    // most of a header's: a cell of the current block and a VR with a code, with no call made, so
    // none of the registers a call keeps is saved
    DKI_CellBlock* block = msg->cellBlocks;
    if (!block || block->used == block->capacity || msg->spareCells || vr == DK_VR_UN)
        return appendNewTagSlow(msg, tag, vr, out);
    AttributeCell* cell = DKI_cellsOf(block) + block->used++;
    DKI_clearCell(cell);
    cell->attribute.inCell = 2;
    cell->slot.mark = kSlotFree;
    *out = DKI_fillAndLinkAtTail(msg, list, tail, cell, tag, vr, kNoUpperBound);
    return markAppended(msg);
}

DK_STATUS DKI_GetTagInformation(DKI_MsgObj* msg, uint32_t tag, const char* creator, DKI_TagObj** out) {
    DK_STATUS status = DKI_EnsureDecoded(msg, tag);
    if (status != DK_NORMAL_COMPLETION) return status;
    if ((*out = DKI_GetTagInfo(msg, tag))) return DK_NORMAL_COMPLETION;
    uint8_t high = static_cast<uint8_t>(tag >> 24);
    if (!DKI_IsPrivateTag(tag) && (high == 0x50 || high == 0x60)) {
        DKI_TagObj* base = DKI_GetTagInfo(msg, (tag & 0xFF00FFFFu));
        if (base && base->tag != tag) {
            status = DKI_newTag(msg, tag, base->vr, base->vmLow, base->vmHigh, out);
            if (status != DK_NORMAL_COMPLETION) {
                DKlog(DKLOG_ERROR, "DKI_newTag failed: %s", DK_Error_Message(status));
                return DK_SYSTEM_ERROR;
            }
            if (base->requirement) (*out)->requirement = DKI_CopyRequirement(base->requirement);
            return DK_NORMAL_COMPLETION;
        }
    }
    if (msg->fullyDefined) return DK_INVALID_TAG;
    int vr;
    uint16_t low, highVm;
    if (DKI_Get_Dictionary_Info(tag, creator, &vr, &low, &highVm, nullptr, 0) != DK_NORMAL_COMPLETION)
        return DK_INVALID_TAG;
    status = DKI_newTag(msg, tag, vr, 1, kNoUpperBound, out);
    return status == DK_NORMAL_COMPLETION ? status : DK_SYSTEM_ERROR;
}

DK_STATUS DKI_AddStandardAttribute(DKI_MsgObj* msg, uint32_t tag, DKI_TagObj** node) {
    DK_STATUS status = DKI_EnsureDecoded(msg, tag);
    if (status != DK_NORMAL_COMPLETION) return status;
    int vr;
    uint16_t low, high;
    if (DKI_Get_Dictionary_Info(tag, "", &vr, &low, &high, nullptr, 0) != DK_NORMAL_COMPLETION) return DK_INVALID_TAG;
    return DKI_newTag(msg, tag, vr, 1, kNoUpperBound, node);
}

void DKI_FreeRequirement(DK_Attr_Requirement* requirement) {
    if (!requirement) return;
    if (requirement->values) {
        for (CNode* n = requirement->values->head; n; n = n->next) {
            auto* v = static_cast<DK_Valid_Value*>(n->element);
            if (v->text) DKI_releaseBuffer(v->text);
            DKI_releasePooled(S.ValidValueObjBlock, v);
        }
        CObList_Delete(requirement->values);
    }
    DKI_releaseBuffer(requirement);
}

DK_Attr_Requirement* DKI_CopyRequirement(const DK_Attr_Requirement* source) {
    auto* copy = static_cast<DK_Attr_Requirement*>(DKI_newBuffer(sizeof(DK_Attr_Requirement)));
    if (!copy) return nullptr;
    *copy = *source;
    copy->values = nullptr;
    if (!source->values) return copy;
    copy->values = CObList_New();
    if (!copy->values) return copy;
    for (CNode* n = source->values->head; n; n = n->next) {
        auto* from = static_cast<DK_Valid_Value*>(n->element);
        auto* v = DKI_newPooled<DK_Valid_Value>(S.ValidValueObjBlock);
        if (!v) break;
        *v = *from;
        v->text = copyText(from->text ? from->text : "");
        CObList_AddTail(copy->values, v);
    }
    return copy;
}

namespace {

// Unlinks and frees or keeps a node; the caller holds the lock.
void deleteNode(DKI_MsgObj* msg, CNode* n) {
    DKI_TagObj* node = tagOf(n);
    DKI_FreeAttributeValues(msg, node, false, true);
    if (node->tag == kPixelDataTag) DKI_FreeEncapContext(msg);
    CNode* next = n->next;
    bool cursorHere = msg->searchCursor == n;
    bool iterHere = msg->iterCursor == n;
    CObList_Unlink(msg->attributes, n);
    if (cursorHere) msg->searchCursor = msg->attributes->head;
    if (iterHere) msg->iterCursor = msg->attributes->head;
    (void)next;
    uint16_t group = groupOf(node->tag);
    if ((group & 1) || group < 0x0008 || !node->requirement || node->requirement->type == 4) {
        freeNode(msg, node);
        return;
    }
    CNode* r = msg->reuse->head;
    while (r && tagOf(r)->tag < node->tag) r = r->next;
    if (r) CObList_LinkBefore(msg->reuse, r, n);
    else CObList_LinkAfter(msg->reuse, nullptr, n);
}

} // namespace

DK_STATUS DKI_DeleteAttribute(DKI_MsgObj* msg, uint32_t tag) {
    DK_STATUS status = DKI_EnsureDecoded(msg, tag);
    if (status != DK_NORMAL_COMPLETION) return status;
    ScopedLock hold(msg->lock);
    CNode* n = locate(msg, tag);
    if (!n) return DK_INVALID_TAG;
    deleteNode(msg, n);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_DeleteRange(DKI_MsgObj* msg, uint32_t first, uint32_t last) {
    DK_STATUS status = DKI_EnsureDecoded(msg, kUndefinedLength);
    if (status != DK_NORMAL_COMPLETION) return status;
    ScopedLock hold(msg->lock);
    CNode* n = msg->attributes->head;
    while (n && tagOf(n)->tag <= last) {
        CNode* next = n->next;
        msg->searchCursor = n;
        if (tagOf(n)->tag >= first) deleteNode(msg, n);
        n = next;
    }
    msg->searchCursor = msg->attributes->head;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKT_TrimCopy(const char* source, char* buffer, int length) {
    size_t n = std::strlen(source);
    if (static_cast<long>(n) > length) return DK_BUFFER_TOO_SMALL;
    const char* begin = source;
    const char* end = source + n;
    while (begin < end && *begin == ' ') ++begin;
    while (end > begin && end[-1] == ' ') --end;
    std::memcpy(buffer, begin, static_cast<size_t>(end - begin));
    buffer[end - begin] = '\0';
    return DK_NORMAL_COMPLETION;
}

namespace {

// The first value of a creator element as text without trailing spaces (and NULs).
bool creatorText(DKI_MsgObj* msg, DKI_TagObj* node, char* out, size_t size) {
    out[0] = '\0';
    if (node->valueCount == 0) return false;
    DKI_ValueCursor cursor{};
    DKI_FirstValuePosition(node, &cursor);
    DKI_ValueObj* piece = nullptr;
    bool release = false;
    if (node->state == 'C' || DKI_GetValue(msg, node, &piece, &release, &cursor) != DK_NORMAL_COMPLETION || !piece)
        return false;
    size_t n = piece->length < size - 1 ? piece->length : size - 1;
    if (n) std::memcpy(out, piece->value, n);
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\0')) --n;
    out[n] = '\0';
    if (release) DKI_releaseValueObj(piece);
    return true;
}

void cleanCreator(const char* creator, char* code) {
    DKT_strncpy(code, creator ? creator : "", 66);
    for (size_t n = std::strlen(code); n > 0 && code[n - 1] == ' '; --n) code[n - 1] = '\0';
}

} // namespace

DK_STATUS DKI_FindPrivateBlock(DKI_MsgObj* msg, const char* creator, uint16_t group, uint32_t* tag) {
    char code[66];
    cleanCreator(creator, code);
    if (!DKI_IsPrivateGroup(group)) return DK_PRIVATE_GROUP_NOT_ODD;
    DK_STATUS status = DKI_EnsureDecoded(msg, kUndefinedLength);
    if (status != DK_NORMAL_COMPLETION) return status;
    bool used[256] = {};
    uint32_t low = (uint32_t{group} << 16) | 0x10, high = (uint32_t{group} << 16) | 0xFF;
    ScopedLock hold(msg->lock);
    for (CNode* n = msg->attributes->head; n; n = n->next) {
        DKI_TagObj* node = tagOf(n);
        if (node->tag < low) continue;
        if (node->tag > high) break;
        used[elementOf(node->tag)] = true;
        char text[200];
        if (creatorText(msg, node, text, sizeof text) && std::strcmp(text, code) == 0) {
            *tag = node->tag;
            return DK_PRIVATE_BLOCK_FOUND;
        }
    }
    for (unsigned e = 0x10; e <= 0xFF; ++e)
        if (!used[e]) {
            *tag = (uint32_t{group} << 16) | e;
            return DK_PRIVATE_BLOCK_NOT_FOUND;
        }
    return DK_TOO_MANY_BLOCKS;
}

DK_STATUS DKI_FindPrivateElement(int id, const char* creator, uint16_t group, uint8_t element, DKI_MsgObj** msg,
                                 uint32_t* tag) {
    if (objectFor(id, msg) != DK_NORMAL_COMPLETION) return DK_INVALID_MESSAGE_ID;
    uint32_t creatorTag = 0;
    DK_STATUS status = DKI_FindPrivateBlock(*msg, creator, group, &creatorTag);
    if (status == DK_TOO_MANY_BLOCKS) return DK_PRIVATE_BLOCK_NOT_FOUND;
    if (status != DK_PRIVATE_BLOCK_FOUND) return status;
    *tag = (uint32_t{group} << 16) | ((creatorTag & 0xFF) << 8) | element;
    return DK_PRIVATE_BLOCK_FOUND;
}

DK_STATUS DKI_FindPrivateAttribute(int id, const char* creator, uint16_t group, uint8_t element, DKI_MsgObj** msg,
                                   uint32_t* tag) {
    DK_STATUS status = DKI_FindPrivateElement(id, creator, group, element, msg, tag);
    if (status != DK_PRIVATE_BLOCK_FOUND) return status;
    return DKI_GetTagInfo(*msg, *tag) ? DK_PRIVATE_BLOCK_FOUND : DK_PRIVATE_BLOCK_NOT_FOUND;
}

DK_STATUS DKI_AddPrivateBlock(DKI_MsgObj* msg, const char* creator, uint16_t group, uint32_t* creatorTag,
                              const char* function) {
    ScopedLock hold(msg->lock);
    uint32_t tag = 0;
    DK_STATUS status = DKI_FindPrivateBlock(msg, creator, group, &tag);
    if (status != DK_PRIVATE_BLOCK_FOUND && status != DK_PRIVATE_BLOCK_NOT_FOUND) return status;
    DKI_TagObj* node = nullptr;
    if (status == DK_PRIVATE_BLOCK_NOT_FOUND) {
        status = DKI_newTag(msg, tag, DK_VR_LO, 1, kNoUpperBound, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
    } else {
        node = DKI_GetTagInfo(msg, tag);
    }
    char code[70];
    if (DKT_TrimCopy(creator, code, 65) != DK_NORMAL_COMPLETION) code[0] = '\0';
    status = DKI_SetNodeValue(false, msg, node, DK_TYPE_STRING, code);
    if (status != DK_NORMAL_COMPLETION) {
        DKlog_Function(function, DKLOG_ERROR, "ERROR setting private group value: %s", DK_Error_Message(status));
        return DK_SYSTEM_ERROR;
    }
    if (creatorTag) *creatorTag = tag;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_AddPrivateBlockTag(DKI_MsgObj* msg, const char* creator, uint32_t tag) {
    DKI_TagObj* node = nullptr;
    DK_STATUS status = DKI_newTag(msg, tag, DK_VR_LO, 1, kNoUpperBound, &node);
    if (status != DK_NORMAL_COMPLETION) return status;
    char code[70];
    if (DKT_TrimCopy(creator, code, 65) != DK_NORMAL_COMPLETION) code[0] = '\0';
    status = DKI_SetNodeValue(false, msg, node, DK_TYPE_STRING, code);
    if (status == DK_INVALID_CHARS_IN_VALUE && Cfg->ALLOW_INVALID_PRIVATE_CREATOR_CODES) {
        DKlog(DKLOG_WARNING, "(%4.4x,%4.4x): %s", groupOf(tag), elementOf(tag),
              "Tag added regardless of finding invalid characters.\n");
        return DK_NORMAL_COMPLETION;
    }
    if (status != DK_NORMAL_COMPLETION) {
        DKlog_Function("DKI_AddPrivateBlockTag", DKLOG_ERROR, "ERROR setting private group value: %s",
                       DK_Error_Message(status));
        return DK_SYSTEM_ERROR;
    }
    return DK_NORMAL_COMPLETION;
}

bool DKI_PrivateBlockHasValues(DKI_MsgObj* msg, const char* creator, uint16_t group) {
    if (!DKI_IsPrivateGroup(group)) return false;
    char code[66];
    cleanCreator(creator, code);
    uint32_t low = uint32_t{group} << 16, high = low | 0xFF;
    uint32_t blockLow = 0, blockHigh = 0;
    ScopedLock hold(msg->lock);
    for (CNode* n = msg->attributes->head; n; n = n->next) {
        DKI_TagObj* node = tagOf(n);
        if (node->tag < low) continue;
        if (node->tag > high) break;
        char text[200];
        if (DKI_IsPrivateCreatorTag(node->tag) && creatorText(msg, node, text, sizeof text) &&
            std::strcmp(text, code) == 0) {
            blockLow = low | ((node->tag & 0xFF) << 8);
            blockHigh = blockLow | 0xFF;
            break;
        }
    }
    if (!blockLow) return false;
    for (CNode* n = msg->attributes->head; n; n = n->next) {
        DKI_TagObj* node = tagOf(n);
        if (node->tag < blockLow) continue;
        if (node->tag > blockHigh) break;
        if (!DKI_IsPrivateCreatorTag(node->tag) && node->valueCount > 0) return true;
    }
    return false;
}

bool DKI_CreatorOf(DKI_MsgObj* msg, uint32_t tag, char* creator, int size) {
    creator[0] = '\0';
    if (!DKI_IsPrivateTag(tag) || elementOf(tag) < 0x1000) return false;
    uint32_t creatorTag = (tag & 0xFFFF0000u) | (elementOf(tag) >> 8);
    DKI_TagObj* node = DKI_GetTagInfo(msg, creatorTag);
    return node && creatorText(msg, node, creator, static_cast<size_t>(size));
}

DK_STATUS DKI_SetItemName(DKI_MsgObj* item, const char* name) {
    if (item->kind != DKI_KIND_ITEM) return DK_INVALID_ITEM_ID;
    if (DKI_SetObjectName(item, name) != DK_NORMAL_COMPLETION) {
        DKI_FreeObject(item);
        return DK_SYSTEM_ERROR;
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_SetObjectSyntax(DKI_MsgObj* msg, int syntax) {
    int explicitVR, order, encapsulated;
    if (DKI_GetSyntaxParmsForEnum(syntax, &explicitVR, &order, &encapsulated) != DK_NORMAL_COMPLETION)
        return DK_INVALID_TRANSFER_SYNTAX;
    msg->syntax = syntax;
    msg->syntaxSet = true;
    if (msg->kind == DKI_KIND_FILE || msg->kind == DKI_KIND_DICOMDIR) {
        const char* uid = DKI_GetPtrForSyntax(syntax);
        // an empty setting would leave the file unwritable far from here
        if (!*uid) uid = DKI_GetStandardUidForSyntax(syntax);
        if (!*uid) {
            DKlog(DKLOG_ERROR, "No transfer syntax UID known for %s", DKI_GetNameForSyntax(syntax));
            return DK_INVALID_TRANSFER_SYNTAX;
        }
        return DKI_SetValueByObject(false, msg, DK_TAG_TransferSyntaxUID, DK_TYPE_STRING, uid);
    }
    return DK_NORMAL_COMPLETION;
}

bool DKI_ObjectIsEncapsulated(DKI_MsgObj* msg) {
    if (DKI_IsEncapsulatedSyntax(msg->syntax)) return true;
    if (msg->kind != DKI_KIND_FILE && msg->kind != DKI_KIND_DICOMDIR) return false;
    char uid[65];
    DKI_TagObj* node;
    if (DKI_GetAttribute(true, msg, DK_TAG_TransferSyntaxUID, DK_TYPE_STRING, sizeof uid, uid, &node) !=
        DK_NORMAL_COMPLETION)
        return false;
    TRANSFER_SYNTAX syntax;
    size_t n = std::strlen(uid);
    while (n > 0 && (uid[n - 1] == ' ' || uid[n - 1] == '\0')) uid[--n] = '\0';
    return DKI_GetSyntaxEnumFromUID(uid, &syntax) == DK_NORMAL_COMPLETION && DKI_IsEncapsulatedSyntax(syntax);
}

} // namespace dicora

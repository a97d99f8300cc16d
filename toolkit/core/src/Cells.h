// The attribute cells a message or file object takes from blocks of its own: what the object
// model and a decoder that adds many attributes at the end of an object share.
#pragma once

#include "Handles.h"
#include "List.h"

#include <cstring>

struct DKI_CellBlock {
    DKI_CellBlock* next;
    uint32_t used;
    uint32_t capacity;
    // the cells follow
};

namespace dicora {

static_assert(sizeof(DKI_CellBlock) % alignof(DKI_AttributeCell) == 0);

inline DKI_AttributeCell* DKI_cellsOf(DKI_CellBlock* block) { return reinterpret_cast<DKI_AttributeCell*>(block + 1); }

// By three overlapping stores of 64: one memset of the whole cell goes 8 bytes at a time.
[[gnu::always_inline]] inline void DKI_clearCell(DKI_AttributeCell* cell) {
    static_assert(sizeof(DKI_AttributeCell) > 128 && sizeof(DKI_AttributeCell) <= 192);
    auto* bytes = reinterpret_cast<unsigned char*>(cell);
    std::memset(bytes, 0, 64);
    std::memset(bytes + 64, 0, 64);
    std::memset(bytes + sizeof(DKI_AttributeCell) - 64, 0, 64);
}

// Fills a new cell's element of tag and links it after tail, the last of msg's list (null when it
// is empty), both as the caller read them. The cell's slot mark, the first node's cursors and the
// object's flags are the caller's to set.
[[gnu::always_inline]] inline DKI_TagObj* DKI_fillAndLinkAtTail(DKI_MsgObj* msg, CObList* list, CNode* tail,
                                                                DKI_AttributeCell* cell, uint32_t tag, int vr,
                                                                uint16_t vmHigh) {
    DKI_TagObj* node = &cell->attribute;
    node->tag = tag;
    node->vr = vr;
    node->vmLow = 1;
    node->vmHigh = vmHigh;
    node->state = 'M';
    CNode* linked = &cell->link;
    linked->element = node;
    linked->prev = tail;
    linked->next = nullptr;
    if (tail) tail->next = linked;
    else list->head = linked;
    list->tail = linked;
    ++list->count;
    msg->searchCursor = linked;
    return node;
}

// DKI_appendNewTag's node (VM 1-n, a VR with a code other than UN) from the object's current
// block, with no call: null where it needs more (no block or no room in it, spare cells or
// reusable nodes), and the caller then calls DKI_appendNewTag. The object's flags are the
// caller's to set, as DKI_appendNewTag sets them (DKI_MarkAppended).
[[gnu::always_inline]] inline DKI_TagObj* DKI_appendInBlock(DKI_MsgObj* msg, CNode* tail, uint32_t tag, int vr) {
    DKI_CellBlock* block = msg->cellBlocks;
    if (!block || block->used == block->capacity || msg->spareCells || msg->reuse->head) return nullptr;
    DKI_AttributeCell* cell = DKI_cellsOf(block) + block->used++;
    DKI_clearCell(cell);
    cell->attribute.inCell = 2;
    cell->slot.mark = kSlotFree;
    return DKI_fillAndLinkAtTail(msg, msg->attributes, tail, cell, tag, vr, 255);
}

// What adding an attribute at the end leaves in its object: no frame under way, changed.
[[gnu::always_inline]] inline void DKI_MarkAppended(DKI_MsgObj* msg) {
    std::memset(msg->fragmentFlags, 0, sizeof msg->fragmentFlags);
    msg->newFrame = false;
    msg->modified = true;
}

} // namespace dicora

// CObList: the toolkit's one doubly linked list. Nodes and headers come from pools; the list
// never owns its elements. No lock: the owner of a list guards it.
#pragma once

#include "dicora/dicora.h"

#include <cstdint>

struct CNode {
    CNode* next; // first member, so a list header can stand where a node is expected
    CNode* prev;
    void* element;
};

struct CObList {
    CNode* head;
    CNode* tail;
    int32_t count;
};

namespace dicora {

CObList* CObList_New();
void CObList_RemoveAll(CObList* list);
void CObList_Delete(CObList* list);
CNode* CObList_AddHead(CObList* list, void* element);
CNode* CObList_AddTail(CObList* list, void* element);
void* CObList_GetPrev(POSITION* position);
void* CObList_RemoveHead(CObList* list);
void* CObList_RemoveTail(CObList* list);
void CObList_RemoveAt(CObList* list, POSITION position);
POSITION CObList_FindIndex(CObList* list, int index);
POSITION CObList_Find(CObList* list, void* element, POSITION start);
// Link a new node before or after an existing one; nullptr when no node can be had.
CNode* CObList_InsertBefore(CObList* list, POSITION position, void* element);
CNode* CObList_InsertAfter(CObList* list, POSITION position, void* element);
// The same with a node the caller owns (one kept inside its element): linked, never freed here.
// A null position links at the head (before) or the tail (after).
void CObList_LinkBefore(CObList* list, POSITION position, CNode* node);
void CObList_LinkAfter(CObList* list, POSITION position, CNode* node);
// Takes the node out of the list without freeing it.
void CObList_Unlink(CObList* list, POSITION node);

} // namespace dicora

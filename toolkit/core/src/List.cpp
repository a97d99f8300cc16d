/*
 * Builds, walks and takes apart doubly linked lists whose headers and nodes are drawn from pools
 * in the global state S, so that state must exist as long as any list does. The adding and
 * inserting calls get a node from newNode and pass it to CObList_LinkBefore or CObList_LinkAfter,
 * which set the links, the ends and the count. Single removals go through CObList_Unlink, which
 * reverses this. A POSITION is the node itself, so it is void once its node is released. Nodes a
 * caller owns must leave by CObList_Unlink, since the other removals give the node to the pool.
 */
#include "List.h"

#include "GlobalState.h"

namespace dicora {
namespace {

// The links are left unset; the linking calls write both.
CNode* newNode(void* element) {
    CNode* node = DKI_newPooled<CNode>(S.CNodeBlock);
    if (node) node->element = element;
    return node;
}

} // namespace

CObList* CObList_New() { return DKI_newPooled<CObList>(S.CObListBlock); }

void CObList_RemoveAll(CObList* list) {
    CNode* node = list->head;
    while (node) {
        // Read before the release, after which the node belongs to the pool.
        CNode* next = node->next;
        DKI_releasePooled(S.CNodeBlock, node);
        node = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
}

void CObList_Delete(CObList* list) {
    if (!list) return;
    CObList_RemoveAll(list);
    DKI_releasePooled(S.CObListBlock, list);
}

CNode* CObList_AddHead(CObList* list, void* element) {
    CNode* node = newNode(element);
    // Without a node the list is left untouched and the caller gets nullptr.
    if (node) CObList_LinkBefore(list, nullptr, node);
    return node;
}

CNode* CObList_AddTail(CObList* list, void* element) {
    CNode* node = newNode(element);
    if (node) CObList_LinkAfter(list, nullptr, node);
    return node;
}

// Returns the element at the position, then stands on the one before it, null after the head. The
// position must not be null on entry. As it has already moved on, the caller may remove the node
// just visited.
void* CObList_GetPrev(POSITION* position) {
    CNode* node = *position;
    *position = node->prev;
    return node->element;
}

// A node without a neighbour on one side is an end of the list, so the head or tail moves instead.
// The node must be in this list, as the count drops regardless.
void CObList_Unlink(CObList* list, POSITION node) {
    if (!node) return;
    if (node->prev) node->prev->next = node->next;
    else list->head = node->next;
    if (node->next) node->next->prev = node->prev;
    else list->tail = node->prev;
    node->next = node->prev = nullptr;
    --list->count;
}

void CObList_RemoveAt(CObList* list, POSITION node) {
    if (!node) return;
    CObList_Unlink(list, node);
    DKI_releasePooled(S.CNodeBlock, node);
}

// nullptr means an empty list, but also a stored null element; the count tells them apart.
void* CObList_RemoveHead(CObList* list) {
    if (!list->head) return nullptr;
    void* element = list->head->element;
    CObList_RemoveAt(list, list->head);
    return element;
}

void* CObList_RemoveTail(CObList* list) {
    if (!list->tail) return nullptr;
    void* element = list->tail->element;
    CObList_RemoveAt(list, list->tail);
    return element;
}

POSITION CObList_FindIndex(CObList* list, int index) {
    // Indexes start at 0. The test against the count keeps the walk inside the list: with 3 nodes,
    // index 2 takes two steps and index 3 gives nullptr.
    if (index < 0 || index >= list->count) return nullptr;
    CNode* node = list->head;
    while (index-- > 0) node = node->next;
    return node;
}

// The search begins after `start`, so passing the last hit finds the next node with the same
// element.
POSITION CObList_Find(CObList* list, void* element, POSITION start) {
    // the header's first word is the head, so the header can stand for "before the head"
    CNode* node = start ? start->next : list->head;
    for (; node; node = node->next)
        if (node->element == element) return node;
    return nullptr;
}

// Between A and B, linking N before B gives N the neighbours A and B. In an empty list both links
// are null, so N becomes head and tail.
void CObList_LinkBefore(CObList* list, POSITION position, CNode* node) {
    node->next = position ? position : list->head;
    node->prev = position ? position->prev : nullptr;
    if (node->prev) node->prev->next = node;
    else list->head = node;
    if (node->next) node->next->prev = node;
    else list->tail = node;
    ++list->count;
}

void CObList_LinkAfter(CObList* list, POSITION position, CNode* node) {
    node->prev = position ? position : list->tail;
    node->next = position ? position->next : nullptr;
    if (node->next) node->next->prev = node;
    else list->tail = node;
    if (node->prev) node->prev->next = node;
    else list->head = node;
    ++list->count;
}

CNode* CObList_InsertBefore(CObList* list, POSITION position, void* element) {
    CNode* node = newNode(element);
    if (node) CObList_LinkBefore(list, position, node);
    return node;
}

CNode* CObList_InsertAfter(CObList* list, POSITION position, void* element) {
    CNode* node = newNode(element);
    if (node) CObList_LinkAfter(list, position, node);
    return node;
}

} // namespace dicora

extern "C" void* CObList_GetNext(POSITION* position) {
    CNode* node = *position;
    *position = node->next;
    return node->element;
}

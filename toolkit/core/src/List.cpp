#include "List.h"

#include "GlobalState.h"

namespace dicora {
namespace {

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
    if (!node) return nullptr;
    node->next = list->head;
    if (list->head) list->head->prev = node;
    else list->tail = node;
    list->head = node;
    ++list->count;
    return node;
}

CNode* CObList_AddTail(CObList* list, void* element) {
    CNode* node = newNode(element);
    if (!node) return nullptr;
    node->prev = list->tail;
    if (list->tail) list->tail->next = node;
    else list->head = node;
    list->tail = node;
    ++list->count;
    return node;
}

void* CObList_GetPrev(POSITION* position) {
    CNode* node = *position;
    *position = node->prev;
    return node->element;
}

void CObList_RemoveAt(CObList* list, POSITION node) {
    if (!node) return;
    if (node->prev) node->prev->next = node->next;
    else list->head = node->next;
    if (node->next) node->next->prev = node->prev;
    else list->tail = node->prev;
    --list->count;
    DKI_releasePooled(S.CNodeBlock, node);
}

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
    if (index < 0 || index >= list->count) return nullptr;
    CNode* node = list->head;
    while (index-- > 0) node = node->next;
    return node;
}

POSITION CObList_Find(CObList* list, void* element, POSITION start) {
    // the header's first word is the head, so the header can stand for "before the head"
    CNode* node = start ? start->next : list->head;
    for (; node; node = node->next)
        if (node->element == element) return node;
    return nullptr;
}

CNode* CObList_InsertBefore(CObList* list, POSITION position, void* element) {
    if (!position) return CObList_AddHead(list, element);
    CNode* node = newNode(element);
    if (!node) return nullptr;
    node->next = position;
    node->prev = position->prev;
    if (position->prev) position->prev->next = node;
    else list->head = node;
    position->prev = node;
    ++list->count;
    return node;
}

CNode* CObList_InsertAfter(CObList* list, POSITION position, void* element) {
    if (!position) return CObList_AddTail(list, element);
    CNode* node = newNode(element);
    if (!node) return nullptr;
    node->prev = position;
    node->next = position->next;
    if (position->next) position->next->prev = node;
    else list->tail = node;
    position->next = node;
    ++list->count;
    return node;
}

} // namespace dicora

extern "C" void* CObList_GetNext(POSITION* position) {
    CNode* node = *position;
    *position = node->next;
    return node->element;
}

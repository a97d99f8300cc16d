/* libgeneral: array list, queue, stack, priority queue and intrusive list.
 * Keys and objects of the array list are pointer-sized opaque words owned by the caller; queue,
 * stack and priority-queue elements are copied in and out. Not thread-safe: one thread per handle. */
#ifndef KORVIA_GENERAL_SEQUENCE_H
#define KORVIA_GENERAL_SEQUENCE_H

#include <stdint.h>

#include "korvia/general/Conventions.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ArrayLst ArrayLst;

ArrayLst* ArrayLstCreate(void);
arraylstStat ArrayLstDestroy(ArrayLst* list);
arraylstStat ArrayLstAdd(ArrayLst* list, uintptr_t key, uintptr_t object);
arraylstStat ArrayLstRemoveAll(ArrayLst* list);
arraylstStat ArrayLstRemove(ArrayLst* list, uintptr_t key, uintptr_t* object);
arraylstStat ArrayLstRemoveObj(ArrayLst* list, uintptr_t* key, uintptr_t object);
arraylstStat ArrayLstSeek(ArrayLst* list, uintptr_t key, uintptr_t* object);
arraylstStat ArrayLstSeekObj(ArrayLst* list, uintptr_t* key, uintptr_t object);
arraylstStat ArrayLstFirst(ArrayLst* list, uintptr_t* key, uintptr_t* object);
arraylstStat ArrayLstNext(ArrayLst* list, uintptr_t* key, uintptr_t* object);
arraylstStat ArrayLstLast(ArrayLst* list, uintptr_t* key, uintptr_t* object);
arraylstStat ArrayLstSize(ArrayLst* list, uint32_t* count);
arraylstStat ArrayLstGet(ArrayLst* list, uintptr_t* key, uintptr_t* object, uint32_t index);
arraylstStat ArrayLstGetKeys(ArrayLst* list, uint32_t* count, uintptr_t** keys);
arraylstStat ArrayLstGetObjs(ArrayLst* list, uint32_t* count, uintptr_t** objects);
void ArrayLstFree(uintptr_t* array);

/* Que and Stack statuses. */
enum { QUE_OK = 0, QUE_BAD_HANDLE = 1, QUE_EMPTY = 2, QUE_NO_MEMORY = 3, QUE_BAD_ARG = 4 };

typedef struct Que Que;
Que* QueCreate(uint32_t elementSize);
int QueDestroy(Que* queue);
int QueLength(Que* queue, uint32_t* count);
int QueAdd(Que* queue, const void* element);
int QueRmv(Que* queue, void* out);
int QueDel(Que* queue);
int QueDelIndex(Que* queue, uint32_t index);
int QueLook(Que* queue, uint32_t index, void* out);
int QuePeek(Que* queue, uint32_t index, void** out);

typedef struct Stack Stack;
Stack* StackCreate(uint32_t elementSize);
int StackDestroy(Stack* stack);
int StackLength(Stack* stack, uint32_t* count);
int StackAdd(Stack* stack, const void* element);
int StackRmv(Stack* stack, void* out);

/* Priority queue: kept sorted, element 0 leaves first. The comparison gets (element already in
 * the queue, element being added); an element stands before every element that compares negative
 * against it, and equal elements leave in arrival order. */
enum { PQ_OK = 0, PQ_BAD_HANDLE = 1, PQ_EMPTY = 2, PQ_NO_MEMORY = 3 };
typedef int (*PQCompare)(const void* inQueue, const void* added);
typedef struct PQ PQ;
PQ* PQCreate(uint32_t elementSize, PQCompare compare);
int PQDestroy(PQ* queue);
int PQAdd(PQ* queue, const void* element);
int PQRmv(PQ* queue, void* out);
int PQDel(PQ* queue);
int PQRmvIndex(PQ* queue, int index, void* out);
int PQDelIndex(PQ* queue, int index);
int PQLength(PQ* queue, uint32_t* count);
int PQLook(PQ* queue, int index, void* out);
int PQPeek(PQ* queue, int index, void** out);

/* Intrusive circular list. Every node begins with these two links; the header is the sentinel,
 * so iteration follows next from the header until the header comes round again. */
typedef struct ListNode {
    struct ListNode* next;
    struct ListNode* prev;
} ListNode;
typedef struct List List; /* begins with a ListNode */

List* ListMake(uint32_t nodeSize);
void* ListMakeNode(List* list);
void ListFreeNode(List* list, void* node);
void ListInsert(void* position, void* node);
void ListRmvItem(void* node);
int ListDestroy(List* list);

#ifdef __cplusplus
}
#endif

#endif

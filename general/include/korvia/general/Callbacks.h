/* libgeneral: action lists, keyed callback tables and reference counters.
 * Data words are pointer-sized and owned by the caller. None of the three locks anything. */
#ifndef KORVIA_GENERAL_CALLBACKS_H
#define KORVIA_GENERAL_CALLBACKS_H

#include <stdint.h>

#include "korvia/general/Conventions.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { ACTION_OK = 0, ACTION_BAD_HANDLE = 1, ACTION_NOT_FOUND = 3 };
typedef struct ActionList ActionList;
typedef void (*ActionFunction)(uintptr_t first, uintptr_t data, uintptr_t second);

ActionList* ActionCreate(void);
/* While ActionDo runs on the list, only marks it: the outermost ActionDo frees it on return. */
int ActionDestroy(ActionList* list);
uint32_t ActionAdd(ActionList* list, ActionFunction function, uintptr_t data);
int ActionRmv(ActionList* list, uint32_t identifier);
int ActionRmvCall(ActionList* list, ActionFunction function);
int ActionRmvAll(ActionList* list);
int ActionDo(ActionList* list, uintptr_t first, uintptr_t second);
int ActionCount(ActionList* list, uint32_t* count);

enum { KEYCALL_OK = 0, KEYCALL_BAD_HANDLE = 1, KEYCALL_NOT_FOUND = 2, KEYCALL_NO_MEMORY = 3 };
typedef struct KeyCall KeyCall;

KeyCall* KeyCallCreate(void);
int KeyCallDestroy(KeyCall* table);
uint32_t KeyCallNext(KeyCall* table);
int KeyCallAdd(KeyCall* table, uint32_t key, uintptr_t first, uintptr_t second);
int KeyCallRmv(KeyCall* table, uint32_t key, uintptr_t* first, uintptr_t* second);
int KeyCallRmvAny(KeyCall* table, uint32_t* key, uintptr_t* first, uintptr_t* second);
int KeyCallGet(KeyCall* table, uint32_t key, uintptr_t* first, uintptr_t* second);
int KeyCallGetI(KeyCall* table, int position, uint32_t* key, uintptr_t* first, uintptr_t* second);

typedef struct RefCounter RefCounter;
typedef void (*RefCounterRelease)(uintptr_t value, uintptr_t argument);

RefCounter* RefCounterCreate(uintptr_t value, RefCounterRelease release, uintptr_t argument);
uintptr_t RefCounterGetValue(RefCounter* counter);
RefCounter* RefCounterAddReference(RefCounter* counter);
/* At the last reference calls release(value, argument) and frees the counter. */
void RefCounterReleaseReference(RefCounter* counter);
uint32_t RefCounterGetReferenceCount(RefCounter* counter);

#ifdef __cplusplus
}
#endif

#endif

/* libgeneral: growable byte buffer, buffer pool, growable string, packed string list.
 * Not thread-safe: one thread per handle. */
#ifndef KORVIA_GENERAL_BUFFERS_H
#define KORVIA_GENERAL_BUFFERS_H

#include <stdint.h>

#include "korvia/general/Conventions.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CBuf CBuf;
#define CBUF_END 0xFFFFFFFFu /* CBufInsert offset meaning "at the end" */

CBuf* CBufCreate(uint32_t quantum);
cbufStat CBufDestroy(CBuf* buffer);
cbufStat CBufAppend(CBuf* buffer, const void* data, uint32_t count);
cbufStat CBufGetAppend(CBuf* buffer, void** out, uint32_t count);
cbufStat CBufSet(CBuf* buffer, const void* data, uint32_t count);
cbufStat CBufClear(CBuf* buffer);
cbufStat CBufShrink(CBuf* buffer);
cbufStat CBufReset(CBuf* buffer);
cbufStat CBufSetQuantum(CBuf* buffer, uint32_t quantum);
cbufStat CBufGet(CBuf* buffer, void** data, uint32_t* length);
cbufStat CBufCut(CBuf* buffer, void* destination, uint32_t offset, uint32_t count);
cbufStat CBufInsert(CBuf* buffer, const void* data, uint32_t offset, uint32_t count);
cbufStat CBufGetInsert(CBuf* buffer, void** out, uint32_t offset, uint32_t count);

typedef struct BufPool BufPool;
BufPool* BufPoolCreate(int slots, uint32_t maxSize);
int BufPoolDestroy(BufPool* pool);
int BufPoolResetMaxSize(BufPool* pool, uint32_t maxSize);
void* BufPoolGrab(BufPool* pool, uint32_t size);
int BufPoolRelease(BufPool* pool, void* buffer);
int BufPoolAvail(BufPool* pool);

enum { VSTR_OK = 0, VSTR_BAD_HANDLE = 1, VSTR_NO_MEMORY = 2 };
typedef struct Vstr Vstr;
Vstr* VstrCreate(int quantum);
int VstrDestroy(Vstr* string);
int VstrEmpty(Vstr* string);
int VstrAppend(Vstr* string, const char* text);
int VstrGet(Vstr* string, const char** text);
int VstrLength(Vstr* string, uint32_t* length);

/* Caller-owned record: strings packed one after another, each with its NUL. */
typedef struct StrList {
    char* buffer;
    uint32_t size;
    uint32_t quantum;
    uint32_t used;
    uint32_t count;
} StrList;

void StrListInit(StrList* list, uint32_t initialSize, uint32_t quantum);
char* StrListAppend(StrList* list, const char* text);
void StrListDestroy(StrList* list);
/* n + 1 pointers: entry 0 is the block, entries 1..n-1 the following strings, entry n NULL. */
char** StrVecCreate(char* block, uint32_t count);
void StrVecDestroy(char** vector);

#ifdef __cplusplus
}
#endif

#endif

/* libgeneral: hash map, threaded red-black tree and object cache.
 * Keys and values that are pointers stay owned by the caller. Not thread-safe. */
#ifndef KORVIA_GENERAL_KEYED_H
#define KORVIA_GENERAL_KEYED_H

#include <stdint.h>

#include "korvia/general/Conventions.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Map statuses. */
enum { MAP_OK = 0, MAP_BAD_HANDLE = 1, MAP_NO_MEMORY = 2, MAP_ABSENT = 3 };
typedef struct Map Map;

/* bucketCount 0 means 1024; NULL with errno EINVAL when not a power of two, ENOMEM when short. */
Map* MapCreate(uint32_t bucketCount);
int MapDestroy(Map* map);
int MapAdd(Map* map, uintptr_t key, uintptr_t value);
int MapFind(Map* map, uintptr_t key, uintptr_t* value);
int MapRemove(Map* map, uintptr_t key);
int MapFirst(Map* map, uintptr_t* key, uintptr_t* value);
int MapNext(Map* map, uintptr_t key, uintptr_t* nextKey, uintptr_t* nextValue);
uint32_t MapSize(Map* map);

/* Red-black tree: leaf-oriented, its entries also threaded in key order through the head.
 * A tree is named by its head; find functions return the first entry whose key is >= the key
 * (the head when every key is smaller). */
typedef struct RbNode RbNode;
typedef int (*RbCompare)(const void* searched, const void* nodeKey);

RbNode* RbCreate(void);
void RbDestroy(RbNode* tree);
RbNode* RbFindKey_n(RbNode* tree, const char* key, int* found);
RbNode* RbFindKey(RbNode* tree, const char* key);
RbNode* RbExact(RbNode* tree, const char* key);
RbNode* RbFindKeyI_n(RbNode* tree, int key, int* found);
RbNode* RbFindKeyI(RbNode* tree, int key);
RbNode* RbExactI(RbNode* tree, int key);
RbNode* RbFindKeyG_n(RbNode* tree, const void* key, RbCompare compare, int* found);
RbNode* RbFindKeyG(RbNode* tree, const void* key, RbCompare compare);
RbNode* RbExactG(RbNode* tree, const void* key, RbCompare compare);
RbNode* RbInsert_b(RbNode* node, const void* key, void* value);
RbNode* RbInsert_a(RbNode* node, const void* key, void* value);
/* Integer keys are stored in the key word. */
RbNode* RbInsertI_b(RbNode* node, int key, void* value);
RbNode* RbInsertI_a(RbNode* node, int key, void* value);
void RbDeleteNode(RbNode* node);
void* RbVal(RbNode* node);
const void* RbKey(RbNode* node);
int RbKeyI(RbNode* node);
RbNode* RbFirst(RbNode* tree);
RbNode* RbLast(RbNode* tree);
RbNode* RbNext(RbNode* node);
RbNode* RbPrev(RbNode* node);
int RbEmpty(RbNode* tree);
int RbNblack(RbNode* node);
int RbPlength(RbNode* node);
void RbPrintTree(RbNode* node, int indent);
void RbPrintTreeI(RbNode* node, int indent);

/* Cache statuses. */
enum { CACHE_OK = 0, CACHE_NO_MEMORY = 1, CACHE_ABSENT = 2, CACHE_NO_REFERENCE = 3, CACHE_BAD_HANDLE = 4 };
typedef struct Cache Cache;
typedef void (*CacheLoad)(const void* key, int keyLength, uintptr_t* value, void* argument);
typedef void (*CacheUnload)(const void* key, int keyLength, uintptr_t value);

Cache* CacheCreate(int slots, CacheLoad load, CacheUnload unload);
int CacheAccess(Cache* cache, const void* key, int keyLength, uintptr_t* value, void* argument);
int CacheFinish(Cache* cache, const void* key, int keyLength);
int CacheRemove(Cache* cache, const void* key, int keyLength);
int CacheDelete(Cache* cache);

#ifdef __cplusplus
}
#endif

#endif

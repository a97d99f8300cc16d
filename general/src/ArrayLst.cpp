// Growable array of key/object pairs.
#include <cstdlib>

#include "Handles.h"
#include "SequenceRecords.h"

using korvia::general::Checked;

namespace {

// Keeps key/object pairs in insertion order in one array that is reallocated as it fills, and
// finds them by linear scan. The list functions resolve their handle through live before reading
// its fields, so a rejected handle ends in a status. One cursor per list is shared by iteration,
// seeks and removals: ArrayLstFirst, ArrayLstSeek and removeAt place it, while ArrayLstNext reads
// at it and advances. Keys and objects are plain words, compared by value and never freed here.
constexpr std::uint32_t kGrowth = 10;

ArrayLst* live(ArrayLst* list) { return Checked<ArrayLst>(list, GEN_TAG_ARRAYLST); }

template <class T>
void clear(T* out) {
    if (out) *out = 0;
}

// Both outputs are reset before the handle is judged, so a failure leaves zero and null. On
// success the caller owns the malloc'd array, a snapshot that later list changes don't touch, and
// releases it with ArrayLstFree.
arraylstStat copyOut(ArrayLst* l, std::uint32_t* count, uintptr_t** array, bool keys) {
    if (count) *count = 0;
    if (array) *array = nullptr;
    if (!l) return ARRAYLST_NO_SUCH_LST;
    if (!count || !array) return ARRAYLST_INVALID_ARGS;
    if (l->count == 0) return ARRAYLST_EMPTY;
    auto* out = static_cast<uintptr_t*>(std::malloc(sizeof(uintptr_t) * l->count));
    if (!out) return ARRAYLST_BAD_MALLOC;
    for (std::uint32_t i = 0; i < l->count; ++i) out[i] = keys ? l->pairs[i].key : l->pairs[i].object;
    *count = l->count;
    *array = out;
    return ARRAYLST_OK;
}

// Closes the gap by shifting later pairs down, which keeps their order; index must be below count.
// The cursor lands on the pair that followed: with A, B, C and index 1, C moves to slot 1, count
// becomes 2 and ArrayLstNext returns C.
void removeAt(ArrayLst* l, std::uint32_t index) {
    for (std::uint32_t i = index; i + 1 < l->count; ++i) l->pairs[i] = l->pairs[i + 1];
    --l->count;
    l->cursor = index;
}

}  // namespace

extern "C" {

ArrayLst* ArrayLstCreate(void) {
    auto* l = static_cast<ArrayLst*>(std::calloc(1, sizeof(ArrayLst)));
    if (!l) return nullptr;
    l->tag = GEN_TAG_ARRAYLST;
    korvia::general::RegisterHandle(l);
    return l;
}

// Null counts as already destroyed, while a handle that live rejects gives ARRAYLST_INVALID_ARGS.
arraylstStat ArrayLstDestroy(ArrayLst* list) {
    if (!list) return ARRAYLST_OK;
    ArrayLst* l = live(list);
    if (!l) return ARRAYLST_INVALID_ARGS;
    korvia::general::UnregisterHandle(l);
    l->tag = 0;
    std::free(l->pairs);
    std::free(l);
    return ARRAYLST_OK;
}

// Duplicate keys are accepted; lookups by key then find the earliest one.
arraylstStat ArrayLstAdd(ArrayLst* list, uintptr_t key, uintptr_t object) {
    ArrayLst* l = live(list);
    if (!l) return ARRAYLST_NO_SUCH_LST;
    if (l->count == l->capacity) {
        std::uint32_t capacity = l->capacity + kGrowth;
        // Capacity goes 0, 10, 20 and so on. The result lands in a local first, so when realloc
        // fails the list keeps its old array and count.
        auto* pairs = static_cast<ArrayLstPair*>(std::realloc(l->pairs, sizeof(ArrayLstPair) * capacity));
        if (!pairs) return ARRAYLST_BAD_MALLOC;
        l->pairs = pairs;
        l->capacity = capacity;
    }
    l->pairs[l->count++] = {key, object};
    return ARRAYLST_OK;
}

arraylstStat ArrayLstRemoveAll(ArrayLst* list) {
    ArrayLst* l = live(list);
    if (!l) return ARRAYLST_NO_SUCH_LST;
    l->count = 0;
    l->cursor = 0;
    return ARRAYLST_OK;
}

// Removes only the first match. The output is cleared after the handle check, so a rejected handle
// leaves it untouched, unlike in ArrayLstSeek.
arraylstStat ArrayLstRemove(ArrayLst* list, uintptr_t key, uintptr_t* object) {
    ArrayLst* l = live(list);
    if (!l) return ARRAYLST_NO_SUCH_LST;
    clear(object);
    for (std::uint32_t i = 0; i < l->count; ++i) {
        if (l->pairs[i].key != key) continue;
        if (object) *object = l->pairs[i].object;
        removeAt(l, i);
        return ARRAYLST_OK;
    }
    return ARRAYLST_NO_SUCH_KEY;
}

arraylstStat ArrayLstRemoveObj(ArrayLst* list, uintptr_t* key, uintptr_t object) {
    ArrayLst* l = live(list);
    if (!l) return ARRAYLST_NO_SUCH_LST;
    clear(key);
    for (std::uint32_t i = 0; i < l->count; ++i) {
        if (l->pairs[i].object != object) continue;
        if (key) *key = l->pairs[i].key;
        removeAt(l, i);
        return ARRAYLST_OK;
    }
    return ARRAYLST_NO_SUCH_OBJ;
}

arraylstStat ArrayLstSeek(ArrayLst* list, uintptr_t key, uintptr_t* object) {
    clear(object);
    ArrayLst* l = live(list);
    if (!l) return ARRAYLST_NO_SUCH_LST;
    for (std::uint32_t i = 0; i < l->count; ++i) {
        if (l->pairs[i].key != key) continue;
        if (object) *object = l->pairs[i].object;
        // Iteration resumes after the match; a failed seek leaves the cursor where it was.
        l->cursor = i + 1;
        return ARRAYLST_OK;
    }
    return ARRAYLST_NO_SUCH_KEY;
}

arraylstStat ArrayLstSeekObj(ArrayLst* list, uintptr_t* key, uintptr_t object) {
    clear(key);
    ArrayLst* l = live(list);
    if (!l) return ARRAYLST_NO_SUCH_LST;
    for (std::uint32_t i = 0; i < l->count; ++i) {
        if (l->pairs[i].object != object) continue;
        if (key) *key = l->pairs[i].key;
        l->cursor = i + 1;
        return ARRAYLST_OK;
    }
    return ARRAYLST_NO_SUCH_OBJ;
}

arraylstStat ArrayLstFirst(ArrayLst* list, uintptr_t* key, uintptr_t* object) {
    clear(key);
    clear(object);
    ArrayLst* l = live(list);
    if (!l) return ARRAYLST_NO_SUCH_LST;
    if (l->count == 0) return ARRAYLST_EMPTY;
    if (key) *key = l->pairs[0].key;
    if (object) *object = l->pairs[0].object;
    l->cursor = 1;
    return ARRAYLST_OK;
}

// Works without ArrayLstFirst on a new list, whose cursor is 0. ARRAYLST_EMPTY also marks the end
// of iteration.
arraylstStat ArrayLstNext(ArrayLst* list, uintptr_t* key, uintptr_t* object) {
    clear(key);
    clear(object);
    ArrayLst* l = live(list);
    if (!l) return ARRAYLST_NO_SUCH_LST;
    if (l->cursor >= l->count) return ARRAYLST_EMPTY;
    if (key) *key = l->pairs[l->cursor].key;
    if (object) *object = l->pairs[l->cursor].object;
    ++l->cursor;
    return ARRAYLST_OK;
}

arraylstStat ArrayLstLast(ArrayLst* list, uintptr_t* key, uintptr_t* object) {
    clear(key);
    clear(object);
    ArrayLst* l = live(list);
    if (!l) return ARRAYLST_NO_SUCH_LST;
    if (l->count == 0) return ARRAYLST_EMPTY;
    if (key) *key = l->pairs[l->count - 1].key;
    if (object) *object = l->pairs[l->count - 1].object;
    // One past the last pair, so ArrayLstNext reports the end.
    l->cursor = l->count;
    return ARRAYLST_OK;
}

arraylstStat ArrayLstSize(ArrayLst* list, std::uint32_t* count) {
    clear(count);
    ArrayLst* l = live(list);
    if (!l) return ARRAYLST_NO_SUCH_LST;
    if (!count) return ARRAYLST_INVALID_ARGS;
    *count = l->count;
    return ARRAYLST_OK;
}

// Leaves the cursor alone, so indexed reads can be mixed with an iteration.
arraylstStat ArrayLstGet(ArrayLst* list, uintptr_t* key, uintptr_t* object, std::uint32_t index) {
    clear(key);
    clear(object);
    ArrayLst* l = live(list);
    if (!l) return ARRAYLST_NO_SUCH_LST;
    if (index >= l->count) return ARRAYLST_NO_SUCH_OBJ;
    if (key) *key = l->pairs[index].key;
    if (object) *object = l->pairs[index].object;
    return ARRAYLST_OK;
}

arraylstStat ArrayLstGetKeys(ArrayLst* list, std::uint32_t* count, uintptr_t** keys) {
    return copyOut(live(list), count, keys, true);
}

arraylstStat ArrayLstGetObjs(ArrayLst* list, std::uint32_t* count, uintptr_t** objects) {
    return copyOut(live(list), count, objects, false);
}

void ArrayLstFree(uintptr_t* array) { std::free(array); }

}  // extern "C"

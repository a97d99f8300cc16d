// Hash map from pointer-sized keys to pointer-sized values, doubling its buckets as it fills.
#include <cerrno>
#include <cstdlib>

#include "Handles.h"
#include "korvia/general/Keyed.h"

using korvia::general::Checked;

namespace {

// Stores entries in singly linked chains, one chain per bucket, behind a record that callers hold
// as a handle. Calls on an existing map first pass the handle through a tag check, so a rejected
// one becomes a status code, or a size of 0. Adding may double the bucket array before it pushes
// the entry onto its chain; finding, removing and stepping hash the key the same way and walk that
// one chain. The bucket count must stay a power of two, because the hash is reduced by a mask.
struct MapEntry {
    uintptr_t key;
    uintptr_t value;
    MapEntry* next;
};

}  // namespace

struct Map {
    std::uint32_t tag;
    MapEntry** buckets;
    int bucketCount;
    std::uint32_t count;
    int threshold;
};

namespace {

// Folds higher key bits into the low ones, since aligned pointers differ little there. Key 0x1230
// with 1024 buckets gives 0x1313, then 0x1301, and the mask 0x3FF leaves bucket 0x301.
std::size_t bucketOf(uintptr_t key, int bucketCount) {
    uintptr_t t = (key >> 4) ^ key;
    t = (t >> 4) ^ key;
    return t & static_cast<uintptr_t>(bucketCount - 1);
}

Map* live(Map* map) {
    Map* m = Checked<Map>(map, GEN_TAG_MAP);
    return m && m->buckets ? m : nullptr;
}

// The first entry at or after bucket `from`, or nullptr.
MapEntry* firstFrom(Map* m, std::size_t from) {
    for (std::size_t b = from; b < static_cast<std::size_t>(m->bucketCount); ++b)
        if (m->buckets[b]) return m->buckets[b];
    return nullptr;
}

int report(MapEntry* e, uintptr_t* key, uintptr_t* value) {
    if (key) *key = e ? e->key : 0;
    if (value) *value = e ? e->value : 0;
    return e ? MAP_OK : MAP_ABSENT;
}

}  // namespace

extern "C" {

Map* MapCreate(std::uint32_t bucketCount) {
    if (bucketCount == 0) bucketCount = 1024;
    // The largest accepted count, 0x40000000, is the highest power of two that fits the int field.
    if ((bucketCount & (bucketCount - 1)) != 0 || bucketCount > 0x40000000u) {
        errno = EINVAL;
        return nullptr;
    }
    auto* m = static_cast<Map*>(std::calloc(1, sizeof(Map)));
    auto** buckets = static_cast<MapEntry**>(std::calloc(bucketCount, sizeof(MapEntry*)));
    if (!m || !buckets) {
        std::free(m);
        std::free(buckets);
        errno = ENOMEM;
        return nullptr;
    }
    m->tag = GEN_TAG_MAP;
    m->buckets = buckets;
    m->bucketCount = static_cast<int>(bucketCount);
    m->threshold = static_cast<int>(bucketCount);
    korvia::general::RegisterHandle(m);
    return m;
}

int MapDestroy(Map* map) {
    Map* m = live(map);
    if (!m) return MAP_BAD_HANDLE;
    korvia::general::UnregisterHandle(m);
    for (int b = 0; b < m->bucketCount; ++b) {
        for (MapEntry* e = m->buckets[b]; e;) {
            MapEntry* next = e->next;
            std::free(e);
            e = next;
        }
    }
    std::free(m->buckets);
    m->tag = 0;
    std::free(m);
    return MAP_OK;
}

int MapAdd(Map* map, uintptr_t key, uintptr_t value) {
    Map* m = live(map);
    if (!m) return MAP_BAD_HANDLE;
    // Growth keeps the average chain at one entry or less: with 1024 buckets, the 1025th entry
    // triggers the doubling.
    if (static_cast<std::int64_t>(m->count) + 1 > m->threshold) {
        if (m->bucketCount > 0x3fffffff) return MAP_NO_MEMORY;
        int count = m->bucketCount * 2;
        auto** buckets = static_cast<MapEntry**>(std::calloc(count, sizeof(MapEntry*)));
        if (!buckets) return MAP_NO_MEMORY;
        for (int b = 0; b < m->bucketCount; ++b) {
            for (MapEntry* e = m->buckets[b]; e;) {
                // Entries are relinked rather than copied, so the old successor must be saved
                // before next is overwritten.
                MapEntry* next = e->next;
                std::size_t nb = bucketOf(e->key, count);
                e->next = buckets[nb];
                buckets[nb] = e;
                e = next;
            }
        }
        std::free(m->buckets);
        m->buckets = buckets;
        m->bucketCount = count;
        m->threshold = count;
    }
    auto* e = static_cast<MapEntry*>(std::malloc(sizeof(MapEntry)));
    if (!e) return MAP_NO_MEMORY;
    // Hashed after any growth, because the mask depends on the current bucket count.
    std::size_t b = bucketOf(key, m->bucketCount);
    *e = {key, value, m->buckets[b]};
    // Keys are not compared here, so adding a key twice leaves two entries, both counted.
    m->buckets[b] = e;
    ++m->count;
    return MAP_OK;
}

int MapFind(Map* map, uintptr_t key, uintptr_t* value) {
    Map* m = live(map);
    if (!m) return MAP_BAD_HANDLE;
    for (MapEntry* e = m->buckets[bucketOf(key, m->bucketCount)]; e; e = e->next) {
        if (e->key != key) continue;
        if (value) *value = e->value;
        return MAP_OK;
    }
    return MAP_ABSENT;
}

int MapRemove(Map* map, uintptr_t key) {
    Map* m = live(map);
    if (!m) return MAP_BAD_HANDLE;
    bool removed = false;
    // Holding the address of the link lets the head of a chain be unlinked like any other entry.
    // The walk goes on after a match, so duplicates of the key go too.
    for (MapEntry** link = &m->buckets[bucketOf(key, m->bucketCount)]; *link;) {
        MapEntry* e = *link;
        if (e->key == key) {
            *link = e->next;
            std::free(e);
            --m->count;
            removed = true;
        } else {
            link = &e->next;
        }
    }
    return removed ? MAP_OK : MAP_ABSENT;
}

int MapFirst(Map* map, uintptr_t* key, uintptr_t* value) {
    Map* m = live(map);
    if (!m) return MAP_BAD_HANDLE;
    return report(firstFrom(m, 0), key, value);
}

// Finds its place again from the key alone, so no iterator state is kept. If the key has been
// removed the result is MAP_ABSENT; a caller deleting while it walks must fetch the next key
// first.
int MapNext(Map* map, uintptr_t key, uintptr_t* nextKey, uintptr_t* nextValue) {
    Map* m = live(map);
    if (!m) return MAP_BAD_HANDLE;
    std::size_t b = bucketOf(key, m->bucketCount);
    for (MapEntry* e = m->buckets[b]; e; e = e->next) {
        if (e->key != key) continue;
        return report(e->next ? e->next : firstFrom(m, b + 1), nextKey, nextValue);
    }
    return report(nullptr, nextKey, nextValue);
}

std::uint32_t MapSize(Map* map) {
    Map* m = live(map);
    return m ? m->count : 0;
}

}  // extern "C"

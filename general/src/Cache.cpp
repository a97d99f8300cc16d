// Object cache keyed by byte strings, with reference counts and least-recently-used reuse.
#include <cstdlib>
#include <cstring>

#include "Handles.h"
#include "korvia/general/Keyed.h"

using korvia::general::Checked;

namespace {

// Keeps loaded values under byte-string keys and hands them out with reference counts. CacheAccess
// scans the slots in order: a hit raises the count, while a miss reuses the unreferenced slot with
// the oldest stamp, or appends one, and then calls the load callback. A caller ends its use with
// CacheFinish, which leaves the value cached for later hits. The unload callback receives a value
// when its slot is reused, removed or deleted with the cache.
struct CacheSlot {
    int valid;
    int references;
    int stamp;
    uintptr_t value;
    unsigned char* key;
    int keyLength;
};

// Gives the slot a real key buffer from the start, so key can be compared and copied into without
// a null test. keyLength doubles as the recorded size of that buffer.
bool initSlot(CacheSlot& s) {
    s = CacheSlot{};
    s.key = static_cast<unsigned char*>(std::calloc(1, 4));
    s.keyLength = 4;
    return s.key != nullptr;
}

}  // namespace

// Slots below used are searched; those from used up to allocated own a key buffer but hold no
// entry yet.
struct Cache {
    std::uint32_t tag;
    int used;
    int allocated;
    CacheSlot* slots;
    int clock;
    CacheLoad load;
    CacheUnload unload;
};

namespace {

Cache* live(Cache* c) { return Checked<Cache>(c, GEN_TAG_CACHE); }

bool sameKey(const CacheSlot& s, const void* key, int length) {
    return s.keyLength == length && (length == 0 || std::memcmp(s.key, key, static_cast<std::size_t>(length)) == 0);
}

CacheSlot* findSlot(Cache* c, const void* key, int length) {
    for (int i = 0; i < c->used; ++i)
        if (sameKey(c->slots[i], key, length)) return &c->slots[i];
    return nullptr;
}

bool growSlots(Cache* c) {
    // Adds 10 slots up to a count of 40 and a quarter beyond that: 40 gives 50, 41 gives 51. With
    // used at 0 the floating-point division yields infinity, so the first branch gives 10.
    int grown = 10.0 / c->used >= 0.25 ? c->used + 10 : static_cast<int>(c->used * 1.25);
    if (grown <= c->allocated) grown = c->allocated + 1;
    auto* slots = static_cast<CacheSlot*>(std::realloc(c->slots, sizeof(CacheSlot) * grown));
    if (!slots) return false;
    // realloc has already released the old array, so the new pointer must be kept even if a key
    // allocation below fails. allocated then stays as it was, and a later call tries again.
    c->slots = slots;
    for (int i = c->allocated; i < grown; ++i) {
        if (!initSlot(slots[i])) {
            for (int j = c->allocated; j < i; ++j) std::free(slots[j].key);
            return false;
        }
    }
    c->allocated = grown;
    return true;
}

}  // namespace

extern "C" {

Cache* CacheCreate(int slots, CacheLoad load, CacheUnload unload) {
    if (slots < 0) return nullptr;
    auto* c = static_cast<Cache*>(std::calloc(1, sizeof(Cache)));
    if (!c) return nullptr;
    c->slots = static_cast<CacheSlot*>(std::calloc(slots > 0 ? slots : 1, sizeof(CacheSlot)));
    bool ok = c->slots != nullptr;
    for (int i = 0; ok && i < slots; ++i) ok = initSlot(c->slots[i]);
    if (!ok) {
        if (c->slots)
            for (int i = 0; i < slots; ++i) std::free(c->slots[i].key);
        std::free(c->slots);
        std::free(c);
        return nullptr;
    }
    c->tag = GEN_TAG_CACHE;
    // The initial slots count as used with stamp 0, so misses fill them before the array grows.
    c->used = c->allocated = slots;
    c->load = load;
    c->unload = unload;
    korvia::general::RegisterHandle(c);
    return c;
}

int CacheAccess(Cache* cache, const void* key, int keyLength, uintptr_t* value, void* argument) {
    Cache* c = live(cache);
    if (!c) return CACHE_BAD_HANDLE;
    if (keyLength < 0 || (keyLength > 0 && !key)) return CACHE_ABSENT;
    int now = ++c->clock;
    CacheSlot* victim = nullptr;
    for (int i = 0; i < c->used; ++i) {
        CacheSlot& s = c->slots[i];
        if (s.valid && sameKey(s, key, keyLength)) {
            s.stamp = now;
            ++s.references;
            if (value) *value = s.value;
            return CACHE_OK;
        }
        // Picks the least recently used slot that nobody references. On equal stamps the lowest
        // index wins.
        if (s.references == 0 && s.stamp < now && (!victim || s.stamp < victim->stamp)) victim = &s;
    }
    if (!victim) {
        if (c->used == c->allocated && !growSlots(c)) return CACHE_NO_MEMORY;
        victim = &c->slots[c->used++];
    } else if (victim->valid) {
        // Must run before the key is overwritten, because the callback is given the old key and
        // value.
        if (c->unload) c->unload(victim->key, victim->keyLength, victim->value);
        victim->valid = 0;
    }
    // Grows the buffer only past the last recorded length. After keys of 10 and then 3 bytes, an
    // 8-byte key calls realloc again, as 3 is what was recorded.
    if (keyLength > victim->keyLength) {
        auto* grown = static_cast<unsigned char*>(std::realloc(victim->key, static_cast<std::size_t>(keyLength)));
        if (!grown) return CACHE_NO_MEMORY;
        victim->key = grown;
    }
    ++victim->references;
    victim->stamp = now;
    if (keyLength) std::memcpy(victim->key, key, static_cast<std::size_t>(keyLength));
    victim->keyLength = keyLength;
    if (c->load) c->load(victim->key, keyLength, &victim->value, argument);
    victim->valid = 1;
    if (value) *value = victim->value;
    return CACHE_OK;
}

int CacheFinish(Cache* cache, const void* key, int keyLength) {
    Cache* c = live(cache);
    if (!c) return CACHE_BAD_HANDLE;
    CacheSlot* s = findSlot(c, key, keyLength);
    if (!s) return CACHE_ABSENT;
    if (s->references == 0) return CACHE_NO_REFERENCE;
    --s->references;
    return CACHE_OK;
}

int CacheRemove(Cache* cache, const void* key, int keyLength) {
    Cache* c = live(cache);
    if (!c) return CACHE_BAD_HANDLE;
    CacheSlot* s = findSlot(c, key, keyLength);
    if (!s) return CACHE_ABSENT;
    if (s->valid && c->unload) c->unload(s->key, s->keyLength, s->value);
    // Drops outstanding references as well; stamp 0 makes the slot an early choice for reuse.
    s->valid = s->references = s->stamp = 0;
    return CACHE_OK;
}

int CacheDelete(Cache* cache) {
    Cache* c = live(cache);
    if (!c) return CACHE_BAD_HANDLE;
    korvia::general::UnregisterHandle(c);
    // Runs to allocated, not used, since spare slots own key buffers too. Values are unloaded
    // whatever their reference count.
    for (int i = 0; i < c->allocated; ++i) {
        CacheSlot& s = c->slots[i];
        if (i < c->used && s.valid && c->unload) c->unload(s.key, s.keyLength, s.value);
        std::free(s.key);
    }
    std::free(c->slots);
    c->tag = 0;
    std::free(c);
    return CACHE_OK;
}

}  // extern "C"

// Action lists that tolerate changes made by the functions they call, keyed tables, counters.
#include <cstdlib>

#include "Handles.h"
#include "korvia/general/Callbacks.h"

using korvia::general::Checked;
using korvia::general::RegisterHandle;
using korvia::general::UnregisterHandle;

namespace {

// Provides ordered callback lists, linked tables that map a key to two values, and a counted
// holder for one value. ActionDo raises a depth count while it calls entries, so a removal or
// destruction requested from inside a callback is only flagged, then carried out when the
// outermost run ends. Functions that take a list or table first check its tag and report failure
// through an error code or 0; the counter is a plain pointer without a tag. Both linked structures
// append at the tail, so walks go from oldest to newest.
constexpr std::uint32_t kDestroyRequested = 1, kPurgeWaiting = 2;

struct ActionEntry {
    std::uint32_t identifier;
    ActionFunction function;
    uintptr_t data;
    std::uint32_t removed;
    ActionEntry* next;
};

struct KeyEntry {
    std::uint32_t key;
    uintptr_t first;
    uintptr_t second;
    KeyEntry* next;
};

}  // namespace

// depth counts the ActionDo calls now running on this list, nested ones included. Entries may be
// freed only while it is 0.
struct ActionList {
    std::uint32_t tag;
    std::uint32_t nextIdentifier;
    int depth;
    std::uint32_t flags;
    ActionEntry* first;
};

struct KeyCall {
    std::uint32_t tag;
    std::uint32_t nextKey;
    KeyEntry* first;
};

struct RefCounter {
    uintptr_t value;
    RefCounterRelease release;
    uintptr_t argument;
    std::uint32_t count;
};

namespace {

ActionList* liveAction(ActionList* l) { return Checked<ActionList>(l, GEN_TAG_ACTION); }
KeyCall* liveKeys(KeyCall* t) { return Checked<KeyCall>(t, GEN_TAG_KEYCALL); }

// Frees marked and unmarked entries alike, so a pending purge needs no separate pass before
// destruction.
void freeAction(ActionList* l) {
    UnregisterHandle(l);
    for (ActionEntry* e = l->first; e;) {
        ActionEntry* next = e->next;
        std::free(e);
        e = next;
    }
    l->tag = 0;
    std::free(l);
}

// Unlinks `e` at once, or only marks it while calls run.
void removeEntry(ActionList* l, ActionEntry** link) {
    ActionEntry* e = *link;
    // A running ActionDo still needs this entry's next pointer, so the entry must stay linked
    // until the outermost run has finished.
    if (l->depth > 0) {
        e->removed = 1;
        l->flags |= kPurgeWaiting;
        return;
    }
    *link = e->next;
    std::free(e);
}

// Walks by the address of each link rather than by entry, so removeEntry can unlink the head and
// later entries in the same way. It stops at the first match; further matches stay.
template <class Match>
int removeFirst(ActionList* list, Match match) {
    ActionList* l = liveAction(list);
    if (!l) return ACTION_BAD_HANDLE;
    for (ActionEntry** link = &l->first; *link; link = &(*link)->next) {
        if (!match(**link)) continue;
        removeEntry(l, link);
        return ACTION_OK;
    }
    return ACTION_NOT_FOUND;
}

// Copies out only what the caller asked for; a null pointer skips that field.
int report(KeyEntry* e, std::uint32_t* key, uintptr_t* first, uintptr_t* second) {
    if (key) *key = e->key;
    if (first) *first = e->first;
    if (second) *second = e->second;
    return KEYCALL_OK;
}

}  // namespace

extern "C" {

ActionList* ActionCreate(void) {
    auto* l = static_cast<ActionList*>(std::calloc(1, sizeof(ActionList)));
    if (!l) return nullptr;
    l->tag = GEN_TAG_ACTION;
    // Identifiers start at 1 because ActionAdd returns 0 for failure.
    l->nextIdentifier = 1;
    RegisterHandle(l);
    return l;
}

int ActionDestroy(ActionList* list) {
    ActionList* l = liveAction(list);
    if (!l) return ACTION_BAD_HANDLE;
    // Inside a callback the list stays alive and registered. The current run still calls its
    // remaining entries, and the outermost ActionDo frees the list.
    if (l->depth > 0)
        l->flags |= kDestroyRequested;
    else
        freeAction(l);
    return ACTION_OK;
}

std::uint32_t ActionAdd(ActionList* list, ActionFunction function, uintptr_t data) {
    ActionList* l = liveAction(list);
    if (!l) return 0;
    auto* e = static_cast<ActionEntry*>(std::calloc(1, sizeof(ActionEntry)));
    if (!e) return 0;
    e->identifier = l->nextIdentifier++;
    e->function = function;
    e->data = data;
    // Appending keeps call order equal to the order of adding. An entry added by a callback is
    // reached in the same run, because ActionDo reads next after each call.
    ActionEntry** link = &l->first;
    while (*link) link = &(*link)->next;
    *link = e;
    return e->identifier;
}

int ActionRmv(ActionList* list, std::uint32_t identifier) {
    return removeFirst(list, [identifier](const ActionEntry& e) { return e.identifier == identifier; });
}

int ActionRmvCall(ActionList* list, ActionFunction function) {
    // Skips marked entries, so if a function was added twice, two removals during a run mark both
    // entries instead of finding the first one again.
    return removeFirst(list, [function](const ActionEntry& e) { return !e.removed && e.function == function; });
}

int ActionRmvAll(ActionList* list) {
    ActionList* l = liveAction(list);
    if (!l) return ACTION_BAD_HANDLE;
    // After an immediate unlink, *link already names the following entry, so link moves on only
    // when the entry was left in place.
    for (ActionEntry** link = &l->first; *link;) {
        ActionEntry* before = *link;
        removeEntry(l, link);
        if (*link == before) link = &before->next;  // only marked
    }
    return ACTION_OK;
}

int ActionDo(ActionList* list, uintptr_t first, uintptr_t second) {
    ActionList* l = liveAction(list);
    if (!l) return ACTION_BAD_HANDLE;
    // Must come before the first call, so that removals made by callbacks are deferred.
    ++l->depth;
    for (ActionEntry* e = l->first; e; e = e->next)
        if (!e->removed && e->function) e->function(first, e->data, second);
    // A nested run leaves the cleanup to the outer one, which is still walking the same entries.
    if (--l->depth > 0) return ACTION_OK;
    // Destruction is tested first because it frees the whole list, after which the flags can no
    // longer be read.
    if (l->flags & kDestroyRequested) {
        freeAction(l);
    } else if (l->flags & kPurgeWaiting) {
        for (ActionEntry** link = &l->first; *link;) {
            ActionEntry* e = *link;
            if (e->removed) {
                *link = e->next;
                std::free(e);
            } else {
                link = &e->next;
            }
        }
        l->flags &= ~kPurgeWaiting;
    }
    return ACTION_OK;
}

int ActionCount(ActionList* list, std::uint32_t* count) {
    ActionList* l = liveAction(list);
    if (!l) return ACTION_BAD_HANDLE;
    if (!count) return ACTION_NOT_FOUND;
    // Counts live entries only; those marked during a run are left out although they are still
    // linked.
    std::uint32_t n = 0;
    for (ActionEntry* e = l->first; e; e = e->next)
        if (!e->removed) ++n;
    *count = n;
    return ACTION_OK;
}

// ---- KeyCall ----

KeyCall* KeyCallCreate(void) {
    auto* t = static_cast<KeyCall*>(std::calloc(1, sizeof(KeyCall)));
    if (!t) return nullptr;
    t->tag = GEN_TAG_KEYCALL;
    t->nextKey = 1;
    RegisterHandle(t);
    return t;
}

int KeyCallDestroy(KeyCall* table) {
    KeyCall* t = liveKeys(table);
    if (!t) return KEYCALL_BAD_HANDLE;
    UnregisterHandle(t);
    // Only the entries are freed. The two stored values are plain integers here, so whatever they
    // refer to remains the caller's concern.
    for (KeyEntry* e = t->first; e;) {
        KeyEntry* next = e->next;
        std::free(e);
        e = next;
    }
    t->tag = 0;
    std::free(t);
    return KEYCALL_OK;
}

// Hands out a fresh number without storing an entry. KeyCallAdd does not require keys to come from
// here. 0 means the handle was rejected.
std::uint32_t KeyCallNext(KeyCall* table) {
    KeyCall* t = liveKeys(table);
    return t ? t->nextKey++ : 0;
}

// Does not look for an existing key. With duplicates, KeyCallGet and KeyCallRmv act on the oldest
// entry, so removing it uncovers the next.
int KeyCallAdd(KeyCall* table, std::uint32_t key, uintptr_t first, uintptr_t second) {
    KeyCall* t = liveKeys(table);
    if (!t) return KEYCALL_BAD_HANDLE;
    auto* e = static_cast<KeyEntry*>(std::malloc(sizeof(KeyEntry)));
    if (!e) return KEYCALL_NO_MEMORY;
    *e = {key, first, second, nullptr};
    KeyEntry** link = &t->first;
    while (*link) link = &(*link)->next;
    *link = e;
    return KEYCALL_OK;
}

int KeyCallRmv(KeyCall* table, std::uint32_t key, uintptr_t* first, uintptr_t* second) {
    KeyCall* t = liveKeys(table);
    if (!t) return KEYCALL_BAD_HANDLE;
    for (KeyEntry** link = &t->first; *link; link = &(*link)->next) {
        KeyEntry* e = *link;
        if (e->key != key) continue;
        // The values must be copied out before the entry is freed.
        report(e, nullptr, first, second);
        *link = e->next;
        std::free(e);
        return KEYCALL_OK;
    }
    return KEYCALL_NOT_FOUND;
}

// Takes the oldest entry, so repeated calls drain the table in the order of adding until
// KEYCALL_NOT_FOUND.
int KeyCallRmvAny(KeyCall* table, std::uint32_t* key, uintptr_t* first, uintptr_t* second) {
    KeyCall* t = liveKeys(table);
    if (!t) return KEYCALL_BAD_HANDLE;
    KeyEntry* e = t->first;
    if (!e) return KEYCALL_NOT_FOUND;
    report(e, key, first, second);
    t->first = e->next;
    std::free(e);
    return KEYCALL_OK;
}

int KeyCallGet(KeyCall* table, std::uint32_t key, uintptr_t* first, uintptr_t* second) {
    KeyCall* t = liveKeys(table);
    if (!t) return KEYCALL_BAD_HANDLE;
    for (KeyEntry* e = t->first; e; e = e->next)
        if (e->key == key) return report(e, nullptr, first, second);
    return KEYCALL_NOT_FOUND;
}

int KeyCallGetI(KeyCall* table, int position, std::uint32_t* key, uintptr_t* first, uintptr_t* second) {
    KeyCall* t = liveKeys(table);
    if (!t) return KEYCALL_BAD_HANDLE;
    if (position < 0) return KEYCALL_NOT_FOUND;
    KeyEntry* e = t->first;
    // position counts from 0. The walk stops early at the end of the list, leaving e null for
    // positions past the last entry.
    for (int i = 0; e && i < position; ++i) e = e->next;
    return e ? report(e, key, first, second) : KEYCALL_NOT_FOUND;
}

// ---- RefCounter ----

RefCounter* RefCounterCreate(uintptr_t value, RefCounterRelease release, uintptr_t argument) {
    auto* c = static_cast<RefCounter*>(std::malloc(sizeof(RefCounter)));
    if (!c) return nullptr;
    *c = {value, release, argument, 1};
    return c;
}

uintptr_t RefCounterGetValue(RefCounter* counter) { return counter ? counter->value : 0; }

// Returns the same pointer, so a caller can take a reference and store it in one expression.
RefCounter* RefCounterAddReference(RefCounter* counter) {
    if (counter) ++counter->count;
    return counter;
}

// The creator holds the first reference, since the count starts at 1. The last release passes the
// value to the callback and then frees the counter, so the pointer must not be used afterwards.
void RefCounterReleaseReference(RefCounter* counter) {
    if (!counter) return;
    if (counter->count > 0) --counter->count;
    if (counter->count == 0) {
        if (counter->release) counter->release(counter->value, counter->argument);
        std::free(counter);
    }
}

std::uint32_t RefCounterGetReferenceCount(RefCounter* counter) { return counter ? counter->count : 0; }

}  // extern "C"

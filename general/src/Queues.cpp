// Queue, stack, priority queue and intrusive list.
#include <cstdlib>
#include <cstring>

#include "Handles.h"
#include "SequenceRecords.h"

using korvia::general::Checked;
using korvia::general::RegisterHandle;
using korvia::general::UnregisterHandle;

namespace {

// Implements three containers over one growable array of fixed-size elements, plus a circular
// doubly linked list that recycles its nodes. The array containers share the same creation,
// destruction and growth templates and differ in how they place elements: a ring for the queue, a
// plain top index for the stack and a sorted run for the priority queue. Functions that receive a
// handle check its tag before touching the record, while the list's insert and remove steps work
// on bare nodes. Elements are copied in and out as raw bytes, so whatever they point to stays the
// caller's concern.
constexpr std::uint32_t kInitial = 20;
constexpr std::uint32_t kGrowth = 10;

// The index is widened before multiplying, so a large element size does not wrap at 32 bits.
unsigned char* slot(unsigned char* storage, std::uint32_t size, std::uint32_t index) {
    return storage + static_cast<std::size_t>(size) * index;
}

// Builds any record that has storage, tag, capacity and elementSize. The zeroed allocation
// supplies the empty state, with count and positions at 0, and the handle is registered last, once
// the record is complete.
template <class Record>
Record* create(std::uint32_t tag, std::uint32_t elementSize) {
    auto* r = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    if (!r) return nullptr;
    r->storage = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(elementSize) * kInitial));
    if (!r->storage) {
        std::free(r);
        return nullptr;
    }
    r->tag = tag;
    r->capacity = kInitial;
    r->elementSize = elementSize;
    RegisterHandle(r);
    return r;
}

// Expects a handle that was already checked. It is unregistered and its tag cleared before the
// memory goes away.
template <class Record>
int destroy(Record* r) {
    UnregisterHandle(r);
    r->tag = 0;
    std::free(r->storage);
    std::free(r);
    return 0;
}

// Grows storage by kGrowth elements; false (nothing changed) when memory is short.
template <class Record>
bool grow(Record* r) {
    std::uint32_t capacity = r->capacity + kGrowth;
    // The result goes to a local first, because realloc leaves the old block valid when it fails
    // and the record must keep pointing at it.
    auto* storage = static_cast<unsigned char*>(std::realloc(r->storage, static_cast<std::size_t>(r->elementSize) * capacity));
    if (!storage) return false;
    r->storage = storage;
    r->capacity = capacity;
    return true;
}

Que* liveQue(Que* q) { return Checked<Que>(q, GEN_TAG_QUE); }
Stack* liveStack(Stack* s) { return Checked<Stack>(s, GEN_TAG_STACK); }
PQ* livePQ(PQ* q) { return Checked<PQ>(q, GEN_TAG_PQ); }

}  // namespace

extern "C" {

// ---- Que ----

Que* QueCreate(std::uint32_t elementSize) {
    return elementSize == 0 ? nullptr : create<Que>(GEN_TAG_QUE, elementSize);
}

int QueDestroy(Que* queue) {
    Que* q = liveQue(queue);
    return q ? destroy(q) : QUE_BAD_HANDLE;
}

int QueLength(Que* queue, std::uint32_t* count) {
    Que* q = liveQue(queue);
    if (!q) return QUE_BAD_HANDLE;
    if (!count) return QUE_BAD_ARG;
    *count = q->count;
    return QUE_OK;
}

int QueAdd(Que* queue, const void* element) {
    Que* q = liveQue(queue);
    if (!q) return QUE_BAD_HANDLE;
    if (!element) return QUE_BAD_ARG;
    // A full ring has head equal to tail, just as an empty one does, so count is what tells them
    // apart. With capacity 20 and both at 5, growth moves slots 5 to 19 up to 15 to 29, head
    // becomes 15, and slots 5 to 14 are free for the tail.
    if (q->count == q->capacity) {
        // grow changes the capacity, and the move below needs the old one.
        std::uint32_t old = q->capacity;
        if (!grow(q)) return QUE_NO_MEMORY;
        // The part from head to the old end moves up, leaving the new room at the tail.
        std::memmove(slot(q->storage, q->elementSize, q->head + kGrowth), slot(q->storage, q->elementSize, q->head),
                     static_cast<std::size_t>(q->elementSize) * (old - q->head));
        q->head += kGrowth;
    }
    std::memcpy(slot(q->storage, q->elementSize, q->tail), element, q->elementSize);
    q->tail = (q->tail + 1) % q->capacity;
    ++q->count;
    return QUE_OK;
}

int QueRmv(Que* queue, void* out) {
    Que* q = liveQue(queue);
    if (!q) return QUE_BAD_HANDLE;
    if (!out) return QUE_BAD_ARG;
    if (q->count == 0) return QUE_EMPTY;
    std::memcpy(out, slot(q->storage, q->elementSize, q->head), q->elementSize);
    // Wraps to slot 0 after the last slot; the order of elements is defined by head and count, not
    // by address.
    q->head = (q->head + 1) % q->capacity;
    --q->count;
    return QUE_OK;
}

int QueDel(Que* queue) {
    Que* q = liveQue(queue);
    if (!q) return QUE_BAD_HANDLE;
    if (q->count == 0) return QUE_EMPTY;
    q->head = (q->head + 1) % q->capacity;
    --q->count;
    return QUE_OK;
}

int QueDelIndex(Que* queue, std::uint32_t index) {
    Que* q = liveQue(queue);
    if (!q) return QUE_BAD_HANDLE;
    if (q->count == 0) return QUE_EMPTY;
    if (index >= q->count) return QUE_BAD_ARG;
    const std::size_t size = q->elementSize;
    // Turns the queue position into a slot: head 17 and index 5 in a ring of 20 give slot 2.
    std::uint32_t pos = (q->head + index) % q->capacity;
    // The element lies in the run that ends at tail, so closing the gap involves no wrap. Tail is
    // above pos and therefore at least 1, which makes the decrement valid.
    if (pos < q->tail) {
        std::memmove(slot(q->storage, q->elementSize, pos), slot(q->storage, q->elementSize, pos + 1),
                     size * (q->tail - pos - 1));
        --q->tail;
    } else {
        // The element lies in the upper part of the ring, so the gap is closed across the wrap.
        // With capacity 20, head 17, tail 3 and pos 18, slot 19 moves to 18, slot 0 to 19, slots 1
        // and 2 to 0 and 1, and tail becomes 2.
        std::memmove(slot(q->storage, q->elementSize, pos), slot(q->storage, q->elementSize, pos + 1),
                     size * (q->capacity - pos - 1));
        std::memmove(slot(q->storage, q->elementSize, q->capacity - 1), q->storage, size);
        if (q->tail > 1)
            std::memmove(q->storage, slot(q->storage, q->elementSize, 1), size * (q->tail - 1));
        // When tail is 0 nothing had wrapped, and the byte copy into the last slot lands outside
        // the live elements.
        q->tail = q->tail == 0 ? q->capacity - 1 : q->tail - 1;
    }
    --q->count;
    return QUE_OK;
}

int QueLook(Que* queue, std::uint32_t index, void* out) {
    Que* q = liveQue(queue);
    if (!q) return QUE_BAD_HANDLE;
    if (q->count == 0) return QUE_EMPTY;
    if (!out || index >= q->count) return QUE_BAD_ARG;
    std::memcpy(out, slot(q->storage, q->elementSize, (q->head + index) % q->capacity), q->elementSize);
    return QUE_OK;
}

// Hands out a pointer into the storage instead of a copy. It goes stale when an add reallocates
// the array or when a removal shifts or frees the slot.
int QuePeek(Que* queue, std::uint32_t index, void** out) {
    Que* q = liveQue(queue);
    if (!q) return QUE_BAD_HANDLE;
    if (q->count == 0) return QUE_EMPTY;
    if (!out || index >= q->count) return QUE_BAD_ARG;
    *out = slot(q->storage, q->elementSize, (q->head + index) % q->capacity);
    return QUE_OK;
}

// ---- Stack ----

Stack* StackCreate(std::uint32_t elementSize) {
    return elementSize == 0 ? nullptr : create<Stack>(GEN_TAG_STACK, elementSize);
}

int StackDestroy(Stack* stack) {
    Stack* s = liveStack(stack);
    return s ? destroy(s) : QUE_BAD_HANDLE;
}

int StackLength(Stack* stack, std::uint32_t* count) {
    Stack* s = liveStack(stack);
    if (!s) return QUE_BAD_HANDLE;
    if (!count) return QUE_BAD_ARG;
    *count = s->count;
    return QUE_OK;
}

int StackAdd(Stack* stack, const void* element) {
    Stack* s = liveStack(stack);
    if (!s) return QUE_BAD_HANDLE;
    if (!element) return QUE_BAD_ARG;
    // Growth comes first, so a failed allocation leaves the stack as it was.
    if (s->count == s->capacity && !grow(s)) return QUE_NO_MEMORY;
    std::memcpy(slot(s->storage, s->elementSize, s->count++), element, s->elementSize);
    return QUE_OK;
}

int StackRmv(Stack* stack, void* out) {
    Stack* s = liveStack(stack);
    if (!s) return QUE_BAD_HANDLE;
    if (!out) return QUE_BAD_ARG;
    if (s->count == 0) return QUE_EMPTY;
    // Count is one past the top, so it is lowered before use here and raised after use in
    // StackAdd.
    std::memcpy(out, slot(s->storage, s->elementSize, --s->count), s->elementSize);
    return QUE_OK;
}

// ---- PQ ----

PQ* PQCreate(std::uint32_t elementSize, PQCompare compare) {
    // The comparison is mandatory because every add to a non-empty queue calls it.
    if (elementSize == 0 || !compare) return nullptr;
    PQ* q = create<PQ>(GEN_TAG_PQ, elementSize);
    if (q) q->compare = compare;
    return q;
}

int PQDestroy(PQ* queue) {
    PQ* q = livePQ(queue);
    return q ? destroy(q) : PQ_BAD_HANDLE;
}

int PQAdd(PQ* queue, const void* element) {
    PQ* q = livePQ(queue);
    if (!q) return PQ_BAD_HANDLE;
    if (!element) return PQ_EMPTY;
    if (q->count == q->capacity && !grow(q)) return PQ_NO_MEMORY;
    // Binary search for the first element that compares below the new one. Equal elements send the
    // search to the right, so they leave in arrival order: adding 5 to 9, 5, 5, 2 inserts it at
    // index 3, just before the 2.
    std::uint32_t low = 0, high = q->count, middle = q->count / 2;
    while (low < high) {
        if (q->compare(slot(q->storage, q->elementSize, middle), element) < 0)
            high = middle;
        else
            low = middle + 1;
        middle = low + (high - low) / 2;
    }
    // Opens a gap at low by moving the rest up one slot; the capacity check above guarantees that
    // the slot exists.
    std::memmove(slot(q->storage, q->elementSize, low + 1), slot(q->storage, q->elementSize, low),
                 static_cast<std::size_t>(q->elementSize) * (q->count - low));
    std::memcpy(slot(q->storage, q->elementSize, low), element, q->elementSize);
    ++q->count;
    return PQ_OK;
}

// Index 0 is the element that compares highest. Removing closes the gap to keep the run sorted, so
// the cost grows with the number of elements behind the index. A null out discards the element.
int PQRmvIndex(PQ* queue, int index, void* out) {
    PQ* q = livePQ(queue);
    if (!q) return PQ_BAD_HANDLE;
    if (index < 0 || static_cast<std::uint32_t>(index) >= q->count) return PQ_EMPTY;
    auto i = static_cast<std::uint32_t>(index);
    if (out) std::memcpy(out, slot(q->storage, q->elementSize, i), q->elementSize);
    std::memmove(slot(q->storage, q->elementSize, i), slot(q->storage, q->elementSize, i + 1),
                 static_cast<std::size_t>(q->elementSize) * (q->count - i - 1));
    --q->count;
    return PQ_OK;
}

int PQRmv(PQ* queue, void* out) { return PQRmvIndex(queue, 0, out); }
int PQDel(PQ* queue) { return PQRmvIndex(queue, 0, nullptr); }
int PQDelIndex(PQ* queue, int index) { return PQRmvIndex(queue, index, nullptr); }

int PQLength(PQ* queue, std::uint32_t* count) {
    PQ* q = livePQ(queue);
    if (!q) return PQ_BAD_HANDLE;
    if (count) *count = q->count;
    return PQ_OK;
}

// Leaves the handle and index checks to PQPeek; with a null out it merely tells whether the index
// exists.
int PQLook(PQ* queue, int index, void* out) {
    void* element = nullptr;
    int status = PQPeek(queue, index, &element);
    if (status == PQ_OK && out) std::memcpy(out, element, livePQ(queue)->elementSize);
    return status;
}

// The pointer refers to the live array, so an add or a removal can move or replace what it shows.
int PQPeek(PQ* queue, int index, void** out) {
    PQ* q = livePQ(queue);
    if (!q) return PQ_BAD_HANDLE;
    if (index < 0 || static_cast<std::uint32_t>(index) >= q->count) return PQ_EMPTY;
    if (out) *out = slot(q->storage, q->elementSize, static_cast<std::uint32_t>(index));
    return PQ_OK;
}

// ---- List ----

List* ListMake(std::uint32_t nodeSize) {
    auto* l = static_cast<List*>(std::calloc(1, sizeof(List)));
    auto* bottom = static_cast<ListFree*>(std::malloc(sizeof(ListFree)));
    if (!l || !bottom) {
        std::free(l);
        std::free(bottom);
        return nullptr;
    }
    // The free list ends in a node that points at itself, so its end is recognised without a null
    // test.
    bottom->next = bottom;
    // An empty list links its header to itself, which lets insertion and removal do without
    // special cases at the ends.
    l->links.next = l->links.prev = &l->links;
    // Raised to at least a ListNode, since the links are stored inside the caller's node.
    l->nodeSize = nodeSize < sizeof(ListNode) ? sizeof(ListNode) : nodeSize;
    l->freeTop = bottom;
    l->tag = GEN_TAG_LIST;
    RegisterHandle(l);
    return l;
}

void* ListMakeNode(List* list) {
    List* l = Checked<List>(list, GEN_TAG_LIST);
    if (!l) return nullptr;
    // A top that points at itself means nothing is left to recycle. New nodes arrive zeroed, but
    // recycled ones keep old contents, so callers must set their own fields.
    if (l->freeTop->next != l->freeTop) {
        ListFree* node = l->freeTop;
        l->freeTop = node->next;
        return node;
    }
    return std::calloc(1, l->nodeSize);
}

// Puts the node on the free list without unlinking it. A node still in the list must go through
// ListRmvItem first, or its neighbours would keep pointing at it.
void ListFreeNode(List* list, void* node) {
    List* l = Checked<List>(list, GEN_TAG_LIST);
    if (!l || !node) return;
    auto* f = static_cast<ListFree*>(node);
    f->next = l->freeTop;
    l->freeTop = f;
}

// Places node directly before position. Giving the list's own links as the position appends at the
// end, because the list is circular.
void ListInsert(void* position, void* node) {
    auto* p = static_cast<ListNode*>(position);
    auto* n = static_cast<ListNode*>(node);
    n->next = p;
    n->prev = p->prev;
    p->prev->next = n;
    p->prev = n;
}

// The removed node keeps its old links and its memory; the caller can insert it again or pass it
// to ListFreeNode.
void ListRmvItem(void* node) {
    auto* n = static_cast<ListNode*>(node);
    n->prev->next = n->next;
    n->next->prev = n->prev;
}

int ListDestroy(List* list) {
    List* l = Checked<List>(list, GEN_TAG_LIST);
    if (!l) return 0;
    UnregisterHandle(l);
    // Frees the linked nodes, and the next loop the recycled ones. Nodes that the caller holds
    // outside both lists are not reached and remain the caller's.
    for (ListNode* n = l->links.next; n != &l->links;) {
        ListNode* next = n->next;
        std::free(n);
        n = next;
    }
    ListFree* f = l->freeTop;
    while (f->next != f) {
        ListFree* next = f->next;
        std::free(f);
        f = next;
    }
    // The loop stops at the node that points at itself, so that one is released separately.
    std::free(f);
    l->tag = 0;
    std::free(l);
    return 1;
}

}  // extern "C"

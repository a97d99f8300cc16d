// Byte buffer, buffer pool, growable string and packed string list.
#include <cstdlib>
#include <cstring>

#include "BufferRecords.h"
#include "Handles.h"

using korvia::general::Checked;
using korvia::general::RegisterHandle;
using korvia::general::UnregisterHandle;

namespace {

// Implements a byte buffer, a pool of reusable blocks, an appendable string, and strings packed
// end to end with a pointer vector over them. The first three are heap handles, tagged and
// registered on creation and checked through the live helpers; the string list is a struct held by
// the caller. Storage grows through realloc, and the buffer and string sizes are computed in 64
// bits and checked before they go into 32-bit fields. Pointers handed out lead into that storage,
// so a call that moves or frees it ends their use.
CBuf* liveBuf(CBuf* b) { return Checked<CBuf>(b, GEN_TAG_CBUF); }
BufPool* livePool(BufPool* p) { return Checked<BufPool>(p, GEN_TAG_BUFPOOL); }
Vstr* liveVstr(Vstr* s) { return Checked<Vstr>(s, GEN_TAG_VSTR); }

// Makes room for `length` bytes (allocation rounded up to the quantum); nothing changes on failure.
cbufStat setLength(CBuf* b, std::uint64_t length) {
    if (length > 0xFFFFFFFFull) return CBUF_BAD_SIZE;
    if (length > 0) {
        // Rounds up: quantum 16 and length 20 give 35 / 16 * 16 = 32. The divisor can't be zero,
        // since CBufCreate and CBufSetQuantum refuse that.
        std::uint64_t needed = (length + b->quantum - 1) / b->quantum * b->quantum;
        if (needed > 0xFFFFFFFFull) return CBUF_BAD_MALLOC;
        if (!b->data || needed > b->allocated) {
            auto* data = static_cast<unsigned char*>(std::realloc(b->data, needed));
            if (!data) return CBUF_BAD_MALLOC;
            b->data = data;
            b->allocated = static_cast<std::uint32_t>(needed);
        }
    }
    b->length = static_cast<std::uint32_t>(length);
    return CBUF_OK;
}

}  // namespace

extern "C" {

CBuf* CBufCreate(std::uint32_t quantum) {
    if (quantum == 0) return nullptr;
    auto* b = static_cast<CBuf*>(std::calloc(1, sizeof(CBuf)));
    if (!b) return nullptr;
    b->tag = GEN_TAG_CBUF;
    b->quantum = quantum;
    b->flags = 1;
    RegisterHandle(b);
    return b;
}

cbufStat CBufDestroy(CBuf* buffer) {
    CBuf* b = liveBuf(buffer);
    if (!b) return CBUF_BAD_HANDLE;
    UnregisterHandle(b);
    if (b->flags & 1) std::free(b->data);
    b->tag = 0;
    std::free(b);
    return CBUF_OK;
}

// Reserves the gap first and fills it second; null data still extends the buffer, leaving the new
// bytes for the caller to write.
cbufStat CBufAppend(CBuf* buffer, const void* data, std::uint32_t count) {
    void* gap = nullptr;
    cbufStat status = CBufGetAppend(buffer, &gap, count);
    if (status == CBUF_OK && count && data) std::memcpy(gap, data, count);
    return status;
}

cbufStat CBufGetAppend(CBuf* buffer, void** out, std::uint32_t count) {
    CBuf* b = liveBuf(buffer);
    if (!b) return CBUF_BAD_HANDLE;
    std::uint32_t old = b->length;
    cbufStat status = setLength(b, std::uint64_t{old} + count);
    // Offset by the old length, as setLength has already raised b->length; null when nothing has
    // been allocated.
    if (status == CBUF_OK && out) *out = b->data ? b->data + old : nullptr;
    return status;
}

cbufStat CBufSet(CBuf* buffer, const void* data, std::uint32_t count) {
    CBuf* b = liveBuf(buffer);
    if (!b) return CBUF_BAD_HANDLE;
    cbufStat status = setLength(b, count);
    if (status == CBUF_OK && count && data) std::memmove(b->data, data, count);
    return status;
}

cbufStat CBufClear(CBuf* buffer) {
    CBuf* b = liveBuf(buffer);
    if (!b) return CBUF_BAD_HANDLE;
    if (b->flags & 1) std::free(b->data);
    b->data = nullptr;
    b->length = b->allocated = 0;
    return CBUF_OK;
}

// Trims the allocation to the exact length, which need not be a multiple of the quantum; the next
// growth rounds up again.
cbufStat CBufShrink(CBuf* buffer) {
    CBuf* b = liveBuf(buffer);
    if (!b) return CBUF_BAD_HANDLE;
    if (b->length == 0) return CBufClear(buffer);  // never keep a pointer to released storage
    auto* data = static_cast<unsigned char*>(std::realloc(b->data, b->length));
    if (!data) return CBUF_BAD_MALLOC;
    b->data = data;
    b->allocated = b->length;
    return CBUF_OK;
}

cbufStat CBufReset(CBuf* buffer) {
    CBuf* b = liveBuf(buffer);
    if (!b) return CBUF_BAD_HANDLE;
    b->length = 0;
    return CBUF_OK;
}

cbufStat CBufSetQuantum(CBuf* buffer, std::uint32_t quantum) {
    CBuf* b = liveBuf(buffer);
    if (!b) return CBUF_BAD_HANDLE;
    if (quantum == 0) return CBUF_BAD_QUANTUM;
    b->quantum = quantum;
    return CBUF_OK;
}

cbufStat CBufGet(CBuf* buffer, void** data, std::uint32_t* length) {
    CBuf* b = liveBuf(buffer);
    if (!b) return CBUF_BAD_HANDLE;
    if (data) *data = b->data;
    if (length) *length = b->length;
    return CBUF_OK;
}

// Removes a range, copying it out first when destination is given. With length 10, offset 2 and
// count 3, bytes 5 to 9 move down to 2 and length becomes 7.
cbufStat CBufCut(CBuf* buffer, void* destination, std::uint32_t offset, std::uint32_t count) {
    CBuf* b = liveBuf(buffer);
    if (!b) return CBUF_BAD_HANDLE;
    if (std::uint64_t{offset} + count > b->length) return CBUF_BAD_SIZE;
    if (count == 0) return CBUF_OK;
    if (destination) std::memcpy(destination, b->data + offset, count);
    std::memmove(b->data + offset, b->data + offset + count, b->length - offset - count);
    b->length -= count;
    return CBUF_OK;
}

// Opens a gap whose bytes the caller fills. CBUF_END means the current length, which makes this an
// append; an offset beyond the end is refused before anything changes.
cbufStat CBufGetInsert(CBuf* buffer, void** out, std::uint32_t offset, std::uint32_t count) {
    CBuf* b = liveBuf(buffer);
    if (!b) return CBUF_BAD_HANDLE;
    if (offset == CBUF_END) offset = b->length;
    if (offset > b->length) return CBUF_BAD_SIZE;
    std::uint32_t old = b->length;
    cbufStat status = setLength(b, std::uint64_t{old} + count);
    if (status != CBUF_OK) return status;
    // Source and target may overlap, hence memmove. The tail is measured with the old length: 10
    // bytes, offset 4 and count 3 move 6 bytes from 4 to 7.
    if (count) std::memmove(b->data + offset + count, b->data + offset, old - offset);
    if (out) *out = b->data ? b->data + offset : nullptr;
    return CBUF_OK;
}

cbufStat CBufInsert(CBuf* buffer, const void* data, std::uint32_t offset, std::uint32_t count) {
    void* gap = nullptr;
    cbufStat status = CBufGetInsert(buffer, &gap, offset, count);
    if (status == CBUF_OK && data && count) std::memcpy(gap, data, count);
    return status;
}

// ---- BufPool ----

BufPool* BufPoolCreate(int slots, std::uint32_t maxSize) {
    if (slots < 1 || maxSize == 0) return nullptr;
    // BufPool already holds one slot, so slots - 1 more are added. Buffers start out null and are
    // allocated when their slot is first grabbed.
    auto* p = static_cast<BufPool*>(std::calloc(1, sizeof(BufPool) + sizeof(BufPoolSlot) * (slots - 1)));
    if (!p) return nullptr;
    p->tag = GEN_TAG_BUFPOOL;
    p->maxSize = maxSize;
    p->slots = slots;
    p->available = slots;
    for (int i = 0; i < slots; ++i) p->slot[i].free = 1;
    RegisterHandle(p);
    return p;
}

// Blocks still grabbed are freed too, so callers must be done with them.
int BufPoolDestroy(BufPool* pool) {
    if (!pool) return 0;
    BufPool* p = livePool(pool);
    if (!p) return -1;
    UnregisterHandle(p);
    for (int i = 0; i < p->slots; ++i) std::free(p->slot[i].buffer);
    p->tag = 0;
    std::free(p);
    return 0;
}

int BufPoolResetMaxSize(BufPool* pool, std::uint32_t maxSize) {
    BufPool* p = livePool(pool);
    if (!p) return -1;
    p->maxSize = maxSize;
    return 0;
}

// Takes the first free slot and grows its block if too small, even when a later slot has a bigger
// one.
void* BufPoolGrab(BufPool* pool, std::uint32_t size) {
    BufPool* p = livePool(pool);
    if (!p || size > p->maxSize || p->available == 0) return nullptr;
    for (int i = 0; i < p->slots; ++i) {
        BufPoolSlot& s = p->slot[i];
        if (!s.free) continue;
        if (!s.buffer || s.size < size) {
            // At least one byte, so a request for 0 still gets a block. On failure the slot stays
            // free with its old block.
            void* buffer = std::realloc(s.buffer, size ? size : 1);
            if (!buffer) return nullptr;
            s.buffer = buffer;
            s.size = size;
        }
        s.free = 0;
        --p->available;
        return s.buffer;
    }
    return nullptr;
}

// Finds the slot by address and keeps its block for a later grab; an address the pool doesn't hold
// gives -1.
int BufPoolRelease(BufPool* pool, void* buffer) {
    BufPool* p = livePool(pool);
    if (!p || !buffer) return -1;
    for (int i = 0; i < p->slots; ++i) {
        BufPoolSlot& s = p->slot[i];
        if (s.buffer != buffer) continue;
        // Releasing twice succeeds but counts once, so available keeps matching the number of free
        // slots.
        if (!s.free) {
            s.free = 1;
            ++p->available;
        }
        return 0;
    }
    return -1;
}

int BufPoolAvail(BufPool* pool) {
    BufPool* p = livePool(pool);
    return p ? p->available : -1;
}

// ---- Vstr ----

Vstr* VstrCreate(int quantum) {
    if (quantum < 1) return nullptr;
    auto* s = static_cast<Vstr*>(std::calloc(1, sizeof(Vstr)));
    if (!s) return nullptr;
    s->tag = GEN_TAG_VSTR;
    s->quantum = quantum;
    RegisterHandle(s);
    return s;
}

int VstrDestroy(Vstr* string) {
    Vstr* s = liveVstr(string);
    if (!s) return VSTR_BAD_HANDLE;
    UnregisterHandle(s);
    std::free(s->text);
    s->tag = 0;
    std::free(s);
    return VSTR_OK;
}

int VstrEmpty(Vstr* string) {
    Vstr* s = liveVstr(string);
    if (!s) return VSTR_BAD_HANDLE;
    s->length = 0;
    return VSTR_OK;
}

int VstrAppend(Vstr* string, const char* text) {
    Vstr* s = liveVstr(string);
    if (!s) return VSTR_BAD_HANDLE;
    if (!text) text = "";
    std::size_t add = std::strlen(text);
    // The length counts the NUL, so new text starts on the old terminator: "ab" has length 3, base
    // is 2, and adding "cd" gives length 5.
    std::uint64_t base = s->length ? s->length - 1 : 0;
    std::uint64_t length = base + add + 1;
    if (length > 0xFFFFFFFFull) return VSTR_NO_MEMORY;
    if (length > s->allocated) {
        std::uint64_t shortfall = length - s->allocated;
        // Grows by the shortfall or the quantum, whichever is larger: from 8 allocated with
        // quantum 8, a length of 20 gives 20 and a length of 10 gives 16.
        std::uint64_t size = s->allocated + (shortfall > static_cast<std::uint64_t>(s->quantum) ? shortfall : s->quantum);
        if (size > 0xFFFFFFFFull) size = length;
        auto* grown = static_cast<char*>(std::realloc(s->text, size));
        if (!grown) return VSTR_NO_MEMORY;
        s->text = grown;
        s->allocated = static_cast<std::uint32_t>(size);
    }
    std::memcpy(s->text + base, text, add + 1);
    s->length = static_cast<std::uint32_t>(length);
    return VSTR_OK;
}

int VstrGet(Vstr* string, const char** text) {
    Vstr* s = liveVstr(string);
    if (!s) return VSTR_BAD_HANDLE;
    if (text) *text = s->text;
    return VSTR_OK;
}

int VstrLength(Vstr* string, std::uint32_t* length) {
    Vstr* s = liveVstr(string);
    if (!s) return VSTR_BAD_HANDLE;
    if (length) *length = s->length;
    return VSTR_OK;
}

// ---- StrList, StrVec ----

void StrListInit(StrList* list, std::uint32_t initialSize, std::uint32_t quantum) {
    if (!list) return;
    list->buffer = initialSize ? static_cast<char*>(std::malloc(initialSize)) : nullptr;
    // If malloc fails the list starts with no storage and StrListAppend tries to allocate later.
    list->size = list->buffer ? initialSize : 0;
    list->quantum = quantum;
    list->used = 0;
    list->count = 0;
}

// Packs the copy and its NUL right after the previous one: "ab" then "c" make used 3, then 5. The
// returned pointer holds only until a later append moves the buffer.
char* StrListAppend(StrList* list, const char* text) {
    if (!list || !text) return nullptr;
    std::size_t add = std::strlen(text) + 1;
    std::uint64_t used = std::uint64_t{list->used} + add;
    if (used > 0xFFFFFFFFull) return nullptr;
    if (used > list->size) {
        std::uint64_t excess = used - list->size;
        std::uint64_t size = list->size + (excess > list->quantum ? excess : list->quantum);
        if (size > 0xFFFFFFFFull) size = used;
        auto* grown = static_cast<char*>(std::realloc(list->buffer, size));
        if (!grown) return nullptr;
        list->buffer = grown;
        list->size = static_cast<std::uint32_t>(size);
    }
    char* copy = list->buffer + list->used;
    std::memcpy(copy, text, add);
    list->used = static_cast<std::uint32_t>(used);
    ++list->count;
    return copy;
}

void StrListDestroy(StrList* list) {
    if (!list) return;
    // The struct itself stays with the caller; resetting it afterwards means a second destroy
    // frees nothing.
    std::free(list->buffer);
    *list = StrList{};
}

// The block must hold at least count NUL-terminated strings back to back, as StrListAppend lays
// them out. Entries point into it, so it has to outlive the vector and not move.
char** StrVecCreate(char* block, std::uint32_t count) {
    auto** vector = static_cast<char**>(std::calloc(std::size_t{count} + 1, sizeof(char*)));
    if (!vector) return nullptr;
    if (count == 0) return vector;
    vector[0] = block;
    for (std::uint32_t i = 1; i < count; ++i) vector[i] = vector[i - 1] + std::strlen(vector[i - 1]) + 1;
    vector[count] = nullptr;
    return vector;
}

// Frees only the pointer array, not the strings.
void StrVecDestroy(char** vector) { std::free(vector); }

}  // extern "C"

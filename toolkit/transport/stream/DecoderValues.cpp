// The stream decoder's values: byte streams to memory, file store or callback, encapsulated
// pixel data, sequences and their items, text split into values.
#include "DecoderRun.h"

#include "Config.h"
#include "Dictionary.h"
#include "DkTags.h"
#include "Library.h"
#include "Log.h"
#include "Portability.h"
#include "VrSyntax.h"

#include <bit>
#include <cstring>
#include <string>

namespace dicora::decode {

DK_STATUS appendRaw(DKI_MsgObj* msg, DKI_TagObj* node, const unsigned char* bytes, uint32_t n, bool set) {
    if (node->state == 'F') return DKI_PutToFile(msg, node, bytes, n, false, set, false);
    DKI_ValueObj* piece = nullptr;
    DK_STATUS status = DKI_ReserveValue(msg, node, n, set, &piece);
    if (status != DK_NORMAL_COMPLETION) return status;
    if (n) std::memcpy(piece->value, bytes, n);
    return DK_NORMAL_COMPLETION;
}

namespace {

constexpr uint32_t kMemoryChunkLimit = 13107200;
// Values from this length on are placed as aligned as their bytes in the input.
constexpr uint32_t kAlignedValue = 65536;

void swapUnits(unsigned char* p, uint32_t n, int unit) {
    for (uint32_t i = 0; i + static_cast<uint32_t>(unit) <= n; i += static_cast<uint32_t>(unit))
        for (int a = 0, b = unit - 1; a < b; ++a, --b) {
            unsigned char t = p[i + a];
            p[i + a] = p[i + b];
            p[i + b] = t;
        }
}

// The chunk a large in-memory value is cut into: one frame when frames divide it evenly.
uint32_t memoryChunk(DKI_MsgObj* msg, uint32_t total) {
    int frames = 1;
    DKI_TagObj* node;
    if (DKI_GetAttribute(true, msg, DK_TAG_NumberOfFrames, DK_TYPE_INT, 4, &frames, &node) != DK_NORMAL_COMPLETION ||
        frames < 1)
        frames = 1;
    uint32_t chunk = total;
    if (frames > 1 && total % static_cast<uint32_t>(frames) == 0 && (total / static_cast<uint32_t>(frames)) % 2 == 0)
        chunk = total / static_cast<uint32_t>(frames);
    return chunk > kMemoryChunkLimit ? kMemoryChunkLimit : chunk;
}

DK_STATUS readByteStream(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t n, DK_DecodeRun& run, bool* unread) {
    if (run.app) DKI_AttachAppCallbackForTag(run.app, msg, node);
    if (node->state == 'C' && static_cast<long>(n) < static_cast<long>(Cfg->CALLBACK_MIN_DATA_SIZE))
        DKI_DetachCallback(msg, node);
    int unit = DKI_SwapUnit(node->vr, node->foreignVR);
    bool swap = unit > 1 && run.byteOrder != DKI_NativeOrder(node->vr);
    uint32_t workSize = Cfg->WORK_BUFFER_SIZE > 0 ? static_cast<uint32_t>(Cfg->WORK_BUFFER_SIZE) : 28672u;
    if (node->state == 'C') {
        uint32_t length = n;
        int scratch = 0;
        if (run.bypass) {
            uint64_t at = run.offset;
            void* where = &at;
            if (DKI_CallValueCallback(msg, node, DK_PROVIDING_OFFSET, &length, &where, 0, &scratch) != DK_NORMAL_COMPLETION)
                return DK_CALLBACK_CANNOT_COMPLY;
            DK_STATUS status = skip(run, n);
            if (status != DK_NORMAL_COMPLETION) return status;
            node->valueLength = n;
            node->valueCount = 1;
            return DK_NORMAL_COMPLETION;
        }
        if (DKI_CallValueCallback(msg, node, DK_PROVIDING_LENGTH, &length, nullptr, 0, &scratch) != DK_NORMAL_COMPLETION)
            return DK_CALLBACK_CANNOT_COMPLY;
        uint32_t left = n;
        int first = 1;
        std::vector<unsigned char> swapped;
        while (left > 0) {
            const unsigned char* p;
            uint32_t got = 0;
            DK_STATUS status = some(run, left, &p, &got);
            if (status != DK_NORMAL_COMPLETION) {
                *unread = true;
                return status;
            }
            if (unit > 1 && got % static_cast<uint32_t>(unit) && got < left) {
                // cut to whole units: take the rest of the unit from the next block
                uint32_t whole = got - got % static_cast<uint32_t>(unit);
                run.blockPos -= got - whole;
                run.offset -= got - whole;
                if (run.holding) run.hold.resize(run.hold.size() - (got - whole));
                got = whole;
                if (got == 0) {
                    if ((status = need(run, static_cast<uint32_t>(unit), &p)) != DK_NORMAL_COMPLETION) return status;
                    got = static_cast<uint32_t>(unit);
                }
            }
            left -= got;
            void* data = const_cast<unsigned char*>(p);
            if (swap) {
                swapped.assign(p, p + got);
                swapUnits(swapped.data(), got, unit);
                data = swapped.data();
            }
            int last = left == 0;
            uint32_t pieceLength = got;
            if (DKI_CallValueCallback(msg, node, DK_PROVIDING_DATA, &pieceLength, &data, first, &last) !=
                DK_NORMAL_COMPLETION)
                return DK_CALLBACK_CANNOT_COMPLY;
            first = 0;
        }
        node->valueLength = n;
        node->valueCount = 1;
        return DK_NORMAL_COMPLETION;
    }
    bool toFile = n >= static_cast<uint32_t>(msg->largeThreshold) && msg->largeStore == 'F';
    if (toFile) node->state = 'F';
    uint32_t left = n;
    bool set = true;
    uint32_t chunkTarget = toFile ? workSize : (n > 131071 ? memoryChunk(msg, n) : n);
    if (chunkTarget == 0) chunkTarget = n;
    while (left > 0) {
        uint32_t chunk = left < chunkTarget ? left : chunkTarget;
        if (toFile && run.blockLength - run.blockPos > chunk && run.blockLength - run.blockPos <= left)
            chunk = run.blockLength - run.blockPos; // follow the bytes at hand
        if (unit > 1 && chunk < left) chunk -= chunk % static_cast<uint32_t>(unit);
        if (chunk == 0) chunk = left;
        DK_STATUS status;
        if (node->state != 'F') {
            // straight into the value's own buffer: no assembly copy
            DKI_ValueObj* piece = nullptr;
            // a large value's bytes as aligned as the file's: its rest is read straight into it
            status = chunk >= kAlignedValue ? DKI_ReserveValueAt(msg, node, chunk, set, run.offset, &piece)
                                            : DKI_ReserveValue(msg, node, chunk, set, &piece);
            if (status != DK_NORMAL_COMPLETION) return status;
            if ((status = fill(run, piece->value, chunk)) != DK_NORMAL_COMPLETION) {
                std::memset(piece->value, 0, chunk); // never show what the buffer held before
                *unread = true;
                return status;
            }
            if (swap) swapUnits(piece->value, chunk, unit);
            set = false;
            left -= chunk;
            continue;
        }
        const unsigned char* p;
        status = need(run, chunk, &p);
        if (status != DK_NORMAL_COMPLETION) {
            *unread = true;
            return status;
        }
        if (node->state == 'F') {
            if (swap) {
                std::vector<unsigned char> copy(p, p + chunk);
                swapUnits(copy.data(), chunk, unit);
                status = DKI_PutToFile(msg, node, copy.data(), chunk, false, set, false);
            } else {
                status = DKI_PutToFile(msg, node, p, chunk, false, set, false);
            }
        } else {
            DKI_ValueObj* piece = nullptr;
            status = DKI_ReserveValue(msg, node, chunk, set, &piece);
            if (status == DK_NORMAL_COMPLETION) {
                std::memcpy(piece->value, p, chunk);
                if (swap) swapUnits(piece->value, chunk, unit);
            }
        }
        if (status != DK_NORMAL_COMPLETION) return status;
        set = false;
        left -= chunk;
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS readEncapsulated(DKI_MsgObj* msg, DKI_TagObj* node, DK_DecodeRun& run) {
    if (!run.encapsulated)
        DKlog(DKLOG_WARNING, "Undefined length pixel data encountered in non-encapsulated transfer syntax");
    if (node->tag != kPixelDataTag)
        DKlog(DKLOG_WARNING, "Undefined length attribute (%.4X,%.4X) encountered in message that should not be undefined",
              groupOf(node->tag), elementOf(node->tag));
    if (run.nested) {
        msg->syntax = run.syntax;
        if (!run.top->pendingEncapItems) run.top->pendingEncapItems = CObList_New();
        if (run.top->pendingEncapItems)
            CObList_AddTail(run.top->pendingEncapItems, reinterpret_cast<void*>(static_cast<intptr_t>(msg->id)));
    }
    bool set = true;
    for (bool first = true;; first = false) {
        DK_STATUS status;
        if (!first) {
            if (atEnd(run, &status)) {
                if (status != DK_NORMAL_COMPLETION) return status;
                DKlog(DKLOG_ERROR, "(%4.4x,%4.4x): End of file encountered before sequence delimiter encountered",
                      groupOf(node->tag), elementOf(node->tag));
                DKI_NoteReadFailure("the %s is cut short: it ends inside the fragments of (%04X,%04X), before their end delimiter",
                                    inputWord(run), groupOf(node->tag), elementOf(node->tag));
                return DK_UNEXPECTED_EOD;
            }
        }
        const unsigned char* h;
        if ((status = need(run, 8, &h)) != DK_NORMAL_COMPLETION) return status;
        unsigned char header[8];
        std::memcpy(header, h, 8);
        uint32_t tag = (uint32_t{u16(run, header)} << 16) | u16(run, header + 2);
        uint32_t length = u32(run, header + 4);
        if (tag != DK_TAG_Item && tag != DK_TAG_SequenceDelimitationItem) {
            DKlog(DKLOG_ERROR, "Expecting item tag or sequence delimiter in stream, encountered (%.4X,%.4X)",
                  groupOf(tag), elementOf(tag));
            DKI_NoteReadFailure("the fragments of (%04X,%04X) hold (%04X,%04X) where a fragment or their end must be",
                                groupOf(node->tag), elementOf(node->tag), groupOf(tag), elementOf(tag));
            return DK_INVALID_VALUE_FOR_VR;
        }
        if (tag == DK_TAG_SequenceDelimitationItem) return appendRaw(msg, node, header, 8, set);
        if (length == kUndefinedLength) {
            DKI_NoteReadFailure("a fragment of (%04X,%04X) has an undefined length", groupOf(node->tag), elementOf(node->tag));
            return DK_INVALID_VALUE_FOR_VR;
        }
        if (first) {
            // the offset table item is kept whole, header included, as the first value
            const unsigned char* p;
            if ((status = need(run, length, &p)) != DK_NORMAL_COMPLETION) return status;
            std::vector<unsigned char> item(header, header + 8);
            item.insert(item.end(), p, p + length);
            if ((status = appendRaw(msg, node, item.data(), static_cast<uint32_t>(item.size()), true)) != DK_NORMAL_COMPLETION)
                return status;
            set = false;
            continue;
        }
        // an odd fragment is kept padded to its even length, the form it is written in
        bool odd = (length & 1) != 0;
        if (odd) {
            // encapsulated syntaxes are little endian
            for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<unsigned char>((length + 1) >> (8 * i));
        }
        if ((status = appendRaw(msg, node, header, 8, set)) != DK_NORMAL_COMPLETION) return status;
        set = false;
        uint32_t left = length;
        while (left > 0) {
            const unsigned char* p;
            uint32_t got = 0;
            if ((status = some(run, left > kMemoryChunkLimit ? kMemoryChunkLimit : left, &p, &got)) != DK_NORMAL_COMPLETION)
                return status;
            if ((status = appendRaw(msg, node, p, got, false)) != DK_NORMAL_COMPLETION) return status;
            left -= got;
        }
        const unsigned char pad = 0;
        if (odd && (status = appendRaw(msg, node, &pad, 1, false)) != DK_NORMAL_COMPLETION) return status;
    }
}

const char* itemNameFor(DKI_MsgObj* msg, DKI_TagObj* node) {
    if (msg->kind == DKI_KIND_DICOMDIR) return "MOUSE";
    if (node->requirement && node->requirement->values && node->requirement->values->head)
        return static_cast<DK_Valid_Value*>(node->requirement->values->head->element)->text;
    return "MOUSE";
}

// A directory record read with stream storage on: its attributes past the links, read as they
// came, become the record's held stream and leave the record until one of them is asked for.
DK_STATUS holdRecordRest(DKI_MsgObj* item, DK_DecodeRun& run, bool undefinedLength) {
    if (!run.holding) return DK_NORMAL_COMPLETION;
    run.holding = false;
    std::vector<unsigned char> bytes;
    bytes.swap(run.hold);
    // the item's own delimiter was read with the rest
    static const unsigned char kEnd[4] = {0xFE, 0xFF, 0x0D, 0xE0};
    if (undefinedLength && bytes.size() >= 8 && std::memcmp(bytes.data() + bytes.size() - 8, kEnd, 4) == 0)
        bytes.resize(bytes.size() - 8);
    DKI_DeleteRange(item, kHoldTag + 1, 0xFFFFFFFFu);
    if (bytes.empty()) return DK_NORMAL_COMPLETION;
    auto* held = static_cast<unsigned char*>(DKI_newBuffer(static_cast<uint32_t>(bytes.size())));
    if (!held) return DK_SYSTEM_ERROR;
    std::memcpy(held, bytes.data(), bytes.size());
    if (item->held) DKI_releaseBuffer(item->held);
    item->held = held;
    item->heldLength = static_cast<uint32_t>(bytes.size());
    item->heldSyntax = run.syntax;
    item->lastDecodedTag = kHoldTag;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS decodeSequence(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length, DK_DecodeRun& run, bool skipMode) {
    if (run.depth >= kMaxSequenceDepth) {
        DKlog(DKLOG_ERROR, "Sequence (%.4X,%.4X) at nesting depth %d: sequences nest at most %d deep", groupOf(node->tag),
              elementOf(node->tag), run.depth + 1, kMaxSequenceDepth);
        DKI_NoteReadFailure("its sequences are nested too deep: (%04X,%04X) is at level %d, and at most %d levels are read",
                            groupOf(node->tag), elementOf(node->tag), run.depth + 1, kMaxSequenceDepth);
        run.errorTag = node->tag;
        return DK_INVALID_VALUE_FOR_VR;
    }
    bool undefined = length == kUndefinedLength;
    uint64_t end = run.offset + length;
    bool first = true;
    for (;;) {
        if (!undefined && run.offset >= end) break;
        const unsigned char* h;
        DK_STATUS status = need(run, 8, &h);
        if (status != DK_NORMAL_COMPLETION) return status;
        uint32_t tag = (uint32_t{u16(run, h)} << 16) | u16(run, h + 2);
        uint32_t itemLength = u32(run, h + 4);
        if (tag == DK_TAG_SequenceDelimitationItem) {
            if (first && !skipMode) {
                DKI_FreeAttributeValues(msg, node, false, true);
                DKI_SetNodeToNull(msg, node, false);
            }
            break;
        }
        if (tag != DK_TAG_Item) {
            DKlog(DKLOG_ERROR, "Item tag (FFFE,E000) expected, (%.4X,%.4X) encountered in stream", groupOf(tag),
                  elementOf(tag));
            DKI_NoteReadFailure("sequence (%04X,%04X) holds (%04X,%04X) where an item must be", groupOf(node->tag),
                                elementOf(node->tag), groupOf(tag), elementOf(tag));
            run.errorTag = tag;
            return DK_INVALID_VALUE_FOR_VR;
        }
        if (itemLength != kUndefinedLength && !undefined && run.offset + itemLength > end) {
            DKI_NoteReadFailure("an item of sequence (%04X,%04X) is longer than what is left of the sequence",
                                groupOf(node->tag), elementOf(node->tag));
            run.errorTag = DK_TAG_Item;
            return DK_INVALID_VALUE_FOR_VR;
        }
        DKI_MsgObj* item = nullptr;
        if ((status = DKI_NewObject(DKI_KIND_ITEM, itemNameFor(msg, node), &item)) != DK_NORMAL_COMPLETION) return status;
        item->charset = msg->charset;
        bool record = !skipMode && msg == run.top && msg->kind == DKI_KIND_DICOMDIR &&
                      node->tag == DK_TAG_DirectoryRecordSequence;
        if (record) DKI_DirNoteRecord(msg, item->id, run.offset - 8);
        if (!skipMode) {
            if (first) DKI_FreeAttributeValues(msg, node, false, true);
            if ((status = DKI_AddItemValue(msg, node, item->id)) != DK_NORMAL_COMPLETION) {
                DKI_FreeObject(item);
                return status;
            }
        }
        first = false;
        if (itemLength != 0) {
            bool wasNested = run.nested;
            run.nested = true;
            ++run.depth;
            if (record && Cfg->DICOMDIR_STREAM_STORAGE) run.streamRecord = item;
            int64_t limit = itemLength == kUndefinedLength ? -1 : static_cast<int64_t>(run.offset + itemLength);
            {
                // its elements are then looked up and added without taking its lock each
                ScopedLock itemLock(item->lock);
                DKI_MsgObj* outer = run.heldItem;
                run.heldItem = item;
                status = decodeStream(item, 0, 0xFFFFFFFFu, run, limit);
                run.heldItem = outer;
            }
            if (run.streamRecord == item) {
                run.streamRecord = nullptr;
                DK_STATUS held = holdRecordRest(item, run, itemLength == kUndefinedLength);
                if (status == DK_NORMAL_COMPLETION) status = held;
            }
            --run.depth;
            run.nested = wasNested;
        }
        if (skipMode) DKI_FreeObject(item);
        if (record) DKI_DirRecordDecoded(item);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    return DK_NORMAL_COMPLETION;
}

// The first byte equal to c in the n bytes at p, W's size to twice it, with two overlapping
// word loads: the lowest flagged byte of a word is its first one equal to c.
template <class W>
inline const unsigned char* findInTwoWords(const unsigned char* p, unsigned char c, uint32_t n) {
    constexpr W kOnes = static_cast<W>(~W{0} / 0xFF), kHighs = static_cast<W>(kOnes * 0x80);
    W a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + n - sizeof b, sizeof b);
    a ^= static_cast<W>(kOnes * c);
    b ^= static_cast<W>(kOnes * c);
    if (W hit = (a - kOnes) & ~a & kHighs) return p + (std::countr_zero(hit) >> 3);
    if (W hit = (b - kOnes) & ~b & kHighs) return p + n - sizeof b + (std::countr_zero(hit) >> 3);
    return nullptr;
}

// memchr, but a short stretch (most values of a header) is looked through in place, by words
// where it has 4 bytes or more: the call costs more than its bytes
inline const unsigned char* findByte(const unsigned char* p, unsigned char c, uint32_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        if (n >= 8 && n <= 16) return findInTwoWords<uint64_t>(p, c, n);
        if (n >= 4 && n < 8) return findInTwoWords<uint32_t>(p, c, n);
    }
    if (n < 8) {
        for (uint32_t k = 0; k < n; ++k)
            if (p[k] == c) return p + k;
        return nullptr;
    }
    return static_cast<const unsigned char*>(std::memchr(p, c, n));
}

// Whether any of the n bytes at p is a NUL or a backslash, a word at a time where it has 4 bytes
// or more (the last word overlapping the one before): a byte b of a word is zero when the high
// bit of (b - 1) & ~b is set, and an earlier byte's borrow can only set it above a zero byte.
template <class W>
inline W nulOrBackslashBits(W w) {
    constexpr W kOnes = static_cast<W>(~W{0} / 0xFF);
    const W b = w ^ static_cast<W>(kOnes * '\\');
    return static_cast<W>(((w - kOnes) & ~w) | ((b - kOnes) & ~b));
}

template <class W>
inline bool wordsHaveNulOrBackslash(const unsigned char* p, uint32_t n) {
    constexpr W kHighs = static_cast<W>(~W{0} / 0xFF * 0x80);
    W w, any = 0;
    for (uint32_t k = 0; k + sizeof(W) < n; k += sizeof(W)) {
        std::memcpy(&w, p + k, sizeof w);
        any |= nulOrBackslashBits(w);
    }
    std::memcpy(&w, p + n - sizeof w, sizeof w);
    return ((any | nulOrBackslashBits(w)) & kHighs) != 0;
}

// 16 bytes a step from 8 on, the first or last step overlapping: vector registers, of which a
// call saves none, where words would take more registers than the caller has free
typedef signed char Bytes16 __attribute__((vector_size(16)));
typedef uint64_t Words2 __attribute__((vector_size(16)));
inline Bytes16 nulOrBackslash16(Bytes16 v) { return (v == 0) | (v == '\\'); }

inline bool hasNulOrBackslash(const unsigned char* p, uint32_t n) {
    if (n >= 8) {
        Bytes16 v, any;
        if (n < 16) {
            // the two words joined in registers: stored apart and loaded whole, they would wait
            // for both stores
            uint64_t a, b;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + n - 8, 8);
            any = nulOrBackslash16(std::bit_cast<Bytes16>(Words2{a, b}));
        } else {
            any = Bytes16{};
            for (uint32_t k = 0; k + 16 < n; k += 16) {
                std::memcpy(&v, p + k, 16);
                any |= nulOrBackslash16(v);
            }
            std::memcpy(&v, p + n - 16, 16);
            any |= nulOrBackslash16(v);
        }
        uint64_t halves[2];
        std::memcpy(halves, &any, sizeof halves);
        return (halves[0] | halves[1]) != 0;
    }
    if (n >= 4) return wordsHaveNulOrBackslash<uint32_t>(p, n);
    for (uint32_t k = 0; k < n; ++k)
        if (p[k] == 0 || p[k] == '\\') return true;
    return false;
}

// n bytes (W's size to twice it) copied as their first and last word
template <class W>
inline void copyEnds(unsigned char* to, const unsigned char* from, uint32_t n) {
    W a, b;
    std::memcpy(&a, from, sizeof a);
    std::memcpy(&b, from + n - sizeof b, sizeof b);
    std::memcpy(to, &a, sizeof a);
    std::memcpy(to + n - sizeof b, &b, sizeof b);
}

// n bytes (1 to 64) copied in place, by 16-byte steps from 16 on, else two words where it has 4
// or more, the last step overlapping the one before: a call to memcpy costs more than its few bytes
inline void copyShort(unsigned char* to, const unsigned char* from, uint32_t n) {
    if (n >= 16) {
        unsigned char w[16];
        for (uint32_t k = 0; k + 16 < n; k += 16) {
            std::memcpy(w, from + k, 16);
            std::memcpy(to + k, w, 16);
        }
        std::memcpy(w, from + n - 16, 16);
        std::memcpy(to + n - 16, w, 16);
    } else if (n >= 8) {
        copyEnds<uint64_t>(to, from, n);
    } else if (n >= 4) {
        copyEnds<uint32_t>(to, from, n);
    } else if (n) {
        // 1 to 3 bytes: the first, middle and last, some of them the same
        const unsigned char first = from[0], middle = from[n / 2], last = from[n - 1];
        to[0] = first;
        to[n / 2] = middle;
        to[n - 1] = last;
    }
}

// Text values up to this length are looked through by words for the short path below.
constexpr uint32_t kShortText = 64;

// One more value of a text node held in memory, in its slot or carved (DKI_AppendMemoryValue
// otherwise).
[[gnu::always_inline]] inline DK_STATUS appendReadValue(DKI_MsgObj* msg, DKI_TagObj* node, const unsigned char* bytes, uint32_t length) {
    return DKI_LinkLastValue(node, DKI_newReadValueObj(msg, node, length), bytes, length);
}

// The values of a text element whatever it holds: cut at a NUL, split at backslashes (not
// inside escape sequences), trimmed as configured.
[[gnu::noinline]] DK_STATUS storeSplitTextValues(DKI_MsgObj* msg, DKI_TagObj* node, const unsigned char* p,
                                                 uint32_t n) {
    int vr = node->vr;
    bool whole = vr == DK_VR_LT || vr == DK_VR_ST || vr == DK_VR_UT;
    bool escapes = (vr == DK_VR_LO || vr == DK_VR_PN || vr == DK_VR_SH) && msg->charset == kCharsetIso2022 &&
                   DKI_GetTagInfo(msg, kCharsetTag);
    const unsigned char* nul = findByte(p, 0, n);
    if (nul) n = static_cast<uint32_t>(nul - p); // nothing after a NUL becomes a value
    DKI_FreeAttributeValues(msg, node, false, false);
    // read once a call, not once a value
    const bool trimOne = Cfg->REMOVE_SINGLE_TRAILING_SPACE != 0;
    const bool trimPadding = Cfg->REMOVE_PADDING_CHARS != 0;
    // the bytes from begin up to end as the next value
    auto store = [&](uint32_t begin, uint32_t end) __attribute__((always_inline)) -> DK_STATUS {
        uint32_t length = end - begin;
        const unsigned char* value = p + begin;
        if (length > 0 && trimOne && value[length - 1] == ' ') {
            bool allSpaces = true;
            for (uint32_t k = 0; k < length && allSpaces; ++k) allSpaces = value[k] == ' ';
            if (!allSpaces) --length;
        }
        if (length == 0) {
            DKI_ValueObj* piece = DKI_newReadValueObj(msg, node, 0);
            if (!piece) return DK_SYSTEM_ERROR;
            if (node->lastValue) node->lastValue->next = piece;
            else node->values = piece;
            node->lastValue = piece;
            ++node->valueCount;
            return DK_NORMAL_COMPLETION;
        }
        const unsigned char* text = value;
        if (trimPadding) {
            uint32_t b = 0, e = length;
            bool allSpaces = true;
            for (uint32_t k = 0; k < length && allSpaces; ++k) allSpaces = value[k] == ' ';
            if (!allSpaces) {
                while (e > b && value[e - 1] == ' ') --e;
                if (!whole)
                    while (b < e && value[b] == ' ') ++b;
            }
            text = value + b;
            length = e - b;
        }
        // in memory, appended here: the store's call weighs on every value of a header
        return node->state == 'M' ? appendReadValue(msg, node, text, length)
                                  : DKI_StoreValueData(msg, node, text, length, false, true, false, DK_LITTLE_ENDIAN, false);
    };
    DK_STATUS status;
    if (!escapes) {
        // values split at each backslash (a text that is one value, at none), the next end
        // found a word at a time
        for (uint32_t begin = 0;;) {
            uint32_t end = n;
            if (!whole)
                if (const unsigned char* cut = findByte(p + begin, '\\', n - begin)) end = static_cast<uint32_t>(cut - p);
            if ((status = store(begin, end)) != DK_NORMAL_COMPLETION) return status;
            if (end >= n) break;
            begin = end + 1;
        }
    } else {
        // a backslash inside an escape sequence splits nothing
        uint32_t begin = 0;
        bool inEscape = false;
        for (uint32_t i = 0; i <= n; ++i) {
            if (i < n) {
                if (p[i] == 0x1B) {
                    bool back = i + 2 < n && p[i + 1] == '(' && (p[i + 2] == 'B' || p[i + 2] == 'J');
                    inEscape = !back;
                    if (back) i += 2;
                    continue;
                }
                if (inEscape || p[i] != '\\') continue;
            }
            if ((status = store(begin, i)) != DK_NORMAL_COMPLETION) return status;
            begin = i + 1;
        }
    }
    if (node->tag == kCharsetTag) {
        msg->charset = DKI_CharsetClassOf(reinterpret_cast<const char*>(p), n);
    }
    return DK_NORMAL_COMPLETION;
}

// storeTextValues' short path for a short text with backslashes and no NUL (a header's
// positions, spacings, windows, image types): its values split and stored as the whole path stores
// them, without that path's set-up and its store's cases each value
[[gnu::noinline]] DK_STATUS storeShortSplitText(DKI_MsgObj* msg, DKI_TagObj* node, const unsigned char* p,
                                                uint32_t n, uint32_t length) {
    const int vr = node->vr;
    if (vr == DK_VR_LT || vr == DK_VR_ST || vr == DK_VR_UT || findByte(p, 0, length) ||
        ((vr == DK_VR_LO || vr == DK_VR_PN || vr == DK_VR_SH) && msg->charset == kCharsetIso2022))
        return storeSplitTextValues(msg, node, p, n);
    const bool trimOne = Cfg->REMOVE_SINGLE_TRAILING_SPACE != 0;
    node->lastValue = nullptr;
    node->cursor = {};
    node->valueCount = 0;
    node->valueLength = 0;
    for (uint32_t begin = 0;;) {
        const unsigned char* cut = findByte(p + begin, '\\', length - begin);
        const uint32_t end = cut ? static_cast<uint32_t>(cut - p) : length;
        const unsigned char* value = p + begin;
        uint32_t kept = end - begin;
        if (kept > 0 && trimOne && value[kept - 1] == ' ') {
            uint32_t k = 0;
            while (k < kept && value[k] == ' ') ++k;
            if (k < kept) --kept;
        }
        DKI_ValueObj* piece = DKI_newReadValueObj(msg, node, kept);
        if (!piece) return DK_SYSTEM_ERROR;
        if (kept) copyShort(piece->value, value, kept);
        if (node->lastValue) node->lastValue->next = piece;
        else node->values = piece;
        node->lastValue = piece;
        ++node->valueCount;
        node->valueLength += kept;
        if (!cut) return DK_NORMAL_COMPLETION;
        begin = end + 1;
    }
}

} // namespace

DK_STATUS storeTextValues(DKI_MsgObj* msg, DKI_TagObj* node, const unsigned char* p, uint32_t n) {
    // most values of a header: one short value for a node that holds none yet, with nothing to
    // split and no NUL but the one that pads a UID, stored as the whole path would store it,
    // without its set-up
    if (n - 1 < kShortText && !node->values && node->state == 'M' && node->tag != kCharsetTag &&
        !Cfg->REMOVE_PADDING_CHARS) {
        const uint32_t length = p[n - 1] == 0 ? n - 1 : n;
        if (length > 0 && hasNulOrBackslash(p, length)) return storeShortSplitText(msg, node, p, n, length);
        if (length > 0) {
            uint32_t kept = length;
            if (p[length - 1] == ' ' && Cfg->REMOVE_SINGLE_TRAILING_SPACE) {
                uint32_t k = 0;
                while (k < length && p[k] == ' ') ++k;
                if (k < length) --kept;
            }
            // one that needs a new block or a buffer goes the whole way, which stores it the
            // same: this path then makes no call, and saves no register for one
            DKI_ValueObj* piece = DKI_newReadValueObjInPlace(msg, node, kept);
            if (!piece) return storeSplitTextValues(msg, node, p, n);
            copyShort(piece->value, p, kept);
            node->values = node->lastValue = piece;
            node->cursor = {};
            node->valueCount = 1;
            node->valueLength = kept;
            return DK_NORMAL_COMPLETION;
        }
    }
    return storeSplitTextValues(msg, node, p, n);
}

DK_STATUS decodeValue(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length, DK_DecodeRun& run, bool skipMode,
                      bool* unread) {
    *unread = false;
    int vr = node->vr;
    if (length == 0) {
        if (skipMode) return DK_NORMAL_COMPLETION;
        if (vr == DK_VR_SQ) DKI_FreeAttributeValues(msg, node, false, true);
        return DKI_SetNodeToNull(msg, node, false);
    }
    if (vr == DK_VR_SQ) {
        DK_STATUS status = decodeSequence(msg, node, length, run, skipMode);
        if (status != DK_NORMAL_COMPLETION) *unread = true;
        return status;
    }
    if (length == kUndefinedLength) {
        if (!DKI_IsByteStreamVR(vr)) {
            DKI_NoteReadFailure("(%04X,%04X) has an undefined length, which only a sequence or pixel data may have",
                                groupOf(node->tag), elementOf(node->tag));
            *unread = true;
            return DK_INVALID_VALUE_FOR_VR;
        }
        if (skipMode) {
            DKI_TagObj scratch = *node;
            scratch.values = scratch.lastValue = nullptr;
            scratch.inCell = 0; // the value slot stays with the node
            // skipped encapsulated data is read into a throw-away node
            DKI_MsgObj* holder = nullptr;
            DK_STATUS status = DKI_NewObject(DKI_KIND_ITEM, "MOUSE", &holder);
            if (status != DK_NORMAL_COMPLETION) return status;
            DKI_TagObj* temp = nullptr;
            status = DKI_newTag(holder, node->tag, DK_VR_OB, 1, 1, &temp);
            if (status == DK_NORMAL_COMPLETION) status = readEncapsulated(holder, temp, run);
            DKI_FreeObject(holder);
            if (status != DK_NORMAL_COMPLETION) *unread = true;
            return status;
        }
        // encapsulated data is OB, whatever VR its writer gave it (PS3.5 A.4)
        if (node->vr == DK_VR_OW) node->vr = DK_VR_OB;
        DK_STATUS status = readEncapsulated(msg, node, run);
        if (status != DK_NORMAL_COMPLETION) *unread = true;
        return status;
    }
    if (node->tag == kPixelDataTag && run.encapsulated && !run.nested && DKI_IsByteStreamVR(vr) && !skipMode) {
        DKlog(DKLOG_ERROR, "Defined length pixel data encountered in encapsulated transfer syntax");
        DKI_NoteReadFailure("its pixel data has a defined length, where its compressed transfer syntax needs fragments");
        *unread = true;
        return DK_INVALID_VALUE_FOR_VR;
    }
    if (skipMode) {
        DK_STATUS status = skip(run, length);
        if (status != DK_NORMAL_COMPLETION) *unread = true;
        return status;
    }
    if (DKI_IsByteStreamVR(vr)) return readByteStream(msg, node, length, run, unread);
    if (length > 2147483647u) {
        *unread = true;
        return DK_VALUE_TOO_LARGE;
    }
    const unsigned char* p;
    DK_STATUS status = need(run, length, &p);
    if (status != DK_NORMAL_COMPLETION) {
        *unread = true;
        return status;
    }
    if (DKI_IsTextVR(vr)) return storeTextValues(msg, node, p, length);
    if (DKI_IsFixedWidthVR(vr) && vr != DK_VR_AT && length <= kSlotBytes && !node->values && node->state == 'M' &&
        run.byteOrder == DKI_NativeOrder(vr)) {
        // a short number value (a header's US, UL, FL...) for a node just made, in the order it is
        // kept in: its one piece, as DKI_StoreValueData makes it, without the cases it weighs
        DKI_ValueObj* piece = DKI_newReadValueObj(msg, node, length);
        if (!piece) return DK_SYSTEM_ERROR;
        std::memcpy(piece->value, p, length);
        node->values = node->lastValue = piece;
        node->cursor = {};
        node->valueCount = static_cast<int32_t>(length / static_cast<uint32_t>(DKI_VRWidth(vr)));
        node->valueLength = length;
        return DK_NORMAL_COMPLETION;
    }
    DKI_FreeAttributeValues(msg, node, false, false);
    return DKI_StoreValueData(msg, node, p, length, true, true, true, run.byteOrder, false);
}

} // namespace dicora::decode

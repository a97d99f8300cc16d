// The stream encoder: walks an object in tag order and hands even-sized blocks to an output
// function; the same rules without output give the encoded lengths.
#include "StreamCodec.h"

#include "Flate.h"

#include "Config.h"
#include "Dictionary.h"
#include "DkTags.h"
#include "Library.h"
#include "Log.h"
#include "Portability.h"
#include "VrSyntax.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace dicora {
namespace {

// Group 0002 is left out, so (0002,0000) doesn't count here and the export switches for group
// lengths don't touch it.
bool isGroupLength(uint32_t tag) { return elementOf(tag) == 0 && groupOf(tag) != 0x0002; }

// Whether the output kind writes this attribute at all.
bool kept(const DKI_TagObj* node, DKI_OutputKind kind) {
    // a value of a VR without code goes out with that VR: it is no UN value
    if (node->vr == DK_VR_UN && !node->foreignVR[0]) {
        // These two tests name media and network output only, so a UN value sent as kOutputStream
        // passes whatever the switches say.
        if (kind == kOutputMedia && !Cfg->EXPORT_UN_VR_TO_MEDIA) return false;
        if (kind == kOutputNetwork && !Cfg->EXPORT_UN_VR_TO_NETWORK) return false;
    }
    // This test comes before the group length test, so the group length of a private group is
    // dropped along with its group when private attributes are switched off.
    if (DKI_IsPrivateTag(node->tag)) {
        if (kind == kOutputMedia && !Cfg->EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA) return false;
        if (kind == kOutputNetwork && !Cfg->EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK) return false;
    }
    // Any kind but media follows the network switch here, kOutputStream included, although the UN
    // and private tests above let that kind through.
    if (isGroupLength(node->tag)) {
        if (kind == kOutputMedia) return Cfg->EXPORT_GROUP_LENGTHS_TO_MEDIA != 0;
        return Cfg->EXPORT_GROUP_LENGTHS_TO_NETWORK != 0;
    }
    return true;
}

// The settings a length calculation depends on. They are copied for each nesting level, so an item
// can change its own values without disturbing those of the sequence around it.
struct Params {
    DKI_AppObj* app;
    int syntax, explicitVR, encapsulated;
    bool nested;
    // Tells whether the object being measured has an encapsulated syntax of its own. It decides
    // for pixel data inside an item, while encapsulated, which belongs to the target syntax,
    // decides at the outer level.
    bool ownEncapsulated;
    DKI_OutputKind kind;
    bool undefinedMode;
    int sequenceDepth; // sequences open around the attribute
};

// A sequence nested deeper than the reader takes is refused before any of it is written.
DK_STATUS refuseTooDeep(uint32_t tag, int depth) {
    // depth counts the sequence about to be opened, so callers pass their own depth plus one. A
    // depth equal to kMaxSequenceDepth still passes.
    if (depth <= kMaxSequenceDepth) return DK_NORMAL_COMPLETION;
    DKlog(DKLOG_ERROR, "Sequence (%.4X,%.4X) at nesting depth %d: sequences nest at most %d deep", groupOf(tag),
          elementOf(tag), depth, kMaxSequenceDepth);
    return DK_INVALID_VALUE_FOR_VR;
}

// Pixel data of undefined length has no length to add up, so a true result here makes every
// enclosing length that includes it undefined too.
bool pixelUndefined(const DKI_TagObj* node, const Params& p) {
    if (node->tag != kPixelDataTag) return false;
    return p.nested ? p.ownEncapsulated : p.encapsulated != 0;
}

// The long form is tag 4, VR 2, reserved 2 and length 4, which makes 12 bytes. The short form is
// tag 4, VR 2 and length 2, and implicit VR is tag 4 and length 4, so both make 8. This must agree
// with what writeHeader puts out.
uint32_t headerSize(int vr, bool explicitVR) { return explicitVR && DKI_HasLongLength(vr) ? 12 : 8; }

// Asks a callback-held attribute without values for its length (step of the walk and lengths).
DK_STATUS callbackLength(DKI_MsgObj* msg, DKI_TagObj* node, bool encapsulated) {
    // Once a length has been stored, valueCount is 1 and the callback isn't asked again. The
    // measuring pass and the writing pass therefore work with the same length.
    if (node->state != 'C' || node->valueCount != 0) return DK_NORMAL_COMPLETION;
    uint32_t length = 0;
    if (DKI_GetCallbackValueLength(msg, node, &length) != DK_NORMAL_COMPLETION) return DK_CALLBACK_CANNOT_COMPLY;
    // Only an encapsulated target can carry a value of undefined length here. Otherwise the header
    // would announce a length that nothing in the stream ends.
    if (length == kUndefinedLength && !encapsulated) {
        DKlog(DKLOG_ERROR, "Callback returned undefined length for pixel data");
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    // Encoded values have even lengths. The undefined length is itself an odd number, so it has to
    // be let through before the parity test.
    if (length != kUndefinedLength && (length & 1)) {
        DKlog(DKLOG_ERROR, "Callback returned odd-numbered value length");
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    // The answer is kept in the node, and the count of 1 makes later steps treat the attribute as
    // having a value, although no data has been fetched yet.
    node->valueLength = length;
    node->valueCount = 1;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS prepareGroupLength(DKI_MsgObj* msg, DKI_TagObj* node, const Params& p);

// Declared ahead because the calculation is recursive: lengthOf asks valueLengthOf, which for a
// sequence asks itemContentLength, which calls lengthOf again for the item.
DK_STATUS lengthOf(DKI_MsgObj* msg, uint32_t start, uint32_t end, const Params& p, uint64_t* total);

// Gives the length of what lies inside an item, without the 8 bytes of its item header and without
// a delimiter. The callers add those.
DK_STATUS itemContentLength(DKI_MsgObj* item, const Params& outer, bool undefinedMode, uint64_t* length) {
    Params p = outer;
    p.nested = true;
    p.ownEncapsulated = DKI_IsEncapsulatedSyntax(item->syntax);
    p.undefinedMode = undefinedMode;
    DK_STATUS status = lengthOf(item, 0, 0xFFFFFFFFu, p, length);
    // An item without attributes is legal and counts as 0 bytes, so the empty status must not stop
    // the sum for the sequence around it.
    if (status == DK_MESSAGE_EMPTY) {
        *length = 0;
        status = DK_NORMAL_COMPLETION;
    }
    // Held bytes are copied behind the item's attributes by encodeItem, so they belong to its
    // length. Nothing is added to an undefined length, as the sum would look like a real one.
    if (status == DK_NORMAL_COMPLETION && item->held && *length != kUndefinedLength) *length += item->heldLength;
    return status;
}

// The encoded value length of an attribute (kUndefinedLength when undefined).
DK_STATUS valueLengthOf(DKI_MsgObj*, DKI_TagObj* node, const Params& p, uint64_t* length) {
    int vr = node->vr;
    if (pixelUndefined(node, p)) {
        *length = kUndefinedLength;
        return DK_NORMAL_COMPLETION;
    }
    if (DKI_IsTextVR(vr)) {
        // Each value after the first costs one backslash, then the sum is rounded up to even.
        // Three values of 11 bytes in total give 11 + 2 = 13, written as 14. writeTextValues has
        // to follow the same count.
        uint64_t n = node->valueLength + (node->valueCount > 1 ? uint64_t(node->valueCount - 1) : 0);
        *length = n + (n & 1);
        return DK_NORMAL_COMPLETION;
    }
    if (vr == DK_VR_SQ) {
        // The depth is tested before the items are entered, which also bounds the recursion of the
        // length calculation.
        if (DK_STATUS status = refuseTooDeep(node->tag, p.sequenceDepth + 1); status != DK_NORMAL_COMPLETION) return status;
        Params inner = p;
        ++inner.sequenceDepth;
        uint64_t sum = 0;
        for (DKI_ValueObj* v = node->values; v; v = v->next) {
            DKI_MsgObj* item = DKI_msgObjPtr(DKI_ItemIdOf(v));
            // An ID that leads to no object is skipped. writeSequence skips it too, and both must
            // do so or the announced length would not match the bytes written.
            if (!item) continue;
            uint64_t content = 0;
            DK_STATUS status = itemContentLength(item, inner, p.undefinedMode, &content);
            if (status != DK_NORMAL_COMPLETION) return status;
            // One item of undefined length leaves the sequence without a sum, so the remaining
            // items need no measuring.
            if (content == kUndefinedLength) {
                *length = kUndefinedLength;
                return DK_NORMAL_COMPLETION;
            }
            // Each item has an 8-byte header, and in undefined mode an 8-byte delimiter as well.
            // Items of 20 and 30 bytes make 28 + 38 = 66, or 36 + 46 = 82 with delimiters, to
            // which the sequence delimiter below adds 8 for 90.
            sum += 8 + content + (p.undefinedMode ? 8 : 0);
        }
        if (p.undefinedMode) sum += 8;
        *length = sum;
        return DK_NORMAL_COMPLETION;
    }
    // The undefined length must be caught before the padding below, which would round it up as if
    // it were an odd byte count.
    if (node->valueLength == kUndefinedLength) {
        *length = kUndefinedLength;
        return DK_NORMAL_COMPLETION;
    }
    // odd byte streams are padded with one zero byte
    *length = uint64_t{node->valueLength} + (node->valueLength & 1);
    return DK_NORMAL_COMPLETION;
}

// Adds up the encoded size of the attributes from start to end, both included. It leaves out the
// same attributes as the encoder, and one undefined value makes the whole total undefined. An
// object without attributes gives DK_MESSAGE_EMPTY, which callers may treat as a length of 0.
DK_STATUS lengthOf(DKI_MsgObj* msg, uint32_t start, uint32_t end, const Params& p, uint64_t* total) {
    *total = 0;
    DK_STATUS status = DKI_EnsureDecoded(msg, kUndefinedLength);
    if (status != DK_NORMAL_COMPLETION) return status;
    if (!msg->attributes->head) return DK_MESSAGE_EMPTY;
    Params run = p;
    for (CNode* n = msg->attributes->head; n; n = n->next) {
        DKI_TagObj* node = tagOf(n);
        if (node->tag < start) continue;
        // Stopping at the first tag past the end relies on the list being in ascending tag order.
        if (node->tag > end) break;
        if (!kept(node, p.kind)) continue;
        // The application's callback has to be attached before callbackLength runs, because that
        // step only asks nodes in state 'C'.
        if (p.app && node->vr >= DK_VR_OB && node->vr <= DK_VR_OF) DKI_AttachAppCallbackForTag(p.app, msg, node);
        // A group length element takes the same space whatever its number is, so a placeholder is
        // enough for measuring. The true number is worked out when the element is written.
        if (elementOf(node->tag) == 0 && (status = prepareGroupLength(msg, node, run)) != DK_NORMAL_COMPLETION)
            return status;
        if ((status = callbackLength(msg, node, run.encapsulated != 0)) != DK_NORMAL_COMPLETION) return status;
        // An attribute without values is left out entirely, header included, just as
        // encodeAttribute leaves it out.
        if (node->valueCount == 0) continue;
        uint64_t length = 0;
        if ((status = valueLengthOf(msg, node, run, &length)) != DK_NORMAL_COMPLETION) return status;
        if (length == kUndefinedLength) {
            *total = kUndefinedLength;
            return DK_NORMAL_COMPLETION;
        }
        *total += headerSize(node->vr, run.explicitVR) + length;
    }
    return DK_NORMAL_COMPLETION;
}

// Gives an empty group length element the value 0 so that it is counted. A value already there is
// kept, since only its size matters to the sum.
DK_STATUS prepareGroupLength(DKI_MsgObj* msg, DKI_TagObj* node, const Params& p) {
    if (node->valueCount == 0) {
        uint32_t zero = 0;
        DK_STATUS status = DKI_SetNodeValue(false, msg, node, DK_TYPE_ULONGINT, &zero);
        if (status != DK_NORMAL_COMPLETION) {
            DKlog(DKLOG_ERROR, "Error setting group length (%lx): %s", static_cast<unsigned long>(node->tag),
                  DK_Error_Message(status));
            return DK_SYSTEM_ERROR;
        }
    }
    (void)p;
    return DK_NORMAL_COMPLETION;
}

// Translates the state of a running encoding into the settings of the length calculation, so that
// lengths are worked out under the syntax in force at this moment. That syntax can change between
// the meta group and the data set.
Params paramsOf(const DK_EncodeRun& run, DKI_MsgObj* msg) {
    return Params{run.app,   run.syntax, run.explicitVR, run.encapsulated, run.nested,
                  DKI_IsEncapsulatedSyntax(msg->syntax), run.kind, run.undefinedMode, run.sequenceDepth};
}

// ---- output

DK_STATUS handOut(DK_EncodeRun& run, const unsigned char* block, uint32_t size, int remaining, bool isLast);

// Compressed output cannot tell how much is left, so remaining goes out as 0 from here on.
DK_STATUS output(DK_EncodeRun& run, const unsigned char* block, uint32_t size, int remaining, bool isLast) {
    // Bytes pass unchanged unless the syntax is the deflated one and the raw zone has ended.
    // FlushStreamBuffer must therefore empty the buffer before rawZone changes, or bytes would
    // take the wrong path.
    if (run.syntax != DEFLATED_EXPLICIT_LITTLE_ENDIAN || run.rawZone) return handOut(run, block, size, remaining, isLast);
    DK_STATUS status = DKI_deflate(&run.deflater, block, size, isLast, run.compressed);
    // A normal status before the last block means the compressor has nothing to hand out yet. The
    // last block goes on in any case, so that the receiver is told of the end.
    if (status == DK_NORMAL_COMPLETION && !isLast) return status;
    if (status != DK_DATA_AVAILABLE && status != DK_NORMAL_COMPLETION) return status;
    status = handOut(run, run.compressed.data(), static_cast<uint32_t>(run.compressed.size()), 0, isLast);
    // The compressed bytes are dropped after they are handed out, so the next round starts with an
    // empty vector and sends nothing twice.
    run.compressed.clear();
    return status;
}

DK_STATUS handOut(DK_EncodeRun& run, const unsigned char* block, uint32_t size, int remaining, bool isLast) {
    DK_STATUS status;
    void* data = const_cast<unsigned char*>(block);
    // A packer takes precedence over a file function, and a file function over a stream function.
    // Only the packer learns how much remains.
    if (run.packer) status = run.packer(run.sendContext, remaining, static_cast<int>(size), data, run.firstBlock, isLast);
    else if (run.fileFunction)
        status = run.fileFunction(run.fileName, run.userInfo, static_cast<int>(size), data, run.firstBlock, isLast);
    else
        status = run.streamFunction(run.objectId, run.userInfo, static_cast<int>(size), data, run.firstBlock, isLast);
    // Whatever failure the receiver reports, the encoding ends with this one status.
    if (status != DK_NORMAL_COMPLETION) return DK_CALLBACK_CANNOT_COMPLY;
    run.firstBlock = false;
    // Counts the bytes actually handed out. writeSequence adds the buffer fill to it to find a
    // position in the output, so it must grow only after a successful hand-out.
    run.written += size;
    return DK_NORMAL_COMPLETION;
}

// Makes space for n bytes in one piece, for writers that don't check as they go. A flush can leave
// one odd byte behind, so n may be at most the buffer size less one.
DK_STATUS room(DK_EncodeRun& run, uint32_t n) {
    if (run.size - run.fill >= n) return DK_NORMAL_COMPLETION;
    return FlushStreamBuffer(run, nullptr, 0, 0, false);
}

// Writes without a check for space, so the caller must have called room first. The same holds for
// put32.
void put16(DK_EncodeRun& run, uint16_t v) {
    unsigned char* p = run.buffer + run.fill;
    if (run.byteOrder == DK_BIG_ENDIAN) {
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
    } else {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
    }
    run.fill += 2;
}

// The halves are ordered here and the bytes of each half in put16. 0x12345678 goes out as 12 34 56
// 78 in big endian and as 78 56 34 12 in little endian.
void put32(DK_EncodeRun& run, uint32_t v) {
    if (run.byteOrder == DK_BIG_ENDIAN) {
        put16(run, static_cast<uint16_t>(v >> 16));
        put16(run, static_cast<uint16_t>(v));
    } else {
        put16(run, static_cast<uint16_t>(v));
        put16(run, static_cast<uint16_t>(v >> 16));
    }
}

// Needs no call to room: it fills the buffer to the brim, flushes and goes on, so n may be larger
// than the buffer.
DK_STATUS copyBytes(DK_EncodeRun& run, const unsigned char* data, uint32_t n) {
    while (n > 0) {
        if (run.fill == run.size) {
            DK_STATUS status = FlushStreamBuffer(run, nullptr, 0, 0, false);
            if (status != DK_NORMAL_COMPLETION) return status;
        }
        uint32_t take = run.size - run.fill < n ? run.size - run.fill : n;
        std::memcpy(run.buffer + run.fill, data, take);
        run.fill += take;
        data += take;
        n -= take;
    }
    return DK_NORMAL_COMPLETION;
}

// State of the unit-wise swap across the chunks of one value.
struct SwapState {
    unsigned char pending[8];
    int count = 0;
};

DK_STATUS writeValueBytes(DK_EncodeRun& run, const DKI_TagObj* node, const unsigned char* data, uint32_t n,
                          SwapState& swap, uint32_t remaining) {
    // The unit comes from the VR, or from the foreign VR code if the node has one. Bytes are
    // reversed within a unit and units keep their order.
    int unit = DKI_SwapUnit(node->vr, node->foreignVR);
    bool needSwap = unit > 1 && run.byteOrder != DKI_NativeOrder(node->vr);
    if (!needSwap) {
        uint32_t large = Cfg->LARGE_DATA_SIZE > 0 ? static_cast<uint32_t>(Cfg->LARGE_DATA_SIZE) : 200u;
        // Large data goes straight to the output function without being copied. That needs an even
        // chunk and an even fill, because an odd byte held back by the flush would otherwise end
        // up behind the data. All other chunks go through the buffer.
        if ((n >= large || n > run.size - run.fill) && (n % 2) == 0 && (run.fill % 2) == 0)
            return FlushStreamBuffer(run, data, n, static_cast<int>(remaining), false);
        return copyBytes(run, data, n);
    }
    uint32_t at = 0;
    // A unit begun by the previous chunk is finished first, since its bytes come before the rest.
    // If this chunk is too short to complete it, the bytes stay pending.
    while (swap.count > 0 && swap.count < unit && at < n) {
        swap.pending[swap.count++] = data[at++];
        if (swap.count == unit) {
            DK_STATUS status = room(run, static_cast<uint32_t>(unit));
            if (status != DK_NORMAL_COMPLETION) return status;
            for (int i = 0; i < unit; ++i) run.buffer[run.fill + i] = swap.pending[unit - 1 - i];
            run.fill += static_cast<uint32_t>(unit);
            swap.count = 0;
        }
    }
    while (n - at >= static_cast<uint32_t>(unit)) {
        // Space for at least one whole unit is needed so that each round makes progress. The flush
        // can leave one byte in the buffer, so the unit count is taken afterwards.
        if (run.size - run.fill < 2u * static_cast<uint32_t>(unit)) {
            DK_STATUS status = FlushStreamBuffer(run, nullptr, 0, 0, false);
            if (status != DK_NORMAL_COMPLETION) return status;
        }
        uint32_t units = (run.size - run.fill) / static_cast<uint32_t>(unit);
        uint32_t have = (n - at) / static_cast<uint32_t>(unit);
        if (have < units) units = have;
        unsigned char* to = run.buffer + run.fill;
        const unsigned char* from = data + at;
        // The 2-byte case has its own loop with no inner loop over the bytes of a unit. Both
        // branches do the same reversal.
        if (unit == 2) {
            for (uint32_t u = 0; u < units; ++u) {
                to[2 * u] = from[2 * u + 1];
                to[2 * u + 1] = from[2 * u];
            }
        } else {
            const uint32_t width = static_cast<uint32_t>(unit);
            for (uint32_t u = 0; u < units; ++u)
                for (uint32_t i = 0; i < width; ++i) to[width * u + i] = from[width * u + width - 1 - i];
        }
        run.fill += units * static_cast<uint32_t>(unit);
        at += units * static_cast<uint32_t>(unit);
    }
    while (at < n) swap.pending[swap.count++] = data[at++];
    return DK_NORMAL_COMPLETION;
}

DK_STATUS encodeItem(DKI_MsgObj* item, DK_EncodeRun& run);

DK_STATUS writeHeader(DK_EncodeRun& run, const DKI_TagObj* node, uint32_t length) {
    // 12 bytes cover the longest header form, so nothing below needs to check for space again.
    DK_STATUS status = room(run, 12);
    if (status != DK_NORMAL_COMPLETION) return status;
    // Group and element are written as two 16-bit numbers, so the group comes first in either byte
    // order. (0008,0016) is 08 00 16 00 in little endian, whereas a single 32-bit number would put
    // the element first.
    put16(run, groupOf(node->tag));
    put16(run, elementOf(node->tag));
    if (!run.explicitVR) {
        put32(run, length);
        return DK_NORMAL_COMPLETION;
    }
    // A node stored as UN with a foreign code shows that code to the reader. The length form below
    // still follows node->vr, so such a value gets the header layout of UN.
    const char* vr = node->vr == DK_VR_UN && node->foreignVR[0] ? node->foreignVR : DKI_VRcodeToASCII(node->vr);
    run.buffer[run.fill++] = static_cast<unsigned char>(vr[0]);
    run.buffer[run.fill++] = static_cast<unsigned char>(vr[1]);
    if (DKI_HasLongLength(node->vr)) {
        run.buffer[run.fill++] = 0;
        run.buffer[run.fill++] = 0;
        put32(run, length);
        return DK_NORMAL_COMPLETION;
    }
    // The short explicit form has only 16 bits for the length. 65535 still fits, while 65536 would
    // be cut to 0 and the reader would lose its place, so the encoding is given up.
    if (length > 65535) {
        DKlog(DKLOG_ERROR, "Tag 0x%8.8lX has a value length that exceeds the space available to an EXPLICIT value length",
              static_cast<unsigned long>(node->tag));
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    put16(run, static_cast<uint16_t>(length));
    return DK_NORMAL_COMPLETION;
}

DK_STATUS writeTextValues(DKI_MsgObj* msg, DKI_TagObj* node, DK_EncodeRun& run) {
    uint32_t written = 0;
    DK_STATUS status = DK_NORMAL_COMPLETION;
    // Values kept in a file are fetched one at a time, counted from 1, and released after copying,
    // so a long list never has to be in memory as a whole.
    if (node->state == 'F') {
        for (int i = 1; i <= node->valueCount && status == DK_NORMAL_COMPLETION; ++i) {
            if (i > 1 && (status = copyBytes(run, reinterpret_cast<const unsigned char*>("\\"), 1)) != DK_NORMAL_COMPLETION)
                break;
            DKI_ValueObj* v = nullptr;
            if ((status = DKI_GetFromFile(msg, node, &v, i)) != DK_NORMAL_COMPLETION) break;
            status = copyBytes(run, v->value, v->length);
            written += v->length + (i > 1 ? 1 : 0);
            // The release comes before the status is looked at again, so the value is given back
            // even when copying it failed.
            DKI_releaseValueObj(v);
        }
    } else {
        int i = 0;
        for (DKI_ValueObj* v = node->values; v && status == DK_NORMAL_COMPLETION; v = v->next, ++i) {
            if (i > 0) {
                if ((status = room(run, 1)) != DK_NORMAL_COMPLETION) break;
                run.buffer[run.fill++] = '\\';
                ++written;
            }
            if (v->length) status = copyBytes(run, v->value, v->length);
            written += v->length;
        }
    }
    // written counts values and separators, and an odd total gets one pad character of the VR.
    // This is the byte that valueLengthOf has already included in the header.
    if (status == DK_NORMAL_COMPLETION && (written & 1)) {
        unsigned char pad = static_cast<unsigned char>(DKI_VRPadChar(node->vr));
        status = copyBytes(run, &pad, 1);
    }
    return status;
}

DK_STATUS writeFixedValues(DKI_TagObj* node, DK_EncodeRun& run) {
    // Directory links take this path in two situations: while offsets are being collected, and
    // once they are known. In any other encoding the stored numbers go out unchanged.
    if (node->vr == DK_VR_UL && (run.collectOffsets || !run.recordOffsets.empty()) && DKI_IsDirLinkTag(node->tag)) {
        // links are item IDs in memory and byte offsets on disk
        for (DKI_ValueObj* v = node->values; v; v = v->next) {
            if (v->length < 4) continue;
            uint32_t id, offset = 0;
            std::memcpy(&id, v->value, 4);
            // While collecting, the offset stays 0 but takes the same four bytes. The records
            // therefore lie at the same positions when the real offsets are written. In that later
            // pass an ID without a recorded position ends the encoding.
            if (!run.collectOffsets && !DKI_DirOffsetOf(run, id, &offset)) {
                DKlog(DKLOG_ERROR, "Invalid Directory Record Offset %ld", static_cast<long>(id));
                return DK_INVALID_DIRECTORY_RECORD_OFFSET;
            }
            DK_STATUS status = room(run, 4);
            if (status != DK_NORMAL_COMPLETION) return status;
            put32(run, offset);
        }
        return DK_NORMAL_COMPLETION;
    }
    int width = DKI_VRWidth(node->vr);
    bool same = run.byteOrder == DKI_NativeOrder(node->vr);
    for (DKI_ValueObj* v = node->values; v; v = v->next) {
        // AT is kept from the plain copy even when the byte order fits, because its value in
        // memory is one 32-bit number whose halves would come out element first on a little-endian
        // machine.
        if (same && node->vr != DK_VR_AT) {
            DK_STATUS status = copyBytes(run, v->value, v->length);
            if (status != DK_NORMAL_COMPLETION) return status;
            continue;
        }
        // Reorders width bytes at a time, and one stored value may hold several such numbers. With
        // a width of 2, a value of 8 bytes gives four rounds.
        for (uint32_t at = 0; at + static_cast<uint32_t>(width) <= v->length; at += static_cast<uint32_t>(width)) {
            DK_STATUS status = room(run, static_cast<uint32_t>(width));
            if (status != DK_NORMAL_COMPLETION) return status;
            const unsigned char* p = v->value + at;
            if (node->vr == DK_VR_AT) {
                uint32_t tag;
                std::memcpy(&tag, p, 4);
                put16(run, static_cast<uint16_t>(tag >> 16));
                put16(run, static_cast<uint16_t>(tag));
            } else {
                for (int i = 0; i < width; ++i) run.buffer[run.fill + i] = p[width - 1 - i];
                run.fill += static_cast<uint32_t>(width);
            }
        }
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS writeByteStream(DKI_MsgObj* msg, DKI_TagObj* node, DK_EncodeRun& run) {
    SwapState swap;
    uint64_t total = 0;
    uint32_t expected = node->valueLength;
    DK_STATUS status = DK_NORMAL_COMPLETION;
    if (node->state == 'C') {
        int last = 0;
        // first is 1 for the opening call only, and the callback ends the loop by setting last.
        // The block that comes with last is still written.
        for (int first = 1; !last; first = 0) {
            uint32_t n = 0;
            void* data = nullptr;
            status = DKI_CallValueCallback(msg, node, DK_REQUEST_DATA, &n, &data, first, &last);
            if (status != DK_NORMAL_COMPLETION) {
                DKlog(DKLOG_ERROR, "Registered Callback returned %s", DK_Error_Message(status));
                return DK_CALLBACK_CANNOT_COMPLY;
            }
            // Block sizes are passed to the output functions as int, so a larger count could not
            // be represented there.
            if (n > 2147483647u) {
                DKlog(DKLOG_ERROR, "Callback returned length > %d", 2147483647);
                return DK_CALLBACK_CANNOT_COMPLY;
            }
            if (n && !data) return DK_CALLBACK_CANNOT_COMPLY;
            total += n;
            // With 1000 bytes expected and 400 delivered so far, 600 remain. The result is 0 when
            // the length is undefined or the callback has delivered as much as it announced, which
            // keeps the subtraction from wrapping around.
            uint32_t remaining = expected != kUndefinedLength && total < expected ? expected - static_cast<uint32_t>(total) : 0;
            if ((status = writeValueBytes(run, node, static_cast<unsigned char*>(data), n, swap, remaining)) !=
                DK_NORMAL_COMPLETION)
                return status;
        }
    } else {
        // A lambda that captures nothing can be passed as a plain function pointer, so what it
        // needs travels through the void pointer in this struct.
        struct Pass {
            DK_EncodeRun* run;
            const DKI_TagObj* node;
            SwapState* swap;
            uint64_t* total;
            uint32_t expected;
        } pass{&run, node, &swap, &total, expected};
        status = DKI_ForEachPiece(
            msg, node,
            [](void* c, const unsigned char* data, uint32_t n) -> DK_STATUS {
                auto* p = static_cast<Pass*>(c);
                *p->total += n;
                uint32_t remaining = *p->total < p->expected ? p->expected - static_cast<uint32_t>(*p->total) : 0;
                return writeValueBytes(*p->run, p->node, data, n, *p->swap, remaining);
            },
            &pass);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    // a unit cut short and an odd length are completed with zero bytes: no byte is lost
    if (swap.count > 0) {
        unsigned char rest[8] = {};
        std::memcpy(rest, swap.pending, static_cast<size_t>(swap.count));
        // The pending bytes are already in total, so they are taken off before being added again
        // as written. They go out in the order they arrived. With 2-byte units, AA BB CC becomes
        // BB AA CC, and the odd total of 3 then brings one zero byte.
        total -= static_cast<uint64_t>(swap.count);
        uint32_t keep = static_cast<uint32_t>(swap.count);
        swap.count = 0;
        if ((status = copyBytes(run, rest, keep)) != DK_NORMAL_COMPLETION) return status;
        total += keep;
    }
    if (total & 1) {
        unsigned char zero = 0;
        status = copyBytes(run, &zero, 1);
    }
    return status;
}

DK_STATUS writeSequence(DKI_MsgObj* msg, DKI_TagObj* node, DK_EncodeRun& run) {
    // Positions are noted only for the items of the directory record sequence of a DICOMDIR, and
    // only in the collecting pass.
    bool records = run.collectOffsets && msg->kind == DKI_KIND_DICOMDIR && node->tag == DK_TAG_DirectoryRecordSequence;
    // The depth is counted for everything written inside the items and must be taken back on each
    // way out, as the same run goes on to the attributes that follow.
    ++run.sequenceDepth;
    for (DKI_ValueObj* v = node->values; v; v = v->next) {
        DKI_MsgObj* item = DKI_msgObjPtr(DKI_ItemIdOf(v));
        if (!item) continue;
        // The item starts after all that was handed out plus what still waits in the buffer. With
        // 1000 bytes written and 24 in the buffer, its offset is 1024. It has to be taken before
        // encodeItem writes the item header.
        if (records) run.recordOffsets.emplace_back(item->id, static_cast<uint32_t>(run.written + run.fill));
        DK_STATUS status = encodeItem(item, run);
        if (status != DK_NORMAL_COMPLETION) {
            --run.sequenceDepth;
            return status;
        }
    }
    --run.sequenceDepth;
    // A sequence announced with an undefined length must be closed by the sequence delimiter
    // (FFFE,E0DD) of length 0, or the reader could not find its end.
    if (run.undefinedMode) {
        DK_STATUS status = room(run, 8);
        if (status != DK_NORMAL_COMPLETION) return status;
        put16(run, 0xFFFE);
        put16(run, 0xE0DD);
        put32(run, 0);
    }
    return DK_NORMAL_COMPLETION;
}

// Works out everything the header needs before writing any of it: group length value, final VR,
// callback, then length. The header goes out before the value, so a length found later could not
// be put in.
DK_STATUS encodeAttribute(DKI_MsgObj* msg, DKI_TagObj* node, DK_EncodeRun& run, bool ownEncapsulated) {
    Params p = paramsOf(run, msg);
    p.ownEncapsulated = ownEncapsulated;
    DK_STATUS status;
    if (elementOf(node->tag) == 0) {
        bool undefined = false;
        // The number is worked out again at each writing, because it depends on the syntax, the
        // output kind and the attributes that are left out. A value set earlier is overwritten.
        if ((status = DKI_SetGroupLength(msg, node, run.syntax, run.kind, run.undefinedMode, run.app, &undefined)) !=
            DK_NORMAL_COMPLETION)
            return status;
        // all bits set would be read as a length by other readers: no group length is better
        if (undefined && groupOf(node->tag) != 0x0002) return DK_NORMAL_COMPLETION;
    }
    bool undefinedPixels = pixelUndefined(node, p);
    // Encapsulated pixel data goes out as OB. The VR is changed in the node itself and before the
    // header is written, so header form, byte swapping and callback all see the same VR.
    if (undefinedPixels) node->vr = DK_VR_OB;
    if (run.app && node->vr >= DK_VR_OB && node->vr <= DK_VR_OF) DKI_AttachAppCallbackForTag(run.app, msg, node);
    if ((status = callbackLength(msg, node, run.encapsulated != 0)) != DK_NORMAL_COMPLETION) return status;
    if (node->valueCount == 0) return DK_NORMAL_COMPLETION;
    uint64_t length = 0;
    // In undefined mode the header needs no sum, so the whole tree below the sequence isn't
    // measured at each level.
    if (node->vr == DK_VR_SQ && run.undefinedMode) length = kUndefinedLength;
    else if ((status = valueLengthOf(msg, node, p, &length)) != DK_NORMAL_COMPLETION) return status;
    // The shortcut above skips valueLengthOf and with it its depth test, so the depth is tested
    // here, still ahead of the header.
    if (node->vr == DK_VR_SQ && (status = refuseTooDeep(node->tag, run.sequenceDepth + 1)) != DK_NORMAL_COMPLETION)
        return status;
    if ((status = writeHeader(run, node, static_cast<uint32_t>(length))) != DK_NORMAL_COMPLETION) return status;
    int vr = node->vr;
    if (DKI_IsTextVR(vr)) return writeTextValues(msg, node, run);
    if (DKI_IsFixedWidthVR(vr)) return writeFixedValues(node, run);
    if (vr == DK_VR_SQ) return writeSequence(msg, node, run);
    return writeByteStream(msg, node, run);
}

DK_STATUS encodeItem(DKI_MsgObj* item, DK_EncodeRun& run) {
    uint32_t length = kUndefinedLength;
    DK_STATUS status;
    // With defined lengths the item is measured first and then written, because its header comes
    // before its content.
    if (!run.undefinedMode) {
        Params p = paramsOf(run, item);
        uint64_t content = 0;
        if ((status = itemContentLength(item, p, false, &content)) != DK_NORMAL_COMPLETION) return status;
        length = static_cast<uint32_t>(content);
    }
    if ((status = room(run, 8)) != DK_NORMAL_COMPLETION) return status;
    put16(run, 0xFFFE);
    put16(run, 0xE000);
    put32(run, length);
    // The old value is put back instead of false, since this item may itself lie within another
    // one. While nested is set, DKI_EncodeObject writes no preamble and leaves the syntax alone.
    bool wasNested = run.nested;
    run.nested = true;
    status = DKI_EncodeObject(item, 0, 0xFFFFFFFFu, run);
    run.nested = wasNested;
    if (status == DK_MESSAGE_EMPTY) status = DK_NORMAL_COMPLETION;
    if (status != DK_NORMAL_COMPLETION) return status;
    if (item->held) {
        // Held bytes are copied as they are, with no decoding. They can only be read back if they
        // were encoded in the very syntax now being written.
        if (item->heldSyntax != run.syntax) {
            DKlog(DKLOG_ERROR, "Transfer syntax of saved stream data does not match transfer syntax of object being streamed.");
            return DK_INVALID_TRANSFER_SYNTAX;
        }
        if ((status = copyBytes(run, item->held, item->heldLength)) != DK_NORMAL_COMPLETION) return status;
    }
    // The item delimiter (FFFE,E00D) comes after the held bytes, as they still belong to the item.
    if (run.undefinedMode) {
        if ((status = room(run, 8)) != DK_NORMAL_COMPLETION) return status;
        put16(run, 0xFFFE);
        put16(run, 0xE00D);
        put32(run, 0);
    }
    return DK_NORMAL_COMPLETION;
}

bool printable(const char* prefix) {
    for (int i = 0; i < 4; ++i)
        if (!std::isprint(static_cast<unsigned char>(prefix[i]))) return false;
    return true;
}

} // namespace

// The syntax number is set only once its parameters were found, so a failed lookup leaves
// run.syntax as it was.
DK_STATUS DKI_SetRunSyntax(DK_EncodeRun& run, int syntax) {
    DK_STATUS status = DKI_GetSyntaxParmsForEnum(syntax, &run.explicitVR, &run.byteOrder, &run.encapsulated);
    if (status != DK_NORMAL_COMPLETION) return status;
    run.syntax = syntax;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS FlushStreamBuffer(DK_EncodeRun& run, const unsigned char* direct, uint32_t directSize, int remaining,
                            bool isLast) {
    // Blocks leave with an even size. With 7 bytes in the buffer 6 go out, and the seventh moves
    // to the front to be joined by what follows.
    bool held = (run.fill & 1) != 0;
    uint32_t n = held ? run.fill - 1 : run.fill;
    // An empty buffer is normally not sent. At the end it is, as a block of size 0, because the
    // receiver must see isLast even when nothing is left.
    if (n > 0 || (isLast && !direct)) {
        // When data follows directly, the buffered bytes go first. What remains after them is the
        // direct block plus all that comes behind it, and the mark for the end is left to the
        // direct block.
        DK_STATUS status = output(run, run.buffer, n, direct ? remaining + static_cast<int>(directSize) : remaining,
                                  isLast && !direct);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    // The byte is moved only after the block went out, because buffer[0] is part of that block.
    if (held) run.buffer[0] = run.buffer[run.fill - 1];
    run.fill = held ? 1 : 0;
    if (!direct) return DK_NORMAL_COMPLETION;
    // A held byte belongs in front of the direct data but can't be joined to it without copying,
    // so callers must come with an even fill and an even size.
    if (run.fill != 0 || (directSize & 1)) {
        DKlog(DKLOG_ERROR, "Internal error: Odd length buffer passed to FlushStreamBuffer: %ld, %ld %ld",
              static_cast<long>(run.fill), static_cast<long>(directSize), static_cast<long>(remaining));
        return DK_SYSTEM_ERROR;
    }
    return output(run, direct, directSize, remaining, isLast);
}

DK_STATUS DKI_EncodeObject(DKI_MsgObj* msg, uint32_t startTag, uint32_t endTag, DK_EncodeRun& run) {
    DK_STATUS status = DKI_EnsureDecoded(msg, kUndefinedLength);
    if (status != DK_NORMAL_COMPLETION) return status;
    bool ownEncapsulated = DKI_IsEncapsulatedSyntax(msg->syntax);
    if (!msg->attributes->head) return DK_MESSAGE_EMPTY;
    // Only the outermost object of a file or DICOMDIR has a preamble. It goes out whatever
    // startTag is, since the tag range is looked at later.
    if ((msg->kind == DKI_KIND_FILE || msg->kind == DKI_KIND_DICOMDIR) && !run.nested && msg->file) {
        if ((status = room(run, 132)) != DK_NORMAL_COMPLETION) return status;
        std::memcpy(run.buffer + run.fill, msg->file->preamble, 128);
        std::memcpy(run.buffer + run.fill + 128, msg->file->prefix, 4);
        run.fill += 132;
        const char* p = msg->file->prefix;
        // Another prefix is written just as it stands, and the log only gets a warning. Characters
        // that can't be printed are shown as hex.
        if (std::memcmp(p, "DICM", 4) != 0) {
            const char* name = msg->file->name ? msg->file->name : "";
            if (printable(p))
                DKlog(DKLOG_T8, "Warning:  Writing invalid DICOM file prefix '%c%c%c%c' in '%s'", p[0], p[1], p[2], p[3], name);
            else
                DKlog(DKLOG_T8, "Warning:  Writing invalid DICOM file prefix '%X%X%X%X' in '%s'", static_cast<unsigned char>(p[0]),
                      static_cast<unsigned char>(p[1]), static_cast<unsigned char>(p[2]), static_cast<unsigned char>(p[3]), name);
        }
        // the preamble goes out in one block with the meta group that follows it: a writer that
        // makes a system call a block makes one fewer
    }
    for (CNode* n = msg->attributes->head; n; n = n->next) {
        DKI_TagObj* node = tagOf(n);
        if (node->tag < startTag) continue;
        if (node->tag > endTag) break;
        // The meta group is exempt from the export switches. The kept test applies to all other
        // groups.
        bool keepIt = groupOf(node->tag) == 0x0002 ? true : kept(node, run.kind);
        if (!keepIt) continue;
        // The meta group has a syntax of its own, and the syntax of the data set takes over at the
        // first attribute beyond group 0002 that is written. The switch happens before that
        // attribute is encoded and only once, as the flag is cleared.
        if (run.pendingSwitch && groupOf(node->tag) > 0x0002 && !run.nested) {
            run.pendingSwitch = false;
            run.syntax = run.pendingSyntax;
            run.explicitVR = run.pendingExplicitVR;
            run.byteOrder = run.pendingByteOrder;
            run.encapsulated = run.pendingEncapsulated;
        }
        if (run.rawZone && !run.nested && node->tag > 0x0003FFFFu) {
            // what lies before the data set leaves uncompressed
            if ((status = FlushStreamBuffer(run, nullptr, 0, 0, false)) != DK_NORMAL_COMPLETION) return status;
            // The flag may fall only after the flush, since output reads it to decide on
            // compression. run.syntax may already be the deflated one at that point, and rawZone
            // alone keeps the buffered bytes uncompressed.
            run.rawZone = false;
        }
        if ((status = encodeAttribute(msg, node, run, ownEncapsulated)) != DK_NORMAL_COMPLETION) return status;
    }
    return DK_NORMAL_COMPLETION;
}

// Measures without writing, under the same rules as the encoder. The preamble of a file isn't part
// of the result, and an object without attributes gives DK_MESSAGE_EMPTY instead of a length.
DK_STATUS DKI_StreamLength(DKI_AppObj* app, DKI_MsgObj* msg, uint32_t startTag, uint32_t endTag, uint32_t* length,
                           int syntax, DKI_OutputKind kind, bool undefinedMode) {
    Params p{app, syntax, 0, 0, false, DKI_IsEncapsulatedSyntax(msg->syntax), kind, undefinedMode};
    int order;
    if (DKI_GetSyntaxParmsForEnum(syntax, &p.explicitVR, &order, &p.encapsulated) != DK_NORMAL_COMPLETION)
        return DK_INVALID_TRANSFER_SYNTAX;
    uint64_t total = 0;
    DK_STATUS status = lengthOf(msg, startTag, endTag, p, &total);
    if (status != DK_NORMAL_COMPLETION) return status;
    if (total != kUndefinedLength && msg->held) {
        // Held bytes have their size only in the syntax they were encoded in, so a length for
        // another syntax can't be given.
        if (msg->heldSyntax != syntax) {
            DKlog(DKLOG_ERROR, "Transfer syntax of saved data does not match transfer syntax to determine length for.");
            return DK_SYSTEM_ERROR;
        }
        total += msg->heldLength;
    }
    *length = total >= kUndefinedLength ? kUndefinedLength : static_cast<uint32_t>(total);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_SetGroupLength(DKI_MsgObj* msg, DKI_TagObj* node, int syntax, int destination, bool undefinedMode,
                             DKI_AppObj* app, bool* undefined) {
    if (undefined) *undefined = false;
    uint16_t group = groupOf(node->tag);
    uint32_t sum = 0;
    // When the export drops the attributes of a private group, the sum stays 0 and none of them is
    // measured.
    bool privateLeftOut = DKI_IsPrivateGroup(group) &&
                          ((destination == kOutputMedia && !Cfg->EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA) ||
                           (destination == kOutputNetwork && !Cfg->EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK));
    if (!privateLeftOut) {
        Params p{app, syntax, 0, 0, false, DKI_IsEncapsulatedSyntax(msg->syntax),
                 static_cast<DKI_OutputKind>(destination), undefinedMode};
        int order;
        if (DKI_GetSyntaxParmsForEnum(syntax, &p.explicitVR, &order, &p.encapsulated) != DK_NORMAL_COMPLETION)
            return DK_INVALID_TRANSFER_SYNTAX;
        uint64_t total = 0;
        // The range starts at element 1, because a group length counts what follows it and not
        // itself. For group 0008 it runs from 0x00080001 to 0x0008FFFF.
        uint32_t first = (uint32_t{group} << 16) | 1, last = (uint32_t{group} << 16) | 0xFFFF;
        for (CNode* n = msg->attributes->head; n; n = n->next) {
            DKI_TagObj* a = tagOf(n);
            if (a->tag < first) continue;
            if (a->tag > last) break;
            // These attributes are dropped from the output as well. If they were counted, the
            // group length would lead a reader past the end of the group.
            if (a->vr == DK_VR_UN && !a->foreignVR[0] && ((destination == kOutputMedia && !Cfg->EXPORT_UN_VR_TO_MEDIA) ||
                                      (destination == kOutputNetwork && !Cfg->EXPORT_UN_VR_TO_NETWORK)))
                continue;
            DK_STATUS status = callbackLength(msg, a, p.encapsulated != 0);
            if (status != DK_NORMAL_COMPLETION) return status;
            if (a->valueCount == 0) continue;
            uint64_t length = 0;
            if ((status = valueLengthOf(msg, a, p, &length)) != DK_NORMAL_COMPLETION) return status;
            if (length == kUndefinedLength) {
                total = kUndefinedLength;
                break;
            }
            total += headerSize(a->vr, p.explicitVR) + length;
        }
        sum = total >= kUndefinedLength ? kUndefinedLength : static_cast<uint32_t>(total);
        // The node keeps its old value in this case, and the caller decides what to do. A caller
        // that passes no flag gets the undefined length stored as the value.
        if (sum == kUndefinedLength && undefined) {
            *undefined = true;
            return DK_NORMAL_COMPLETION;
        }
    }
    DK_STATUS status = DKI_SetNodeValue(false, msg, node, DK_TYPE_ULONGINT, &sum);
    // An element whose VR can't take the number doesn't stop the encoding and stays as it is.
    if (status == DK_INCOMPATIBLE_VR || status == DK_INVALID_VALUE_FOR_VR) return DK_NORMAL_COMPLETION;
    return status;
}

namespace {

// The work buffer of a thread's encodings, kept from one to the next: a receiver writes a file for
// every image it takes, and took and gave back one each time under the allocator's shared lock.
// One encoding inside another (from a stream function) takes a buffer of its own.
struct KeptWorkBuffer {
    unsigned char* bytes = nullptr;
    uint32_t size = 0;
    // Set while an encoding uses the buffer. Without it, an encoding started from within a stream
    // function would overwrite bytes the outer one has not yet sent.
    bool busy = false;
    ~KeptWorkBuffer() { std::free(bytes); }
};
thread_local KeptWorkBuffer t_workBuffer;

} // namespace

// Runs one encoding from start to end: provides the buffer, encodes the range, flushes with the
// end mark and closes the compressor. A buffer passed in stays the caller's, and run.buffer is
// null again on return.
DK_STATUS DKI_RunEncoding(DKI_MsgObj* msg, uint32_t startTag, uint32_t endTag, DK_EncodeRun& run, uint32_t bufferSize,
                          unsigned char* buffer) {
    // every byte is written before it goes out: a pooled buffer would be zeroed for nothing when freed
    KeptWorkBuffer& kept = t_workBuffer;
    const bool keptOne = !buffer && !kept.busy;
    // The kept buffer is replaced only when another size is asked for. If the allocation fails its
    // size becomes 0, so a later call tries again.
    if (keptOne && kept.size != bufferSize) {
        std::free(kept.bytes);
        kept.bytes = static_cast<unsigned char*>(std::malloc(bufferSize));
        kept.size = kept.bytes ? bufferSize : 0;
    }
    run.buffer = buffer ? buffer
                 : keptOne ? kept.bytes
                           : static_cast<unsigned char*>(DKI_allocMemory(bufferSize, false));
    if (!run.buffer) return DK_SYSTEM_ERROR;
    // Clears the busy mark on each way out of the function, an exception included. If it stayed
    // set, this thread would never use its kept buffer again.
    struct Held {
        KeptWorkBuffer* kept;
        ~Held() {
            if (kept) kept->busy = false;
        }
    } held{keptOne ? &kept : nullptr};
    if (keptOne) kept.busy = true;
    run.size = bufferSize;
    // The raw zone applies only if the range begins below the limit. A range that starts in the
    // data set is compressed from its first byte.
    run.rawZone = startTag < run.rawZoneBelow;
    DK_STATUS status = DKI_EncodeObject(msg, startTag, endTag, run);
    // The end mark is sent only after a complete encoding, so a receiver never sees isLast for an
    // object that broke off.
    if (status == DK_NORMAL_COMPLETION) status = FlushStreamBuffer(run, nullptr, 0, 0, true);
    // The compressor is closed after a failed encoding too, and the first error is the one
    // reported.
    DK_STATUS ended = DKI_deflateEnd(&run.deflater);
    if (status == DK_NORMAL_COMPLETION) status = ended;
    run.compressed.clear();
    // Only a buffer taken from the pool for this run goes back to it. The kept one stays with the
    // thread and a caller's buffer isn't touched.
    if (!buffer && !keptOne) DKI_freeMemory(run.buffer);
    run.buffer = nullptr;
    return status;
}

uint32_t DKI_WorkBufferSize() {
    uint32_t size = Cfg->WORK_BUFFER_SIZE > 0 ? static_cast<uint32_t>(Cfg->WORK_BUFFER_SIZE) : 28672u;
    // The size is even and at least 64, so a full buffer can leave in one block with no byte held
    // back. A setting of 1001 gives 1000, and 10 gives 64.
    return size < 64 ? 64 : (size & ~1u);
}

} // namespace dicora

using namespace dicora;

extern "C" DK_STATUS DK_Message_To_Stream(int msgID, uint32_t startTag, uint32_t endTag, TRANSFER_SYNTAX syntax,
                                          void* userInfo, DK_StreamFunction function) {
    return DKI_StartedBoundary("DK_Message_To_Stream", [&]() -> DK_STATUS {
        if (!function) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        DK_EncodeRun run;
        DK_STATUS status = DKI_SetRunSyntax(run, syntax);
        if (status != DK_NORMAL_COMPLETION) return status;
        run.objectId = msgID;
        // This kind leaves UN and private attributes in the output, while group lengths follow the
        // network switch.
        run.kind = kOutputStream;
        run.streamFunction = function;
        run.userInfo = userInfo;
        run.undefinedMode = Cfg->EXPORT_UNDEFINED_LENGTH_SQ != 0;
        return DKI_RunEncoding(msg, startTag, endTag, run, DKI_WorkBufferSize());
    });
}

extern "C" DK_STATUS DK_Get_Stream_Length(int msgID, uint32_t startTag, uint32_t endTag, unsigned long* length,
                                          TRANSFER_SYNTAX syntax) {
    return DKI_StartedBoundary("DK_Get_Stream_Length", [&]() -> DK_STATUS {
        if (!length) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        int e, o, c;
        // The three results aren't used. The call only rejects an unknown syntax before any
        // measuring begins.
        if (DKI_GetSyntaxParmsForEnum(syntax, &e, &o, &c) != DK_NORMAL_COMPLETION) return DK_INVALID_TRANSFER_SYNTAX;
        bool undefinedMode = msg->kind == DKI_KIND_DICOMDIR ? Cfg->EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR != 0
                                                            : Cfg->EXPORT_UNDEFINED_LENGTH_SQ != 0;
        // The length is worked out in 32 bits, but the caller gets an unsigned long, which can be
        // wider. The undefined length is therefore turned into all bits set in the caller's type
        // and not just copied.
        uint32_t n = 0;
        DK_STATUS status = DKI_StreamLength(nullptr, msg, startTag, endTag, &n, syntax, kOutputStream, undefinedMode);
        if (status != DK_NORMAL_COMPLETION) return status;
        *length = n == kUndefinedLength ? static_cast<unsigned long>(-1) : n;
        return DK_NORMAL_COMPLETION;
    });
}

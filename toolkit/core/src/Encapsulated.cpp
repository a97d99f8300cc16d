// Encapsulated pixel data: frame-by-frame writing (offset table, fragments, delimiter) and
// frame-by-frame reading through the message's decompressor.
#include "Config.h"
#include "DkTags.h"
#include "Library.h"
#include "Log.h"
#include "Message.h"
#include "Portability.h"
#include "Values.h"
#include "VrSyntax.h"

#include <cstring>
#include <vector>

// One object per message, held in msg->encap and used for either writing or reading. A first read
// replaces it, and so does the first frame written with CREATE_OFFSET_TABLE on, so a
// frame-by-frame read and a frame-by-frame write cannot be interleaved on one message.
struct DKI_EncapContext {
    // writing
    std::vector<uint32_t> offsets;
    // Bytes of fragment items stored so far, headers and padding included, which is also the
    // offset of the next frame. A 5-byte fragment adds 14: 8 for the header and 6 for the padded
    // data.
    uint32_t runningTotal = 0;
    int frameCount = 0;
    // True only while the offset table is being stored; DKI_EncapBeingWritten reports it to code
    // that runs during that call.
    bool beingWritten = false;
    // reading
    std::vector<unsigned char> gathered; // the value, when it is not held in memory
    // A borrowed stretch of the value, pointing either into the attribute's value objects or into
    // `gathered`. It is kept from one frame call to the next, so the values must not be released
    // or changed while frames are still being read.
    struct Segment {
        const unsigned char* data;
        uint32_t length;
    };
    std::vector<Segment> segments;
    struct Fragment {
        uint64_t offset; // of the data, in value bytes
        uint32_t length;
        uint32_t headerOffset; // of the item header, from the first byte after the offset table item
    };
    std::vector<Fragment> fragments;
    // Frame offsets as read from the value; empty when the table item has length zero.
    std::vector<uint32_t> table;
    std::vector<std::vector<size_t>> frames; // fragment indices per frame
    size_t nextFrame = 0;
    // Set once the last frame has been handed over completely; a further "next" call then gives
    // DK_NO_MORE_VALUES.
    bool endOfData = false;
};

namespace dicora {

// Read by photometricUpdate: while it is false, the Photometric Interpretation is left alone after
// decompression.
bool g_standardDecompressorUsed = false;

namespace {

// Tag bytes in the order they are stored. An item header is these four bytes followed by a 32-bit
// little-endian length.
constexpr unsigned char kItemTag[4] = {0xFE, 0xFF, 0x00, 0xE0};
constexpr unsigned char kDelimiter[8] = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};

// Writes byte by byte, so the result does not depend on the host's byte order and p needs no
// alignment. The value 14 becomes 0E 00 00 00.
void putLE32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t getLE32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Any lookup failure gives the fallback, so callers cannot tell a missing attribute from an
// unreadable one.
int intOf(DKI_MsgObj* msg, uint32_t tag, int fallback) {
    int value = fallback;
    DKI_TagObj* node;
    if (DKI_GetAttribute(true, msg, tag, DK_TYPE_INT, 4, &value, &node) != DK_NORMAL_COMPLETION) return fallback;
    return value;
}

// Shared entry test for writing and closing. The caller may use msg and node only after
// DK_NORMAL_COMPLETION, since an early return can leave node unset. OW passes as well as OB,
// because the change to OB comes only with the first fragment.
DK_STATUS commonChecks(int msgID, uint32_t tag, DKI_MsgObj** msg, DKI_TagObj** node) {
    *msg = DKI_msgObjPtr(msgID);
    if (!*msg) return DK_INVALID_MESSAGE_ID;
    DK_STATUS status = DKI_GetTagInformation(*msg, tag, "", node);
    if (status != DK_NORMAL_COMPLETION) return status;
    if ((*node)->vr != DK_VR_OB && (*node)->vr != DK_VR_OW) return DK_INCOMPATIBLE_VR;
    if (!DKI_ObjectIsEncapsulated(*msg)) return DK_INVALID_TRANSFER_SYNTAX;
    return DK_NORMAL_COMPLETION;
}

// Builds the complete table item from the offsets known so far: an 8-byte header plus 4 bytes per
// frame. Three frames give 20 bytes with a length field of 12. It is rebuilt in full for each
// frame, because both the length and the entries change.
std::vector<unsigned char> tableItem(const DKI_EncapContext* ctx) {
    std::vector<unsigned char> item(8 + ctx->offsets.size() * 4);
    std::memcpy(item.data(), kItemTag, 4);
    putLE32(item.data() + 4, static_cast<uint32_t>(ctx->offsets.size() * 4));
    for (size_t i = 0; i < ctx->offsets.size(); ++i) putLE32(item.data() + 8 + i * 4, ctx->offsets[i]);
    return item;
}

// Sends bytes to wherever the value lives: state 'F' goes to a file, 'C' to the application's
// callback, anything else to the value list in memory. Headers, data, padding and the closing
// delimiter all pass through here, so the three kinds of storage receive the same byte sequence.
DK_STATUS appendStored(DKI_MsgObj* msg, DKI_TagObj* node, const void* data, uint32_t length, bool set, bool last) {
    if (node->state == 'F') return DKI_PutToFile(msg, node, data, length, false, false, false);
    if (node->state == 'C') {
        node->valueCount = 1;
        // The undefined-length marker is not a byte count, so it has to become 0 before lengths
        // are added to it.
        if (node->valueLength == kUndefinedLength) node->valueLength = 0;
        node->valueLength += length;
        uint32_t n = length;
        void* d = const_cast<void*>(data);
        int lastFlag = last ? 1 : 0;
        DK_STATUS status = DKI_CallValueCallback(msg, node, DK_PROVIDING_DATA, &n, &d, set ? 1 : 0, &lastFlag);
        // Whatever error the callback returns, the caller sees the single code
        // DK_CALLBACK_CANNOT_COMPLY.
        return status == DK_NORMAL_COMPLETION ? status : DK_CALLBACK_CANNOT_COMPLY;
    }
    return DKI_StoreValueData(msg, node, data, length, false, last, false, DKI_NativeOrder(node->vr), true);
}

// Makes the offset table item the attribute's first value.
DK_STATUS storeTable(DKI_MsgObj* msg, DKI_TagObj* node, const std::vector<unsigned char>& item, bool firstFrame) {
    uint32_t n = static_cast<uint32_t>(item.size());
    if (node->state == 'F') return DKI_PutToFile(msg, node, item.data(), n, true, !firstFrame, false);
    if (node->state == 'C') {
        // For the first frame the table is ordinary leading data. For later frames the callback
        // already has an older table, so it receives the whole new item under
        // DK_PROVIDING_FRAGMENT_REPLACEMENT instead.
        if (firstFrame) return appendStored(msg, node, item.data(), n, true, false);
        uint32_t length = n;
        void* data = const_cast<unsigned char*>(item.data());
        int last = 0;
        DK_STATUS status =
            DKI_CallValueCallback(msg, node, DK_PROVIDING_FRAGMENT_REPLACEMENT, &length, &data, 1, &last);
        return status == DK_NORMAL_COMPLETION ? status : DK_CALLBACK_CANNOT_COMPLY;
    }
    if (firstFrame || !node->values) {
        return DKI_StoreValueData(msg, node, item.data(), n, firstFrame, false, false, DKI_NativeOrder(node->vr), true);
    }
    // The new table is 4 bytes longer than the old one, so it cannot be written in place. A fresh
    // value object takes the head of the list and the fragments behind it stay linked as they are.
    DKI_ValueObj* old = node->values;
    DKI_ValueObj* fresh = DKI_newValueObj(n);
    if (!fresh) return DK_SYSTEM_ERROR;
    std::memcpy(fresh->value, item.data(), n);
    fresh->next = old->next;
    node->values = fresh;
    // lastValue and the read cursor may both point at the old head, which is released below; left
    // unchanged they would dangle.
    if (node->lastValue == old) node->lastValue = fresh;
    // Only the table's share of the length changes. Going from one frame to two, the item grows
    // from 12 to 16 bytes and the total rises by 4.
    node->valueLength = node->valueLength - old->length + n;
    if (node->cursor.current == old) node->cursor.current = fresh;
    DKI_releaseValueObj(old);
    return DK_NORMAL_COMPLETION;
}

// A compressor may mark the message with the coded form after a frame (YBR_RCT for RGB, ...);
// the frames after the first are still given in the form the first was.
void keepSourceForm(DKI_MsgObj* msg, bool next) {
    // Has the size of the stored field, so the memcpy below can copy the whole array, terminator
    // included.
    char text[sizeof msg->sourcePhotometric] = "";
    DKI_TagObj* node;
    if (DKI_GetAttribute(true, msg, DK_TAG_PhotometricInterpretation, DK_TYPE_STRING, sizeof text, text, &node) !=
        DK_NORMAL_COMPLETION)
        text[0] = '\0';
    // The first frame records the current form. A later frame does so too when nothing was
    // recorded, for instance because the attribute was missing at the first frame.
    if (!next || !msg->sourcePhotometric[0]) {
        std::memcpy(msg->sourcePhotometric, text, sizeof text);
        return;
    }
    // If the first frame was RGB and the compressor then set YBR_RCT, the attribute goes back to
    // RGB before the next frame is compressed.
    if (std::strcmp(text, msg->sourcePhotometric) != 0)
        DKI_SetValueByObject(false, msg, DK_TAG_PhotometricInterpretation, DK_TYPE_STRING, msg->sourcePhotometric);
}

// Writes one frame per call. It pulls pieces from the provider until the provider sets `last`,
// passes each through the compressor if there is one, and stores each non-empty result as a
// fragment. With `next` false the old value is replaced; with `next` true the frame is added
// behind the existing ones.
DK_STATUS writeFrames(bool next, int msgID, uint32_t tag, void* userData, DK_ValueProvider provider) {
    DKI_MsgObj* msg;
    DKI_TagObj* node;
    DK_STATUS status = commonChecks(msgID, tag, &msg, &node);
    if (status != DK_NORMAL_COMPLETION) return status;
    if (!provider) return DK_NULL_POINTER_PARM;
    void* context = nullptr;
    bool taken = false, written = false;
    int last = 0;
    unsigned int outLength = 0;
    void* out = nullptr;
    // Without a compressor the pieces are stored as given, so the provider must supply data
    // already coded for the transfer syntax, and each piece becomes a fragment of its own.
    DK_CompressionCallback compressor = msg->compressor;
    if (compressor) keepSourceForm(msg, next);
    for (int first = 1; !last; first = 0) {
        int length = 0;
        void* data = nullptr;
        status = DKI_NextProvidedPiece(provider, msg, node, msgID, tag, first, userData, taken, &length, &data, &last);
        if (status != DK_NORMAL_COMPLETION) return status;
        if (length == 0) continue;
        // The old value is dropped only when the first data has arrived, so a provider that fails
        // at once or gives nothing leaves it in place.
        if (!taken && !next) {
            DKI_FreeAttributeValues(msg, node, true, false);
            // The choice of file storage rests on the length of this first piece alone, not on the
            // frame's total. Values held by a callback stay with the callback.
            if (node->state != 'C' && length >= msg->largeThreshold && msg->largeStore == 'F') node->state = 'F';
        }
        taken = true;
        const void* piece = data;
        uint32_t pieceLength = static_cast<uint32_t>(length);
        if (compressor) {
            outLength = 0;
            out = nullptr;
            status = compressor(msgID, &context, pieceLength, data, &outLength, &out, first, last, 0);
            if (status != DK_NORMAL_COMPLETION) {
                // The last argument set to 1 asks the compressor to finish with its context. Its
                // result is not looked at, because the error already in `status` is the one to
                // report.
                compressor(msgID, &context, 0, nullptr, &outLength, &out, 0, 1, 1);
                return status;
            }
            piece = out;
            pieceLength = outLength;
        }
        // A compressor may take input and return nothing yet. Such a piece makes no fragment, and
        // `written` rather than the provider's `first` decides which fragment opens the frame.
        if (pieceLength > 0) {
            status = DKI_AddEncapsulatedFragment(msg, node, piece, pieceLength, !written, last != 0, next);
            if (status != DK_NORMAL_COMPLETION) return status;
            written = true;
        }
    }
    if (compressor) {
        status = compressor(msgID, &context, outLength, out, &outLength, &out, next && written ? 0 : 1, 1, 1);
        if (status != DK_NORMAL_COMPLETION) {
            compressor(msgID, &context, 0, nullptr, &outLength, &out, 0, 1, 1);
            return status;
        }
    }
    return DK_NORMAL_COMPLETION;
}

} // namespace

// The pointer is cleared because other functions test it: after this, a "next" read gives
// DK_NO_FRAGMENT_STARTED.
void DKI_FreeEncapContext(DKI_MsgObj* msg) {
    delete msg->encap;
    msg->encap = nullptr;
}

bool DKI_EncapBeingWritten(DKI_MsgObj* msg) { return msg->encap && msg->encap->beingWritten; }

// Stores one fragment as header, data and optional pad byte. The first fragment of a frame also
// brings the offset table up to date beforehand, so the table item is in place ahead of the first
// fragment. `append` tells that earlier frames exist and must be kept.
DK_STATUS DKI_AddEncapsulatedFragment(DKI_MsgObj* msg, DKI_TagObj* node, const void* data, uint32_t length,
                                      bool firstFragment, bool last, bool append) {
    DK_STATUS status;
    if (firstFragment) {
        // encapsulated Pixel Data is OB, also where the caller made it OW for 16-bit samples
        if (!append) {
            node->valueCount = 0;
            node->vr = DK_VR_OB;
        }
        if (Cfg->CREATE_OFFSET_TABLE) {
            if (!append || !msg->encap) {
                DKI_FreeEncapContext(msg);
                msg->encap = new DKI_EncapContext();
                // Offsets count from the first byte after the table item, so the first frame is at
                // 0 however long the table becomes.
                msg->encap->offsets.push_back(0);
            } else {
                // If frame one was a single 5-byte fragment, runningTotal is 14 here and the table
                // becomes 0, 14.
                msg->encap->offsets.push_back(msg->encap->runningTotal);
            }
            ++msg->encap->frameCount;
            msg->encap->beingWritten = true;
            status = storeTable(msg, node, tableItem(msg->encap), !append);
            // Lowered before the status is tested, so that a failed store does not leave the flag
            // raised.
            msg->encap->beingWritten = false;
            if (status != DK_NORMAL_COMPLETION) return status;
        } else if (!append) {
            // Without an offset table the value still has to begin with a table item, here of
            // length zero; buildContext takes the first item for the table and would otherwise
            // swallow the first fragment.
            unsigned char empty[8] = {0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0};
            if ((status = storeTable(msg, node, std::vector<unsigned char>(empty, empty + 8), true)) != DK_NORMAL_COMPLETION)
                return status;
        }
    }
    // an odd fragment is padded with a zero byte, and its length says so
    uint32_t padded = length + (length & 1);
    unsigned char header[8];
    std::memcpy(header, kItemTag, 4);
    putLE32(header + 4, padded);
    if ((status = appendStored(msg, node, header, 8, false, false)) != DK_NORMAL_COMPLETION) return status;
    if ((status = appendStored(msg, node, data, length, false, last && false)) != DK_NORMAL_COMPLETION) return status;
    const unsigned char pad = 0;
    // The pad byte is stored as a separate piece, so the caller's buffer is neither extended nor
    // read past its end.
    if (padded != length && (status = appendStored(msg, node, &pad, 1, false, false)) != DK_NORMAL_COMPLETION)
        return status;
    // Counted only after header, data and padding are all stored; the next frame's offset depends
    // on this sum.
    if (Cfg->CREATE_OFFSET_TABLE && msg->encap) msg->encap->runningTotal += padded + 8;
    return DK_NORMAL_COMPLETION;
}

// Computes the uncompressed size of one frame from the image attributes. *size stays 0 on each
// error return.
DK_STATUS DKI_FrameSize(DKI_MsgObj* msg, uint32_t* size, bool roundEven) {
    *size = 0;
    int bits = intOf(msg, DK_TAG_BitsAllocated, 0), rows = intOf(msg, DK_TAG_Rows, 0),
        columns = intOf(msg, DK_TAG_Columns, 0), samples = intOf(msg, DK_TAG_SamplesPerPixel, 0);
    // Missing attributes arrive here as the fallback 0, so absent, zero and negative values all
    // end as DK_EMPTY_VALUE.
    if (bits <= 0 || rows <= 0 || columns <= 0 || samples <= 0) return DK_EMPTY_VALUE;
    // For YBR_FULL_422 two samples per pixel are counted, whatever Samples per Pixel says: 512 x
    // 512 at 8 bits gives 524288 bytes rather than 786432. The lookup's status is ignored, as the
    // interpretation is not required for the other case.
    char photometric[20] = "";
    DKI_TagObj* node;
    DKI_GetAttribute(true, msg, DK_TAG_PhotometricInterpretation, DK_TYPE_STRING, sizeof photometric, photometric,
                     &node);
    // counted in bits, so that one-bit images give whole bytes instead of nothing
    uint64_t bitsTotal = DKT_strnicmp(photometric, "YBR_FULL_422", 12) == 0
                             ? uint64_t(columns) * uint64_t(rows) * uint64_t(bits) * 2
                             : uint64_t(samples) * uint64_t(bits) * uint64_t(columns) * uint64_t(rows);
    // A 10 x 10 one-bit image has 100 bits and needs 13 bytes, or 14 with roundEven.
    uint64_t bytes = (bitsTotal + 7) / 8;
    if (roundEven && (bytes & 1)) ++bytes;
    // The sum was made in 64 bits; this test keeps the cast below from cutting off the upper part.
    if (bytes == 0 || bytes > 0xFFFFFFFEull) return DK_INCOMPATIBLE_VALUE;
    *size = static_cast<uint32_t>(bytes);
    return DK_NORMAL_COMPLETION;
}

namespace {

// Value bytes across the segments of the context.
bool readAt(const DKI_EncapContext* ctx, uint64_t offset, unsigned char* out, uint32_t n) {
    // `base` is where the current segment starts within the value. After a partial copy `offset`
    // equals the start of the next segment, so the copy carries on there: 8 bytes at offset 96
    // with a first segment of 100 bytes come as 4 and 4.
    uint64_t base = 0;
    for (const auto& s : ctx->segments) {
        if (offset < base + s.length) {
            uint64_t at = offset - base;
            uint32_t take = static_cast<uint32_t>(s.length - at < n ? s.length - at : n);
            std::memcpy(out, s.data + at, take);
            out += take;
            n -= take;
            offset += take;
            if (n == 0) return true;
        }
        base += s.length;
    }
    // False when the value ends before n bytes were found. buildContext checks its ranges against
    // the total first and so does not test the result.
    return n == 0;
}

// Prepares a frame-by-frame read without decoding anything: it lists the segments, reads the
// offset table, walks the item headers to find the fragments, and groups these into frames. On an
// error the context is left partly filled and the caller discards it.
DK_STATUS buildContext(DKI_MsgObj* msg, DKI_TagObj* node, DKI_EncapContext* ctx) {
    uint64_t total = 0;
    if (node->state == 'M') {
        for (DKI_ValueObj* p = node->values; p; p = p->next) {
            ctx->segments.push_back({p->value, p->length});
            total += p->length;
        }
    } else {
        unsigned char* bytes = nullptr;
        uint32_t length = 0;
        DK_STATUS status = DKI_GatherValueBytes(msg, node, &bytes, &length);
        if (status != DK_NORMAL_COMPLETION) return node->state == 'C' ? DK_CALLBACK_CANNOT_COMPLY : status;
        // Copied into the context because deliverFrame reads these bytes in later calls too, while
        // the gathered buffer is released right away.
        ctx->gathered.assign(bytes, bytes + length);
        DKI_releaseBuffer(bytes);
        ctx->segments.push_back({ctx->gathered.data(), length});
        total = length;
    }
    // Tells an attribute without a value from one whose value has length zero.
    if (total == 0) return node->valueCount < 1 ? DK_EMPTY_VALUE : DK_NULL_VALUE;
    if (total < 8) return DK_SHORT_ITEM_HEADER;
    unsigned char header[8];
    readAt(ctx, 0, header, 8);
    if (std::memcmp(header, kItemTag, 4) != 0) return DK_EXPECTED_DELIMITER;
    uint32_t tableLength = getLE32(header + 4);
    // total is at least 8 here, so the subtraction cannot wrap. Entries are 4 bytes each, hence
    // the second test.
    if (tableLength > total - 8 || tableLength % 4) return DK_EXPECTED_DELIMITER;
    for (uint32_t i = 0; i < tableLength; i += 4) {
        unsigned char word[4];
        readAt(ctx, 8 + i, word, 4);
        ctx->table.push_back(getLE32(word));
    }
    uint64_t at = 8 + uint64_t{tableLength};
    // Table entries are relative to this point, the first byte after the table item; a table with
    // two entries puts it at 16.
    uint64_t start = at;
    // Ends at the delimiter, or when fewer than 8 bytes are left, so a value that was never closed
    // can still be read.
    while (at + 8 <= total) {
        readAt(ctx, at, header, 8);
        if (header[0] != 0xFE || header[1] != 0xFF) return DK_EXPECTED_DELIMITER;
        if (header[2] == 0xDD && header[3] == 0xE0) break;
        if (header[2] != 0x00 || header[3] != 0xE0) return DK_EXPECTED_DELIMITER;
        uint32_t length = getLE32(header + 4);
        // The loop condition guarantees at + 8 <= total, so this form cannot wrap.
        if (length > total - at - 8) return DK_EXPECTED_DELIMITER;
        // With a two-entry table and a first fragment of 6 bytes, the first fragment has offset 24
        // and headerOffset 0, the second offset 38 and headerOffset 14.
        ctx->fragments.push_back({at + 8, length, static_cast<uint32_t>(at - start)});
        at += 8 + uint64_t{length};
    }
    int frames = intOf(msg, DK_TAG_NumberOfFrames, 1);
    if (frames < 1) frames = 1;
    // The table, when present, decides the number of frames and Number of Frames is not consulted.
    // Frame k owns the fragments whose headers lie from table[k] up to but not including table[k +
    // 1]; the last frame takes everything from its offset on. With the table 0, 14 a header at 14
    // belongs to the second frame.
    if (!ctx->table.empty()) {
        for (size_t k = 0; k < ctx->table.size(); ++k) {
            std::vector<size_t> group;
            uint32_t end = k + 1 < ctx->table.size() ? ctx->table[k + 1] : 0xFFFFFFFFu;
            for (size_t f = 0; f < ctx->fragments.size(); ++f)
                if (ctx->fragments[f].headerOffset >= ctx->table[k] && ctx->fragments[f].headerOffset < end)
                    group.push_back(f);
            ctx->frames.push_back(group);
        }
    } else if (frames == 1) {
        std::vector<size_t> group;
        for (size_t f = 0; f < ctx->fragments.size(); ++f) group.push_back(f);
        ctx->frames.push_back(group);
    } else {
        // Without a table nothing marks the frame borders, so one fragment per frame is assumed
        // and the surplus goes to the last frame. Three frames and five fragments give {0}, {1},
        // {2, 3, 4}; fewer fragments than frames give fewer frames.
        for (size_t f = 0; f < ctx->fragments.size(); ++f) {
            if (ctx->frames.size() < static_cast<size_t>(frames)) ctx->frames.push_back({f});
            else ctx->frames.back().push_back(f);
        }
    }
    // deliverFrame indexes the list without testing it, so a value without fragments gets one
    // empty frame.
    if (ctx->frames.empty()) ctx->frames.push_back({});
    return DK_NORMAL_COMPLETION;
}

// `delivered`: the bytes the decompressor handed back for the frame. A JPEG YBR_FULL_422 frame
// becomes RGB only when it was decoded to RGB: 4:2:2 samples keep their label.
void photometricUpdate(DKI_MsgObj* msg, uint64_t delivered) {
    if (!msg->decompressor || !g_standardDecompressorUsed || !Cfg->UPDATE_GROUP_0028_ON_DUPLICATE) return;
    char text[20] = "";
    DKI_TagObj* node;
    if (DKI_GetAttribute(true, msg, DK_TAG_PhotometricInterpretation, DK_TYPE_STRING, sizeof text, text, &node) !=
        DK_NORMAL_COMPLETION)
        return;
    int syntax = msg->syntax;
    bool change = false;
    if (syntax == JPEG_BASELINE || syntax == JPEG_EXTENDED_2_4) {
        // Size of the frame at three 8-bit samples per pixel. For 512 x 512 that is 786432 bytes,
        // while 4:2:2 output has only 524288 and so keeps its label. A missing Rows or Columns
        // gives 0, which the test below rules out.
        uint64_t rgb = uint64_t(intOf(msg, DK_TAG_Rows, 0)) * uint64_t(intOf(msg, DK_TAG_Columns, 0)) * 3;
        change = std::strcmp(text, "YBR_FULL_422") == 0 && Cfg->COMPRESSION_RGB_TRANSFORM_FORMAT &&
                 std::strcmp(Cfg->COMPRESSION_RGB_TRANSFORM_FORMAT, "YBR_FULL_422") == 0 && rgb > 0 &&
                 delivered >= rgb;
    }
    else if (syntax == JPEG_2000_LOSSLESS_ONLY || syntax == JPEG_2000)
        change = std::strncmp(text, "YBR_ICT", 7) == 0 || std::strncmp(text, "YBR_RCT", 7) == 0;
    if (!change) return;
    // the message being read is the one whose interpretation changed
    DK_STATUS status = DKI_SetValueByObject(false, msg, DK_TAG_PhotometricInterpretation, DK_TYPE_STRING, "RGB");
    if (status != DK_NORMAL_COMPLETION)
        DKlog(DKLOG_WARNING, "Unable to set Photometric Interpretation after decompression: %s", DK_Error_Message(status));
}

// Hands one frame to the receiver. Each stretch where a fragment overlaps a segment goes through
// the decompressor, or straight on if there is none, and an empty call closes the frame. The
// result is DK_END_OF_FRAME while more frames follow and DK_NORMAL_COMPLETION after the last.
DK_STATUS deliverFrame(DKI_MsgObj* msg, DKI_TagObj* node, int msgID, uint32_t tag, void* userData,
                       DK_ValueReceiver receiver) {
    DKI_EncapContext* ctx = msg->encap;
    const std::vector<size_t>& group = ctx->frames[ctx->nextFrame++];
    bool lastFrame = ctx->nextFrame >= ctx->frames.size();
    DK_CompressionCallback decompressor = msg->decompressor;
    void* context = nullptr;
    int firstCall = 1;
    bool delivered = false;
    uint64_t deliveredBytes = 0;
    for (size_t g = 0; g < group.size(); ++g) {
        const auto& fragment = ctx->fragments[group[g]];
        uint64_t offset = fragment.offset, end = fragment.offset + fragment.length;
        uint64_t base = 0;
        for (const auto& s : ctx->segments) {
            uint64_t segEnd = base + s.length;
            // A fragment may span several segments. One covering bytes 90 to 120 over segments 0
            // to 100 and 100 to 200 is passed on as pieces of 10 and 20 bytes.
            if (segEnd > offset && base < end) {
                uint64_t from = offset > base ? offset : base;
                uint64_t to = end < segEnd ? end : segEnd;
                auto* data = const_cast<unsigned char*>(s.data + (from - base));
                uint32_t n = static_cast<uint32_t>(to - from);
                // True only for the piece that completes the frame's last fragment; it tells the
                // decompressor that no more input follows.
                bool endOfFrame = g + 1 == group.size() && to == end;
                // Without a decompressor the coded bytes go out as stored, including any pad byte
                // that is part of the fragment.
                void* out = data;
                unsigned int outLength = n;
                if (decompressor) {
                    out = nullptr;
                    outLength = 0;
                    if (decompressor(msgID, &context, n, data, &outLength, &out, firstCall, endOfFrame ? 1 : 0, 0) !=
                        DK_NORMAL_COMPLETION) {
                        decompressor(msgID, &context, 0, nullptr, &outLength, &out, 0, 0, 1);
                        return DK_COMPRESSION_FAILURE;
                    }
                    firstCall = 0;
                }
                // The decompressor may hold input back without output. The receiver's first flag
                // therefore follows `delivered`, not the first fragment.
                if (outLength > 0) {
                    DK_STATUS status = receiver(msgID, tag, userData, static_cast<int>(outLength), out, delivered ? 0 : 1, 0);
                    if (status != DK_NORMAL_COMPLETION) return status;
                    delivered = true;
                    deliveredBytes += outLength;
                }
            }
            base = segEnd;
            if (base >= end) break;
        }
    }
    if (decompressor) {
        unsigned int outLength = 0;
        void* out = nullptr;
        if (decompressor(msgID, &context, 0, nullptr, &outLength, &out, 0, 0, 1) != DK_NORMAL_COMPLETION)
            return DK_COMPRESSION_FAILURE;
        // Done before the closing receiver call, so the receiver already finds the new
        // interpretation in the message at that point.
        photometricUpdate(msg, deliveredBytes);
    }
    // Data calls carry a last flag of 0, since it is not known whether more output will come; this
    // call with no data is what ends the frame.
    DK_STATUS status = receiver(msgID, tag, userData, 0, nullptr, 0, 1);
    if (status != DK_NORMAL_COMPLETION) return status;
    (void)node;
    if (lastFrame) {
        ctx->endOfData = true;
        return status;
    }
    return DK_END_OF_FRAME;
}

// `first` builds a new context from the stored value and delivers frame one; otherwise the context
// left by the earlier call is continued.
DK_STATUS readFrames(bool first, int msgID, uint32_t tag, void* userData, DK_ValueReceiver receiver) {
    DKI_MsgObj* msg;
    DKI_TagObj* node;
    DK_STATUS status = DKI_GetMsgTagPtrs(msgID, tag, &msg, &node);
    if (status != DK_NORMAL_COMPLETION) return status;
    if (!receiver) return DK_NULL_POINTER_PARM;
    if (DKI_IsTextVR(node->vr) || node->vr == DK_VR_UN || node->vr == DK_VR_SQ) return DK_INCOMPATIBLE_VR;
    if (!DKI_ObjectIsEncapsulated(msg)) return DK_INVALID_TRANSFER_SYNTAX;
    uint32_t frameSize = 0;
    // The size itself is not used further. The call makes sure the image attributes are usable
    // before a frame goes out, and each failure is reported as DK_EMPTY_VALUE.
    if ((status = DKI_FrameSize(msg, &frameSize, true)) != DK_NORMAL_COMPLETION) return DK_EMPTY_VALUE;
    if (first) {
        if (node->state == 'C') {
            uint32_t total = 0;
            if (DKI_GetCallbackValueLength(msg, node, &total) != DK_NORMAL_COMPLETION) return DK_CALLBACK_CANNOT_COMPLY;
            if (total == 0) return DK_EMPTY_VALUE;
        }
        // Starting again is allowed at any point and goes back to the first frame.
        DKI_FreeEncapContext(msg);
        msg->encap = new DKI_EncapContext();
        status = buildContext(msg, node, msg->encap);
        if (status != DK_NORMAL_COMPLETION) {
            // No partly built context may remain, or a following "next" call would try to read
            // from it.
            DKI_FreeEncapContext(msg);
            return status;
        }
    } else {
        if (!msg->encap || msg->encap->frames.empty()) return DK_NO_FRAGMENT_STARTED;
        if (msg->encap->endOfData) return DK_NO_MORE_VALUES;
    }
    return deliverFrame(msg, node, msgID, tag, userData, receiver);
}

} // namespace

} // namespace dicora

using namespace dicora;

extern "C" {

// Replaces the value with its first frame. Further frames follow through
// DK_Set_Next_Encapsulated_Value_From_Function, and DK_Close_Encapsulated_Value must come last.
DK_STATUS DK_Set_Encapsulated_Value_From_Function(int msgID, uint32_t tag, void* userData, DK_ValueProvider provider) {
    return DKI_StartedBoundary("DK_Set_Encapsulated_Value_From_Function",
                               [&] { return writeFrames(false, msgID, tag, userData, provider); });
}

DK_STATUS DK_Set_Next_Encapsulated_Value_From_Function(int msgID, uint32_t tag, void* userData,
                                                       DK_ValueProvider provider) {
    return DKI_StartedBoundary("DK_Set_Next_Encapsulated_Value_From_Function",
                               [&] { return writeFrames(true, msgID, tag, userData, provider); });
}

// Appends the delimiter that ends the value; the two set functions do not write it, as they cannot
// know whether another frame follows.
DK_STATUS DK_Close_Encapsulated_Value(int msgID, uint32_t tag) {
    return DKI_StartedBoundary("DK_Close_Encapsulated_Value", [&]() -> DK_STATUS {
        DKI_MsgObj* msg;
        DKI_TagObj* node;
        DK_STATUS status = commonChecks(msgID, tag, &msg, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
        // With offset tables on, a total of 0 or no context means no fragment has been written, so
        // there is nothing to close. Without them no context is kept and this cannot be checked.
        if (Cfg->CREATE_OFFSET_TABLE && (!msg->encap || msg->encap->runningTotal == 0)) return DK_INVALID_TAG;
        return appendStored(msg, node, kDelimiter, 8, false, true);
    });
}

// Delivers the first frame. DK_END_OF_FRAME means that the caller can go on with
// DK_Get_Next_Encapsulated_Value_To_Function, DK_NORMAL_COMPLETION that this was the only frame.
DK_STATUS DK_Get_Encapsulated_Value_To_Function(int msgID, uint32_t tag, void* userData, DK_ValueReceiver receiver) {
    return DKI_StartedBoundary("DK_Get_Encapsulated_Value_To_Function",
                               [&] { return readFrames(true, msgID, tag, userData, receiver); });
}

DK_STATUS DK_Get_Next_Encapsulated_Value_To_Function(int msgID, uint32_t tag, void* userData,
                                                     DK_ValueReceiver receiver) {
    return DKI_StartedBoundary("DK_Get_Next_Encapsulated_Value_To_Function",
                               [&] { return readFrames(false, msgID, tag, userData, receiver); });
}

} // extern "C"

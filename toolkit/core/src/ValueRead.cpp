// Reading attribute values: cursors, typed and text conversion, counts, lengths, buffers and
// receiver functions.
#include "Config.h"
#include "Library.h"
#include "Log.h"
#include "Message.h"
#include "Portability.h"
#include "Values.h"
#include "VrSyntax.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dicora {

// For fixed-width VRs and values held in a file ('F'), the position is the number alone and
// current stays null. A fixed-width piece can hold many values, so a pointer to the piece would
// not say which one is meant.
void DKI_FirstValuePosition(DKI_TagObj* node, DKI_ValueCursor* cursor) {
    cursor->number = 1;
    cursor->previous = nullptr;
    cursor->current = (DKI_IsFixedWidthVR(node->vr) || node->state == 'F') ? nullptr : node->values;
}

void DKI_NextValuePosition(DKI_TagObj* node, DKI_ValueCursor* cursor) {
    if (DKI_IsFixedWidthVR(node->vr) || node->state == 'F') {
        ++cursor->number;
        return;
    }
    // A null current has two meanings. With number 0 the cursor was never placed, so a "next" read
    // starts at the first value; otherwise the list is exhausted, and the cursor stays put so that
    // repeated calls keep reporting the end.
    if (!cursor->current) {
        if (cursor->number == 0) DKI_FirstValuePosition(node, cursor);
        return;
    }
    cursor->previous = cursor->current;
    cursor->current = cursor->current->next;
    ++cursor->number;
}

// Sets *release only for a piece fetched from the file, which the caller must then give back with
// DKI_releaseValueObj. A piece from memory still belongs to the node and must not be released.
DK_STATUS DKI_GetValue(DKI_MsgObj* msg, DKI_TagObj* node, DKI_ValueObj** piece, bool* release,
                       DKI_ValueCursor* cursor) {
    *piece = nullptr;
    *release = false;
    if (node->state == 'F') {
        DK_STATUS status = DKI_GetFromFile(msg, node, piece, cursor->number);
        if (status == DK_NORMAL_COMPLETION) *release = true;
        return status;
    }
    if (!cursor->current) return DK_NO_MORE_VALUES;
    *piece = cursor->current;
    return DK_NORMAL_COMPLETION;
}

// Finds value number cursor->number by arithmetic over the pieces and copies it into scratch, or
// into a new piece when scratch is null. The scratch piece must point at a buffer of at least the
// VR's width. The caller releases the result only if *release is set.
DK_STATUS DKI_GetFixedWidthValue(DKI_MsgObj*, DKI_TagObj* node, DKI_ValueObj** piece, bool* release,
                                 DKI_ValueCursor* cursor, DKI_ValueObj* scratch) {
    *piece = nullptr;
    *release = false;
    uint32_t width = static_cast<uint32_t>(DKI_VRWidth(node->vr));
    // A length that is not a multiple of the width is only warned about; reading goes on with the
    // bytes there are.
    if (node->valueLength % width) {
        DKlog(DKLOG_WARNING, "Total attribute length (%d) not a multiple of size ", static_cast<int>(node->valueLength));
        DKlog(DKLOG_WARNING, "for VR (%s): %d, The length might be truncated.", DKI_VRcodeToASCII(node->vr),
              static_cast<int>(width));
    }
    if (cursor->number < 1) return DK_NO_MORE_VALUES;
    uint64_t before = 0;
    for (DKI_ValueObj* p = node->values; p; p = p->next) {
        // The byte offset of the wanted value within this piece, with "before" counting the values
        // in earlier pieces. With width 2 and pieces of 6 and 4 bytes, value 4 gives offset 6 in
        // the first piece, which is not below 6; before becomes 3, the offset in the second piece
        // is 0, and the value is found there.
        uint64_t at = (static_cast<uint64_t>(cursor->number) - before - 1) * width;
        if (at < p->length) {
            DKI_ValueObj* copy = scratch ? scratch : DKI_newValueObj(width);
            if (!copy) {
                DKlog(DKLOG_ERROR, "Unable to allocate new ValueObj to store value");
                return DK_SYSTEM_ERROR;
            }
            // The last value may be cut short, so only the bytes present are copied, though the
            // piece is reported at full width. DKI_GetNodeAttribute hands in a zeroed scratch, so
            // there the remainder reads as zero bytes.
            uint32_t n = p->length - static_cast<uint32_t>(at) < width ? p->length - static_cast<uint32_t>(at) : width;
            std::memcpy(copy->value, p->value + at, n);
            copy->length = width;
            *piece = copy;
            *release = !scratch;
            return DK_NORMAL_COMPLETION;
        }
        before += p->length / width;
        // An empty last piece stands for a null value. It is returned as the node's own piece with
        // *release still false, and the caller recognises it by its zero length.
        if (!p->next && p->length == 0) {
            *piece = p; // a NULL value
            return DK_NORMAL_COMPLETION;
        }
    }
    return DK_NO_MORE_VALUES;
}

namespace {

// The size written to the output, not the size of the C type: long and unsigned long count as 4
// bytes here, and typedRead widens them afterwards.
int typeSize(int type) {
    switch (type) {
    case DK_TYPE_SHORTINT:
    case DK_TYPE_USHORTINT: return 2;
    case DK_TYPE_DOUBLE: return 8;
    default: return 4;
    }
}

// A number parsed from DS or IS text: 1, 4023 or 4092.
DK_STATUS parseNumberText(const DKI_ValueObj* piece, long long* integer, double* floating) {
    // Leaves room in text for the terminator. The copy is needed because the C parsers want a
    // terminated string and the loop below edits it.
    if (piece->length > 49) return DK_INCOMPATIBLE_VALUE;
    char text[52];
    std::memcpy(text, piece->value, piece->length);
    text[piece->length] = '\0';
    errno = 0;
    *integer = std::strtoll(text, nullptr, 10);
    char* stop = nullptr;
    *floating = std::strtod(text, &stop);
    if (*integer != 0 && *floating == 0.0) return DK_VALUE_OUT_OF_RANGE;
    // Text such as "1e999" overflows strtod to infinity and is reported as out of range.
    if (std::isinf(*floating)) return DK_VALUE_OUT_OF_RANGE;
    // Under a decimal-comma locale "1.5" stops at the dot with 1, and the retry as "1,5" gives
    // 1.5. Under a dot locale "1.5.2" stops at its second dot; the retry stops at the comma in the
    // same place, so the value is refused.
    if (*stop == '.') {
        // a C locale with a decimal comma: try the text with a comma in its place
        *stop = ',';
        char* again = nullptr;
        double value = std::strtod(text, &again);
        *stop = '.';
        if (*again != '\0' && *again != ' ') return DK_INCOMPATIBLE_VALUE;
        *floating = value;
    } else if (*stop != '\0' && *stop != ' ') {
        return DK_INCOMPATIBLE_VALUE;
    }
    return DK_NORMAL_COMPLETION;
}

// Copies instead of casting the pointer, since value bytes need not be aligned for T. No byte swap
// is done: the bytes are read in the host's order.
template <class T>
T readNative(const unsigned char* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Writes a terminated string in every case but two: a size below 2, and UN. Text that does not fit
// is cut to size - 1 characters and still returned with DK_BUFFER_TOO_SMALL: "12345" with size 4
// leaves "123".
DK_STATUS toText(DKI_TagObj* node, const DKI_ValueObj* piece, int size, char* out) {
    if (size < 2) return DK_BUFFER_TOO_SMALL;
    char work[64];
    const char* text = work;
    size_t length = 0;
    const unsigned char* b = piece->value;
    switch (node->vr) {
    case DK_VR_SS: length = static_cast<size_t>(std::snprintf(work, sizeof work, "%d", readNative<int16_t>(b))); break;
    case DK_VR_US: length = static_cast<size_t>(std::snprintf(work, sizeof work, "%u", readNative<uint16_t>(b))); break;
    case DK_VR_SL: length = static_cast<size_t>(std::snprintf(work, sizeof work, "%ld", static_cast<long>(readNative<int32_t>(b)))); break;
    case DK_VR_UL:
    case DK_VR_AT:
        length = static_cast<size_t>(std::snprintf(work, sizeof work, "%lu", static_cast<unsigned long>(readNative<uint32_t>(b))));
        break;
    case DK_VR_SQ: length = static_cast<size_t>(std::snprintf(work, sizeof work, "%d", DKI_ItemIdOf(piece))); break;
    case DK_VR_FL:
    case DK_VR_FD: {
        if (node->vr == DK_VR_FL) length = static_cast<size_t>(std::snprintf(work, sizeof work, "%g", static_cast<double>(readNative<float>(b))));
        else length = static_cast<size_t>(std::snprintf(work, sizeof work, "%.16g", readNative<double>(b)));
        // snprintf follows the locale's decimal sign, so a comma is turned back into a dot.
        // commaIfAsked may later change it again for the callers that want one.
        if (char* comma = std::strchr(work, ',')) *comma = '.';
        break;
    }
    case DK_VR_UN: return DK_INCOMPATIBLE_VR;
    default:
        // Text VRs are used in place. The piece is not assumed to be terminated, so its length
        // goes along with the pointer.
        text = reinterpret_cast<const char*>(piece->value);
        length = piece->length;
        break;
    }
    if (length > static_cast<size_t>(size - 1)) {
        std::memcpy(out, text, static_cast<size_t>(size - 1));
        out[size - 1] = '\0';
        return DK_BUFFER_TOO_SMALL;
    }
    if (length) std::memcpy(out, text, length);
    out[length] = '\0';
    return DK_NORMAL_COMPLETION;
}

// Produces the value twice: "floating" serves the range test and the floating types, "integer"
// serves the integer types. A case for another VR must set both. Nothing is written to out unless
// the conversion succeeds.
DK_STATUS toNumber(DKI_TagObj* node, const DKI_ValueObj* piece, int type, void* out) {
    long long integer = 0;
    double floating = 0;
    const unsigned char* b = piece->value;
    switch (node->vr) {
    case DK_VR_DS:
    case DK_VR_IS: {
        DK_STATUS status = parseNumberText(piece, &integer, &floating);
        if (status != DK_NORMAL_COMPLETION) return status;
        // strtoll stops at a dot or an exponent, so for "1.5e3" it gives 1. Truncating the parsed
        // double gives the right 1500.
        if (node->vr == DK_VR_DS) integer = static_cast<long long>(std::trunc(floating));
        if (node->vr == DK_VR_DS && !(std::fabs(floating) < 9.2e18)) integer = 0;
        break;
    }
    case DK_VR_SS: integer = readNative<int16_t>(b); floating = static_cast<double>(integer); break;
    case DK_VR_US: integer = readNative<uint16_t>(b); floating = static_cast<double>(integer); break;
    case DK_VR_SL: integer = readNative<int32_t>(b); floating = static_cast<double>(integer); break;
    case DK_VR_UL:
    case DK_VR_AT: integer = readNative<uint32_t>(b); floating = static_cast<double>(integer); break;
    case DK_VR_FL:
    case DK_VR_FD: {
        floating = node->vr == DK_VR_FL ? static_cast<double>(readNative<float>(b)) : readNative<double>(b);
        double t = std::trunc(floating);
        integer = (std::fabs(t) < 9.2e18) ? static_cast<long long>(static_cast<uint64_t>(static_cast<int64_t>(t)) & 0xFFFFFFFFu) : 0;
        // In the signed 32-bit range the plain truncated value replaces the masked one, so -5.7
        // gives -5 and not 4294967291. Larger magnitudes keep the low 32 bits from the line above,
        // as unsigned targets need for a value such as 3000000000.
        if (std::fabs(t) < 2147483648.0) integer = static_cast<long long>(t);
        break;
    }
    case DK_VR_SQ: integer = DKI_ItemIdOf(piece); floating = static_cast<double>(integer); break;
    default: return DK_INCOMPATIBLE_VR;
    }
    struct Bounds {
        double low, high;
    };
    // Indexed directly by the type code, so the rows must follow the numbering of the DK_TYPE_
    // constants, and a new numeric type needs its row here. DKI_GetNodeAttribute limits the code
    // to 0 through DK_TYPE_DOUBLE before calling.
    static const Bounds kBounds[] = {{0, 0},
                                     {-2147483648.0, 2147483647.0},
                                     {0, 4294967295.0},
                                     {-32768, 32767},
                                     {0, 65535},
                                     {-2147483648.0, 2147483647.0},
                                     {0, 4294967295.0},
                                     {-3.4028234663852886e38, 3.4028234663852886e38},
                                     {-1.7976931348623157e308, 1.7976931348623157e308}};
    const Bounds& bound = kBounds[type];
    // The test runs before any narrowing, so 70000 asked for as an unsigned short is refused and
    // does not wrap to 4464.
    if (floating < bound.low || floating > bound.high) return DK_VALUE_OUT_OF_RANGE;
    switch (type) {
    case DK_TYPE_INT:
    case DK_TYPE_LONGINT: {
        int32_t v = static_cast<int32_t>(integer);
        std::memcpy(out, &v, 4);
        break;
    }
    case DK_TYPE_UINT:
    case DK_TYPE_ULONGINT: {
        uint32_t v = static_cast<uint32_t>(integer);
        std::memcpy(out, &v, 4);
        break;
    }
    case DK_TYPE_SHORTINT: {
        int16_t v = static_cast<int16_t>(integer);
        std::memcpy(out, &v, 2);
        break;
    }
    case DK_TYPE_USHORTINT: {
        uint16_t v = static_cast<uint16_t>(integer);
        std::memcpy(out, &v, 2);
        break;
    }
    case DK_TYPE_FLOAT: {
        float v = static_cast<float>(floating);
        std::memcpy(out, &v, 4);
        break;
    }
    default: std::memcpy(out, &floating, 8); break;
    }
    return DK_NORMAL_COMPLETION;
}

} // namespace

// The common path of the string and number readers: place or advance the cursor, fetch one piece,
// convert it, release it if it was borrowed. The cursor is kept in the node, so all readers of one
// attribute share a single position and a "first" read by one restarts the others.
DK_STATUS DKI_GetNodeAttribute(bool first, DKI_MsgObj* msg, DKI_TagObj* node, int type, int size, void* out) {
    if (!out) return DK_NULL_POINTER_PARM;
    if (node->vr >= DK_VR_OB && node->vr <= DK_VR_OF) return DK_INCOMPATIBLE_VR;
    // Empty means no value at all. A zero length with a nonzero count is a null value and is
    // detected further down, from the piece itself.
    if (node->valueLength == 0 && node->valueCount == 0) return DK_EMPTY_VALUE;
    if (first) DKI_FirstValuePosition(node, &node->cursor);
    else DKI_NextValuePosition(node, &node->cursor);
    // Protects the table lookup in toNumber, which uses the type as an index. The cursor has
    // already moved at this point.
    if (type < 0 || type > DK_TYPE_DOUBLE) return DK_INVALID_DATA_TYPE;
    DKI_ValueObj* piece = nullptr;
    bool release = false;
    // one fixed-width value is read through a copy on the stack, not a pool buffer
    struct {
        DKI_ValueObj piece;
        unsigned char bytes[8]; // the widest fixed-width value
    } local{};
    // The stack piece needs its value pointer set by hand, as DKI_GetFixedWidthValue copies
    // through it. Reads through it leave release false, so it never reaches DKI_releaseValueObj.
    local.piece.value = local.bytes;
    DKI_ValueObj* onStack = &local.piece;
    DK_STATUS status = DKI_IsFixedWidthVR(node->vr)
                           ? DKI_GetFixedWidthValue(msg, node, &piece, &release, &node->cursor, onStack)
                           : DKI_GetValue(msg, node, &piece, &release, &node->cursor);
    if (status == DK_NULL_VALUE) return DK_NULL_VALUE;
    if (status == DK_SYSTEM_ERROR) return status;
    // The remaining failures, including those of a file read, are reported the same way as running
    // off the end.
    if (status != DK_NORMAL_COMPLETION) return DK_NO_MORE_VALUES;
    // Must come before conversion, because toText and toNumber read from piece->value without
    // testing it.
    if (!piece->value || piece->length == 0) {
        if (release) DKI_releaseValueObj(piece);
        return DK_NULL_VALUE;
    }
    // Numbers are converted here first, so the caller's buffer is untouched when conversion fails.
    // Strings go straight to the buffer and may leave a truncated prefix there.
    char scratch[8];
    if (type == DK_TYPE_STRING) status = toText(node, piece, size, static_cast<char*>(out));
    else {
        status = toNumber(node, piece, type, scratch);
        if (status == DK_NORMAL_COMPLETION) std::memcpy(out, scratch, static_cast<size_t>(typeSize(type)));
    }
    // Released only after conversion, since toText copies directly out of the piece.
    if (release) DKI_releaseValueObj(piece);
    return status;
}

DK_STATUS DKI_GetAttribute(bool first, DKI_MsgObj* msg, uint32_t tag, int type, int size, void* out,
                           DKI_TagObj** node) {
    *node = nullptr;
    if (!msg) return DK_INVALID_MESSAGE_ID;
    if (!out) return DK_NULL_POINTER_PARM;
    // Decoding has to precede the lookup of the tag, and its failure is returned with *node still
    // null.
    DK_STATUS status = DKI_EnsureDecoded(msg, tag);
    if (status != DK_NORMAL_COMPLETION) return status;
    *node = DKI_GetTagInfo(msg, tag);
    if (!*node) return DK_INVALID_TAG;
    return DKI_GetNodeAttribute(first, msg, *node, type, size, out);
}

// Passes the pieces to the callback in order and stops at the first status that is not normal,
// returning it. A piece need not be one value: in memory, a fixed-width piece can hold several.
DK_STATUS DKI_ForEachPiece(DKI_MsgObj* msg, DKI_TagObj* node, DK_STATUS (*each)(void*, const unsigned char*, uint32_t),
                           void* context) {
    if (node->state == 'F') {
        for (int n = 1; n <= node->valueCount; ++n) {
            DKI_ValueObj* piece = nullptr;
            DK_STATUS status = DKI_GetFromFile(msg, node, &piece, n);
            if (status != DK_NORMAL_COMPLETION) return status;
            status = each(context, piece->value, piece->length);
            // Released before the callback's status is examined, so a refusal does not leak the
            // piece. For file values the data pointer is therefore good only during the call.
            DKI_releaseValueObj(piece);
            if (status != DK_NORMAL_COMPLETION) return status;
        }
        return DK_NORMAL_COMPLETION;
    }
    for (DKI_ValueObj* p = node->values; p; p = p->next) {
        DK_STATUS status = each(context, p->value, p->length);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    return DK_NORMAL_COMPLETION;
}

// Joins the whole value into one buffer. On success the caller owns it and must return it with
// DKI_releaseBuffer; on failure it is released here and *bytes stays null.
DK_STATUS DKI_GatherValueBytes(DKI_MsgObj* msg, DKI_TagObj* node, unsigned char** bytes, uint32_t* length) {
    *bytes = nullptr;
    *length = 0;
    struct Gather {
        unsigned char* at;
        uint32_t left;
    };
    if (node->state == 'C') {
        uint32_t total = 0;
        DK_STATUS status = DKI_GetCallbackValueLength(msg, node, &total);
        if (status != DK_NORMAL_COMPLETION) return status;
        // At least one byte is requested, so a successful result has a non-null buffer even when
        // its length is 0.
        unsigned char* buffer = static_cast<unsigned char*>(DKI_newBuffer(total ? total : 1));
        if (!buffer) return DK_SYSTEM_ERROR;
        uint32_t filled = 0;
        int last = 0;
        // The callback is asked for blocks until it sets last; first is 1 on the opening call
        // only.
        for (int first = 1; !last; first = 0) {
            uint32_t n = 0;
            void* data = nullptr;
            status = DKI_CallValueCallback(msg, node, DK_REQUEST_DATA, &n, &data, first, &last);
            // filled never exceeds total, so the subtraction cannot wrap. With total 10 and filled
            // 8, a block of 3 is refused before anything is copied.
            if (status != DK_NORMAL_COMPLETION || n > total - filled || (n && !data)) {
                DKI_releaseBuffer(buffer);
                return DK_CALLBACK_CANNOT_COMPLY;
            }
            if (n) std::memcpy(buffer + filled, data, n);
            filled += n;
        }
        *bytes = buffer;
        *length = filled;
        return DK_NORMAL_COMPLETION;
    }
    uint32_t total = node->valueLength == kUndefinedLength ? 0 : node->valueLength;
    // For a value in memory the pieces themselves are summed, so the buffer matches what the loop
    // will copy, whatever valueLength says.
    if (node->state == 'M') {
        total = 0;
        for (DKI_ValueObj* p = node->values; p; p = p->next) total += p->length;
    }
    unsigned char* buffer = static_cast<unsigned char*>(DKI_newBuffer(total ? total : 1));
    if (!buffer) return DK_SYSTEM_ERROR;
    Gather gather{buffer, total};
    DK_STATUS status = DKI_ForEachPiece(
        msg, node,
        [](void* c, const unsigned char* data, uint32_t n) -> DK_STATUS {
            auto* g = static_cast<Gather*>(c);
            // Stops a piece that would run past the buffer, which could happen when the total came
            // from valueLength and the pieces hold more.
            if (n > g->left) return DK_SYSTEM_ERROR;
            if (n) std::memcpy(g->at, data, n);
            g->at += n;
            g->left -= n;
            return DK_NORMAL_COMPLETION;
        },
        &gather);
    if (status != DK_NORMAL_COMPLETION) {
        DKI_releaseBuffer(buffer);
        return status;
    }
    *bytes = buffer;
    *length = total - gather.left;
    return DK_NORMAL_COMPLETION;
}

// An SQ value stores its item's id as a 32-bit integer in host order. A missing value gives -1.
int DKI_ItemIdOf(const DKI_ValueObj* value) {
    int32_t id = -1;
    if (value && value->value) std::memcpy(&id, value->value, 4);
    return id;
}

} // namespace dicora

using namespace dicora;

namespace {

DK_STATUS lookUp(int msgID, uint32_t tag, DKI_MsgObj** msg, DKI_TagObj** node) {
    return DKI_GetMsgTagPtrs(msgID, tag, msg, node);
}

// Replaces only the first dot, character for character, so the length of the text does not change.
void commaIfAsked(DKI_TagObj* node, char* text) {
    if (!Cfg->RETURN_COMMA_IN_DS_FL_FD_STRINGS) return;
    if (node->vr != DK_VR_DS && node->vr != DK_VR_FL && node->vr != DK_VR_FD) return;
    if (char* dot = std::strchr(text, '.')) *dot = ',';
}

DK_STATUS stringRead(bool first, int msgID, uint32_t tag, int size, char* buffer) {
    DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
    if (!msg) return DK_INVALID_MESSAGE_ID;
    DKI_TagObj* node;
    DK_STATUS status = DKI_GetAttribute(first, msg, tag, DK_TYPE_STRING, size, buffer, &node);
    // The node is used only after success; on earlier failures it can be null. Truncated text is
    // left with its dot for the same reason.
    if (status == DK_NORMAL_COMPLETION) commaIfAsked(node, buffer);
    return status;
}

// The caller's variable is written only on success.
template <class T>
DK_STATUS typedRead(bool first, int msgID, uint32_t tag, int type, T* value) {
    DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
    if (!msg) return DK_INVALID_MESSAGE_ID;
    if (!value) return DK_NULL_POINTER_PARM;
    DKI_TagObj* node;
    unsigned char raw[8];
    DK_STATUS status = DKI_GetAttribute(first, msg, tag, type, 8, raw, &node);
    if (status != DK_NORMAL_COMPLETION) return status;
    // The converter writes 4 bytes for both long types, while a C long may have 8. Reading 32 bits
    // and widening keeps the sign and avoids copying bytes of raw that were never set. The default
    // branch relies on sizeof(T) being equal to typeSize for the type.
    switch (type) {
    case DK_TYPE_LONGINT: *value = static_cast<T>(readNative<int32_t>(raw)); break;
    case DK_TYPE_ULONGINT: *value = static_cast<T>(readNative<uint32_t>(raw)); break;
    default: std::memcpy(value, raw, sizeof(T)); break;
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS genericRead(bool first, int msgID, uint32_t tag, int type, int size, void* buffer, int* length) {
    if (!length || !buffer) return DK_NULL_POINTER_PARM;
    *length = 0;
    if (type == DK_TYPE_BUFFER) {
        // A buffer read delivers the entire value, so there is no next one to ask for.
        if (!first) return DK_INCOMPATIBLE_VR;
        return DK_Get_Value_To_Buffer(msgID, tag, size, buffer, length);
    }
    if (type >= DK_TYPE_INT && type <= DK_TYPE_DOUBLE) {
        *length = typeSize(type);
        // Tested before the read, so the cursor does not move and *length already tells the size
        // needed: a double with size 4 returns DK_BUFFER_TOO_SMALL and length 8.
        if (size < *length) return DK_BUFFER_TOO_SMALL;
    }
    DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
    if (!msg) return DK_INVALID_MESSAGE_ID;
    DKI_TagObj* node;
    DK_STATUS status = DKI_GetAttribute(first, msg, tag, type, size, buffer, &node);
    if (type == DK_TYPE_STRING) {
        if (status == DK_NORMAL_COMPLETION) {
            commaIfAsked(node, static_cast<char*>(buffer));
            *length = static_cast<int>(std::strlen(static_cast<char*>(buffer)));
        } else if (!first) {
            *length = 0;
        }
    }
    return status;
}

} // namespace

extern "C" {

DK_STATUS DK_Get_Value_To_String(int msgID, uint32_t tag, int size, char* buffer) {
    return DKI_StartedBoundary("DK_Get_Value_To_String", [&] { return stringRead(true, msgID, tag, size, buffer); });
}
// Continues from the position left in the node by the last read of this attribute, whichever
// reader made it.
DK_STATUS DK_Get_Next_Value_To_String(int msgID, uint32_t tag, int size, char* buffer) {
    return DKI_StartedBoundary("DK_Get_Next_Value_To_String", [&] { return stringRead(false, msgID, tag, size, buffer); });
}

// Generates the first and next reader of one C type. CType has to agree in size with what
// typedRead copies for Code, apart from the two long types, which it widens.
#define DK_TYPED_READERS(Name, CType, Code)                                                                   \
    DK_STATUS DK_Get_Value_To_##Name(int msgID, uint32_t tag, CType* value) {                                  \
        return DKI_StartedBoundary("DK_Get_Value_To_" #Name, [&] { return typedRead(true, msgID, tag, Code, value); }); \
    }                                                                                                          \
    DK_STATUS DK_Get_Next_Value_To_##Name(int msgID, uint32_t tag, CType* value) {                             \
        return DKI_StartedBoundary("DK_Get_Next_Value_To_" #Name,                                              \
                                   [&] { return typedRead(false, msgID, tag, Code, value); });                 \
    }
DK_TYPED_READERS(Int, int, DK_TYPE_INT)
DK_TYPED_READERS(UInt, unsigned int, DK_TYPE_UINT)
DK_TYPED_READERS(ShortInt, short, DK_TYPE_SHORTINT)
DK_TYPED_READERS(UShortInt, unsigned short, DK_TYPE_USHORTINT)
DK_TYPED_READERS(LongInt, long, DK_TYPE_LONGINT)
DK_TYPED_READERS(ULongInt, unsigned long, DK_TYPE_ULONGINT)
DK_TYPED_READERS(Float, float, DK_TYPE_FLOAT)
DK_TYPED_READERS(Double, double, DK_TYPE_DOUBLE)
#undef DK_TYPED_READERS

DK_STATUS DK_Get_Value(int msgID, uint32_t tag, DK_VALUE_TYPE type, int size, void* buffer, int* length) {
    return DKI_StartedBoundary("DK_Get_Value", [&] { return genericRead(true, msgID, tag, type, size, buffer, length); });
}

DK_STATUS DK_Get_Next_Value(int msgID, uint32_t tag, DK_VALUE_TYPE type, int size, void* buffer, int* length) {
    return DKI_StartedBoundary("DK_Get_Next_Value",
                               [&] { return genericRead(false, msgID, tag, type, size, buffer, length); });
}

DK_STATUS DK_Get_Value_Count(int msgID, uint32_t tag, int* count) {
    return DKI_StartedBoundary("DK_Get_Value_Count", [&]() -> DK_STATUS {
        if (!count) return DK_NULL_POINTER_PARM;
        *count = 0;
        DKI_MsgObj* msg;
        DKI_TagObj* node;
        DK_STATUS status = lookUp(msgID, tag, &msg, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
        // Byte streams and callback values count as one value, however many pieces they arrive in.
        if (node->valueLength != 0) {
            *count = (DKI_IsByteStreamVR(node->vr) || node->state == 'C') ? 1 : node->valueCount;
            return DK_NORMAL_COMPLETION;
        }
        if (node->valueCount == 0) return DK_EMPTY_VALUE;
        // A single null value is told by the status, with *count left at 0. Several empty values
        // return their count and a normal status.
        if (node->valueCount == 1) return DK_NULL_VALUE;
        *count = node->valueCount;
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_Get_Value_Length(int msgID, uint32_t tag, int valueNumber, unsigned long* length) {
    return DKI_StartedBoundary("DK_Get_Value_Length", [&]() -> DK_STATUS {
        if (!length) return DK_NULL_POINTER_PARM;
        *length = 0;
        if (valueNumber < 1) return DK_INVALID_VALUE_NUMBER;
        DKI_MsgObj* msg;
        DKI_TagObj* node;
        DK_STATUS status = lookUp(msgID, tag, &msg, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
        // The length is not stored for a callback value, so the callback is asked for it. The
        // value number plays no part beyond the test above.
        if (node->state == 'C') {
            uint32_t n = 0;
            if (DKI_GetCallbackValueLength(msg, node, &n) != DK_NORMAL_COMPLETION) return DK_CALLBACK_CANNOT_COMPLY;
            if (n == 0) return DK_EMPTY_VALUE;
            *length = n;
            return DK_NORMAL_COMPLETION;
        }
        if (node->valueLength == 0) return node->valueCount <= 0 ? DK_EMPTY_VALUE : DK_NULL_VALUE;
        if (DKI_IsByteStreamVR(node->vr)) {
            *length = node->valueLength;
            return DK_NORMAL_COMPLETION;
        }
        // For a sequence the result is the number of items, not a number of bytes.
        if (node->vr == DK_VR_SQ) {
            *length = static_cast<unsigned long>(node->valueCount);
            return DK_NORMAL_COMPLETION;
        }
        if (valueNumber > node->valueCount) return DK_INVALID_VALUE_NUMBER;
        if (DKI_IsFixedWidthVR(node->vr)) {
            *length = static_cast<unsigned long>(DKI_VRWidth(node->vr));
            return DK_NORMAL_COMPLETION;
        }
        // The length of one value in the file is learned by fetching it, and the piece is released
        // straight away.
        if (node->state == 'F') {
            DKI_ValueObj* piece = nullptr;
            if (DKI_GetFromFile(msg, node, &piece, valueNumber) != DK_NORMAL_COMPLETION) return DK_INVALID_VALUE_NUMBER;
            *length = piece->length;
            DKI_releaseValueObj(piece);
            return DK_NORMAL_COMPLETION;
        }
        // Walks with its own cursor so that asking for a length does not disturb the position of
        // the "next" reads, which is in node->cursor.
        DKI_ValueCursor cursor{};
        DKI_FirstValuePosition(node, &cursor);
        while (cursor.current && cursor.number < valueNumber) DKI_NextValuePosition(node, &cursor);
        if (!cursor.current) return DK_INVALID_VALUE_NUMBER;
        *length = cursor.current->length;
        return DK_NORMAL_COMPLETION;
    });
}

// Serves UN only and copies the pieces end to end, adding no terminator.
DK_STATUS DK_Get_Value_To_Buffer(int msgID, uint32_t tag, int size, void* buffer, int* length) {
    return DKI_StartedBoundary("DK_Get_Value_To_Buffer", [&]() -> DK_STATUS {
        if (!buffer || !length) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg;
        DKI_TagObj* node;
        DK_STATUS status = lookUp(msgID, tag, &msg, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
        if (node->vr != DK_VR_UN) return DK_INCOMPATIBLE_VR;
        if (node->valueLength == 0) {
            if (node->valueCount == 0) return DK_EMPTY_VALUE;
            *length = 0;
            // A null value leaves a zero byte in the buffer when there is room for one, besides
            // the DK_NULL_VALUE status.
            if (size > 0) static_cast<char*>(buffer)[0] = 0;
            return DK_NULL_VALUE;
        }
        *length = 0;
        struct Fill {
            unsigned char* at;
            int left;
            int* length;
        } fill{static_cast<unsigned char*>(buffer), size, length};
        return DKI_ForEachPiece(
            msg, node,
            [](void* c, const unsigned char* data, uint32_t n) -> DK_STATUS {
                auto* f = static_cast<Fill*>(c);
                // For a piece that does not fit, *length becomes the size of that piece instead of
                // the sum so far. Pieces copied before it stay in the buffer.
                if (static_cast<long>(n) > f->left) {
                    *f->length = static_cast<int>(n);
                    return DK_BUFFER_TOO_SMALL;
                }
                if (n) std::memcpy(f->at, data, n);
                f->at += n;
                f->left -= static_cast<int>(n);
                *f->length += static_cast<int>(n);
                return DK_NORMAL_COMPLETION;
            },
            &fill);
    });
}

// Hands the value to the receiver block by block, from the registered callback or from the stored
// pieces, with first and last flags marking the ends. A refusal by the receiver ends the read with
// DK_CALLBACK_CANNOT_COMPLY.
DK_STATUS DK_Get_Value_To_Function(int msgID, uint32_t tag, void* userData, DK_ValueReceiver receiver) {
    return DKI_StartedBoundary("DK_Get_Value_To_Function", [&]() -> DK_STATUS {
        DKI_MsgObj* msg;
        DKI_TagObj* node;
        DK_STATUS status = lookUp(msgID, tag, &msg, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
        if (!receiver) return DK_NULL_POINTER_PARM;
        if (node->vr < 15 || node->vr == DK_VR_UN || node->vr == DK_VR_SQ) return DK_INCOMPATIBLE_VR;
        if (node->state == 'C') {
            uint32_t total = 0;
            if (DKI_GetCallbackValueLength(msg, node, &total) != DK_NORMAL_COMPLETION) return DK_CALLBACK_CANNOT_COMPLY;
            // Checked before the loop, so the receiver is not called at all for an empty callback
            // value.
            if (total == 0) return DK_EMPTY_VALUE;
            int last = 0;
            for (int first = 1; !last; first = 0) {
                uint32_t n = 0;
                void* data = nullptr;
                if (DKI_CallValueCallback(msg, node, DK_REQUEST_DATA, &n, &data, first, &last) != DK_NORMAL_COMPLETION)
                    return DK_CALLBACK_CANNOT_COMPLY;
                // The receiver takes its length as an int, so a larger block is refused before the
                // cast could turn it negative.
                if (n > 2147483647u) {
                    DKlog(DKLOG_ERROR, "Unable to pass length to callback, Registered Callback returned length > %d",
                          2147483647);
                    return DK_CALLBACK_CANNOT_COMPLY;
                }
                if (receiver(msgID, tag, userData, static_cast<int>(n), data, first, last) != DK_NORMAL_COMPLETION)
                    return DK_CALLBACK_CANNOT_COMPLY;
            }
            return DK_NORMAL_COMPLETION;
        }
        if (node->valueLength == 0) return node->valueCount <= 0 ? DK_EMPTY_VALUE : DK_NULL_VALUE;
        struct Pass {
            int msgID;
            uint32_t tag;
            void* userData;
            DK_ValueReceiver receiver;
            uint32_t total;
            uint32_t given;
            int first;
        } pass{msgID, tag, userData, receiver, node->valueLength, 0, 1};
        status = DKI_ForEachPiece(
            msg, node,
            [](void* c, const unsigned char* data, uint32_t n) -> DK_STATUS {
                auto* p = static_cast<Pass*>(c);
                p->given += n;
                // The last flag comes from the running sum. With a total of 10 and pieces of 6 and
                // 4 bytes, given is 6 and last is 0, then given is 10 and last is 1.
                int last = p->given >= p->total;
                // The receiver's parameter is not const, hence the cast. For a value in memory the
                // pointer leads to the node's own storage, so a receiver that writes through it
                // changes the attribute.
                DK_STATUS s = p->receiver(p->msgID, p->tag, p->userData, static_cast<int>(n),
                                          const_cast<unsigned char*>(data), p->first, last);
                p->first = 0;
                return s == DK_NORMAL_COMPLETION ? s : DK_CALLBACK_CANNOT_COMPLY;
            },
            &pass);
        // Only the receiver's refusal and success keep their status; other failures while fetching
        // pieces are reported as DK_EMPTY_VALUE.
        if (status == DK_CALLBACK_CANNOT_COMPLY) return status;
        return status == DK_NORMAL_COMPLETION ? status : DK_EMPTY_VALUE;
    });
}

} // extern "C"

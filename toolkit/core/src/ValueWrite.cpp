// Writing attribute values: conversion to the storage form, storing, NULL and empty values,
// freeing, deleting the current value.
#include "Config.h"
#include "Library.h"
#include "Log.h"
#include "Message.h"
#include "Portability.h"
#include "Values.h"
#include "VrSyntax.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dicora {
namespace {

// Upper size, in bytes, to which a packed piece of fixed-width numbers may grow in
// DKI_StoreValueData. It falls back to 28672 when there is no configuration yet or the setting is
// not positive.
uint32_t workBufferSize() { return Cfg && Cfg->WORK_BUFFER_SIZE > 0 ? static_cast<uint32_t>(Cfg->WORK_BUFFER_SIZE) : 28672u; }

// Links through lastValue, so appending takes the same time however long the chain is. The piece
// must arrive with a null next, and from here on the chain owns it. valueCount and valueLength are
// left to the caller, because what they count depends on the VR.
void appendPiece(DKI_TagObj* node, DKI_ValueObj* piece) {
    if (node->lastValue) node->lastValue->next = piece;
    else node->values = piece;
    node->lastValue = piece;
}

// Converted bytes of one value.
struct Converted {
    // Holds numbers of up to 8 bytes and the texts made from numbers, of which the longest come
    // from the 220 byte buffer in fromFloating. A text given by the caller is not copied here, so
    // this size puts no limit on it.
    unsigned char bytes[256];
    uint32_t length;
    const unsigned char* data; // bytes, or the caller's text
    bool empty;                // empty text: a NULL value
    // Set by itemReference for SQ; DKI_SetNodeValue uses it to look the item up again before
    // storing.
    int itemId;
};

// The whole text has to be one decimal number. strtoll skips leading blanks, so " 12" is accepted,
// while "12 " and "12a" leave a rest behind and are refused.
DK_STATUS integerText(const char* text, long long* out) {
    errno = 0;
    char* stop = nullptr;
    *out = std::strtoll(text, &stop, 10);
    if (stop == text || *stop != '\0') return DK_INVALID_VALUE_FOR_VR;
    return DK_NORMAL_COMPLETION;
}

// Parses independently of the decimal separator in the current locale, and refuses values that do
// not fit a double.
DK_STATUS floatText(const char* text, double* out) {
    long long integer = std::strtoll(text, nullptr, 10);
    char* stop = nullptr;
    double value = std::strtod(text, &stop);
    // Catches underflow: for "1e-400" strtoll reads 1 while strtod yields 0, so the zero does not
    // come from the text itself.
    if (integer != 0 && value == 0.0) return DK_VALUE_OUT_OF_RANGE;
    if (std::isinf(value)) return DK_VALUE_OUT_OF_RANGE;
    // In a locale with a decimal comma, strtod stops at the point: "1.5" gives 1 with ".5" left
    // over. The text is then parsed again as "1,5". In a locale with a decimal point this branch
    // is reached by texts such as "1.2.3", and the second parse stops at the comma and refuses
    // them.
    if (*stop == '.') {
        std::string copy = text;
        size_t at = static_cast<size_t>(stop - text);
        copy[at] = ',';
        char* again = nullptr;
        value = std::strtod(copy.c_str(), &again);
        if (*again != '\0') return DK_INVALID_VALUE_FOR_VR;
    } else if (*stop != '\0' || stop == text) {
        return DK_INVALID_VALUE_FOR_VR;
    }
    *out = value;
    return DK_NORMAL_COMPLETION;
}

// Copies a number in host byte order; width must not exceed the size of the array. data then
// points into c itself, so a Converted has to be passed by reference: a copy would still point at
// the bytes of the first one.
void putFixed(Converted& c, const void* value, uint32_t width) {
    std::memcpy(c.bytes, value, width);
    c.length = width;
    c.data = c.bytes;
}

// An SQ value is stored as the 4 byte number of an item object, not as the item's content. The
// range is tested before narrowing to int, otherwise a large number could wrap round to the number
// of some other object. Objects that are neither an item nor an SR are refused.
DK_STATUS itemReference(long long id, Converted& c) {
    DKI_MsgObj* item = (id >= INT32_MIN && id <= INT32_MAX) ? DKI_msgObjPtr(static_cast<int>(id)) : nullptr;
    if (!item || (item->kind != DKI_KIND_ITEM && item->kind != DKI_KIND_SR)) return DK_INVALID_VALUE_FOR_VR;
    c.itemId = static_cast<int>(id);
    int32_t v = static_cast<int32_t>(id);
    putFixed(c, &v, 4);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS fromText(DKI_TagObj* node, const char* text, Converted& c) {
    int vr = node->vr;
    // Empty text means NULL, which is accepted here for text VRs; a numeric VR has no number to
    // take from it.
    if (!*text) {
        if (!DKI_IsTextVR(vr)) return DK_INVALID_VALUE_FOR_VR;
        c.empty = true;
        return DK_NORMAL_COMPLETION;
    }
    if (DKI_IsTextVR(vr)) {
        const char* begin = text;
        size_t n = std::strlen(text);
        // A text of nothing but blanks is kept as it is, which also guarantees that the loops
        // below stop at a non-blank character. For LT, ST and UT leading blanks belong to the
        // text: "  AB " becomes "  AB" there and "AB" in the other text VRs.
        if (Cfg->REMOVE_PADDING_CHARS && std::strspn(text, " ") != n) {
            while (n > 0 && begin[n - 1] == ' ') --n;
            if (vr != DK_VR_LT && vr != DK_VR_ST && vr != DK_VR_UT)
                while (*begin == ' ') {
                    ++begin;
                    --n;
                }
        }
        // No copy is made: data points into the caller's text, which must stay valid until the
        // value has been stored.
        c.data = reinterpret_cast<const unsigned char*>(begin);
        c.length = static_cast<uint32_t>(n);
        return DK_NORMAL_COMPLETION;
    }
    long long integer = 0;
    double floating = 0;
    DK_STATUS status;
    switch (vr) {
    case DK_VR_SS:
    case DK_VR_US: {
        if ((status = integerText(text, &integer)) != DK_NORMAL_COMPLETION) return status;
        uint16_t v = static_cast<uint16_t>(integer);
        putFixed(c, &v, 2);
        return DK_NORMAL_COMPLETION;
    }
    // An AT value given as text is the tag number written in decimal, as integerText reads base
    // 10.
    case DK_VR_SL:
    case DK_VR_UL:
    case DK_VR_AT: {
        if ((status = integerText(text, &integer)) != DK_NORMAL_COMPLETION) return status;
        uint32_t v = static_cast<uint32_t>(integer);
        putFixed(c, &v, 4);
        return DK_NORMAL_COMPLETION;
    }
    case DK_VR_FL:
    case DK_VR_FD: {
        if ((status = floatText(text, &floating)) != DK_NORMAL_COMPLETION) return status;
        if (vr == DK_VR_FD) {
            putFixed(c, &floating, 8);
            return DK_NORMAL_COMPLETION;
        }
        // The limits are the largest and the smallest normal float. Zero is let through separately
        // because it lies below the lower limit; 1e39 and 1e-40 are both refused.
        double magnitude = std::fabs(floating);
        if (floating != 0 && (magnitude > 3.4028234663852886e38 || magnitude < 1.1754943508222875e-38))
            return DK_VALUE_OUT_OF_RANGE;
        float f = static_cast<float>(floating);
        putFixed(c, &f, 4);
        return DK_NORMAL_COMPLETION;
    }
    // The text is the decimal number of an item object.
    case DK_VR_SQ:
        if ((status = integerText(text, &integer)) != DK_NORMAL_COMPLETION) return status;
        return itemReference(integer, c);
    default: return DK_INCOMPATIBLE_VR;
    }
}

// The copy is needed because the callers format into a local array that is gone when they return.
// The terminating null is not stored; length alone marks the end.
DK_STATUS textInto(Converted& c, const char* text) {
    size_t n = std::strlen(text);
    std::memcpy(c.bytes, text, n);
    c.length = static_cast<uint32_t>(n);
    c.data = c.bytes;
    return DK_NORMAL_COMPLETION;
}

// Converts float and double input. Integer VRs other than IS demand a whole number within their
// range, while IS rounds and DS gives up digits until the text fits.
DK_STATUS fromFloating(DKI_TagObj* node, double value, Converted& c) {
    char text[220];
    switch (node->vr) {
    case DK_VR_DS: {
        static const char* const kFormats[] = {"%.14g", "%.13g", "%.12g", "%.11g", "%.10g", "%.09g", "%.08g"};
        // A DS value may have at most 16 characters, so precision is lowered until the text fits.
        // For -1/3, "%.14g" gives -0.33333333333333 with 17 characters, and "%.13g" gives
        // -0.3333333333333 with 16, which is taken.
        for (const char* format : kFormats) {
            std::snprintf(text, sizeof text, format, value);
            if (std::strlen(text) <= 16) break;
        }
        // snprintf follows the locale and may write a decimal comma, but the stored form needs a
        // point. There is at most one separator, so the search ends at the first one found.
        for (char* p = text; *p; ++p) {
            if (*p == '.') break;
            if (*p == ',') {
                *p = '.';
                break;
            }
        }
        return textInto(c, text);
    }
    case DK_VR_IS:
        if (!(std::fabs(value) < 1e199)) return DK_VALUE_OUT_OF_RANGE; // no text fits the work area
        // "%.0f" writes the number without exponent or fraction, rounded to a whole number: 2.7 is
        // stored as "3".
        std::snprintf(text, sizeof text, "%.0f", value);
        return textInto(c, text);
    case DK_VR_FD: putFixed(c, &value, 8); return DK_NORMAL_COMPLETION;
    case DK_VR_FL: {
        float f = static_cast<float>(value);
        putFixed(c, &f, 4);
        return DK_NORMAL_COMPLETION;
    }
    case DK_VR_SL: {
        double t = std::trunc(value);
        // Comparing with the truncated value refuses fractions such as 2.5, and also NaN, which is
        // unequal to itself. The range is tested before the cast because converting an
        // out-of-range double to an integer is undefined.
        if (t != value || t < -2147483648.0 || t > 2147483647.0) return DK_VALUE_OUT_OF_RANGE;
        int32_t v = static_cast<int32_t>(t);
        putFixed(c, &v, 4);
        return DK_NORMAL_COMPLETION;
    }
    case DK_VR_UL: {
        double t = std::trunc(value);
        if (t != value || t < 0 || t > 4294967295.0) return DK_VALUE_OUT_OF_RANGE;
        uint32_t v = static_cast<uint32_t>(t);
        putFixed(c, &v, 4);
        return DK_NORMAL_COMPLETION;
    }
    case DK_VR_SS:
    case DK_VR_US: {
        double t = std::trunc(value);
        double low = node->vr == DK_VR_SS ? -32768.0 : 0.0, high = node->vr == DK_VR_SS ? 32767.0 : 65535.0;
        if (t != value || t < low || t > high) return DK_VALUE_OUT_OF_RANGE;
        // The detour through int32_t is needed for SS: casting a negative double straight to an
        // unsigned type is undefined, while -1 as int32_t becomes 0xFFFF, the right bit pattern.
        // One 16 bit store thus serves both VRs.
        uint16_t v = static_cast<uint16_t>(static_cast<int32_t>(t));
        putFixed(c, &v, 2);
        return DK_NORMAL_COMPLETION;
    }
    case DK_VR_SQ:
        if (value < -2147483648.0 || value > 2147483647.0) return DK_VALUE_OUT_OF_RANGE;
        return itemReference(static_cast<long long>(std::trunc(value)), c);
    default: return DK_INCOMPATIBLE_VR;
    }
}

// type: 1 int, 2 uint, 3 short, 4 ushort, 5 long, 6 ulong
DK_STATUS fromInteger(DKI_TagObj* node, int type, long long value, Converted& c) {
    char text[32];
    bool isShort = type == DK_TYPE_SHORTINT || type == DK_TYPE_USHORTINT;
    bool isLong = type == DK_TYPE_LONGINT || type == DK_TYPE_ULONGINT;
    switch (node->vr) {
    case DK_VR_DS:
    case DK_VR_IS:
        // No length check is needed: a 64 bit number takes at most 20 characters with its sign,
        // well within the 32 byte buffer.
        std::snprintf(text, sizeof text, "%lld", value);
        return textInto(c, text);
    case DK_VR_SS:
    case DK_VR_US: {
        if (isLong) {
            bool fits = node->vr == DK_VR_SS ? (value >= -32768 && value <= 32767) : (value >= 0 && value <= 65535);
            if (!fits) return DK_VALUE_OUT_OF_RANGE;
        }
        uint16_t v = static_cast<uint16_t>(value);
        putFixed(c, &v, 2);
        return DK_NORMAL_COMPLETION;
    }
    // A tag number needs 32 bits, so AT takes the two long types and refuses int and short input.
    // Accepted values are then stored like SL and UL.
    case DK_VR_AT:
        if (!isLong) return DK_INCOMPATIBLE_VR;
        [[fallthrough]];
    case DK_VR_SL:
    case DK_VR_UL: {
        // Signed and unsigned input share this cast, which keeps the low 32 bits: -1 is stored as
        // 0xFFFFFFFF, the two's complement form that SL expects.
        uint32_t v = static_cast<uint32_t>(value);
        putFixed(c, &v, 4);
        return DK_NORMAL_COMPLETION;
    }
    case DK_VR_FL: {
        float f = static_cast<float>(value);
        putFixed(c, &f, 4);
        return DK_NORMAL_COMPLETION;
    }
    case DK_VR_FD: {
        double d = static_cast<double>(value);
        putFixed(c, &d, 8);
        return DK_NORMAL_COMPLETION;
    }
    case DK_VR_SQ: return itemReference(value, c);
    default: (void)isShort; return DK_INCOMPATIBLE_VR;
    }
}

// Reads the caller's value with the width and sign of its type and widens it, so that 4294967295
// from an unsigned type stays positive. The long types are read as 32 bits, which is what longCall
// and ulongCall pass. The default branch stands for unsigned short, so text and floating types
// must be sorted out before, as convert does.
long long integerOf(int type, const void* value) {
    switch (type) {
    case DK_TYPE_INT:
    case DK_TYPE_LONGINT: return *static_cast<const int32_t*>(value);
    case DK_TYPE_UINT:
    case DK_TYPE_ULONGINT: return *static_cast<const uint32_t*>(value);
    case DK_TYPE_SHORTINT: return *static_cast<const int16_t*>(value);
    default: return *static_cast<const uint16_t*>(value);
    }
}

// Chooses the conversion by the caller's type; each of them then chooses by the VR of the
// attribute. type must already be known to be valid, since whatever is not text, float or double
// is read as an integer. value must not be null.
DK_STATUS convert(DKI_TagObj* node, int type, const void* value, Converted& c) {
    if (type == DK_TYPE_STRING) return fromText(node, static_cast<const char*>(value), c);
    if (type == DK_TYPE_FLOAT) return fromFloating(node, static_cast<double>(*static_cast<const float*>(value)), c);
    if (type == DK_TYPE_DOUBLE) return fromFloating(node, *static_cast<const double*>(value), c);
    return fromInteger(node, type, integerOf(type, value), c);
}

// These VRs hold one single text in which a backslash does not separate values. DKI_SetNodeValue
// and DKI_SetNodeToNull therefore do not add a further value next to a NULL one.
bool isLongText(int vr) { return vr == DK_VR_LT || vr == DK_VR_ST || vr == DK_VR_UT; }

// The storage of a replaced value, taken for a new value of `length` bytes when its buffer is of
// the same size class (then it is resized in place); nullptr otherwise. *spare is cleared once taken.
DKI_ValueObj* takeStorage(DKI_ValueObj** spare, uint32_t length) {
    if (!spare || !*spare) return nullptr;
    uint32_t total = static_cast<uint32_t>(sizeof(DKI_ValueObj)) + length;
    DKI_ObjectPool* pool = DKI_bufferPoolFor(total);
    // Buffers from the same pool belong to the same size class. In any other case the spare stays
    // with the caller, who still has to release it.
    if (!pool || pool != DKI_bufferPoolFor(DKI_bufferLength(*spare))) return nullptr;
    auto* piece = static_cast<DKI_ValueObj*>(DKI_resizeBuffer(total, *spare));
    if (!piece) return nullptr;  // the spare itself was released by the resize
    *spare = nullptr;
    piece->length = length;
    // The bytes of a value follow directly behind its header in the same buffer. The pointer is
    // set again because the resized buffer need not be at the old address.
    piece->value = length ? reinterpret_cast<unsigned char*>(piece + 1) : nullptr;
    piece->next = nullptr;
    return piece;
}

// A NULL value is a piece of length 0: it raises valueCount but leaves valueLength alone. One NULL
// therefore shows as count 1 with length 0, while an empty attribute has count 0.
DK_STATUS addNullPiece(DKI_TagObj* node, DKI_ValueObj** spare = nullptr) {
    DKI_ValueObj* piece = takeStorage(spare, 0);
    if (!piece) piece = DKI_newNodeValueObj(node, 0);
    if (!piece) return DK_SYSTEM_ERROR;
    appendPiece(node, piece);
    ++node->valueCount;
    return DK_NORMAL_COMPLETION;
}

} // namespace

// Appends a reference to an item. The item is looked up before the allocation, so an unknown
// number changes nothing.
DK_STATUS DKI_AddItemValue(DKI_MsgObj* msg, DKI_TagObj* node, int itemId) {
    DKI_MsgObj* item = DKI_msgObjPtr(itemId);
    if (!item) return DK_INVALID_VALUE_FOR_VR;
    DKI_ValueObj* piece = DKI_newValueObj(4);
    if (!piece) return DK_SYSTEM_ERROR;
    int32_t id = itemId;
    std::memcpy(piece->value, &id, 4);
    appendPiece(node, piece);
    ++node->valueCount;
    // For SQ, valueLength counts items, not bytes; DKI_DeleteCurrentValue takes 1 off again for
    // the same reason.
    node->valueLength += 1;
    // The count tells how many sequence values refer to the item. It is lowered again when the
    // value is freed or deleted, so code that drops an SQ piece in another way would leave it too
    // high.
    ++item->refCount;
    // The item takes over the character set the message has at this moment; a later change on the
    // message does not reach it through this function.
    item->charset = msg->charset;
    if (Cfg->MSG_FILE_ITEM_OBJ_TRACE) DKlog(DKLOG_T1, "Item %d reference count is now %d", itemId, item->refCount);
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_StoreValueData(DKI_MsgObj* msg, DKI_TagObj* node, const void* bytes, uint32_t length, bool set,
                             bool last, bool swap, int byteOrder, bool encapsulated, DKI_ValueObj** storage) {
    (void)encapsulated;
    // one more value of a text element, as the decoder adds them: none of the cases below
    if (!set && node->state == 'M' && DKI_IsTextVR(node->vr)) [[likely]] return DKI_AppendMemoryValue(node, bytes, length);
    if (set) node->valueCount = 0;
    if (node->state == 'C') {
        // The callback gets the bytes as they are, so data in the other byte order is refused for
        // the VRs whose bytes would have to be swapped first. The VRs listed here are let through
        // unswapped.
        if (swap && byteOrder != DKI_NativeOrder(node->vr) && node->vr != DK_VR_OW && node->vr != DK_VR_OL &&
            node->vr != DK_VR_OF && node->vr != DK_VR_OB && node->vr != DK_VR_UN)
            return DK_SYSTEM_ERROR;
        // The application holds the data, so the count stays at 1 however many pieces are passed
        // on. The length adds up over the pieces, and an undefined length is first set to 0 so
        // that the sum does not start from the marker.
        node->valueCount = 1;
        if (node->valueLength == kUndefinedLength) node->valueLength = 0;
        node->valueLength += length;
        uint32_t n = length;
        void* data = const_cast<void*>(bytes);
        int lastFlag = last ? 1 : 0;
        // The flags tell the callback whether this is the first and whether it is the last piece.
        // Any failure it reports is turned into one single status for the caller.
        DK_STATUS status = DKI_CallValueCallback(msg, node, DK_PROVIDING_DATA, &n, &data, set ? 1 : 0, &lastFlag);
        return status == DK_NORMAL_COMPLETION ? status : DK_CALLBACK_CANNOT_COMPLY;
    }
    // A large first piece moves the attribute to file storage. Later pieces are not tested again:
    // they follow the state chosen here, so a value is never split between memory and file by this
    // test.
    if (set && length >= static_cast<uint32_t>(msg->largeThreshold) && !DKI_IsFixedWidthVR(node->vr) &&
        node->vr != DK_VR_SQ && msg->largeStore == 'F')
        node->state = 'F';
    // For SQ the bytes are the 4 byte item number written by itemReference. Old items are not
    // released on this path even when set is true; DKI_SetNodeValue has freed them before it
    // calls.
    if (node->vr == DK_VR_SQ) {
        int32_t id = -1;
        std::memcpy(&id, bytes, 4);
        return DKI_AddItemValue(msg, node, id);
    }
    bool swappable = DKI_IsFixedWidthVR(node->vr) || node->vr == DK_VR_OW || node->vr == DK_VR_OL ||
                     node->vr == DK_VR_OF;
    // AT needs conversion even when the byte order already matches, because the encoded form is a
    // pair of 16 bit numbers. In little endian, tag 7FE0,0010 is encoded as E0 7F 10 00, while the
    // tag number 0x7FE00010 lies in memory as 10 00 E0 7F.
    bool needSwap = swap && swappable && (byteOrder != DKI_NativeOrder(node->vr) || node->vr == DK_VR_AT);
    if (node->state == 'F') {
        if (!needSwap) return DKI_PutToFile(msg, node, bytes, length, false, set, false);
        // The caller's bytes are const and must not be swapped in place, hence the copy. It is
        // released on success and failure alike, and at least one byte is requested so that a
        // length of 0 still yields a buffer.
        auto* copy = static_cast<unsigned char*>(DKI_newBuffer(length ? length : 1));
        if (!copy) return DK_SYSTEM_ERROR;
        DK_STATUS status = DKI_CopySwapValueBytes(node->vr, bytes, copy, length, byteOrder);
        if (status == DK_NORMAL_COMPLETION) status = DKI_PutToFile(msg, node, copy, length, false, set, false);
        DKI_releaseBuffer(copy);
        return status;
    }
    int width = DKI_VRWidth(node->vr);
    // Fixed-width numbers are packed one after the other into a piece instead of taking a piece
    // each. A NULL piece (length 0) is not joined, and once the work buffer size would be exceeded
    // a new piece is started below.
    if (width && !set && node->lastValue && node->lastValue->length > 0 &&
        node->lastValue->length + length <= workBufferSize()) {
        // join the last packed piece
        DKI_ValueObj* lastPiece = node->lastValue;
        // (a large value read from a file may start past its head: DKI_newValueObjToFillAt)
        uint32_t capacity = DKI_bufferLength(lastPiece) - static_cast<uint32_t>(sizeof(DKI_ValueObj)) -
                            static_cast<uint32_t>(lastPiece->value - reinterpret_cast<unsigned char*>(lastPiece + 1));
        uint32_t joined = lastPiece->length + length;
        if (joined > capacity) {
            // Doubling keeps repeated appends from copying the piece each time. With a capacity of
            // 64 and 66 bytes needed, the new piece gets 128; with a capacity of 20000 the doubled
            // size is cut back to the work buffer size, 28672 by default.
            uint32_t grown = capacity * 2 > joined ? capacity * 2 : joined;
            if (grown > workBufferSize()) grown = workBufferSize() < joined ? joined : workBufferSize();
            DKI_ValueObj* bigger = DKI_newValueObj(grown);
            if (!bigger) return DK_SYSTEM_ERROR;
            // The new piece gets the old bytes and length first and then takes the old one's place
            // in the chain. The predecessor has to be searched from the head because the chain is
            // linked in one direction.
            std::memcpy(bigger->value, lastPiece->value, lastPiece->length);
            bigger->length = lastPiece->length;
            DKI_ValueObj** link = &node->values;
            while (*link != lastPiece) link = &(*link)->next;
            *link = bigger;
            node->lastValue = bigger;
            // The node's own cursor may stand on the piece that is about to be released, so it has
            // to be moved along.
            if (node->cursor.current == lastPiece) node->cursor.current = bigger;
            if (node->cursor.previous == lastPiece) node->cursor.previous = bigger;
            DKI_releaseValueObj(lastPiece);
            lastPiece = bigger;
        }
        unsigned char* at = lastPiece->value + lastPiece->length;
        // length is raised only after the bytes are in place. If the swap fails, the piece keeps
        // its old length and whatever was written behind it does not count.
        if (needSwap) {
            DK_STATUS status = DKI_CopySwapValueBytes(node->vr, bytes, at, length, byteOrder);
            if (status != DK_NORMAL_COMPLETION) return status;
        } else if (length) {
            std::memcpy(at, bytes, length);
        }
        lastPiece->length = joined;
        // One call may bring several numbers: 6 bytes of a 2 byte VR count as 3 values.
        node->valueCount += static_cast<int32_t>(length / static_cast<uint32_t>(width));
        node->valueLength += length;
        return DK_NORMAL_COMPLETION;
    }
    DKI_ValueObj* piece = set ? takeStorage(storage, length) : nullptr;
    if (!piece) piece = DKI_newNodeValueObj(node, length);
    if (!piece) return DK_SYSTEM_ERROR;
    if (needSwap) {
        DK_STATUS status = DKI_CopySwapValueBytes(node->vr, bytes, piece->value, length, byteOrder);
        if (status != DK_NORMAL_COMPLETION) {
            DKI_releaseValueObj(piece);
            return status;
        }
        if (node->vr == DK_VR_AT) piece->length = length; // group/element pairs become tag numbers in place
    } else if (length) {
        std::memcpy(piece->value, bytes, length);
    }
    // The old chain is released only after the new piece has been filled, so the source bytes may
    // still lie in the old pieces up to this point.
    if (set) {
        DKI_ValueObj* old = node->values;
        while (old) {
            DKI_ValueObj* next = old->next;
            DKI_releaseValueObj(old);
            old = next;
        }
        node->values = node->lastValue = nullptr;
        node->valueLength = 0;
        // The cursor may point at one of the pieces just released.
        node->cursor = {};
    }
    appendPiece(node, piece);
    // The count follows the VR: numbers are counted by width, a byte stream is one value however
    // many pieces it has, and a text piece is one value each.
    if (width) node->valueCount += static_cast<int32_t>(length / static_cast<uint32_t>(width));
    else if (DKI_IsByteStreamVR(node->vr)) node->valueCount = 1;
    else ++node->valueCount;
    node->valueLength += length;
    return DK_NORMAL_COMPLETION;
}

// Adds bytes that are already in native order behind what is stored; it is neither the first nor
// the last piece of a transfer.
DK_STATUS DKI_AppendBytes(DKI_MsgObj* msg, DKI_TagObj* node, const void* bytes, uint32_t length) {
    return DKI_StoreValueData(msg, node, bytes, length, false, false, false, DKI_NativeOrder(node->vr), false);
}

DK_STATUS DKI_SetNodeValue(bool append, DKI_MsgObj* msg, DKI_TagObj* node, int type, const void* value) {
    if (!value || !node) return DK_NULL_POINTER_PARM;
    if (DKI_IsByteStreamVR(node->vr)) return DK_INCOMPATIBLE_VR;
    // Appending turns into replacing when there is nothing to append to, or when just NULL is held
    // and the VR cannot keep it beside a further value. A NULL in a US attribute is replaced by
    // the next number, whereas in a short text VR it stays as the first value and the new text
    // becomes the second.
    bool replace = !append || node->valueCount == 0 ||
                   (node->valueLength == 0 && (isLongText(node->vr) || !DKI_IsTextVR(node->vr)));
    // A single value held in memory is replaced in its own storage when the new one fits it: a
    // message refilled for every response of a query then allocates nothing.
    struct Spare {
        DKI_ValueObj* piece = nullptr;
        // Releases the old storage on each way out, including failed conversions. takeStorage
        // clears the pointer once the storage is in use again, so the stored value is not released
        // here.
        ~Spare() { DKI_releaseValueObj(piece); }
    } spare;
    if (replace) {
        // The piece is unhooked before the free call, which would otherwise release it with the
        // chain. SQ is left out because freeing needs the piece in the chain to read the item
        // number and lower the item's reference count.
        if (node->state == 'M' && node->vr != DK_VR_SQ && node->tag != kPixelDataTag && node->values &&
            node->values == node->lastValue) {
            spare.piece = node->values;
            node->values = node->lastValue = nullptr;
        }
        // The old value is gone from here on: an error in the type, the conversion or the store
        // below leaves the attribute without its former content.
        DKI_FreeAttributeValues(msg, node, false, false);
    }
    if (type < 0 || type > DK_TYPE_DOUBLE) return DK_INVALID_DATA_TYPE;
    Converted c{};
    DK_STATUS status = convert(node, type, value, c);
    if (status != DK_NORMAL_COMPLETION) return status;
    if (c.empty) return addNullPiece(node, &spare.piece);
    // The result is kept and returned at the end. A value that fails this check is still stored,
    // so the status works as a report to the caller and not as a refusal.
    DK_STATUS check = DKI_CheckValue(msg, node, reinterpret_cast<const char*>(c.data), c.length);
    if (node->vr == DK_VR_SQ) {
        DKI_MsgObj* item = DKI_msgObjPtr(c.itemId);
        // An item with encapsulated pixel data cannot go into a message of a non-encapsulated
        // syntax. The test comes before the store, so the item's reference count has not been
        // raised when it fails.
        if (item && DKI_GetTagInfo(item, kPixelDataTag) && DKI_IsEncapsulatedSyntax(item->syntax) &&
            !DKI_IsEncapsulatedSyntax(msg->syntax)) {
            DKlog(DKLOG_ERROR, "Trying to set encapsulated pixel data (7FE0,0010) to a non-encapsulated message");
            return DK_NOT_ENCAPSULATED_MESSAGE;
        }
    }
    status = DKI_StoreValueData(msg, node, c.data, c.length, replace, true, false, DKI_NativeOrder(node->vr), false,
                                &spare.piece);
    if (status != DK_NORMAL_COMPLETION) return status;
    // Done after the store because freeing the old value resets the message to the default
    // character set; set earlier, the new class would be lost.
    if (node->tag == kCharsetTag && type == DK_TYPE_STRING) {
        msg->charset = DKI_CharsetClassOf(static_cast<const char*>(value));
    }
    return check;
}

// Does without the limit on the number of values and the comma handling that DKI_SetValueAsCalled
// adds, and otherwise takes the same path.
DK_STATUS DKI_SetValueByObject(bool append, DKI_MsgObj* msg, uint32_t tag, int type, const void* value) {
    if (!msg) return DK_INVALID_MESSAGE_ID;
    char creator[70];
    DKI_CreatorOf(msg, tag, creator, sizeof creator);
    DKI_TagObj* node;
    DK_STATUS status = DKI_GetTagInformation(msg, tag, creator, &node);
    if (status != DK_NORMAL_COMPLETION) return status;
    return DKI_SetNodeValue(append, msg, node, type, value);
}

DK_STATUS DKI_SetValueByMsgID(bool append, int id, uint32_t tag, int type, const void* value) {
    return DKI_SetValueAsCalled(append, DKI_msgObjPtr(id), tag, type, value);
}

// The entry for values that come from the application: it finds the attribute, applies the limit
// of 65535 values and settles decimal commas before it hands over to DKI_SetNodeValue.
DK_STATUS DKI_SetValueAsCalled(bool append, DKI_MsgObj* msg, uint32_t tag, int type, const void* value) {
    if (!msg) return DK_INVALID_MESSAGE_ID;
    char creator[70];
    DKI_CreatorOf(msg, tag, creator, sizeof creator);
    DKI_TagObj* node;
    DK_STATUS status = DKI_GetTagInformation(msg, tag, creator, &node);
    if (status != DK_NORMAL_COMPLETION) return status;
    // Tested for replacing as well as for appending, before anything is changed.
    if (node->valueCount >= 65535) return DK_TOO_MANY_VALUES;
    char copy[260];
    if (type == DK_TYPE_STRING && value &&
        (node->vr == DK_VR_DS || node->vr == DK_VR_FL || node->vr == DK_VR_FD)) {
        const char* text = static_cast<const char*>(value);
        // 255 characters and the terminating null fit the 260 byte array, so the strcpy below
        // cannot overrun it.
        if (std::strlen(text) > 255) return DK_INVALID_VALUE_FOR_VR;
        // The caller's text is const, so commas are replaced in a copy: "1,5" becomes "1.5" if the
        // configuration allows it and is refused otherwise. For DS the conversion keeps a pointer
        // into this copy, so it must live until DKI_SetNodeValue returns.
        std::strcpy(copy, text);
        for (char* p = copy; *p; ++p) {
            if (*p != ',') continue;
            if (!Cfg->ALLOW_COMMA_IN_DS_FL_FD_STRINGS) return DK_INVALID_VALUE_FOR_VR;
            *p = '.';
        }
        value = copy;
    }
    return DKI_SetNodeValue(append, msg, node, type, value);
}

// Without append, all values give way to a single NULL. With append, a NULL is added as a further
// value, which makes sense just for text VRs that can hold several values.
DK_STATUS DKI_SetNodeToNull(DKI_MsgObj* msg, DKI_TagObj* node, bool append) {
    if (!append) {
        // Whether the items of a sequence are released with it is decided by REMOVE_SQ;
        // DKI_SetNodeValue, in contrast, never asks for that.
        DKI_FreeAttributeValues(msg, node, false, Cfg->REMOVE_SQ != 0);
        node->valueCount = 0;
        return addNullPiece(node);
    }
    if (!DKI_IsTextVR(node->vr) || isLongText(node->vr)) return DK_INCOMPATIBLE_VR;
    return addNullPiece(node);
}

DK_STATUS DKI_SetValueToNull(DKI_MsgObj* msg, uint32_t tag, bool append) {
    char creator[70];
    DKI_CreatorOf(msg, tag, creator, sizeof creator);
    DKI_TagObj* node;
    DK_STATUS status = DKI_GetTagInformation(msg, tag, creator, &node);
    if (status != DK_NORMAL_COMPLETION) return status;
    return DKI_SetNodeToNull(msg, node, append);
}

// Brings the attribute back to count 0 and length 0 from any of its storage states. keepCallback
// leaves a registered callback in place, so the attribute can be filled again through it;
// freeItems also gives up the items a sequence refers to.
void DKI_FreeHeldAttributeValues(DKI_MsgObj* msg, DKI_TagObj* node, bool keepCallback, bool freeItems) {
    // The character set of the message is derived from this attribute, so it falls back to the
    // default when the value goes.
    if (node->tag == kCharsetTag) msg->charset = kCharsetDefault;
    if (node->state == 'F') {
        DKI_FreeTempFileRecord(msg, node->tag);
        // Back to memory state: callers that want file storage for the next value have to set 'F'
        // after this call, not before it.
        node->state = 'M';
    } else if (node->state == 'C') {
        if (Cfg->USE_FREE_DATA_CALLBACK) {
            uint32_t n = 0;
            void* data = nullptr;
            int scratch = 0;
            DK_STATUS status = DKI_CallValueCallback(msg, node, DK_FREE_DATA, &n, &data, 0, &scratch);
            // A failing callback is logged and nothing more; freeing goes on, since the caller
            // gets no status.
            if (status != DK_NORMAL_COMPLETION)
                DKlog(DKLOG_WARNING, "Unexpected return status when calling registered callback with FREE_DATA: %s",
                      DK_Error_Message(status));
        }
        if (!keepCallback) DKI_DetachCallback(msg, node);
    }
    DKI_ValueObj* piece = node->values;
    while (piece) {
        DKI_ValueObj* next = piece->next;
        if (node->vr == DK_VR_SQ) {
            DKI_MsgObj* item = DKI_msgObjPtr(DKI_ItemIdOf(piece));
            // The number may no longer belong to a live object, hence the test for null. The
            // message itself is passed over so that it is not released while it is being worked
            // on.
            if (item && item != msg) {
                // The guard keeps the count from going below zero.
                if (item->refCount > 0) --item->refCount;
                if (Cfg->MSG_FILE_ITEM_OBJ_TRACE)
                    DKlog(DKLOG_T1, "Item %d reference count is now %d", item->id, item->refCount);
                if (freeItems) DKI_ReleaseItem(item);
            }
        }
        DKI_releaseValueObj(piece);
        piece = next;
    }
    node->values = node->lastValue = nullptr;
    node->cursor = {};
    node->valueCount = 0;
    node->valueLength = 0;
    if (node->tag == kPixelDataTag && !DKI_EncapBeingWritten(msg)) DKI_FreeEncapContext(msg);
}

// Removes the value under the cursor and sets the cursor to the value before it, or to the first
// remaining value when the head was removed. Moving on to the next value afterwards therefore does
// not skip one.
DK_STATUS DKI_DeleteCurrentValue(DKI_MsgObj* msg, DKI_TagObj* node, DKI_ValueCursor* cursor, bool freeItems) {
    // Fixed-width numbers share a packed piece and the byte stream VRs form one value, so there is
    // no single piece to take out for them.
    if (DKI_IsFixedWidthVR(node->vr) || (node->vr >= DK_VR_OB && node->vr <= DK_VR_OF)) return DK_INCOMPATIBLE_VR;
    // Length 0 covers three cases: no value at the cursor, a single NULL, and several NULL values.
    // The first two are reported as such, while in the third the value can be deleted like any
    // other.
    if (node->valueLength == 0) {
        if (node->valueCount == 0 || node->valueCount < cursor->number) return DK_EMPTY_VALUE;
        if (node->valueCount == 1) return DK_NULL_VALUE;
    }
    if (node->state == 'F') {
        DK_STATUS status = DKI_RemoveFileValue(msg, node, cursor->number);
        if (status == DK_NORMAL_COMPLETION && cursor->number > 0) --cursor->number;
        return status;
    }
    DKI_ValueObj* current = cursor->current;
    if (!current) return DK_NO_MORE_VALUES;
    DKI_ValueObj* previous = nullptr;
    // The predecessor is needed both to unhook the piece and to place the cursor afterwards; it
    // stays null when the current value is the head.
    for (DKI_ValueObj* p = node->values; p && p != current; p = p->next) previous = p;
    if (previous) previous->next = current->next;
    else node->values = current->next;
    if (node->lastValue == current) node->lastValue = previous;
    --node->valueCount;
    DK_STATUS status = DK_NORMAL_COMPLETION;
    if (node->vr == DK_VR_SQ) {
        node->valueLength -= 1;
        // The item number is read from the piece, so this has to happen before the piece is
        // released below.
        DKI_MsgObj* item = DKI_msgObjPtr(DKI_ItemIdOf(current));
        if (item) {
            if (item->refCount > 0) --item->refCount;
            // An item that other sequences still refer to is kept even if the caller asked for
            // items to be freed.
            if (freeItems && item->refCount == 0) {
                int id = item->id;
                DKI_FreeObject(item);
                (void)id;
            }
        }
    } else {
        node->valueLength -= current->length;
    }
    DKI_releaseValueObj(current);
    if (previous) {
        // The cursor is rebuilt by walking from the first value, so that all its fields agree with
        // the shortened chain and not just the pointer.
        DKI_ValueCursor seek{};
        DKI_FirstValuePosition(node, &seek);
        while (seek.current && seek.current != previous) DKI_NextValuePosition(node, &seek);
        *cursor = seek;
    } else {
        DKI_FirstValuePosition(node, cursor);
    }
    return status;
}

namespace {

// Links a piece whose bytes the caller fills in afterwards, so that a value can be read straight
// into its final place. Count and length already include it on return: the caller has to fill all
// of it or drop the value. A null at means no particular position for the start of the value.
DK_STATUS reserveValue(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length, bool set, const uint64_t* at,
                       DKI_ValueObj** out) {
    *out = nullptr;
    // Values held in a file or by a callback have no piece in memory to hand out.
    if (node->state != 'M') return DK_SYSTEM_ERROR;
    if (set) DKI_FreeAttributeValues(msg, node, false, false);
    DKI_ValueObj* piece = at ? DKI_newValueObjToFillAt(length, *at) : DKI_newValueObjToFill(length);
    if (!piece) return DK_SYSTEM_ERROR;
    appendPiece(node, piece);
    int width = DKI_VRWidth(node->vr);
    if (width) node->valueCount += static_cast<int32_t>(length / static_cast<uint32_t>(width));
    else if (DKI_IsByteStreamVR(node->vr)) node->valueCount = 1;
    else ++node->valueCount;
    node->valueLength += length;
    *out = piece;
    return DK_NORMAL_COMPLETION;
}

} // namespace

// The piece returned through out belongs to the attribute, so the caller fills it but does not
// release it.
DK_STATUS DKI_ReserveValue(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length, bool set, DKI_ValueObj** out) {
    return reserveValue(msg, node, length, set, nullptr, out);
}

// Like DKI_ReserveValue, but with a position that DKI_newValueObjToFillAt uses to place the value
// in its buffer.
DK_STATUS DKI_ReserveValueAt(DKI_MsgObj* msg, DKI_TagObj* node, uint32_t length, bool set, uint64_t at,
                             DKI_ValueObj** out) {
    return reserveValue(msg, node, length, set, &at, out);
}

} // namespace dicora

using namespace dicora;

namespace {

DK_STATUS setCall(bool append, int msgID, uint32_t tag, int type, const void* value) {
    return DKI_SetValueByMsgID(append, msgID, tag, type, value);
}

// long has 64 bits on some platforms, while the conversion reads 32 bits for this type. The value
// is therefore checked and narrowed first: 3000000000 is refused instead of being cut.
DK_STATUS longCall(bool append, int msgID, uint32_t tag, long value) {
    if (value < INT32_MIN || value > INT32_MAX) return DK_VALUE_OUT_OF_RANGE;
    int32_t v = static_cast<int32_t>(value);
    return setCall(append, msgID, tag, DK_TYPE_LONGINT, &v);
}

DK_STATUS ulongCall(bool append, int msgID, uint32_t tag, unsigned long value) {
    if (value > UINT32_MAX) return DK_VALUE_OUT_OF_RANGE;
    uint32_t v = static_cast<uint32_t>(value);
    return setCall(append, msgID, tag, DK_TYPE_ULONGINT, &v);
}

// Finds message and attribute for the calls below. *node may be used only if the status is normal.
DK_STATUS nodeFor(int msgID, uint32_t tag, DKI_MsgObj** msg, DKI_TagObj** node) {
    *msg = DKI_msgObjPtr(msgID);
    if (!*msg) return DK_INVALID_MESSAGE_ID;
    char creator[70];
    DKI_CreatorOf(*msg, tag, creator, sizeof creator);
    return DKI_GetTagInformation(*msg, tag, creator, node);
}

} // namespace

extern "C" {

// value must point to data of the kind named by type, since the conversion reads it with that
// type's width; nothing here can check that.
DK_STATUS DK_Set_Value(int msgID, uint32_t tag, DK_VALUE_TYPE type, const void* value) {
    return DKI_StartedBoundary("DK_Set_Value", [&] { return setCall(false, msgID, tag, type, value); });
}
DK_STATUS DK_Set_Next_Value(int msgID, uint32_t tag, DK_VALUE_TYPE type, const void* value) {
    return DKI_StartedBoundary("DK_Set_Next_Value", [&] { return setCall(true, msgID, tag, type, value); });
}
DK_STATUS DK_Set_Value_From_String(int msgID, uint32_t tag, const char* value) {
    return DKI_StartedBoundary("DK_Set_Value_From_String", [&] { return setCall(false, msgID, tag, DK_TYPE_STRING, value); });
}
DK_STATUS DK_Set_Next_Value_From_String(int msgID, uint32_t tag, const char* value) {
    return DKI_StartedBoundary("DK_Set_Next_Value_From_String",
                               [&] { return setCall(true, msgID, tag, DK_TYPE_STRING, value); });
}

// Makes a replacing and an appending setter per C type. The address of the parameter is passed on,
// which is valid because the value is converted and stored before the call returns.
#define DK_TYPED_SETTERS(Name, CType, Code)                                                                   \
    DK_STATUS DK_Set_Value_From_##Name(int msgID, uint32_t tag, CType value) {                                 \
        return DKI_StartedBoundary("DK_Set_Value_From_" #Name, [&] { return setCall(false, msgID, tag, Code, &value); }); \
    }                                                                                                          \
    DK_STATUS DK_Set_Next_Value_From_##Name(int msgID, uint32_t tag, CType value) {                            \
        return DKI_StartedBoundary("DK_Set_Next_Value_From_" #Name,                                            \
                                   [&] { return setCall(true, msgID, tag, Code, &value); });                   \
    }
// CType and Code have to match: the conversion sees just the address and reads as many bytes as
// Code implies.
DK_TYPED_SETTERS(Int, int, DK_TYPE_INT)
DK_TYPED_SETTERS(UInt, unsigned int, DK_TYPE_UINT)
DK_TYPED_SETTERS(ShortInt, short, DK_TYPE_SHORTINT)
DK_TYPED_SETTERS(UShortInt, unsigned short, DK_TYPE_USHORTINT)
DK_TYPED_SETTERS(Float, float, DK_TYPE_FLOAT)
DK_TYPED_SETTERS(Double, double, DK_TYPE_DOUBLE)
#undef DK_TYPED_SETTERS

DK_STATUS DK_Set_Value_From_LongInt(int msgID, uint32_t tag, long value) {
    return DKI_StartedBoundary("DK_Set_Value_From_LongInt", [&] { return longCall(false, msgID, tag, value); });
}
DK_STATUS DK_Set_Next_Value_From_LongInt(int msgID, uint32_t tag, long value) {
    return DKI_StartedBoundary("DK_Set_Next_Value_From_LongInt", [&] { return longCall(true, msgID, tag, value); });
}
DK_STATUS DK_Set_Value_From_ULongInt(int msgID, uint32_t tag, unsigned long value) {
    return DKI_StartedBoundary("DK_Set_Value_From_ULongInt", [&] { return ulongCall(false, msgID, tag, value); });
}
DK_STATUS DK_Set_Next_Value_From_ULongInt(int msgID, uint32_t tag, unsigned long value) {
    return DKI_StartedBoundary("DK_Set_Next_Value_From_ULongInt", [&] { return ulongCall(true, msgID, tag, value); });
}

// Shared by both NULL setters; next becomes the append flag, and call is the name under which the
// boundary runs the code.
static DK_STATUS setToNull(const char* call, int msgID, uint32_t tag, bool next) {
    return DKI_StartedBoundary(call, [&]() -> DK_STATUS {
        DKI_MsgObj* msg;
        DKI_TagObj* node;
        DK_STATUS status = nodeFor(msgID, tag, &msg, &node);
        return status == DK_NORMAL_COMPLETION ? DKI_SetNodeToNull(msg, node, next) : status;
    });
}

DK_STATUS DK_Set_Value_To_NULL(int msgID, uint32_t tag) {
    return setToNull("DK_Set_Value_To_NULL", msgID, tag, false);
}

DK_STATUS DK_Set_Next_Value_To_NULL(int msgID, uint32_t tag) {
    return setToNull("DK_Set_Next_Value_To_NULL", msgID, tag, true);
}

// Leaves the attribute with no value at all (count 0), unlike DK_Set_Value_To_NULL, which leaves
// one value of length 0.
DK_STATUS DK_Set_Value_To_Empty(int msgID, uint32_t tag) {
    return DKI_StartedBoundary("DK_Set_Value_To_Empty", [&]() -> DK_STATUS {
        DKI_MsgObj* msg;
        DKI_TagObj* node;
        DK_STATUS status = nodeFor(msgID, tag, &msg, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
        DKI_FreeAttributeValues(msg, node, false, Cfg->REMOVE_SQ != 0);
        return DK_NORMAL_COMPLETION;
    });
}

DK_STATUS DK_Set_Value_From_Buffer(int msgID, uint32_t tag, const void* buffer, unsigned long length) {
    return DKI_StartedBoundary("DK_Set_Value_From_Buffer", [&]() -> DK_STATUS {
        if (!buffer) return DK_NULL_POINTER_PARM;
        // 0xFFFFFFFF marks an undefined length in DICOM, so it cannot serve as the length of real
        // data.
        if (length > 0xFFFFFFFEul) return DK_VALUE_TOO_LARGE;
        DKI_MsgObj* msg;
        DKI_TagObj* node;
        DK_STATUS status = nodeFor(msgID, tag, &msg, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
        if (node->valueCount >= 65535) return DK_TOO_MANY_VALUES;
        if (!DKI_IsByteStreamVR(node->vr)) return DK_INCOMPATIBLE_VR;
        DKI_FreeAttributeValues(msg, node, false, false);
        uint32_t n = static_cast<uint32_t>(length);
        if (n >= static_cast<uint32_t>(msg->largeThreshold) && msg->largeStore == 'F') {
            // Set after the old value was freed, because freeing an attribute in file state puts
            // it back to memory state.
            node->state = 'F';
            return DKI_PutToFile(msg, node, buffer, n, false, true, false);
        }
        return DKI_StoreValueData(msg, node, buffer, n, true, true, false, DKI_NativeOrder(node->vr), false);
    });
}

// Collects a value piece by piece from the provider until it reports the last one. The old value
// stays until the first piece that has data: if the provider ends without any, the attribute is
// unchanged and the call succeeds.
DK_STATUS DK_Set_Value_From_Function(int msgID, uint32_t tag, void* userData, DK_ValueProvider provider) {
    return DKI_StartedBoundary("DK_Set_Value_From_Function", [&]() -> DK_STATUS {
        if (!provider) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg;
        DKI_TagObj* node;
        DK_STATUS status = nodeFor(msgID, tag, &msg, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
        if (node->vr < DK_VR_OB || node->vr > DK_VR_OF) return DK_INCOMPATIBLE_VR;
        bool encapsulated = DKI_ObjectIsEncapsulated(msg);
        // Tells whether a piece has been stored yet. It decides when the old value is freed,
        // whether a piece replaces or appends, and whether a failing provider leaves partial data
        // to remove.
        bool taken = false;
        int last = 0;
        for (int first = 1; !last; first = 0) {
            int length = 0;
            void* data = nullptr;
            status = DKI_NextProvidedPiece(provider, msg, node, msgID, tag, first, userData, taken, &length, &data, &last);
            if (status != DK_NORMAL_COMPLETION) return status;
            // An empty piece is skipped, but the loop still ends if it was marked as the last.
            if (length == 0) continue;
            if (!taken) {
                // The callback is kept, so an attribute in callback state passes the pieces on to
                // it instead of storing them, which is also why that state is not changed to 'F'
                // below.
                DKI_FreeAttributeValues(msg, node, true, false);
                if (length >= msg->largeThreshold && msg->largeStore == 'F' && node->state != 'C') node->state = 'F';
            }
            status = DKI_StoreValueData(msg, node, data, static_cast<uint32_t>(length), !taken, last != 0, false,
                                        DKI_NativeOrder(node->vr), encapsulated);
            if (status != DK_NORMAL_COMPLETION) return status;
            taken = true;
        }
        return DK_NORMAL_COMPLETION;
    });
}

} // extern "C"

namespace dicora {

// Calls the provider once and checks what it returned. If the provider fails after earlier pieces
// were stored, these are freed, so that an incomplete value does not remain.
DK_STATUS DKI_NextProvidedPiece(DK_ValueProvider provider, DKI_MsgObj* msg, DKI_TagObj* node, int msgID, uint32_t tag,
                                int first, void* userData, bool taken, int* length, void** data, int* last) {
    if (provider(msgID, tag, first, userData, length, data, last) != DK_NORMAL_COMPLETION) {
        if (taken) DKI_FreeAttributeValues(msg, node, true, false);
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    // Tested before the data pointer, so a provider may leave that null when it has nothing to
    // deliver.
    if (*length == 0) return DK_NORMAL_COMPLETION;
    if (*length < 0) return DK_CALLBACK_DATA_SIZE_NEGATIVE;
    // DICOM values have an even length, and this is demanded of each piece, not just of their sum.
    if (*length % 2) return DK_CALLBACK_DATA_SIZE_UNEVEN;
    if (!*data) {
        if (taken) DKI_FreeAttributeValues(msg, node, true, false);
        return DK_CALLBACK_PARM_ERROR;
    }
    return DK_NORMAL_COMPLETION;
}

} // namespace dicora

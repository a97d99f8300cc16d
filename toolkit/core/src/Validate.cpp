// Checking a message, item or file against its definition in the message-information file: the
// requirement, multiplicity, text and value-list checks, with the findings kept in the object.
#include "Conditions.h"
#include "Config.h"
#include "DkTags.h"
#include "Library.h"
#include "Log.h"
#include "Message.h"
#include "Portability.h"
#include "Values.h"
#include "VrSyntax.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace dicora {
namespace {

constexpr uint32_t kImageTypeTag = DK_TAG_ImageType;

// The order matters: addError keeps a finding when its severity is not above the caller's level.
// Level 1 keeps errors, 2 adds warnings, and 3 adds information.
enum Severity { kError = 1, kWarning = 2, kInformation = 3 };

// Even groups are standard, and so are the few odd ones listed, which DICOM does not give out for
// private use. Group 0x0029 is therefore private here, 0x0028 and 0xFFFF are not.
bool standardGroup(uint16_t group) {
    return !(group & 1) || group == 0x0001 || group == 0x0003 || group == 0x0005 || group == 0x0007 ||
           group == 0xFFFF;
}

bool repeatingGroup(uint32_t tag) {
    uint8_t high = static_cast<uint8_t>(tag >> 24);
    return standardGroup(groupOf(tag)) && (high == 0x50 || high == 0x60);
}

// The definition stores a repeating group once, under its first group: (6002,0010) becomes
// (6000,0010). Other tags come back unchanged.
uint32_t baseOfRepeating(uint32_t tag) { return repeatingGroup(tag) ? tag & 0xFF00FFFFu : tag; }

// A record offset of zero marks an attribute that has no records in the message-information file.
bool inDefinition(const DKI_TagObj* node) { return node->requirement && node->requirement->recordOffset != 0; }

bool bulkVR(int vr) { return vr == DK_VR_OB || vr == DK_VR_OW || vr == DK_VR_OL || vr == DK_VR_OF; }

void freeValueList(DK_Attr_Requirement* req) {
    if (!req->values) return;
    for (CNode* n = req->values->head; n; n = n->next) {
        auto* v = static_cast<DK_Valid_Value*>(n->element);
        if (v->text) DKI_releaseBuffer(v->text);
        DKI_releasePooled(S.ValidValueObjBlock, v);
    }
    CObList_Delete(req->values);
    req->values = nullptr;
}

// Adds one permitted value for the given value number. The bytes are copied with a terminator, and
// length counts that terminator, which compareWithList relies on. If any step fails, the buffer
// and record made here are released and the entry is not in the list.
DK_STATUS appendValue(DK_Attr_Requirement* req, int number, bool enumerated, const void* bytes, uint32_t length) {
    if (!req->values && !(req->values = CObList_New())) return DK_SYSTEM_ERROR;
    auto* v = DKI_newPooled<DK_Valid_Value>(S.ValidValueObjBlock);
    if (!v) return DK_SYSTEM_ERROR;
    v->text = static_cast<char*>(DKI_newBuffer(length + 1));
    if (!v->text) {
        DKI_releasePooled(S.ValidValueObjBlock, v);
        return DK_SYSTEM_ERROR;
    }
    std::memcpy(v->text, bytes, length);
    v->text[length] = '\0';
    v->length = static_cast<int32_t>(length + 1);
    v->valueNumber = number;
    v->enumerated = enumerated ? 1 : 0;
    // highest tells compareWithList whether the lists differ by value number.
    if (number > req->highest) req->highest = static_cast<uint16_t>(number);
    if (!CObList_AddTail(req->values, v)) {
        DKI_releaseBuffer(v->text);
        DKI_releasePooled(S.ValidValueObjBlock, v);
        return DK_SYSTEM_ERROR;
    }
    return DK_NORMAL_COMPLETION;
}

// A list value in the attribute's own form: text as it stands, binary VRs in native order.
bool convertListText(int vr, const char* text, unsigned char* out, uint32_t* length) {
    if (DKI_IsTextVR(vr)) {
        *length = static_cast<uint32_t>(std::strlen(text));
        // Copies without a limit of its own. The caller guarantees that the text is shorter than
        // the output buffer.
        std::memcpy(out, text, *length);
        return true;
    }
    char* end = nullptr;
    errno = 0;
    if (vr == DK_VR_FL || vr == DK_VR_FD) {
        double d = std::strtod(text, &end);
        // Rejects text with no number, with anything after the number, and out of range, for which
        // strtod sets errno. Clearing errno beforehand keeps an older error from counting.
        if (end == text || *end || errno) return false;
        if (vr == DK_VR_FD) {
            std::memcpy(out, &d, 8);
            *length = 8;
        } else {
            float f = static_cast<float>(d);
            std::memcpy(out, &f, 4);
            *length = 4;
        }
        return true;
    }
    // Base 0 accepts "16", "0x10" and "020" as the same number.
    long long v = std::strtoll(text, &end, 0);
    if (end == text || *end || errno) return false;
    if (vr == DK_VR_SS || vr == DK_VR_US) {
        uint16_t s = static_cast<uint16_t>(v);
        std::memcpy(out, &s, 2);
        *length = 2;
    } else {
        uint32_t l = static_cast<uint32_t>(v);
        std::memcpy(out, &l, 4);
        *length = 4;
    }
    return true;
}

// Owns the open file, so each return in loadInfo closes it. loadInfo opens its own for each
// object; the recursion into items thus does not move the read position of the object around them.
struct InfoFile {
    FILE* file = nullptr;
    ~InfoFile() {
        if (file) std::fclose(file);
    }
    // Reads the 8 bytes in front of a record, most significant byte first: 00 08 00 60 03 E9 00 02
    // gives tag (0008,0060), parm 1001 and a length of 2. False means end of file or a read error,
    // which the caller tells apart with feof.
    bool header(uint32_t* tag, uint16_t* parm, uint16_t* length) {
        unsigned char b[8];
        if (std::fread(b, 1, 8, file) != 8) return false;
        *tag = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        *parm = static_cast<uint16_t>((b[4] << 8) | b[5]);
        *length = static_cast<uint16_t>((b[6] << 8) | b[7]);
        return true;
    }
};

DK_STATUS loadInfo(DKI_MsgObj* msg, DKI_TagObj* only);

// Reads the value lists and condition name of one attribute from its records.
DK_STATUS loadAttributeRecords(InfoFile& f, DKI_TagObj* node) {
    const char* path = Cfg->MSG_INFO_FILE;
    DK_Attr_Requirement* req = node->requirement;
    // recordOffset counts from the start of the file, so attributes can be loaded in any order.
    if (std::fseek(f.file, static_cast<long>(req->recordOffset), SEEK_SET) != 0) {
        DKlog(DKLOG_ERROR, "Seek error on message info file: %s", DKT_strerror(errno));
        return DK_MSGFILE_ERROR;
    }
    uint32_t want = baseOfRepeating(node->tag);
    bool first = true;
    for (;;) {
        long at = std::ftell(f.file);
        uint32_t tag;
        uint16_t parm, length;
        if (!f.header(&tag, &parm, &length)) {
            if (std::feof(f.file)) break;
            DKlog(DKLOG_ERROR, "Error reading %s", path);
            return DK_MSGFILE_ERROR;
        }
        if (tag == kMsgInfoMarkerTag && parm == 0 && length == 0) break;
        // a private attribute is stored with its element byte only
        uint32_t compare = DKI_IsPrivateTag(node->tag) ? (want & 0xFFFF00FFu) : want;
        uint32_t stored = DKI_IsPrivateTag(node->tag) ? (tag & 0xFFFF00FFu) : tag;
        if (stored != compare) {
            // A different tag on the first record means the offset does not lead to this
            // attribute. Later on it is just the start of the next attribute, which ends this one.
            if (first) {
                DKlog(DKLOG_ERROR, "Unexpected data in %s", path);
                return DK_MSGFILE_ERROR;
            }
            break;
        }
        // The old list is dropped only when the first matching record has been read, so loading
        // again replaces the entries instead of doubling them, and an early failure leaves the old
        // list in place.
        if (first) {
            freeValueList(req);
            req->highest = 0;
            first = false;
        }
        char local[100];
        char* data = local;
        // Short records use the stack array. The comparison is >= because the terminator needs a
        // byte as well, so a length of 100 already takes a buffer.
        if (length >= sizeof local && !(data = static_cast<char*>(DKI_newBuffer(length + 1u)))) return DK_SYSTEM_ERROR;
        struct Release {
            char* p;
            char* local;
            ~Release() {
                if (p != local) DKI_releaseBuffer(p);
            }
        } release{data, local};
        if (std::fread(data, 1, length, f.file) != length) {
            DKlog(DKLOG_ERROR, "%s: Unexpected EOF", path);
            return DK_MSGFILE_ERROR;
        }
        data[length] = '\0';
        (void)at;
        if (parm >= 1 && parm <= 1999 && node->vr <= DK_VR_FD) {
            unsigned char converted[256];
            uint32_t n = 0;
            // The length is tested before the conversion, since convertListText writes to
            // converted without checking its size.
            if (length >= sizeof converted || !convertListText(node->vr, data, converted, &n)) break;
            // parm carries both the kind of list and the value number. 1 to 1000 are enumerated
            // values and 1001 to 1999 defined terms, so 2 is an enumerated entry for value 2 and
            // 1002 a defined term for value 2. Record 2000 holds the name of the condition.
            bool enumerated = parm <= 1000;
            DK_STATUS status = appendValue(req, enumerated ? parm : parm - 1000, enumerated, converted, n);
            if (status != DK_NORMAL_COMPLETION) return status;
        } else if (parm == 2000) {
            DKI_FindConditionFunction(&req->condition, data);
        }
    }
    return DK_NORMAL_COMPLETION;
}

// Attributes in repeated groups such as 6002 take the requirements of their counterpart in the
// first group, here 6000. The first group itself is skipped, as is a node that already has a
// record offset or a value list.
void copyRepeatingRequirements(DKI_MsgObj* msg) {
    for (CNode* n = msg->attributes->head; n; n = n->next) {
        DKI_TagObj* node = tagOf(n);
        if (!repeatingGroup(node->tag) || (groupOf(node->tag) & 0xFF) == 0) continue;
        if (node->requirement && (node->requirement->recordOffset || node->requirement->values)) continue;
        DKI_TagObj* base = DKI_GetTagInfo(msg, baseOfRepeating(node->tag));
        if (!base || !base->requirement) continue;
        DK_Attr_Requirement* copy = DKI_CopyRequirement(base->requirement);
        if (!copy) continue;
        // Freed only after the copy succeeded, so a failed allocation leaves the node with the
        // requirement it had.
        DKI_FreeRequirement(node->requirement);
        node->requirement = copy;
    }
}

const char* unnamedText(DKI_ObjKind kind) {
    if (kind == DKI_KIND_ITEM) return "Unable to validate, no item type for object.";
    if (kind == DKI_KIND_FILE) return "Unable to validate, no service and command for file object.";
    return "Unable to validate, no service and command for message object.";
}

// Prepares an object for checking: applies its definition, then reads value lists and conditions,
// and descends into the items of its sequences. With only set, the work is limited to that one
// attribute. It must run before checkAttribute, which relies on the requirements put in place
// here.
DK_STATUS loadInfo(DKI_MsgObj* msg, DKI_TagObj* only) {
    // an object without a name has no definition to read
    if (!msg->serviceName || std::strcmp(msg->serviceName, "MOUSE") == 0) {
        DKlog(DKLOG_ERROR, "%s", unnamedText(msg->kind));
        return DK_MSGFILE_ERROR;
    }
    if (!msg->fullyDefined) {
        uint32_t filter = only ? only->tag : 0;
        // update mode: held attributes take their requirements, lacking ones are added empty,
        // and no private block is created in the caller's object
        DK_STATUS status = DKI_ReadMessageInfoFile(msg, only ? &filter : nullptr, true);
        if (status != DK_NORMAL_COMPLETION) return status;
        if (msg->kind == DKI_KIND_MESSAGE) {
            status = DKI_AddCommandGroup(msg);
            // The command group may be there already, which is no failure.
            if (status != DK_NORMAL_COMPLETION && status != DK_TAG_ALREADY_EXISTS) return status;
        }
        copyRepeatingRequirements(msg);
    }
    InfoFile f;
    const char* path = Cfg->MSG_INFO_FILE ? Cfg->MSG_INFO_FILE : "";
    if (!(f.file = std::fopen(path, "rb"))) {
        int error = errno;
        DKlog(DKLOG_ERROR, "Could not open message info file %s: (%d):%s", path, error, DKT_strerror(error));
        return DK_MSGFILE_ERROR;
    }
    if (DKI_LocateDefinition(f.file, path, msg) != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "Error getting offset in info file.");
        return DK_MSGFILE_ERROR;
    }
    for (CNode* n = msg->attributes->head; n; n = n->next) {
        DKI_TagObj* node = tagOf(n);
        // Groups up to 0002 are left out here just as in walkObject, and attributes outside the
        // definition have no records to read.
        if (groupOf(node->tag) <= 0x0002 || !inDefinition(node)) continue;
        if (only && node != only) continue;
        if (node->vr == DK_VR_SQ && node->valueCount > 0) {
            DKI_ValueCursor cursor;
            DKI_FirstValuePosition(node, &cursor);
            for (int i = 0; i < node->valueCount; ++i, DKI_NextValuePosition(node, &cursor)) {
                DKI_ValueObj* piece = nullptr;
                bool release = false;
                // An item that cannot be read or no longer exists is passed over, so the remaining
                // items are still loaded.
                if (DKI_GetValue(msg, node, &piece, &release, &cursor) != DK_NORMAL_COMPLETION || !piece) continue;
                DKI_MsgObj* item = DKI_msgObjPtr(DKI_ItemIdOf(piece));
                // The item object is looked up before the piece is released, because its id is
                // read from the piece.
                if (release) DKI_releaseValueObj(piece);
                if (!item) continue;
                if (!item->serviceName || std::strcmp(item->serviceName, "MOUSE") == 0) {
                    // a sequence whose definition names no item type: its items stay unnamed and
                    // unexamined, and the attributes after it are still loaded
                    CObList* list = node->requirement->values;
                    if (!list || !list->head) break;
                    // An unnamed item takes the first item name in the sequence's list. Without a
                    // name, loadInfo would refuse it.
                    DKI_SetItemName(item, static_cast<DK_Valid_Value*>(list->head->element)->text);
                }
                DK_STATUS status = loadInfo(item, nullptr);
                if (status != DK_NORMAL_COMPLETION) return status;
            }
            continue;
        }
        DK_STATUS status = loadAttributeRecords(f, node);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    // Only a full load clears the flag. After loading a single attribute the others may still lack
    // their lists, so the next validation has to load again.
    if (!only) msg->modified = false;
    return DK_NORMAL_COMPLETION;
}

// ---- findings

DK_STATUS newErrorList(DKI_MsgObj* msg) {
    // Findings of the previous validation go back to the pool here, so pointers a caller still
    // holds to them are no longer valid.
    DKI_FreeValidateErrors(msg);
    return (msg->valErrors = CObList_New()) ? DK_NORMAL_COMPLETION : DK_SYSTEM_ERROR;
}

// The value as log text, at most 29 characters, read without moving the attribute's cursor.
bool valueText(DKI_MsgObj* msg, DKI_TagObj* node, int number, char* out, size_t size) {
    DKI_ValueCursor cursor;
    DKI_FirstValuePosition(node, &cursor);
    for (int i = 1; i < number; ++i) DKI_NextValuePosition(node, &cursor);
    DKI_ValueObj* piece = nullptr;
    bool release = false;
    // VRs of fixed width have an accessor of their own that fetches one number at a time; the
    // others are read as stored pieces. checkAttribute makes the same choice.
    DK_STATUS status = DKI_IsFixedWidthVR(node->vr) ? DKI_GetFixedWidthValue(msg, node, &piece, &release, &cursor)
                                                     : DKI_GetValue(msg, node, &piece, &release, &cursor);
    if (status != DK_NORMAL_COMPLETION || !piece || !piece->value) {
        // A piece may have been handed over even though it cannot be used, so it is released on
        // this path too.
        if (release && piece) DKI_releaseValueObj(piece);
        return false;
    }
    bool ok = true;
    const unsigned char* b = piece->value;
    switch (node->vr) {
    case DK_VR_SS: std::snprintf(out, size, "%d", static_cast<int>(*reinterpret_cast<const int16_t*>(b))); break;
    case DK_VR_US: std::snprintf(out, size, "%u", static_cast<unsigned>(*reinterpret_cast<const uint16_t*>(b))); break;
    case DK_VR_SL: std::snprintf(out, size, "%d", static_cast<int>(*reinterpret_cast<const int32_t*>(b))); break;
    case DK_VR_UL:
    case DK_VR_AT: std::snprintf(out, size, "%u", static_cast<unsigned>(*reinterpret_cast<const uint32_t*>(b))); break;
    case DK_VR_FL: std::snprintf(out, size, "%g", static_cast<double>(*reinterpret_cast<const float*>(b))); break;
    case DK_VR_FD: std::snprintf(out, size, "%g", *reinterpret_cast<const double*>(b)); break;
    case DK_VR_SQ: std::snprintf(out, size, "%d", DKI_ItemIdOf(piece)); break;
    default:
        if (DKI_IsTextVR(node->vr)) {
            // Cuts long text to fit: with a buffer of 30, a value of 40 bytes gives 29 characters
            // and the terminator. The piece is not terminated itself, so its length has to be
            // used.
            size_t n = piece->length < size - 1 ? piece->length : size - 1;
            std::memcpy(out, b, n);
            out[n] = '\0';
        } else {
            ok = false;
        }
    }
    if (release) DKI_releaseValueObj(piece);
    return ok;
}

// Appends a finding to the list and writes a log line for it. A severity above the level is
// dropped silently and counts as success, so callers need not look at the level themselves.
DK_STATUS addError(CObList* list, DKI_TagObj* node, DKI_MsgObj* msg, int number, int level, int severity,
                   DK_STATUS status) {
    if (severity > level) return DK_NORMAL_COMPLETION;
    auto* record = DKI_newPooled<DK_Validation_Error>(S.ValErrObjBlock);
    if (!record) return DK_SYSTEM_ERROR;
    record->tag = node->tag;
    record->object_id = msg->id;
    record->value_number = number;
    record->status = status;
    if (!CObList_AddTail(list, record)) {
        DKI_releasePooled(S.ValErrObjBlock, record);
        return DK_SYSTEM_ERROR;
    }
    char text[30] = "";
    // Value number 0 stands for the attribute as a whole, so no value is shown for it. Bulk data
    // and attributes in state 'C' are not read just for a log line.
    bool shown = number > 0 && !bulkVR(node->vr) && node->state != 'C' &&
                 valueText(msg, node, number, text, sizeof text);
    DKlog(DKLOG_T5, "(%4.4x,%4.4x) %s: %s%s%s%s", groupOf(node->tag), elementOf(node->tag),
          severity == kError ? "VE" : severity == kWarning ? "VW" : "VI", shown ? "[" : "", shown ? text : "",
          shown ? "] " : "", DK_Error_Message(status));
    return DK_NORMAL_COMPLETION;
}

// Expects list, node, msg and level under these names in the calling function, and returns from
// that function if the finding cannot be stored. The do-while makes it one statement, so it can
// stand in an if/else without braces.
#define RECORD(number, severity, code)                                                                   \
    do {                                                                                                 \
        DK_STATUS recorded = addError(list, node, msg, number, level, severity, code);                   \
        if (recorded != DK_NORMAL_COMPLETION) return recorded;                                           \
    } while (0)

DK_STATUS walkObject(DKI_MsgObj* msg, CObList* list, int level);

// Set while a stored object (not a query identifier, whose dates may be ranges) is validated.
thread_local bool t_storedObject = false;

// Characters of a value in the object's character set: escape sequences count none, a character
// of a multi-byte set one.
size_t characterCount(int charset, const unsigned char* text, size_t n) {
    size_t count = 0;
    switch (charset) {
    case kCharsetDefault:
    case kCharsetSingleByte: return n;
    case kCharsetUTF8:
        // Counts the bytes that are not continuation bytes: C3 A9 is one character, as A9 has the
        // form 10xxxxxx.
        for (size_t i = 0; i < n; ++i) count += (text[i] & 0xC0) != 0x80;
        return count;
    case kCharsetGB18030:
        for (size_t i = 0; i < n; ++count) {
            // Below 0x81 a byte is a character by itself. A second byte from 0x30 to 0x39 marks a
            // four-byte character, any other a two-byte one.
            if (text[i] < 0x81) ++i;
            else if (i + 3 < n && text[i + 1] >= 0x30 && text[i + 1] <= 0x39) i += 4;
            else i += 2;
        }
        return count;
    default: {
        // ISO 2022: ESC, intermediates, final byte; '$' marks a two-byte set, in G0 (GL bytes)
        // or in G1 (GR bytes) by the intermediate after it
        bool wideLow = false, wideHigh = charset == kCharsetKorean;
        // Example: 1B 24 42 switches the low half to two bytes, 3B 33 and 45 44 count one each,
        // and 1B 28 42 switches back, so these ten bytes are two characters.
        for (size_t i = 0; i < n;) {
            if (text[i] == 0x1B) {
                size_t j = i + 1;
                while (j < n && text[j] >= 0x20 && text[j] <= 0x2F) ++j;
                bool wide = j > i + 1 && text[i + 1] == '$';
                bool high = j > i + 1 && (text[j - 1] == ')' || text[j - 1] == '-');
                if (high) wideHigh = wide;
                else wideLow = wide;
                // Jumps past the final byte of the escape sequence. A sequence cut off by the end
                // of the value ends the loop.
                i = j < n ? j + 1 : n;
                continue;
            }
            // Spaces and control bytes stay single bytes even while a two-byte set is active in
            // the low half.
            bool wide = text[i] >= 0x80 ? wideHigh : (wideLow && text[i] > 0x20);
            i += wide ? 2 : 1;
            ++count;
        }
        return count;
    }
    }
}

// What a stored object's value must be beyond what setting a value checks: a date without
// range dash, a short string within its 16 characters, and a person name of at most five
// components in each of its groups.
DK_STATUS checkStoredValue(const DKI_MsgObj* msg, const DKI_TagObj* node, const unsigned char* value, uint32_t length) {
    // Padding is left out of the checks, so a short string filled up with blanks is judged by its
    // text alone.
    size_t begin = 0, end = length;
    while (begin < end && value[begin] == ' ') ++begin;
    while (end > begin && (value[end - 1] == ' ' || value[end - 1] == '\0')) --end;
    if (node->vr == DK_VR_DA && std::memchr(value + begin, '-', end - begin)) return DK_INVALID_VALUE_FOR_VR;
    if (node->vr == DK_VR_SH && characterCount(msg->charset, value + begin, end - begin) > 16)
        return DK_INVALID_VALUE_FOR_VR;
    // in the multi-byte sets a caret byte can be half of a character
    bool caretsAreCarets = msg->charset == kCharsetDefault || msg->charset == kCharsetSingleByte ||
                           msg->charset == kCharsetUTF8;
    if (node->vr == DK_VR_PN && caretsAreCarets) {
        // Four carets separate five components, so "A^B^C^D^E" passes and a fifth caret fails. An
        // equals sign begins the next group and the count starts again.
        int carets = 0;
        for (size_t i = begin; i < end; ++i) {
            if (value[i] == '=') carets = 0;
            else if (value[i] == '^' && ++carets > 4) return DK_INVALID_VALUE_FOR_VR;
        }
    }
    return DK_NORMAL_COMPLETION;
}

// The bytes of a value ready for comparison with the list entries.
void trimmed(int vr, const unsigned char* bytes, uint32_t length, const unsigned char** begin, uint32_t* n) {
    *begin = bytes;
    *n = length;
    // Binary values are compared byte for byte, since a 0x20 in them is data and not padding.
    if (!DKI_IsTextVR(vr)) return;
    while (*n > 0 && ((*begin)[*n - 1] == ' ' || (vr == DK_VR_UI && (*begin)[*n - 1] == '\0'))) --*n;
    while (*n > 0 && **begin == ' ') {
        ++*begin;
        --*n;
    }
}

// Looks for the value in the attribute's list and records at most one finding: an error if the
// entries are enumerated, a warning if they are defined terms. A match returns at once.
DK_STATUS compareWithList(DKI_MsgObj* msg, DKI_TagObj* node, CObList* list, int level, int number,
                          const unsigned char* bytes, uint32_t length) {
    DK_Attr_Requirement* req = node->requirement;
    const unsigned char* value;
    uint32_t n;
    trimmed(node->vr, bytes, length, &value, &n);
    // If no entry has a number above 1, the one list serves all values, so value 3 is compared
    // with the entries for value 1. From 2 on, a value is compared just with the entries carrying
    // its own number.
    bool perValue = req->highest >= 2;
    bool anyEntry = false, enumerated = false;
    for (CNode* c = req->values->head; c; c = c->next) {
        auto* entry = static_cast<DK_Valid_Value*>(c->element);
        if (perValue && entry->valueNumber != number) continue;
        anyEntry = true;
        // the verdict follows the entries of this value's own number
        enumerated = entry->enumerated != 0;
        // The entry's length includes its terminator, so "CT" is stored with length 3 and matches
        // a trimmed value of 2 bytes. Comparing lengths first also keeps a longer entry from
        // matching by its beginning.
        if (n > 0 && static_cast<uint32_t>(entry->length) == n + 1 && std::memcmp(entry->text, value, n) == 0)
            return DK_NORMAL_COMPLETION;
    }
    // No entries for this value number means that nothing is prescribed for it.
    if (!anyEntry) return DK_NORMAL_COMPLETION;
    if (node->tag == kImageTypeTag) {
        // For Image Type just the leading values are judged against the list, three as a rule and
        // four for enumerated entries of STANDARD_NM. Values after those pass without a finding.
        int limit = enumerated && msg->serviceName && std::strcmp(msg->serviceName, "STANDARD_NM") == 0 ? 4 : 3;
        if (number > limit) return DK_NORMAL_COMPLETION;
    }
    if (enumerated) RECORD(number, kError, DK_NOT_ONE_OF_ENUMERATED_VALUES);
    else RECORD(number, kWarning, DK_NOT_ONE_OF_DEFINED_TERMS);
    return DK_NORMAL_COMPLETION;
}

// Checks the item's name against the names listed for the sequence, then the item's contents
// through walkObject, which comes back here for nested sequences. Findings of all depths go into
// the one list, told apart by object_id.
DK_STATUS checkItem(DKI_MsgObj* msg, DKI_TagObj* node, CObList* list, int level, int number, DKI_MsgObj* item) {
    DK_Attr_Requirement* req = node->requirement;
    if (standardGroup(groupOf(node->tag)) && req && req->values && req->values->head) {
        bool listed = false;
        const char* name = item->serviceName ? item->serviceName : "";
        for (CNode* c = req->values->head; c && !listed; c = c->next)
            listed = std::strcmp(static_cast<DK_Valid_Value*>(c->element)->text, name) == 0;
        if (!listed) RECORD(number, kError, DK_NOT_ONE_OF_DEFINED_TERMS);
    }
    // Where the sequence may be empty or absent, an item in which no attribute holds data is
    // accepted as empty instead of being reported for the attributes it lacks.
    if (req && (req->type == 2 || req->type == 3 || req->type == 4)) {
        bool anyData = false;
        for (CNode* a = item->attributes->head; a && !anyData; a = a->next) anyData = tagOf(a)->valueLength > 0;
        if (!anyData) return DK_NORMAL_COMPLETION;
    }
    if (item->modified) {
        if (!item->serviceName || std::strcmp(item->serviceName, "MOUSE") == 0) return DK_NORMAL_COMPLETION;
        DK_STATUS status = loadInfo(item, nullptr);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    return walkObject(item, list, level);
}

// Checks one attribute in order: whether it belongs to the definition, its VR, its requirement
// type and condition, the number of values, then the values one by one. Findings go to the list;
// the returned status says only whether checking could be carried out.
DK_STATUS checkAttribute(DKI_MsgObj* msg, DKI_TagObj* node, CObList* list, int level) {
    uint16_t group = groupOf(node->tag);
    // walkObject skips these groups itself, so this answer reaches callers that ask for a single
    // attribute.
    if (group <= 0x0002) return DK_INVALID_TAG;
    bool standard = standardGroup(group);
    bool defined = inDefinition(node);
    bool skipUN = false;
    if (!defined) {
        // Group length elements are not expected in a definition, so their absence from it is no
        // finding.
        if (elementOf(node->tag) == 0x0000) return DK_NORMAL_COMPLETION;
        if (standard) {
            if (node->valueCount > 0) RECORD(0, kWarning, DK_NON_SERVICE_ATTRIBUTE);
        } else {
            // A private attribute outside the definition may well have an unknown VR. With UN
            // there is nothing further to check, and with another VR its values are still examined
            // below.
            if (node->vr == DK_VR_UN) return DK_NORMAL_COMPLETION;
            skipUN = true;
        }
    }
    // a value read with a VR the toolkit has no code for is no wrong VR
    if (!skipUN && node->vr == DK_VR_UN && !node->foreignVR[0] && node->valueCount > 0)
        RECORD(0, kError, DK_INVALID_VR_CODE);
    if (node->state == 'C') return DK_NORMAL_COMPLETION;
    DK_Attr_Requirement* req = node->requirement;
    if (req) {
        // The codes 0 to 4 stand for the DICOM types 1, 1C, 2, 2C and 3: 0 needs a value with
        // content, 2 needs a value that may be null, 1 and 3 are the same two under a condition,
        // and 4 is optional.
        int type = req->type;
        // The condition's answer: 1 means it holds, 0 that it does not, and anything else that it
        // cannot be decided. A missing condition function is treated as undecided.
        int answer = 1;
        if (type == 1 || type == 3) {
            if (!req->condition) {
                RECORD(0, kInformation, DK_NO_CONDITION_FUNCTION);
                answer = 2;
            } else {
                answer = reinterpret_cast<DKI_ConditionFunction>(req->condition)(msg->id, node->tag);
            }
        }
        if (type == 0 || (type == 1 && answer == 1)) {
            if (node->valueCount == 0) RECORD(0, kError, DK_REQUIRED_VALUE_MISSING);
            else if (node->valueLength == 0) RECORD(0, kError, DK_VALUE_MAY_NOT_BE_NULL);
        } else if (type == 2 || (type == 3 && answer == 1)) {
            if (node->valueCount == 0) RECORD(0, kError, DK_REQUIRED_VALUE_MISSING);
        } else if ((type == 1 || type == 3) && answer == 0) {
            // With the condition not met, the attribute may be there but must have no value.
            if (node->valueCount > 0) RECORD(0, kError, DK_VALUE_NOT_ALLOWED);
        } else if (type == 1 || type == 3) {
            RECORD(0, kInformation, DK_UNABLE_TO_CHECK_CONDITION);
        }
        // Item counts of a sequence are not compared with the multiplicity.
        if (node->valueCount > 0 && node->vr != DK_VR_SQ) {
            // One null value is how types 2 and 2C express "unknown", so it is not held against a
            // minimum of, say, two values.
            bool oneNull = node->valueCount == 1 && node->valueLength == 0;
            if (node->valueCount < node->vmLow && !((type == 2 || type == 3) && oneNull)) {
                int severity = kError;
                if (type == 4) {
                    // An optional attribute with too few values is reported as the configuration
                    // asks: 'I' as information, 'W' as a warning, any other letter as an error.
                    char letter = Cfg->NULL_TYPE3_VALIDATION;
                    severity = letter == 'I' ? kInformation : letter == 'W' ? kWarning : kError;
                }
                RECORD(0, severity, DK_TOO_FEW_VALUES);
            }
            // Bulk values are stored in chunks that each count as a value, so valueCount says
            // nothing about their multiplicity. 70000 bytes may count as three.
            if (!bulkVR(node->vr) && node->vmHigh != kNoUpperBound && node->valueCount > node->vmHigh)
                RECORD(0, kError, DK_TOO_MANY_VALUES);
        }
    }
    if (node->valueCount == 0) return DK_NORMAL_COMPLETION;
    DKI_ValueCursor cursor;
    DKI_FirstValuePosition(node, &cursor);
    for (int i = 1; i <= node->valueCount; ++i) {
        // Moves on at the top of the loop, so each continue below still leads to the next value.
        if (i > 1) DKI_NextValuePosition(node, &cursor);
        DKI_ValueObj* piece = nullptr;
        bool release = false;
        DK_STATUS status = DKI_IsFixedWidthVR(node->vr) ? DKI_GetFixedWidthValue(msg, node, &piece, &release, &cursor)
                                                         : DKI_GetValue(msg, node, &piece, &release, &cursor);
        if (status == DK_NULL_VALUE) continue;
        if (status != DK_NORMAL_COMPLETION) break;
        // Releases the piece at the end of each round, which covers the continue statements and
        // the returns hidden in RECORD.
        struct Release {
            DKI_ValueObj* p;
            bool on;
            ~Release() {
                if (on && p) DKI_releaseValueObj(p);
            }
        } hold{piece, release};
        if (!piece || !piece->value || piece->length == 0) continue;
        if (node->vr == DK_VR_SQ) {
            DKI_MsgObj* item = DKI_msgObjPtr(DKI_ItemIdOf(piece));
            if (!item) continue;
            status = checkItem(msg, node, list, level, i, item);
            if (status != DK_NORMAL_COMPLETION) return status;
            continue;
        }
        // A value can get two findings with the same number, one for its form and one for not
        // being in the list, as the list is compared whether or not the form is right.
        status = DKI_CheckValue(msg, node, reinterpret_cast<const char*>(piece->value), piece->length);
        if (status == DK_NORMAL_COMPLETION && t_storedObject)
            status = checkStoredValue(msg, node, static_cast<const unsigned char*>(piece->value), piece->length);
        if (status != DK_NORMAL_COMPLETION) RECORD(i, kError, status);
        if (req && req->values && req->values->head && standard && node->vr < DK_VR_UN) {
            status = compareWithList(msg, node, list, level, i, piece->value, piece->length);
            if (status != DK_NORMAL_COMPLETION) return status;
        }
    }
    return DK_NORMAL_COMPLETION;
}

// ---- functional groups

constexpr uint32_t kSharedGroups = 0x52009229u, kPerFrameGroups = 0x52009230u, kFrameContent = 0x00209111u;

// The items of a sequence attribute, in order.
std::vector<DKI_MsgObj*> itemsOf(DKI_MsgObj* msg, uint32_t tag) {
    // Items that cannot be read or found are left out, so the result can be shorter than
    // valueCount. A missing attribute or one that is no sequence gives an empty vector.
    std::vector<DKI_MsgObj*> items;
    DKI_TagObj* node = DKI_GetTagInfo(msg, tag);
    if (!node || node->vr != DK_VR_SQ || node->valueCount == 0) return items;
    DKI_ValueCursor cursor;
    DKI_FirstValuePosition(node, &cursor);
    for (int i = 0; i < node->valueCount; ++i, DKI_NextValuePosition(node, &cursor)) {
        DKI_ValueObj* piece = nullptr;
        bool release = false;
        if (DKI_GetValue(msg, node, &piece, &release, &cursor) != DK_NORMAL_COMPLETION || !piece) continue;
        DKI_MsgObj* item = DKI_msgObjPtr(DKI_ItemIdOf(piece));
        if (release) DKI_releaseValueObj(piece);
        if (item) items.push_back(item);
    }
    return items;
}

// An attribute added empty from the definition is present in the item but has no values, so
// presence alone does not count.
bool holds(DKI_MsgObj* item, uint32_t tag) {
    DKI_TagObj* node = DKI_GetTagInfo(item, tag);
    return node && node->valueCount > 0;
}

// Places an error on an attribute of the given item, under that item's id. If the item has no such
// attribute, there is nothing to attach the finding to and none is recorded.
DK_STATUS recordIn(CObList* list, DKI_MsgObj* item, uint32_t tag, int level, DK_STATUS code) {
    DKI_TagObj* node = DKI_GetTagInfo(item, tag);
    return node ? addError(list, node, item, 0, level, kError, code) : DK_NORMAL_COMPLETION;
}

// A functional-group macro sits in the shared item or in every per-frame item, never in both;
// Frame Content belongs to each frame. A macro is asked for when its row has no condition, or
// when its condition, asked of the object that holds the groups, holds.
DK_STATUS checkFunctionalGroups(DKI_MsgObj* msg, CObList* list, int level) {
    std::vector<DKI_MsgObj*> shared = itemsOf(msg, kSharedGroups), frames = itemsOf(msg, kPerFrameGroups);
    // Objects without per-frame items, which includes most items walkObject descends into, are
    // done here.
    if (frames.empty()) return DK_NORMAL_COMPLETION;
    DKI_MsgObj* sharedItem = shared.empty() ? nullptr : shared.front();
    // one per-frame item for each frame
    DKI_TagObj* count = DKI_GetTagInfo(msg, DK_TAG_NumberOfFrames);
    char text[30];
    if (count && count->valueCount > 0 && valueText(msg, count, 1, text, sizeof text)) {
        char* end = nullptr;
        long number = std::strtol(text, &end, 10);
        // Text that is no number, or one not above zero, is left to the value checks. With 10
        // frames stated and 9 items, the per-frame sequence gets DK_TOO_FEW_VALUES.
        if (end != text && number > 0 && static_cast<size_t>(number) != frames.size()) {
            DK_STATUS status = addError(list, DKI_GetTagInfo(msg, kPerFrameGroups), msg, 0, level, kError,
                                        frames.size() > static_cast<size_t>(number) ? DK_TOO_MANY_VALUES
                                                                                    : DK_TOO_FEW_VALUES);
            if (status != DK_NORMAL_COMPLETION) return status;
        }
    }
    // the rows of the macros: every item of both sequences has them once its definition is read
    DKI_MsgObj* rows = sharedItem && sharedItem->attributes->head ? sharedItem : frames.front();
    for (CNode* n = rows->attributes->head; n; n = n->next) {
        DKI_TagObj* row = tagOf(n);
        DK_Attr_Requirement* req = row->requirement;
        if (!inDefinition(row) || row->vr != DK_VR_SQ || !req) continue;
        uint32_t tag = row->tag;
        bool inShared = sharedItem && holds(sharedItem, tag);
        size_t inFrames = 0;
        for (DKI_MsgObj* frame : frames) inFrames += holds(frame, tag) ? 1 : 0;
        if (tag == kFrameContent) {
            if (inShared) {
                DK_STATUS status = recordIn(list, sharedItem, tag, level, DK_VALUE_NOT_ALLOWED);
                if (status != DK_NORMAL_COMPLETION) return status;
            }
            for (DKI_MsgObj* frame : frames) {
                if (holds(frame, tag)) continue;
                DK_STATUS status = recordIn(list, frame, tag, level, DK_REQUIRED_VALUE_MISSING);
                if (status != DK_NORMAL_COMPLETION) return status;
            }
            continue;
        }
        // Present in both places: the finding goes to each frame that holds the macro, not to the
        // shared item.
        if (inShared && inFrames > 0) {
            for (DKI_MsgObj* frame : frames) {
                if (!holds(frame, tag)) continue;
                DK_STATUS status = recordIn(list, frame, tag, level, DK_VALUE_NOT_ALLOWED);
                if (status != DK_NORMAL_COMPLETION) return status;
            }
            continue;
        }
        // Found in the shared item alone, or in all the frames, the macro is placed properly.
        if (inShared || inFrames == frames.size()) continue;
        if (inFrames > 0) {
            // in some frames only: each frame without it lacks it
            for (DKI_MsgObj* frame : frames) {
                if (holds(frame, tag)) continue;
                DK_STATUS status = recordIn(list, frame, tag, level, DK_REQUIRED_VALUE_MISSING);
                if (status != DK_NORMAL_COMPLETION) return status;
            }
            continue;
        }
        // From here on the macro is nowhere in the object. Only rows of type 1 are examined for
        // that, and a condition must answer exactly 1 to ask for the macro, so an undecided one
        // gives no finding.
        if (req->type != 1) continue;
        bool wanted = !req->condition ||
                      reinterpret_cast<DKI_ConditionFunction>(req->condition)(msg->id, tag) == 1;
        if (!wanted) continue;
        // Recorded once, in the shared item if there is one, rather than once for each frame.
        DK_STATUS status = recordIn(list, sharedItem ? sharedItem : frames.front(), tag, level, DK_REQUIRED_VALUE_MISSING);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    return DK_NORMAL_COMPLETION;
}

// Checks an object in three steps: the attributes it holds, the functional groups if it is a
// stored object, and the entries of the reuse list, which are reported as missing attributes. An
// error status from any step stops the walk, while the findings recorded so far stay in the list.
DK_STATUS walkObject(DKI_MsgObj* msg, CObList* list, int level) {
    for (CNode* n = msg->attributes->head; n; n = n->next) {
        DKI_TagObj* node = tagOf(n);
        if (groupOf(node->tag) <= 0x0002) continue;
        DK_STATUS status = checkAttribute(msg, node, list, level);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    if (t_storedObject) {
        DK_STATUS status = checkFunctionalGroups(msg, list, level);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    for (CNode* n = msg->reuse->head; n; n = n->next) {
        DKI_TagObj* node = tagOf(n);
        DK_Attr_Requirement* req = node->requirement;
        if (req && (req->type == 1 || req->type == 3)) {
            // A conditional entry counts as missing only if its condition can be asked and answers
            // 1. Unlike in checkAttribute, an undecided condition adds no information finding.
            if (!req->condition || reinterpret_cast<DKI_ConditionFunction>(req->condition)(msg->id, node->tag) != 1)
                continue;
        }
        RECORD(0, kError, DK_REQUIRED_ATTRIBUTE_MISSING);
    }
    return DK_NORMAL_COMPLETION;
}

#undef RECORD

// Turns the filled list into the caller's result. The first finding is returned directly and the
// position moved behind it, so that DK_Get_Next_Validate_Error goes on with the second.
DK_STATUS finish(DKI_MsgObj* msg, DK_STATUS walked, DK_Validation_Error** error) {
    // Set before the status is looked at, so findings recorded ahead of a failed walk can still be
    // fetched.
    msg->valErrPosition = msg->valErrors->head;
    if (walked != DK_NORMAL_COMPLETION) return walked;
    if (!msg->valErrPosition) return DK_MESSAGE_VALIDATES;
    *error = static_cast<DK_Validation_Error*>(msg->valErrPosition->element);
    msg->valErrPosition = msg->valErrPosition->next;
    return DK_DOES_NOT_VALIDATE;
}

// Common to messages and files. An object changed since its last full load gets its definition
// loaded again first; a failure there returns before newErrorList, so the earlier findings are
// still in the object.
DK_STATUS validateMessage(int id, DK_Validation_Error** error, int level) {
    DKI_BuildConditionTable();
    if (!error) return DK_NULL_POINTER_PARM;
    *error = nullptr;
    DKI_MsgObj* msg = DKI_msgObjPtr(id);
    if (!msg) return DK_INVALID_MESSAGE_ID;
    if (msg->modified) {
        DK_STATUS status = loadInfo(msg, nullptr);
        if (status != DK_NORMAL_COMPLETION) return status;
    }
    if (newErrorList(msg) != DK_NORMAL_COMPLETION) return DK_SYSTEM_ERROR;
    // C-GET, C-FIND and C-MOVE requests carry matching keys
    struct Stored {
        // The flag is per thread and cleared by the destructor, so it does not outlast this
        // validation however the walk ends.
        explicit Stored(bool on) { t_storedObject = on; }
        ~Stored() { t_storedObject = false; }
    } stored(msg->command != 0x0010 && msg->command != 0x0020 && msg->command != 0x0021);
    return finish(msg, walkObject(msg, msg->valErrors, level > 3 ? 3 : level), error);
}

} // namespace

void DKI_FreeValidateErrors(DKI_MsgObj* msg) {
    if (!msg->valErrors) return;
    for (CNode* n = msg->valErrors->head; n; n = n->next)
        DKI_releasePooled(S.ValErrObjBlock, static_cast<DK_Validation_Error*>(n->element));
    CObList_Delete(msg->valErrors);
    msg->valErrors = nullptr;
    // The position points into the list just deleted, so it has to go with it.
    msg->valErrPosition = nullptr;
}

} // namespace dicora

using namespace dicora;

// Returns DK_MESSAGE_VALIDATES without findings and DK_DOES_NOT_VALIDATE with the first one in
// *error. The record belongs to the object and must not be freed by the caller.
extern "C" DK_STATUS DK_Validate_Message(int msgID, DK_Validation_Error** error, int level) {
    return DKI_StartedBoundary("DK_Validate_Message", [&] { return validateMessage(msgID, error, level); });
}

extern "C" DK_STATUS DK_Validate_File(int fileID, DK_Validation_Error** error, int level) {
    return DKI_StartedBoundary("DK_Validate_File", [&] { return validateMessage(fileID, error, level); });
}

extern "C" DK_STATUS DK_Validate_Attribute(int msgID, uint32_t tag, DK_Validation_Error** error, int level) {
    return DKI_StartedBoundary("DK_Validate_Attribute", [&]() -> DK_STATUS {
        DKI_BuildConditionTable();
        if (!error) return DK_NULL_POINTER_PARM;
        *error = nullptr;
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        DKI_TagObj* node = nullptr;
        DK_STATUS status = DKI_GetTagInformation(msg, tag, nullptr, &node);
        if (status != DK_NORMAL_COMPLETION) return status;
        // Loads the lists of this attribute alone; the object stays marked as modified, so a later
        // validation of the whole object loads everything.
        if (msg->modified && (status = loadInfo(msg, node)) != DK_NORMAL_COMPLETION) return status;
        if (newErrorList(msg) != DK_NORMAL_COMPLETION) return DK_SYSTEM_ERROR;
        return finish(msg, checkAttribute(msg, node, msg->valErrors, level > 3 ? 3 : level), error);
    });
}

// Steps through the findings of the last validation, one for each call. The records stay owned by
// the object and are valid until it is validated again or its findings are freed.
extern "C" DK_STATUS DK_Get_Next_Validate_Error(int msgID, DK_Validation_Error** error) {
    return DKI_StartedBoundary("DK_Get_Next_Validate_Error", [&]() -> DK_STATUS {
        if (!error) return DK_NULL_POINTER_PARM;
        DKI_MsgObj* msg = DKI_msgObjPtr(msgID);
        if (!msg) return DK_INVALID_MESSAGE_ID;
        // Also the answer when the object was not validated at all. *error keeps its former
        // content here, so the status has to be tested before using it.
        if (!msg->valErrors || !msg->valErrPosition) return DK_END_OF_LIST;
        *error = static_cast<DK_Validation_Error*>(msg->valErrPosition->element);
        msg->valErrPosition = msg->valErrPosition->next;
        return DK_NORMAL_COMPLETION;
    });
}

/*
 * Translates value representation codes and transfer syntax numbers to and from text, and answers
 * the width, padding and byte-swap questions that depend on them. VR answers come from constant
 * tables indexed by the code. A syntax number selects a row of kSyntaxes, which holds the offset
 * of that syntax's UID setting in DkConfigRecord; the UID itself is read through Cfg at each call,
 * so look-ups follow the settings in force. Look-ups from a UID or name walk kSearchOrder and take
 * the first match. The extern "C" functions at the end check the caller's arguments and then use
 * the same internal look-ups.
 */
#include "VrSyntax.h"

#include "Config.h"
#include "ForeignVrTags.h"
#include "Library.h"
#include "Portability.h"
#include "StandardSyntaxes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace dicora {
namespace {

// The position of a text is its VR code, so the order must agree with the DK_VR_ constants and
// with the ranges tested by DKI_IsTextVR and DKI_IsFixedWidthVR: AE is 0, UI 14, SS 15, FD 21.
constexpr const char* kVrText[kVrCount] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN",
                                       "SH", "ST", "TM", "UT", "UI", "SS", "US", "AT", "SL", "UL",
                                       "FL", "FD", "UN", "OB", "OW", "OL", "OF", "SQ"};
// Indexed by text VR code, AE to UI. The 0 at position 13 is UT's and stands for no maximum, not
// for an empty value.
const int kVrMaxLength[15] = {16, 4, 16, 8, 16, 26, 12, 64, 10240, 64, 16, 1024, 16, 0, 64};
// Indexed by code minus DK_VR_SS. AT, at position 2, takes 4 bytes because a tag is two 16-bit
// halves.
const int kVrWidth[7] = {2, 2, 4, 4, 4, 4, 8};


struct Syntax {
    int value;
    const char* symbol;
    const char* name;
    // Byte offset of a text pointer in DkConfigRecord, not the UID itself, so one table serves
    // both the live configuration and the record of standard UIDs.
    size_t uidMember;
    bool explicitVR;
    bool bigEndian;
    bool encapsulated;
    // When true, the three flags above are not used: DKI_GetSyntaxParmsForEnum takes them from the
    // settings.
    bool fromConfig;
};

// Pastes _SYNTAX onto the symbol to find the setting, so RLE gives the offset of RLE_SYNTAX and
// the symbol text "RLE".
#define SYN(v, sym, nm, ex, be, enc)                                                                 \
    {v, #sym, nm, offsetof(DkConfigRecord, sym##_SYNTAX), ex, be, enc, false}

// Rows must run from 100 upwards without a gap, because syntaxOf uses value - 100 as the index. A
// new row also needs the upper bound there raised and a place in kSearchOrder.
const Syntax kSyntaxes[] = {
    SYN(100, IMPLICIT_LITTLE_ENDIAN, "Implicit Little Endian", false, false, false),
    SYN(101, EXPLICIT_LITTLE_ENDIAN, "Explicit Little Endian", true, false, false),
    SYN(102, EXPLICIT_BIG_ENDIAN, "Explicit Big Endian", true, true, false),
    SYN(103, IMPLICIT_BIG_ENDIAN, "Implicit Big Endian", false, true, false),
    SYN(104, DEFLATED_EXPLICIT_LITTLE_ENDIAN, "Deflated Explicit Little Endian", true, false, false),
    SYN(105, RLE, "RLE", true, false, true),
    SYN(106, JPEG_BASELINE, "JPEG Baseline", true, false, true),
    SYN(107, JPEG_EXTENDED_2_4, "JPEG Extended 2 4", true, false, true),
    SYN(108, JPEG_EXTENDED_3_5, "JPEG Extended 3 5", true, false, true),
    SYN(109, JPEG_SPEC_NON_HIER_6_8, "JPEG Spec Non Hier 6 8", true, false, true),
    SYN(110, JPEG_SPEC_NON_HIER_7_9, "JPEG Spec Non Hier 7 9", true, false, true),
    SYN(111, JPEG_FULL_PROG_NON_HIER_10_12, "JPEG Full Progression Non Hier 10 12", true, false, true),
    SYN(112, JPEG_FULL_PROG_NON_HIER_11_13, "JPEG Full Progression Non Hier 11 13", true, false, true),
    SYN(113, JPEG_LOSSLESS_NON_HIER_14, "JPEG Lossless Non Hier 14", true, false, true),
    SYN(114, JPEG_LOSSLESS_NON_HIER_15, "JPEG Lossless Non Hier 15", true, false, true),
    SYN(115, JPEG_EXTENDED_HIER_16_18, "JPEG Extended Hier 16 18", true, false, true),
    SYN(116, JPEG_EXTENDED_HIER_17_19, "JPEG Extended Hier 17 19", true, false, true),
    SYN(117, JPEG_SPEC_HIER_20_22, "JPEG Spec Hier 20 22", true, false, true),
    SYN(118, JPEG_SPEC_HIER_21_23, "JPEG Spec Hier 21 23", true, false, true),
    SYN(119, JPEG_FULL_PROG_HIER_24_26, "JPEG Full Progression Hier 24 26", true, false, true),
    SYN(120, JPEG_FULL_PROG_HIER_25_27, "JPEG Full Progression Hier 25 27", true, false, true),
    SYN(121, JPEG_LOSSLESS_HIER_28, "JPEG Lossless Hier 28", true, false, true),
    SYN(122, JPEG_LOSSLESS_HIER_29, "JPEG Lossless Hier 29", true, false, true),
    SYN(123, JPEG_LOSSLESS_HIER_14, "JPEG Lossless Hier 14", true, false, true),
    SYN(124, JPEG_2000_LOSSLESS_ONLY, "JPEG 2000 Lossless Only", true, false, true),
    SYN(125, JPEG_2000, "JPEG 2000", true, false, true),
    SYN(126, JPEG_LS_LOSSLESS, "JPEG-LS Lossless", true, false, true),
    SYN(127, JPEG_LS_LOSSY, "JPEG-LS Lossy (Near-Lossless)", true, false, true),
    SYN(128, MPEG2_MPML, "MPEG2 Main Profile @ Main Level", true, false, true),
    {129, "PRIVATE_SYNTAX_1", "User Defined Private Syntax 1", offsetof(DkConfigRecord, PRIVATE_SYNTAX_1_SYNTAX), false,
     false, false, true},
    {130, "PRIVATE_SYNTAX_2", "User Defined Private Syntax 2", offsetof(DkConfigRecord, PRIVATE_SYNTAX_2_SYNTAX), false,
     false, false, true},
    SYN(131, JPEG_2000_MC_LOSSLESS_ONLY, "JPEG 2000 Part 2 Multi-compoent Lossless Only", true, false, true),
    SYN(132, JPEG_2000_MC, "JPEG 2000 Part 2 Multi-compoent", true, false, true),
};
#undef SYN

// The order in which look-ups by UID and by name try the syntaxes.
const int kSearchOrder[] = {100, 103, 101, 102, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116,
                            117, 118, 119, 120, 121, 122, 123, 124, 125, 131, 132, 126, 127, 128, 129, 130};

// Null for a number outside the table, which callers passing on an outside number must test. The
// loops over kSearchOrder skip the test because that list holds table values only.
const Syntax* syntaxOf(int value) {
    if (value < 100 || value > 132) return nullptr;
    return &kSyntaxes[value - 100];
}

// Gives "" when there is no configuration or the setting is null, so callers can test the first
// character directly. The cast holds only while each uidMember is the offset of a text pointer.
const char* configuredUid(const Syntax& s) {
    if (!Cfg) return "";
    const char* uid = *reinterpret_cast<const char* const*>(reinterpret_cast<const char*>(Cfg) + s.uidMember);
    return uid ? uid : "";
}

} // namespace

const char* DKI_VRcodeToASCII(int code) {
    // UN and codes outside the table share the UNKNOWN_VR_CODE setting when it is not empty. The
    // pointer returned is then the configuration's own text, not a constant.
    if (code == DK_VR_UN || code < 0 || code >= kVrCount)
        return Cfg && Cfg->UNKNOWN_VR_CODE && *Cfg->UNKNOWN_VR_CODE ? Cfg->UNKNOWN_VR_CODE : "UN";
    return kVrText[code];
}

constexpr DKI_VrCodeTable vrCodeTable() {
    DKI_VrCodeTable table{};
    for (int8_t& c : table.code) c = -1;
    // Two capitals form a base-26 index: US is 20 * 26 + 18 = 538, which receives 16. Unused pairs
    // keep -1, which DKI_VRcodeOfBytes turns into DK_VR_UN.
    for (int i = 0; i < kVrCount; ++i) table.code[(kVrText[i][0] - 'A') * 26 + (kVrText[i][1] - 'A')] = int8_t(i);
    return table;
}

// one look-up per element
constinit const DKI_VrCodeTable kVrCodeOfPair = vrCodeTable();

int DKI_VRcodeFromASCII(const char* text) {
    // Keeps the reads inside a text shorter than two characters. Whatever follows the second is
    // ignored, so "OB" and "OBX" give the same code.
    if (!text || !text[0] || !text[1]) return DK_VR_UN;
    return DKI_VRcodeOfBytes(static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1]));
}

int DKI_VRWidth(int code) { return DKI_IsFixedWidthVR(code) ? kVrWidth[code - DK_VR_SS] : 0; }

int DKI_VRMaxLength(int code) { return DKI_IsTextVR(code) ? kVrMaxLength[code] : 0; }

char DKI_VRPadChar(int code) { return code == DK_VR_UI ? '\0' : ' '; }

int DKI_SwapUnit(int code, const char* foreignVR) {
    if (code == DK_VR_OW) return 2;
    if (code == DK_VR_OL || code == DK_VR_OF) return 4;
    // A foreign VR counts only beside UN. Without one, or with one such as UC, the unit is 1 and
    // nothing is swapped.
    if (code != DK_VR_UN || !foreignVR || !foreignVR[0]) return 1;
    for (const char* vr : {"OD", "OV", "SV", "UV"})
        if (foreignVR[0] == vr[0] && foreignVR[1] == vr[1]) return 8;
    return 1;
}

const char* DKI_DictionaryForeignVR(uint32_t tag) {
    const DKI_ForeignVrTag* end = kForeignVrTags + sizeof kForeignVrTags / sizeof kForeignVrTags[0];
    // The binary search needs kForeignVrTags sorted by ascending tag. It stops at the first entry
    // not below the tag, so the equality test afterwards tells a hit from a neighbour.
    const DKI_ForeignVrTag* at =
        std::lower_bound(kForeignVrTags, end, tag, [](const DKI_ForeignVrTag& e, uint32_t t) { return e.tag < t; });
    return at != end && at->tag == tag ? at->vr : nullptr;
}

DK_STATUS DKI_GetSyntaxParmsForEnum(int syntax, int* explicitVR, int* byteOrder, int* encapsulated) {
    const Syntax* s = syntaxOf(syntax);
    // All three results are written even for an unknown number: implicit VR, little endian, not
    // encapsulated.
    if (!s) {
        *explicitVR = 0;
        *byteOrder = DK_LITTLE_ENDIAN;
        *encapsulated = 0;
        return DK_INVALID_TRANSFER_SYNTAX;
    }
    if (s->fromConfig) {
        bool first = syntax == PRIVATE_SYNTAX_1;
        *explicitVR = first ? Cfg->PRIVATE_SYNTAX_1_EXPLICIT_VR : Cfg->PRIVATE_SYNTAX_2_EXPLICIT_VR;
        *byteOrder = (first ? Cfg->PRIVATE_SYNTAX_1_LITTLE_ENDIAN : Cfg->PRIVATE_SYNTAX_2_LITTLE_ENDIAN)
                         ? DK_LITTLE_ENDIAN
                         : DK_BIG_ENDIAN;
        *encapsulated = first ? Cfg->PRIVATE_SYNTAX_1_ENCAPSULATED : Cfg->PRIVATE_SYNTAX_2_ENCAPSULATED;
        return DK_NORMAL_COMPLETION;
    }
    *explicitVR = s->explicitVR;
    *byteOrder = s->bigEndian ? DK_BIG_ENDIAN : DK_LITTLE_ENDIAN;
    *encapsulated = s->encapsulated;
    return DK_NORMAL_COMPLETION;
}

const char* DKI_GetPtrForSyntax(int syntax) {
    const Syntax* s = syntaxOf(syntax);
    return s ? configuredUid(*s) : "";
}

const char* DKI_GetStandardUidForSyntax(int syntax) {
    // Built once, on the first call, and separate from Cfg, so changed settings do not reach it.
    // It has the configuration's type, which is why the uidMember offsets fit it too.
    static const DkConfigRecord standard = [] {
        DkConfigRecord r{};
        DKI_SetStandardSyntaxUIDs(&r);
        return r;
    }();
    const Syntax* s = syntaxOf(syntax);
    if (!s || s->fromConfig) return "";
    const char* uid = *reinterpret_cast<const char* const*>(reinterpret_cast<const char*>(&standard) + s->uidMember);
    return uid ? uid : "";
}

DK_STATUS DKI_GetSyntaxEnumFromStandardUID(const char* uid, TRANSFER_SYNTAX* syntax) {
    // The configuration goes first, so a UID that a setting gives to some syntax wins over its
    // standard meaning.
    if (DKI_GetSyntaxEnumFromUID(uid, syntax) == DK_NORMAL_COMPLETION) return DK_NORMAL_COMPLETION;
    std::string wanted = uid ? uid : "";
    while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
    for (int value : kSearchOrder) {
        if (*configuredUid(*syntaxOf(value))) continue; // a configured UID takes the place of the standard one
        const char* standard = DKI_GetStandardUidForSyntax(value);
        if (*standard && !wanted.empty() && DKT_stricmp(standard, wanted.c_str()) == 0) {
            *syntax = static_cast<TRANSFER_SYNTAX>(value);
            return DK_NORMAL_COMPLETION;
        }
    }
    *syntax = IMPLICIT_LITTLE_ENDIAN;
    // The output now holds a real syntax, so only the status tells a miss from a match on implicit
    // little endian.
    return DK_INVALID_TRANSFER_SYNTAX;
}

const char* DKI_GetNameForSyntax(int syntax) {
    const Syntax* s = syntaxOf(syntax);
    return s ? s->name : "";
}

const char* DKI_GetSymbolForSyntax(int syntax) {
    const Syntax* s = syntaxOf(syntax);
    return s ? s->symbol : "";
}

DK_STATUS DKI_GetSyntaxEnumFromUID(const char* uid, TRANSFER_SYNTAX* syntax) {
    // the caller's text is never written: its trailing spaces are left out by length
    size_t n = uid ? std::strlen(uid) : 0;
    while (n > 0 && uid[n - 1] == ' ') --n;
    if (n > 0) {
        // If two settings hold the same UID, the earlier entry wins: 100 is tried before 103, so
        // little endian is preferred for implicit VR.
        for (int value : kSearchOrder) {
            const char* configured = configuredUid(*syntaxOf(value));
            // The lengths must agree as well, since comparing n characters alone would let
            // 1.2.840.10008.1.2 match the longer 1.2.840.10008.1.2.1.
            if (*configured && std::strlen(configured) == n && DKT_strnicmp(configured, uid, n) == 0) {
                *syntax = static_cast<TRANSFER_SYNTAX>(value);
                return DK_NORMAL_COMPLETION;
            }
        }
    }
    *syntax = IMPLICIT_LITTLE_ENDIAN;
    return DK_INVALID_TRANSFER_SYNTAX;
}

DK_STATUS DKI_GetSyntaxEnumFromName(const char* name, TRANSFER_SYNTAX* syntax) {
    if (name) {
        for (int value : kSearchOrder) {
            // Compares the symbol, not the display name: "JPEG_BASELINE" finds 106, "JPEG
            // Baseline" finds nothing.
            if (DKT_stricmp(syntaxOf(value)->symbol, name) == 0) {
                *syntax = static_cast<TRANSFER_SYNTAX>(value);
                return DK_NORMAL_COMPLETION;
            }
        }
    }
    *syntax = static_cast<TRANSFER_SYNTAX>(0);
    // Unlike the UID look-ups, a miss stores 0, which is no syntax of the table.
    return DK_INVALID_TRANSFER_SYNTAX;
}

// Lengths 3 and 3 with one backslash make 7, padded to 8. Lengths 3 and 4 make 8 already, and
// *padding is then left untouched, so a caller must not read it without having set it. No values
// give 0.
uint32_t DKI_TextValuesLength(const uint32_t* lengths, int count, int vr, char* padding) {
    uint32_t total = 0;
    for (int i = 0; i < count; ++i) total += lengths[i];
    if (count > 1) total += static_cast<uint32_t>(count - 1);
    if (total % 2) {
        ++total;
        if (padding) *padding = DKI_VRPadChar(vr);
    }
    return total;
}

} // namespace dicora

using namespace dicora;

extern "C" DK_STATUS DK_Get_Transfer_Syntax_From_Enum(TRANSFER_SYNTAX syntax, char* buffer, int length) {
    return DKI_StartedBoundary("DK_Get_Transfer_Syntax_From_Enum", [&]() -> DK_STATUS {
        if (!buffer) return DK_NULL_POINTER_PARM;
        const char* uid = DKI_GetPtrForSyntax(syntax);
        // An empty setting is reported like an unknown number, since both come back as "".
        if (!*uid) return DK_INVALID_TRANSFER_SYNTAX;
        size_t need = std::strlen(uid) + 1;
        // The sign is tested before the cast, as -1 turned into size_t would pass for an enormous
        // buffer. The need includes the terminator: a 17-character UID takes 18 bytes.
        if (length < 0 || static_cast<size_t>(length) < need) return DK_BUFFER_TOO_SMALL;
        std::memcpy(buffer, uid, need);
        return DK_NORMAL_COMPLETION;
    });
}

extern "C" DK_STATUS DK_Get_Enum_From_Transfer_Syntax(const char* uid, TRANSFER_SYNTAX* syntax) {
    return DKI_StartedBoundary("DK_Get_Enum_From_Transfer_Syntax", [&]() -> DK_STATUS {
        if (!uid || !syntax) return DK_NULL_POINTER_PARM;
        // Matches configured UIDs only; the standard UID of an empty setting is not tried. A miss
        // still writes IMPLICIT_LITTLE_ENDIAN to the caller's variable.
        return DKI_GetSyntaxEnumFromUID(uid, syntax);
    });
}

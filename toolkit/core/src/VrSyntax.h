// Value representations and transfer syntaxes.
#pragma once

#include "dicora/dicora.h"

#include <cstdint>

namespace dicora {

constexpr int kVrCount = 28;

const char* DKI_VRcodeToASCII(int code);
int DKI_VRcodeFromASCII(const char* text);
inline bool DKI_ValidVRCode(int code) { return code >= 0 && code < kVrCount; }
// The code of every two-capital VR text, -1 for pairs that name none.
struct DKI_VrCodeTable {
    int8_t code[26 * 26];
};
// Not exported: read in place, not through the library's symbol table, on every element's head.
extern const DKI_VrCodeTable kVrCodeOfPair __attribute__((visibility("hidden")));
// DKI_VRcodeFromASCII of a VR's two bytes as a stream holds them; inline, as the decoder asks it
// for every element.
inline int DKI_VRcodeOfBytes(unsigned char first, unsigned char second) {
    unsigned a = first - unsigned{'A'}, b = second - unsigned{'A'};
    if (a >= 26 || b >= 26) return DK_VR_UN;
    int code = kVrCodeOfPair.code[a * 26 + b];
    return code < 0 ? DK_VR_UN : code;
}
inline bool DKI_IsTextVR(int code) { return code >= DK_VR_AE && code <= DK_VR_UI; }
inline bool DKI_IsFixedWidthVR(int code) { return code >= DK_VR_SS && code <= DK_VR_FD; }
// Explicit-VR headers with a 32-bit length: codes above FD, and UT.
inline bool DKI_HasLongLength(int code) { return code > DK_VR_FD || code == DK_VR_UT; }
// Bytes per value of a fixed-width VR, 0 for the others.
int DKI_VRWidth(int code);
// Greatest length of one value of a text VR; 0 for none.
int DKI_VRMaxLength(int code);
char DKI_VRPadChar(int code);
// Bytes that swap together when a byte stream changes byte order: 2 for OW, 4 for OL and OF, 8
// for the 64-bit VRs the toolkit keeps as UN beside their read VR (foreignVR), else 1.
int DKI_SwapUnit(int code, const char* foreignVR);
// The dictionary's VR of a standard element whose VR has no code (UC, UR, OD, OV, SV, UV), as two
// characters; null for every other tag.
const char* DKI_DictionaryForeignVR(uint32_t tag);

DK_STATUS DKI_GetSyntaxParmsForEnum(int syntax, int* explicitVR, int* byteOrder, int* encapsulated);
const char* DKI_GetPtrForSyntax(int syntax);
// The well-known UID of a syntax whatever the configuration says; "" when it has none.
const char* DKI_GetStandardUidForSyntax(int syntax);
// As DKI_GetSyntaxEnumFromUID, also knowing the standard UID of a syntax whose setting is empty.
DK_STATUS DKI_GetSyntaxEnumFromStandardUID(const char* uid, TRANSFER_SYNTAX* syntax);
const char* DKI_GetNameForSyntax(int syntax);
const char* DKI_GetSymbolForSyntax(int syntax);
DK_STATUS DKI_GetSyntaxEnumFromUID(const char* uid, TRANSFER_SYNTAX* syntax);
DK_STATUS DKI_GetSyntaxEnumFromName(const char* name, TRANSFER_SYNTAX* syntax);

// Encoded length of a text value list: values joined by backslashes, padded to even length.
uint32_t DKI_TextValuesLength(const uint32_t* lengths, int count, int vr, char* padding);

} // namespace dicora

// The texts of the dump and editor's rows: how an attribute becomes its six column texts, the
// VR and UID descriptions, the hex dump, the notes and the tips.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kvdkt/kvdkt.h"

namespace korvia::taginspector {

enum Column { kTagColumn = 0, kDescriptionColumn, kTypeColumn, kLengthColumn, kValueColumn, kNotesColumn, kColumns };

struct ColumnInfo {
    const char* header;
    int width;
    bool rightAligned;
};
const ColumnInfo& ColumnAt(int column);

// The 24 transfer syntaxes offered for (0002,0010) and (0004,1512).
const std::vector<std::string>& TransferSyntaxList();

std::string FormatGroupElement(const kvdkt::CVR& vr);
std::string FormatDescription(const kvdkt::CVR& vr);
std::string FormatType(const kvdkt::CVR& vr);
std::string FormatLength(const kvdkt::CVR& vr);
// Throws kvdkt::CDICOMException for a buffer it cannot show.
std::string FormatValue(const kvdkt::CVR& vr);

// Null gives the empty text; an unknown name "????".
std::string GetVRDescription(const char* vrName);
std::string GetUIDDescription(const std::string& uid);
// `length` of all one bits measures `bytes` as a zero-terminated text.
std::string HexDump(const unsigned char* bytes, std::size_t length);

// Column 5 of an attribute row.
std::string FormatNotes(const kvdkt::CVR& vr, const std::string& description, const std::string& valueText);
// The Value cell's tip (OB and OW only).
std::string ValueTip(const kvdkt::CVR& vr);
// A tip longer than 80 characters: its first 77 and "...".
std::string CutTip(const std::string& tip);

}  // namespace korvia::taginspector

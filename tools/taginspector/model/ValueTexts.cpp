/*
 * Turns one kvdkt::CVR attribute into the texts of a grid row: tag, description, type, length,
 * value and notes, plus a hex tip for binary data. FormatType supplies the VR name on which
 * FormatValue, FormatNotes and ValueTip branch. FormatNotes does not format the description and
 * value itself but takes them as arguments, so those two texts have to be made first. FormatValue
 * throws CDICOMException for a data type or floating point size it does not know, so its callers
 * need to be ready for that. The lookup tables are built on first use and are constant afterwards.
 */
#include "ValueTexts.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace korvia::taginspector {

namespace {

// Prefix of both exception messages thrown by FormatValue.
constexpr const char* kMethod = "CDICOMSuperGridCtrl::FormatValue";

// The format has to match the argument types, as with printf itself. snprintf writes at most 127
// characters and a terminator, so a longer result is cut, not overrun.
std::string Printf(const char* format, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Values joined by "\"; past the value with index 100 " ... " and no more.
template <class T>
std::string JoinValues(const unsigned char* buffer, std::uint32_t count, const char* format) {
    // The caller guarantees that buffer is not null and holds count values of T. FormatValue does
    // so by testing for null and zero first and by choosing T from the data type.
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) {
        T value;
        // Copying the bytes avoids reading a T through a byte pointer that may not be aligned for
        // it.
        std::memcpy(&value, buffer + i * sizeof(T), sizeof(T));
        text += Printf(format, value);
        if (i + 1 < count) text += '\\';
        // The test comes after the value is added, so the loop ends at index 101. With 300 values,
        // indexes 0 to 101 are written, each followed by a backslash, and then " ... ". This
        // bounds the text for very long attributes.
        if (i > 100) {
            text += " ... ";
            break;
        }
    }
    return text;
}

// Maps a complete UID to its note text. The lambda runs once, when the function is first called,
// and later calls return the same map, so references and iterators into it stay valid.
const std::map<std::string, std::string>& UIDTable() {
    static const std::map<std::string, std::string> table = [] {
        // The leading space and the " : " are part of the text shown in the notes. Entries with
        // different wording or spacing spell out their whole text instead of using these prefixes.
        const std::string ts = " Transfer Syntax : ", sop = " SOP Class : ", meta = " Meta SOP Class : ";
        // Each key is this root plus a suffix, so base + "1.2" is 1.2.840.10008.1.2. A new entry
        // must leave the root out of its suffix. Of two entries with the same key, the map keeps
        // just one.
        const std::string base = "1.2.840.10008.";
        std::map<std::string, std::string> t = {
            {base + "1.2", ts + "Implicit VR Little Endian"},
            {base + "1.2.1", ts + "Explicit VR Little Endian"},
            {base + "1.2.2", ts + "Explicit VR Big Endian"},
            {base + "1.2.4.50", ts + "Lossy JPEG 8 Bit Image Compression"},
            {base + "1.2.4.51", ts + "Lossy JPEG 12 Bit Image Compression"},
            {base + "1.2.4.52", ts + "JPEG Extended (Process 3 & 5) (Retired)"},
            {base + "1.2.4.53", ts + "JPEG Spectral Selection, Non-Hierarchical (Process 6 & 8) (Retired)"},
            {base + "1.2.4.54", ts + "JPEG Spectral Selection, Non-Hierarchical (Process 7 & 9) (Retired)"},
            {base + "1.2.4.55", ts + "JPEG Full Progression, Non-Hierarchical"},
            {base + "1.2.4.56", ts + "JPEG Full Progression, Non-Hierarchical"},
            {base + "1.2.4.57", ts + "JPEG Lossless, Non-Hierarchical"},
            {base + "1.2.4.58", ts + "JPEG Lossless, Non-Hierarchical (Process 15) (Retired)"},
            {base + "1.2.4.59", ts + "JPEG Extended, Hierarchical (Process 16 & 18) (Retired)"},
            {base + "1.2.4.60", ts + "JPEG Extended, Hierarchical (Process 17 & 19) (Retired)"},
            {base + "1.2.4.61", ts + "JPEG Spectral Selection, Hierarchical (Process 20 & 22) (Retired)"},
            {base + "1.2.4.62", ts + "JPEG Spectral Selection, Hierarchical (Process 21 & 23) (Retired)"},
            {base + "1.2.4.63", ts + "JPEG Full Progression, Hierarchical (Process 24 & 26) (Retired)"},
            {base + "1.2.4.64", ts + "JPEG Full Progression, Hierarchical (Process 25 & 27) (Retired)"},
            {base + "1.2.4.65", " Transfer Syntax :  JPEG Lossless, Hierarchical"},
            {base + "1.2.4.66", " Transfer Syntax :  JPEG Lossless, Hierarchical"},
            {base + "1.2.4.70", " Transfer Syntax :  JPEG Lossless, Non-Hierarchical"},
            {base + "1.2.5", " Transfer Syntax :  RLE Lossless"},
            {base + "1.3.10", " SOP Class : Media Storage Directory Storage"},
            {base + "1.9", sop + "Basic Study Content Notification (Retired)"},
            {base + "1.20.1", sop + "Storage Commitment Push Model"},
            {base + "1.20.1.1", " SOP Instance : Storage Commitment Push Model"},
            {base + "1.20.2", sop + "Storage Commitment Pull Model (Retired)"},
            {base + "1.20.2.1", " SOP Instance : Storage Commitment Pull Model (Retired)"},
            {base + "3.1.1.1", " Application Context Name : DICOM Application"},
            {base + "3.1.2.1.1", sop + "Detached Patient Management (Retired)"},
            {base + "3.1.2.1.4", meta + "Detached Patient Management (Retired)"},
            {base + "3.1.2.2.1", sop + "Detached Visit Management (Retired)"},
            {base + "3.1.2.3.1", sop + "Detached Study Management (Retired)"},
            {base + "3.1.2.3.2", sop + "Study Component Management (Retired)"},
            {base + "3.1.2.3.3", " SOP Class :  Modality Performed Procedure"},
            {base + "3.1.2.3.4", " SOP Class :  Modality Performed Procedure"},
            {base + "3.1.2.3.5", " SOP Class :  Modality Performed Procedure"},
            {base + "3.1.2.5.1", sop + "Detached Results Management (Retired)"},
            {base + "3.1.2.5.4", meta + "Detached Results Management (Retired)"},
            {base + "3.1.2.5.5", meta + "Detached Study Management (Retired)"},
            {base + "3.1.2.6.1", sop + "Detached Interpretation Management (Retired)"},
            {base + "5.1.1.1", sop + "Basic Film Session"},
            {base + "5.1.1.2", sop + "Basic Film Box"},
            {base + "5.1.1.4", sop + "Basic Grayscale Image Box"},
            {base + "5.1.1.4.1", sop + "Basic Color Image Box"},
            {base + "5.1.1.4.2", sop + "Referenced Image Box (Retired)"},
            {base + "5.1.1.9", meta + "Basic Grayscale Print Management"},
            {base + "5.1.1.9.1", meta + "Referenced Grayscale Print Management (Retired)"},
            {base + "5.1.1.14", sop + "Print Job"},
            {base + "5.1.1.15", sop + "Basic Annotation Box"},
            {base + "5.1.1.16", sop + "Printer"},
            {base + "5.1.1.16.376", sop + "Printer Configuration Retrieval"},
            {base + "5.1.1.17", " SOP Instance : Printer"},
            {base + "5.1.1.17.376", " SOP Instance : Printer Configuration Retrieval"},
            {base + "5.1.1.18", meta + "Basic Color Print Management"},
            {base + "5.1.1.18.1", meta + "Referenced Color Print Management (Retired)"},
            {base + "5.1.1.22", sop + "VOI LUT Box"},
            {base + "5.1.1.23", sop + "Presentation LUT"},
            {base + "5.1.1.24", sop + "Image Overlay Box (Retired)"},
            {base + "5.1.1.24.1", sop + "Basic Print Image Overlay Box (Retired)"},
            {base + "5.1.1.25", " SOP Instance : Print Queue (Retired)"},
            {base + "5.1.1.26", sop + "Print Queue Management (Retired)"},
            {base + "5.1.1.27", sop + "Stored Print Storage (Retired)"},
            {base + "5.1.1.29", sop + "Hardcopy Grayscale Image Storage (Retired)"},
            {base + "5.1.1.30", sop + "Hardcopy Color Image Storage (Retired)"},
            {base + "5.1.1.31", sop + "Pull Print Request (Retired)"},
            {base + "5.1.1.32", meta + "Pull Stored Print Management (Retired)"},
            {base + "5.1.4.1.1.1", sop + "Computed Radiography Image Storage"},
            {base + "5.1.4.1.1.1.1", sop + "Digital X-Ray Image Storage - For Presentation"},
            {base + "5.1.4.1.1.1.1.1", sop + "Digital X-Ray Image Storage - For Processing"},
            {base + "5.1.4.1.1.1.2", sop + "Digital Mammography X-Ray Image Storage - For Presentation"},
            {base + "5.1.4.1.1.1.2.1", sop + "Digital Mammography X-Ray Image Storage - For Processing"},
            {base + "5.1.4.1.1.1.3", sop + "Digital Intra-Oral X-Ray Image Storage - For Presentation"},
            {base + "5.1.4.1.1.1.3.1", sop + "Digital Intra-Oral X-Ray Image Storage - For Processing"},
            {base + "5.1.4.1.1.2", "  SOP Class : CT Image Storage"},
            {base + "5.1.4.1.1.3", sop + "Ultrasound Multi-frame Image Storage (Retired)"},
            {base + "5.1.4.1.1.3.1", sop + "Ultrasound Multi-frame Image Storage"},
            {base + "5.1.4.1.1.4", " SOP Class :  MR Image Storage SOP Class"},
            {base + "5.1.4.1.1.5", sop + "Nuclear Medicine Image Storage (Retired)"},
            {base + "5.1.4.1.1.6", sop + "Ultrasound Image Storage (Retired)"},
            {base + "5.1.4.1.1.6.1", sop + "Ultrasound Image Storage"},
            {base + "5.1.4.1.1.7", sop + "Secondary Capture Image Storage"},
            {base + "5.1.4.1.1.8", sop + "Standalone Overlay Storage (Retired)"},
            {base + "5.1.4.1.1.9", sop + "Standalone Curve Storage (Retired)"},
            {base + "5.1.4.1.1.10", sop + "Standalone Modality LUT Storage (Retired)"},
            {base + "5.1.4.1.1.11", sop + "Standalone VOI LUT Storage (Retired)"},
            {base + "5.1.4.1.1.12.1", sop + "X-Ray Angiographic Image Storage"},
            {base + "5.1.4.1.1.12.2", sop + "X-Ray Radiofluoroscopic Image Storage"},
            {base + "5.1.4.1.1.12.3", sop + "X-Ray Angiographic Bi-Plane Image Storage (Retired)"},
            {base + "5.1.4.1.1.20", sop + "Nuclear Medicine Image Storage"},
            {base + "5.1.4.1.1.77.1", sop + "VL Image Storage - Trial (Retired)"},
            {base + "5.1.4.1.1.77.2", sop + "VL Multi-frame Image Storage - Trial (Retired)"},
            {base + "5.1.4.1.1.77.1.1", sop + "VL Endoscopic Image Storage"},
            {base + "5.1.4.1.1.77.1.2", sop + "VL Microscopic Image Storage"},
            {base + "5.1.4.1.1.77.1.3", sop + "VL Slide-Coordinates Microscopic Image Storage"},
            {base + "5.1.4.1.1.77.1.4", sop + "VL Photographic Image Storage"},
            {base + "5.1.4.1.1.128", sop + "Positron Emission Tomography Image Storage"},
            {base + "5.1.4.1.1.129", sop + "Standalone PET Curve Storage (Retired)"},
            {base + "5.1.4.1.1.481.1", sop + "RT Image Storage"},
            {base + "5.1.4.1.1.481.2", sop + "RT Dose Storage"},
            {base + "5.1.4.1.1.481.3", sop + "RT Structure Set Storage"},
            {base + "5.1.4.1.1.481.4", sop + "RT Beams Treatment Record Storage"},
            {base + "5.1.4.1.1.481.5", sop + "RT Plan Storage"},
            {base + "5.1.4.1.1.481.6", sop + "RT Brachy Treatment Record Storage"},
            {base + "5.1.4.1.1.481.7", sop + "RT Treatment Summary Record Storage"},
            {base + "5.1.4.1.2.1.1", sop + "Patient Root Query/Retrieve Information Model - FIND"},
            {base + "5.1.4.1.2.1.2", sop + "Patient Root Query/Retrieve Information Model - MOVE"},
            {base + "5.1.4.1.2.1.3", sop + "Patient Root Query/Retrieve Information Model - GET"},
            {base + "5.1.4.1.2.2.1", " SOP Class :  Study Root Query/Retrieve Information Model - FIND SOP "},
            {base + "5.1.4.1.2.2.2", sop + "Study Root Query/Retrieve Information Model - MOVE"},
            {base + "5.1.4.1.2.2.3", sop + "Study Root Query/Retrieve Information Model - GET"},
            {base + "5.1.4.1.2.3.1", sop + "Patient/Study Only Query/Retrieve Information Model - FIND (Retired)"},
            {base + "5.1.4.1.2.3.2", sop + "Patient/Study Only Query/Retrieve Information Model - MOVE (Retired)"},
            {base + "5.1.4.1.2.3.3", sop + "Patient/Study Only Query/Retrieve Information Model - GET (Retired)"},
            {base + "5.1.4.31", " SOP Class :  Modality Worklist Information Model - FIND SOP "},
        };
        return t;
    }();
    return table;
}

}  // namespace

// Entries stand in column order, from 0 for the tag to 4 for the value and 5 for the notes, so
// moving one renumbers the columns. The argument indexes the array directly and must be from 0 to
// kColumns - 1. The returned reference stays valid because the array is static.
const ColumnInfo& ColumnAt(int column) {
    static const ColumnInfo columns[kColumns] = {
        {"Group - Element", 200, false}, {"Description", 250, false}, {"Type", 50, false},
        {"Length", 80, true},            {"Value", 300, false},       {"Notes", 400, false},
    };
    return columns[column];
}

// Holds 24 UIDs in a fixed order: three written out, 17 made by the loop and four added at the
// end. The list is separate from UIDTable, so a UID added here gets a description only if it is
// entered there too.
const std::vector<std::string>& TransferSyntaxList() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> l = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"};
        for (int i = 50; i <= 66; ++i) l.push_back("1.2.840.10008.1.2.4." + std::to_string(i));
        for (const char* uid : {"1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.90",
                                "1.2.840.10008.1.2.4.91"}) {
            l.push_back(uid);
        }
        return l;
    }();
    return list;
}

// Pads both numbers to four capital hex digits with two spaces between, so group 0x10 and element
// 0x20 give "0010  0020". ParseTagText can read this text back, and it needs at least one space to
// do so.
std::string FormatGroupElement(const kvdkt::CVR& vr) { return Printf("%04X  %04X", vr.GetGroup(), vr.GetElement()); }

std::string FormatDescription(const kvdkt::CVR& vr) {
    // The buffer starts zeroed, so the result is an empty string if GetDescription writes nothing.
    char text[1024] = {};
    vr.GetDescription(text, sizeof text);
    return text;
}

// The returned name is compared with literals such as "AT" and "SQ" by the other functions here,
// so it must be passed on exactly as the toolkit gives it.
std::string FormatType(const kvdkt::CVR& vr) {
    char text[1024] = {};
    vr.GetVRName(text, sizeof text);
    return text;
}

// Decimal and in bytes: the same length that FormatValue divides by the number of values to find
// the size of one.
std::string FormatLength(const kvdkt::CVR& vr) { return Printf("%u", vr.GetLength()); }

// Branches on the VR name first, for the types that need their own form, and on the toolkit's data
// type after that. Missing values give "(empty)" for text but an empty string for tags and
// numbers. Long content is shortened, so the result is for display and cannot stand in for the
// stored value.
std::string FormatValue(const kvdkt::CVR& vr) {
    std::string type = FormatType(vr);
    const unsigned char* buffer = vr.GetBuffer();
    std::uint32_t count = vr.GetNumberOfValues();
    if (type == "AT") {
        if (!buffer || count == 0) return {};
        std::uint32_t tag;
        std::memcpy(&tag, buffer, sizeof tag);
        // The group is in the high 16 bits, the way ParseEntry packs it: 0x00100020 becomes
        // "0010\0020", which ParseEntry accepts for AT. Only the first tag in the buffer is shown.
        return Printf("%04x\\%04x", tag >> 16, tag & 0xFFFF);
    }
    // Answered before the buffer is touched. ValueTip is what shows the first bytes of these
    // types.
    if (type == "OB" || type == "OW") return "(binary data)";
    if (type == "SQ") return {};
    std::int32_t dataType = vr.GetDataType();
    if (dataType == kvdkt::kTextOrBytes) {
        // The wrapper gives a text attribute without a value room for its terminator, so an
        // empty text is what a zero length is.
        std::size_t shown = std::min<std::size_t>(vr.GetLength(), 256);
        // strnlen stops at the limit, so a text without a terminator is not read past its end. A
        // null buffer counts as no characters and ends up as "(empty)".
        std::size_t used = buffer ? strnlen(reinterpret_cast<const char*>(buffer), shown) : 0;
        if (vr.GetLength() == 0 || count == 0 || used == 0) return "(empty)";
        return std::string(reinterpret_cast<const char*>(buffer), used);
    }
    // The range test relies on the numeric constants lying together, with kInt16 the lowest and
    // kFloatingPoint the highest. It stands before the test for missing values, so an unknown type
    // throws even when the attribute is empty.
    if (dataType < kvdkt::kInt16 || dataType > kvdkt::kFloatingPoint) {
        throw kvdkt::CDICOMException(std::string(kMethod) + ": Unexpected data type");
    }
    // JoinValues and the float loop below read the buffer without a test of their own, so this
    // line has to stay ahead of them.
    if (!buffer || count == 0) return {};
    switch (dataType) {
        case kvdkt::kInt16: return JoinValues<std::int16_t>(buffer, count, "%d");
        case kvdkt::kUInt16: return JoinValues<std::uint16_t>(buffer, count, "%u");
        case kvdkt::kInt32: return JoinValues<std::int32_t>(buffer, count, "%d");
        case kvdkt::kUInt32: return JoinValues<std::uint32_t>(buffer, count, "%u");
        // Only kFloatingPoint is left at this point, and it is handled below the switch.
        default: break;
    }
    // Single and double precision share one data type, so the width comes from the byte length. A
    // length of 24 with 3 values gives 8 and is read as double; a length of 8 with 2 values gives
    // 4 and is read as float.
    std::uint32_t size = count > 1 ? vr.GetLength() / count : vr.GetLength();
    if (size == 8) return JoinValues<double>(buffer, count, "%f");
    if (size == 4) {
        // Floats are widened for "%f" as printf does.
        std::string text;
        // Follows the same separator and stopping rule as JoinValues, so a change to either loop
        // belongs in both.
        for (std::uint32_t i = 0; i < count; ++i) {
            float value;
            std::memcpy(&value, buffer + i * 4, 4);
            // "%f" writes six decimals, so 1.5 appears as 1.500000.
            text += Printf("%f", static_cast<double>(value));
            if (i + 1 < count) text += '\\';
            if (i > 100) {
                text += " ... ";
                break;
            }
        }
        return text;
    }
    // Reached when one value is neither 4 nor 8 bytes wide, for example a length of 10 with 2
    // values, which gives 5.
    throw kvdkt::CDICOMException(std::string(kMethod) + ": Unexpected floating point size");
}

std::string GetVRDescription(const char* vrName) {
    // The lookup builds a std::string from the pointer, which is undefined for null.
    if (!vrName) return {};
    static const std::map<std::string, std::string> table = {
        {"AE", "Application Entity - string of max 16 characters"},
        {"AS", "Age - string of 4 bytes fixed characters"},
        {"AT", "Attribute Tag - Order pairs of 16 bit unsigned integers"},
        {"CS", "Code string - string with non important leading/trailing spaces"},
        {"DA", "Date - string of 8 byte fixed characters"},
        {"DS", "Decimal string - string representing a fixed/floating point number, max 16 characters"},
        {"DT", "Data Time - string representing date and time, max 26 characters"},
        {"FL", "Floating Point Single -  32-bit floating point number"},
        {"FD", "Floating Point Double - 64-bit floating point number"},
        {"IS", "Integer string - string representing a base-10 integer, max 12 characters"},
        {"LO", "Long string - character string that may be padded with leading and/or trailing spaces"},
        {"LT", "Long Text - character string that contains 1 or more paragraphs"},
        {"OB", "Other Byte string - string of bytes"},
        {"OW", "Other Word string - string of 16-bit words"},
        {"PN", "Person name - string of max 64 characters per component (ie. Family name, Given name...)"},
        {"SH", "Short string - string (max 16 characters) with/without leading/trailing spaces"},
        {"SL", "Signed Long - 32-bit signed integer"},
        {"SQ", "Sequence of items"},
        {"SS", "Signed Short - 16-bit signed integer"},
        {"ST", "Short Text - Character string that contains 1 or more paragraphs, max 1024 bytes"},
        {"TM", "Time - string encoding time, max 16 characters"},
        {"UI", "Unique ID - string of characters,max 64 bytes "},
        {"UL", "Unsigned Long - 32-bit unsigned integer"},
        {"UN", "Unknown"},
        {"US", "Unsigned Short - 16-bit unsigned integer"},
        {"UT", "Unlimited text - string of characters"},
    };
    auto found = table.find(vrName);
    return found == table.end() ? "????" : found->second;
}

// The match is exact, with no trimming: "1.2.840.10008.1.2" is found, but the same UID with a
// space after it is not. An unknown UID gives an empty string, which FormatNotes uses as an empty
// note.
std::string GetUIDDescription(const std::string& uid) {
    auto found = UIDTable().find(uid);
    return found == UIDTable().end() ? std::string() : found->second;
}

// Writes three characters a byte, so 0x0A 0xFF becomes "0A FF " with a space at the end. A null
// pointer gives "(null)" whatever the length.
std::string HexDump(const unsigned char* bytes, std::size_t length) {
    if (!bytes) return "(null)";
    if (length == 0) return {};
    // A length of -1 means the bytes are a terminated string to be measured here. Any other length
    // is taken as given, and the caller must own that many bytes.
    if (length == static_cast<std::size_t>(-1)) length = std::strlen(reinterpret_cast<const char*>(bytes));
    std::string text;
    // The cap of 500 bytes keeps the text to 1500 characters.
    for (std::size_t i = 0; i < std::min<std::size_t>(length, 500); ++i) text += Printf("%02X ", bytes[i]);
    return text;
}

// Holds one note at a time: each later case overwrites the earlier one, so the retired mark wins
// over the notice about hidden values, and that over the UID description. Changing the order
// changes which note is seen.
std::string FormatNotes(const kvdkt::CVR& vr, const std::string& description, const std::string& valueText) {
    std::string type = FormatType(vr), notes;
    // valueText has to be the bare UID, as FormatValue returns it for a single value. "(empty)" or
    // several UIDs joined by backslashes match no key and leave the note empty.
    if (type == "UI") notes = GetUIDDescription(valueText);
    // SQ is left out because its value column is blank by design in FormatValue.
    if (type != "SQ" && (vr.GetNumberOfValues() > 100 || vr.GetLength() >= 500)) {
        notes = " ** Not all values are shown in the value column **";
    }
    // A description that begins with an asterisk marks the tag as retired. The test for empty text
    // comes first, so index 0 is read only when there is a character.
    if (!description.empty() && description[0] == '*') notes = "          * Retired tag *";
    return notes;
}

// Gives an empty tip for every type but OB and OW. A null buffer shows as "Hex >> (null)", because
// HexDump handles that case.
std::string ValueTip(const kvdkt::CVR& vr) {
    std::string type = FormatType(vr);
    if (type != "OB" && type != "OW") return {};
    // Above 80 bytes only the first 37 are dumped. With the 7 characters of "Hex >> " that makes 7
    // + 37 * 3 = 118, so the dots are added and the tip has 121 characters.
    std::size_t length = vr.GetLength() > 80 ? 37 : vr.GetLength();
    std::string tip = "Hex >> " + HexDump(vr.GetBuffer(), length);
    if (tip.size() >= 80) tip += "...";
    return tip;
}

// Keeps a tip within 80 characters: one of exactly 80 is returned whole, while one of 121 becomes
// its first 77 and three dots.
std::string CutTip(const std::string& tip) { return tip.size() > 80 ? tip.substr(0, 77) + "..." : tip; }

}  // namespace korvia::taginspector

// Reading, switching forms, writing and attribute access of CDICOMFile.
#include "korvia/objects/DICOMFile.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "ObjectTrace.h"
#include "dicora/dk_config_changes.h"
#include "korvia/objects/DICOMLibrary.h"

namespace korvia::objects {

namespace {

constexpr const char* kClass = "class CDICOMFile";
constexpr const char* kStaticClass = "CDICOMFile";
constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kTransferSyntaxUID = 0x00020010;
constexpr uint32_t kFileMetaVersion = 0x00020001;
constexpr uint32_t kMediaSOPClass = 0x00020002;
constexpr uint32_t kMediaSOPInstance = 0x00020003;
constexpr uint32_t kSourceAETitle = 0x00020016;
constexpr uint32_t kSOPClassUID = 0x00080016;
constexpr uint32_t kSOPInstanceUID = 0x00080018;
constexpr uint32_t kTrailingPadding = 0xFFFCFFFC;
constexpr int kUidSize = 66;

std::string statusText(DK_STATUS status) { return DK_Error_Message(status); }

// Supplies the File Meta Information Version, bytes 00 01 (PS3.10 7.1), in one piece.
DK_STATUS FileMetaInfoVersion(int, uint32_t, int, void*, int* size, void** data, int* last) {
    static unsigned char version[2] = {0x00, 0x01};
    *size = 2;
    *data = version;
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

bool uncompressedStream(TRANSFER_SYNTAX syntax) {
    return syntax == IMPLICIT_LITTLE_ENDIAN || syntax == EXPLICIT_LITTLE_ENDIAN || syntax == EXPLICIT_BIG_ENDIAN;
}

}  // namespace

void FilePathText::assign(const char* text, std::size_t n) {
    if (n < kInline) {
        std::memmove(inline_, text, n);  // (before the heap copy goes: text may be in it)
        inline_[n] = '\0';
        delete[] heap_;
        heap_ = nullptr;
    } else {
        char* copy = new char[n + 1];
        std::memcpy(copy, text, n);
        copy[n] = '\0';
        delete[] heap_;
        heap_ = copy;
    }
    size_ = n;
}

std::ostream& operator<<(std::ostream& out, const FilePathText& path) {
    return out.write(path.c_str(), static_cast<std::streamsize>(path.size()));
}

CDICOMFile::CDICOMFile() { m_error[0] = '\0'; }

CDICOMFile::CDICOMFile(CDICOMLibrary* library) : m_library(library) { m_error[0] = '\0'; }

CDICOMFile::CDICOMFile(const CDICOMFile& other) = default;
CDICOMFile& CDICOMFile::operator=(const CDICOMFile& other) = default;

CDICOMFile::~CDICOMFile() {
    // A file never opened and an object never made (most header reads) have nothing to close or free.
    const bool traced = TraceEntryWritten();
    if (m_fileHandle != -1 || traced) Close();
    if (m_objectID != -1 || traced) Free();
}

void CDICOMFile::SetError(const char* method, const std::string& text, int level) {
    std::snprintf(m_error, sizeof m_error, "%s", text.c_str());
    TraceLine(level, kClass, method, text);
}

// ---- reading -------------------------------------------------------------------------------------

bool CDICOMFile::Open(const char* path) {
    TraceEntry(kClass, "Open()");
    m_filePath = path ? path : "";
    Free();
    m_messageForm = false;
    m_transferSyntax = EXPLICIT_LITTLE_ENDIAN;
    DK_STATUS status = DK_Create_Empty_File(&m_objectID, m_filePath.c_str());
    if (status != DK_NORMAL_COMPLETION) {
        m_objectID = -1;
        SetError("Open()", "Unable to create an empty file: " + statusText(status));
        return false;
    }
    return true;
}

bool CDICOMFile::Read() { return Read(0, false); }
bool CDICOMFile::Read(int applicationID) { return Read(applicationID, false); }

bool CDICOMFile::Read(int, bool headerOnly) {
    TraceEntry(kClass, "Read()");
    if (!m_library || !TakeHeldHeader()) return false;
    int application = m_library->GetApplicationID();
    // The file is opened once: its first block, read here, says whether it has the DICM mark and
    // is the first the toolkit is fed. It holds a header and no more.
    if (OpenFirstBlock(kHeaderReadSize)) {
        DK_STATUS status;
        if (headerOnly) {
            unsigned long offset = 0;
            // The toolkit reads the stop tag itself too: stop at the last tag before the pixel data.
            m_readSize = kHeaderReadSize;
            status = DK_Open_File_Upto_Tag(application, m_objectID, this, kPixelData - 1, &offset, ReadFromMedia);
            m_readSize = kTransferBufferSize;
        } else {
            status = DK_Open_File(application, m_objectID, this, ReadFromMedia);
        }
        if (status != DK_NORMAL_COMPLETION) {
            SetError("Read()", std::string("Unable to read file from disk: ") + DK_Read_Failure_Message(status));
            Close();
            return false;
        }
        m_messageForm = false;
    } else {
        TRANSFER_SYNTAX syntax = CheckFileTransSyntax(m_filePath.c_str());
        if (syntax == 0) {
            SetError("Read()", "Invalid transfer syntax.");
            Close();
            return false;
        }
        if (!ReadStream(syntax)) {
            Close();
            return false;
        }
        m_transferSyntax = syntax;
        if (!AddGroup2Elements(syntax, m_objectID)) {
            SetError("Read()", "Unable to add group two elements.");
            Close();
            return false;
        }
    }
    Close();
    return TakeSyntax();
}

bool CDICOMFile::TakeSyntax() {
    char uid[kUidSize] = {};
    DK_STATUS status = DK_Get_Value_To_String(m_objectID, kTransferSyntaxUID, sizeof uid, uid);
    if (status != DK_NORMAL_COMPLETION) {
        SetError("Read()", "Unable to get the transfer syntax UID from the message: " + statusText(status));
        return false;
    }
    TRANSFER_SYNTAX syntax;
    status = DK_Get_Enum_From_Transfer_Syntax(uid, &syntax);
    if (status != DK_NORMAL_COMPLETION) {
        SetError("Read()", "Unable to convert transfer syntax UID into an enum: " + statusText(status));
        return false;
    }
    // Once it passes through message form, the object is encoded in explicit little endian.
    m_transferSyntax = syntax == IMPLICIT_LITTLE_ENDIAN || syntax == EXPLICIT_BIG_ENDIAN ? EXPLICIT_LITTLE_ENDIAN : syntax;
    return true;
}

bool CDICOMFile::ReadFileHeader(const char* path) {
    // A header of the common form is held as read; any other goes through the toolkit at once.
    if (m_library && path && HoldHeader(path)) return true;
    if (!Open(path)) {
        SetError("ReadFileHeader()", FormatText("DICOM file open failed for file: %s", path ? path : ""));
        return false;
    }
    if (!Read(0, true)) {
        SetError("ReadFileHeader()", FormatText("DICOM read file header failed for file: %s", path ? path : ""));
        return false;
    }
    return true;
}

bool CDICOMFile::ReadImageFile(const char* path) {
    if (!Open(path)) {
        SetError("ReadImageFile()", FormatText("DICOM file open failed for file: %s", path ? path : ""));
        return false;
    }
    if (!Read()) {
        SetError("ReadImageFile()", FormatText("DICOM read file failed for file: %s", path ? path : ""));
        Close();
        return false;
    }
    return true;
}

bool CDICOMFile::ReadStream(TRANSFER_SYNTAX syntax) {
    if (!TakeHeldHeader()) return false;
    TraceEntry(kClass, "ReadStream()");
    if (!uncompressedStream(syntax)) {
        SetError("ReadStream()", "Invalid requested stream transfer syntax.");
        return false;
    }
    DK_STATUS status = DK_File_To_Message(m_objectID);
    if (status != DK_NORMAL_COMPLETION) {
        SetError("ReadStream()", "Unable to translate from file to message: " + statusText(status));
        return false;
    }
    uint32_t errorTag = 0;
    status = DK_Stream_To_Message(m_objectID, 0x00080000, 0xFFFEFFFF, syntax, &errorTag, this, StreamToMsgObj);
    if (status != DK_NORMAL_COMPLETION) {
        SetError("ReadStream()", std::string("Unable to read file from disk (DK_Stream_To_Message): ") +
                                     DK_Read_Failure_Message(status));
        Close();
        return false;
    }
    Close();
    status = DK_Set_Message_Transfer_Syntax(m_objectID, syntax);
    if (status != DK_NORMAL_COMPLETION)
        TraceLine(1, kClass, "ReadStream()",
                  "Unable to set message transfer syntax for the destination message: " + statusText(status));
    m_messageForm = true;
    m_transferSyntax = syntax;
    return true;
}

TRANSFER_SYNTAX CDICOMFile::CheckFileTransSyntax(const char* path) {
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) return static_cast<TRANSFER_SYNTAX>(0);
    unsigned char group[2], element[2], vr[3] = {};
    TRANSFER_SYNTAX result = static_cast<TRANSFER_SYNTAX>(0);
    if (std::fread(group, 1, 2, file) != 2 || std::fread(element, 1, 2, file) != 2 || std::fread(vr, 1, 2, file) != 2) {
        std::fclose(file);
        return result;
    }
    unsigned char length[4] = {};
    const char* code = reinterpret_cast<const char*>(vr);
    if (CheckValidVR(code)) {
        if (!std::strcmp(code, "OB") || !std::strcmp(code, "OW") || !std::strcmp(code, "SQ")) {
            unsigned char reserved[2];
            if (std::fread(reserved, 1, 2, file) != 2) {
                std::printf("ERROR: reading VR\n");
            } else if (reserved[0] || reserved[1]) {
                std::printf("ERROR: Data Element not correct format\n");
            } else {
                if (std::fread(length, 1, 4, file) != 4) std::printf("ERROR: reading Value Length\n");
                result = length[0] || length[1] ? EXPLICIT_LITTLE_ENDIAN : EXPLICIT_BIG_ENDIAN;
            }
        } else {
            if (std::fread(length, 1, 2, file) != 2) std::printf("ERROR: reading short Value Length\n");
            result = length[0] ? EXPLICIT_LITTLE_ENDIAN : EXPLICIT_BIG_ENDIAN;
        }
    } else if (std::fseek(file, -2, SEEK_CUR) != 0) {
        std::printf("ERROR: seeking in file\n");
    } else {
        if (std::fread(length, 1, 4, file) != 4) std::printf("ERROR: reading Value Length\n");
        result = length[0] || length[1] ? IMPLICIT_LITTLE_ENDIAN : IMPLICIT_BIG_ENDIAN;
    }
    std::fclose(file);
    return result;
}

bool CDICOMFile::CheckValidVR(const char* vr) {
    static const char* const kCodes[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB",
                                         "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "TM", "UI", "UL", "UN", "US"};
    if (!vr) return false;
    for (const char* code : kCodes)
        if (vr[0] == code[0] && vr[1] == code[1]) return true;
    return false;
}

bool CDICOMFile::IsDICOMFile(const char* path) {
    int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return false;
    char magic[4];
    bool dicm = ::pread(fd, magic, 4, 128) == 4 && std::memcmp(magic, "DICM", 4) == 0;
    ::close(fd);
    return dicm;
}

bool CDICOMFile::CheckMediaFile(const char* path) { return IsDICOMFile(path); }

bool CDICOMFile::OpenFirstBlock(int size) {
    Close();
    m_firstBlockAt = m_firstBlockLeft = 0;
    int fd = ::open(m_filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t have = 0;
    while (have < static_cast<std::size_t>(size)) {
        ssize_t n = ::read(fd, m_buffer.data() + have, static_cast<std::size_t>(size) - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        if (have >= 132) break;  // a short read past the mark: the rest comes as the toolkit asks
    }
    if (have < 132 || std::memcmp(m_buffer.data() + 128, "DICM", 4) != 0) {
        ::close(fd);
        return false;
    }
    m_fileHandle = fd;
    m_firstBlockLeft = have;
    return true;
}

// ---- held headers ------------------------------------------------------------------------------

namespace {

uint32_t le16(const unsigned char* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }
constexpr uint32_t kUndefined = 0xFFFFFFFFu;
constexpr uint32_t kItem = 0xFFFEE000u, kItemEnd = 0xFFFEE00Du, kSequenceEnd = 0xFFFEE0DDu;

// What a reader of explicit VRs needs of each: the form of its length, and whether the toolkit
// keeps its values as they stand in the file (one to an element when they hold no backslash).
enum VRKind : unsigned char { kUnknownVR = 0, kShortVR = 1, kLongVR = 2, kPlainText = 4, kSequenceVR = 8 };

// Indexed by the two letters as one little endian 16-bit number: one load and no checks on the
// walk's path, any other pair of bytes (lower case, not letters) reads as unknown.
struct VRTable {
    unsigned char kinds[65536] = {};
    constexpr VRTable() {
        const char* shortVRs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                  "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
        const char* longVRs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
        const char* plainVRs[] = {"AE", "AS", "CS", "DA", "DT", "IS", "LO", "PN", "SH", "TM", "UI"};
        for (const char* v : shortVRs) kinds[index(v)] = kShortVR;
        for (const char* v : longVRs) kinds[index(v)] = kLongVR;
        for (const char* v : plainVRs) kinds[index(v)] |= kPlainText;
        kinds[index("SQ")] |= kSequenceVR;
    }
    static constexpr unsigned index(const char* v) {
        return static_cast<unsigned char>(v[0]) | static_cast<unsigned>(static_cast<unsigned char>(v[1])) << 8;
    }
};
constexpr VRTable kVRTable;

unsigned vrKind(const unsigned char* v) { return kVRTable.kinds[le16(v)]; }

// A tag as group << 16 | element, from its four bytes in the file.
uint32_t tagAt(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v << 16 | v >> 16;
}

// Whether the n bytes at p (n >= 1, with the 8 bytes of its element's head before them) hold a
// control byte, DEL or a backslash: 8 bytes at a time, the last word the one ending at the value's
// end with the bytes before the value's rest made harmless.
bool hasControlOrBackslash(const unsigned char* p, uint32_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const auto load = [](const unsigned char* at) {
        uint64_t w;
        std::memcpy(&w, at, 8);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        return w;
    };
    // (each test exact for "some byte is": a borrow only marks bytes above one that is)
    const auto any = [&](uint64_t w) {
        const uint64_t del = w ^ (kOnes * 0x7F), backslash = w ^ (kOnes * '\\');
        return (((w - kOnes * 0x20) & ~w) | ((del - kOnes) & ~del) | ((backslash - kOnes) & ~backslash)) & kHighs;
    };
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (any(load(p + i))) return true;
    if (i == n) return false;
    const unsigned keep = n - i;  // 1 to 7, the word's highest bytes
    return any(load(p + n - 8) >> (8 * (8 - keep)) | (kOnes * 'A') << (8 * keep));
}

// An explicit little endian element's head at `at`: 1 read, 0 the bytes end inside it, -1 not
// of the form this reader takes.
int elementHead(const unsigned char* b, std::size_t have, std::size_t at, uint32_t* tag, std::size_t* value,
                uint32_t* length) {
    if (at + 8 > have) return 0;
    *tag = le16(b + at) << 16 | le16(b + at + 2);
    const unsigned char* vr = b + at + 4;
    const unsigned kind = vrKind(vr);
    if (kind & kShortVR) {
        *length = le16(b + at + 6);
        *value = at + 8;
        return 1;
    }
    if (!(kind & kLongVR) || vr[2] != 0 || vr[3] != 0) return -1;
    if (at + 12 > have) return 0;
    *length = le32(b + at + 8);
    *value = at + 12;
    if (*length == kUndefined && !(vr[0] == 'S' && vr[1] == 'Q')) return -1;
    return 1;
}

// Past the items of a sequence of undefined length that start at `at`: 1 (*end past its
// delimiter), 0 the bytes end first, -1 not of the form this reader takes.
int skipSequence(const unsigned char* b, std::size_t have, std::size_t at, std::size_t* end, int depth) {
    if (depth > 8) return -1;
    for (;;) {
        if (at + 8 > have) return 0;
        const uint32_t tag = le16(b + at) << 16 | le16(b + at + 2), length = le32(b + at + 4);
        at += 8;
        if (tag == kSequenceEnd) {
            *end = at;
            return length == 0 ? 1 : -1;
        }
        if (tag != kItem) return -1;
        if (length != kUndefined) {
            if (length & 1) return -1;
            if (at + length > have) return 0;
            at += length;
            continue;
        }
        for (;;) {
            uint32_t inner, innerLength;
            std::size_t value;
            if (at + 8 > have) return 0;
            if ((le16(b + at) << 16 | le16(b + at + 2)) == kItemEnd) {
                at += 8;
                break;
            }
            const int head = elementHead(b, have, at, &inner, &value, &innerLength);
            if (head <= 0) return head;
            if (inner >> 16 == 0xFFFE) return -1;
            if (innerLength == kUndefined) {
                const int skipped = skipSequence(b, have, value, &at, depth + 1);
                if (skipped <= 0) return skipped;
                continue;
            }
            if (innerLength & 1) return -1;
            if (value + innerLength > have) return 0;
            at = value + innerLength;
        }
    }
}

// The head of an element at `head`, a whole head of either form there: its tag, VR kind, length
// and the value's distance from the head; false for a VR of neither form or a long form's reserved
// bytes set. Nearly every element of a header has a short length: taken as the predicted way, the
// next element's place is known before the VR is looked up.
[[gnu::always_inline]] inline bool commonHead(const unsigned char* head, uint32_t& tag, unsigned& kind,
                                              uint32_t& length, unsigned& skip) {
    tag = tagAt(head);
    kind = vrKind(head + 4);
    if (kind & kShortVR) [[likely]] {
        length = le16(head + 6);
        skip = 8;
        return true;
    }
    if (!(kind & kLongVR) || (head[6] | head[7])) return false;
    length = le32(head + 8);
    skip = 12;
    return true;
}

// One element of the common form at p, a whole head of either form there: its entry written and p
// past it (perhaps past the bytes, which the caller then finds: as an address, only compared);
// false, nothing moved, for anything else.
template <class Element>
inline bool plainStep(const unsigned char* b, std::uintptr_t& p, uint32_t& last, Element*& out) {
    const auto* const head = reinterpret_cast<const unsigned char*>(p);
    uint32_t tag, length;
    unsigned kind, skip;
    if (!commonHead(head, tag, kind, length, skip)) return false;
    const std::uintptr_t value = p + skip;
    if (tag <= last) [[unlikely]]
        return false;
    if (tag >= kPixelData) [[unlikely]]
        return false;
    if (length & 1) [[unlikely]]
        return false;
    *out++ = {tag, static_cast<uint32_t>(head - b)};
    last = tag;
    p = value + length;
    return true;
}

// The walk of a header's elements from `place` (its table at `out`, `last` the tag before) with a
// second walk beside it from the hint's element, in the same turns: two chains of loads at once.
// The second is taken once the first lands exactly on its start with its table not past the
// second's; either way `place`, `last` and `out` are left where the one walk would go on (at an
// element of another form, the pixel data, or past the bytes), as if there were no second.
template <class Element>
__attribute__((noinline)) void walkBeside(const unsigned char* b, std::size_t have, const HeldWalkHint& hint,
                                          Element* table, std::size_t& place, uint32_t& last, Element*& out) {
    const auto base = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t join = base + hint.start, headRoom = base + have - 12;
    std::uintptr_t first = base + place, second = join;
    uint32_t firstLast = last, secondLast = 0;
    Element* firstOut = out;
    Element* const secondTable = table + hint.index;
    Element* secondOut = secondTable;
    // (while first < join, a whole head fits at first)
    while (first < join) {
        if (!plainStep(b, first, firstLast, firstOut)) break;
        if (second > headRoom || !plainStep(b, second, secondLast, secondOut)) {
            // the second stopped (another form, the pixel data, the end): the first goes on alone
            while (first < join && plainStep(b, first, firstLast, firstOut)) {
            }
            break;
        }
    }
    if (first == join && firstLast < hint.tag && firstOut <= secondTable && second != join) {
        // (their counts before the join differ from the last header's)
        if (firstOut != secondTable)
            std::memmove(firstOut, secondTable, static_cast<std::size_t>(secondOut - secondTable) * sizeof(Element));
        firstOut += secondOut - secondTable;
        firstLast = secondLast;
        first = second;
    }
    place = first - base;
    last = firstLast;
    out = firstOut;
}

// A block keeps, at its top, the heads of the elements its table was made from, as they stood,
// and the head the walk stopped at: the next header read into it (the next file of a series) whose
// heads stand alike at the same places has the same table, found without a walk. Each element's
// place follows from the heads before it, so heads alike from the first on mean the same elements.
struct HeadRecord {
    uint32_t start;
    uint32_t tail;  // a 12-byte head's last four bytes
    uint64_t head;  // the first 8 bytes
};
constexpr std::size_t kLongHeads = 4;
struct HeadStamp {
    uint32_t records;                // the table's elements and the stop
    uint32_t check;                  // records ^ kHeadCheck while the records hold for the table
    uint16_t longHeads[kLongHeads];  // the records of 12-byte heads, kNoHead past the last (kManyHeads: too many)
};
static_assert(sizeof(HeadRecord) == 16 && sizeof(HeadStamp) == 16);
constexpr uint32_t kHeadCheck = 0x48454144u;
constexpr uint16_t kNoHead = 0xFFFF, kManyHeads = 0xFFFE;

// Its very top keeps the transfer syntax UID element of the last header held in it, as it stood,
// and the toolkit's answer for it under the configuration of then (CfgChanges): a next header
// whose element has the same bytes (the next file of a series) has the same answer while the
// configuration stands. A table never reaches it: it takes at most the bytes held less 132.
struct SyntaxMemory {
    uint64_t changes;  // 0: none
    uint32_t size;     // the element's, head and value
    int32_t syntax;
    unsigned char element[80];
};
static_assert(sizeof(SyntaxMemory) == 96 && sizeof(SyntaxMemory) < 132);

// (a block is 2 * room bytes, room a multiple of 8: its top is 16-byte aligned as the block is)
SyntaxMemory* syntaxMemory(unsigned char* block, std::size_t room) {
    return reinterpret_cast<SyntaxMemory*>(block + 2 * room) - 1;
}
HeadStamp* headStamp(unsigned char* block, std::size_t room) {
    return reinterpret_cast<HeadStamp*>(syntaxMemory(block, room)) - 1;
}
// The i-th record, down from the stamp: where the records lie does not hang on their count.
HeadRecord* headRecord(unsigned char* block, std::size_t room, std::size_t i) {
    return reinterpret_cast<HeadRecord*>(headStamp(block, room)) - 1 - i;
}
void forgetHeads(unsigned char* block, std::size_t room) {
    if (block) *headStamp(block, room) = {};
}
bool longHead(const HeadRecord& record) {
    return !(vrKind(reinterpret_cast<const unsigned char*>(&record.head) + 4) & kShortVR);
}

// How many of the block's recorded heads, from the first, stand alike in its `have` bytes now.
std::size_t alikeHeads(unsigned char* block, std::size_t room, std::size_t have) {
    const HeadStamp& stamp = *headStamp(block, room);
    if (stamp.records == 0 || stamp.check != (stamp.records ^ kHeadCheck)) return 0;
    // Where the last head (the highest place) is whole in the bytes, all are: their first 8 bytes
    // are compared all at once, then the few long heads' last four.
    const HeadRecord* const first = headRecord(block, room, 0);
    if (first[1 - static_cast<std::ptrdiff_t>(stamp.records)].start + 12 <= have && stamp.longHeads[0] != kManyHeads) {
        uint64_t differ = 0;
        for (const HeadRecord* record = first; record != first - stamp.records; --record) {
            uint64_t head;
            std::memcpy(&head, block + record->start, 8);
            differ |= head ^ record->head;
        }
        for (std::size_t j = 0; j < kLongHeads && stamp.longHeads[j] != kNoHead; ++j) {
            const HeadRecord& record = first[-static_cast<std::ptrdiff_t>(stamp.longHeads[j])];
            uint32_t tail;
            std::memcpy(&tail, block + record.start + 8, 4);
            differ |= tail ^ record.tail;
        }
        if (differ == 0) return stamp.records;
    }
    for (std::size_t i = 0; i < stamp.records; ++i) {
        const HeadRecord& record = *headRecord(block, room, i);
        const bool isLong = longHead(record);
        if (record.start + (isLong ? 12 : 8) > have) return i;
        uint64_t head;
        std::memcpy(&head, block + record.start, 8);
        uint64_t differ = head ^ record.head;
        if (isLong) [[unlikely]] {
            uint32_t tail;
            std::memcpy(&tail, block + record.start + 8, 4);
            differ |= tail ^ record.tail;
        }
        if (differ) return i;
    }
    return stamp.records;
}

// Records the heads at `starts` (`count` of them, and `stop`) and stamps them.
template <class Element>
void recordHeads(unsigned char* block, std::size_t room, const Element* starts, std::size_t count, uint32_t stop) {
    HeadStamp stamp{static_cast<uint32_t>(count + 1),
                    static_cast<uint32_t>(count + 1) ^ kHeadCheck,
                    {kNoHead, kNoHead, kNoHead, kNoHead}};
    std::size_t longs = 0;
    for (std::size_t i = 0; i <= count; ++i) {
        HeadRecord& record = *headRecord(block, room, i);
        record.start = i < count ? starts[i].start : stop;
        std::memcpy(&record.head, block + record.start, 8);
        record.tail = 0;
        if (longHead(record)) {
            std::memcpy(&record.tail, block + record.start + 8, 4);
            if (longs < kLongHeads)
                stamp.longHeads[longs] = static_cast<uint16_t>(i);
            else
                stamp.longHeads[0] = kManyHeads;  // (each compared with its record)
            ++longs;
        }
    }
    *headStamp(block, room) = stamp;
}

}  // namespace

namespace {

// The block a thread's last header was held in, for its next one.
struct SpareBlock {
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    HeldWalkHint hint;
    bool ended = false;  // a block given back after the thread's end (a static object's) is freed
    ~SpareBlock() {
        delete[] bytes;
        bytes = nullptr;
        ended = true;
    }
};
thread_local SpareBlock t_spareBlock;
// A larger block (a long header's) is not kept.
constexpr std::size_t kSpareBlockSize = 2 * 16384;

// Gives a block back: kept as the thread's spare where there is none, freed otherwise.
void releaseBlock(unsigned char* bytes, std::size_t size, const HeldWalkHint& hint) {
    if (!bytes) return;
    SpareBlock& spare = t_spareBlock;
    if (!spare.bytes && !spare.ended && size <= kSpareBlockSize) {
        spare.bytes = bytes;
        spare.size = size;
        spare.hint = hint;
    } else {
        delete[] bytes;
    }
}

}  // namespace

void CDICOMFile::HeldBytes::reserve(std::size_t n) {
    n = (n + 7) & ~std::size_t{7};  // the table after the bytes stays aligned
    if (n <= room_) return;
    unsigned char* more;
    std::size_t room = n;
    SpareBlock& spare = t_spareBlock;
    if (spare.bytes && spare.size >= 2 * n) {
        more = spare.bytes;
        room = spare.size / 2;
        spare.bytes = nullptr;
        spare.size = 0;
        if (hint_.index == 0) hint_ = spare.hint;
    } else {
        more = new unsigned char[2 * n];
        forgetHeads(more, n);
        syntaxMemory(more, n)->changes = 0;
    }
    if (size_) std::memcpy(more, bytes_, size_);
    releaseBlock(bytes_, 2 * room_, hint_);
    bytes_ = more;
    room_ = room;
    count_ = 0;
}

void CDICOMFile::HeldBytes::clear() {
    releaseBlock(bytes_, 2 * room_, hint_);
    bytes_ = nullptr;
    size_ = room_ = count_ = 0;
}

CDICOMFile::HeldBytes& CDICOMFile::HeldBytes::operator=(const HeldBytes& other) {
    if (this != &other) {
        clear();
        if (other.bytes_) {
            reserve(other.room_);
            if (other.size_) std::memcpy(bytes_, other.bytes_, other.size_);
            std::memcpy(elements(), other.elements(), other.count_ * sizeof(HeldElement));
            forgetHeads(bytes_, room_);  // (its records were of another table)
            size_ = other.size_;
            count_ = other.count_;
        }
    }
    return *this;
}

bool CDICOMFile::HoldHeader(const char* path) {
    m_filePath = path;
    if (m_headerHeld || m_objectID != -1) Free();  // (a fresh object, as most readers make, has nothing to free)
    m_encapsulatedClosed = true;
    m_messageForm = false;
    m_transferSyntax = EXPLICIT_LITTLE_ENDIAN;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    m_heldBytes.reserve(kHeaderReadSize);
    bool held = false, atEnd = false;
    for (;;) {
        if (m_heldBytes.size_ == m_heldBytes.room_) {
            if (m_heldBytes.room_ >= static_cast<std::size_t>(kTransferBufferSize)) break;
            m_heldBytes.reserve(std::min<std::size_t>(2 * m_heldBytes.room_, kTransferBufferSize));
        }
        // no more than the block asked for at first, as the toolkit's read of a header
        std::size_t want = m_heldBytes.room_ - m_heldBytes.size_;
        if (m_heldBytes.size_ == 0) want = std::min<std::size_t>(want, kHeaderReadSize);
        ssize_t n = ::read(fd, m_heldBytes.data() + m_heldBytes.size_, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) atEnd = true;
        m_heldBytes.size_ += static_cast<std::size_t>(n);
        bool more = false;
        if (ScanHeld(atEnd, &more)) {
            held = true;
            break;
        }
        if (!more) break;
    }
    ::close(fd);
    if (!held) {
        m_heldBytes.clear();
        return false;
    }
    m_headerHeld = true;
    return true;
}

bool CDICOMFile::ScanHeld(bool atEnd, bool* more) {
    *more = false;
    m_heldBytes.count_ = 0;
    HeldElement* const table = m_heldBytes.elements();
    HeldElement* out = table;
    const unsigned char* b = m_heldBytes.data();
    const std::size_t have = m_heldBytes.size_;
    auto cut = [&] {
        *more = !atEnd;
        return false;
    };
    if (have < 132) return cut();
    if (std::memcmp(b + 128, "DICM", 4) != 0) return false;
    const unsigned char* at = b + 132;
    // The tags must rise, from the meta group on: a meta element after the data set's first, or
    // anything before the meta group, is not taken (and an item's tag is past the pixel data's).
    uint32_t previous = 0x0001FFFF;
    unsigned char* const block = m_heldBytes.data();
    const std::size_t room = m_heldBytes.room_;
    // The elements whose heads stand as in the block's last header are its table's already.
    const std::size_t alike = alikeHeads(block, room, have);
    const std::size_t records = headStamp(block, room)->records;
    if (alike == records && alike > 0) {
        // every head alike, the stop's too: the same table, and the walk would stop at the same place
        out = table + (alike - 1);
    } else {
        if (alike > 0) {
            out = table + alike;
            previous = table[alike - 1].tag;
            at = b + headRecord(block, room, alike)->start;
        }
        forgetHeads(block, room);  // (the walk's table may run into the records)
        if (!WalkHeld(atEnd, more, at, previous, out)) return false;
    }
    m_heldBytes.count_ = static_cast<std::size_t>(out - table);
    return HeldSyntax();
}

bool CDICOMFile::WalkHeld(bool atEnd, bool* more, const unsigned char* at, uint32_t previous, HeldElement*& out) {
    HeldElement* const table = m_heldBytes.elements();
    unsigned char* const block = m_heldBytes.data();
    const unsigned char* b = block;
    const std::size_t have = m_heldBytes.size_, room = m_heldBytes.room_;
    auto cut = [&] {
        *more = !atEnd;
        return false;
    };
    // The walk keeps a pointer, not an offset: each element's place waits only on the load of
    // the length before it and one add.
    const unsigned char* const end = b + have;
    const unsigned char* const lastFull = end - 12;  // the last place a whole head of either form fits
    // Each element's place waits on the one before, so the walk takes as long as its chain of
    // loads: where the last header's layout says where an element of the second half starts, a
    // second chain walks from there beside the first.
    const HeldWalkHint hint = m_heldBytes.hint_;
    if (hint.index != 0 && hint.start <= have - 12 && hint.index * std::size_t{8} + 132 <= hint.start &&
        static_cast<std::size_t>(at - b) < hint.start && tagAt(b + hint.start) == hint.tag) {
        std::size_t place = static_cast<std::size_t>(at - b);
        walkBeside(b, have, hint, table, place, previous, out);
        if (place > have) return cut();  // an element's value goes past the bytes
        at = b + place;
    }
    const unsigned char* stop = nullptr;  // the head the walk stops at
    bool recorded = true;
    for (;;) {
        uint32_t tag, length;
        const unsigned char* value;
        if (at <= lastFull) [[likely]] {
            unsigned kind, skip;
            if (!commonHead(at, tag, kind, length, skip)) return false;
            value = at + skip;
            // (a short length is never undefined)
            if (length == kUndefined && !(kind & kSequenceVR)) return false;
        } else {
            if (at == end && atEnd) break;  // a file that ends before any pixel data
            // (its own copies: what the walk keeps in registers has no address taken)
            uint32_t slowTag, slowLength;
            std::size_t slowValue;
            const int head = elementHead(b, have, static_cast<std::size_t>(at - b), &slowTag, &slowValue, &slowLength);
            if (head == 0) return cut();
            if (head < 0) return false;
            tag = slowTag;
            value = b + slowValue;
            length = slowLength;
        }
        // a tag above the one before and below the pixel data's
        if (tag <= previous) [[unlikely]]
            return false;
        if (tag >= kPixelData) [[unlikely]] {
            stop = at;
            break;  // where the toolkit's header read stops
        }
        previous = tag;
        const auto start = static_cast<uint32_t>(at - b);
        // (an undefined length is odd too: one test for both in the common case)
        if (length & 1) [[unlikely]] {
            if (length != kUndefined) return false;
            std::size_t past = 0;
            const int skipped = skipSequence(b, have, static_cast<std::size_t>(value - b), &past, 0);
            if (skipped == 0) return cut();
            if (skipped < 0) return false;
            at = b + past;
            recorded = false;  // (the items' heads are not recorded)
        } else {
            // (as addresses: past the end is only compared, never read)
            const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(value) + length;
            if (next > reinterpret_cast<std::uintptr_t>(end)) return cut();
            at = reinterpret_cast<const unsigned char*>(next);
        }
        // (each element takes 8 bytes at least: the table has room)
        *out++ = {tag, start};
    }
    // The heads for the next header read into the block, where they fit above the table (all of
    // them: a second walk not taken may have written past the table's end).
    const std::size_t count = static_cast<std::size_t>(out - table);
    if (stop && recorded &&
        reinterpret_cast<unsigned char*>(table + count) <=
            reinterpret_cast<unsigned char*>(headRecord(block, room, count))) {
        recordHeads(block, room, table, count, static_cast<uint32_t>(stop - b));
    }
    return true;
}

bool CDICOMFile::HeldSyntax() {
    const HeldElement* const table = m_heldBytes.elements();
    // (a short header keeps the one chain: its walk is short already)
    const std::size_t middle = m_heldBytes.count_ / 2;
    m_heldBytes.hint_ = middle >= 8 ? HeldWalkHint{table[middle].tag, table[middle].start, static_cast<uint32_t>(middle)}
                                    : HeldWalkHint{};
    // The data set must be in the meta group's encoding, as the toolkit would read it.
    unsigned char* const block = m_heldBytes.data();
    SyntaxMemory& memory = *syntaxMemory(block, m_heldBytes.room_);
    const uint64_t changes = __atomic_load_n(&CfgChanges, __ATOMIC_ACQUIRE);
    // the UID element's bytes, head and value, where they are whole in the held bytes (the meta
    // group's few elements come first in the table)
    const HeldElement* found = table;
    const HeldElement* const end = table + m_heldBytes.count_;
    while (found != end && found->tag < kTransferSyntaxUID) ++found;
    const unsigned char* element = nullptr;
    uint32_t size = 0;
    if (found != end && found->tag == kTransferSyntaxUID) {
        element = block + found->start;
        size = 8 + le16(element + 6);
        if (size > sizeof memory.element || found->start + size > m_heldBytes.size_) size = 0;
    }
    TRANSFER_SYNTAX syntax;
    if (size != 0 && memory.changes == changes && memory.size == size &&
        std::memcmp(memory.element, element, size) == 0) {
        syntax = static_cast<TRANSFER_SYNTAX>(memory.syntax);
    } else {
        char uid[kUidSize] = {};
        if (!HeldText(kTransferSyntaxUID, uid)) return false;
        if (DK_Get_Enum_From_Transfer_Syntax(uid, &syntax) != DK_NORMAL_COMPLETION) return false;
        // (a text with no space is the bytes as they stand, whatever the settings say of padding)
        if (size != 0 && !std::memchr(element + 8, ' ', size - 8)) {
            memory.changes = changes;
            memory.size = size;
            memory.syntax = static_cast<int32_t>(syntax);
            std::memcpy(memory.element, element, size);
        }
    }
    if (syntax == IMPLICIT_LITTLE_ENDIAN || syntax == EXPLICIT_BIG_ENDIAN || syntax == IMPLICIT_BIG_ENDIAN ||
        syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN)
        return false;
    m_transferSyntax = syntax;
    return true;
}

bool CDICOMFile::HeldText(uint32_t tag, char* buffer) const {
    if (tag & 0x00010000u) return false;  // a private element's tag is its creator's block in the toolkit
    const HeldElement* table = m_heldBytes.elements();
    const HeldElement* end = table + m_heldBytes.count_;
    const HeldElement* found = table;
    // the meta group's few come first: a look along them costs less than a search by halves
    if (tag >> 16 == 0x0002) {
        while (found != end && found->tag < tag) ++found;
    } else {
        found = std::lower_bound(table, end, tag, [](const HeldElement& e, uint32_t t) { return e.tag < t; });
    }
    if (found == end || found->tag != tag) return false;
    const unsigned char* head = m_heldBytes.data() + found->start;
    const unsigned kind = vrKind(head + 4);
    if (!(kind & kPlainText)) return false;  // (all of them of the short form)
    const unsigned char* p = head + 8;
    uint32_t n = le16(head + 6);
    if (n == 0 || n > 64) return false;
    if (p[n - 1] == 0 && --n == 0) return false;  // a UID's padding
    if (hasControlOrBackslash(p, n)) return false;
    // Spaces at the ends are kept or trimmed as the toolkit's settings say, as its read does.
    if (n > 0 && (p[0] == ' ' || p[n - 1] == ' ')) {
        int trimPadding = 1, trimOne = 0;
        if (DK_Get_Bool_Config_Value(REMOVE_PADDING_CHARS, &trimPadding) != DK_NORMAL_COMPLETION || trimPadding ||
            DK_Get_Bool_Config_Value(REMOVE_SINGLE_TRAILING_SPACE, &trimOne) != DK_NORMAL_COMPLETION)
            return false;
        if (trimOne && p[n - 1] == ' ') {
            uint32_t spaces = 0;
            while (spaces < n && p[spaces] == ' ') ++spaces;
            if (spaces < n) --n;
        }
    }
    std::memcpy(buffer, p, n);
    buffer[n] = '\0';
    return true;
}

bool CDICOMFile::TakeHeldHeader() {
    if (!m_headerHeld) return true;
    const std::size_t size = m_heldBytes.size_;
    std::memcpy(m_buffer.data(), m_heldBytes.data(), size);
    const std::string path = m_filePath;
    if (!Open(path.c_str())) return false;  // lets the held header go
    if (!m_library) return false;
    m_firstBlockAt = 0;
    m_firstBlockLeft = size;
    m_resumeAt = size;
    m_readSize = kHeaderReadSize;
    unsigned long offset = 0;
    DK_STATUS status = DK_Open_File_Upto_Tag(m_library->GetApplicationID(), m_objectID, this, kPixelData - 1, &offset,
                                             ReadFromMedia);
    m_readSize = kTransferBufferSize;
    m_resumeAt = 0;
    Close();
    if (status != DK_NORMAL_COMPLETION) {
        SetError("Read()", std::string("Unable to read file from disk: ") + DK_Read_Failure_Message(status));
        return false;
    }
    return TakeSyntax();
}

int CDICOMFile::GetObjectID() const {
    // an object that is used only reads; its toolkit object is made at the first need of it
    if (m_headerHeld) const_cast<CDICOMFile*>(this)->TakeHeldHeader();
    return m_objectID;
}

// ---- whole-file callbacks ---------------------------------------------------------------------

DK_STATUS CDICOMFile::ReadFromMedia(const char* fileName, void* userData, int* size, void** data, int first,
                                    int* last) {
    auto* self = static_cast<CDICOMFile*>(userData);
    if (!self) return DK_CANNOT_COMPLY;
    TraceEntry(kStaticClass, "ReadFromMedia");
    // Where the toolkit offers the place a value's rest is bound for, the same read goes there:
    // those bytes need no copy out of the transfer buffer.
    bool intoPlace = *data && *size > 0;
    if (self->m_firstBlockLeft > 0) {
        // the first block, read with the open
        std::size_t given = self->m_firstBlockLeft;
        unsigned char* from = self->m_buffer.data() + self->m_firstBlockAt;
        if (intoPlace) {
            given = std::min(given, static_cast<std::size_t>(*size));
            std::memcpy(*data, from, given);
        } else {
            *data = from;
        }
        self->m_firstBlockAt += given;
        self->m_firstBlockLeft -= given;
        *size = static_cast<int>(given);
        *last = 0;
        return DK_NORMAL_COMPLETION;
    }
    // (a held header's bytes were the first block: the file goes on after them)
    if ((first || self->m_resumeAt > 0) && self->m_fileHandle < 0) {
        self->m_fileHandle = ::open(fileName, O_RDONLY | O_CLOEXEC);
        if (self->m_fileHandle < 0 ||
            (self->m_resumeAt > 0 && ::lseek(self->m_fileHandle, static_cast<off_t>(self->m_resumeAt), SEEK_SET) < 0)) {
            if (self->m_fileHandle >= 0) ::close(self->m_fileHandle);
            self->m_fileHandle = -1;
            self->SetError("ReadFromMedia", FormatText("Unable to open file: %s", fileName));
            return DK_CANNOT_COMPLY;
        }
    }
    std::size_t want = static_cast<std::size_t>(self->m_readSize);
    if (intoPlace && static_cast<std::size_t>(*size) < want) want = static_cast<std::size_t>(*size);
    ssize_t count = ::read(self->m_fileHandle, intoPlace ? *data : self->m_buffer.data(), want);
    if (count < 0) {
        self->SetError("ReadFromMedia", FormatText("Unable to read file: %s", fileName));
        ::close(self->m_fileHandle);
        self->m_fileHandle = -1;
        return DK_CANNOT_COMPLY;
    }
    *size = static_cast<int>(count);
    if (!intoPlace) *data = self->m_buffer.data();
    *last = count == 0;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS CDICOMFile::StreamToMsgObj(int, void* userData, int first, int* size, void** data, int* last) {
    auto* self = static_cast<CDICOMFile*>(userData);
    if (!self) return DK_CANNOT_COMPLY;
    TraceEntry(kStaticClass, "StreamToMsgObj");
    if (first) {
        self->m_fileHandle = ::open(self->m_filePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (self->m_fileHandle < 0) {
            self->m_fileHandle = -1;
            self->SetError("StreamToMsgObj", FormatText("Unable to open file: %s", self->m_filePath.c_str()));
            return DK_CANNOT_COMPLY;
        }
    }
    if (self->m_fileHandle < 0) return DK_CANNOT_COMPLY;
    ssize_t count = ::read(self->m_fileHandle, self->m_buffer.data(), kTransferBufferSize);
    if (count < 0) {
        self->SetError("StreamToMsgObj", FormatText("Unable to read file: %s", self->m_filePath.c_str()));
        ::close(self->m_fileHandle);
        self->m_fileHandle = -1;
        return DK_CANNOT_COMPLY;
    }
    *size = static_cast<int>(count);
    *data = self->m_buffer.data();
    *last = count == 0;
    if (count == 0) {
        ::close(self->m_fileHandle);
        self->m_fileHandle = kStreamDone;
    }
    return DK_NORMAL_COMPLETION;
}

namespace {

// Blocks shorter than this wait and go out with the next one: a file's head (preamble, meta group
// and the data set up to its pixel data) and the pixel data then leave in one system call.
constexpr std::size_t kHeldWriteBytes = 64 * 1024;

// Writes the held bytes and then the block whole, in as few calls as the system takes; false on an
// error, or when the system takes nothing (a full disk).
bool writeHeldAndBlock(int fd, const std::vector<unsigned char>& held, const unsigned char* block, std::size_t size) {
    std::size_t done = 0, total = held.size() + size;
    while (done < total) {
        iovec parts[2];
        int count = 0;
        if (done < held.size()) parts[count++] = {const_cast<unsigned char*>(held.data()) + done, held.size() - done};
        std::size_t inBlock = done > held.size() ? done - held.size() : 0;
        if (inBlock < size) parts[count++] = {const_cast<unsigned char*>(block) + inBlock, size - inBlock};
        ssize_t n = ::writev(fd, parts, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

DK_STATUS CDICOMFile::WriteToMedia(const char* fileName, void* userData, int size, void* data, int first, int last) {
    auto* self = static_cast<CDICOMFile*>(userData);
    if (!self) return DK_CANNOT_COMPLY;
    if (first && self->m_fileHandle < 0) {
        // The bytes go to a file beside the target that replaces it once it is complete, so a
        // failed write leaves neither a partial file nor a damaged earlier one.
        self->m_writeTarget = fileName;
        self->m_writeTemp = self->m_writeTarget + ".kvpart";
        self->m_fileHandle = ::open(self->m_writeTemp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (self->m_fileHandle < 0) {
            self->m_writeTemp.clear();
            self->m_fileHandle = -1;
            self->SetError("WriteToMedia", FormatText("Unable to create file: %s", fileName));
            return DK_CANNOT_COMPLY;
        }
    }
    if (first) self->m_writeHeld.clear();
    if (self->m_fileHandle < 0) return DK_CANNOT_COMPLY;
    std::size_t length = size > 0 ? static_cast<std::size_t>(size) : 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!last && self->m_writeHeld.size() + length < kHeldWriteBytes) {
        self->m_writeHeld.insert(self->m_writeHeld.end(), bytes, bytes + length);
        return DK_NORMAL_COMPLETION;
    }
    bool written = writeHeldAndBlock(self->m_fileHandle, self->m_writeHeld, bytes, length);
    self->m_writeHeld.clear();
    if (!written) {
        self->SetError("WriteToMedia", FormatText("Unable to write to file: %s", fileName));
        return DK_CANNOT_COMPLY;
    }
    return DK_NORMAL_COMPLETION;
}

// ---- forms -------------------------------------------------------------------------------------

bool CDICOMFile::ClosePendingEncapsulatedValue() {
    if (!TakeHeldHeader()) return false;
    if (m_encapsulatedClosed) return true;
    m_encapsulatedClosed = DK_Close_Encapsulated_Value(m_objectID, kPixelData) == DK_NORMAL_COMPLETION;
    return m_encapsulatedClosed;
}

bool CDICOMFile::SetToMessage() {
    if (!TakeHeldHeader()) return false;
    TraceEntry(kClass, "SetToMessage()");
    if (m_messageForm) return true;
    ClosePendingEncapsulatedValue();
    DK_STATUS status = DK_File_To_Message(m_objectID);
    if (status != DK_NORMAL_COMPLETION) {
        SetError("SetToMessage()", "Unable to convert from a file into a message: " + statusText(status));
        return false;
    }
    m_messageForm = true;
    DK_Set_Value_To_Empty(m_objectID, kTrailingPadding);
    if (m_transferSyntax != EXPLICIT_LITTLE_ENDIAN) {
        status = DK_Set_Message_Transfer_Syntax(m_objectID, m_transferSyntax);
        if (status != DK_NORMAL_COMPLETION) {
            SetError("SetToMessage()",
                     "Unable to set message transfer syntax for the destination message: " + statusText(status));
            return false;
        }
    }
    return true;
}

bool CDICOMFile::SetToFile(const char* path) {
    if (!TakeHeldHeader()) return false;
    TraceEntry(kClass, "SetToFile()");
    if (!m_messageForm) return true;
    ClosePendingEncapsulatedValue();
    DK_STATUS status = DK_Message_To_File(m_objectID, path ? path : "");
    if (status != DK_NORMAL_COMPLETION) {
        SetError("SetToFile()", "Unable to convert from a message to a file: " + statusText(status));
        return false;
    }
    m_messageForm = false;
    if (!AddGroup2Elements(m_transferSyntax, m_objectID)) {
        SetError("SetToFile()", "Unable to add group two elements.");
        return false;
    }
    return true;
}

bool CDICOMFile::AddGroup2Elements(TRANSFER_SYNTAX syntax, int objectID) {
    TraceEntry(kClass, "AddGroup2Elements()");
    const char* method = "AddGroup2Elements()";
    char uid[kUidSize] = {};
    DK_STATUS status = DK_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof uid);
    if (status != DK_NORMAL_COMPLETION) {
        SetError(method, "Unable to translate syntax into enum: " + statusText(status));
        return false;
    }
    if ((status = DK_Set_Value_From_String(objectID, kTransferSyntaxUID, uid)) != DK_NORMAL_COMPLETION) {
        SetError(method, "Unable to set transfer syntax uid: " + statusText(status));
        return false;
    }
    if ((status = DK_Set_Value_From_Function(objectID, kFileMetaVersion, this, FileMetaInfoVersion)) !=
        DK_NORMAL_COMPLETION) {
        SetError(method, "Unable to set value from function: " + statusText(status));
        return false;
    }
    if ((status = DK_Get_Value_To_String(objectID, kSOPClassUID, sizeof uid, uid)) != DK_NORMAL_COMPLETION) {
        SetError(method, "Unable to get sop class uid: " + statusText(status));
        return false;
    }
    if ((status = DK_Set_Value_From_String(objectID, kMediaSOPClass, uid)) != DK_NORMAL_COMPLETION) {
        SetError(method, "Unable to set media storage sop class uid: " + statusText(status));
        return false;
    }
    if ((status = DK_Get_Value_To_String(objectID, kSOPInstanceUID, sizeof uid, uid)) != DK_NORMAL_COMPLETION) {
        SetError(method, "Unable to get the sop instance uid: " + statusText(status));
        return false;
    }
    if ((status = DK_Set_Value_From_String(objectID, kMediaSOPInstance, uid)) != DK_NORMAL_COMPLETION) {
        SetError(method, statusText(status));
        return false;
    }
    const char* title = m_library ? m_library->GetAETitle() : nullptr;
    if (title && (status = DK_Set_Value_From_String(objectID, kSourceAETitle, title)) != DK_NORMAL_COMPLETION)
        TraceLine(2, kClass, method,
                  "Unable to set the ae title in the source AE title group 0x0002 elements: " + statusText(status));
    return true;
}

// ---- writing -----------------------------------------------------------------------------------

bool CDICOMFile::WriteFileObject(const char* method) {
    if (!TakeHeldHeader()) return false;
    if (m_transferSyntax == JPEG_2000_LOSSLESS_ONLY || m_transferSyntax == JPEG_2000) ClosePendingEncapsulatedValue();
    // An output file still open from an earlier write is finished; this write makes its own.
    if (m_fileHandle >= 0) Close();
    m_writeTemp.clear();
    DK_STATUS status = DK_Write_File(m_objectID, 0, this, WriteToMedia);
    std::string written = m_writeTemp;
    m_writeTemp.clear();
    if (status != DK_NORMAL_COMPLETION) {
        Close();
        if (!written.empty()) ::unlink(written.c_str());
        SetError(method, "Unable to write file: " + statusText(status));
        return false;
    }
    if (!written.empty() && ::rename(written.c_str(), m_writeTarget.c_str()) != 0) {
        int error = errno;
        Close();
        ::unlink(written.c_str());
        SetError(method, FormatText("Unable to write file: %s", std::strerror(error)));
        return false;
    }
    return true;
}

bool CDICOMFile::Write(const char* path) {
    if (!TakeHeldHeader()) return false;
    TraceEntry(kClass, "Write()");
    TraceLine(4, kClass, "Write()", path ? path : "");
    if (m_messageForm) {
        if (!SetToFile(path)) return false;
    } else {
        DK_STATUS status = DK_Reset_Filename(m_objectID, path ? path : "");
        if (status != DK_NORMAL_COMPLETION) {
            SetError("Write()", "Unable to reset the filename: " + statusText(status));
            return false;
        }
    }
    return WriteFileObject("Write()");
}

bool CDICOMFile::Write(const char* path, int messageID, TRANSFER_SYNTAX syntax) {
    TraceEntry(kClass, "Write()");
    TraceLine(4, kClass, "Write()", path ? path : "");
    Free();
    m_objectID = messageID;
    m_messageForm = true;
    TRANSFER_SYNTAX messageSyntax;
    DK_STATUS status = DK_Get_Message_Transfer_Syntax(m_objectID, &messageSyntax);
    if (status != DK_NORMAL_COMPLETION) {
        SetError("Write()", "Unable to get the message transfer syntax: " + statusText(status));
        return false;
    }
    m_transferSyntax = messageSyntax;
    if (messageSyntax >= IMPLICIT_LITTLE_ENDIAN && messageSyntax <= IMPLICIT_BIG_ENDIAN) m_transferSyntax = syntax;
    if (m_transferSyntax == JPEG_2000 && !WasLossyCompressed()) m_transferSyntax = JPEG_2000_LOSSLESS_ONLY;
    if (!SetToFile(path) || !WriteFileObject("Write()")) {
        Free();
        return false;
    }
    return true;
}

// ---- attributes as text ------------------------------------------------------------------------

bool CDICOMFile::GetTag(uint32_t tag, char* buffer, bool convert) {
    TraceEntry(kClass, "GetTag()");
    if (m_headerHeld) {
        if (!convert && HeldText(tag, buffer)) return true;
        if (!TakeHeldHeader()) return false;
    }
    DK_STATUS status = DK_Get_Value_To_String(m_objectID, tag, kTagTextSize, buffer);
    if (status != DK_NORMAL_COMPLETION) {
        SetError("GetTag()", FormatText("Unable to get tag 0x%08x from message: %s", tag, DK_Error_Message(status)), 4);
        return false;
    }
    if (!convert) return true;
    DK_VR_CODE vr;
    int count = 0;
    status = DK_Get_Attribute_Info(m_objectID, tag, &vr, &count);
    if (status != DK_NORMAL_COMPLETION) {
        SetError("GetTag()",
                 FormatText("Unable to get attribute information for tag 0x%08x: %s", tag, DK_Error_Message(status)));
        return true;
    }
    std::string text = buffer;
    if (vr == DK_VR_PN) CDICOMLibrary::DICOMName(text);
    else if (vr == DK_VR_DA) CDICOMLibrary::DICOMDate(text);
    else if (vr == DK_VR_TM) CDICOMLibrary::DICOMTime(text);
    else return true;
    std::snprintf(buffer, kTagTextSize, "%s", text.c_str());
    return true;
}

bool CDICOMFile::GetTag(const char* keyword, char* buffer, bool convert) {
    int tag = 0;
    if (!CDICOMLibrary::LookupTag(keyword, &tag)) return false;
    return GetTag(static_cast<uint32_t>(tag), buffer, convert);
}

bool CDICOMFile::SetTagText(uint32_t tag, const char* text, bool addAndConvert) {
    if (!TakeHeldHeader()) return false;
    TraceEntry(kClass, "SetTag()");
    std::string value = text ? text : "";
    if (addAndConvert) {
        DK_VR_CODE vr = DK_VR_UN;
        int count = 0;
        if (DK_Get_Attribute_Info(m_objectID, tag, &vr, &count) != DK_NORMAL_COMPLETION) {
            DK_Add_Standard_Attribute(m_objectID, tag);
            DK_STATUS status = DK_Get_Attribute_Info(m_objectID, tag, &vr, &count);
            if (status != DK_NORMAL_COMPLETION) {
                TraceLine(4, kClass, "SetTag()",
                          FormatText("Unable to get attribute information for tag 0x%08x: %s", tag,
                                     DK_Error_Message(status)));
                vr = DK_VR_UN;
            }
        }
        if (vr == DK_VR_PN) CDICOMLibrary::ANSIName(value);
        else if (vr == DK_VR_DA) CDICOMLibrary::ANSIDate(value);
        else if (vr == DK_VR_TM) CDICOMLibrary::ANSITime(value);
    }
    DK_STATUS status = DK_Set_Value_From_String(m_objectID, tag, value.c_str());
    if (status != DK_NORMAL_COMPLETION) {
        SetError("SetTag()", FormatText("Unable to set value for tag 0x%08x: %s", tag, DK_Error_Message(status)), 4);
        return false;
    }
    return true;
}

bool CDICOMFile::SetTag(uint32_t tag, const char* text, bool addAndConvert) { return SetTagText(tag, text, addAndConvert); }

bool CDICOMFile::SetTag(uint32_t tag, const std::string& text, bool addAndConvert) {
    return SetTagText(tag, text.c_str(), addAndConvert);
}

bool CDICOMFile::SetTag(const char* keyword, const char* text, bool addAndConvert) {
    int tag = 0;
    if (!CDICOMLibrary::LookupTag(keyword, &tag)) return false;
    return SetTagText(static_cast<uint32_t>(tag), text, addAndConvert);
}

bool CDICOMFile::SetTag(const char* keyword, const std::string& text, bool addAndConvert) {
    return SetTag(keyword, text.c_str(), addAndConvert);
}

bool CDICOMFile::HasPixelData() {
    if (!TakeHeldHeader()) return false;
    TraceEntry(kClass, "HasPixelData()");
    int count = 0;
    return DK_Get_Value_Count(m_objectID, kPixelData, &count) == DK_NORMAL_COMPLETION && count > 0;
}

bool CDICOMFile::RemovePixelData() {
    if (!TakeHeldHeader()) return false;
    TraceEntry(kClass, "RemovePixelData()");
    if (m_objectID == -1) return false;
    DK_STATUS status = DK_Set_Value_To_Empty(m_objectID, kPixelData);
    return status == DK_NORMAL_COMPLETION || status == DK_EMPTY_VALUE || status == DK_INVALID_TAG;
}

// ---- releasing ---------------------------------------------------------------------------------

bool CDICOMFile::Close() {
    TraceEntry(kClass, "Close()");
    m_firstBlockAt = m_firstBlockLeft = 0;
    if (m_fileHandle == -1) return false;
    if (m_fileHandle != kStreamDone && ::close(m_fileHandle) != 0) {
        int error = errno;
        SetError("Close()", FormatText("Unable to close file.  CloseHandle() failed. Error code = %d.", error));
        return false;
    }
    m_fileHandle = -1;
    return true;
}

bool CDICOMFile::Free() {
    TraceEntry(kClass, "Free()");
    m_headerHeld = false;
    m_heldBytes.clear();
    if (m_objectID != -1) {
        DK_STATUS status = DK_Free_File(&m_objectID);
        if (status != DK_NORMAL_COMPLETION) {
            SetError("Free()", "Unable to free file: " + statusText(status));
            m_objectID = -1;
        }
    }
    m_encapsulatedClosed = true;
    return true;
}

bool CDICOMFile::DeleteMessage(int* messageID) {
    TraceEntry(kClass, "DeleteMessage()");
    if (!messageID || *messageID == -1) return true;
    DK_STATUS status = DK_Free_Message(messageID);
    if (status != DK_NORMAL_COMPLETION) {
        SetError("DeleteMessage()", FormatText("Unable to free message: %s.  Possible memory leak.", DK_Error_Message(status)));
        return false;
    }
    return true;
}

}  // namespace korvia::objects

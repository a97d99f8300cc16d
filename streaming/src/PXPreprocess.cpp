/*
 * Turns DICOM data sets into a compact list of headers without pixel data, where a key record is
 * stored in full and the records behind it hold only what differs from it. Adding decodes an
 * input, strips attributes, compares it with the key of its series and encodes the remainder;
 * encodeAll then joins the records for a file or buffer, once per object. Reading splits such a
 * list again, and ParseHeaders rebuilds a difference by decoding its key first and the record on
 * top. That makes list order part of the data: a difference must stay behind its key and ahead of
 * the next one.
 */
#include "korvia/pixway/PXPreprocess.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "dicora/dicora.h"

namespace {

// Tags carry the group in the upper 16 bits and the element in the lower. Starting at group 0008
// keeps the file meta group 0002 out of both decoding and encoding.
constexpr uint32_t kFirstTag = 0x00080000;
constexpr uint32_t kLastTag = 0xFFFFFFFF;
constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kIconImageSequence = 0x00880200;
constexpr uint32_t kSourceImageSequence = 0x00082112;
constexpr uint32_t kSeriesInstanceUid = 0x0020000E;
constexpr uint32_t kStudyInstanceUid = 0x0020000D;
constexpr uint32_t kSopInstanceUid = 0x00080018;

// State shared with the toolkit's read callbacks. The bytes are borrowed, so the buffer must
// outlive the toolkit call that gets this struct.
struct Input {
    const uint8_t* bytes;
    unsigned long length;
    bool given = false;
};

// The whole buffer in one piece.
DK_STATUS giveAll(int, void* user, int, int* size, void** block, int* last) {
    // A repeated call reports zero bytes instead of handing the same data over again, which is why
    // the flag is set only after the size has been worked out.
    auto* in = static_cast<Input*>(user);
    *size = in->given ? 0 : static_cast<int>(in->length);
    *block = const_cast<uint8_t*>(in->bytes);
    in->given = true;
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

// Same one-shot supply as giveAll, in the different parameter order that the file reading callback
// requires.
DK_STATUS giveFile(const char*, void* user, int* size, void** block, int, int* last) {
    auto* in = static_cast<Input*>(user);
    *size = in->given ? 0 : static_cast<int>(in->length);
    *block = const_cast<uint8_t*>(in->bytes);
    in->given = true;
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

// Appends each block the toolkit hands out, so the target vector must be empty before encoding
// starts; CreateStream sees to that.
DK_STATUS collect(int, void* user, int size, void* block, int, int) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    // A failed allocation is turned into a status here, so that no exception travels through the
    // toolkit's own call frames.
    try {
        out->insert(out->end(), static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    } catch (const std::bad_alloc&) {
        theLog.LogError("PXPreprocessFile::CreateStream", "SetSize failed, unable to allocate memory for storage of header.");
        return DK_CALLBACK_CANNOT_COMPLY;
    }
    return DK_NORMAL_COMPLETION;
}

// Decodes into whatever message it is given without emptying it first. ParseHeaders builds on this
// by calling it twice for one message.
DK_STATUS decodeInto(int message, const uint8_t* bytes, unsigned long length) {
    // giveAll reports the size as an int. A length of 3000000000 would arrive there as
    // -1294967296, so anything above INT_MAX is refused up front.
    if (length > INT_MAX) return DK_INVALID_VR_LENGTH;
    Input in{bytes, length};
    uint32_t reached = 0;
    return DK_Stream_To_Message(message, kFirstTag, kLastTag, EXPLICIT_LITTLE_ENDIAN, &reached, &in, giveAll);
}

// The two statuses are ignored on purpose of the call: a header that has neither attribute is as
// acceptable as one that had both.
void dropPixels(int message) {
    DK_Delete_Attribute(message, kPixelData);
    DK_Delete_Attribute(message, kIconImageSequence);
}

struct Attribute {
    uint32_t tag;
    DK_VR_CODE vr;
    // Zero means the attribute is present but holds no value; compareMessages passes over such
    // entries.
    int count;
};

// Takes a snapshot before anything is changed. Callers delete attributes while looping over the
// result, which would disturb the toolkit's first/next iteration if they did it during the walk.
std::vector<Attribute> attributesOf(int message) {
    std::vector<Attribute> list;
    Attribute a{};
    for (DK_STATUS s = DK_Get_First_Attribute(message, &a.tag, &a.vr, &a.count); s == DK_NORMAL_COMPLETION;
         s = DK_Get_Next_Attribute(message, &a.tag, &a.vr, &a.count))
        list.push_back(a);
    return list;
}

// Values as text (binary VRs as their bytes); false on a read error.
bool valuesOf(int message, const Attribute& a, std::vector<std::string>& out) {
    // Binary values may contain zero bytes, and the text path below stops at the first one. Two
    // values that differ only after a zero would then look equal, so these are fetched by length.
    if (a.vr == DK_VR_OB || a.vr == DK_VR_OW || a.vr == DK_VR_UN) {
        unsigned long length = 0;
        if (DK_Get_Value_Length(message, a.tag, 1, &length) != DK_NORMAL_COMPLETION) return false;
        // The fetch below takes its size as an int, so a longer value can't be asked for and
        // counts as a read error.
        if (length > 2147483647ul) {
            theLog.LogError("PXPreprocess::CompareMessages", "ERROR: Attribute value length is too large.");
            return false;
        }
        std::string bytes(length, '\0');
        int got = 0;
        if (DK_Get_Value_To_Buffer(message, a.tag, static_cast<int>(length), bytes.data(), &got) != DK_NORMAL_COMPLETION)
            return false;
        // Cut to what was really delivered, so that unused zero filler takes no part in the
        // comparison.
        bytes.resize(static_cast<std::size_t>(got));
        out.push_back(bytes);
        return true;
    }
    // One buffer serves all values in turn. The first is fetched by tag and the rest with the
    // "next" call, so the loop has to run in order and without gaps.
    std::vector<char> text(65536);
    for (int i = 0; i < a.count; ++i) {
        DK_STATUS s = i == 0 ? DK_Get_Value_To_String(message, a.tag, static_cast<int>(text.size()), text.data())
                             : DK_Get_Next_Value_To_String(message, a.tag, static_cast<int>(text.size()), text.data());
        // A null value becomes an empty string and keeps its place: three values with an empty
        // middle give "1", "", "3", which differs from "1", "3", "".
        if (s == DK_NULL_VALUE) text[0] = 0;
        else if (s != DK_NORMAL_COMPLETION) return false;
        out.emplace_back(text.data());
    }
    return true;
}

// One record of the header file: key flag, length, data set.
void appendRecord(std::vector<uint8_t>& out, bool key, const uint8_t* bytes, std::size_t length) {
    // Six bytes precede each data set: two for the key flag and four for the length, both with the
    // low byte first. A key record of 300 bytes (0x012C) starts 01 00 2C 01 00 00. ReadHeaders and
    // AddHeaderToFile take the same layout apart by hand, so a change here has to be made there
    // too.
    uint8_t head[6] = {static_cast<uint8_t>(key ? 1 : 0), 0};
    for (int i = 0; i < 4; ++i) head[2 + i] = static_cast<uint8_t>(length >> (8 * i));
    out.insert(out.end(), head, head + 6);
    out.insert(out.end(), bytes, bytes + length);
}

// Writes beside the target and renames, so a failure leaves no half-written header file.
bool writeWhole(const char* fn, const char* path, const std::vector<uint8_t>& bytes) {
    // The temporary sits in the target's directory, which keeps the rename within one file system.
    std::string temporary = std::string(path) + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        theLog.LogError(fn, "Unable to create file %s: (%d)%s", path, errno, std::strerror(errno));
        return false;
    }
    bool ok = true;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        theLog.LogError(fn, "Write of header failed: (%d)%s", errno, std::strerror(errno));
        ok = false;
    }
    // Buffered data may reach the disk only now, so a full disk can show up here or at the close
    // although fwrite reported success.
    if (std::fflush(file) != 0) {
        theLog.LogError(fn, "Unable to flush file: (%d)%s.", errno, std::strerror(errno));
        ok = false;
    }
    // Closed even after an earlier error, so the handle is released on every path past the open.
    if (std::fclose(file) != 0) {
        theLog.LogError(fn, "Unable to close file: (%d)%s", errno, std::strerror(errno));
        ok = false;
    }
    // The target is touched only when write, flush and close all succeeded. Otherwise the
    // temporary is removed and an earlier file at the path keeps its content.
    if (!ok || std::rename(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

// ---- one header -------------------------------------------------------------------------------

PXPreprocessFile::~PXPreprocessFile() {
    // The object owns its toolkit message, and -1 stands for having none.
    if (m_message != -1) DK_Free_Message(&m_message);
}

// Caches the three UIDs that addFile and UpdateTag match on. It has to run after m_message is
// replaced; clearing the buffers first keeps a failed lookup from leaving the previous message's
// UID behind.
void PXPreprocessFile::readUids() {
    m_series[0] = m_study[0] = m_sop[0] = 0;
    DK_Get_Value_To_String(m_message, kSeriesInstanceUid, sizeof m_series, m_series);
    DK_Get_Value_To_String(m_message, kStudyInstanceUid, sizeof m_study, m_study);
    DK_Get_Value_To_String(m_message, kSopInstanceUid, sizeof m_sop, m_sop);
}

// Takes a bare data set in explicit little endian. It fills m_message only; m_stream stays as it
// was until CreateStream or SetHeaderBuffer sets it.
PX_STATUS PXPreprocessFile::ReadStream(const uint8_t* bytes, unsigned long length) {
    const char* fn = "PXPreprocessFile::ReadStream";
    DK_STATUS s;
    if (m_message == -1 && (s = DK_Open_Empty_Message(&m_message)) != DK_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Unable to open an empty message: %s", DK_Error_Message(s));
        m_message = -1;
        return PX_DICOM_ERROR;
    }
    if ((s = decodeInto(m_message, bytes, length)) != DK_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Unable to stream in buffer.  DK_Stream_To_Message failed: %s", DK_Read_Failure_Message(s));
        // A failed decode may have left part of the data in the message, so it is discarded and
        // the object goes back to having none.
        DK_Free_Message(&m_message);
        m_message = -1;
        return PX_DICOM_ERROR;
    }
    dropPixels(m_message);
    readUids();
    return PX_NORMAL_COMPLETION;
}

// Takes a complete DICOM file rather than a bare data set: it is read into a toolkit file object,
// which is then turned into the message this object owns.
PX_STATUS PXPreprocessFile::ReadFile(const uint8_t* bytes, unsigned long length) {
    const char* fn = "PXPreprocessFile::ReadFile";
    int file = -1;
    DK_STATUS s = DK_Create_Empty_File(&file, "header");
    if (s != DK_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Unable to open an empty file: %s", DK_Error_Message(s));
        return PX_DICOM_ERROR;
    }
    Input in{bytes, length};
    // An application ID given to this object wins; -1 falls back to the toolkit-wide one.
    int app = m_applicationID != -1 ? m_applicationID : PXToolkit::m_ApplicationID;
    s = DK_Open_File_Bypass_OBOW(app, file, &in, giveFile);
    // An uneven data size reported for the callback is tolerated and the file is used as read.
    if (s != DK_NORMAL_COMPLETION && s != DK_CALLBACK_DATA_SIZE_UNEVEN) {
        theLog.LogError(fn, "Reading of DICOM stream failed: %s.", DK_Read_Failure_Message(s));
        DK_Free_File(&file);
        return PX_DICOM_ERROR;
    }
    dropPixels(file);
    if ((s = DK_File_To_Message(file)) != DK_NORMAL_COMPLETION)
        theLog.LogError(fn, "Unable to convert file into a message: %s", DK_Error_Message(s));
    // The earlier message is freed only after the new file has been read, so the failures above
    // leave the object with what it had, unlike ReadStream.
    if (m_message != -1) DK_Free_Message(&m_message);
    m_message = file;
    readUids();
    return PX_NORMAL_COMPLETION;
}

// Encodes m_message as it stands at this moment. For a difference record the attributes equal to
// the key must therefore be deleted before the call.
PX_STATUS PXPreprocessFile::CreateStream() {
    m_stream.clear();
    m_stream.reserve(4096);
    DK_STATUS s = DK_Message_To_Stream(m_message, kFirstTag, kLastTag, EXPLICIT_LITTLE_ENDIAN, &m_stream, collect);
    if (s != DK_NORMAL_COMPLETION) {
        theLog.LogError("PXPreprocessFile::CreateStream", "DK_Message_To_Stream failed: %s", DK_Error_Message(s));
        // Whatever was collected before the error is dropped, so a partial data set can't be taken
        // for a record.
        m_stream.clear();
        m_streamValid = false;
        return PX_DICOM_ERROR;
    }
    m_streamValid = true;
    return PX_NORMAL_COMPLETION;
}

// Copies the bytes, so the record doesn't depend on the caller's buffer or mapping, and marks them
// valid without decoding them.
PX_STATUS PXPreprocessFile::SetHeaderBuffer(const uint8_t* bytes, unsigned long length) {
    try {
        m_stream.assign(bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        return PX_MEMORY_ERROR;
    }
    m_streamValid = true;
    return PX_NORMAL_COMPLETION;
}

// Decodes this record's own stream and nothing else: for a difference the new message holds just
// the differing attributes, without those of the key. On success the caller owns the message and
// must free it.
PX_STATUS PXPreprocessFile::CopyToNewMessage(int* messageID) {
    if (DK_Open_Empty_Message(messageID) != DK_NORMAL_COMPLETION) return PX_DICOM_ERROR;
    if (decodeInto(*messageID, m_stream.data(), m_stream.size()) != DK_NORMAL_COMPLETION) {
        DK_Free_Message(messageID);
        *messageID = -1;
        return PX_DICOM_ERROR;
    }
    return PX_NORMAL_COMPLETION;
}

// Marks the encoded form as outdated after a change to the message; encodeAll encodes records in
// this state anew.
void PXPreprocessFile::ReleaseStream() {
    m_stream.clear();
    m_streamValid = false;
}

PX_STATUS PXPreprocessFile::RemovePrivateTags(int message) {
    for (const Attribute& a : attributesOf(message)) {
        // Element 0000 is the length of its group. It would no longer be right once other
        // attributes of the group are deleted.
        if ((a.tag & 0xFFFF) == 0) {
            DK_Delete_Attribute(message, a.tag);
        } else if (((a.tag >> 16) & 1) && a.count > 0) {
            // Odd group numbers are private in DICOM: 0x00091001 gives group 0x0009, whose low bit
            // is set. Private attributes without a value are left in place.
            DK_Delete_Attribute(message, a.tag);
        } else if (a.tag == kSourceImageSequence && a.count >= 6) {
            // Emptied, not deleted, so the attribute remains present without a value. Five items
            // are kept, six or more are dropped.
            DK_Set_Value_To_Empty(message, a.tag);
        }
    }
    return PX_NORMAL_COMPLETION;
}

// Deletes the attributes of the groups from first to last, both included. Curves and overlays use
// repeating groups, hence ranges instead of single numbers: 0x60020010 gives group 0x6002, which
// lies within 0x6000 to 0x60FF.
PX_STATUS PXPreprocessFile::emptyGroups(uint16_t first, uint16_t last) {
    for (const Attribute& a : attributesOf(m_message)) {
        uint16_t group = static_cast<uint16_t>(a.tag >> 16);
        if (group >= first && group <= last) DK_Delete_Attribute(m_message, a.tag);
    }
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXPreprocessFile::RemoveCurveTags() { return emptyGroups(0x5000, 0x50FF); }
PX_STATUS PXPreprocessFile::RemoveOverlayTags() { return emptyGroups(0x6000, 0x60FF); }

// ---- the set of headers -----------------------------------------------------------------------

PXPreprocess::PXPreprocess(const char* applicationTitle, int* applicationID) {
    // Registers only while the caller's ID is still -1 and writes the result back, so further
    // objects built with the same variable share one registration. A failure is logged and leaves
    // -1, with which ReadFile uses the toolkit-wide ID.
    if (applicationID && *applicationID == -1) {
        DK_STATUS s = DK_Register_Application(applicationID, applicationTitle);
        if (s != DK_NORMAL_COMPLETION) {
            theLog.LogError("SetLocalAppID", "DK_Register_Application failed: (%d)%s.", s, DK_Error_Message(s));
            *applicationID = -1;
        }
    }
    if (applicationID) m_applicationID = *applicationID;
}

// The set keeps ownership of the returned object. The index follows list order, which can differ
// from the order of adding, because addFile inserts behind keys.
PXPreprocessFile* PXPreprocess::At(std::size_t index) {
    if (index >= m_files.size()) return nullptr;
    auto it = m_files.begin();
    std::advance(it, index);
    return it->get();
}

// Tells whether the header can be stored as a difference from the key and, if so, which attributes
// may be left out. A difference can't say that something is absent, so true requires that every
// attribute with a value in the key also has one in the header. With a key of A and B, a header of
// A, B and C passes, while one of A and C fails. The list in equal is meant for use only after
// true.
bool PXPreprocess::compareMessages(int key, int header, std::vector<uint32_t>& equal) {
    equal.clear();
    // Both lists are walked side by side like a merge, which relies on the toolkit delivering
    // attributes in ascending tag order.
    std::vector<Attribute> keys = attributesOf(key), own = attributesOf(header);
    std::size_t k = 0, h = 0;
    for (;;) {
        while (k < keys.size() && keys[k].count == 0) ++k;
        while (h < own.size() && own[h].count == 0) ++h;
        // What the header still has beyond this point is extra and simply stays in the difference.
        if (k == keys.size()) return true;
        if (h == own.size()) return false;  // the header lacks what the key still has
        // The header is already past the key's tag, so it has no value for it.
        if (own[h].tag > keys[k].tag) return false;
        if (own[h].tag < keys[k].tag) {
            // An attribute only the header has. It isn't reported as equal and is thus kept.
            ++h;
            continue;
        }
        const Attribute& a = keys[k];
        const Attribute& b = own[h];
        // Sequences are not compared, so they stay in the difference even when they match the
        // key's. The same goes for attributes whose type or number of values differs.
        if (a.vr == b.vr && a.count == b.count && a.vr != DK_VR_SQ) {
            std::vector<std::string> va, vb;
            if (!valuesOf(key, a, va) || !valuesOf(header, b, vb)) {
                theLog.LogError("PXPreprocess::CompareMessages", "ERROR: Unexpected error getting both attribute values.");
                return false;
            }
            if (va == vb) equal.push_back(a.tag);
        }
        ++k, ++h;
    }
}

// Stripping comes before the comparison, so that attributes which won't be stored can't decide
// whether a header fits its key.
PX_STATUS PXPreprocess::addFile(std::unique_ptr<PXPreprocessFile> file) {
    if (!m_reservePrivate) file->RemovePrivateTags();
    if (!m_reserveCurve) file->RemoveCurveTags();
    if (!m_reserveOverlay) file->RemoveOverlayTags();
    // An instance that is already in the set is dropped and reported as success; the first copy
    // stays.
    for (auto& f : m_files)
        if (std::strcmp(f->m_sop, file->m_sop) == 0) return PX_NORMAL_COMPLETION;
    // The first key of the series is the only candidate, even if the series has gained further
    // keys.
    auto key = m_files.end();
    for (auto it = m_files.begin(); it != m_files.end(); ++it)
        if ((*it)->m_key && std::strcmp((*it)->m_series, file->m_series) == 0) {
            key = it;
            break;
        }
    std::vector<uint32_t> equal;
    if (key != m_files.end() && compareMessages((*key)->m_message, file->m_message, equal)) {
        // The equal attributes leave the message itself, so that CreateStream encodes only the
        // rest.
        for (uint32_t tag : equal) DK_Delete_Attribute(file->m_message, tag);
        file->m_key = false;
        if (file->CreateStream() != PX_NORMAL_COMPLETION) return PX_DICOM_ERROR;
        // Goes directly behind the key, ahead of earlier differences: adding A, B and C of one
        // series gives the order A, C, B. Appending at the end could put it behind the key of
        // another series.
        m_files.insert(std::next(key), std::move(file));
        return PX_NORMAL_COMPLETION;
    }
    // Either the series has no key yet or the header lacks something its key has, so it is stored
    // in full and starts a new group at the end.
    file->m_key = true;
    if (file->CreateStream() != PX_NORMAL_COMPLETION) {
        theLog.LogError("PXPreprocess::AddFile", "Unable to create stream for adding message (%d)%s.", PX_DICOM_ERROR,
                        PXToolkit::ErrorMessage(PX_DICOM_ERROR));
        return PX_DICOM_ERROR;
    }
    m_files.push_back(std::move(file));
    return PX_NORMAL_COMPLETION;
}

// For data sets without file framing; AddPreprocessFile is the counterpart for complete files.
// Both build the object apart from the set, so a failed read adds nothing.
PX_STATUS PXPreprocess::AddPreprocessStream(const uint8_t* bytes, unsigned long length) {
    auto file = std::make_unique<PXPreprocessFile>(m_applicationID);
    if (file->ReadStream(bytes, length) != PX_NORMAL_COMPLETION) {
        theLog.LogError("PXPreprocess::AddPreprocessStream", "Reading of DICOM stream failed: %s.",
                        PXToolkit::ErrorMessage(PX_DICOM_ERROR));
        return PX_DICOM_ERROR;
    }
    if (addFile(std::move(file)) != PX_NORMAL_COMPLETION) {
        theLog.LogError("PXPreprocess::AddPreprocessStream", "Unable to add PXPreprocessFile");
        return PX_DICOM_ERROR;
    }
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXPreprocess::AddPreprocessFile(const uint8_t* bytes, unsigned long length) {
    auto file = std::make_unique<PXPreprocessFile>(m_applicationID);
    if (file->ReadFile(bytes, length) != PX_NORMAL_COMPLETION) {
        theLog.LogError("PXPreprocess::AddPreprocessFile", "Reading of DICOM stream failed: %s.",
                        PXToolkit::ErrorMessage(PX_DICOM_ERROR));
        return PX_DICOM_ERROR;
    }
    if (addFile(std::move(file)) != PX_NORMAL_COMPLETION) {
        theLog.LogError("PXPreprocess::AddPreprocessFile", "Unable to add PXPreprocessFile");
        return PX_DICOM_ERROR;
    }
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXPreprocess::AddPreprocessStream(const char* path) {
    // The mapping has to stay open until the inner call returns, since the decoder reads straight
    // from it.
    PXMemFile mapped;
    if (mapped.OpenFile(path, 0, 0) != PX_NORMAL_COMPLETION) {
        theLog.LogError("PXPreprocess::AddPreprocessStream", "Failed to open header file: %s.", path);
        return PX_OPEN_FILE_ERROR;
    }
    return AddPreprocessStream(mapped.GetBuffer(), mapped.GetSize());
}

PX_STATUS PXPreprocess::AddPreprocessFile(const char* path) {
    PXMemFile mapped;
    if (mapped.OpenFile(path, 0, 0) != PX_NORMAL_COMPLETION) {
        theLog.LogError("PXPreprocess::AddPreprocessFile", "Failed to open header file: %s.", path);
        return PX_OPEN_FILE_ERROR;
    }
    return AddPreprocessFile(mapped.GetBuffer(), mapped.GetSize());
}

// Walks the list once while remembering the latest key. Records whose stream is still valid are
// copied as they are; the others are encoded first, after being reduced against that key if they
// aren't keys themselves.
bool PXPreprocess::encodeAll(std::vector<uint8_t>& out, std::vector<PXUID>* uids) {
    bool ok = true;
    PXPreprocessFile* key = nullptr;
    bool first = true;
    for (auto& f : m_files) {
        // Nothing precedes the first record that it could differ from, so it is made a key
        // whatever its flag was.
        if (first || f->m_key) {
            f->m_key = true;
            key = f.get();
        } else if (!f->m_streamValid && key) {
            std::vector<uint32_t> equal;
            if (compareMessages(key->m_message, f->m_message, equal)) {
                for (uint32_t tag : equal) DK_Delete_Attribute(f->m_message, tag);
            } else {
                // The header lacks something the key has, or a value couldn't be read. A
                // difference can't express that, so the record is flagged as a key instead.
                theLog.LogTrace("PXPreprocess::WriteHeaders", "Non-key image unexpectedly became key image after update!");
                f->m_key = true;
                key = f.get();
            }
        }
        first = false;
        if (!f->m_streamValid && f->CreateStream() != PX_NORMAL_COMPLETION) {
            // A record that can't be encoded is left out and the rest still follow; the caller
            // learns of it through the result.
            ok = false;
            continue;
        }
        appendRecord(out, f->m_key, f->m_stream.data(), f->m_stream.size());
        // Entries are added in step with the records, so a skipped record has no entry either. The
        // UIDs come from the fields filled by readUids, which for a difference loaded by
        // ReadHeaders happens in ParseHeaders.
        if (uids) {
            PXUID uid{};
            std::snprintf(uid.study, sizeof uid.study, "%s", f->m_study);
            std::snprintf(uid.series, sizeof uid.series, "%s", f->m_series);
            std::snprintf(uid.sop, sizeof uid.sop, "%s", f->m_sop);
            uids->push_back(uid);
        }
    }
    return ok;
}

bool PXPreprocess::WriteHeaders(const char* path) {
    const char* fn = "PXPreprocess::WriteHeaders";
    if (m_written) {
        theLog.LogError(fn, "The files have already been preprocessed once.  Cannot do this again.");
        return false;
    }
    std::vector<uint8_t> bytes;
    bool ok = encodeAll(bytes, nullptr);
    // Set whatever the outcome, so a second attempt is refused even after a failure.
    m_written = true;
    // The write comes before the check of ok: the records that could be encoded reach the file
    // even when the result is false.
    return writeWhole(fn, path, bytes) && ok;
}

bool PXPreprocess::WriteHeadersBuffer(PXDataBuffer* buffer) { return WriteHeadersBuffer(buffer, nullptr); }

bool PXPreprocess::WriteHeadersBuffer(PXDataBuffer* buffer, std::vector<PXUID>* uids) {
    const char* fn = "PXPreprocess::WriteHeadersBuffer";
    if (m_written) {
        theLog.LogError(fn, "The files have already been preprocessed once.  Cannot do this again.");
        return false;
    }
    // Checked before m_written is set, so a call on an empty set doesn't use up the single write.
    if (m_files.empty()) {
        theLog.LogError(fn, "Preprocess File List is empty.");
        return false;
    }
    std::vector<uint8_t> bytes;
    bool ok = encodeAll(bytes, uids);
    m_written = true;
    // The size is raised to at least 1 for the case that no record could be encoded and there are
    // zero bytes to store.
    if (!buffer || buffer->SetSize(bytes.size() ? bytes.size() : 1) != PX_NORMAL_COMPLETION) return false;
    return buffer->Append(bytes.data(), bytes.size()) == PX_NORMAL_COMPLETION && ok;
}

bool PXPreprocess::ReadHeadersBuffer(const uint8_t* bytes, unsigned long length) {
    if (!bytes) return false;
    return ReadHeaders(bytes, length);
}

// Appends the records to the set. Keys are decoded at once, differences are only copied and wait
// for ParseHeaders. A length of zero succeeds and adds nothing; an error partway leaves the
// records read so far in the set.
bool PXPreprocess::ReadHeaders(const uint8_t* bytes, unsigned long length) {
    const char* fn = "PXPreprocess::ReadHeaders";
    if (!bytes) {
        theLog.LogError(fn, "Invalid header buffer length.");
        return false;
    }
    unsigned long at = 0;
    bool allFull = false;
    bool first = true;
    while (at < length) {
        if (length - at < 6) {
            theLog.LogError(fn, "Invalid header file, the buffer was too short compared to internal file size pointers.");
            return false;
        }
        uint16_t flag = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
        uint32_t size = static_cast<uint32_t>(bytes[at + 2]) | static_cast<uint32_t>(bytes[at + 3]) << 8 |
                        static_cast<uint32_t>(bytes[at + 4]) << 16 | static_cast<uint32_t>(bytes[at + 5]) << 24;
        at += 6;
        // Compared with the bytes left instead of adding size to the position, so a huge size
        // can't wrap around. With length 100 and the first data set at 6, a size of 94 fits and 95
        // is refused.
        if (size > length - at) {
            theLog.LogError(fn, "Invalid header file, the buffer was too short compared to internal file size pointers.");
            return false;
        }
        // A list that opens with flag 0 has no key for that record to build on. Every record is
        // then taken as complete, decoded at once and marked as a key.
        if (first) allFull = flag == 0;
        first = false;
        auto file = std::make_unique<PXPreprocessFile>(m_applicationID);
        file->m_key = flag == 1;
        // Keeps the encoded bytes next to the decoded message: ParseHeaders needs a key's stream
        // to rebuild its differences, and encodeAll can write it back unchanged.
        if (file->SetHeaderBuffer(bytes + at, size) != PX_NORMAL_COMPLETION) {
            theLog.LogError(fn, "Unable to set header buffer.");
            return false;
        }
        if (file->m_key || allFull) {
            if (file->ReadStream(bytes + at, size) != PX_NORMAL_COMPLETION) {
                theLog.LogError(fn, "Error streaming a key frame, aborting header read process.");
                return false;
            }
            if (allFull) file->m_key = true;
        }
        m_files.push_back(std::move(file));
        at += size;
    }
    return true;
}

bool PXPreprocess::ReadHeaders(const char* path) {
    PXMemFile mapped;
    if (mapped.OpenFile(path, 0, 0) != PX_NORMAL_COMPLETION) {
        theLog.LogError("PXPreprocess::ReadHeaders", "Failed to open header file: %s.", path);
        return false;
    }
    return ReadHeaders(mapped.GetBuffer(), mapped.GetSize());
}

// Gives a message to each record that has none yet, so calling it again costs little. A failed
// record is logged and skipped while the others are still parsed.
PX_STATUS PXPreprocess::ParseHeaders() {
    PX_STATUS result = PX_NORMAL_COMPLETION;
    const std::vector<uint8_t>* key = nullptr;
    for (auto& f : m_files) {
        // Points into the key's own vector, which stays put because the loop changes no stream.
        if (f->m_key) key = &f->m_stream;
        if (f->m_message != -1) continue;
        int message = -1;
        bool ok = DK_Open_Empty_Message(&message) == DK_NORMAL_COMPLETION;
        // The key's attributes go in first as the base; the record's own stream follows, so that
        // its values take the place of the key's. The reverse order would bring the key's values
        // back.
        if (ok && key) ok = decodeInto(message, key->data(), key->size()) == DK_NORMAL_COMPLETION;
        if (ok) ok = decodeInto(message, f->m_stream.data(), f->m_stream.size()) == DK_NORMAL_COMPLETION;
        if (!ok) {
            theLog.LogError("PXPreprocess::ParseHeaders", "Reading of DICOM stream failed: %s.",
                            PXToolkit::ErrorMessage(PX_DICOM_ERROR));
            if (message != -1) DK_Free_Message(&message);
            result = PX_DICOM_ERROR;
            continue;
        }
        f->m_message = message;
        f->readUids();
    }
    return result;
}

// Sets one attribute in the headers of a series, or in the whole set when series is null.
PX_STATUS PXPreprocess::UpdateTag(uint32_t tag, const char* series, const char* value) {
    const char* fn = "PXPreprocess::UpdateTag";
    // Has to come first: a difference leaves out its series UID when it equals the key's, so the
    // match below works only on rebuilt headers.
    PX_STATUS status = ParseHeaders();
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Parsing of headers failed before the update could be done: %s.",
                        PXToolkit::ErrorMessage(status));
        return status;
    }
    PX_STATUS result = PX_NORMAL_COMPLETION;
    for (auto& f : m_files) {
        if (series && std::strcmp(series, f->m_series) != 0) continue;
        if (f->m_message == -1) {
            theLog.LogError(fn, "Internal error, header file was not parsed when it should have been!");
            return PX_INTERNAL_ERROR;
        }
        // A difference record is rebuilt whole; writing reduces it again.
        f->ReleaseStream();
        DK_STATUS s = DK_Set_Value_From_String(f->m_message, tag, value);
        // The message doesn't have the attribute yet, so it is added and the value set a second
        // time.
        if (s == DK_INVALID_TAG) {
            DK_Add_Standard_Attribute(f->m_message, tag);
            s = DK_Set_Value_From_String(f->m_message, tag, value);
        }
        if (s != DK_NORMAL_COMPLETION) {
            char name[80] = "";
            std::snprintf(name, sizeof name, "0x%08lx", static_cast<unsigned long>(tag));
            // These two complaints about the value are logged as warnings and leave the result
            // unchanged. Other errors change it, but the remaining headers are still updated.
            if (s == DK_INVALID_CHARS_IN_VALUE || s == DK_INVALID_VALUE_FOR_VR) {
                theLog.LogWarn(fn, "Warning setting DICOM tag (%s): %s", name, DK_Error_Message(s));
            } else {
                theLog.LogError(fn, "Error setting DICOM tag (%s): %s.", name, DK_Error_Message(s));
                result = PX_DICOM_ERROR;
            }
        }
    }
    return result;
}

// Adds one DICOM file to an existing list without loading the list into a set. Old records are
// copied byte for byte, and only keys are decoded, until one is found that the new header can be
// stored against.
bool PXPreprocess::AddHeaderToFile(const char* existing, const char* newPath, const char* dicomFile) {
    const char* fn = "PXPreprocess::AddHeaderToFile";
    if (!newPath || !dicomFile) return false;
    PXMemFile mapped;
    if (mapped.OpenFile(dicomFile, 0, 0) != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Failed to open new file: %s.", dicomFile);
        return false;
    }
    PXPreprocessFile added(m_applicationID);
    if (added.ReadFile(mapped.GetBuffer(), mapped.GetSize()) != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Reading of DICOM stream failed: %s.", PXToolkit::ErrorMessage(PX_DICOM_ERROR));
        return false;
    }
    if (!m_reservePrivate) added.RemovePrivateTags();

    // A missing or empty existing file counts as empty.
    PXMemFile old;
    const uint8_t* bytes = nullptr;
    unsigned long length = 0;
    struct stat info {};
    if (existing && ::stat(existing, &info) == 0 && info.st_size > 0) {
        if (old.OpenFile(existing, 0, 0) != PX_NORMAL_COMPLETION) {
            theLog.LogError(fn, "Failed to open header file: %s.", existing);
            return false;
        }
        bytes = old.GetBuffer();
        length = old.GetSize();
    }
    std::vector<uint8_t> out;
    bool placed = false;
    for (unsigned long at = 0; at < length;) {
        if (length - at < 6) {
            theLog.LogError(fn, "Invalid header file, the buffer was too short compared to internal file size pointers.");
            return false;
        }
        const uint8_t* record = bytes + at;
        uint16_t flag = static_cast<uint16_t>(record[0] | record[1] << 8);
        uint32_t size = static_cast<uint32_t>(record[2]) | static_cast<uint32_t>(record[3]) << 8 |
                        static_cast<uint32_t>(record[4]) << 16 | static_cast<uint32_t>(record[5]) << 24;
        // The check above guarantees at least six bytes here, so the subtraction can't go below
        // zero.
        if (size > length - at - 6) {
            theLog.LogError(fn, "Invalid header file, the buffer was too short compared to internal file size pointers.");
            return false;
        }
        out.insert(out.end(), record, record + 6 + size);
        // Advanced before the tests below, so that each continue moves on to the next record.
        at += 6 + size;
        // Once the new record has its place, the remaining ones are merely checked for length and
        // copied.
        if (placed || flag != 1) continue;
        PXPreprocessFile key(m_applicationID);
        if (key.ReadStream(record + 6, size) != PX_NORMAL_COMPLETION) {
            theLog.LogError(fn, "Error streaming a key frame, aborting header read process.");
            return false;
        }
        std::vector<uint32_t> equal;
        // A key of the same instance or one the header doesn't fit is passed over. The new header
        // hasn't been altered at this point, so it can be compared with the next key in full.
        if (std::strcmp(key.m_sop, added.m_sop) == 0 || !compareMessages(key.m_message, added.m_message, equal)) continue;
        for (uint32_t tag : equal) DK_Delete_Attribute(added.m_message, tag);
        if (added.CreateStream() != PX_NORMAL_COMPLETION) {
            theLog.LogError(fn, "Unable to create stream for adding message (%d)%s.", PX_DICOM_ERROR,
                            PXToolkit::ErrorMessage(PX_DICOM_ERROR));
            return false;
        }
        // The key was the last record copied, so the difference lands directly behind it and the
        // key's older differences follow.
        appendRecord(out, false, added.m_stream.data(), added.m_stream.size());
        placed = true;
    }
    // No key fitted, or there were no records at all, so the header is stored in full as a key at
    // the end.
    if (!placed) {
        if (added.CreateStream() != PX_NORMAL_COMPLETION) {
            theLog.LogError(fn, "Unable to create stream for adding message (%d)%s.", PX_DICOM_ERROR,
                            PXToolkit::ErrorMessage(PX_DICOM_ERROR));
            return false;
        }
        appendRecord(out, true, added.m_stream.data(), added.m_stream.size());
    }
    // All old records have been copied into out, so the mapping can go before the rename, which
    // matters when newPath names the same file as existing.
    old.CloseFile();
    return writeWhole(fn, newPath, out);
}

/*
 * Walks, reads, extends and writes one DICOM data set through the toolkit's integer handles, and
 * turns unexpected statuses into exceptions. The base class holds a handle without freeing it; the
 * file and message classes set it through Define and free it in their destructors, except for an
 * adopted file that its caller keeps. Disk traffic runs through two callbacks during the open and
 * write calls, so the streams can be locals there. Attributes found come back as loaded CVR copies
 * that carry the handle. A full walk takes the count, then GetFirstVR, then GetNextVR for the
 * rest.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "kvdkt/kvdkt.h"

namespace kvdkt {

namespace {

// Joins the two parts without a separator, so a fault text has to bring its own leading ": ".
[[noreturn]] void Throw(const char* method, const std::string& fault) {
    throw CDICOMException(std::string(method) + fault);
}

constexpr std::size_t kReadBlock = 32768;

// One read of one file. Each open has its own buffer, so files may be read on several threads.
struct Reader {
    std::ifstream stream;
    std::unique_ptr<char[]> buffer{new char[kReadBlock]};
};

// Hands the toolkit one block per call, in the reader's own buffer, which the next call
// overwrites. A block is marked last when it comes up short or when peek finds nothing behind it:
// a file of 65536 bytes ends with its second full block, with no empty call after it.
DK_STATUS ReadFileCallback(const char*, void* userInfo, int* size, void** data, int, int* last) {
    auto* reader = static_cast<Reader*>(userInfo);
    if (!reader || !reader->stream.is_open()) return DK_CALLBACK_CANNOT_COMPLY;
    reader->stream.read(reader->buffer.get(), kReadBlock);
    std::streamsize got = reader->stream.gcount();
    *size = static_cast<int>(got);
    *data = reader->buffer.get();
    *last = (got == static_cast<std::streamsize>(kReadBlock) && reader->stream.peek() != std::char_traits<char>::eof()) ? 0 : 1;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS WriteFileCallback(const char*, void* userInfo, int size, void* data, int, int) {
    auto* stream = static_cast<std::ofstream*>(userInfo);
    if (!stream) return DK_CALLBACK_CANNOT_COMPLY;
    stream->write(static_cast<const char*>(data), size);
    // The stream's state is the answer, so a failed write reaches Write as a bad status.
    return *stream ? DK_NORMAL_COMPLETION : DK_CALLBACK_CANNOT_COMPLY;
}

}  // namespace

// The attributes are counted when the count is first asked for: an indexer reads a few dozen of a
// file's attributes and never needs it.
CDICOMObject::CDICOMObject(int id) {
    // An id of zero or below leaves the object undefined, and the attribute calls then throw.
    if (id > 0) {
        id_ = id;
        defined_ = true;
    }
}

void CDICOMObject::Define(int id) {
    // A held handle is not replaced silently, since an owned one would be lost without being
    // freed; Close calls Undefine first for this reason.
    if (defined_) Throw("CDICOMObject::Define", ": Object already defined");
    id_ = id;
    defined_ = true;
    counted_ = false;
}

// Counts by walking. The toolkit keeps the position of the walk, which GetFirstVR and GetNextVR
// use too, so ask for the count before such a walk and not in the middle of one.
void CDICOMObject::CountAttributes() {
    if (!defined_) return;
    std::uint32_t tag = 0;
    DK_VR_CODE vr = DK_VR_UN;
    int count = 0;
    DK_STATUS status = DK_Get_First_Attribute(id_, &tag, &vr, &count);
    if (status == DK_MESSAGE_EMPTY) {
        attributeCount_ = 0;
        counted_ = true;
        return;
    }
    if (status != DK_NORMAL_COMPLETION) {
        Throw("CDICOMObject::CountAttributes", ": Could not determine number of attributes in DICOM file");
    }
    // The first attribute is already fetched: with three in the set, two further calls succeed and
    // the total is 3.
    std::uint32_t total = 1;
    for (;;) {
        status = DK_Get_Next_Attribute(id_, &tag, &vr, &count);
        if (status == DK_NORMAL_COMPLETION) {
            ++total;
            continue;
        }
        if (status == DK_NO_MORE_ATTRIBUTES) {
            attributeCount_ = total;
            counted_ = true;
        }
        return;
    }
}

std::uint32_t CDICOMObject::GetNumberOfAttributes() const {
    if (!defined_) Throw("CDICOMObject::GetNumberOfAttributes", ": Object not defined!");
    // The count is a cache filled on demand, hence the cast in a const method.
    if (!counted_) const_cast<CDICOMObject*>(this)->CountAttributes();
    return attributeCount_;
}

CVR CDICOMObject::GetFirstVR() {
    if (!defined_) Throw("CDICOMObject::GetFirstVR", ": Object not defined!");
    std::uint32_t tag = 0;
    DK_VR_CODE vr = DK_VR_UN;
    int count = 0;
    DK_STATUS status = DK_Get_First_Attribute(id_, &tag, &vr, &count);
    // An empty set is an exception here but a count of 0 in CountAttributes, so callers test the
    // count first.
    if (status == DK_MESSAGE_EMPTY) Throw("CDICOMObject::GetFirstVR", ": Sequence is empty");
    if (status != DK_NORMAL_COMPLETION) Throw("CDICOMObject::GetFirstVR", ": Could not get VR");
    CVR attribute(id_, tag, static_cast<std::uint32_t>(count));
    attribute.LoadTag();
    return attribute;
}

CVR CDICOMObject::GetNextVR() {
    if (!defined_) Throw("CDICOMObject::GetNextVR", ": Object not defined!");
    std::uint32_t tag = 0;
    DK_VR_CODE vr = DK_VR_UN;
    int count = 0;
    // The end of the walk throws like a failure does; a caller stops by the count, after one
    // GetFirstVR and count - 1 calls of this.
    if (DK_Get_Next_Attribute(id_, &tag, &vr, &count) != DK_NORMAL_COMPLETION) {
        Throw("CDICOMObject::GetNextVR", ": Could not get VR");
    }
    CVR attribute(id_, tag, static_cast<std::uint32_t>(count));
    attribute.LoadTag();
    return attribute;
}

CVR CDICOMObject::GetVR(std::uint32_t tag) {
    if (!defined_) Throw("CDICOMObject::GetVR(long)", ": Object not defined!");
    DK_VR_CODE vr = DK_VR_UN;
    int count = 0;
    DK_STATUS status = DK_Get_Attribute_Info(id_, tag, &vr, &count);
    if (status == DK_INVALID_TAG) return CVR();
    if (status != DK_NORMAL_COMPLETION) Throw("CDICOMObject::GetVR(long)", ": Could not obtain attribute info!");
    CVR attribute(id_, tag, static_cast<std::uint32_t>(count));
    // The VR and count just obtained are passed on, which spares LoadTag a second attribute query.
    attribute.LoadTag(vr, count);
    return attribute;
}

CVR CDICOMObject::AddVR(int group, int element, int vr) {
    if (!defined_) Throw("CDICOMObject::AddVR", ": Object not defined!");
    auto g = static_cast<std::uint16_t>(group);
    auto e = static_cast<std::uint16_t>(element);
    // An even group is a standard one and `vr` is not used for it. An odd group is private: it
    // needs a block reserved before the attribute can be added, and the caller's VR is taken.
    if ((g & 1) == 0) {
        DK_STATUS status = DK_Add_Standard_Attribute(id_, (static_cast<std::uint32_t>(g) << 16) | e);
        if (status == DK_TAG_ALREADY_EXISTS) Throw("CDICOMObject::AddVR", ": The dicom file already contains the given tag!");
        if (status == DK_INVALID_TAG) Throw("CDICOMObject::AddVR", ": The tag you have entered is an invalid one!");
        if (status != DK_NORMAL_COMPLETION) Throw("CDICOMObject::AddVR", ": Could not process the given tag!");
    } else {
        DK_STATUS status = DK_Add_Private_Block(id_, "Private", g);
        if (status == DK_TAG_ALREADY_EXISTS) Throw("CDICOMObject::AddVR", ": The DICOM file already contains the group!");
        if (status == DK_INVALID_TAG) Throw("CDICOMObject::AddVR", ": The group you wish to add is an invalid one!");
        if (status != DK_NORMAL_COMPLETION) Throw("CDICOMObject::AddVR", ": Can not process the given private block!");
        // Just the low byte of the element goes to the toolkit, which is told the block by name:
        // 0x1001 is passed as 0x01.
        status = DK_Add_Private_Attribute(id_, "Private", g, static_cast<unsigned char>(e & 0xFF), static_cast<DK_VR_CODE>(vr));
        if (status == DK_TAG_ALREADY_EXISTS) {
            Throw("CDICOMObject::AddVR", ": The DICOM file already contains the given private tag!");
        }
        if (status == DK_INVALID_TAG) Throw("CDICOMObject::AddVR", ": The element you have entered is an invalid one!");
        if (status != DK_NORMAL_COMPLETION) Throw("CDICOMObject::AddVR", ": Could not process the given private tag!");
    }
    // Read back under the full element the caller gave, so the result is a loaded CVR, or an
    // invalid one if nothing stands at that tag.
    return GetVR(g, e);
}

CDICOMFile::~CDICOMFile() {
    if (fileOpen_ && owned_) DK_Free_File(&id_);
}

void CDICOMFile::Open(const std::string& fileName, bool stopBeforePixelData, bool readOBOW) {
    fileName_ = fileName;
    Close();  // a second open replaces the first file
    int file = -1;
    if (DK_Create_Empty_File(&file, fileName.c_str()) != DK_NORMAL_COMPLETION) {
        Throw("CDICOMFile::Open", ": Could not create empty file handle");
    }
    // Lives on the stack for the length of the toolkit's open call, which pulls the blocks through
    // it.
    Reader reader;
    reader.stream.open(fileName, std::ios::binary);
    if (!reader.stream) {
        // Until Define below, the new handle is held by this local alone, so each failure has to
        // free it before throwing.
        DK_Free_File(&file);
        Throw("CDICOMFile::Open", ": Could not open file <" + fileName + ">");
    }
    DK_STATUS status;
    if (stopBeforePixelData) {
        unsigned long offset = 0;
        status = DK_Open_File_Upto_Tag(applicationID_, file, &reader, 0x7FE00000u, &offset, ReadFileCallback);
    } else if (readOBOW) {
        status = DK_Open_File(applicationID_, file, &reader, ReadFileCallback);
    } else {
        status = DK_Open_File_Bypass_OBOW(applicationID_, file, &reader, ReadFileCallback);
    }
    // An uneven data size is tolerated and the file is kept.
    if (status != DK_NORMAL_COMPLETION && status != DK_CALLBACK_DATA_SIZE_UNEVEN) {
        DK_Free_File(&file);
        Undefine();
        // the toolkit's reason follows the wrapper's words: a cut file and a refused syntax differ
        Throw("CDICOMFile::Open", std::string(": Unable to read in DICOM file (") + DK_Read_Failure_Message(status) + ")");
    }
    fileOpen_ = true;
    owned_ = true;
    Define(file);
}

void CDICOMFile::Close() {
    if (!fileOpen_) return;
    if (owned_) DK_Free_File(&id_);
    fileOpen_ = false;
    Undefine();
}

void CDICOMFile::Adopt(int fileID, const std::string& fileName, bool own) {
    // Frees an owned file first, so `fileID` must not be the one this object already owns.
    Close();
    fileName_ = fileName;
    fileOpen_ = true;
    owned_ = own;
    Define(fileID);
}

void CDICOMFile::Write(const std::string& fileName) {
    if (DK_Reset_Filename(id_, fileName.c_str()) != DK_NORMAL_COMPLETION) {
        Throw("CDICOMFile::Write", ": Unable to set filename");
    }
    std::ofstream stream(fileName, std::ios::binary | std::ios::trunc);
    if (!stream) Throw("CDICOMFile::Write", ": Could not open file <" + fileName + ">");
    DK_STATUS status = DK_Write_File(id_, 0, &stream, WriteFileCallback);
    // Closing flushes the buffered bytes and sets the stream's fail state if that goes wrong, so
    // the stream is tested after the close.
    stream.close();
    if (status != DK_NORMAL_COMPLETION || !stream) Throw("CDICOMFile::Write", ": Unable to save to file");
}

namespace {
// State carried between the toolkit's calls of CopyPixels for one value.
struct PixelCopy {
    long capacity;
    long written;
    unsigned char* start;
    unsigned char* position;
};

DK_STATUS CopyPixels(int, std::uint32_t, void* userData, int length, void* data, int first, int) {
    auto* copy = static_cast<PixelCopy*>(userData);
    // Starting over on the first piece keeps the count right whatever the struct held before.
    if (first) {
        copy->written = 0;
        copy->position = copy->start;
    }
    // Tested before the copy, so the buffer is not overrun. With room for 1000 bytes, a piece of
    // 600 is copied and a following one of 500 is refused; GetPixelData then returns false with
    // the first 600 bytes already in the buffer.
    if (copy->capacity < copy->written + length) return DK_CANNOT_COMPLY;
    std::memcpy(copy->position, data, static_cast<std::size_t>(length));
    copy->position += length;
    copy->written += length;
    return DK_NORMAL_COMPLETION;
}
}  // namespace

bool CDICOMFile::GetPixelData(long size, void* buffer) {
    if (!buffer || size == 0) return false;
    PixelCopy copy{size, 0, static_cast<unsigned char*>(buffer), static_cast<unsigned char*>(buffer)};
    // Any toolkit failure gives false, a missing attribute included. On success the number of
    // bytes copied is not reported.
    return DK_Get_Value_To_Function(id_, 0x7FE00010u, &copy, CopyPixels) == DK_NORMAL_COMPLETION;
}

CDICOMMessage::CDICOMMessage() {
    int message = -1;
    if (DK_Open_Empty_Message(&message) != DK_NORMAL_COMPLETION) {
        Throw("CDICOMMessage::CDICOMMessage", ": Failed to open an empty message");
    }
    Define(message);
}

CDICOMMessage::~CDICOMMessage() {
    if (id_ > 0) DK_Free_Message(&id_);
}

}  // namespace kvdkt

/*
 * Moves bytes between files, memory and a window inside one heap block, and opens DICOM files on
 * top of that. The window runs from m_start to m_rear: Append and the file Read fill it, the file
 * Write drains it from the front. PXDICOMFile parses a header through this same buffer, then
 * resizes it to the pixel data and leaves the file open at the first pixel byte, so the header has
 * to be finished before pixels are read. PXMemFile instead exposes a read-only mapping or a
 * borrowed block.
 */
#include "korvia/pixway/PXBuffers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dicora/dicora.h"
#include "korvia/pixway/PXPreprocess.h"

PXBuffer::PXBuffer() {
    m_block = static_cast<uint8_t*>(std::malloc(65536));
    // If malloc fails, size 0 and null pointers remain. Append can still start from that state,
    // because realloc of a null block allocates a new one.
    m_size = m_block ? 65536 : 0;
    m_start = m_rear = m_block;
}

PXBuffer::~PXBuffer() { std::free(m_block); }

// Empties the window whether the block grows or shrinks, so bytes still waiting in it are lost.
// Pointers taken from the buffer earlier become invalid, as realloc may move the block. On failure
// the old block, size and window stay as they were.
PX_STATUS PXBuffer::SetSize(unsigned long size) {
    if (size == 0) return PX_INVALID_PARAMETER;
    auto* block = static_cast<uint8_t*>(std::realloc(m_block, size));
    if (!block) return PX_MEMORY_ERROR;
    m_block = block;
    m_size = size;
    m_start = m_rear = m_block;
    return PX_NORMAL_COMPLETION;
}

// Returns the number of bytes gained, with 0 meaning that the block could not grow. Outside grow
// mode the result is that of the no-argument Write.
unsigned long PXBuffer::NeedSpace() {
    if (m_grow && m_step > 0) {
        // Growing keeps what the window holds.
        unsigned long offset = static_cast<unsigned long>(m_start - m_block), length = GetLength();
        auto* block = static_cast<uint8_t*>(std::realloc(m_block, m_size + m_step));
        if (!block) return 0;
        m_block = block;
        m_size += m_step;
        // The block may have moved, so the window is rebuilt from its saved offset and length, not
        // from the old pointers.
        m_start = m_block + offset;
        m_rear = m_start + length;
        return m_step;
    }
    return Write();
}

// Copies the bytes behind the window, enlarging the block when its tail is too short. Space
// already consumed in front of m_start is not reclaimed here.
PX_STATUS PXBuffer::Append(const void* bytes, unsigned long length) {
    while (static_cast<unsigned long>(m_block + m_size - m_rear) < length) {
        unsigned long step = m_step;
        // The step at least doubles the block and covers the whole request, so one successful pass
        // is enough. With 65536 bytes and m_rear at 60000, appending 10000 finds a tail of 5536,
        // grows to 131072 and then has 71072 free. Grow mode and step are borrowed for this call
        // and put back, even when growing fails.
        m_step = std::max(m_size, length);
        bool grow = m_grow;
        m_grow = true;
        unsigned long grown = NeedSpace();
        m_grow = grow;
        m_step = step;
        if (!grown) return PX_MEMORY_ERROR;
    }
    // With nothing to copy, both pointers may be null, which memcpy does not permit.
    if (length) std::memcpy(m_rear, bytes, length);
    m_rear += length;
    return PX_NORMAL_COMPLETION;
}

// Leaves the same empty state as a failed construction, so a later Append or SetSize allocates
// afresh.
void PXDataBuffer::ReleaseDataBuffer() {
    std::free(m_block);
    m_block = m_start = m_rear = nullptr;
    m_size = 0;
}

PXFile::~PXFile() {
    if (m_file) Close();
}

PX_STATUS PXFile::Create(const char* path) {
    if (m_file) Close();
    m_file = std::fopen(path, "wb");
    if (!m_file) {
        theLog.LogError("PXFile::Create", "Unable to create file %s: (%d)%s", path, errno, std::strerror(errno));
        return PX_OPEN_FILE_ERROR;
    }
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXFile::Open(const char* path) {
    if (m_file) Close();
    m_file = std::fopen(path, "rb");
    if (!m_file) {
        theLog.LogError("PXFile::Open", "Unable to open file %s: (%d)%s", path, errno, std::strerror(errno));
        return PX_OPEN_FILE_ERROR;
    }
    return PX_NORMAL_COMPLETION;
}

// Replaces the window with the next bytes of the file; whatever it still held is overwritten. The
// error code travels in the same return value as the byte count, so compare with
// PX_INVALID_PARAMETER before using the result. A count below the one asked for means end of file
// or a read error.
unsigned long PXFile::Read(unsigned long count) {
    if (!m_file || count > m_size) return static_cast<unsigned long>(PX_INVALID_PARAMETER);
    size_t got = std::fread(m_block, 1, count, m_file);
    m_start = m_block;
    m_rear = m_block + got;
    return got;
}

// Writes from the front of the window and keeps what fwrite did not take, so a caller can try
// again with the rest.
unsigned long PXFile::Write(unsigned long count) {
    if (!m_file || count > GetLength()) return static_cast<unsigned long>(PX_INVALID_PARAMETER);
    size_t written = std::fwrite(m_start, 1, count, m_file);
    m_start += written;
    // Once drained, the window returns to the start of the block and the full size is available
    // again.
    if (m_start == m_rear) m_start = m_rear = m_block;
    return written;
}

// Tries fclose even after a failed flush, so that the handle is released in both cases. Without an
// open file it succeeds and does nothing.
PX_STATUS PXFile::Close() {
    if (!m_file) return PX_NORMAL_COMPLETION;
    PX_STATUS status = PX_NORMAL_COMPLETION;
    if (std::fflush(m_file) != 0) {
        theLog.LogError("PXFile::Close", "Unable to flush file: (%d)%s.", errno, std::strerror(errno));
        status = PX_CLOSE_FILE_ERROR;
    }
    if (std::fclose(m_file) != 0) {
        theLog.LogError("PXFile::Close", "Unable to close file: (%d)%s", errno, std::strerror(errno));
        status = PX_CLOSE_FILE_ERROR;
    }
    // Cleared on failure too: after fclose the stream must not be used again, whatever fclose
    // returned.
    m_file = nullptr;
    return status;
}

// Maps part of a file for reading; length 0 means everything from offset to the end. An earlier
// mapping is closed first, so it is gone even when the new file fails to open.
PX_STATUS PXMemFile::OpenFile(const char* path, unsigned long offset, unsigned long length) {
    const char* fn = "PXMemFile::OpenFile";
    CloseFile();
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        theLog.LogError(fn, "Unable to open file %s : (%lu)%s", path, static_cast<unsigned long>(errno),
                        std::strerror(errno));
        return PX_OPEN_FILE_ERROR;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        theLog.LogError(fn, "Unable to get the size of the file %s: %lu", path, static_cast<unsigned long>(errno));
        ::close(fd);
        return PX_OPEN_FILE_ERROR;
    }
    m_fileSize = static_cast<unsigned long>(info.st_size);
    if (offset > m_fileSize || (length && offset + length > m_fileSize)) {
        theLog.LogError(fn, "Unable to map view of file %s: %lu", path, static_cast<unsigned long>(EINVAL));
        ::close(fd);
        return PX_OPEN_FILE_ERROR;
    }
    m_mapped = length ? length : m_fileSize - offset;
    // mmap wants a page-aligned offset; the view starts at the page and the data at the offset.
    unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    // With a page of 4096, offset 5000 and length 100, the view starts at 4096 and is 904 + 100 =
    // 1004 bytes long, and m_data points 904 bytes into it.
    unsigned long aligned = offset / page * page;
    m_viewLength = m_mapped + (offset - aligned);
    // mmap refuses a length of zero, so an empty range succeeds without a mapping and with a
    // pointer that is not null. There are no bytes to read behind it.
    if (m_viewLength == 0) {
        ::close(fd);
        m_data = reinterpret_cast<const uint8_t*>("");
        m_ownsFile = false;
        return PX_NORMAL_COMPLETION;
    }
    void* view = mmap(nullptr, m_viewLength, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(aligned));
    ::close(fd);
    if (view == MAP_FAILED) {
        theLog.LogError(fn, "Unable to map view of file %s: %lu", path, static_cast<unsigned long>(errno));
        // The size was set before the mapping was tried and must not outlive the failure.
        m_mapped = 0;
        return PX_OPEN_FILE_ERROR;
    }
    m_view = view;
    m_data = static_cast<const uint8_t*>(view) + (offset - aligned);
    m_ownsFile = true;
    return PX_NORMAL_COMPLETION;
}

// Borrows the caller's block without copying it: the block has to outlive its use here, and
// CloseFile will not free it.
void PXMemFile::MapPixelBuffer(const uint8_t* block, unsigned long size) {
    CloseFile();
    m_data = block;
    m_mapped = size;
    m_ownsFile = false;
}

void PXMemFile::CloseFile() {
    // Unmapping needs the page-aligned start and full view length, not m_data and m_mapped, which
    // describe only the part asked for.
    if (m_ownsFile && m_view && munmap(m_view, m_viewLength) != 0)
        theLog.LogError("PXMemFile::CloseFile", "Unable to unmap view of memory file: %lu.",
                        static_cast<unsigned long>(errno));
    m_view = nullptr;
    m_data = nullptr;
    m_mapped = 0;
    m_ownsFile = false;
}

// The prefix covers MONOCHROME1 and MONOCHROME2. Palette images count as grayscale because they
// too have one sample per pixel. The second comparison is exact, which is why ReadHeaderInfo
// strips trailing blanks first.
bool PXImage::IsGrayscale() const {
    return std::strncmp(m_photometric, "MONOCHROME", 10) == 0 || std::strcmp(m_photometric, "PALETTE COLOR") == 0;
}

void PXImage::SetGeometry(uint32_t width, uint32_t height, uint16_t bitsAllocated, uint16_t bitsStored,
                          uint16_t samplesPerPixel, uint16_t planar, const char* photometric) {
    m_width = width;
    m_height = height;
    m_bitsAllocated = bitsAllocated;
    m_bitsStored = bitsStored;
    m_samplesPerPixel = samplesPerPixel;
    m_planar = planar;
    std::snprintf(m_photometric, sizeof m_photometric, "%s", photometric ? photometric : "");
}

// ---- DICOM files ------------------------------------------------------------------------------

bool PXFile::Seek(unsigned long offset) {
    return m_file && std::fseek(m_file, static_cast<long>(offset), SEEK_SET) == 0;
}

namespace {

constexpr uint32_t kPixelDataTag = 0x7FE00010;
constexpr uint32_t kIconImageSequenceTag = 0x00880200;

struct PixelLocation {
    unsigned long offset = 0, length = 0;
    bool found = false;
};

// Notes where the pixel data lie instead of reading them.
DK_STATUS notePixelData(int, uint32_t, void* user, int request, uint32_t* length, void** data, int, int*) {
    auto* where = static_cast<PixelLocation*>(user);
    // Other requests and incomplete arguments are accepted without a note, leaving found false.
    if (request == DK_PROVIDING_OFFSET && data && *data && length) {
        where->offset = static_cast<unsigned long>(*static_cast<uint64_t*>(*data));
        where->length = *length;
        where->found = true;
    }
    return DK_NORMAL_COMPLETION;
}

// The file in pieces of the buffer's size.
struct FileReader {
    PXFile* file;
};

// Hands the parser the buffer itself, so a piece is valid only until the next read. A short piece
// marks the end: a file of exactly two buffer sizes gives two full pieces, and a third call would
// return 0 bytes with last set.
DK_STATUS readPiece(const char*, void* user, int* size, void** block, int, int* last) {
    PXFile* file = static_cast<FileReader*>(user)->file;
    unsigned long got = file->Read();
    if (got == static_cast<unsigned long>(PX_INVALID_PARAMETER)) return DK_CALLBACK_CANNOT_COMPLY;
    *size = static_cast<int>(got);
    *block = file->GetStart();
    *last = got < file->GetSize() ? 1 : 0;
    return DK_NORMAL_COMPLETION;
}

bool readInt(int message, uint32_t tag, int* value) {
    return DK_Get_Value_To_Int(message, tag, value) == DK_NORMAL_COMPLETION;
}

}  // namespace

// The caller's variable carries the registration between objects: -1 means none yet, and a
// successful registration is stored there for the next object to reuse. The destructor does not
// undo it; that is left to ReleaseApp.
PXDICOMFile::PXDICOMFile(const char* applicationTitle, int* applicationID) {
    if (!applicationID) return;
    if (*applicationID == -1) {
        DK_STATUS s = DK_Register_Application(applicationID, applicationTitle ? applicationTitle : "PIXWAY");
        if (s != DK_NORMAL_COMPLETION) {
            theLog.LogError("SetLocalAppID", "DK_Register_Application failed: (%d)%s.", s, DK_Error_Message(s));
            *applicationID = -1;
        }
    }
    m_applicationID = *applicationID;
}

PXDICOMFile::~PXDICOMFile() { freeMessage(); }

void PXDICOMFile::freeMessage() {
    if (m_message != -1) DK_Free_Message(&m_message);
    m_message = -1;
}

void PXDICOMFile::ReleaseApp(int* applicationID) {
    if (!applicationID || *applicationID == -1) return;
    // The id is kept because the variable is overwritten before it is compared with this object's
    // own.
    int released = *applicationID;
    DK_Release_Application(applicationID);
    *applicationID = -1;
    if (released == m_applicationID) m_applicationID = -1;
}

// Falls back to the toolkit's application when this object was given none or its registration
// failed.
int PXDICOMFile::GetAppID() const { return m_applicationID != -1 ? m_applicationID : PXToolkit::m_ApplicationID; }

// Parses the header into m_message, which this object then owns, and records where the pixel data
// lie. The file is closed again afterwards; openPixels opens it anew.
PX_STATUS PXDICOMFile::readHeader(const char* path) {
    const char* fn = "PXDICOMFile::Open";
    freeMessage();
    m_pixelOffset = m_pixelLength = 0;
    m_pixelLengthKnown = false;
    int app = GetAppID();
    PixelLocation where;
    // The callback gets the address of a local variable, so it must be released on each path out
    // of this function.
    DK_STATUS s = DK_Register_Callback_Function(app, kPixelDataTag, &where, notePixelData);
    if (s != DK_NORMAL_COMPLETION) {
        theLog.LogError(fn, "DK_Register_Callback_Function failed: %s", DK_Error_Message(s));
        return PX_DICOM_ERROR;
    }
    int file = -1;
    s = DK_Create_Empty_File(&file, path);
    if (s != DK_NORMAL_COMPLETION) {
        theLog.LogError(fn, "DK_Create_Empty_File failed: %s", DK_Error_Message(s));
        DK_Release_Callback_Function(app, kPixelDataTag);
        return PX_DICOM_ERROR;
    }
    PX_STATUS status = PXFile::Open(path);
    if (status == PX_NORMAL_COMPLETION) {
        FileReader reader{this};
        s = DK_Open_File_Bypass_OBOW(app, file, &reader, readPiece);
        PXFile::Close();
        if (s != DK_NORMAL_COMPLETION) {
            theLog.LogError(fn, "DK_Open_File_Bypass_OBOW failed: %s", DK_Read_Failure_Message(s));
            status = PX_DICOM_ERROR;
        }
    }
    DK_Release_Callback_Function(app, kPixelDataTag);
    if (status != PX_NORMAL_COMPLETION) {
        DK_Free_File(&file);
        return status;
    }
    m_message = file;
    DK_Set_Value_To_Empty(m_message, kIconImageSequenceTag);
    PXPreprocessFile::RemovePrivateTags(m_message);
    // A length found in the file takes precedence: ReadHeaderInfo computes one from the geometry
    // only while m_pixelLengthKnown is false.
    if (where.found) {
        m_pixelOffset = where.offset;
        m_pixelLength = where.length;
        m_pixelLengthKnown = true;
    }
    return PX_NORMAL_COMPLETION;
}

// On success the file is open at the first pixel byte and the buffer can hold all pixel data, so
// the caller goes on with Read. Needs m_pixelLength from the header step.
PX_STATUS PXDICOMFile::openPixels(const char* path, unsigned long offset) {
    const char* fn = "PXDICOMFile::Open";
    // The buffer is sized to the pixel data: a length the file cannot hold is refused first.
    struct stat info {};
    if (::stat(path, &info) != 0 || static_cast<unsigned long long>(info.st_size) < offset + m_pixelLength) {
        theLog.LogError(fn, "PXFile::Open failed for file %s: (%d)%s.", path, PX_OPEN_FILE_ERROR,
                        PXToolkit::ErrorMessage(PX_OPEN_FILE_ERROR));
        return PX_OPEN_FILE_ERROR;
    }
    // SetSize rejects 0, so missing pixel data still get a buffer of one byte.
    PX_STATUS status = SetSize(m_pixelLength ? m_pixelLength : 1);
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "SetSize failed: (%d)%s.", status, PXToolkit::ErrorMessage(status));
        return status;
    }
    status = PXFile::Open(path);
    if (status == PX_NORMAL_COMPLETION && !Seek(offset)) status = PX_OPEN_FILE_ERROR;
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "PXFile::Open failed for file %s: (%d)%s.", path, status, PXToolkit::ErrorMessage(status));
        PXFile::Close();
        return status;
    }
    return PX_NORMAL_COMPLETION;
}

PX_STATUS PXDICOMFile::Open(const char* path, PXImage* image) { return Open(path, path, image); }

PX_STATUS PXDICOMFile::Open(const char* path, const char* pixelPath, PXImage* image) {
    const char* fn = "PXDICOMFile::Open";
    if (!path || !pixelPath || !image) return PX_NULL_PARAMETER;
    PX_STATUS status = readHeader(path);
    if (status != PX_NORMAL_COMPLETION) return status;
    if ((status = ReadHeaderInfo(image)) != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "ReadHeaderInfo failed: (%d)%s.", status, PXToolkit::ErrorMessage(status));
        return status;
    }
    // Within one file the pixels start at the recorded offset; a separate pixel file is read from
    // its first byte.
    bool samePath = std::strcmp(path, pixelPath) == 0;
    return openPixels(pixelPath, samePath ? m_pixelOffset : 0);
}

// Reads the header from one file and raw pixels from another. No pixel position is recorded on
// this route, so the pixel length comes from the geometry alone.
PX_STATUS PXDICOMFile::OpenStream(const char* streamPath, const char* rawPath, PXImage* image) {
    const char* fn = "PXDICOMFile::OpenStream";
    if (!streamPath || !rawPath || !image) return PX_NULL_PARAMETER;
    freeMessage();
    m_pixelOffset = m_pixelLength = 0;
    m_pixelLengthKnown = false;
    m_streamPath = streamPath;
    PXMemFile mapped;
    if (mapped.OpenFile(streamPath, 0, 0) != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Unable to open file: %s", streamPath);
        return PX_OPEN_FILE_ERROR;
    }
    PXPreprocessFile header(m_applicationID);
    if (header.ReadStream(mapped.GetBuffer(), mapped.GetSize()) != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "DK_Stream_To_Message failed: %s", PXToolkit::ErrorMessage(PX_DICOM_ERROR));
        return PX_DICOM_ERROR;
    }
    // The message is only lent to this object so that ReadHeaderInfo can use it. It has to be
    // given back before any return, or freeMessage would free it a second time.
    m_message = header.m_message;
    PX_STATUS status = ReadHeaderInfo(image);
    m_message = -1;  // the header object frees it
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "ReadHeaderInfo failed: (%d)%s.", status, PXToolkit::ErrorMessage(status));
        return status;
    }
    return openPixels(rawPath, 0);
}

// Fills the image from m_message and derives frame size and, if needed, pixel length. Any missing
// required attribute gives PX_DICOM_ERROR. The image is filled before the size checks, so it may
// have changed even when an error is returned.
PX_STATUS PXDICOMFile::ReadHeaderInfo(PXImage* image) {
    int rows = 0, columns = 0, allocated = 0, stored = 0, samples = 0, representation = 0;
    char photometric[65] = "";
    if (!readInt(m_message, 0x00280010, &rows) || !readInt(m_message, 0x00280011, &columns) ||
        !readInt(m_message, 0x00280100, &allocated) || !readInt(m_message, 0x00280101, &stored) ||
        !readInt(m_message, 0x00280002, &samples) ||
        DK_Get_Value_To_String(m_message, 0x00280004, sizeof photometric, photometric) != DK_NORMAL_COMPLETION ||
        !readInt(m_message, 0x00280103, &representation))
        return PX_DICOM_ERROR;
    if (rows <= 0 || columns <= 0 || allocated <= 0 || allocated > 32 || samples <= 0 || samples > 4) return PX_DICOM_ERROR;
    // These two attributes are optional: absent ones read as 0, and 0 frames is counted as one
    // frame in the size below.
    int planar = 0, frames = 0;
    if (!readInt(m_message, 0x00280006, &planar)) planar = 0;
    if (!readInt(m_message, 0x00280008, &frames) || frames < 0) frames = 0;
    // Trailing blanks pad the code string.
    std::size_t end = std::strlen(photometric);
    while (end > 0 && photometric[end - 1] == ' ') photometric[--end] = 0;
    image->SetGeometry(static_cast<uint32_t>(columns), static_cast<uint32_t>(rows), static_cast<uint16_t>(allocated),
                       static_cast<uint16_t>(stored), static_cast<uint16_t>(samples), static_cast<uint16_t>(planar),
                       photometric);
    image->m_pixelRepresentation = static_cast<uint16_t>(representation);
    image->m_frames = static_cast<uint32_t>(frames);
    // 512 x 512 with 16 bits and one sample gives 2 x 1 x 512 x 512 = 524288 bytes; ten frames
    // make 5242880.
    unsigned long long frameSize = static_cast<unsigned long long>(allocated > 8 ? 2 : 1) * static_cast<unsigned>(samples) *
                                   static_cast<unsigned>(columns) * static_cast<unsigned>(rows);
    if (frameSize > 0xFFFFFFFFull) return PX_DICOM_ERROR;
    m_frameSize = static_cast<unsigned long>(frameSize);
    if (!m_pixelLengthKnown) {
        // The frame size fits 32 bits here and the frame count 31, so the 64-bit product cannot
        // wrap before it is checked.
        unsigned long long total = frameSize * static_cast<unsigned>(frames ? frames : 1);
        if (total > 0xFFFFFFFFull) return PX_DICOM_ERROR;
        m_pixelLength = static_cast<unsigned long>(total);
    }
    return PX_NORMAL_COMPLETION;
}

#include "korvia/pixway/PXBuffers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

PXBuffer::PXBuffer() {
    m_block = static_cast<uint8_t*>(std::malloc(65536));
    m_size = m_block ? 65536 : 0;
    m_start = m_rear = m_block;
}

PXBuffer::~PXBuffer() { std::free(m_block); }

PX_STATUS PXBuffer::SetSize(unsigned long size) {
    if (size == 0) return PX_INVALID_PARAMETER;
    auto* block = static_cast<uint8_t*>(std::realloc(m_block, size));
    if (!block) return PX_MEMORY_ERROR;
    m_block = block;
    m_size = size;
    m_start = m_rear = m_block;
    return PX_NORMAL_COMPLETION;
}

unsigned long PXBuffer::NeedSpace() {
    if (m_grow && m_step > 0) {
        // Growing keeps what the window holds.
        unsigned long offset = static_cast<unsigned long>(m_start - m_block), length = GetLength();
        auto* block = static_cast<uint8_t*>(std::realloc(m_block, m_size + m_step));
        if (!block) return 0;
        m_block = block;
        m_size += m_step;
        m_start = m_block + offset;
        m_rear = m_start + length;
        return m_step;
    }
    return Write();
}

PX_STATUS PXBuffer::Append(const void* bytes, unsigned long length) {
    while (static_cast<unsigned long>(m_block + m_size - m_rear) < length) {
        unsigned long step = m_step;
        m_step = std::max(m_size, length);
        bool grow = m_grow;
        m_grow = true;
        unsigned long grown = NeedSpace();
        m_grow = grow;
        m_step = step;
        if (!grown) return PX_MEMORY_ERROR;
    }
    if (length) std::memcpy(m_rear, bytes, length);
    m_rear += length;
    return PX_NORMAL_COMPLETION;
}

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

unsigned long PXFile::Read(unsigned long count) {
    if (!m_file || count > m_size) return static_cast<unsigned long>(PX_INVALID_PARAMETER);
    size_t got = std::fread(m_block, 1, count, m_file);
    m_start = m_block;
    m_rear = m_block + got;
    return got;
}

unsigned long PXFile::Write(unsigned long count) {
    if (!m_file || count > GetLength()) return static_cast<unsigned long>(PX_INVALID_PARAMETER);
    size_t written = std::fwrite(m_start, 1, count, m_file);
    m_start += written;
    if (m_start == m_rear) m_start = m_rear = m_block;
    return written;
}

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
    m_file = nullptr;
    return status;
}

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
    unsigned long aligned = offset / page * page;
    m_viewLength = m_mapped + (offset - aligned);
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
        m_mapped = 0;
        return PX_OPEN_FILE_ERROR;
    }
    m_view = view;
    m_data = static_cast<const uint8_t*>(view) + (offset - aligned);
    m_ownsFile = true;
    return PX_NORMAL_COMPLETION;
}

void PXMemFile::MapPixelBuffer(const uint8_t* block, unsigned long size) {
    CloseFile();
    m_data = block;
    m_mapped = size;
    m_ownsFile = false;
}

void PXMemFile::CloseFile() {
    if (m_ownsFile && m_view && munmap(m_view, m_viewLength) != 0)
        theLog.LogError("PXMemFile::CloseFile", "Unable to unmap view of memory file: %lu.",
                        static_cast<unsigned long>(errno));
    m_view = nullptr;
    m_data = nullptr;
    m_mapped = 0;
    m_ownsFile = false;
}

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

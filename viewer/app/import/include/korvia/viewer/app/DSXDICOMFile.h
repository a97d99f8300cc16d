// One DICOM file object of the toolkit: opened from disk (whole, or up to the pixel data),
// attributes read and written as text (several values joined by backslashes), written back to
// a file. Small result codes; every failure is logged in the DICOM category. Each object has
// its own streams, so several objects may read and write at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace korvia::viewer::app {

// A scratch buffer with a small inline area for the common short values.
class SmartBuffer {
public:
    SmartBuffer() = default;
    SmartBuffer(const SmartBuffer&) = delete;
    SmartBuffer& operator=(const SmartBuffer&) = delete;
    virtual ~SmartBuffer() { Free(); }
    static constexpr std::size_t kInline = 256;
    // The inline area up to kInline bytes while there is no heap block; the heap block when it
    // is large enough; else a new heap block of exactly `size` bytes.
    char* Get(std::size_t size);
    void Free();
    bool OnHeap() const { return heap_ != nullptr; }

private:
    char inline_[kInline] = {};
    char* heap_ = nullptr;
    std::size_t heapSize_ = 0;
};

class DSXDICOMFile {
public:
    explicit DSXDICOMFile(int applicationID) : applicationID_(applicationID) {}
    DSXDICOMFile(const DSXDICOMFile&) = delete;
    DSXDICOMFile& operator=(const DSXDICOMFile&) = delete;
    ~DSXDICOMFile() { Reset(); }

    void Reset();
    // 0; 1 the file cannot be opened or read; 16 no file object; 17 the toolkit could not read it.
    int Open(const std::string& fileName, bool wholeFile);
    // 0; 1 value too large, 2 null parameter, 3 VR incompatible, 4 no such tag, 5 bad object,
    // 6 null value, 7 no value yet, 11 no file object or any other failure.
    int GetTagValue(std::uint16_t group, std::uint16_t element, std::string& value);
    int SetTagValue(std::uint16_t group, std::uint16_t element, const std::string& value);
    // 0; 2 no file object; 24 the name could not be set; 23 the file could not be written.
    int StoreToDisk(const std::string& fileName);

    int FileID() const { return fileID_; }

    // The toolkit's reading and writing callbacks (user data: the object); toolkit statuses.
    static int MediaToFile(const char* name, void* self, int* size, void** block, int first, int* last);
    static int FileToMedia(const char* name, void* self, int size, void* block, int first, int last);

private:
    std::string fileName_, outputName_;
    int applicationID_;
    int fileID_ = -1;
    std::FILE* input_ = nullptr;
    std::FILE* output_ = nullptr;
    std::unique_ptr<unsigned char[]> readBuffer_;
};

}  // namespace korvia::viewer::app

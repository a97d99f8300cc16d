// One frame of a stored DICOM file: the attributes up to the pixel data parsed by the toolkit,
// the image parameters, and the pixels of one frame read straight from the file (uncompressed,
// RLE, the JPEG family, JPEG 2000), signed samples made unsigned. Shared by the local data
// source and the collaboration process; each maps the status to its own codes and writes the
// lines it is handed to its own log. One thread at a time; objects are independent.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dicora/dicora.h"

namespace korvia::frames {

// The numbers are the ones stored and answered by the callers' own status tables.
enum class ReadStatus : int {
    Ok = 0,
    CannotOpen = 1,  // the file cannot be opened for reading
    FileNotOpen = 2,
    InvalidImageParams = 3,
    NullOutput = 4,
    BadPixelData = 5,
    InvalidFrame = 6,
    SyntaxNotSupported = 7,
    PhotometricNotSupported = 8,
    BufferTooSmall = 9,
    NullPointer = 10,
    IncompatibleVr = 11,
    InvalidTag = 12,
    InvalidMessageId = 13,
    NullValue = 14,
    EmptyValue = 15,
    CreateFileFailed = 16,
    HeaderParseFailed = 17,
    UnknownSyntax = 20,
    BadCompressedData = 25,
};

enum Compression : int {
    COMPRESSION_NONE = 0,
    COMPRESSION_JPEG_LOSSLESS = 1,
    COMPRESSION_JPEG_BASELINE = 2,
    COMPRESSION_JPEG_EXTENDED = 3,
    COMPRESSION_RLE = 4,
    COMPRESSION_J2K_LOSSLESS = 124,
    COMPRESSION_J2K = 125,
};

// A scratch buffer that needs no heap block for up to 256 bytes.
class SmartBuffer {
public:
    char* Get(std::size_t n);
    std::size_t GetSize() const { return heap_ ? heapSize_ : sizeof inline_; }
    void Reset() {
        heap_.reset();
        heapSize_ = 0;
    }

private:
    char inline_[256] = {};
    std::unique_ptr<char[]> heap_;
    std::size_t heapSize_ = 0;
};

struct ReaderOptions {
    int applicationId = -1;
    // Each log line, already formatted; lines start with `logName` and the operation.
    std::function<void(const std::string&)> log;
    std::string logName = "FrameReader";
    // When set, parameters that cannot be read are read once more from a freshly opened header
    // after this pause (a file still being written); when empty the first failure stands.
    std::function<void()> retryPause;
};

class FrameReader {
public:
    explicit FrameReader(ReaderOptions options);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    const std::string& Path() const { return path_; }
    int FileId() const { return fileId_; }
    bool IsOpen() const { return fileId_ != -1; }
    ReadStatus Sticky() const { return sticky_; }

    void Initialize();
    ReadStatus Open(const char* path, bool wholeFile);
    // What was wrong with the file when the last Open could not read its data ("" otherwise).
    const std::string& ReadFailure() const { return readFailure_; }
    ReadStatus GetTagToString(int itemId, unsigned long tag, std::string& value);
    ReadStatus GetImageParams();
    ReadStatus GetImageSize(int& size);
    ReadStatus GetTransferSyntax(int& transferSyntax);
    ReadStatus GetCompressionType(int transferSyntax, int& compressionType, bool& lossy);
    static bool SyntaxIsCompressed(int transferSyntax);
    // One frame into a new[] buffer the caller owns. A decoder that gives less than a frame
    // answers BadCompressedData, and so does every later load of this object.
    ReadStatus LoadPixelData(void** pixelData, int frame, double& compressionRatio, bool& lossy);

    int Rows() const { return rows_; }
    int Columns() const { return columns_; }
    int BitsAllocated() const { return bitsAllocated_; }
    int BitsStored() const { return bitsStored_; }
    int SamplesPerPixel() const { return samplesPerPixel_; }
    int HighBit() const { return highBit_; }
    int PlanarConfiguration() const { return planarConfiguration_; }
    int PixelRepresentation() const { return pixelRepresentation_; }
    const std::string& Photometric() const { return photometric_; }
    // The photometric interpretation of the frames LoadPixelData delivers: "RGB" where the decoder
    // turned the file's YCbCr into RGB (lossy JPEG, JPEG 2000 with its colour transform),
    // "YBR_FULL" for an uncompressed YBR_FULL_422 file (its chroma repeated for both pixels of a
    // pair), else the file's own.
    std::string DeliveredPhotometric() const;
    const std::string& Modality() const { return modality_; }
    double AspectHorizontal() const { return aspectHorizontal_; }
    double AspectVertical() const { return aspectVertical_; }
    double AspectRatio() const { return aspectRatio_; }
    double RescaleSlope() const { return rescaleSlope_; }
    double RescaleIntercept() const { return rescaleIntercept_; }
    bool HasWindow() const { return hasWindowCenter_ && hasWindowWidth_; }
    float WindowCenter() const { return windowCenter_; }
    float WindowWidth() const { return windowWidth_; }

private:
    ReadStatus ParametersFirst();
    bool Ybr422() const;  // an uncompressed YBR_FULL_422 file
    ReadStatus LoadUncompressed(std::FILE* file, void** pixelData, int frame, int transferSyntax);
    ReadStatus LoadCompressed(std::FILE* file, void** pixelData, int frame, int transferSyntax, double& ratio, bool& lossy);
    std::vector<std::uint8_t> DecompressFrame(const std::vector<std::uint8_t>& data, int compression) const;
    void ConvertToUnsigned(void* pixelData);
    void FreeFileObject();
    void Log(const char* operation, const char* format, ...) __attribute__((format(printf, 3, 4)));
    static DK_STATUS MediaToFile(const char* fileName, void* user, int* size, void** data, int first, int* last);

    ReaderOptions options_;
    std::string path_;
    std::string readFailure_;
    long pixelDataOffset_ = 0;
    int fileId_ = -1;
    std::FILE* stream_ = nullptr;
    std::unique_ptr<char[]> readBuffer_;
    int frameSize_ = -1;
    int transferSyntax_ = 0;
    bool parametersRead_ = false;
    int rows_ = 0, columns_ = 0, bitsAllocated_ = 0, bitsStored_ = 0, samplesPerPixel_ = 0, highBit_ = 0,
        planarConfiguration_ = 0, pixelRepresentation_ = 0;
    std::string photometric_, modality_;
    double aspectHorizontal_ = 1.0, aspectVertical_ = 1.0, aspectRatio_ = 1.0;
    double rescaleSlope_ = 1.0, rescaleIntercept_ = 0.0;
    bool hasWindowCenter_ = false, hasWindowWidth_ = false;
    float windowCenter_ = 0, windowWidth_ = 0;
    ReadStatus sticky_ = ReadStatus::Ok;
};

}  // namespace korvia::frames

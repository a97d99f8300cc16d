// One DICOM file of the local image store: its attributes up to the pixel data read through the
// toolkit, and the pixel data of one frame read straight from the file (uncompressed, RLE, the
// JPEG family, JPEG 2000). Not safe for two threads at once; different objects are independent.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dicora/dicora.h"
#include "korvia/frames/DsxStatus.h"
#include "korvia/frames/FrameReader.h"
#include "korvia/dsx/DSXHeader.h"

namespace korvia::dsxnet {

using enum frames::DSX_STATUS;

inline std::string StatusText(int status) { return frames::DsxStatusText(status); }

using frames::SmartBuffer;
using frames::COMPRESSION_NONE;
using frames::COMPRESSION_JPEG_LOSSLESS;
using frames::COMPRESSION_JPEG_BASELINE;
using frames::COMPRESSION_JPEG_EXTENDED;
using frames::COMPRESSION_RLE;
using frames::COMPRESSION_J2K_LOSSLESS;
using frames::COMPRESSION_J2K;

// The plug-in's face of the shared frame reader: its status codes, its log category, and the
// raw-value and sequence reads of the header object.
class DSXDICOMFile {
public:
    explicit DSXDICOMFile(int applicationId);
    ~DSXDICOMFile();
    DSXDICOMFile(const DSXDICOMFile&) = delete;
    DSXDICOMFile& operator=(const DSXDICOMFile&) = delete;

    // The path stays the first member: the viewer reads it as the image's file name.
    const std::string& Path() const { return path_; }
    int FileId() const { return reader_.FileId(); }
    bool IsOpen() const { return reader_.IsOpen(); }

    void Initialize();
    int Open(const char* path, bool loadPixelData);
    const std::string& ReadFailure() const { return reader_.ReadFailure(); }
    int GetTagToString(int itemId, unsigned long tag, std::string& value);
    int GetTagToBuffer(int itemId, unsigned long tag, void* buffer, int* size);
    // Header status codes.
    int GetFirstSequenceItem(int parentId, unsigned long tag, int* itemId);
    int GetNextSequenceItem(int parentId, unsigned long tag, int* itemId);
    static int ToHeaderStatus(int status);
    static int ToStatus(frames::ReadStatus status) { return frames::DsxStatusOf(status); }

    int GetImageParams();
    int GetImageSize(int& size);
    int GetTransferSyntax(int& transferSyntax);
    int GetCompressionType(int transferSyntax, int& compressionType, bool& lossy);
    static bool SyntaxIsCompressed(int transferSyntax) { return frames::FrameReader::SyntaxIsCompressed(transferSyntax); }
    // One frame into a new[] buffer the caller owns. Throws std::runtime_error when the decoder
    // returns less than a frame (and every later load of this file then fails with 25).
    int LoadPixelData(void** pixelData, int frame, int& planarConfiguration, double& compressionRatio, bool& lossy);

    int Rows() const { return reader_.Rows(); }
    int Columns() const { return reader_.Columns(); }
    int BitsAllocated() const { return reader_.BitsAllocated(); }
    int SamplesPerPixel() const { return reader_.SamplesPerPixel(); }
    const std::string& Photometric() const { return reader_.Photometric(); }
    std::string DeliveredPhotometric() const { return reader_.DeliveredPhotometric(); }

private:
    std::string path_;
    frames::FrameReader reader_;
    struct SequenceItems {
        std::vector<int> ids;
        std::size_t cursor = 0;
    };
    std::map<std::string, SequenceItems> walks_;
};

}  // namespace korvia::dsxnet

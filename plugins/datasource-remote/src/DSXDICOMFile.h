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
#include "korvia/frames/FrameReader.h"
#include "korvia/dsx/DSXHeader.h"

namespace korvia::dsxnet {

enum DSX_STATUS : int {
    DSX_STATUS_SUCCESS = 0,
    DSX_STATUS_ERROR = 1,
    DSX_STATUS_FILE_NOT_OPEN = 2,
    DSX_STATUS_INVALID_IMAGE_PARAMS = 3,
    DSX_STATUS_NULL_PARAM = 4,
    DSX_STATUS_BAD_PIXEL_DATA = 5,
    DSX_STATUS_INVALID_FRAME = 6,
    DSX_STATUS_TRANSFER_SYNTAX_NOT_SUPORTED = 7,
    DSX_STATUS_PHOTOMETRIC_INTERPRETATION_NOT_SUPPORTED = 8,
    DSX_STATUS_BUFFER_TOO_SMALL = 9,
    DSX_STATUS_DK_NULL_POINTER_PARM = 10,
    DSX_STATUS_DK_INCOMPATIBLE_VR = 11,
    DSX_STATUS_DK_INVALID_TAG = 12,
    DSX_STATUS_DK_INVALID_MESSAGE_ID = 13,
    DSX_STATUS_DK_NULL_VALUE = 14,
    DSX_STATUS_DK_EMPTY_VALUE = 15,
    DSX_STATUS_DK_CREATE_EMPTY_FILE_FAILED = 16,
    DSX_STATUS_DK_OPEN_FILE_UPTO_TAG_FAILED = 17,
    DSX_STATUS_DK_GET_VALUE_COUNT_FAILED = 18,
    DSX_STATUS_DK_GET_VALUE_TO_STRING_FAILED = 19,
    DSX_STATUS_DK_GET_ENUM_FROM_TRANSFER_SYNTAX_FAILED = 20,
    DSX_STATUS_DK_GET_VALUE_LENGTH_FAILED = 21,
    DSX_STATUS_DK_BAD_COMPRESSED_DATA = 25,
};

// The thrown text of a status ("DSX_STATUS_ERROR=%d" for codes without a name).
std::string StatusText(int status);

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
    int GetTagToString(int itemId, unsigned long tag, std::string& value);
    int GetTagToBuffer(int itemId, unsigned long tag, void* buffer, int* size);
    // Header status codes.
    int GetFirstSequenceItem(int parentId, unsigned long tag, int* itemId);
    int GetNextSequenceItem(int parentId, unsigned long tag, int* itemId);
    static int ToHeaderStatus(int status);
    static int ToStatus(frames::ReadStatus status);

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

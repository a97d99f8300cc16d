#include "korvia/relay/Image.h"

#include <cstdarg>
#include <cstring>
#include <stdexcept>

#include "korvia/codec/Jpeg.h"
#include "korvia/codec/Jpeg2000.h"
#include "korvia/codec/Rle.h"
#include "korvia/relay/Log.h"
#include "dicora/dicora.h"

namespace korvia::relay {

namespace {

constexpr std::uint32_t kRows = 0x00280010, kColumns = 0x00280011, kBitsAllocated = 0x00280100,
                        kBitsStored = 0x00280101, kSamplesPerPixel = 0x00280002, kHighBit = 0x00280102,
                        kPlanarConfiguration = 0x00280006, kPixelRepresentation = 0x00280103, kPhotometric = 0x00280004,
                        kTransferSyntaxUid = 0x00020010, kNumberOfFrames = 0x00280008,
                        kPixelAspectRatio = 0x00280034, kRescaleIntercept = 0x00281052, kRescaleSlope = 0x00281053,
                        kModality = 0x00080060, kWindowCenter = 0x00281050, kWindowWidth = 0x00281051;
constexpr std::uint32_t kItem = 0xFFFEE000, kSequenceDelimiter = 0xFFFEE0DD;
constexpr std::size_t kReadBlock = 4096;

void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogLine(const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Log::Write(kDebug, line);
}

// The value count with the toolkit's failures mapped; 0 when it was read.
int ValueCount(int itemId, unsigned long tag, int& count) {
    count = 0;
    switch (DK_Get_Value_Count(itemId, static_cast<std::uint32_t>(tag), &count)) {
    case DK_INVALID_TAG: return DSX_STATUS_DK_INVALID_TAG;
    case DK_INVALID_MESSAGE_ID: return DSX_STATUS_DK_INVALID_MESSAGE_ID;
    case DK_NULL_VALUE: return DSX_STATUS_DK_NULL_VALUE;
    case DK_EMPTY_VALUE: return DSX_STATUS_DK_EMPTY_VALUE;
    default: return 0;
    }
}

struct Stream {
    std::FILE* file = nullptr;
    ~Stream() {
        if (file) std::fclose(file);
    }
};

// Reads the 8-byte header of an item: tag (group, element) and length, little endian.
bool ReadItemHeader(std::FILE* file, std::uint32_t& tag, std::uint32_t& length) {
    unsigned char b[8];
    if (std::fread(b, 1, 8, file) != 8) return false;
    tag = static_cast<std::uint32_t>(b[0] | b[1] << 8) << 16 | static_cast<std::uint32_t>(b[2] | b[3] << 8);
    length = static_cast<std::uint32_t>(b[4] | b[5] << 8 | b[6] << 16) | static_cast<std::uint32_t>(b[7]) << 24;
    return true;
}

// Appends an item's value to `out`; false when the file ends first or the length cannot be held.
bool AppendValue(std::FILE* file, std::uint32_t length, long fileSize, std::vector<std::uint8_t>& out) {
    long at = std::ftell(file);
    if (at < 0 || static_cast<long long>(length) > static_cast<long long>(fileSize) - at) return false;
    std::size_t old = out.size();
    out.resize(old + length);
    return std::fread(out.data() + old, 1, length, file) == length;
}

}  // namespace

std::string DsxStatusText(int status) {
    switch (status) {
    case 2: return "DSX_STATUS_FILE_NOT_OPEN";
    case 3: return "DSX_STATUS_INVALID_IMAGE_PARAMS";
    case 4: return "DSX_STATUS_NULL_PARAM";
    case 5: return "DSX_STATUS_BAD_PIXEL_DATA";
    case 6: return "DSX_STATUS_INVALID_FRAME";
    case 7: return "DSX_STATUS_TRANSFER_SYNTAX_NOT_SUPORTED";
    case 8: return "DSX_STATUS_PHOTOMETRIC_INTERPRETATION_NOT_SUPPORTED";
    case 10: return "DSX_STATUS_DK_NULL_POINTER_PARM";
    case 11: return "DSX_STATUS_DK_INCOMPATIBLE_VR";
    case 12: return "DSX_STATUS_DK_INVALID_TAG";
    case 13: return "DSX_STATUS_DK_INVALID_MESSAGE_ID";
    case 14: return "DSX_STATUS_DK_NULL_VALUE";
    case 15: return "DSX_STATUS_DK_EMPTY_VALUE";
    case 16: return "DSX_STATUS_DK_CREATE_EMPTY_FILE_FAILED";
    case 17: return "DSX_STATUS_DK_OPEN_FILE_UPTO_TAG_FAILED";
    case 18: return "DSX_STATUS_DK_GET_VALUE_COUNT_FAILED";
    case 19: return "DSX_STATUS_DK_GET_VALUE_TO_STRING_FAILED";
    case 20: return "DSX_STATUS_DK_GET_ENUM_FROM_TRANSFER_SYNTAX_FAILED";
    case 21: return "DSX_STATUS_DK_GET_VALUE_LENGTH_FAILED";
    case 25: return "DSX_STATUS_DK_BAD_COMPRESSED_DATA";
    default: return "DSX_STATUS_ERROR=" + std::to_string(status);
    }
}

char* SmartBuffer::Get(std::size_t n) {
    if (heap_ && heapSize_ >= n) return heap_.get();
    if (n <= sizeof inline_) {
        Reset();
        return inline_;
    }
    Reset();
    heap_.reset(new (std::nothrow) char[n]);
    if (!heap_) return inline_;
    heapSize_ = n;
    return heap_.get();
}

DSXDICOMFile::DSXDICOMFile(int applicationId) : applicationId_(applicationId) { Initialize(); }

DSXDICOMFile::~DSXDICOMFile() {
    FreeFileObject();
    if (stream_) std::fclose(stream_);
}

void DSXDICOMFile::FreeFileObject() {
    if (fileId_ != -1) DK_Free_File(&fileId_);
    fileId_ = -1;
}

void DSXDICOMFile::Initialize() {
    FreeFileObject();
    pixelDataOffset_ = 0;
    stream_ = nullptr;
    readBuffer_.reset();
    frameSize_ = -1;
    transferSyntax_ = 0;
    parametersRead_ = false;
    rows_ = columns_ = bitsAllocated_ = bitsStored_ = samplesPerPixel_ = highBit_ = planarConfiguration_ =
        pixelRepresentation_ = 0;
    photometric_.clear();
    keptStatus_ = 0;
}

DK_STATUS DSXDICOMFile::MediaToFile(const char*, void* user, int* size, void** data, int, int* last) {
    auto* self = static_cast<DSXDICOMFile*>(user);
    if (!self || !self->stream_) {
        LogLine("%s input DICOM file pointer is NULL", "DSXDICOMFile::MediaToFile");
        return DK_CANNOT_COMPLY;
    }
    *size = 0;
    *data = nullptr;
    std::size_t got = std::fread(self->readBuffer_.get(), 1, kReadBlock, self->stream_);
    if (std::ferror(self->stream_)) {
        LogLine("%s error reading from DICOM file", "DSXDICOMFile::MediaToFile");
        return DK_CANNOT_COMPLY;
    }
    if (std::feof(self->stream_)) {
        *last = 1;
        std::fclose(self->stream_);
        self->stream_ = nullptr;
    }
    *data = self->readBuffer_.get();
    *size = static_cast<int>(got);
    return DK_NORMAL_COMPLETION;
}

int DSXDICOMFile::Open(const char* path, bool loadPixelData) {
    const char* me = "DSXDICOMFile::Open";
    path_ = path ? path : "";
    FreeFileObject();
    if (DK_Create_Empty_File(&fileId_, path_.c_str()) != DK_NORMAL_COMPLETION) {
        fileId_ = -1;
        LogLine("%s - Could not create empty file \"%s\"", me, path_.c_str());
        return DSX_STATUS_DK_CREATE_EMPTY_FILE_FAILED;
    }
    if (!readBuffer_) readBuffer_.reset(new char[kReadBlock]);
    stream_ = std::fopen(path_.c_str(), "rb");
    if (!stream_ || std::ferror(stream_)) {
        if (stream_) std::fclose(stream_);
        stream_ = nullptr;
        readBuffer_.reset();
        // A failed open leaves no file object behind, so the header does not count as open.
        FreeFileObject();
        LogLine("%s - Error opening file \"%s\"", me, path_.c_str());
        return DSX_STATUS_ERROR;
    }
    unsigned long offset = 0;
    DK_STATUS status = loadPixelData
                           ? DK_Open_File(applicationId_, fileId_, this, MediaToFile)
                           : DK_Open_File_Upto_Tag(applicationId_, fileId_, this, 0x7FE0000F, &offset, MediaToFile);
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (status != DK_NORMAL_COMPLETION && status != DK_CALLBACK_DATA_SIZE_UNEVEN) {
        FreeFileObject();
        readBuffer_.reset();
        LogLine("%s - Could not read data from file \"%s\"", me, path_.c_str());
        return DSX_STATUS_DK_OPEN_FILE_UPTO_TAG_FAILED;
    }
    pixelDataOffset_ = static_cast<long>(offset);
    readBuffer_.reset();
    return DSX_STATUS_SUCCESS;
}

int DSXDICOMFile::GetTagToString(int itemId, unsigned long tag, std::string& value) {
    value.clear();
    if (!IsOpen()) return DSX_STATUS_FILE_NOT_OPEN;
    int count = 0;
    if (int failed = ValueCount(itemId, tag, count)) return failed;
    auto t = static_cast<std::uint32_t>(tag);
    for (int i = 1; i <= count; ++i) {
        unsigned long length = 0;
        DK_Get_Value_Length(itemId, t, i, &length);
        SmartBuffer scratch;
        char* buffer = scratch.Get(length + 2);
        buffer[0] = '\0';
        int limit = static_cast<int>(scratch.GetSize() - 1);
        DK_STATUS status = i == 1 ? DK_Get_Value_To_String(itemId, t, limit, buffer)
                                  : DK_Get_Next_Value_To_String(itemId, t, limit, buffer);
        buffer[scratch.GetSize() - 1] = '\0';
        if (i > 1) value += '\\';
        value += buffer;
        if (status == DK_NULL_POINTER_PARM) return DSX_STATUS_DK_NULL_POINTER_PARM;
        if (status == DK_INCOMPATIBLE_VR) return DSX_STATUS_DK_INCOMPATIBLE_VR;
        if (status == DK_BUFFER_TOO_SMALL) return DSX_STATUS_BUFFER_TOO_SMALL;
    }
    return DSX_STATUS_SUCCESS;
}

int DSXDICOMFile::GetImageParams() {
    const char* me = "DSXDICOMFile::GetImageParams";
    struct Read {
        std::uint32_t tag;
        int* field;
        const char* format;
    };
    const Read reads[] = {
        {kRows, &rows_, "%s - GetTagToString() Error retrieving DK_ATT_ROWS (0x%.8x) \"%s\""},
        {kColumns, &columns_, "%s - GetTagToString() error retrieving DK_ATT_COLUMNS (0x%.8x) \"%s\""},
        {kBitsAllocated, &bitsAllocated_,
         "%s - GetTagToString() error retrieving DK_ATT_BITS_ALLOCATED (0x%.8x) \"%s\""},
        {kBitsStored, &bitsStored_, "%s - GetTagToString() error retrieving DK_ATT_BITS_STORED (0x%.8x) \"%s\""},
        {kSamplesPerPixel, &samplesPerPixel_,
         "%s - GetTagToString() error retrieving DK_ATT_SAMPLES_PER_PIXEL (0x%.8x) \"%s\""},
        {kHighBit, &highBit_, "%s - GetTagToString() error retrieving DK_ATT_HIGH_BIT (0x%.8x) \"%s\""},
    };
    std::string text;
    for (const Read& r : reads) {
        if (int failed = GetTagToString(fileId_, r.tag, text)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            LogLine(r.format, me, r.tag, path_.c_str());
#pragma GCC diagnostic pop
            return failed;
        }
        *r.field = std::atoi(text.c_str());
    }
    if (GetTagToString(fileId_, kPlanarConfiguration, text) == 0) {
        planarConfiguration_ = std::atoi(text.c_str());
    } else {
        planarConfiguration_ = 0;
        if (samplesPerPixel_ != 1)
            LogLine(
                "%s - WARNING: GetTagToString() error retrieving DK_ATT_PLANAR_CONFIGURATION (0x%.8x) even though "
                "DK_ATT_SAMPLES_PER_PIXEL (0x%.8x) = %d - DK_ATT_PLANAR_CONFIGURATION has been set to zero \"%s\"",
                me, kPlanarConfiguration, kSamplesPerPixel, samplesPerPixel_, path_.c_str());
    }
    if (GetTagToString(fileId_, kPixelRepresentation, text) == 0) {
        pixelRepresentation_ = std::atoi(text.c_str());
    } else {
        pixelRepresentation_ = 0;
        LogLine(
            "%s - WARNING: GetTagToString() error retrieving DK_ATT_PIXEL_REPRESENTATION (0x%.8x) - it has been "
            "set to zero \"%s\"",
            me, kPixelRepresentation, path_.c_str());
    }
    if (int failed = GetTagToString(fileId_, kPhotometric, photometric_)) {
        LogLine("%s - GetTagToString() error retrieving DK_ATT_PHOTOMETRIC_INTERPRETATION (0x%.8x) \"%s\"", me,
                kPhotometric, path_.c_str());
        return failed;
    }
    // Pixel Aspect Ratio is vertical\horizontal.
    aspectHorizontal_ = aspectVertical_ = aspectRatio_ = 1.0;
    if (GetTagToString(fileId_, kPixelAspectRatio, text) == 0 && !text.empty()) {
        auto slash = text.find('\\');
        aspectVertical_ = std::atoi(text.c_str());
        aspectHorizontal_ = slash == std::string::npos ? 0 : std::atoi(text.c_str() + slash + 1);
        aspectRatio_ = aspectVertical_ != 0 && aspectHorizontal_ != 0 ? aspectVertical_ / aspectHorizontal_ : 1.0;
    }
    rescaleIntercept_ = GetTagToString(fileId_, kRescaleIntercept, text) == 0 && !text.empty()
                            ? static_cast<double>(static_cast<float>(std::atof(text.c_str())))
                            : 0.0;
    rescaleSlope_ = GetTagToString(fileId_, kRescaleSlope, text) == 0 && !text.empty()
                        ? static_cast<double>(static_cast<float>(std::atof(text.c_str())))
                        : 1.0;
    modality_.clear();
    if (GetTagToString(fileId_, kModality, text) == 0) {
        auto b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
        modality_ = b == std::string::npos ? "" : text.substr(b, e - b + 1);
    }
    hasWindowCenter_ = GetTagToString(fileId_, kWindowCenter, text) == 0 && !text.empty();
    windowCenter_ = hasWindowCenter_ ? static_cast<float>(std::atof(text.c_str())) : 0.0f;
    hasWindowWidth_ = GetTagToString(fileId_, kWindowWidth, text) == 0 && !text.empty();
    windowWidth_ = hasWindowWidth_ ? static_cast<float>(std::atof(text.c_str())) : 0.0f;
    for (const char* refused : {"HSV", "ARGB", "PALETTE COLOR", "CMYK"}) {
        if (photometric_ == refused) {
            LogLine("%s - unsupported DK_ATT_PHOTOMETRIC_INTERPRETATION (0x%.8x) \"%s\"", me, kPhotometric,
                    path_.c_str());
            return DSX_STATUS_PHOTOMETRIC_INTERPRETATION_NOT_SUPPORTED;
        }
    }
    return DSX_STATUS_SUCCESS;
}

int DSXDICOMFile::GetImageSize(int& size) {
    if (!parametersRead_) {
        if (!IsOpen()) return DSX_STATUS_FILE_NOT_OPEN;
        if (int failed = GetImageParams()) {
            FreeFileObject();
            return failed;
        }
        parametersRead_ = true;
    }
    if (!IsOpen()) return DSX_STATUS_FILE_NOT_OPEN;
    if (frameSize_ == -1) {
        long long bytes = static_cast<long long>(samplesPerPixel_) * bitsAllocated_ * columns_ * rows_ / 8;
        if (bytes < 1 || bytes > 0x7FFFFFFF) {
            LogLine("%s - Image size is zero - check DK_ATT_SAMPLES_PER_PIXEL (0x%.8x) is non-zero \"%s\"",
                    "DSXDICOMFile::GetImageSize", kSamplesPerPixel, path_.c_str());
            return DSX_STATUS_INVALID_IMAGE_PARAMS;
        }
        frameSize_ = static_cast<int>(bytes);
    }
    size = frameSize_;
    return DSX_STATUS_SUCCESS;
}

int DSXDICOMFile::GetTransferSyntax(int& transferSyntax) {
    if (!IsOpen()) return DSX_STATUS_FILE_NOT_OPEN;
    if (transferSyntax_ == 0) {
        const char* me = "DSXDICOMFile::GetTransferSyntax";
        std::string uid;
        if (int failed = GetTagToString(fileId_, kTransferSyntaxUid, uid)) {
            LogLine("%s - GetTagToString() Error retrieving DK_ATT_TRANSFER_SYNTAX_UID (0x%.8x) \"%s\"", me,
                    kTransferSyntaxUid, path_.c_str());
            return failed;
        }
        TRANSFER_SYNTAX syntax{};
        if (DK_Get_Enum_From_Transfer_Syntax(uid.c_str(), &syntax) != DK_NORMAL_COMPLETION) {
            LogLine(
                "%s - DK_Get_Enum_From_Transfer_Syntax() Error converting DK_ATT_TRANSFER_SYNTAX_UID (0x%.8x) "
                "\"%s\"",
                me, kTransferSyntaxUid, path_.c_str());
            return DSX_STATUS_DK_GET_ENUM_FROM_TRANSFER_SYNTAX_FAILED;
        }
        transferSyntax_ = static_cast<int>(syntax);
    }
    transferSyntax = transferSyntax_;
    return DSX_STATUS_SUCCESS;
}

int DSXDICOMFile::GetCompressionType(int transferSyntax, int& compressionType, bool& lossy) {
    switch (transferSyntax) {
    case IMPLICIT_LITTLE_ENDIAN:
    case EXPLICIT_LITTLE_ENDIAN:
        compressionType = COMPRESSION_NONE;
        lossy = false;
        return 0;
    case RLE:
        compressionType = COMPRESSION_RLE;
        lossy = false;
        return 0;
    case JPEG_BASELINE:
        compressionType = COMPRESSION_JPEG_BASELINE;
        lossy = true;
        return 0;
    case JPEG_EXTENDED_2_4:
        compressionType = COMPRESSION_JPEG_EXTENDED;
        lossy = true;
        return 0;
    case JPEG_LOSSLESS_HIER_14:
        compressionType = COMPRESSION_JPEG_LOSSLESS;
        lossy = false;
        return 0;
    case JPEG_2000_LOSSLESS_ONLY:
        compressionType = COMPRESSION_J2K_LOSSLESS;
        lossy = false;
        return 0;
    case JPEG_2000:
        compressionType = COMPRESSION_J2K;
        lossy = true;
        return 0;
    default:
        LogLine("%s - Transfer Syntax is not supported \"%s\"", "DSXDICOMFile::GetCompressionType", path_.c_str());
        return DSX_STATUS_TRANSFER_SYNTAX_NOT_SUPORTED;
    }
}

bool DSXDICOMFile::SyntaxIsCompressed(int transferSyntax) {
    return transferSyntax != IMPLICIT_LITTLE_ENDIAN && transferSyntax != EXPLICIT_LITTLE_ENDIAN &&
           transferSyntax != EXPLICIT_BIG_ENDIAN;
}

int DSXDICOMFile::LoadPixelData(void** pixelData, int frame, int& planarConfiguration, double& compressionRatio,
                                bool& lossy) {
    (void)planarConfiguration;
    const char* me = "DSXDICOMFile::LoadPixelData";
    if (keptStatus_ != 0) return keptStatus_;
    if (!IsOpen()) return DSX_STATUS_FILE_NOT_OPEN;
    if (!pixelData) return DSX_STATUS_NULL_PARAM;
    if (!parametersRead_) {
        if (int failed = GetImageParams()) {
            FreeFileObject();
            return failed;
        }
        parametersRead_ = true;
    }
    int syntax = 0;
    if (int failed = GetTransferSyntax(syntax)) return failed;
    if (frame < 0) return DSX_STATUS_INVALID_FRAME;
    Stream in;
    in.file = std::fopen(path_.c_str(), "rb");
    if (!in.file || std::ferror(in.file)) {
        LogLine("%s - Error opening file \"%s\"", me, path_.c_str());
        return DSX_STATUS_ERROR;
    }
    stream_ = in.file;
    std::fseek(in.file, pixelDataOffset_, SEEK_SET);
    int result = 0;
    if (syntax == IMPLICIT_LITTLE_ENDIAN || syntax == EXPLICIT_LITTLE_ENDIAN) {
        result = LoadUncompressed(pixelData, frame, syntax);
        if (result) LogLine("%s - LoadUncompressed() failed \"%s\"", me, path_.c_str());
        compressionRatio = 1.0;
        lossy = false;
    } else {
        try {
            result = LoadCompressed(pixelData, frame, syntax, compressionRatio, lossy);
        } catch (const std::bad_alloc&) {
            result = DSX_STATUS_BAD_PIXEL_DATA;
        }
        if (result) LogLine("%s - LoadCompressed() failed \"%s\"", me, path_.c_str());
    }
    stream_ = nullptr;
    if (result) return result;
    ConvertToUnsigned(*pixelData);
    return DSX_STATUS_SUCCESS;
}

int DSXDICOMFile::LoadUncompressed(void** pixelData, int frame, int transferSyntax) {
    int size = 0;
    if (int failed = GetImageSize(size)) return failed;
    long skip = transferSyntax == IMPLICIT_LITTLE_ENDIAN ? 8 : 12;
    long long at = pixelDataOffset_ + skip + static_cast<long long>(frame) * size;
    std::FILE* file = stream_;
    if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0) return DSX_STATUS_BAD_PIXEL_DATA;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    if (!buffer) return DSX_STATUS_BAD_PIXEL_DATA;
    // A frame cut short by the file's end is damaged data, not zeros.
    if (std::fread(buffer.get(), 1, static_cast<std::size_t>(size), file) != static_cast<std::size_t>(size)) {
        LogLine("%s - bad pixel data (file may be corrupt or incomplete) \"%s\"", "DSXDICOMFile::LoadUncompressed",
                path_.c_str());
        return DSX_STATUS_BAD_PIXEL_DATA;
    }
    *pixelData = buffer.release();
    return DSX_STATUS_SUCCESS;
}

int DSXDICOMFile::LoadCompressed(void** pixelData, int frame, int transferSyntax, double& ratio, bool& lossy) {
    const char* me = "DSXDICOMFile::LoadCompressed";
    int compression = 0;
    if (int failed = GetCompressionType(transferSyntax, compression, lossy)) return failed;
    std::FILE* file = stream_;
    long start = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    long fileSize = std::ftell(file);
    std::fseek(file, start + 12, SEEK_SET);
    auto bad = [&] {
        LogLine("%s - bad pixel data (file may be corrupt or incomplete) \"%s\"", me, path_.c_str());
        return DSX_STATUS_BAD_PIXEL_DATA;
    };
    std::uint32_t tag = 0, length = 0;
    if (!ReadItemHeader(file, tag, length) || tag != kItem) return bad();
    std::vector<std::uint8_t> compressed;
    if (length == 0) {
        int frames = 0;
        if (DK_Get_Value_To_Int(fileId_, kNumberOfFrames, &frames) != DK_NORMAL_COMPLETION) frames = 0;
        if (frames < 2) {
            for (;;) {
                if (!ReadItemHeader(file, tag, length)) return bad();
                if (tag == kSequenceDelimiter) break;
                if (tag != kItem || !AppendValue(file, length, fileSize, compressed)) return bad();
            }
        } else {
            for (int i = 0; i <= frame; ++i) {
                if (!ReadItemHeader(file, tag, length) || tag != kItem) return bad();
                if (i < frame) {
                    long at = std::ftell(file);
                    if (static_cast<long long>(length) > static_cast<long long>(fileSize) - at) return bad();
                    std::fseek(file, static_cast<long>(length), SEEK_CUR);
                } else if (!AppendValue(file, length, fileSize, compressed)) {
                    return bad();
                }
            }
        }
    } else {
        long at = std::ftell(file);
        if (length % 4 != 0 || static_cast<long long>(length) > static_cast<long long>(fileSize) - at) return bad();
        std::vector<std::uint32_t> offsets(length / 4);
        std::vector<std::uint8_t> raw;
        if (!AppendValue(file, length, fileSize, raw)) return bad();
        for (std::size_t i = 0; i < offsets.size(); ++i)
            offsets[i] = static_cast<std::uint32_t>(raw[i * 4] | raw[i * 4 + 1] << 8 | raw[i * 4 + 2] << 16) |
                         static_cast<std::uint32_t>(raw[i * 4 + 3]) << 24;
        if (frame >= static_cast<int>(offsets.size())) {
            LogLine("%s - attempt to load invalid frame (frame# %d of %d) \"%s\"", me, frame,
                    static_cast<int>(offsets.size()), path_.c_str());
            return DSX_STATUS_INVALID_FRAME;
        }
        long first = std::ftell(file);
        auto f = static_cast<std::size_t>(frame);
        if (static_cast<long long>(offsets[f]) > static_cast<long long>(fileSize) - first) return bad();
        std::fseek(file, first + static_cast<long>(offsets[f]), SEEK_SET);
        std::uint64_t position = offsets[f];
        bool hasNext = f + 1 < offsets.size();
        for (;;) {
            if (!ReadItemHeader(file, tag, length)) return bad();
            if (tag == kSequenceDelimiter) break;
            if (tag != kItem) return bad();
            position += 8;
            if (hasNext && offsets[f + 1] < position) {
                break;
            }
            if (!AppendValue(file, length, fileSize, compressed)) return bad();
            position += length;
            if (hasNext && position >= offsets[f + 1]) break;
        }
    }
    if (compressed.empty()) return bad();
    int size = 0;
    if (int failed = GetImageSize(size)) return failed;
    std::vector<std::uint8_t> decoded = DecompressFrame(compressed, compression);
    if (decoded.size() < static_cast<std::size_t>(size)) {
        if (compression == COMPRESSION_J2K || compression == COMPRESSION_J2K_LOSSLESS) return bad();
        keptStatus_ = DSX_STATUS_DK_BAD_COMPRESSED_DATA;
        LogLine("%s - Compressed pixeldata is bad. \"%s\"", me, path_.c_str());
        return DSX_STATUS_DK_BAD_COMPRESSED_DATA;
    }
    auto* buffer = new unsigned char[static_cast<std::size_t>(size)];
    std::memcpy(buffer, decoded.data(), static_cast<std::size_t>(size));
    *pixelData = buffer;
    ratio = static_cast<double>(static_cast<unsigned>(size)) / static_cast<double>(compressed.size());
    return DSX_STATUS_SUCCESS;
}

std::vector<std::uint8_t> DSXDICOMFile::DecompressFrame(const std::vector<std::uint8_t>& data, int compression) const {
    codec::ImageInfo info;
    info.rows = static_cast<std::uint32_t>(rows_);
    info.columns = static_cast<std::uint32_t>(columns_);
    info.samplesPerPixel = static_cast<std::uint16_t>(samplesPerPixel_);
    info.bitsAllocated = static_cast<std::uint16_t>(bitsAllocated_);
    info.bitsStored = static_cast<std::uint16_t>(bitsStored_);
    info.isSigned = pixelRepresentation_ == 1;
    info.layout = samplesPerPixel_ > 1 && planarConfiguration_ == 1 ? codec::Layout::Planar : codec::Layout::Interleaved;
    std::span<const std::uint8_t> stream(data.data(), data.size());
    std::vector<std::uint8_t> out;
    codec::Outcome outcome;
    switch (compression) {
    case COMPRESSION_RLE: outcome = codec::RleDecode(info, stream, out); break;
    case COMPRESSION_JPEG_LOSSLESS:
    case COMPRESSION_JPEG_BASELINE:
    case COMPRESSION_JPEG_EXTENDED: outcome = codec::DecodeJpeg(info, stream, {}, out); break;
    case COMPRESSION_J2K_LOSSLESS:
    case COMPRESSION_J2K: outcome = codec::DecodeJ2k(info, stream, out); break;
    default: return {};
    }
    // A frame that decoded with a warning had damaged data: the missing part is not the image's.
    if (!outcome.ok() || !outcome.warning.empty()) return {};
    return out;
}

int DSXDICOMFile::ConvertToUnsigned(void* pixelData) {
    if (!IsOpen()) return DSX_STATUS_FILE_NOT_OPEN;
    if (pixelRepresentation_ == 0 || !pixelData || bitsStored_ < 1 || bitsStored_ > 16) return 0;
    std::size_t count = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_);
    unsigned add = 1u << (bitsStored_ - 1);
    if (bitsAllocated_ == 16) {
        auto* samples = static_cast<std::uint16_t*>(pixelData);
        for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint16_t>(samples[i] + add);
    } else if (bitsAllocated_ == 8) {
        auto* samples = static_cast<std::uint8_t*>(pixelData);
        for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint8_t>(samples[i] + add);
    }
    return 0;
}

}  // namespace korvia::relay

/*
 * Reads single frames from DICOM files. Open() parses the header through the toolkit and keeps the
 * offset of the pixel data. ParametersFirst() reads the image attributes from the resulting file
 * object once and caches them. LoadPixelData() opens the file again by its kept path, seeks to
 * that offset and passes on to LoadUncompressed() or LoadCompressed(), then shifts signed samples
 * to unsigned. Open() therefore has to succeed first, and the cached size, transfer syntax and
 * sticky failure last until Initialize() resets them.
 */
#include "korvia/frames/FrameReader.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "korvia/codec/Jpeg.h"
#include "korvia/codec/Jpeg2000.h"
#include "korvia/codec/Rle.h"

namespace korvia::frames {

namespace {

constexpr std::uint32_t kRows = 0x00280010, kColumns = 0x00280011, kBitsAllocated = 0x00280100,
                        kBitsStored = 0x00280101, kSamplesPerPixel = 0x00280002, kHighBit = 0x00280102,
                        kPlanarConfiguration = 0x00280006, kPixelRepresentation = 0x00280103, kPhotometric = 0x00280004,
                        kTransferSyntaxUid = 0x00020010, kNumberOfFrames = 0x00280008,
                        kPixelAspectRatio = 0x00280034, kRescaleIntercept = 0x00281052, kRescaleSlope = 0x00281053,
                        kModality = 0x00080060, kWindowCenter = 0x00281050, kWindowWidth = 0x00281051;
// Written with the group in the upper 16 bits and the element in the lower, the form
// ReadItemHeader() builds, so the two can be compared directly.
constexpr std::uint32_t kItem = 0xFFFEE000, kSequenceDelimiter = 0xFFFEE0DD;
// Both the size of readBuffer_ and the most that MediaToFile() reads in one call; the two must
// stay equal.
constexpr std::size_t kReadBlock = 4096;

// The value count with the toolkit's failures mapped.
ReadStatus ValueCount(int itemId, unsigned long tag, int& count) {
    // Set first, so that a call which leaves the count untouched gives the caller a loop of zero
    // turns, not a stray number.
    count = 0;
    switch (DK_Get_Value_Count(itemId, static_cast<std::uint32_t>(tag), &count)) {
    case DK_INVALID_TAG: return ReadStatus::InvalidTag;
    case DK_INVALID_MESSAGE_ID: return ReadStatus::InvalidMessageId;
    case DK_NULL_VALUE: return ReadStatus::NullValue;
    case DK_EMPTY_VALUE: return ReadStatus::EmptyValue;
    default: return ReadStatus::Ok;
    }
}

// Closes the file on each way out of LoadPixelData(), early returns and exceptions included. It
// must have one owner: a copy would close the same file twice.
struct Stream {
    std::FILE* file = nullptr;
    ~Stream() {
        if (file) std::fclose(file);
    }
};

// Reads the 8-byte header of an item: tag (group, element) and length, little endian.
bool ReadItemHeader(std::FILE* file, std::uint32_t& tag, std::uint32_t& length) {
    unsigned char b[8];
    // Fewer than 8 bytes means the file ended, and tag and length keep their earlier values.
    if (std::fread(b, 1, 8, file) != 8) return false;
    // Group and element are each little endian on their own, with the group first, so the tag is
    // not one little endian 32-bit number: bytes FE FF 00 E0 give 0xFFFE and 0xE000, thus
    // 0xFFFEE000.
    tag = static_cast<std::uint32_t>(b[0] | b[1] << 8) << 16 | static_cast<std::uint32_t>(b[2] | b[3] << 8);
    // The top byte is widened before its shift, because as an int a value from 0x80 up would be
    // shifted into the sign bit.
    length = static_cast<std::uint32_t>(b[4] | b[5] << 8 | b[6] << 16) | static_cast<std::uint32_t>(b[7]) << 24;
    return true;
}

// Appends an item's value to `out`; false when the file ends first or the length cannot be held.
bool AppendValue(std::FILE* file, std::uint32_t length, long fileSize, std::vector<std::uint8_t>& out) {
    long at = std::ftell(file);
    // Checked before the resize, so that a damaged length cannot ask for gigabytes. With a file of
    // 1000 bytes read up to 900, a length of 200 is refused, as 100 bytes are left. The comparison
    // is in long long because a 32-bit long could not hold each possible length.
    if (at < 0 || static_cast<long long>(length) > static_cast<long long>(fileSize) - at) return false;
    std::size_t old = out.size();
    out.resize(old + length);
    // After a short read `out` has already grown, so callers must drop it on false. A length of
    // zero adds nothing and succeeds.
    return std::fread(out.data() + old, 1, length, file) == length;
}

bool Failed(ReadStatus status) { return status != ReadStatus::Ok; }

// True unless the decoder's warning is one that leaves every sample decoded: scan parameters a
// sequential codestream should not carry, or stray bytes between its segments.
bool DamageWarning(const std::string& warning) {
    if (warning.empty()) return false;
    // Matched by the wording of the codec's messages. If that wording changes, frames with these
    // warnings are refused, since unknown text counts as damage.
    for (const char* harmless : {"read as a full scan", "Invalid SOS parameters for sequential JPEG",
                                 "extraneous bytes before marker"})
        if (warning.find(harmless) != std::string::npos) return false;
    return true;
}

}  // namespace

// Reuses the heap block if it is large enough, else takes the inline array, else allocates. When
// the allocation fails the inline array is returned although it is smaller than n, so a caller
// must bound its writes by GetSize() and not by the size it asked for. Earlier contents are not
// carried over to a new block.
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

FrameReader::FrameReader(ReaderOptions options) : options_(std::move(options)) { Initialize(); }

FrameReader::~FrameReader() {
    FreeFileObject();
    if (stream_) std::fclose(stream_);
}

// Formats into a fixed line, so text beyond 2047 characters is cut. Nothing is put between the
// operation and the text, which is why the formats start with a space: "Open" and " - Error" give
// "Open - Error" after the log name and "::".
void FrameReader::Log(const char* operation, const char* format, ...) {
    if (!options_.log) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    options_.log(options_.logName + "::" + operation + line);
}

// An id of -1 stands for no file object, so repeated calls do nothing. The id is set back here
// whatever the toolkit leaves in it.
void FrameReader::FreeFileObject() {
    if (fileId_ != -1) DK_Free_File(&fileId_);
    fileId_ = -1;
}

// Clears what is known about the current file. A frameSize_ of -1 and a transferSyntax_ of 0 mean
// "not read yet" to GetImageSize() and GetTransferSyntax(). Open() does not reset these caches, so
// values read from one file would otherwise be returned for the next.
void FrameReader::Initialize() {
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
    sticky_ = ReadStatus::Ok;
}

// Called by the toolkit during Open(), which passes `this` as `user`. Each call hands out the next
// block, up to kReadBlock bytes, in readBuffer_. The next call overwrites that block, and the
// buffer remains the reader's.
DK_STATUS FrameReader::MediaToFile(const char*, void* user, int* size, void** data, int, int* last) {
    auto* self = static_cast<FrameReader*>(user);
    if (!self || !self->stream_ || !self->readBuffer_) {
        if (self) self->Log("MediaToFile", " input DICOM file pointer is NULL");
        return DK_CANNOT_COMPLY;
    }
    *size = 0;
    *data = nullptr;
    std::size_t got = std::fread(self->readBuffer_.get(), 1, kReadBlock, self->stream_);
    // Tested before the end of file, since a short read can come from either. The stream stays
    // open here and Open() closes it once the toolkit has returned.
    if (std::ferror(self->stream_)) {
        self->Log("MediaToFile", " error reading from DICOM file");
        return DK_CANNOT_COMPLY;
    }
    // The end shows only when a read runs past it. A file of exactly 4096 bytes gives a full block
    // first, then a second call with size 0 and `last` set. Setting stream_ to null keeps Open()
    // from closing it again.
    if (std::feof(self->stream_)) {
        *last = 1;
        std::fclose(self->stream_);
        self->stream_ = nullptr;
    }
    *data = self->readBuffer_.get();
    *size = static_cast<int>(got);
    return DK_NORMAL_COMPLETION;
}

ReadStatus FrameReader::Open(const char* path, bool wholeFile) {
    // A null path is taken as an empty one. The path is kept because LoadPixelData(), the retry
    // and the log lines need it later.
    path_ = path ? path : "";
    readFailure_.clear();
    // Must come before the new object is created, as the toolkit writes the new id over fileId_
    // and the old object could no longer be freed.
    FreeFileObject();
    if (DK_Create_Empty_File(&fileId_, path_.c_str()) != DK_NORMAL_COMPLETION) {
        fileId_ = -1;
        Log("Open", " - Could not create empty file \"%s\"", path_.c_str());
        return ReadStatus::CreateFileFailed;
    }
    if (!readBuffer_) readBuffer_.reset(new char[kReadBlock]);
    // The "e" asks for close-on-exec, so that a child process does not inherit the descriptor.
    stream_ = std::fopen(path_.c_str(), "rbe");
    if (!stream_ || std::ferror(stream_)) {
        if (stream_) std::fclose(stream_);
        stream_ = nullptr;
        readBuffer_.reset();
        // A failed open leaves no file object behind, so the header does not count as open.
        FreeFileObject();
        Log("Open", " - Error opening file \"%s\"", path_.c_str());
        return ReadStatus::CannotOpen;
    }
    // Stays 0 when the whole file is parsed, as DK_Open_File() is given no place to report an
    // offset. LoadPixelData() counts from this offset, so loading frames needs an Open() with
    // wholeFile false. The stop tag 0x7FE0000F lies one below Pixel Data (7FE0,0010), so parsing
    // ends before the pixel bytes.
    unsigned long offset = 0;
    DK_STATUS status = wholeFile
                           ? DK_Open_File(options_.applicationId, fileId_, this, MediaToFile)
                           : DK_Open_File_Upto_Tag(options_.applicationId, fileId_, this, 0x7FE0000F, &offset, MediaToFile);
    // Still open when parsing stopped at the tag, but already closed by MediaToFile() when the
    // file was read to its end.
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    // DK_CALLBACK_DATA_SIZE_UNEVEN is accepted as a success: the header is kept and used.
    if (status != DK_NORMAL_COMPLETION && status != DK_CALLBACK_DATA_SIZE_UNEVEN) {
        FreeFileObject();
        readBuffer_.reset();
        readFailure_ = DK_Read_Failure_Message(status);
        Log("Open", " - Could not read data from file \"%s\": %s", path_.c_str(), readFailure_.c_str());
        return ReadStatus::HeaderParseFailed;
    }
    pixelDataOffset_ = static_cast<long>(offset);
    readBuffer_.reset();
    return ReadStatus::Ok;
}

// Joins the values of an attribute with backslashes, so "40" and "400" give "40\400". Callers that
// want a number use atoi or atof, which stop at the backslash and so take the first value.
ReadStatus FrameReader::GetTagToString(int itemId, unsigned long tag, std::string& value) {
    value.clear();
    if (!IsOpen()) return ReadStatus::FileNotOpen;
    int count = 0;
    if (ReadStatus failed = ValueCount(itemId, tag, count); Failed(failed)) return failed;
    auto t = static_cast<std::uint32_t>(tag);
    for (int i = 1; i <= count; ++i) {
        unsigned long length = 0;
        DK_Get_Value_Length(itemId, t, i, &length);
        SmartBuffer scratch;
        // Room for the text, its terminator and one spare byte. What was really obtained may be
        // less, hence the limit below comes from GetSize().
        char* buffer = scratch.Get(length + 2);
        // Leaves an empty string to append if the toolkit writes nothing.
        buffer[0] = '\0';
        int limit = static_cast<int>(scratch.GetSize() - 1);
        // The first value is fetched by its index and the later ones by the "next" call, which
        // continues from the one before, so the loop has to run upwards from 1 without gaps.
        DK_STATUS status = i == 1 ? DK_Get_Value_To_String(itemId, t, limit, buffer)
                                  : DK_Get_Next_Value_To_String(itemId, t, limit, buffer);
        buffer[scratch.GetSize() - 1] = '\0';
        // Added for empty values too, so that positions are kept: an empty value and "5" give
        // "\5".
        if (i > 1) value += '\\';
        value += buffer;
        // Tested after the append, so on failure `value` holds the text gathered so far. Callers
        // must go by the status, not by whether the text is empty.
        if (status == DK_NULL_POINTER_PARM) return ReadStatus::NullPointer;
        if (status == DK_INCOMPATIBLE_VR) return ReadStatus::IncompatibleVr;
        if (status == DK_BUFFER_TOO_SMALL) return ReadStatus::BufferTooSmall;
    }
    return ReadStatus::Ok;
}

// Rows, columns, the bit fields, samples per pixel and the photometric interpretation are
// required, and the first one missing ends the read. The others fall back to a default. A failure
// may leave some fields updated, so they count only once ParametersFirst() has set
// parametersRead_.
ReadStatus FrameReader::GetImageParams() {
    const char* me = "GetImageParams";
    struct Read {
        std::uint32_t tag;
        int* field;
        const char* format;
    };
    // Each format must take the tag and then the path, in that order. The compiler's format check
    // is off at the Log() call that uses them, so a mismatch would not be reported.
    const Read reads[] = {
        {kRows, &rows_, " - GetTagToString() Error retrieving DK_ATT_ROWS (0x%.8x) \"%s\""},
        {kColumns, &columns_, " - GetTagToString() error retrieving DK_ATT_COLUMNS (0x%.8x) \"%s\""},
        {kBitsAllocated, &bitsAllocated_, " - GetTagToString() error retrieving DK_ATT_BITS_ALLOCATED (0x%.8x) \"%s\""},
        {kBitsStored, &bitsStored_, " - GetTagToString() error retrieving DK_ATT_BITS_STORED (0x%.8x) \"%s\""},
        {kSamplesPerPixel, &samplesPerPixel_,
         " - GetTagToString() error retrieving DK_ATT_SAMPLES_PER_PIXEL (0x%.8x) \"%s\""},
        {kHighBit, &highBit_, " - GetTagToString() error retrieving DK_ATT_HIGH_BIT (0x%.8x) \"%s\""},
    };
    std::string text;
    for (const Read& r : reads) {
        if (ReadStatus failed = GetTagToString(fileId_, r.tag, text); Failed(failed)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            Log(me, r.format, r.tag, path_.c_str());
#pragma GCC diagnostic pop
            return failed;
        }
        *r.field = std::atoi(text.c_str());
    }
    if (!Failed(GetTagToString(fileId_, kPlanarConfiguration, text))) {
        planarConfiguration_ = std::atoi(text.c_str());
    } else {
        planarConfiguration_ = 0;
        // The planar configuration has no meaning for one sample per pixel, so only images with
        // another count are worth a warning.
        if (samplesPerPixel_ != 1)
            Log(me,
                " - WARNING: GetTagToString() error retrieving DK_ATT_PLANAR_CONFIGURATION (0x%.8x) even though "
                "DK_ATT_SAMPLES_PER_PIXEL (0x%.8x) = %d - DK_ATT_PLANAR_CONFIGURATION has been set to zero \"%s\"",
                kPlanarConfiguration, kSamplesPerPixel, samplesPerPixel_, path_.c_str());
    }
    if (!Failed(GetTagToString(fileId_, kPixelRepresentation, text))) {
        pixelRepresentation_ = std::atoi(text.c_str());
    } else {
        // Zero means unsigned samples, and ConvertToUnsigned() then leaves the pixels as they are.
        pixelRepresentation_ = 0;
        Log(me,
            " - WARNING: GetTagToString() error retrieving DK_ATT_PIXEL_REPRESENTATION (0x%.8x) - it has been "
            "set to zero \"%s\"",
            kPixelRepresentation, path_.c_str());
    }
    if (ReadStatus failed = GetTagToString(fileId_, kPhotometric, photometric_); Failed(failed)) {
        Log(me, " - GetTagToString() error retrieving DK_ATT_PHOTOMETRIC_INTERPRETATION (0x%.8x) \"%s\"", kPhotometric,
            path_.c_str());
        return failed;
    }
    // Pixel Aspect Ratio is vertical\horizontal.
    aspectHorizontal_ = aspectVertical_ = aspectRatio_ = 1.0;
    // "4\3" gives vertical 4 and horizontal 3. Without a backslash horizontal becomes 0, and a
    // zero on either side gives the ratio 1.0, which also keeps the division away from zero.
    if (!Failed(GetTagToString(fileId_, kPixelAspectRatio, text)) && !text.empty()) {
        auto slash = text.find('\\');
        aspectVertical_ = std::atoi(text.c_str());
        aspectHorizontal_ = slash == std::string::npos ? 0 : std::atoi(text.c_str() + slash + 1);
        aspectRatio_ = aspectVertical_ != 0 && aspectHorizontal_ != 0 ? aspectVertical_ / aspectHorizontal_ : 1.0;
    }
    // Passing through float rounds to single precision: "0.1" becomes about 0.1000000015. The
    // defaults, intercept 0 and slope 1, leave sample values unchanged.
    rescaleIntercept_ = !Failed(GetTagToString(fileId_, kRescaleIntercept, text)) && !text.empty()
                            ? static_cast<double>(static_cast<float>(std::atof(text.c_str())))
                            : 0.0;
    rescaleSlope_ = !Failed(GetTagToString(fileId_, kRescaleSlope, text)) && !text.empty()
                        ? static_cast<double>(static_cast<float>(std::atof(text.c_str())))
                        : 1.0;
    modality_.clear();
    if (!Failed(GetTagToString(fileId_, kModality, text))) {
        // Strips padding at both ends: for "CT " b is 0 and e is 1, so two characters are kept.
        // Text of blanks only gives an empty modality.
        auto b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
        modality_ = b == std::string::npos ? "" : text.substr(b, e - b + 1);
    }
    // The flag is kept apart from the value because 0 is a valid window center and could not also
    // mean "absent".
    hasWindowCenter_ = !Failed(GetTagToString(fileId_, kWindowCenter, text)) && !text.empty();
    windowCenter_ = hasWindowCenter_ ? static_cast<float>(std::atof(text.c_str())) : 0.0f;
    hasWindowWidth_ = !Failed(GetTagToString(fileId_, kWindowWidth, text)) && !text.empty();
    windowWidth_ = hasWindowWidth_ ? static_cast<float>(std::atof(text.c_str())) : 0.0f;
    for (const char* refused : {"HSV", "ARGB", "PALETTE COLOR", "CMYK"}) {
        if (photometric_ == refused) {
            Log(me, " - unsupported DK_ATT_PHOTOMETRIC_INTERPRETATION (0x%.8x) \"%s\"", kPhotometric, path_.c_str());
            return ReadStatus::PhotometricNotSupported;
        }
    }
    return ReadStatus::Ok;
}

// The gate in front of the cached attributes. They are read once, with one more attempt if a
// retryPause is set. After a final failure the file object is freed, so a new Open() is needed
// before anything else can be read.
ReadStatus FrameReader::ParametersFirst() {
    if (parametersRead_) return ReadStatus::Ok;
    if (!IsOpen()) return ReadStatus::FileNotOpen;
    ReadStatus failed = GetImageParams();
    if (Failed(failed) && options_.retryPause) {
        // The header is read again from the file, as a writer may not have finished it.
        FreeFileObject();
        options_.retryPause();
        // Copied because Open() assigns path_ from its argument, which would otherwise point into
        // that same string.
        std::string path = path_;
        // Reopening also refreshes pixelDataOffset_, which may have moved if the header has grown
        // since.
        if (ReadStatus reopened = Open(path.c_str(), false); Failed(reopened)) return reopened;
        failed = GetImageParams();
    }
    if (Failed(failed)) {
        FreeFileObject();
        return failed;
    }
    parametersRead_ = true;
    return ReadStatus::Ok;
}

ReadStatus FrameReader::GetImageSize(int& size) {
    if (ReadStatus failed = ParametersFirst(); Failed(failed)) return failed;
    if (!IsOpen()) return ReadStatus::FileNotOpen;
    if (frameSize_ == -1) {
        // Multiplied in long long, with the division last so that no bits are lost early: 1 sample
        // of 16 bits at 512 by 512 gives 524288 bytes, 3 samples of 8 bits give 786432.
        long long bytes = static_cast<long long>(samplesPerPixel_) * bitsAllocated_ * columns_ * rows_ / 8;
        // Refuses zero or negative attributes, and also sizes that an int cannot hold. Later code
        // can thus count on a size of at least 1.
        if (bytes < 1 || bytes > 0x7FFFFFFF) {
            Log("GetImageSize", " - Image size is zero - check DK_ATT_SAMPLES_PER_PIXEL (0x%.8x) is non-zero \"%s\"",
                kSamplesPerPixel, path_.c_str());
            return ReadStatus::InvalidImageParams;
        }
        frameSize_ = static_cast<int>(bytes);
    }
    size = frameSize_;
    return ReadStatus::Ok;
}

// Reads the UID once and keeps the result in transferSyntax_. Ybr422() and DeliveredPhotometric()
// look at that member directly, so this must have succeeded before their answers hold.
ReadStatus FrameReader::GetTransferSyntax(int& transferSyntax) {
    if (!IsOpen()) return ReadStatus::FileNotOpen;
    if (transferSyntax_ == 0) {
        std::string uid;
        if (ReadStatus failed = GetTagToString(fileId_, kTransferSyntaxUid, uid); Failed(failed)) {
            Log("GetTransferSyntax", " - GetTagToString() Error retrieving DK_ATT_TRANSFER_SYNTAX_UID (0x%.8x) \"%s\"",
                kTransferSyntaxUid, path_.c_str());
            return failed;
        }
        TRANSFER_SYNTAX syntax{};
        if (DK_Get_Enum_From_Transfer_Syntax(uid.c_str(), &syntax) != DK_NORMAL_COMPLETION) {
            Log("GetTransferSyntax",
                " - DK_Get_Enum_From_Transfer_Syntax() Error converting DK_ATT_TRANSFER_SYNTAX_UID (0x%.8x) \"%s\"",
                kTransferSyntaxUid, path_.c_str());
            return ReadStatus::UnknownSyntax;
        }
        transferSyntax_ = static_cast<int>(syntax);
    }
    transferSyntax = transferSyntax_;
    return ReadStatus::Ok;
}

// Maps the syntax to the kind of decoder. The lossy flag follows from the syntax alone and not
// from the codestream: JPEG_2000 is reported as lossy even if the frame was coded reversibly. For
// a syntax outside the table both outputs stay unchanged.
ReadStatus FrameReader::GetCompressionType(int transferSyntax, int& compressionType, bool& lossy) {
    struct Entry {
        int syntax, compression;
        bool lossy;
    };
    static constexpr Entry table[] = {
        {IMPLICIT_LITTLE_ENDIAN, COMPRESSION_NONE, false},
        {EXPLICIT_LITTLE_ENDIAN, COMPRESSION_NONE, false},
        {RLE, COMPRESSION_RLE, false},
        {JPEG_BASELINE, COMPRESSION_JPEG_BASELINE, true},
        {JPEG_EXTENDED_2_4, COMPRESSION_JPEG_EXTENDED, true},
        {JPEG_LOSSLESS_HIER_14, COMPRESSION_JPEG_LOSSLESS, false},
        {JPEG_2000_LOSSLESS_ONLY, COMPRESSION_J2K_LOSSLESS, false},
        {JPEG_2000, COMPRESSION_J2K, true},
    };
    for (const Entry& e : table) {
        if (e.syntax == transferSyntax) {
            compressionType = e.compression;
            lossy = e.lossy;
            return ReadStatus::Ok;
        }
    }
    Log("GetCompressionType", " - Transfer Syntax is not supported \"%s\"", path_.c_str());
    return ReadStatus::SyntaxNotSupported;
}

namespace {
// DICOM pads text to an even length, so "RGB" may be stored as "RGB " and would fail a plain
// comparison.
std::string TrimmedText(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
}
}  // namespace

// True when LoadUncompressed() has to expand the chroma. The column count must be even because
// each four stored bytes describe two neighbouring pixels.
bool FrameReader::Ybr422() const {
    return samplesPerPixel_ == 3 && bitsAllocated_ == 8 && columns_ % 2 == 0 && !SyntaxIsCompressed(transferSyntax_) &&
           TrimmedText(photometric_) == "YBR_FULL_422";
}

// Names the colour space of the samples as handed over, which can differ from the stored
// attribute. RLE and lossless JPEG are not among the cases renamed to RGB, so they keep the stored
// name. Where nothing changes, the text is returned with its padding.
std::string FrameReader::DeliveredPhotometric() const {
    const std::string stored = TrimmedText(photometric_);
    if (samplesPerPixel_ != 3) return photometric_;
    if (Ybr422()) return "YBR_FULL";
    const bool lossyJpeg = transferSyntax_ == JPEG_BASELINE || transferSyntax_ == JPEG_EXTENDED_2_4;
    const bool j2k = transferSyntax_ == JPEG_2000_LOSSLESS_ONLY || transferSyntax_ == JPEG_2000;
    if (lossyJpeg && (stored == "YBR_FULL" || stored == "YBR_FULL_422")) return "RGB";
    if (j2k && (stored == "YBR_ICT" || stored == "YBR_RCT")) return "RGB";
    return photometric_;
}

// Big endian counts as uncompressed here, but LoadPixelData() still sends it to LoadCompressed(),
// where GetCompressionType() refuses it as not supported.
bool FrameReader::SyntaxIsCompressed(int transferSyntax) {
    return transferSyntax != IMPLICIT_LITTLE_ENDIAN && transferSyntax != EXPLICIT_LITTLE_ENDIAN &&
           transferSyntax != EXPLICIT_BIG_ENDIAN;
}

// On success *pixelData is a new unsigned char array that the caller must release with delete[];
// on failure it is left untouched.
ReadStatus FrameReader::LoadPixelData(void** pixelData, int frame, double& compressionRatio, bool& lossy) {
    const char* me = "LoadPixelData";
    // Set by LoadCompressed() after a frame that could not be decoded. Later calls then fail at
    // once, for other frames too, until Initialize() clears it.
    if (Failed(sticky_)) return sticky_;
    if (!IsOpen()) return ReadStatus::FileNotOpen;
    if (!pixelData) return ReadStatus::NullOutput;
    if (ReadStatus failed = ParametersFirst(); Failed(failed)) return failed;
    int syntax = 0;
    // Has to precede the loading, as Ybr422() relies on the syntax cached by this call.
    if (ReadStatus failed = GetTransferSyntax(syntax); Failed(failed)) return failed;
    if (frame < 0) return ReadStatus::InvalidFrame;
    Stream in;
    in.file = std::fopen(path_.c_str(), "rbe");
    if (!in.file || std::ferror(in.file)) {
        Log(me, " - Error opening file \"%s\"", path_.c_str());
        return ReadStatus::CannotOpen;
    }
    // LoadCompressed() takes its start from the file position set here.
    std::fseek(in.file, pixelDataOffset_, SEEK_SET);
    ReadStatus result = ReadStatus::Ok;
    if (syntax == IMPLICIT_LITTLE_ENDIAN || syntax == EXPLICIT_LITTLE_ENDIAN) {
        result = LoadUncompressed(in.file, pixelData, frame, syntax);
        if (Failed(result)) Log(me, " - LoadUncompressed() failed \"%s\"", path_.c_str());
        compressionRatio = 1.0;
        lossy = false;
    } else {
        // Memory that runs out while fragments are gathered or decoded becomes a status instead of
        // an exception reaching the caller. LoadUncompressed() runs outside this block and uses a
        // non-throwing allocation instead.
        try {
            result = LoadCompressed(in.file, pixelData, frame, syntax, compressionRatio, lossy);
        } catch (const std::bad_alloc&) {
            result = ReadStatus::BadPixelData;
        }
        if (Failed(result)) Log(me, " - LoadCompressed() failed \"%s\"", path_.c_str());
    }
    if (Failed(result)) return result;
    ConvertToUnsigned(*pixelData);
    return ReadStatus::Ok;
}

ReadStatus FrameReader::LoadUncompressed(std::FILE* file, void** pixelData, int frame, int transferSyntax) {
    int size = 0;
    if (ReadStatus failed = GetImageSize(size); Failed(failed)) return failed;
    // The length of the element header before the pixels: tag and 4-byte length in implicit
    // syntax; tag, VR, two reserved bytes and 4-byte length in explicit.
    long skip = transferSyntax == IMPLICIT_LITTLE_ENDIAN ? 8 : 12;
    // YBR_FULL_422 keeps two bytes a pixel (Y0 Y1 Cb Cr for two pixels); it is handed over as
    // YBR_FULL, three bytes a pixel.
    const bool ybr422 = Ybr422();
    // At 640 by 480 the size is 921600 and the stored frame 614400 bytes, so frame 2 begins
    // 1228800 bytes after the element header. The buffer has the full size and the read fills its
    // first two thirds.
    const long long stored = ybr422 ? size / 3 * 2 : size;
    long long at = pixelDataOffset_ + skip + static_cast<long long>(frame) * stored;
    // Seeking beyond the end succeeds, so a frame number that is too high shows up as a short read
    // below.
    if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0) return ReadStatus::BadPixelData;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    if (!buffer) return ReadStatus::BadPixelData;
    // A frame cut short by the file's end is damaged data, not zeros.
    if (std::fread(buffer.get(), 1, static_cast<std::size_t>(stored), file) != static_cast<std::size_t>(stored)) {
        Log("LoadUncompressed", " - bad pixel data (file may be corrupt or incomplete) \"%s\"", path_.c_str());
        return ReadStatus::BadPixelData;
    }
    if (ybr422) {
        // From the back, so that no pair is overwritten before it is read.
        unsigned char* b = buffer.get();
        // With 8 stored bytes, pair 1 reads bytes 4 to 7 and writes 6 to 11, then pair 0 reads 0
        // to 3 and writes 0 to 5.
        for (long long pair = stored / 4 - 1; pair >= 0; --pair) {
            // Copied out first because the output of the lowest pairs overlaps their own input.
            const unsigned char y0 = b[pair * 4], y1 = b[pair * 4 + 1], cb = b[pair * 4 + 2], cr = b[pair * 4 + 3];
            unsigned char* o = b + pair * 6;
            o[0] = y0, o[1] = cb, o[2] = cr, o[3] = y1, o[4] = cb, o[5] = cr;
        }
    }
    *pixelData = buffer.release();
    return ReadStatus::Ok;
}

// Walks the encapsulated pixel data: a 12-byte element header, an item with the offset table
// (possibly empty), the fragment items and a sequence delimiter. The fragments of the wanted frame
// are joined, decoded and cut to the frame size.
ReadStatus FrameReader::LoadCompressed(std::FILE* file, void** pixelData, int frame, int transferSyntax, double& ratio,
                                       bool& lossy) {
    const char* me = "LoadCompressed";
    int compression = 0;
    if (ReadStatus failed = GetCompressionType(transferSyntax, compression, lossy); Failed(failed)) return failed;
    long start = std::ftell(file);
    // The file size bounds each item length, so that damaged lengths are caught before memory is
    // taken or a seek is made.
    std::fseek(file, 0, SEEK_END);
    long fileSize = std::ftell(file);
    std::fseek(file, start + 12, SEEK_SET);
    auto bad = [&] {
        Log(me, " - bad pixel data (file may be corrupt or incomplete) \"%s\"", path_.c_str());
        return ReadStatus::BadPixelData;
    };
    std::uint32_t tag = 0, length = 0;
    if (!ReadItemHeader(file, tag, length) || tag != kItem) return bad();
    std::vector<std::uint8_t> compressed;
    if (length == 0) {
        int frames = 0;
        if (DK_Get_Value_To_Int(fileId_, kNumberOfFrames, &frames) != DK_NORMAL_COMPLETION) frames = 0;
        // Without an offset table a single-frame image may be split over several fragments, so
        // they are joined up to the delimiter. A missing frame count reads as 0 and is treated the
        // same way.
        if (frames < 2) {
            for (;;) {
                if (!ReadItemHeader(file, tag, length)) return bad();
                if (tag == kSequenceDelimiter) break;
                if (tag != kItem || !AppendValue(file, length, fileSize, compressed)) return bad();
            }
        } else {
            // With several frames and no table, each fragment is taken as one frame: for frame 2,
            // items 0 and 1 are skipped and item 2 is read. A number past the last frame meets the
            // delimiter, which is no item, and fails.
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
        // The table holds one 32-bit offset per frame, so its length must be a multiple of 4.
        if (length % 4 != 0 || static_cast<long long>(length) > static_cast<long long>(fileSize) - at) return bad();
        std::vector<std::uint32_t> offsets(length / 4);
        std::vector<std::uint8_t> raw;
        if (!AppendValue(file, length, fileSize, raw)) return bad();
        for (std::size_t i = 0; i < offsets.size(); ++i)
            offsets[i] = static_cast<std::uint32_t>(raw[i * 4] | raw[i * 4 + 1] << 8 | raw[i * 4 + 2] << 16) |
                         static_cast<std::uint32_t>(raw[i * 4 + 3]) << 24;
        if (frame >= static_cast<int>(offsets.size())) {
            Log(me, " - attempt to load invalid frame (frame# %d of %d) \"%s\"", frame, static_cast<int>(offsets.size()),
                path_.c_str());
            return ReadStatus::InvalidFrame;
        }
        // Offsets count from here, the first byte after the table, where the tag of the first
        // fragment stands.
        long first = std::ftell(file);
        auto f = static_cast<std::size_t>(frame);
        if (static_cast<long long>(offsets[f]) > static_cast<long long>(fileSize) - first) return bad();
        std::fseek(file, first + static_cast<long>(offsets[f]), SEEK_SET);
        // Runs in the same measure as the offsets, and in 64 bits so that adding lengths cannot
        // wrap. With offsets 0 and 166 and fragments of 100 and 50 bytes it goes 0, 8, 108, 116,
        // 166 and stops there.
        std::uint64_t position = offsets[f];
        // The last frame has no following offset and ends at the delimiter.
        bool hasNext = f + 1 < offsets.size();
        for (;;) {
            if (!ReadItemHeader(file, tag, length)) return bad();
            if (tag == kSequenceDelimiter) break;
            if (tag != kItem) return bad();
            position += 8;
            // The next frame starts before this item's value, as with two equal offsets. Nothing
            // of the item is taken, and if no fragment was gathered the frame is refused as empty
            // below.
            if (hasNext && offsets[f + 1] < position) break;
            if (!AppendValue(file, length, fileSize, compressed)) return bad();
            position += length;
            if (hasNext && position >= offsets[f + 1]) break;
        }
    }
    if (compressed.empty()) return bad();
    int size = 0;
    if (ReadStatus failed = GetImageSize(size); Failed(failed)) return failed;
    std::vector<std::uint8_t> decoded = DecompressFrame(compressed, compression);
    // A failed decode returns an empty vector, which is also caught here because the size is at
    // least 1. JPEG 2000 failures concern this frame only, while the other kinds set sticky_ and
    // block later loads.
    if (decoded.size() < static_cast<std::size_t>(size)) {
        if (compression == COMPRESSION_J2K || compression == COMPRESSION_J2K_LOSSLESS) return bad();
        sticky_ = ReadStatus::BadCompressedData;
        return ReadStatus::BadCompressedData;
    }
    // Copies exactly the frame size, so extra bytes from the decoder are dropped.
    auto* buffer = new unsigned char[static_cast<std::size_t>(size)];
    std::memcpy(buffer, decoded.data(), static_cast<std::size_t>(size));
    *pixelData = buffer;
    // Decoded over compressed bytes: 524288 from 131072 gives 4.0.
    ratio = static_cast<double>(static_cast<unsigned>(size)) / static_cast<double>(compressed.size());
    return ReadStatus::Ok;
}

// Describes the frame from the cached attributes and picks the codec. Failure is reported as an
// empty vector, without the codec's reason.
std::vector<std::uint8_t> FrameReader::DecompressFrame(const std::vector<std::uint8_t>& data, int compression) const {
    codec::ImageInfo info;
    info.rows = static_cast<std::uint32_t>(rows_);
    info.columns = static_cast<std::uint32_t>(columns_);
    info.samplesPerPixel = static_cast<std::uint16_t>(samplesPerPixel_);
    info.bitsAllocated = static_cast<std::uint16_t>(bitsAllocated_);
    info.bitsStored = static_cast<std::uint16_t>(bitsStored_);
    info.isSigned = pixelRepresentation_ == 1;
    // With one sample per pixel there are no planes to separate, so a planar configuration of 1 is
    // ignored.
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
    // A frame that decoded with a warning of damaged data is refused: the missing part is not
    // the image's. Warnings about how a whole codestream was written leave the frame intact.
    if (!outcome.ok() || DamageWarning(outcome.warning)) return {};
    return out;
}

// Adds half the stored range in place, so the lowest signed value becomes 0. With 12 bits stored
// 2048 is added: -2048 becomes 0, 0 becomes 2048 and 2047 becomes 4095. For a sign-extended 0xF800
// the sum 0x10000 is cut to 16 bits, which gives the 0.
void FrameReader::ConvertToUnsigned(void* pixelData) {
    // Unsigned data and stored depths outside 1 to 16 are left alone; the bound also keeps the
    // shift below in range.
    if (pixelRepresentation_ == 0 || !pixelData || bitsStored_ < 1 || bitsStored_ > 16) return;
    std::size_t count = static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_);
    unsigned add = 1u << (bitsStored_ - 1);
    if (bitsAllocated_ == 16) {
        auto* samples = static_cast<std::uint16_t*>(pixelData);
        for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint16_t>(samples[i] + add);
    } else if (bitsAllocated_ == 8) {
        auto* samples = static_cast<std::uint8_t*>(pixelData);
        for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint8_t>(samples[i] + add);
    }
}

}  // namespace korvia::frames

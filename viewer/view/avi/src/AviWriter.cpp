/*
 * Writes an AVI file with one video stream, either raw 24-bit frames or a JPEG per frame. The
 * constructor writes the headers with placeholder sizes and remembers their positions, AddFrame
 * appends one chunk per frame and notes it for the index, and Close writes the index and patches
 * the placeholders. Frames must come in order. The first failure is latched in failed_: later
 * writes do nothing and Close returns false.
 */
#include "korvia/viewer/avi/AviWriter.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace korvia::viewer::avi {

namespace {
// Equal numbers for two different fields: the first is a flag of the main header, the second a
// flag of each index entry.
constexpr std::uint32_t kHasIndex = 0x10, kKeyFrame = 0x10;

// The manager must stay the first member, because OnJpegError casts libjpeg's pointer to it back
// to the whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};
// libjpeg's default handler exits the process, and error_exit must not return, so this jumps back
// into EncodeJpeg instead.
void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
}  // namespace

// The rate is at least 1 because the header divides by it. When the file cannot be opened, file_
// stays null, which makes the later calls return false.
AviWriter::AviWriter(const std::string& path, int width, int height, int fps, std::uint32_t handler, int quality)
    : path_(path), width_(width), height_(height), rate_(std::max(1, fps)), quality_(std::clamp(quality, 0, 10000)),
      handler_(handler) {
    if (width <= 0 || height <= 0) {
        Fail("the frame size is empty");
        return;
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error_ = "The file " + path + " cannot be written: " + std::strerror(errno);
        return;
    }
    const bool raw = handler_ == kHandlerRaw;
    // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16.
    const std::uint32_t frameBytes = static_cast<std::uint32_t>((width * 3 + 3) / 4 * 4 * height);
    auto at = [&] { return std::ftell(file_); };
    Put("RIFF", 4);
    riffSizeAt_ = at();
    Put32(0);
    Put("AVI ", 4);
    Put("LIST", 4);
    const long hdrlSizeAt = at();
    Put32(0);
    Put("hdrlavih", 8);
    Put32(56);
    // Whole microseconds lose a little, 41666 at 24 per second. The stream header below keeps the
    // exact rate as rate over scale, 24 / 1.
    Put32(static_cast<std::uint32_t>(1000000 / rate_));  // microseconds per frame
    Put32(frameBytes * static_cast<std::uint32_t>(rate_));
    Put32(0);
    Put32(kHasIndex);
    framesAt_ = at();
    Put32(0);  // total frames
    Put32(0);
    Put32(1);  // streams
    bufferAt_ = at();
    Put32(frameBytes);
    Put32(static_cast<std::uint32_t>(width));
    Put32(static_cast<std::uint32_t>(height));
    for (int i = 0; i < 4; ++i) Put32(0);
    Put("LIST", 4);
    const long strlSizeAt = at();
    Put32(0);
    Put("strlstrh", 8);
    Put32(56);
    Put("vids", 4);
    Put32(raw ? 0 : handler_);
    Put32(0);  // flags
    Put32(0);  // priority, language
    Put32(0);  // initial frames
    Put32(1);  // scale
    Put32(static_cast<std::uint32_t>(rate_));
    Put32(0);  // start
    lengthAt_ = at();
    Put32(0);
    streamBufferAt_ = at();
    Put32(frameBytes);
    Put32(raw ? 0xFFFFFFFFu : static_cast<std::uint32_t>(quality_));
    Put32(0);  // sample size
    const std::uint16_t frame[4] = {0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    Put(frame, sizeof frame);
    Put("strf", 4);
    Put32(40);
    Put32(40);
    Put32(static_cast<std::uint32_t>(width));
    Put32(static_cast<std::uint32_t>(height));
    const std::uint16_t planesAndBits[2] = {1, 24};
    Put(planesAndBits, sizeof planesAndBits);
    Put32(raw ? 0 : handler_);
    Put32(frameBytes);
    for (int i = 0; i < 4; ++i) Put32(0);
    const long strlEnd = at();
    // A RIFF size counts the bytes after its own field, hence the - 4. The stream list has its
    // size at 92 and ends at 212, so 116 is stored.
    Patch32(strlSizeAt, static_cast<std::uint32_t>(strlEnd - strlSizeAt - 4));
    Patch32(hdrlSizeAt, static_cast<std::uint32_t>(strlEnd - hdrlSizeAt - 4));
    std::fseek(file_, strlEnd, SEEK_SET);
    Put("LIST", 4);
    moviSizeAt_ = at();
    Put32(0);
    // The index offsets are counted from the "movi" tag, not from the start of the file, so the
    // first frame has offset 4.
    moviStart_ = at();
    Put("movi", 4);
    if (failed_) Close();
}

AviWriter::~AviWriter() {
    if (file_) Close();
}

bool AviWriter::Fail(const std::string& why) {
    // Keeps the first reason, since later failures are usually consequences of it.
    if (!failed_) error_ = "The AVI file " + path_ + " cannot be written: " + why;
    failed_ = true;
    return false;
}

bool AviWriter::Put(const void* data, std::size_t size) {
    if (!file_ || failed_) return false;
    if (std::fwrite(data, 1, size, file_) != size) return Fail(std::strerror(errno));
    return true;
}

// Writes the bytes lowest first, as RIFF needs, whatever the byte order of the machine.
bool AviWriter::Put32(std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return Put(b, 4);
}

// Overwrites a field written earlier and returns to the old position, so appending can go on.
bool AviWriter::Patch32(long at, std::uint32_t v) {
    if (!file_ || failed_) return false;
    const long back = std::ftell(file_);
    if (std::fseek(file_, at, SEEK_SET) != 0) return Fail(std::strerror(errno));
    Put32(v);
    std::fseek(file_, back, SEEK_SET);
    return !failed_;
}

bool AviWriter::EncodeJpeg(const unsigned char* pixels, int stride, std::vector<unsigned char>& out) const {
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Built before setjmp, so a longjmp does not skip its destructor.
    std::vector<unsigned char> row(static_cast<std::size_t>(width_) * 3);
    // Every libjpeg error after this point lands here, where the compressor and its output buffer
    // are released.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width_);
    info.image_height = static_cast<JDIMENSION>(height_);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Quality is kept on a scale to 10000 and libjpeg takes 1 to 100: 7500 becomes 75, and
    // anything under 100 becomes 1.
    jpeg_set_quality(&info, std::max(1, quality_ / 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // the section's rows run bottom-up; a JPEG's top-down
        const unsigned char* source = pixels + static_cast<std::ptrdiff_t>(height_ - 1 - static_cast<int>(info.next_scanline)) * stride;
        for (int x = 0; x < width_; ++x) {
            // The pixels are blue, green, red and an unused byte, while JCS_RGB wants red first.
            row[static_cast<std::size_t>(3 * x)] = source[4 * x + 2];
            row[static_cast<std::size_t>(3 * x + 1)] = source[4 * x + 1];
            row[static_cast<std::size_t>(3 * x + 2)] = source[4 * x];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    out.assign(buffer, buffer + size);
    std::free(buffer);
    return true;
}

bool AviWriter::AddFrame(int index, const unsigned char* pixels, int stride) {
    if (!file_ || failed_) return false;
    // A wrong index is a latched failure, not just a refused frame: the file can no longer be
    // closed successfully.
    if (!pixels || index != FrameCount()) return Fail("frame " + std::to_string(index) + " is out of order");
    std::vector<unsigned char> data;
    const bool raw = handler_ == kHandlerRaw;
    if (raw) {
        const int rowBytes = (width_ * 3 + 3) / 4 * 4;
        data.assign(static_cast<std::size_t>(rowBytes) * height_, 0);
        for (int y = 0; y < height_; ++y) {
            // The rows are copied without flipping, because a DIB with positive height is stored
            // bottom-up as well. The byte order also fits, so just the fourth byte is dropped.
            const unsigned char* s = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            unsigned char* d = data.data() + static_cast<std::ptrdiff_t>(y) * rowBytes;
            for (int x = 0; x < width_; ++x) d[3 * x] = s[4 * x], d[3 * x + 1] = s[4 * x + 1], d[3 * x + 2] = s[4 * x + 2];
        }
    } else if (!EncodeJpeg(pixels, stride, data)) {
        return Fail("frame " + std::to_string(index) + " cannot be compressed");
    }
    const long at = std::ftell(file_);
    Put(raw ? "00db" : "00dc", 4);
    Put32(static_cast<std::uint32_t>(data.size()));
    Put(data.data(), data.size());
    // The pad byte is not part of the stored size: 101 bytes of data are recorded as 101 and take
    // 102.
    if (data.size() % 2) Put("", 1);  // chunks keep even sizes
    if (failed_) return false;
    index_.push_back({static_cast<std::uint32_t>(at - moviStart_), static_cast<std::uint32_t>(data.size())});
    largest_ = std::max(largest_, static_cast<std::uint32_t>(data.size()));
    return true;
}

// After a failure the file is closed without an index and with its placeholders unpatched. file_
// becomes null either way, so a second call returns false and the destructor does nothing more.
bool AviWriter::Close() {
    if (!file_) return false;
    if (!failed_) {
        const long moviEnd = std::ftell(file_);
        Put("idx1", 4);
        Put32(static_cast<std::uint32_t>(index_.size() * 16));
        const bool raw = handler_ == kHandlerRaw;
        for (const IndexEntry& e : index_) {
            Put(raw ? "00db" : "00dc", 4);
            Put32(kKeyFrame);
            Put32(e.offset);
            Put32(e.size);
        }
        const long end = std::ftell(file_);
        Patch32(moviSizeAt_, static_cast<std::uint32_t>(moviEnd - moviSizeAt_ - 4));
        Patch32(riffSizeAt_, static_cast<std::uint32_t>(end - 8));
        Patch32(framesAt_, static_cast<std::uint32_t>(index_.size()));
        Patch32(lengthAt_, static_cast<std::uint32_t>(index_.size()));
        // Replaces the raw frame size as the suggested buffer with the largest chunk really
        // written. With no frames the first guess stays.
        if (largest_) Patch32(bufferAt_, largest_), Patch32(streamBufferAt_, largest_);
    }
    // Buffered data may reach the disk just now, so a full disk can first show up here.
    if (std::fclose(file_) != 0) Fail(std::strerror(errno));
    file_ = nullptr;
    return !failed_;
}

}  // namespace korvia::viewer::avi

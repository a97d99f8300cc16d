// Writes a video as an AVI file of one stream: frames of 32-bit BGRX pixels (bottom-up rows, as
// a bitmap section holds them) stored as raw 24-bit RGB or as Motion JPEG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korvia::viewer::avi {

inline constexpr std::uint32_t FourCC(const char (&c)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])) << 24;
}
inline constexpr std::uint32_t kHandlerRaw = FourCC("DIB ");
inline constexpr std::uint32_t kHandlerMjpeg = FourCC("MJPG");

class AviWriter {
public:
    // quality 0 to 10000 (Motion JPEG only). The file is opened at once; IsOpen tells.
    AviWriter(const std::string& path, int width, int height, int framesPerSecond, std::uint32_t handler, int quality);
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Error() const { return error_; }
    // Frame `index` (they come in order); `stride` bytes per row of the 32-bit pixels.
    bool AddFrame(int index, const unsigned char* pixels, int stride);
    // Writes the index and the sizes; true when the whole file was written.
    bool Close();
    int FrameCount() const { return static_cast<int>(index_.size()); }

private:
    bool Fail(const std::string& why);
    bool Put(const void* data, std::size_t size);
    bool Put32(std::uint32_t value);
    bool Patch32(long at, std::uint32_t value);
    bool EncodeJpeg(const unsigned char* pixels, int stride, std::vector<unsigned char>& out) const;

    struct IndexEntry {
        std::uint32_t offset, size;
    };
    std::FILE* file_ = nullptr;
    std::string path_, error_;
    int width_, height_, rate_, quality_;
    std::uint32_t handler_;
    long riffSizeAt_ = 0, framesAt_ = 0, lengthAt_ = 0, moviSizeAt_ = 0, moviStart_ = 0;
    long bufferAt_ = 0, streamBufferAt_ = 0;
    std::uint32_t largest_ = 0;
    std::vector<IndexEntry> index_;
    bool failed_ = false;
};

}  // namespace korvia::viewer::avi

// The renderer's small raster kernel: planar 8- or 16-bit images, one resampling step that turns,
// mirrors, crops and scales at once, lookup tables, the overlay burn-in and the export into a
// target bitmap. Not thread-safe per image; separate images may be worked on in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CDisplayRamp;

namespace korvia::viewer::raster {

// A planar image: `bands` planes of width x height samples, one vector per sample width.
struct Image {
    int width = 0, height = 0, bands = 1;
    bool wide = false;  // 16-bit samples in `u16`, else 8-bit in `u8`
    std::vector<std::uint8_t> u8;
    std::vector<std::uint16_t> u16;

    std::size_t PlaneSize() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
    // Zeroed, or (`zeroed` false, for a stage that writes every sample) as they are where the
    // vectors already had the room: a working image used again is neither allocated nor cleared.
    void Allocate(int w, int h, int b, bool isWide, bool zeroed = true);
};

// A borrowed source: planar bands with a row stride in samples.
struct View {
    int width = 0, height = 0, bands = 1;
    bool wide = false;
    const void* band[3] = {nullptr, nullptr, nullptr};
    std::ptrdiff_t stride = 0;  // samples from one row to the next
    std::ptrdiff_t step = 1;    // samples from one pixel to the next (3 for interleaved colour)
};
View ViewOf(const Image& image);

// Mirror (columns reversed) first, then `quarterTurns` clockwise quarter turns.
struct Orientation {
    bool mirror = false;
    int quarterTurns = 0;
    bool Odd() const { return (quarterTurns & 1) != 0; }
};

enum Filter { kNearest = 0, kBilinear = 2, kBicubic = 4 };

// Output pixel (X, Y) shows the turned image at (tx + (X + 0.5) * ex / dw - 0.5, ...): the crop
// offset (tx, ty) and the extent (ex, ey) are in turned-image pixels. Outside the source the edge
// is repeated, or 0 is used when `zeroOutside` (overlay planes placed at an offset: ox, oy are
// where the source's first pixel lies in the unturned frame of `frameWidth` x `frameHeight`).
struct Resampling {
    Orientation orientation;
    double tx = 0, ty = 0, ex = 0, ey = 0;
    int dw = 0, dh = 0;
    Filter filter = kNearest;
    int maxValue = 255;
    bool zeroOutside = false;
    int ox = 0, oy = 0;
    int frameWidth = 0, frameHeight = 0;  // 0: the source's own size
};
bool Resample(const View& source, const Resampling& r, Image& out);
// The same for one 8-bit band, written into rows `stride` bytes apart from `out` (negative: upwards).
bool ResampleInto(const View& source, const Resampling& r, std::uint8_t* out, std::ptrdiff_t stride);

// Nearest sampling of one grey band straight through `table` of `entries` bytes (as ApplyLUT)
// into 8-bit rows `stride` bytes apart from `out`: what Resample, ApplyLUT and Export give, in
// one pass. Bands of rows go to up to `jobs` threads (the caller's among them); the pixels are the
// same for any number. A ramp standing for the table (its last index the table's) computes wide
// samples. False (nothing written) for another filter or a colour source.
bool ResampleNearestThrough(const View& source, const Resampling& r, const std::uint8_t* table, std::size_t entries,
                            std::uint8_t* out, std::ptrdiff_t stride, unsigned jobs = 1,
                            const CDisplayRamp* ramp = nullptr);
// 16- or 8-bit grey to 8-bit through `table` of `entries` bytes (indices beyond it take the last).
// A ramp standing for the table computes wide samples instead.
void ApplyLUT(const Image& in, const std::uint8_t* table, std::size_t entries, Image& out,
              const CDisplayRamp* ramp = nullptr);
// Every 8-bit sample of every band through a 256-entry table, in place.
void ApplyLUT8(Image& image, const std::uint8_t* table);
// Burns a 0/255 plane into every band: the larger value wins.
void CombineMax(Image& image, const Image& plane);
void YBRFullToRGB(Image& image);
void RGBToGrey(Image& image);

// Writes `image` (cropped to w x h) into a target whose row 0 sits at `start` and whose rows are
// `stride` bytes apart; `bits` is 8, 16, 24 or 32. Grey into a colour target goes through the
// grey ramp (reversed when `invertRamp`); colour packs as 5-6-5 (16 bits) or 0x00RRGGBB.
struct ExportFormat {
    int bits = 32;
    bool colourTarget = true;
    bool invertRamp = false;
    int greyBias = 0;  // subtracted from 16-bit samples written to a 16-bit grey target
};
void Export(const Image& image, int w, int h, std::uint8_t* start, std::ptrdiff_t stride, const ExportFormat& format);
// ApplyLUT and Export into a 32-bit colour target in one pass, for one grey band: the same pixels.
void ApplyLUTInto32(const Image& image, const std::uint8_t* table, std::size_t entries, bool invertRamp, int w, int h,
                    std::uint8_t* start, std::ptrdiff_t stride, const CDisplayRamp* ramp = nullptr);

}  // namespace korvia::viewer::raster

#include "Raster.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "korvia/graycurves/DisplayRamp.h"
#include "korvia/platform/WorkPool.h"

namespace korvia::viewer::raster {

void Image::Allocate(int w, int h, int b, bool isWide, bool zeroed) {
    width = w;
    height = h;
    bands = b;
    wide = isWide;
    const std::size_t n = PlaneSize() * static_cast<std::size_t>(b);
    if (wide) {
        if (zeroed) u16.assign(n, 0);
        else u16.resize(n);
        u8.clear();
    } else {
        if (zeroed) u8.assign(n, 0);
        else u8.resize(n);
        u16.clear();
    }
}

View ViewOf(const Image& image) {
    View v;
    v.width = image.width;
    v.height = image.height;
    v.bands = image.bands;
    v.wide = image.wide;
    v.stride = image.width;
    v.step = 1;
    for (int b = 0; b < image.bands && b < 3; ++b) {
        const std::size_t offset = image.PlaneSize() * static_cast<std::size_t>(b);
        v.band[b] = image.wide ? static_cast<const void*>(image.u16.data() + offset)
                               : static_cast<const void*>(image.u8.data() + offset);
    }
    return v;
}

namespace {

// A coordinate of the source as a function of one output axis: value = sign * t + offset, with t
// the turned-image coordinate of output axis `axis` (0: u along X, 1: v along Y).
struct Linear {
    int axis = 0;
    double sign = 1;
    double offset = 0;
};

// Taps of one output axis: element offsets into the source and their weights.
struct Taps {
    int count = 1;
    std::vector<std::ptrdiff_t> offset;  // count per output position
    std::vector<std::uint32_t> weight;   // bilinear: one 0..256 weight of the second tap
    std::vector<float> cubic;            // bicubic: four weights
};

float CatmullRom(float t) {
    t = std::fabs(t);
    if (t < 1) return 1.5f * t * t * t - 2.5f * t * t + 1;
    if (t < 2) return -0.5f * t * t * t + 2.5f * t * t - 4 * t + 2;
    return 0;
}

Taps MakeTaps(int n, double start, double scale, const Linear& form, int limit, std::ptrdiff_t unit, Filter filter) {
    Taps taps;
    taps.count = filter == kNearest ? 1 : filter == kBilinear ? 2 : 4;
    taps.offset.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(taps.count));
    if (filter == kBilinear) taps.weight.resize(static_cast<std::size_t>(n));
    if (filter == kBicubic) taps.cubic.resize(static_cast<std::size_t>(n) * 4);
    auto clampIndex = [limit](long i) { return i < 0 ? 0L : (i >= limit ? static_cast<long>(limit) - 1 : i); };
    for (int k = 0; k < n; ++k) {
        const double t = start + (k + 0.5) * scale - 0.5;
        const double c = form.sign * t + form.offset;
        const std::size_t base = static_cast<std::size_t>(k) * static_cast<std::size_t>(taps.count);
        if (filter == kNearest) {
            taps.offset[base] = clampIndex(static_cast<long>(std::floor(c + 0.5))) * unit;
        } else if (filter == kBilinear) {
            const double f0 = std::floor(c);
            const long i0 = static_cast<long>(f0);
            taps.offset[base] = clampIndex(i0) * unit;
            taps.offset[base + 1] = clampIndex(i0 + 1) * unit;
            taps.weight[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(std::lround((c - f0) * 256.0));
        } else {
            const double f0 = std::floor(c);
            const long i0 = static_cast<long>(f0);
            const float f = static_cast<float>(c - f0);
            for (int j = 0; j < 4; ++j) {
                taps.offset[base + static_cast<std::size_t>(j)] = clampIndex(i0 - 1 + j) * unit;
                taps.cubic[static_cast<std::size_t>(k) * 4 + static_cast<std::size_t>(j)] = CatmullRom(f - static_cast<float>(j - 1));
            }
        }
    }
    return taps;
}

template <typename T>
void ResampleBand(const T* src, const Taps& ax, const Taps& ay, int dw, int dh, Filter filter, int maxValue, T* out,
                  std::ptrdiff_t outStride) {
    if (filter == kNearest) {
        // Taps one sample apart (a crop at the image's own size) take each row's run whole.
        bool run = dw > 0;
        for (int x = 1; x < dw && run; ++x)
            run = ax.offset[static_cast<std::size_t>(x)] == ax.offset[static_cast<std::size_t>(x) - 1] + 1;
        for (int y = 0; y < dh; ++y) {
            const T* row = src + ay.offset[static_cast<std::size_t>(y)];
            T* o = out + outStride * y;
            if (run)
                std::memcpy(o, row + ax.offset[0], static_cast<std::size_t>(dw) * sizeof(T));
            else
                for (int x = 0; x < dw; ++x) o[x] = row[ax.offset[static_cast<std::size_t>(x)]];
        }
        return;
    }
    if (filter == kBilinear) {
        // Separable: each source row is blended along X once into a row of unrounded sums, kept
        // while the next output rows use it; the blend along Y then runs over contiguous rows.
        // The sums and the rounding are those of the two-dimensional formula.
        std::vector<std::uint32_t> rowsHeld[2] = {std::vector<std::uint32_t>(static_cast<std::size_t>(dw)),
                                                  std::vector<std::uint32_t>(static_cast<std::size_t>(dw))};
        std::ptrdiff_t held[2] = {-1, -1};
        const std::ptrdiff_t* xo = ax.offset.data();
        const std::uint32_t* xw = ax.weight.data();
        auto fetch = [&](std::ptrdiff_t at, int keep) {
            for (int i = 0; i < 2; ++i)
                if (held[i] == at) return i;
            const int slot = keep == 0 ? 1 : 0;
            const T* row = src + at;
            std::uint32_t* h = rowsHeld[slot].data();
            for (int x = 0; x < dw; ++x) {
                const std::uint32_t wx = xw[x];
                h[x] = row[xo[2 * x]] * (256 - wx) + row[xo[2 * x + 1]] * wx;
            }
            held[slot] = at;
            return slot;
        };
        for (int y = 0; y < dh; ++y) {
            const int i0 = fetch(ay.offset[2 * static_cast<std::size_t>(y)], -1);
            const int i1 = fetch(ay.offset[2 * static_cast<std::size_t>(y) + 1], i0);
            const std::uint32_t* __restrict top = rowsHeld[i0].data();
            const std::uint32_t* __restrict bottom = rowsHeld[i1].data();
            const std::uint32_t wy = ay.weight[static_cast<std::size_t>(y)], wt = 256 - wy;
            T* __restrict o = out + outStride * y;
            for (int x = 0; x < dw; ++x) o[x] = static_cast<T>((top[x] * wt + bottom[x] * wy + 32768u) >> 16);
        }
        return;
    }
    for (int y = 0; y < dh; ++y) {
        const float* wy = &ay.cubic[static_cast<std::size_t>(y) * 4];
        const std::ptrdiff_t* yo = &ay.offset[static_cast<std::size_t>(y) * 4];
        T* o = out + outStride * y;
        for (int x = 0; x < dw; ++x) {
            const float* wx = &ax.cubic[static_cast<std::size_t>(x) * 4];
            const std::ptrdiff_t* xo = &ax.offset[static_cast<std::size_t>(x) * 4];
            float sum = 0;
            for (int j = 0; j < 4; ++j) {
                const T* row = src + yo[j];
                const float line = row[xo[0]] * wx[0] + row[xo[1]] * wx[1] + row[xo[2]] * wx[2] + row[xo[3]] * wx[3];
                sum += line * wy[j];
            }
            const float v = std::round(sum);
            o[x] = static_cast<T>(v < 0 ? 0 : (v > static_cast<float>(maxValue) ? maxValue : v));
        }
    }
}

struct AxisTaps {
    Taps x, y;
};

// The taps of both output axes, the turns undone; none for an empty resampling.
std::optional<AxisTaps> TapsOf(const View& source, const Resampling& r) {
    if (r.dw <= 0 || r.dh <= 0 || r.ex <= 0 || r.ey <= 0 || source.width <= 0 || source.height <= 0) return std::nullopt;
    const int frameW = r.frameWidth > 0 ? r.frameWidth : source.width;
    const int frameH = r.frameHeight > 0 ? r.frameHeight : source.height;

    // Undo the turns one by one, from the turned image back to the mirrored one.
    Linear x{0, 1, 0}, y{1, 1, 0};
    int cw = r.orientation.Odd() ? frameH : frameW;  // width of the image being undone
    int ch = r.orientation.Odd() ? frameW : frameH;
    for (int i = 0; i < (r.orientation.quarterTurns & 3); ++i) {
        // A clockwise turn maps (x, y) of a w x h image to (h - 1 - y, x).
        Linear px = y;
        Linear py{x.axis, -x.sign, (cw - 1) - x.offset};
        x = px;
        y = py;
        std::swap(cw, ch);
    }
    if (r.orientation.mirror) x = {x.axis, -x.sign, (frameW - 1) - x.offset};
    // Overlay planes sit at an offset inside the frame.
    x.offset -= r.ox;
    y.offset -= r.oy;

    const bool xAlongOutputX = x.axis == 0;
    const Linear& formX = xAlongOutputX ? x : y;  // the source coordinate that output X drives
    const Linear& formY = xAlongOutputX ? y : x;
    const int limitX = xAlongOutputX ? source.width : source.height;
    const int limitY = xAlongOutputX ? source.height : source.width;
    const std::ptrdiff_t unitX = xAlongOutputX ? source.step : source.stride;
    const std::ptrdiff_t unitY = xAlongOutputX ? source.stride : source.step;
    return AxisTaps{MakeTaps(r.dw, r.tx, r.ex / r.dw, formX, limitX, unitX, r.filter),
                    MakeTaps(r.dh, r.ty, r.ey / r.dh, formY, limitY, unitY, r.filter)};
}

}  // namespace

bool Resample(const View& source, const Resampling& r, Image& out) {
    const std::optional<AxisTaps> taps = TapsOf(source, r);
    if (!taps) return false;
    const Taps &ax = taps->x, &ay = taps->y;
    out.Allocate(r.dw, r.dh, source.bands, source.wide, false);  // every sample is written
    for (int b = 0; b < source.bands; ++b) {
        const std::size_t offset = out.PlaneSize() * static_cast<std::size_t>(b);
        if (source.wide)
            ResampleBand(static_cast<const std::uint16_t*>(source.band[b]), ax, ay, r.dw, r.dh, r.filter, r.maxValue,
                         out.u16.data() + offset, r.dw);
        else
            ResampleBand(static_cast<const std::uint8_t*>(source.band[b]), ax, ay, r.dw, r.dh, r.filter, r.maxValue,
                         out.u8.data() + offset, r.dw);
    }
    return true;
}

bool ResampleInto(const View& source, const Resampling& r, std::uint8_t* out, std::ptrdiff_t stride) {
    if (source.wide || source.bands != 1 || !out) return false;
    const std::optional<AxisTaps> taps = TapsOf(source, r);
    if (!taps) return false;
    ResampleBand(static_cast<const std::uint8_t*>(source.band[0]), taps->x, taps->y, r.dw, r.dh, r.filter, r.maxValue,
                 out, stride);
    return true;
}

namespace {

// Each sample through the table, values past its end taking its last entry. The pointers are held
// apart from the images (a byte store could otherwise alias their buffers' addresses), and eight
// looked-up values leave in one store.
template <class Sample>
void TableThrough(const Sample* __restrict s, std::size_t n, const std::uint8_t* __restrict table, std::size_t last,
                  std::uint8_t* __restrict o) {
    auto at = [&](std::size_t i) -> std::uint64_t {
        const std::size_t v = s[i];
        return table[v < last ? v : last];
    };
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t packed = at(i) | at(i + 1) << 8 | at(i + 2) << 16 | at(i + 3) << 24 | at(i + 4) << 32 |
                                         at(i + 5) << 40 | at(i + 6) << 48 | at(i + 7) << 56;
            std::memcpy(o + i, &packed, sizeof packed);
        }
    for (; i < n; ++i) o[i] = static_cast<std::uint8_t>(at(i));
}

#if defined(__x86_64__) || defined(__i386__)
// An enlarged (or barely shrunk) image's row takes its samples from a short run of the source
// row: the run goes through the table once, and each 16 outputs are 16 of its bytes put in place
// by one shuffle, instead of a look-up per output.
struct RowShuffle {
    std::ptrdiff_t first = 0;          // the lowest offset the row's taps read
    std::size_t span = 0;              // samples from there to the highest read, included
    std::vector<std::uint32_t> start;  // for each 16 outputs, where their bytes begin in the run
    std::vector<std::uint8_t> order;   // for each 16 outputs, 16 places in those bytes
};

std::optional<RowShuffle> ShuffleOf(const std::ptrdiff_t* xo, std::size_t w) {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (!ssse3 || w < 16) return std::nullopt;
    const auto [lo, hi] = std::minmax_element(xo, xo + w);
    RowShuffle s;
    s.first = *lo;
    s.span = static_cast<std::size_t>(*hi - *lo) + 1;
    // the run would take more look-ups than the outputs
    if (s.span > w) return std::nullopt;
    const std::size_t groups = (w + 15) / 16;
    s.start.resize(groups);
    s.order.assign(groups * 16, 0);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t from = g * 16, to = std::min(w, from + 16);
        const auto [glo, ghi] = std::minmax_element(xo + from, xo + to);
        if (*ghi - *glo > 15) return std::nullopt;
        s.start[g] = static_cast<std::uint32_t>(*glo - s.first);
        for (std::size_t x = from; x < to; ++x) s.order[x] = static_cast<std::uint8_t>(xo[x] - *glo);
    }
    return s;
}

// `run` holds the row's run through the table, 16 bytes readable past its end.
__attribute__((target("ssse3"))) void Shuffle(const std::uint8_t* run, const RowShuffle& s, std::size_t w,
                                             std::uint8_t* o) {
    const std::size_t whole = w / 16, rest = w % 16;
    for (std::size_t g = 0; g < whole + (rest ? 1 : 0); ++g) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + s.start[g]));
        const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.order.data() + g * 16));
        const __m128i placed = _mm_shuffle_epi8(bytes, order);
        if (g < whole) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + g * 16), placed);
        } else {
            alignas(16) std::uint8_t tail[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(tail), placed);
            std::memcpy(o + g * 16, tail, rest);
        }
    }
}
#endif

}  // namespace

bool ResampleNearestThrough(const View& source, const Resampling& r, const std::uint8_t* table, std::size_t entries,
                            std::uint8_t* out, std::ptrdiff_t stride, unsigned jobs,
                            [[maybe_unused]] const CDisplayRamp* ramp) {
    if (r.filter != kNearest || source.bands != 1 || !out || !table || entries == 0) return false;
    const std::optional<AxisTaps> taps = TapsOf(source, r);
    if (!taps) return false;
    const std::ptrdiff_t* xo = taps->x.offset.data();
    const std::ptrdiff_t* yo = taps->y.offset.data();
    const std::size_t last = entries - 1, w = static_cast<std::size_t>(r.dw);
#if defined(__x86_64__) || defined(__i386__)
    if (const std::optional<RowShuffle> shuffle = ShuffleOf(xo, w)) {
        // A row costs a run through the table and a shuffle per 16 outputs: one thread makes the
        // tile sooner than two would be woken for it.
        const bool ramped = source.wide && ramp && static_cast<std::size_t>(ramp->lastIndex) == last;
        std::vector<std::uint8_t> run(shuffle->span + 16);
        for (int y = 0; y < r.dh; ++y) {
            std::uint8_t* o = out + stride * y;
            if (y > 0 && yo[y] == yo[y - 1]) {
                std::memcpy(o, o - stride, w);
                continue;
            }
            if (source.wide) {
                const std::uint16_t* from = static_cast<const std::uint16_t*>(source.band[0]) + yo[y] + shuffle->first;
                // A step's image is new to the caches: the row four ahead is asked of the memory now,
                // as the core's own prefetch starts late on each row.
                if (y + 4 < r.dh) {
                    const auto* ahead = reinterpret_cast<const char*>(from + (yo[y + 4] - yo[y]));
                    for (std::size_t b = 0; b < shuffle->span * sizeof *from; b += 64) __builtin_prefetch(ahead + b);
                }
                if (ramped)
                    ramp->Apply(from, 0, shuffle->span, run.data());
                else
                    TableThrough(from, shuffle->span, table, last, run.data());
            } else {
                TableThrough(static_cast<const std::uint8_t*>(source.band[0]) + yo[y] + shuffle->first, shuffle->span,
                             table, last, run.data());
            }
            Shuffle(run.data(), *shuffle, w, o);
        }
        return true;
    }
#endif
    // Rows [from, to): each band stands alone, so that bands may be made at once.
    auto rows = [&](const auto* src, int from, int to) {
        for (int y = from; y < to; ++y) {
            std::uint8_t* __restrict o = out + stride * y;
            // an enlarged image repeats source rows: the row just made is copied
            if (y > from && yo[y] == yo[y - 1]) {
                std::memcpy(o, o - stride, w);
                continue;
            }
            const auto* __restrict row = src + yo[y];
            auto at = [&](std::size_t x) -> std::uint64_t {
                const std::size_t v = row[xo[x]];
                return table[v < last ? v : last];
            };
            std::size_t x = 0;
            // eight looked-up samples leave in one store
            if constexpr (std::endian::native == std::endian::little)
                for (; x + 8 <= w; x += 8) {
                    const std::uint64_t packed = at(x) | at(x + 1) << 8 | at(x + 2) << 16 | at(x + 3) << 24 |
                                                 at(x + 4) << 32 | at(x + 5) << 40 | at(x + 6) << 48 | at(x + 7) << 56;
                    std::memcpy(o + x, &packed, sizeof packed);
                }
            for (; x < w; ++x) o[x] = static_cast<std::uint8_t>(at(x));
        }
    };
    auto band = [&](int from, int to) {
        if (source.wide)
            rows(static_cast<const std::uint16_t*>(source.band[0]), from, to);
        else
            rows(static_cast<const std::uint8_t*>(source.band[0]), from, to);
    };
    // The pass is bound by its loads from memory, which two cores' caches take in faster than
    // one's. Bands of a few dozen rows: a helper that comes late finds the rest still to take.
    constexpr int kBandRows = 48;
    const unsigned bands = static_cast<unsigned>((r.dh + kBandRows - 1) / kBandRows);
    if (jobs <= 1 || bands <= 1) {
        band(0, r.dh);
        return true;
    }
    platform::ParallelFor(bands, jobs, [&](unsigned i) {
        const int from = static_cast<int>(i) * kBandRows;
        band(from, std::min(r.dh, from + kBandRows));
    });
    return true;
}

void ApplyLUT(const Image& in, const std::uint8_t* table, std::size_t entries, Image& out, const CDisplayRamp* ramp) {
    out.Allocate(in.width, in.height, in.bands, false, entries == 0);  // else every sample is written
    const std::size_t n = in.PlaneSize() * static_cast<std::size_t>(in.bands);
    if (entries == 0) return;
    const std::size_t last = entries - 1;
    if (in.wide && ramp && static_cast<std::size_t>(ramp->lastIndex) == last)
        ramp->Apply(in.u16.data(), 0, n, out.u8.data());
    else if (in.wide) TableThrough(in.u16.data(), n, table, last, out.u8.data());
    else TableThrough(in.u8.data(), n, table, last, out.u8.data());
}

void ApplyLUT8(Image& image, const std::uint8_t* table) {
    for (auto& v : image.u8) v = table[v];
}

void CombineMax(Image& image, const Image& plane) {
    if (image.wide || plane.wide || plane.width != image.width || plane.height != image.height) return;
    const std::size_t n = image.PlaneSize();
    for (int b = 0; b < image.bands; ++b) {
        std::uint8_t* d = image.u8.data() + n * static_cast<std::size_t>(b);
        const std::uint8_t* p = plane.u8.data();
        for (std::size_t i = 0; i < n; ++i) d[i] = std::max(d[i], p[i]);
    }
}

void YBRFullToRGB(Image& image) {
    if (image.wide || image.bands != 3) return;
    const std::size_t n = image.PlaneSize();
    std::uint8_t* Y = image.u8.data();
    std::uint8_t* Cb = Y + n;
    std::uint8_t* Cr = Y + 2 * n;
    auto clamp = [](double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); };
    for (std::size_t i = 0; i < n; ++i) {
        const double y = Y[i], b = Cb[i] - 128.0, r = Cr[i] - 128.0;
        Y[i] = clamp(y + 1.402 * r);
        Cb[i] = clamp(y - 0.344136 * b - 0.714136 * r);
        Cr[i] = clamp(y + 1.772 * b);
    }
}

void RGBToGrey(Image& image) {
    if (image.wide || image.bands != 3) return;
    const std::size_t n = image.PlaneSize();
    const std::uint8_t* R = image.u8.data();
    const std::uint8_t* G = R + n;
    const std::uint8_t* B = R + 2 * n;
    std::vector<std::uint8_t> grey(n);
    for (std::size_t i = 0; i < n; ++i) grey[i] = static_cast<std::uint8_t>((299 * R[i] + 587 * G[i] + 114 * B[i] + 500) / 1000);
    image.u8 = std::move(grey);
    image.bands = 1;
}

void Export(const Image& image, int w, int h, std::uint8_t* start, std::ptrdiff_t stride, const ExportFormat& f) {
    w = std::min(w, image.width);
    h = std::min(h, image.height);
    const std::size_t n = image.PlaneSize();
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = start + stride * y;
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
        if (image.wide) {
            // Only a 16-bit grey target takes wide samples: the stored values as they are.
            auto* o = reinterpret_cast<std::uint16_t*>(row);
            for (int x = 0; x < w; ++x)
                o[x] = static_cast<std::uint16_t>(image.u16[at + static_cast<std::size_t>(x)] - f.greyBias);
            continue;
        }
        const std::uint8_t* g = image.u8.data() + at;
        if (image.bands == 1) {
            if (!f.colourTarget || f.bits == 8) {
                std::memcpy(row, g, static_cast<std::size_t>(w));
            } else if (f.bits == 32) {
                auto* o = reinterpret_cast<std::uint32_t*>(row);
                if (f.invertRamp)
                    for (int x = 0; x < w; ++x) o[x] = static_cast<std::uint32_t>(255 - g[x]) * 0x010101u;
                else
                    for (int x = 0; x < w; ++x) o[x] = static_cast<std::uint32_t>(g[x]) * 0x010101u;
            } else if (f.bits == 24) {
                for (int x = 0; x < w; ++x) {
                    const std::uint8_t v = f.invertRamp ? static_cast<std::uint8_t>(255 - g[x]) : g[x];
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
                }
            } else if (f.bits == 16) {
                auto* o = reinterpret_cast<std::uint16_t*>(row);
                for (int x = 0; x < w; ++x) {
                    const unsigned v = (f.invertRamp ? 255u - g[x] : g[x]) >> 3;
                    o[x] = static_cast<std::uint16_t>((v << 10) | (v << 5) | v);
                }
            }
            continue;
        }
        const std::uint8_t* r = g;
        const std::uint8_t* gr = g + n;
        const std::uint8_t* b = g + 2 * n;
        if (f.bits == 32) {
            auto* o = reinterpret_cast<std::uint32_t*>(row);
            for (int x = 0; x < w; ++x) o[x] = (static_cast<std::uint32_t>(r[x]) << 16) | (static_cast<std::uint32_t>(gr[x]) << 8) | b[x];
        } else if (f.bits == 24) {
            for (int x = 0; x < w; ++x) {
                row[3 * x] = b[x];
                row[3 * x + 1] = gr[x];
                row[3 * x + 2] = r[x];
            }
        } else if (f.bits == 16) {
            auto* o = reinterpret_cast<std::uint16_t*>(row);
            for (int x = 0; x < w; ++x)
                o[x] = static_cast<std::uint16_t>(((r[x] >> 3) << 11) | ((gr[x] >> 2) << 5) | (b[x] >> 3));
        } else {
            std::memcpy(row, r, static_cast<std::size_t>(w));
        }
    }
}

void ApplyLUTInto32(const Image& image, const std::uint8_t* table, std::size_t entries, bool invertRamp, int w, int h,
                    std::uint8_t* start, std::ptrdiff_t stride, const CDisplayRamp* ramp) {
    if (entries == 0) return;
    w = std::min(w, image.width);
    h = std::min(h, image.height);
    if (image.wide && ramp && static_cast<std::size_t>(ramp->lastIndex) == entries - 1) {
        for (int y = 0; y < h; ++y)
            ramp->ApplyWords(image.u16.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width),
                             static_cast<std::size_t>(w), invertRamp,
                             reinterpret_cast<std::uint32_t*>(start + stride * y));
        return;
    }
    // the table and the grey ramp made one table of words
    std::vector<std::uint32_t> words(entries);
    for (std::size_t i = 0; i < entries; ++i)
        words[i] = static_cast<std::uint32_t>(invertRamp ? 255 - table[i] : table[i]) * 0x010101u;
    const std::size_t last = entries - 1;
    auto rows = [&](const auto* samples) {
        const std::uint32_t* __restrict lut = words.data();
        for (int y = 0; y < h; ++y) {
            const auto* __restrict s = samples + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
            std::uint32_t* __restrict o = reinterpret_cast<std::uint32_t*>(start + stride * y);
            for (int x = 0; x < w; ++x) {
                const std::size_t v = s[x];
                o[x] = lut[v < last ? v : last];
            }
        }
    };
    if (image.wide) rows(image.u16.data());
    else rows(image.u8.data());
}

}  // namespace korvia::viewer::raster

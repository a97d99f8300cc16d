#include "Clahe.h"

#include "korvia/platform/WorkPool.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

namespace korvia::tileequalizer {

using platform::ParallelFor;
using platform::WorkThreads;

namespace {

constexpr unsigned kMaxRegions = 16;
constexpr std::uint64_t kNoClipThreshold = 16384;
constexpr unsigned kPrefetchRows = 2;
constexpr unsigned kCountAheadRows = 4;

void MapHistogram(std::uint32_t* histogram, unsigned nBins, unsigned minValue, unsigned maxValue,
                  std::uint64_t pixels) {
    const float scale = static_cast<float>(maxValue - minValue) / static_cast<float>(pixels);
    std::uint64_t sum = 0;
    for (unsigned i = 0; i < nBins; ++i) {
        sum += histogram[i];
        const float value = static_cast<float>(minValue) + static_cast<float>(sum) * scale;
        const auto mapped = static_cast<std::uint64_t>(value);
        histogram[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(mapped, maxValue));
    }
}

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Asks for a cache line about to be overwritten. The rows a band blends were last read by the threads
// that counted them: fetched for writing, a line comes over in one transfer, where a plain read
// followed by the store takes two, and the store waits on the second. A no-op on processors without it.
inline void PrefetchForWrite(const void* p) {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    asm volatile("prefetchw (%0)" : : "r"(p));
#else
    __builtin_prefetch(p, 1);
#endif
}

template <typename N>
bool IsPowerOfTwo(N n, unsigned* shift) {
    if (n == 0 || (n & (n - 1)) != 0) {
        return false;
    }
    unsigned s = 0;
    while ((N{1} << s) != n) {
        ++s;
    }
    *shift = s;
    return true;
}

// Bilinear blend of the four region mappings over one block of w x h pixels, in Acc arithmetic.
// With the two vertical blends of a row L = yInv ul + y ll and R = yInv ur + y lr per bin, a pixel is
// (xInv L + x R) / area = (w L + x (R - L)) / area: one table pair and one product a pixel. Both tables
// move by a fixed step per row. The true value fits Acc, so the wrap-around of the unsigned steps and
// differences cancels and the result is exactly that of the four-value formula.
// The tables' steps from row to row take most of the block's time after the pixels themselves: there
// are builds for the wider vector units (AVX-512, AVX2), the widest the processor has chosen at load.
template <typename Acc, typename T>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void BlendBlock(T* image, unsigned stride, const std::uint32_t* ul, const std::uint32_t* ur, const std::uint32_t* ll,
                const std::uint32_t* lr, unsigned w, unsigned h, unsigned y0, unsigned y1,
                const std::uint16_t* binOf, unsigned nBins) {
    const Acc area = static_cast<Acc>(w) * h;
    unsigned shift = 0;
    const bool byShift = IsPowerOfTwo(area, &shift);
    thread_local std::vector<Acc> tables;
    tables.resize(std::size_t{4} * nBins);
    Acc* base = tables.data();         // w L of the row
    Acc* slope = base + nBins;         // R - L of the row
    Acc* baseStep = slope + nBins;     // per row
    Acc* slopeStep = baseStep + nBins;
    const Acc width = w, yInv = h - y0, yc = y0;
    for (unsigned b = 0; b < nBins; ++b) {
        const Acc left = yInv * ul[b] + yc * ll[b];
        const Acc right = yInv * ur[b] + yc * lr[b];
        base[b] = width * left;
        slope[b] = right - left;
        baseStep[b] = width * (Acc{ll[b]} - ul[b]);
        slopeStep[b] = (Acc{lr[b]} - ur[b]) - (Acc{ll[b]} - ul[b]);
    }
    auto blend = [&](auto divide) {
        for (unsigned y = y0; y < y1; ++y) {
            T* row = image + static_cast<std::size_t>(y) * stride;
            if (y != y0) {
                for (unsigned b = 0; b < nBins; ++b) {
                    base[b] += baseStep[b];
                    slope[b] += slopeStep[b];
                }
            }
            if (y + kPrefetchRows < y1) {
                const T* ahead = row + std::size_t{kPrefetchRows} * stride;
                for (unsigned x = 0; x < w; x += 64 / sizeof(T)) PrefetchForWrite(ahead + x);
            }
#pragma GCC unroll 4
            for (unsigned x = 0; x < w; ++x) {
                const unsigned b = binOf[row[x]];
                row[x] = static_cast<T>(divide(static_cast<Acc>(base[b] + static_cast<Acc>(x) * slope[b])));
            }
        }
    };
    if (byShift) {
        blend([shift](Acc v) { return v >> shift; });
    } else {
        blend([area](Acc v) { return v / area; });
    }
}

template <typename T>
void InterpolateBlock(T* image, unsigned stride, const std::uint32_t* ul, const std::uint32_t* ur,
                      const std::uint32_t* ll, const std::uint32_t* lr, unsigned w, unsigned h, unsigned y0,
                      unsigned y1, const std::uint16_t* binOf, unsigned nBins, unsigned maxValue) {
    const std::uint64_t area = std::uint64_t{w} * h;
    if (area == 0) return;
    // The sum of the four weighted mappings is at most area x maxValue: 32 bits suffice for most blocks.
    if (area * maxValue <= 0xffffffffu) {
        BlendBlock<std::uint32_t>(image, stride, ul, ur, ll, lr, w, h, y0, y1, binOf, nBins);
    } else {
        BlendBlock<std::uint64_t>(image, stride, ul, ur, ll, lr, w, h, y0, y1, binOf, nBins);
    }
}

// Runs work(i) for i in [0, count) on the pool when the image is large enough to gain from it.
template <typename Work>
void ForEach(unsigned count, std::size_t pixels, const Work& work) {
    const unsigned jobs = pixels < (std::size_t{1} << 18) ? 1 : std::min(count, WorkThreads());
    ParallelFor(count, jobs, work);
}

constexpr unsigned kParts = 8;

// Counts one region's bins into eight part histograms in turn: neighbouring samples often share a bin,
// and an increment waits on the last increment of its counter, so the same counter comes round only
// every eighth sample.
// The parts lie `span` counters apart: a constant span (Span, when not 0) puts each part's place in
// the increment's own address.
template <unsigned Span, typename T>
void CountParts(const T* image, unsigned stride, unsigned w, unsigned h, const std::uint16_t* binOf, unsigned nBins,
                std::uint32_t* histogram) {
    const unsigned span = Span != 0 ? Span : nBins;
    thread_local std::vector<std::uint32_t> kept;
    kept.assign(std::size_t{kParts} * span, 0);
    std::uint32_t* parts = kept.data();
    for (unsigned y = 0; y < h; ++y) {
        const T* row = image + static_cast<std::size_t>(y) * stride;
        // Each row of a region lies in another page, where the processor's own fetching ahead stops.
        if (y + kCountAheadRows < h) {
            const T* ahead = row + std::size_t{kCountAheadRows} * stride;
            for (unsigned x = 0; x < w; x += 64 / sizeof(T)) __builtin_prefetch(ahead + x, 0, 3);
        }
        unsigned x = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // The samples in 64-bit loads: fewer loads beside the increments'.
            constexpr unsigned bits = 8 * sizeof(T);
            constexpr unsigned perWord = 64 / bits;
            constexpr std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
            for (; x + kParts <= w; x += kParts) {
                std::uint64_t words[kParts / perWord];
                std::memcpy(words, row + x, sizeof words);
#pragma GCC unroll 8
                for (unsigned k = 0; k < kParts; ++k) {
                    const auto v = static_cast<unsigned>((words[k / perWord] >> (bits * (k % perWord))) & mask);
                    ++parts[k * span + binOf[v]];
                }
            }
        }
        for (; x + kParts <= w; x += kParts) {
#pragma GCC unroll 8
            for (unsigned k = 0; k < kParts; ++k) ++parts[k * span + binOf[row[x + k]]];
        }
        for (; x < w; ++x) ++parts[binOf[row[x]]];
    }
    for (unsigned b = 0; b < nBins; ++b) {
        std::uint32_t sum = 0;
        for (unsigned k = 0; k < kParts; ++k) sum += parts[k * span + b];
        histogram[b] = sum;
    }
}

template <typename T>
void CountRegion(const T* image, unsigned stride, unsigned w, unsigned h, const std::uint16_t* binOf, unsigned nBins,
                 std::uint32_t* histogram) {
    if (nBins <= 256) {
        CountParts<256>(image, stride, w, h, binOf, nBins, histogram);
    } else {
        CountParts<0>(image, stride, w, h, binOf, nBins, histogram);
    }
}

template <typename T>
int EqualizeImpl(T* image, unsigned width, unsigned height, unsigned minValue, unsigned maxValue, unsigned nrX,
                 unsigned nrY, unsigned nBins, float clipLimit) {
    if (nrX > kMaxRegions) return kClaheTooManyX;
    if (nrY > kMaxRegions) return kClaheTooManyY;
    if (minValue >= maxValue) return kClaheEmptyRange;
    if (nrX < 2 || nrY < 2) return kClaheTooFewRegions;
    if (clipLimit == 1.0f) return kClaheDone;
    const ClahePlan plan = PlanClahe(width, height, nrX, nrY, nBins, clipLimit);
    if (plan.xSize == 0 || plan.ySize == 0) return kClaheTooSmall;
    nBins = plan.bins;

    // Kept between runs: fresh pages for each image cost page faults, and giving them back stops
    // every core the process runs on.
    // (Named by reference: the workers must see the caller's buffers, not their own thread's.)
    thread_local std::vector<std::uint32_t> keptHistograms;
    thread_local std::vector<std::uint16_t> keptBins;
    std::vector<std::uint32_t>& histograms = keptHistograms;
    std::vector<std::uint16_t>& binOf = keptBins;
    try {
        histograms.assign(static_cast<std::size_t>(nrX) * nrY * nBins, 0);
        binOf.assign(std::size_t{1} << (8 * sizeof(T)), 0);
    } catch (const std::exception&) {  // bad_alloc, or a bin count from the key store past any size
        return kClaheNoMemory;
    }

    const unsigned binSize = 1 + (maxValue - minValue) / nBins;
    for (unsigned v = minValue; v <= maxValue && v < binOf.size(); ++v) {
        binOf[v] = static_cast<std::uint16_t>((v - minValue) / binSize);
    }

    const std::uint64_t pixels = std::uint64_t{plan.xSize} * plan.ySize;
    const std::size_t imagePixels = std::size_t{width} * height;
    auto countRegion = [&](unsigned region) {
        const unsigned ry = region / nrX, rx = region % nrX;
        std::uint32_t* hist = &histograms[static_cast<std::size_t>(region) * nBins];
        CountRegion(image + static_cast<std::size_t>(ry) * plan.ySize * width + static_cast<std::size_t>(rx) * plan.xSize,
                    width, plan.xSize, plan.ySize, binOf.data(), nBins, hist);
        ClipHistogram(hist, nBins, plan.clipThreshold);
        MapHistogram(hist, nBins, minValue, maxValue, pixels);
    };

    // Blocks: border rows and columns are half a region wide and use the nearest region only.
    // Positions are laid out explicitly so that the remainders at the right and bottom keep their values.
    auto mapping = [&](unsigned rx, unsigned ry) {
        return &histograms[(static_cast<std::size_t>(ry) * nrX + rx) * nBins];
    };
    auto blockRow = [&](unsigned by, unsigned* h, unsigned* yu, unsigned* yb) {
        if (by == 0) {
            *h = plan.ySize / 2;
            *yu = *yb = 0;
        } else if (by == nrY) {
            *h = plan.ySize / 2;
            *yu = *yb = nrY - 1;
        } else {
            *h = plan.ySize;
            *yu = by - 1;
            *yb = by;
        }
    };
    // Blends rows [y0, y1) of block row by.
    auto blendBand = [&](unsigned by, unsigned y0, unsigned y1) {
        unsigned h = 0, yu = 0, yb = 0;
        blockRow(by, &h, &yu, &yb);
        const unsigned top = by == 0 ? 0 : plan.ySize / 2 + (by - 1) * plan.ySize;
        unsigned left = 0;
        for (unsigned bx = 0; bx <= nrX; ++bx) {
            unsigned w = 0, xl = 0, xr = 0;
            if (bx == 0) {
                w = plan.xSize / 2;
            } else if (bx == nrX) {
                w = plan.xSize / 2;
                xl = xr = nrX - 1;
            } else {
                w = plan.xSize;
                xl = bx - 1;
                xr = bx;
            }
            InterpolateBlock(image + static_cast<std::size_t>(top) * width + left, width, mapping(xl, yu),
                             mapping(xr, yu), mapping(xl, yb), mapping(xr, yb), w, h, y0, y1, binOf.data(), nBins,
                             maxValue);
            left += w;
        }
    };

    // One loop for both stages, so that no thread waits at a barrier between them: a region row's
    // histograms, then the bands (up to 32 rows) of the block row above it. A band waits only for
    // the two region rows it blends, which come earlier in the list and so are already being
    // counted; it writes only rows of regions already counted.
    struct Item {
        unsigned region;  // a region to count, or kBand
        unsigned by, y0, y1;
    };
    constexpr unsigned kBand = ~0u;
    std::vector<Item> items;
    auto addBands = [&](unsigned by) {
        unsigned h = 0, yu = 0, yb = 0;
        blockRow(by, &h, &yu, &yb);
        for (unsigned y0 = 0; y0 < h; y0 += 32) items.push_back({kBand, by, y0, std::min(h, y0 + 32)});
    };
    for (unsigned ry = 0; ry < nrY; ++ry) {
        for (unsigned rx = 0; rx < nrX; ++rx) items.push_back({ry * nrX + rx, 0, 0, 0});
        if (ry >= 1) addBands(ry - 1);
    }
    addBands(nrY - 1);
    addBands(nrY);
    std::vector<std::atomic<unsigned>> rowsCounted(nrY);  // regions of each row finished
    auto awaitRow = [&](unsigned ry) {
        for (unsigned spin = 0; rowsCounted[ry].load(std::memory_order_acquire) < nrX; ++spin) {
            if (spin < 4096) {
                Relax();
            } else {
                std::this_thread::yield();  // the counting thread may have lost its CPU
            }
        }
    };
    ForEach(static_cast<unsigned>(items.size()), imagePixels, [&](unsigned i) {
        const Item& item = items[i];
        if (item.region != kBand) {
            countRegion(item.region);
            rowsCounted[item.region / nrX].fetch_add(1, std::memory_order_release);
            return;
        }
        unsigned h = 0, yu = 0, yb = 0;
        blockRow(item.by, &h, &yu, &yb);
        awaitRow(yu);
        awaitRow(yb);
        blendBand(item.by, item.y0, item.y1);
    });
    return kClaheDone;
}

}  // namespace

ClahePlan PlanClahe(unsigned width, unsigned height, unsigned nrX, unsigned nrY, unsigned nBins, float clipLimit) {
    ClahePlan plan;
    plan.bins = nBins == 0 ? 128 : nBins;
    plan.xSize = nrX ? width / nrX : 0;
    plan.ySize = nrY ? height / nrY : 0;
    if (clipLimit > 0.0f) {
        const double threshold =
            static_cast<double>(clipLimit) * (static_cast<double>(plan.xSize) * plan.ySize) / plan.bins;
        plan.clipThreshold = std::max<std::uint64_t>(static_cast<std::uint64_t>(threshold), 2);
    } else {
        plan.clipThreshold = kNoClipThreshold;
    }
    return plan;
}

void ClipHistogram(std::uint32_t* histogram, unsigned nBins, std::uint64_t limit) {
    // Signed arithmetic: with a threshold too low for the region the increment can pass the limit.
    const auto L = static_cast<std::int64_t>(limit);
    std::int64_t excess = 0;
    for (unsigned i = 0; i < nBins; ++i) {
        if (histogram[i] > limit) excess += static_cast<std::int64_t>(histogram[i]) - L;
    }
    const std::int64_t incr = excess / nBins;
    const std::int64_t upper = L - incr;
    for (unsigned i = 0; i < nBins; ++i) {
        const auto count = static_cast<std::int64_t>(histogram[i]);
        if (count > L) {
            histogram[i] = static_cast<std::uint32_t>(L);
        } else if (count > upper) {
            excess -= count - upper;
            histogram[i] = static_cast<std::uint32_t>(L);
        } else {
            excess -= incr;
            histogram[i] = static_cast<std::uint32_t>(count + incr);
        }
    }
    while (excess > 0) {
        const std::int64_t before = excess;
        for (unsigned start = 0; excess > 0 && start < nBins; ++start) {
            const std::int64_t step = std::max<std::int64_t>(nBins / excess, 1);
            if (step == 1 && limit <= 0xffffffffu) {
                // A walk over every bin from start that the excess outlasts raises each bin below
                // the limit by one: done at once (in 32 bits, so that it vectorises), it gives the
                // same bins.
                const auto limit32 = static_cast<std::uint32_t>(limit);
                std::uint32_t below = 0;
                for (unsigned i = start; i < nBins; ++i) below += histogram[i] < limit32 ? 1u : 0u;
                if (below <= excess) {
                    for (unsigned i = start; i < nBins; ++i) histogram[i] += histogram[i] < limit32 ? 1u : 0u;
                    excess -= below;
                    continue;
                }
            }
            for (std::int64_t i = start; i < nBins && excess > 0; i += step) {
                if (histogram[i] < limit) {
                    ++histogram[i];
                    --excess;
                }
            }
        }
        if (excess == before) {
            break;  // every bin is at the limit: the rest of the excess has no place
        }
    }
}

int Equalize(std::uint8_t* image, unsigned width, unsigned height, unsigned minValue, unsigned maxValue,
             unsigned nrX, unsigned nrY, unsigned nBins, float clipLimit) {
    return EqualizeImpl(image, width, height, minValue, maxValue, nrX, nrY, nBins, clipLimit);
}

int Equalize(std::uint16_t* image, unsigned width, unsigned height, unsigned minValue, unsigned maxValue,
             unsigned nrX, unsigned nrY, unsigned nBins, float clipLimit) {
    return EqualizeImpl(image, width, height, minValue, maxValue, nrX, nrY, nBins, clipLimit);
}

}  // namespace korvia::tileequalizer

/*
 * Runs one contrast equalization over a pixel buffer in place. Run checks the image's description,
 * finds the range of the samples and hands them to Equalize as unsigned numbers where low means
 * dark, mapping signed or inverted samples there and back. For 8-bit unsigned RGB it works on the
 * value plane alone. The code that Equalize returns decides whether pixels are written back and
 * whether the user is told of a refusal. Settings, message sink and last result live in the one
 * shared filter object.
 */
#include "FilterItself.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Clahe.h"
#include "ColourPlanes.h"
#include "korvia/platform/WorkPool.h"

namespace korvia::tileequalizer {

using platform::ParallelFor;
using platform::WorkThreads;

namespace {

// In the samples' own type, so that the loop vectorises (16-bit unsigned min and max need more
// than the baseline vector unit: a second build for the machine's is chosen when the library loads).
template <typename T>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void RangeOf(const T* samples, std::size_t count, T* lo, T* hi) {
    // The extremes start swapped, so the first sample replaces both.
    T mn = std::numeric_limits<T>::max();
    T mx = std::numeric_limits<T>::lowest();
    for (std::size_t i = 0; i < count; ++i) {
        mn = samples[i] < mn ? samples[i] : mn;
        mx = samples[i] > mx ? samples[i] : mx;
    }
    *lo = mn;
    *hi = mx;
}

// Large images are split over the filter's threads.
template <typename T>
void MinMax(const T* samples, std::size_t count, long* lo, long* hi) {
    // Below 1048576 samples a single job does the whole scan, as splitting would cost more than it
    // gains.
    const unsigned jobs = count < (std::size_t{1} << 20) ? 1u : WorkThreads();
    std::vector<T> los(jobs), his(jobs);
    // Rounded up so that the shares cover the whole count: 10 samples over 4 jobs give shares of
    // 3, 3, 3 and 1. The limits below cut the last share at the end of the buffer.
    const std::size_t chunk = (count + jobs - 1) / jobs;
    ParallelFor(jobs, jobs, [&](unsigned j) {
        const std::size_t a = std::min(count, j * chunk), b = std::min(count, a + chunk);
        // An empty share reports swapped extremes, which cannot win when the shares are merged.
        if (a == b) {
            los[j] = std::numeric_limits<T>::max();
            his[j] = std::numeric_limits<T>::lowest();
            return;
        }
        RangeOf(samples + a, b - a, &los[j], &his[j]);
    });
    *lo = *std::min_element(los.begin(), los.end());
    *hi = *std::max_element(his.begin(), his.end());
}

// The monochrome paths on samples of type S (the stored type) worked as unsigned U.
template <typename S, typename U>
int RunMonochrome(S* samples, unsigned width, unsigned height, bool isSigned, bool mono1, int bitsStored, long lo,
                  long hi, const ClaheSettings& s) {
    const std::size_t count = std::size_t{width} * height;
    // t is the offset that lifts signed samples to zero and m the largest stored value: 12 bits
    // give 2048 and 4095.
    const unsigned long t = 1ul << (bitsStored - 1);
    const unsigned long m = (1ul << bitsStored) - 1;
    auto equalize = [&](U* plane, unsigned mn, unsigned mx) {
        return Equalize(plane, width, height, mn, mx, static_cast<unsigned>(s.regionsX),
                        static_cast<unsigned>(s.regionsY), static_cast<unsigned>(s.bins), s.clipLimit);
    };
    // Unsigned samples with low as dark are already in the working form and are equalized in
    // place. The other cases work on a copy, so the image stays untouched unless the result is
    // kClaheDone.
    if (!isSigned && !mono1) {
        return equalize(reinterpret_cast<U*>(samples), static_cast<unsigned>(lo), static_cast<unsigned>(hi));
    }
    std::vector<U> work(count);
    int result = 0;
    if (!isSigned) {  // MONOCHROME1: mirror so that dark is low, and back
        for (std::size_t i = 0; i < count; ++i) work[i] = static_cast<U>(m - static_cast<U>(samples[i]));
        // Mirroring swaps the ends of the range: with 12 bits, 100 to 3000 becomes 4095 - 3000 =
        // 1095 to 4095 - 100 = 3995.
        result = equalize(work.data(), static_cast<unsigned>(m - hi), static_cast<unsigned>(m - lo));
        if (result == kClaheDone) {
            for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<S>(static_cast<U>(m - work[i]));
        }
    } else if (!mono1) {
        // The offset keeps the order of the samples: with 12 bits, -2048 becomes 0 and -100
        // becomes 1948. The range must be shifted by the same amount.
        for (std::size_t i = 0; i < count; ++i) work[i] = static_cast<U>(samples[i] + static_cast<long>(t));
        result = equalize(work.data(), static_cast<unsigned>(lo + static_cast<long>(t)),
                          static_cast<unsigned>(hi + static_cast<long>(t)));
        if (result == kClaheDone) {
            for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<S>(work[i] - static_cast<long>(t));
        }
    } else {
        // Mirrors about the brightest sample found, not about the largest stored value, so the
        // working range starts at 0. With 12 bits and samples from -100 to 900, top is 2948; 900
        // becomes 0 and -100 becomes 1000, which equals hi - lo.
        const long top = hi + static_cast<long>(t);
        for (std::size_t i = 0; i < count; ++i) {
            work[i] = static_cast<U>(top - (samples[i] + static_cast<long>(t)));
        }
        result = equalize(work.data(), 0, static_cast<unsigned>(hi - lo));
        if (result == kClaheDone) {
            for (std::size_t i = 0; i < count; ++i) {
                // Undoes the mirror first and the offset second; together that is hi - work[i], so
                // a working 0 returns to hi.
                samples[i] = static_cast<S>((top - static_cast<long>(work[i])) - static_cast<long>(t));
            }
        }
    }
    return result;
}

}  // namespace

// Built on the first call and shared by later ones, so settings loaded through one export are seen
// by the next run.
FilterItself& TheFilter() {
    static FilterItself filter;
    return filter;
}

// Records the error and returns -1, so that Run can refuse in one statement. The sink is tested
// first because calling an empty std::function throws.
int FilterItself::Refuse(const std::string& text) {
    error_ = true;
    if (sink_) sink_(text);
    return -1;
}

int FilterItself::Run(int width, int height, int /*bitsAllocated*/, int bitsStored, int pixelRepresentation,
                      int planarConfiguration, const char* photometric, void* pixels) {
    // Cleared before the checks, so a run refused early does not show the result of the run before
    // it.
    coreResult_ = 0;
    if (pixels == nullptr) {
        if (sink_) sink_("NULL Image Pointer.  Abnormal DLL Completion.");
        return -1;
    }
    // A null name becomes an empty one, which matches none of the known types and is refused
    // below.
    photometric_ = photometric ? photometric : "";
    if (bitsStored > 16) {
        return Refuse("This image type cannot be filtered.\nThe 'Bits Stored' parameter is too large.");
    }
    if (pixelRepresentation != 0 && pixelRepresentation != 1) {
        return Refuse("Unknown Pixel Representation type.  The filter cannot be applied.");
    }
    const bool mono1 = photometric_ == "MONOCHROME1";
    const bool rgb = photometric_ == "RGB";
    if (!mono1 && !rgb && photometric_ != "MONOCHROME2") {
        return Refuse("Unknown Photometric Interpretation type.  The filter cannot be applied.");
    }
    // Must come before the casts to unsigned and the shifts by bitsStored - 1, which need positive
    // numbers.
    if (width <= 0 || height <= 0 || bitsStored < 1) {
        return Refuse("This image type cannot be filtered.");
    }
    const auto w = static_cast<unsigned>(width);
    const auto h = static_cast<unsigned>(height);
    const std::size_t count = std::size_t{w} * h;
    // The sample size follows from bitsStored alone: up to 8 bits are read as one byte, 9 to 16 as
    // two.
    const bool wide = bitsStored > 8;
    const bool isSigned = pixelRepresentation == 1;

    long lo = 0, hi = 0;
    int result = 0;
    if (rgb && !wide && !isSigned) {
        ColourPlanes planes = ToColourPlanes(static_cast<const std::uint8_t*>(pixels), count, planarConfiguration);
        // The range is the value plane's: the raw bytes of the colour buffer are not its range.
        MinMax(planes.value.data(), count, &lo, &hi);
        result = Equalize(planes.value.data(), w, h, static_cast<unsigned>(lo), static_cast<unsigned>(hi),
                          static_cast<unsigned>(settings_.regionsX), static_cast<unsigned>(settings_.regionsY),
                          static_cast<unsigned>(settings_.bins), settings_.clipLimit);
        // The planes are a copy, so skipping this step on another result leaves the colour buffer
        // unchanged.
        if (result == kClaheDone) {
            FromColourPlanes(planes, static_cast<std::uint8_t*>(pixels), count, planarConfiguration);
        }
    } else if (wide) {
        if (isSigned) {
            auto* s = static_cast<std::int16_t*>(pixels);
            MinMax(s, count, &lo, &hi);
            result = RunMonochrome<std::int16_t, std::uint16_t>(s, w, h, true, mono1, bitsStored, lo, hi, settings_);
        } else {
            auto* s = static_cast<std::uint16_t*>(pixels);
            MinMax(s, count, &lo, &hi);
            result = RunMonochrome<std::uint16_t, std::uint16_t>(s, w, h, false, mono1, bitsStored, lo, hi, settings_);
        }
    } else if (isSigned) {
        auto* s = static_cast<std::int8_t*>(pixels);
        MinMax(s, count, &lo, &hi);
        result = RunMonochrome<std::int8_t, std::uint8_t>(s, w, h, true, mono1, bitsStored, lo, hi, settings_);
    } else {
        auto* s = static_cast<std::uint8_t*>(pixels);
        MinMax(s, count, &lo, &hi);
        result = RunMonochrome<std::uint8_t, std::uint8_t>(s, w, h, false, mono1, bitsStored, lo, hi, settings_);
    }
    // Kept before the switch, so LastCoreResult() still tells a flat image from an equalized one
    // when Run answers 0 for both.
    coreResult_ = result;

    // A flat image (no range) is left as it is, which is a finished run; settings or memory that keep
    // the filter from working are refusals the user is told of.
    switch (result) {
    case kClaheTooManyX:
    case kClaheTooManyY:
    case kClaheTooFewRegions:
        return Refuse("The number of contextual regions must be between 2 and 16.  The filter cannot be applied.");
    case kClaheTooSmall:
        return Refuse("The image is smaller than the grid of contextual regions.  The filter cannot be applied.");
    case kClaheNoMemory:
        return Refuse("Not enough memory to filter this image.  The filter cannot be applied.");
    default:
        break;
    }
    error_ = false;
    return 0;
}

}  // namespace korvia::tileequalizer

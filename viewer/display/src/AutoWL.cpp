/*
 * Works out a display window, as width and centre, from an image's stored samples. GetWindowLevel
 * is the way in: it runs either the full range method, which spans the lowest to the highest
 * value, or the histogram method, which takes the mean and twice the standard deviation of the
 * bins kept for the modality. Both leave their result in centre_ and width_, after the rescale
 * slope and intercept, so one object cannot serve two threads at once.
 */
#include "korvia/viewer/AutoWL.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace korvia::viewer {

namespace {
// Rounds towards zero, not down: -1.5 becomes -1.
int Trunc(double v) { return static_cast<int>(v); }
}  // namespace

// The pixel buffer is not copied, so it must outlive this object and hold rows times columns
// samples. A size that is not positive gives a count of 0, and then no sample is read.
CAutoWL::CAutoWL(int rows, int columns, int pixelRepresentation, int highBit, const std::string& photometric,
                 double rescaleSlope, double rescaleIntercept, const std::string& modality,
                 const unsigned char* pixels)
    : pixels_(pixels),
      photometric_(photometric),
      columns_(columns),
      rows_(rows),
      modality_(modality),
      pixelRepresentation_(pixelRepresentation),
      highBit_(highBit),
      pixelCount_(rows > 0 && columns > 0 ? rows * columns : 0),
      slope_(rescaleSlope),
      intercept_(rescaleIntercept) {}

// Without pixels the result is 0 and 0, except for the full range of a colour image, which needs
// none. Either pointer may be null.
void CAutoWL::GetWindowLevel(float* width, float* centre, int method) {
    centre_ = width_ = 0;
    if (pixels_ && pixelCount_ > 0) {
        if (method == kFullRange) FullRange();
        else Histogram();
    } else if (method == kFullRange && (photometric_.find("RGB") != std::string::npos ||
                                        photometric_.find("YBR") != std::string::npos)) {
        FullRange();
    }
    if (width) *width = static_cast<float>(width_);
    if (centre) *centre = static_cast<float>(centre_);
}

// The sample format is tested once, outside the loops, rather than for each pixel. Sample must
// decode in the same way, as it supplies the starting extremes.
template <typename F>
void CAutoWL::ForEachSample(F&& f) const {
    const int n = pixelCount_;
    if (highBit_ < 9) {
        if (pixelRepresentation_) {
            for (int i = 0; i < n; ++i) f(static_cast<int>(static_cast<signed char>(pixels_[i])));
        } else {
            for (int i = 0; i < n; ++i) f(static_cast<int>(pixels_[i]));
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        std::uint16_t word;
        // The buffer is only known as bytes and may be unaligned for 16-bit reads, which memcpy
        // allows.
        std::memcpy(&word, pixels_ + 2 * static_cast<std::size_t>(i), 2);
        f(pixelRepresentation_ == 1 ? static_cast<int>(static_cast<std::int16_t>(word)) : static_cast<int>(word));
    }
}

int CAutoWL::Sample(int i) const {
    if (highBit_ < 9) {
        if (pixelRepresentation_) return static_cast<signed char>(pixels_[i]);
        return pixels_[i];
    }
    std::uint16_t word;
    std::memcpy(&word, pixels_ + 2 * static_cast<std::size_t>(i), 2);
    if (pixelRepresentation_ == 1) return static_cast<std::int16_t>(word);
    return word;
}

void CAutoWL::Histogram() {
    const int n = pixelCount_;
    int lowest = Sample(0), highest = lowest;
    ForEachSample([&](int v) {
        if (v < lowest) lowest = v;
        if (v > highest) highest = v;
    });
    minimum_ = lowest;
    range_ = highest - lowest;

    const int bins = bins_ > 0 ? bins_ : 1;
    histogram_.assign(static_cast<std::size_t>(bins), 0);
    // A flat image would divide by zero below; with 1 all its samples fall into bin 0.
    if (range_ == 0) range_ = 1;
    int* bin = histogram_.data();
    const long long scale = bins - 1, range = range_, minimum = minimum_;
    // The highest value lands in the last bin, never past it: with 256 bins and a range of 4095,
    // 4095 gives 255 and 2048 gives 127. The 64-bit product cannot overflow with many bins.
    ForEachSample([&](int v) { ++bin[(v - minimum) * scale / range]; });

    // Bins from lo up to but not including hi are kept; 256 bins give 5 to 250 for MR and 38 to
    // 217 for CT. MONOCHROME1 shows low values bright, so for MG the end that is cut changes
    // sides.
    int lo = 0, hi = bins;
    const bool mono1 = photometric_ == "MONOCHROME1";
    if (modality_ == "MR" || modality_ == "CR") {
        lo = Trunc(0.02f * bins);
        hi = Trunc(bins * 0.98);
    } else if (modality_ == "CT") {
        lo = Trunc(0.15f * bins);
        hi = Trunc(bins * 0.85);
    } else if (modality_ == "MG" && !mono1) {
        lo = Trunc(0.15f * bins);
    } else if (modality_ == "MG") {
        hi = Trunc(bins * 0.85);
    } else if (modality_ == "PT") {
        lo = Trunc(0.15f * bins);
    }

    float count;
    if (modality_ == "MG") {
        const int g = bins / 3;
        // A bell curve centred on bin 0 weights the bins. With 256 bins g is 85, and even in bin 0
        // fewer than 214 samples truncate to 0, so the divisor is summed afresh from the weighted
        // bins.
        for (int i = 0; i < bins; ++i)
            histogram_[static_cast<std::size_t>(i)] = Trunc(histogram_[static_cast<std::size_t>(i)] *
                                                            std::exp(-static_cast<double>(i) * i / (2.0 * g * g)) /
                                                            (std::sqrt(6.28) * g));
        long long sum = 0;
        for (int i = lo; i < hi; ++i) sum += histogram_[static_cast<std::size_t>(i)];
        count = static_cast<float>(sum ? sum : 1);
    } else {
        long long outside = 0;
        for (int i = 0; i < bins; ++i)
            if (i < lo || i >= hi) outside += histogram_[static_cast<std::size_t>(i)];
        long long inside = n - outside;
        count = static_cast<float>(inside ? inside : 1);
    }
    float sum = 0;
    for (int i = lo; i < hi; ++i) sum += static_cast<float>(i) * static_cast<float>(histogram_[static_cast<std::size_t>(i)]);
    const float mean = sum / count;
    float spread = 0;
    for (int i = lo; i < hi; ++i) {
        float d = static_cast<float>(i) - mean;
        spread += d * d * static_cast<float>(histogram_[static_cast<std::size_t>(i)]);
    }
    const float sigma = std::sqrt(spread / count);

    // Mean and sigma are in bins and are turned back into stored values here: range 1024, minimum
    // 0, 256 bins, mean 128 and sigma 32 give centre 512 and width 256.
    centre_ = Trunc(static_cast<double>(range_) * mean / bins + minimum_);
    width_ = Trunc(static_cast<double>(range_) * 2 * sigma / bins);
    if (pixelRepresentation_) centre_ += highBit_ > 8 ? (1 << highBit_) : 128;
    // A slope of 0 counts as no slope, since multiplying by it would wipe out the window. The
    // intercept moves only the centre; a width is a difference.
    if (slope_ == 0) {
        centre_ = Trunc(centre_ + intercept_);
    } else {
        centre_ = Trunc(centre_ * slope_ + intercept_);
        width_ = Trunc(width_ * slope_);
    }
}

// Colour returns before pixels_ is read, which may be null in that case. For grey images
// GetWindowLevel has made sure that there is at least one sample.
void CAutoWL::FullRange() {
    if (photometric_.find("RGB") != std::string::npos || photometric_.find("YBR") != std::string::npos) {
        width_ = 255;
        centre_ = 127;
        return;
    }
    // The modality mapping and the truncation are monotonic, so the extremes of the mapped
    // values are the mapped extremes of the stored ones.
    int low = INT_MAX, high = INT_MIN;
    if (highBit_ <= 7) {
        for (int i = 0; i < pixelCount_; ++i) {
            int v = pixels_[i];
            low = v < low ? v : low;
            high = v > high ? v : high;
        }
    } else {
        for (int i = 0; i < pixelCount_; ++i) {
            std::uint16_t word;
            std::memcpy(&word, pixels_ + 2 * static_cast<std::size_t>(i), 2);
            int v = word;
            low = v < low ? v : low;
            high = v > high ? v : high;
        }
    }
    auto map = [this](int v) {
        double value = v;
        if (rescale_) value = slope_ == 0 ? v + intercept_ : v * slope_ + intercept_;
        return Trunc(value);
    };
    int largest = INT_MIN, smallest = INT_MAX;
    if (pixelCount_ > 0) {
        // A negative slope swaps the ends: with slope -1 and intercept 0, 0 and 100 become 0 and
        // -100, so the larger is picked after mapping.
        int a = map(low), b = map(high);
        largest = a > b ? a : b;
        smallest = a < b ? a : b;
    }
    width_ = largest - smallest;
    centre_ = Trunc((static_cast<double>(largest) + smallest) * 0.5);
    if (pixelRepresentation_ == 1) {
        // The shift is in stored units but the centre is already mapped, so it is scaled too: high
        // bit 11 and slope 2 take off 4096. The width needs no such step.
        double shift = std::ldexp(1.0, highBit_);
        centre_ -= slope_ == 0 ? Trunc(shift) : Trunc(shift * slope_);
    }
}

}  // namespace korvia::viewer

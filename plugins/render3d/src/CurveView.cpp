/*
 * Converts a histogram of stored values to modality values and draws a zoomable, pannable part of
 * it as coloured bars. The setters, zoom and pan calls change the window or colouring and then
 * call Render, which fills a bottom-up pixel buffer. Paint and PixelAt read that buffer with rows
 * counted from the top. pictureLock_ guards the buffer and its size, not the histogram or window
 * state. Render takes the lock itself, so a caller must not already hold it.
 */
#include "CurveView.h"

#include <algorithm>
#include <cmath>

namespace korvia::render3d {

namespace {

constexpr std::uint32_t kOutside = 0xFF606060u;
constexpr std::uint32_t kGrid = 0x7F7F7F7Fu;

// Truncates toward zero, so with slope 0.5 and intercept 0 the stored values 2 and 3 both become
// 1.
int ToModality(const PresetContext& c, int stored) {
    double s = c.isSigned ? stored - 32768.0 : stored;
    return static_cast<int>(c.slope > 0 ? s * c.slope + c.intercept : s + c.intercept);
}

int ToStored(const PresetContext& c, int value) {
    double s = value - static_cast<double>(c.intercept);
    if (c.slope > 0) s /= c.slope;
    return static_cast<int>(c.isSigned ? s + 32768 : s);
}

}  // namespace

void CValueHistogram::Clear() {
    counts_.clear();
    firstValue = endValue = 0;
    peakCount = 0;
}

void CValueHistogram::SetAt(int index, float count) {
    if (index >= 0 && index < GetSize()) counts_[static_cast<std::size_t>(index)] = count;
}

// Returns -1 for an index outside the counts; CopyFrom uses this to recognise a value that has no
// entry yet.
float CValueHistogram::GetAt(int index) const {
    if (index < 0 || index >= GetSize()) return -1.0f;
    return counts_[static_cast<std::size_t>(index)];
}

// A null source returns 0 before anything is cleared. peakCount is taken over rather than
// recomputed, so bars scale to the source's peak.
int CValueHistogram::CopyFrom(const CValueHistogram* source) {
    if (!source) return 0;
    Clear();
    firstValue = ToModality(context, source->firstValue);
    endValue = ToModality(context, source->endValue);
    peakCount = source->peakCount;
    if (endValue - firstValue < source->endValue - source->firstValue) {
        // several stored values fall on one modality value: the first one stays
        for (int j = 0; j < source->GetSize(); ++j) {
            int index = ToModality(context, source->firstValue + j) - firstValue;
            // Requiring index to equal the size keeps the counts contiguous and adds one entry per
            // modality value. With slope 0.5 from 0, stored 0 and 1 share index 0, and only the
            // count of stored 0 is kept.
            if (GetAt(index) == -1.0f && index == GetSize()) Append(source->GetAt(j));
        }
    } else {
        // With a slope above 1, neighbouring modality values read the same count: for slope 2 and
        // intercept -1000, values 2 and 3 both come from stored 501.
        for (int v = firstValue; v < endValue; ++v) Append(source->GetAt(ToStored(context, v) - source->firstValue));
    }
    // The offset comes off only now, because the loops above need unshifted values to map between
    // the two scales.
    firstValue -= valueOffset;
    endValue -= valueOffset;
    valueCount = endValue - firstValue;
    // Truncating the end can leave a surplus count. Stored 0 to 2 with slope 0.5 give the values
    // 0, 0 and 1, so two counts, while the end value 3 maps to 1 and valueCount is 1.
    if (GetSize() > valueCount && valueCount > 0) {
        // keep the window of valueCount counts with the largest sum
        double sum = 0;
        for (int i = 0; i < valueCount; ++i) sum += counts_[static_cast<std::size_t>(i)];
        double best = sum;
        int bestStart = 0;
        for (int s = 1; s + valueCount <= GetSize(); ++s) {
            sum += counts_[static_cast<std::size_t>(s + valueCount - 1)] - counts_[static_cast<std::size_t>(s - 1)];
            // The strict comparison keeps the leftmost window when sums tie.
            if (sum > best) best = sum, bestStart = s;
        }
        int droppedEnd = GetSize() - bestStart - valueCount;
        // The tail goes first, while bestStart still refers to the original positions.
        counts_.erase(counts_.begin() + bestStart + valueCount, counts_.end());
        counts_.erase(counts_.begin(), counts_.begin() + bestStart);
        firstValue += bestStart;
        endValue -= droppedEnd;
    }
    return 1;
}

// Centres the window on the histogram. 4096 values on 512 pixels give 8 values per pixel and a pan
// step of 1024. Below one value per pixel the scale is held at 1, so visibleCount_ may exceed the
// histogram size. Needs a width of at least 1, which both callers check.
void CTransferCurveView::ResetWindow(int visible) {
    centre_ = GetSize() / 2;
    visibleCount_ = visible;
    valuesPerPixel_ = static_cast<float>(visibleCount_) / static_cast<float>(width_);
    if (valuesPerPixel_ < 1.0f) {
        valuesPerPixel_ = 1.0f;
        visibleCount_ = width_;
    }
    panStep_ = visibleCount_ / 4;
}

std::int32_t CTransferCurveView::Attach(int width, int height) {
    if (width <= 0 && height <= 0) return kFail;
    attached_ = true;
    width_ = width, height_ = height;
    // Without a width or counts only the size is stored, and the call still succeeds.
    if (width_ < 1 || GetSize() == 0) return 0;
    ResetWindow(GetSize());
    Render();
    return 0;
}

std::int32_t CTransferCurveView::SetHistogram(const CValueHistogram* source) {
    if (!CopyFrom(source)) return kFail;
    if (width_ < 1) return 0;
    // Opens on the middle eighth of the histogram, whereas Attach shows all of it.
    ResetWindow(GetSize() / 8);
    bands_.AddBand(MakeBand(0, 0, 128, 0.0f, static_cast<float>(GetSize()), 50, 20));
    Render();
    return 0;
}

std::int32_t CTransferCurveView::SetBands(const CColorOpacityPreset& bands) {
    bands_.CopyBands(bands);
    Render();
    return 0;
}

int CTransferCurveView::SetColorMode(int mode) {
    if (mode != colorMode_) {
        colorMode_ = mode;
        Render();
    }
    return 1;
}

int CTransferCurveView::SetGrayWindow(int width, int centre) {
    if (width != grayWidth_ || centre != grayCentre_) {
        grayWidth_ = width, grayCentre_ = centre;
        Render();
    }
    return 1;
}

std::int32_t CTransferCurveView::ZoomIn() {
    // Fails once each pixel already stands for a single value.
    if (!(valuesPerPixel_ > 1.0f)) return kFail;
    float z = valuesPerPixel_ - zoomStep_;
    if (static_cast<int>(static_cast<float>(width_) * z) >= GetSize()) {
        valuesPerPixel_ = static_cast<float>(GetSize()) / static_cast<float>(width_);
        visibleCount_ = GetSize();
    } else {
        // Never goes below one value per pixel: from 1.5 with a step of 1, the result is 1, not
        // 0.5.
        valuesPerPixel_ = std::max(z, 1.0f);
        visibleCount_ = static_cast<int>(static_cast<float>(width_) * valuesPerPixel_);
    }
    panStep_ = visibleCount_ / 4;
    Render();
    return 0;
}

std::int32_t CTransferCurveView::ZoomOut() {
    float z = valuesPerPixel_ + zoomStep_;
    if (static_cast<int>(static_cast<float>(width_) * z) >= GetSize()) {
        valuesPerPixel_ = width_ > 0 ? static_cast<float>(GetSize()) / static_cast<float>(width_) : 1.0f;
        visibleCount_ = GetSize();
        // Once everything fits, the window is centred again, undoing earlier panning.
        centre_ = GetSize() / 2;
    } else {
        valuesPerPixel_ = z;
        visibleCount_ = static_cast<int>(static_cast<float>(width_) * z);
    }
    panStep_ = visibleCount_ / 4;
    Render();
    return 0;
}

std::int32_t CTransferCurveView::PanLeft() {
    if (visibleCount_ != GetSize()) {
        int half = visibleCount_ / 2;
        int c = centre_ - panStep_;
        // Stops with the window's left edge at index 0.
        centre_ = c - half < 1 ? half : c;
    }
    panStep_ = visibleCount_ / 4;
    Render();
    return 0;
}

std::int32_t CTransferCurveView::PanRight() {
    if (visibleCount_ != GetSize()) {
        int half = visibleCount_ / 2;
        int c = centre_ + panStep_;
        // Stops at the right end. With 1000 values, 200 visible and the centre at 900, a step of
        // 50 would reach 1050, so the centre stays at 900.
        if (half + c >= GetSize()) c = GetSize() - half;
        centre_ = c;
    }
    panStep_ = visibleCount_ / 4;
    Render();
    return 0;
}

int CTransferCurveView::GetLeftValue() const {
    return std::max(firstValue, firstValue + centre_ - visibleCount_ / 2);
}

int CTransferCurveView::GetRightValue() const {
    return std::min(endValue, firstValue + centre_ + visibleCount_ / 2);
}

// A positive width ramps from black to white and a negative one from white to black; at width 0
// only the centre value is white. Values outside the window get kOutside. Width 400 and centre 40
// cover -160 to 240, so v = 40 yields 200 * 255 / 400 = 127, and 128 with width -400.
std::uint32_t CTransferCurveView::GrayColumnColor(int v) const {
    int g = -1;
    if (grayWidth_ > 0) {
        int low = grayCentre_ - grayWidth_ / 2, high = low + grayWidth_;
        if (v >= low && v <= high) g = static_cast<int>(static_cast<long long>(v - low) * 255 / grayWidth_);
    } else if (grayWidth_ < 0) {
        int low = grayCentre_ + grayWidth_ / 2, high = low - grayWidth_;
        if (v >= low && v <= high) g = 255 - static_cast<int>(static_cast<long long>(v - low) * 255 / -grayWidth_);
    } else if (v == grayCentre_) {
        g = 255;
    }
    if (g < 0) return kOutside;
    auto u = static_cast<std::uint32_t>(std::clamp(g, 0, 255));
    return 0xFF000000u | (u << 16) | (u << 8) | u;
}

// The first band containing v wins and both bounds are inclusive, so a shared bound takes the
// earlier band's colour. FillColorTable instead lets the later band win. The brightness falloff is
// the same, computed here in modality values.
std::uint32_t CTransferCurveView::BandColumnColor(int v) const {
    for (const ColorOpacityBand& b : bands_.Bands()) {
        if (!(b.Leftbound <= static_cast<float>(v) && static_cast<float>(v) <= b.Rightbound)) continue;
        double d = std::fabs(static_cast<double>(b.Rightbound) - v);
        double s = 0.8 * (static_cast<double>(b.Rightbound) - b.Leftbound);
        double l = s != 0 ? b.Luminance * std::exp(-(d * d) / (3.14 * s * s)) : 0;
        int r, g, bl;
        HLSToRGB(b.Hue, b.Staturation, static_cast<float>(l), r, g, bl);
        return 0xFF000000u | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
               static_cast<std::uint32_t>(bl);
    }
    return kOutside;
}

void CTransferCurveView::Render() {
    const int w = width_, h = height_;
    if (w < 1 || h < 1) return;
    const int half = visibleCount_ / 2;
    const int lo = std::max(0, centre_ - half);
    const int hi = std::min(GetSize(), centre_ + half);
    std::vector<float> a(static_cast<std::size_t>(w), 0.0f);
    if (hi > lo) {
        int column = -1, summed = 0;
        float sum = 0;
        // Closes the current column: several values are averaged, a single one is also copied into
        // the skipped columns. Two values on four pixels start at columns 0 and 2 and fill 0-1 and
        // 2-3.
        auto finish = [&](int next) {
            if (column < 0 || column >= w) return;
            if (summed > 1) sum /= static_cast<float>(summed);
            a[static_cast<std::size_t>(column)] = sum;
            // one value spread over several columns: repeat it up to the next one
            if (summed == 1)
                for (int c = column + 1; c < next && c < w; ++c) a[static_cast<std::size_t>(c)] = sum;
        };
        for (int i = lo; i < hi; ++i) {
            int c = static_cast<int>(static_cast<long long>(w) * (i - lo) / (hi - lo));
            if (c == column) {
                sum += counts_[static_cast<std::size_t>(i)];
                ++summed;
                continue;
            }
            finish(c);
            column = c, sum = counts_[static_cast<std::size_t>(i)], summed = 1;
        }
        // The loop closes a column only when the next one begins, so the last one is closed here.
        finish(w);
    }
    // The column heights are worked out before locking, so readers wait only while the picture is
    // drawn.
    std::lock_guard<std::mutex> hold(pictureLock_);
    pictureWidth_ = w, pictureHeight_ = h;
    pixels_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0u);
    // Frames under ten rows get a grid line on every row and column rather than none at all.
    const int g = std::max(1, h / 10);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (y % g == 0 || x % g == 0) pixels_[static_cast<std::size_t>(y) * w + x] = kGrid;
    const int maxBar = h - 8;
    // Leaving here or just below keeps the finished grid as the picture.
    if (colorMode_ != 0 && colorMode_ != 1) return;
    // No peak (an empty or flat histogram) draws no bars instead of dividing by zero.
    if (!(peakCount > 0) || maxBar < 1) return;
    for (int x = 0; x < w; ++x) {
        // The extra 4 gives even a zero count a visible bar. At height 108, maxBar is 100: half
        // the peak gives 54 rows from row 4, and the full peak is cut to 100, leaving 4 rows free
        // at the top.
        int bar = static_cast<int>(a[static_cast<std::size_t>(x)] * static_cast<float>(maxBar) / peakCount) + 4;
        bar = std::min(bar, maxBar);
        // Maps the column back to the modality value that picks its colour.
        int v = firstValue + lo + static_cast<int>(static_cast<long long>(x) * (hi - lo) / w);
        std::uint32_t colour = colorMode_ == 0 ? GrayColumnColor(v) : BandColumnColor(v);
        for (int row = 4; row < 4 + bar && row < h; ++row) pixels_[static_cast<std::size_t>(row) * w + x] = colour;
    }
}

// Fails before the first picture exists and then leaves the outputs untouched. The size returned
// is that of the drawn picture.
std::int32_t CTransferCurveView::Paint(std::vector<std::uint32_t>& topDown, int& width, int& height) const {
    std::lock_guard<std::mutex> hold(pictureLock_);
    if (pixels_.empty()) return kFail;
    width = pictureWidth_, height = pictureHeight_;
    topDown.resize(pixels_.size());
    // Copies the rows in reverse, since row 0 of the buffer is the bottom one.
    for (int y = 0; y < height; ++y)
        std::copy_n(pixels_.begin() + static_cast<std::ptrdiff_t>(height - 1 - y) * width, width,
                    topDown.begin() + static_cast<std::ptrdiff_t>(y) * width);
    return 0;
}

std::uint32_t CTransferCurveView::PixelAt(int x, int rowFromTop) const {
    std::lock_guard<std::mutex> hold(pictureLock_);
    if (x < 0 || x >= pictureWidth_ || rowFromTop < 0 || rowFromTop >= pictureHeight_) return 0;
    return pixels_[static_cast<std::size_t>(pictureHeight_ - 1 - rowFromTop) * pictureWidth_ + x];
}

}  // namespace korvia::render3d

/*
 * Resamples an irregular stack of slices onto evenly spaced volume slices, once for each of two
 * volumes. SetVolumes has to come before Prepare, which fixes the geometry and allocates, and
 * Prepare before Build, which relies on the spacing, shifts and edge limit stored there. Build
 * first plans the walk over the stack on one thread, then lets workers claim runs of slice pairs,
 * rescale the values and pass them to Resample on both volumes. The workers share one table of
 * histogram counts under a lock, and it becomes the full volume's log histogram once they are
 * done. The volume's own side of this work, and a memory estimate based on the same slice
 * analysis, follow at the end.
 */
#include "VolumeBuilder.h"

#include "korvia/platform/WorkPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace korvia::render3d {

namespace {

// Clearing the pointer makes repeated calls harmless: Build frees slices as it goes and then calls
// this for the whole stack again.
void FreeOwned(VolumeSlice* s) {
    if (s && s->ownsPixels && s->pixels) {
        delete[] s->pixels;
        s->pixels = nullptr;
    }
}

}  // namespace

bool CKorviaVolumeBuilder::SetVolumes(CKorviaVolumeData* full, CKorviaVolumeData* half) {
    if (!full || !half) return false;
    full_ = full, half_ = half;
    return true;
}

bool CKorviaVolumeBuilder::SetReference(const PresetContext& context) {
    reference_ = context;
    return true;
}

// Example: slices at 0, 1, 2, 3, 4 with n = 3 give span 4, nominal step 1.33 and average gap 1.
// The larger, 1.33, would need 4 volume slices, n caps that at 3, and the final spacing becomes 4
// / 2 = 2.
bool CKorviaVolumeBuilder::AnalyzeSlices(const std::vector<VolumeSlice*>& slices, int n, SliceAnalysis& out) {
    if (slices.size() < 2 || n < 2) return false;
    for (const VolumeSlice* s : slices)
        if (!s) return false;
    out.height = slices.front()->rows;
    int count = static_cast<int>(slices.size());
    float span = slices.back()->position - slices.front()->position;
    out.nominalStep = span / static_cast<float>(n);
    // the mean gap between neighbours (count - 1 gaps)
    float gaps = 0;
    for (int i = 1; i < count; ++i)
        gaps += std::fabs(slices[static_cast<std::size_t>(i)]->position - slices[static_cast<std::size_t>(i - 1)]->position);
    float average = gaps / static_cast<float>(count - 1);
    float spacing = out.nominalStep > average ? out.nominalStep : average;
    // The span is signed, so a stack whose last slice does not lie above its first is refused.
    // Written as negated comparisons, the tests refuse NaN too.
    if (!(spacing > 0) || !(span > 0)) return false;
    // Volume slices stand for both ends of the stack, so the last slice is stored as well.
    count = std::min(static_cast<int>(span / spacing + 0.5f) + 1, n);
    out.count = count;
    out.spacing = span / static_cast<float>(count - 1);
    out.shift = 0;
    float tilt = slices.front()->tilt;
    if (tilt != 0) {
        // Rows by which the tilted stack is sheared from end to end, cut towards zero and keeping
        // the sign of the tilt: -20 degrees with n = 100 gives -34, and the volume grows by 34
        // rows.
        out.shift = static_cast<int>(std::sin(tilt * 3.1415927f / 180.0f) * static_cast<float>(n));
        out.height += std::abs(out.shift);
    }
    return true;
}

bool CKorviaVolumeBuilder::Prepare(const std::vector<VolumeSlice*>& slices, int n, int maxEdge) {
    if (slices.size() < 2 || n <= 0 || maxEdge <= 2 || !full_ || !half_) return false;
    targetCount_ = n, maxEdge_ = maxEdge;
    // A null first slice only gives width 0 here; AnalyzeSlices then refuses any null entry, which
    // is why the loop further down can dereference them all.
    width_ = slices.front() ? slices.front()->columns : 0;
    SliceAnalysis a;
    if (!AnalyzeSlices(slices, n, a)) return false;
    fullHeight_ = a.height, fullCount_ = a.count, fullShift_ = a.shift;
    nominalStep_ = a.nominalStep, spacing_ = a.spacing;
    for (const VolumeSlice* s : slices)
        if (s->columns != width_ || s->rows != slices.front()->rows) return false;  // one size for the whole stack
    if (!full_->Allocate(width_, fullHeight_, fullCount_, maxEdge, 1)) return false;
    halfHeight_ = a.height, halfCount_ = a.count, halfShift_ = a.shift;
    // A short stack gets twice the depth, and Build halves the spacing to match, so sub-sampling
    // by 2 still leaves one stored slice per full slice. With maxEdge 256 this holds up to 128
    // input slices; beyond that the depth is not doubled. Both places must use the same ManySlices
    // test.
    int depth = ManySlices(slices.size()) ? halfCount_ : halfCount_ * 2;
    return half_->Allocate(width_, halfHeight_, depth, maxEdge, 2);
}

int CKorviaVolumeBuilder::GetProgressSteps() const {
    if (!full_ || !half_) return 0;
    return fullCount_ + halfCount_ + halfCount_ / 2;
}

int CKorviaVolumeBuilder::GetBrickCount() const {
    if (!full_ || !half_) return 0;
    return full_->BrickCountX() * full_->BrickCountY() * full_->BrickCountZ() +
           half_->BrickCountX() * half_->BrickCountY() * half_->BrickCountZ();
}

// Finds scale and offset so that a mapped value stands for the same physical quantity, value *
// slope + intercept, on the other scale. Example, unsigned: slice slope 2, intercept -1000,
// reference slope 1, intercept -1024 give scale 2 and offset 24. Value 100 becomes 224, and both
// mean -800.
void CKorviaVolumeBuilder::ComputeRescale(const VolumeSlice& s, float& scale, float& offset, bool toReference) const {
    const float bs = std::pow(2.0f, static_cast<float>(s.bitDepth - 1));
    const float br = std::pow(2.0f, static_cast<float>(reference_.bitsStored - 1));
    const float ss = s.slope, is = s.intercept, sr = reference_.slope, ir = reference_.intercept;
    offset = 0;
    if (toReference) {
        // With a signed reference, stored values are taken as shifted up by half their range,
        // 2^(bits - 1). The slice's shift is removed at its own scale and the reference's added. A
        // slope that is not positive cannot be divided by, so only the offsets are applied then.
        if (reference_.isSigned) offset = sr > 0 ? br - bs * ss / sr : br - bs;
        if (sr > 0) scale = ss / sr, offset += (is - ir) / sr;
        else scale = 1, offset += is - ir;
    } else {
        // The same mapping with the roles exchanged, so the slice's slope is now the divisor. In
        // the example above it gives scale 0.5 and offset -12, taking 224 back to 100.
        if (reference_.isSigned) offset = ss > 0 ? bs - br * sr / ss : bs - br;
        if (ss > 0) scale = sr / ss, offset += (ir - is) / ss;
        else scale = 1, offset += ir - is;
    }
}

// The result points into the slice or into copy, so it holds only until the slice is freed or copy
// is refilled. It is null for a slice without pixels.
const std::uint16_t* CKorviaVolumeBuilder::Rescaled(const VolumeSlice& s, std::vector<std::uint16_t>& copy) const {
    if (!s.pixels) return nullptr;
    float scale, offset;
    ComputeRescale(s, scale, offset, true);
    if (scale == 1.0f && offset == 0.0f) return s.pixels;
    std::size_t n = static_cast<std::size_t>(s.columns) * s.rows;
    copy.resize(n);
    for (std::size_t i = 0; i < n; ++i) copy[i] = MapValue(s.pixels[i], scale, offset);
    return copy.data();
}

namespace {

// Counts the steps of a worker; the building thread passes them on to the progress window.
class CountedSteps : public ProgressSink {
public:
    // Relaxed order is enough because only the number matters; no other data is handed over
    // through it.
    void StepIt() override { steps.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> steps{0};
};

}  // namespace

// Pixels flagged as owned by their slice are gone after a completed build, so such slices cannot
// be built from twice. The early returns leave them untouched.
bool CKorviaVolumeBuilder::Build(const std::vector<VolumeSlice*>& slices, ProgressSink* progress, unsigned jobs) {
    if (slices.size() < 2 || !full_ || !half_) return false;
    const VolumeSlice& first = *slices.front();
    if (!first.pixels) return false;
    const std::size_t values = static_cast<std::size_t>(first.columns) * first.rows;
    const std::size_t n = slices.size();
    const bool many = ManySlices(n);
    const float halfSpacing = many ? spacing_ : spacing_ / 2;
    // The same conditions that Resample tests on entry, known here beforehand because the plan of
    // the walk depends on them.
    const bool resamples = full_->SizeZ() >= 2 && spacing_ > 0 && half_->SizeZ() >= 2 && halfSpacing > 0;

    // The walk over the stack, planned first: which neighbours are resampled together, which
    // slices go into the histogram and which are skipped. Close neighbours are skipped, but never
    // the last slice: it closes the stack. A slice without pixels has nothing to give.
    struct Pair {
        std::size_t a, b;
        std::vector<std::size_t> skipped;  // before the pair, in stack order
        bool sampled = false;              // b goes into the histogram
    };
    std::vector<Pair> pairs;
    std::vector<std::size_t> skippedAtEnd;
    // Picks a few evenly spread slices: with n = 100 these are 24, 49, 74 and 99. Four slices or
    // fewer all qualify.
    auto sampledAt = [&](std::size_t i) { return n <= 4 || (n / 4 > 0 && i % (n / 4) == n / 4 - 1); };
    std::vector<std::size_t> pending;
    std::size_t prev = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const VolumeSlice* cur = slices[i];
        if (!cur->pixels) continue;
        // The distance is measured from the last slice kept, not from the direct neighbour, so
        // small gaps add up. With spacing 1 and slices at 0, 0.4, 0.8 and 1.2, the middle two are
        // skipped and 0 is paired with 1.2.
        if (i != n - 1 && std::fabs(cur->position - slices[prev]->position) < spacing_) {
            pending.push_back(i);
            continue;
        }
        // A moved-from vector has unspecified contents, hence the clear that follows.
        pairs.push_back({prev, i, std::move(pending), sampledAt(i) && resamples});
        pending.clear();
        // A pair that cannot be resampled leaves the walk where it was.
        if (resamples) prev = i;
    }
    // Resample leaves out the volume slice at the far end of a pair, since the next pair starts
    // there. Pairing the last slice with itself fills that final position.
    if (resamples && prev == n - 1) pairs.push_back({prev, prev, std::move(pending), false});
    else skippedAtEnd = std::move(pending);
    const std::size_t lastWalked = prev;

    // The neighbours' volume slices do not overlap when the walk never goes back, so runs of pairs
    // are resampled on several threads at once; otherwise on this thread in turn.
    bool ascending = resamples;
    for (const Pair& p : pairs) ascending = ascending && slices[p.a]->position <= slices[p.b]->position;
    const unsigned threads = !ascending ? 1u : jobs ? jobs : korvia::platform::WorkThreads();
    // Eight pairs per run when threaded, so 20 pairs make runs of 8, 8 and 4. Otherwise one run
    // holds them all, and the minimum of 1 keeps the division below valid.
    const std::size_t run = threads > 1 ? 8 : std::max<std::size_t>(pairs.size(), 1);
    const std::size_t runs = (pairs.size() + run - 1) / run;
    // The run that resamples a slice first and last: a slice handed over is freed by its run
    // once the run is past it, or at the end when two runs share it.
    std::vector<std::size_t> firstRun(n, runs), lastRun(n, 0);
    for (std::size_t k = 0; k < pairs.size(); ++k)
        for (std::size_t i : {pairs[k].a, pairs[k].b}) {
            firstRun[i] = std::min(firstRun[i], k / run);
            lastRun[i] = std::max(lastRun[i], k / run);
        }

    // One count for each 16-bit value, followed by the lowest value seen, the highest value seen
    // and the number of values counted.
    std::vector<std::uint32_t> counts(65539, 0);
    // Starts above any 16-bit value, so the first real one replaces it; left as it is, it tells
    // BuildLogHistogram that nothing was counted.
    counts[65536] = 66536;
    std::mutex countsLock;
    auto sample = [&](const std::uint16_t* pixels, const VolumeSlice& s) {
        std::lock_guard lock(countsLock);
        CKorviaVolumeData::AccumulateHistogram(pixels, s.columns, s.rows, counts);
    };
    const unsigned used = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(runs, 1)));
    std::vector<std::vector<std::uint16_t>> scratch(used);
    // Allocated before the walk frees any pixels, so giving up here leaves the stack intact.
    try {
        for (auto& buffer : scratch) buffer.resize(values);
    } catch (const std::bad_alloc&) {
        return false;
    }
    CountedSteps steps;
    int passed = 0;
    // Runs only on the calling thread, so passed needs no lock and the sink sees no call from the
    // other workers when there are several.
    auto passOn = [&] {
        for (const int done = steps.steps.load(); progress && passed < done; ++passed) progress->StepIt();
    };
    std::atomic<std::size_t> nextRun{0};
    auto work = [&](unsigned worker, bool reports) {
        std::vector<std::uint16_t> aCopy, bCopy, skipCopy;
        // One thread reports to the progress window itself; with several, this one passes theirs on.
        ProgressSink* sink = used > 1 ? &steps : progress;
        // The atomic increment gives each run to exactly one worker.
        for (std::size_t r; (r = nextRun.fetch_add(1)) < runs;) {
            std::size_t held = n;  // the slice whose values aPixels holds
            const std::uint16_t* aPixels = nullptr;
            for (std::size_t k = r * run; k < std::min(pairs.size(), (r + 1) * run); ++k) {
                const Pair& p = pairs[k];
                for (std::size_t i : p.skipped) {
                    if (sampledAt(i)) sample(Rescaled(*slices[i], skipCopy), *slices[i]);
                    // A skipped slice belongs to one pair's list and is never an a or b, so no
                    // other run can still need it.
                    FreeOwned(slices[i]);
                }
                if (held != p.a) aPixels = Rescaled(*slices[p.a], aCopy), held = p.a;
                const std::uint16_t* bPixels = p.b == p.a ? aPixels : Rescaled(*slices[p.b], bCopy);
                const VolumeSlice& a = *slices[p.a];
                const VolumeSlice& b = *slices[p.b];
                std::uint16_t* buffer = scratch[worker].data();
                // The half volume has half the rows, so its shift is halved too.
                if (full_->Resample(first, a, b, aPixels, bPixels, fullShift_, nominalStep_, spacing_, buffer, sink))
                    half_->Resample(first, a, b, aPixels, bPixels, halfShift_ / 2, nominalStep_, halfSpacing, buffer, sink);
                if (p.sampled) sample(bPixels, b);
                // past a: freed here when no other run needs it
                if (p.a != p.b && p.a != lastWalked && firstRun[p.a] == lastRun[p.a]) FreeOwned(slices[p.a]);
                if (p.b != p.a) {
                    // Without the swap, rescaling the next b into bCopy would overwrite the values
                    // aPixels still points to.
                    std::swap(aCopy, bCopy);  // the buffers move with the swap: b's values stay where they are
                    aPixels = bPixels, held = p.b;
                }
                if (reports) passOn();
            }
        }
    };
    const std::thread::id caller = std::this_thread::get_id();
    korvia::platform::ParallelFor(used, used, [&](unsigned worker) { work(worker, std::this_thread::get_id() == caller); });
    passOn();
    for (std::size_t i : skippedAtEnd)
        if (sampledAt(i)) sample(Rescaled(*slices[i], scratch[0]), *slices[i]);
    // Catches what the runs left behind: slices shared by two runs, those skipped at the end and
    // the last one.
    for (VolumeSlice* slice : slices) FreeOwned(slice);
    full_->BuildLogHistogram(counts);
    full_->AllocateAllTiles();
    half_->AllocateAllTiles();
    return true;
}

// ---- the builder's operations on a volume

bool CKorviaVolumeData::IsNear(float p, float q, float t) { return q - t <= p && p <= q + t; }

// Weights each slice by its closeness to p: with a at 2, b at 4 and p = 2.5, values 100 and 200
// blend to 75 + 50 = 125. Both buffers must hold b's columns * rows values, which the single size
// demanded by Prepare ensures.
bool CKorviaVolumeData::InterpolateSlice(std::uint16_t* out, float p, const VolumeSlice& a, const std::uint16_t* ap,
                                         const VolumeSlice& b, const std::uint16_t* bp) {
    if (!out || !ap || !bp) return false;
    std::size_t n = static_cast<std::size_t>(b.columns) * b.rows;
    // Equal positions would make the divisor zero.
    if (a.position == b.position) {
        std::copy(ap, ap + n, out);
        return true;
    }
    float d = b.position - a.position;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(static_cast<int>(bp[i] * (p - a.position) / d + ap[i] * (b.position - p) / d));
    return true;
}

bool CKorviaVolumeData::Resample(const VolumeSlice& first, const VolumeSlice& a, const VolumeSlice& b,
                                 const std::uint16_t* ap, const std::uint16_t* bp, int shift, float nominalStep,
                                 float spacing, std::uint16_t* scratch, ProgressSink* progress) {
    if (sizeZ_ < 2 || !(spacing > 0)) return false;
    const int s = subsample_;
    const float half = spacing / 2, tolerance = nominalStep / 2;
    // Adding half a spacing rounds to the nearest volume slice. The range runs from z0 up to but
    // not including z1: with spacing 1, a pair from 0 to 2.3 fills 0 and 1, and the next pair
    // starts at 2.
    int z0 = static_cast<int>((a.position - first.position + half) / spacing);
    int z1 = static_cast<int>((b.position - first.position + half) / spacing);
    if (&a == &b) z1 = z0 + 1;
    // walk the multiples of the sub-sampling so chained pairs visit every volume slice once
    int z = (z0 + s - 1) / s * s;
    for (; z < z1; z += s) {
        if (progress) progress->StepIt();
        float position = static_cast<float>(z) * spacing + first.position;
        int firstRow = 0, endRow = sizeY_;
        if (std::fabs(a.tilt) > 0.01f) {
            const int d = sizeZ_;
            // Moves the image down or up step by step through the volume to undo the tilt. With d
            // = 100, s = 1 and shift 34, slice 0 starts at row 34, slice 50 at 17 and slice 99 at
            // 0; a negative shift runs the other way. The entry check keeps d - 1 above zero.
            firstRow = shift > 0 ? (d - z / s) * shift / d : (z / s) * (-shift) / (d - 1);
            endRow = a.rows / s + firstRow;
        }
        const std::uint16_t* source;
        // A slice within half a nominal step is copied unblended, a before b. Rounding can also
        // put the position outside the pair; the next two tests then take the nearer end, so a
        // blend happens only strictly between a and b.
        if (IsNear(position, a.position, tolerance)) source = ap;
        else if (IsNear(position, b.position, tolerance)) source = bp;
        else if (a.position >= position) source = ap;
        else if (b.position <= position) source = bp;
        else source = InterpolateSlice(scratch, position, a, ap, b, bp) ? scratch : nullptr;
        if (source) StoreSlice(source, 2, z / s, firstRow, endRow, a.columns);
    }
    return true;
}

// Adds to the counts of earlier calls, including the lowest, highest and total kept in the last
// three entries, so the caller must set the lowest high beforehand.
void CKorviaVolumeData::AccumulateHistogram(const std::uint16_t* pixels, int columns, int rows,
                                            std::vector<std::uint32_t>& counts) {
    if (counts.size() < 3 || !pixels) return;
    const std::size_t last = counts.size() - 1;
    std::uint32_t lowest = counts[last - 2], highest = counts[last - 1];
    // Leaves out a fifth of the image at each edge: of 512 columns, 102 to 409 are counted.
    int x0 = static_cast<int>(columns * 0.2), y0 = static_cast<int>(rows * 0.2);
    for (int y = y0; y < rows - y0; ++y)
        for (int x = x0; x < columns - x0; ++x) {
            std::uint16_t v = pixels[static_cast<std::size_t>(y) * columns + x];
            ++counts[v];
            lowest = std::min<std::uint32_t>(lowest, v), highest = std::max<std::uint32_t>(highest, v);
        }
    counts[last - 2] = lowest, counts[last - 1] = highest;
    counts[last] += static_cast<std::uint32_t>(std::max(0, rows - 2 * y0) * std::max(0, columns - 2 * x0));
}

bool CKorviaVolumeData::BuildLogHistogram(const std::vector<std::uint32_t>& counts) {
    if (counts.size() < 3) return false;
    histogram_.Clear();
    const std::size_t last = counts.size() - 1;
    std::uint32_t lowest = counts[last - 2], highest = counts[last - 1];
    if (counts[last] == 0 || lowest > 65535) return false;
    // One bin per value from lowest up to but not including highest: 10 and 14 give bins for 10 to
    // 13. An image of a single value still gets one bin.
    int range = std::max(1, static_cast<int>(static_cast<std::uint16_t>(highest - lowest)));
    std::vector<double> logs(static_cast<std::size_t>(range), 0.0);
    for (int i = 0; i < range && lowest + i < highest; ++i) {
        // An empty bin counts as 0, since the logarithm of zero is minus infinity.
        std::uint32_t c = counts[lowest + static_cast<std::uint32_t>(i)];
        logs[static_cast<std::size_t>(i)] = c ? std::log(static_cast<double>(c)) : 0.0;
    }
    float peak = -10.0f, low = 10.0f;
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(range));
    for (int i = 0; i < range; ++i) {
        double sum = 0, weights = 0;
        for (int k = -3; k <= 3; ++k) {
            // Neighbours beyond the ends are dropped, and dividing by the weights actually used
            // keeps the end bins from being pulled down.
            if (i + k < 0 || i + k >= range) continue;
            double w = std::exp(-0.02 * k * k);
            sum += w * logs[static_cast<std::size_t>(i + k)];
            weights += w;
        }
        float smoothed = static_cast<float>(sum / weights);
        values.push_back(smoothed);
        peak = std::max(peak, smoothed), low = std::min(low, smoothed);
    }
    // Shifted by low and scaled by 10, the same as peakCount, so the two can be compared directly.
    for (float v : values) histogram_.Append((v - low) * 10);
    histogram_.firstValue = static_cast<int>(lowest);
    histogram_.endValue = static_cast<int>(highest);
    histogram_.peakCount = (peak - low) * 10;
    return true;
}

// Not a mere query: it overwrites this volume's brick edges. Refused input gives 0. Each brick
// costs two per value plus a fixed amount, so 64 x 64 x 64 comes to 524288 + 352256 = 876544.
std::uint64_t CKorviaVolumeData::EstimateTextureMemory(const std::vector<VolumeSlice*>& slices, int targetCount,
                                                        int maxEdge, float factor) {
    SliceAnalysis a;
    if (!CKorviaVolumeBuilder::AnalyzeSlices(slices, targetCount, a) || maxEdge < 2 || !(factor > 0)) return 0;
    SplitIntoBricks(edgesX_, static_cast<int>(static_cast<float>(slices.front()->columns) / factor), maxEdge);
    SplitIntoBricks(edgesY_, static_cast<int>(static_cast<float>(a.height) / factor), maxEdge);
    // Depth is reduced by factor only when it exceeds half of maxEdge: with maxEdge 256 and factor
    // 2, 100 slices stay 100 while 300 become 150.
    int z = a.count > maxEdge / 2 ? static_cast<int>(static_cast<float>(a.count) / factor) : a.count;
    SplitIntoBricks(edgesZ_, z, maxEdge / 2);
    if (edgesX_.empty() || edgesY_.empty() || edgesZ_.empty()) return 0;
    std::uint64_t total = 0;
    for (int ex : edgesX_)
        for (int ey : edgesY_)
            for (int ez : edgesZ_) total += static_cast<std::uint64_t>(ex) * ey * ez * 2 + 352256;
    // The first brick is counted once more, with its own fixed amount.
    total += static_cast<std::uint64_t>(edgesX_.front()) * edgesY_.front() * edgesZ_.front() * 2 + 294912;
    return total;
}

}  // namespace korvia::render3d

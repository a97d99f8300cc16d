// Sorting, tilt correction and resampling of the slice stack.
#include "korvia/volume/Volume.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "PlannedFill.h"
#include "SystemMemory.h"

namespace {

constexpr const char* kAllocationMessage =
    "There has been a problem allocating memory for the volume. Increasing the interpolation level "
    "may solve this problem.";

// Powers of x in float by repeated squaring.
float PowerF(float x, int e) {
    // The multiplications run in a fixed order, which also fixes the float rounding. For e = 3,
    // result becomes x, base becomes x squared, and the second pass gives x cubed.
    float result = 1.0f, base = x;
    while (e) {
        if (e & 1) result *= base;
        base *= base;
        e >>= 1;
    }
    return result;
}

// The cubic filter with B = C = 1/3.
float CubicWeight(float x) {
    // With these values the filter smooths a little even on a sample: the weight is 8/9 at
    // distance 0, 1/18 at distance 1 and 0 at distance 2. A cubic slice at t = 0 is therefore not
    // an exact copy of its nearer neighbour.
    const float B = 1.0f / 3.0f, C = 1.0f / 3.0f;
    if (x < 0) x = -x;
    if (x < 1.0f)
        return ((12 - 9 * B - 6 * C) * PowerF(x, 3) + (-18 + 12 * B + 6 * C) * PowerF(x, 2) + (6 - 2 * B)) / 6;
    // Between 1 and 2 the weight can be negative, about -0.035 at 1.5, so a weighted sum can fall
    // below zero or overshoot its inputs. Callers have to clamp.
    if (x < 2.0f)
        return ((-B - 6 * C) * PowerF(x, 3) + (6 * B + 30 * C) * PowerF(x, 2) + (-12 * B - 48 * C) * x +
                (8 * B + 24 * C)) / 6;
    return 0.0f;
}

// One output slice of the cubic filter over four neighbours, never brighter than the brightest of
// them. Written so that the loop vectorises: clamped before the whole part is taken, which gives
// the same values as truncating first. Wider vectors where the processor has them (no fused
// multiply-add: the sums stay those of the plain build).
__attribute__((target_clones("avx2", "default"))) void CubicSlice(
    std::uint16_t* __restrict dst, const std::uint16_t* __restrict p0, const std::uint16_t* __restrict p1,
    const std::uint16_t* __restrict p2, const std::uint16_t* __restrict p3, double w0, double w1, double w2, double w3,
    std::uint64_t count) {
    for (std::uint64_t v = 0; v < count; ++v) {
        const double s = p0[v] * w0 + p1[v] * w1 + p2[v] * w2 + p3[v] * w3 + 0.5;
        // With neighbours 0, 1000, 1000, 0 halfway between the middle two, the weights are about
        // -0.035, 0.535, 0.535 and -0.035. The sum is 1069, and the cap below brings it back to
        // 1000. On the dark side the limit is zero, not the darkest neighbour.
        const int r = s <= 0 ? 0 : s >= 65535 ? 65535 : static_cast<int>(s);
        const int top = std::max(std::max(p0[v], p1[v]), std::max(p2[v], p3[v]));
        dst[v] = static_cast<std::uint16_t>(r > top ? top : r);
    }
}

}  // namespace

// Plans output slices 1 to N - 2; the first and last are left to the callers. pos and kept run in
// parallel: kept[m] is the output slice that source m is copied to, in strictly ascending order,
// with source 0 on slice 0. With N below 3 the plan is empty and pos[1] is not read.
std::vector<CkvResampleStep> ResampleSteps(const std::vector<double>& pos, const std::vector<std::uint64_t>& kept,
                                           std::uint64_t N, double sp) {
    std::vector<CkvResampleStep> steps;
    const int count = static_cast<int>(pos.size());
    // z grows by repeated float addition instead of being computed as k * sp. The planned and the
    // direct route both take their steps from here, so they share the same rounding and the same
    // values of t.
    float z = static_cast<float>(sp);
    int j = 1;
    std::size_t m = 1;
    for (std::uint64_t k = 1; k + 1 < N; ++k) {
        // The pair (j - 1, j) always brackets z, so no value is extrapolated.
        while (j < count - 1 && z > pos[j]) ++j;
        CkvResampleStep st{k, -1, j, 0.0f, false, 0};
        if (j - 2 >= 0 && j + 1 < count) {
            // Cubic needs a source on both sides of the pair and three nearly equal gaps:
            // neighbouring gaps may differ by at most 1/150 of their sum, about 2% of the mean
            // gap. Gaps 1, 1, 1.01 pass (limit 0.0201); gaps 1, 1, 1.05 do not and the step is
            // linear.
            auto g1 = static_cast<float>(pos[j - 1] - pos[j - 2]);
            auto g2 = static_cast<float>(pos[j] - pos[j - 1]);
            auto g3 = static_cast<float>(pos[j + 1] - pos[j]);
            float T = std::fabs(g1 + g2 + g3) / 150.0f;
            st.cubic = std::fabs(g3 - g2) <= T && std::fabs(g2 - g1) <= T;
        }
        if (m < kept.size() && kept[m] == k) {
            st.copyOf = static_cast<int>(m);
            ++m;
        } else {
            const double den = pos[j] - pos[j - 1];
            // Two sources at the same position give t = 0 instead of a division by zero. The upper
            // clamp holds t at 1 should the accumulated z pass the last position.
            st.t = std::clamp(den > 0.0 ? static_cast<float>((z - pos[j - 1]) / den) : 0.0f, 0.0f, 1.0f);
        }
        // The lowest source index that this or a later step still reads: the outer cubic
        // neighbour, or a source whose own copy is still to come. Sources below it may be released
        // before this step runs. Both parts only move upwards, as j and m do.
        st.keepFrom = std::min(j - 2, st.copyOf >= 0 ? st.copyOf : m < kept.size() ? static_cast<int>(m) : count);
        z = z + static_cast<float>(sp);
        steps.push_back(st);
    }
    return steps;
}

void FillResampleStep(const CkvResampleStep& st, std::uint16_t* dst, const std::uint16_t* p0, const std::uint16_t* a,
                      const std::uint16_t* b, const std::uint16_t* p3, std::uint64_t S) {
    // In a linear step p0 and p3 are not read, so they may be null, as they are at the ends of the
    // stack. The added half rounds a rising step to nearest: 100 and 103 at t = 0.5 give 100 +
    // int(2.0) = 102.
    const float t = st.t;
    if (!st.cubic) {
        for (std::uint64_t v = 0; v < S; ++v)
            dst[v] = static_cast<std::uint16_t>(a[v] + static_cast<int>(t * (b[v] - a[v]) + 0.5f));
        return;
    }
    // The weights follow the distances from the output slice to p0, a, b and p3, measured in gaps:
    // 1 + t, t, 1 - t and 2 - t.
    CubicSlice(dst, p0, a, b, p3, CubicWeight(1 + t), CubicWeight(t), CubicWeight(1 - t), CubicWeight(2 - t), S);
}

// ---- the planned stack's fill

void CkvPlannedFill::Start(std::uint16_t* block, std::uint64_t bytes, std::uint64_t sliceValues,
                           std::vector<CkvResampleStep> steps, std::vector<const std::uint16_t*> sources,
                           std::vector<long long> rankOf, const std::atomic<int>& stop, std::atomic<double>& progress,
                           double progressStep, unsigned threads) {
    // Workers of an earlier run read the fields below without the lock, so they must be joined
    // before any of these change. The new threads start last, when the whole state is in place.
    // The stop flag and the progress value are held by pointer and must outlive the workers.
    Stop();
    block_ = block, bytes_ = bytes, sliceValues_ = sliceValues;
    steps_ = std::move(steps);
    need_.clear();
    // The highest source index a step reads: j for linear, j + 1 for cubic. Lower ones need no
    // separate record, because ready_ counts sources that have arrived without a gap from rank 0.
    for (const CkvResampleStep& st : steps_) need_.push_back(static_cast<std::size_t>(st.cubic ? st.j + 1 : st.j));
    sources_ = std::move(sources);
    rankOf_ = std::move(rankOf);
    arrived_.assign(sources_.size(), 0);
    stopAsked_ = &stop, progress_ = &progress, progressStep_ = progressStep;
    ready_ = next_ = done_ = 0;
    closed_ = ended_ = false;
    nextChunk_ = 0;
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // fewer workers: Finish does the rest
        }
    }
}

void CkvPlannedFill::Arrived(std::size_t added) {
    // added counts slices in the order they are added, while ranks follow position. A slice with
    // no place in the output has rank -1 and can make no step ready. rankOf_ does not change while
    // workers run, so it is read before the lock is taken.
    if (added >= rankOf_.size() || rankOf_[added] < 0) return;
    std::lock_guard lock(lock_);
    arrived_[static_cast<std::size_t>(rankOf_[added])] = 1;
    // Only an unbroken run from rank 0 counts. If ranks 0, 2, 1 arrive in that order, ready_
    // becomes 1, 1, 3.
    const std::size_t before = ready_;
    while (ready_ < arrived_.size() && arrived_[ready_]) ++ready_;
    if (ready_ != before && Runnable()) wake_.notify_all();
}

void CkvPlannedFill::Wake() {
    // The stop flag is changed outside this lock. Taking the lock before notifying means that a
    // worker which has just tested its condition is already waiting, so it does not miss the
    // wake-up.
    std::lock_guard lock(lock_);
    wake_.notify_all();
}

void CkvPlannedFill::Work() {
    // The block's pages first, in order, a few megabytes at a time: a slice that arrives finds its
    // place mapped, and the thread adding the slices does not take the faults. Without the call the
    // pages come as they are written.
    constexpr std::uint64_t kChunk = std::uint64_t{2} << 20;
    static const auto kPage = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(block_);
    // Rounded inwards to whole pages: the start goes up and the end goes down, so no page shared
    // with memory outside the block is touched. With 4096-byte pages a block at 5000 starts at
    // 8192. The partial pages at the ends are mapped when they are written.
    const std::uintptr_t first = (base + kPage - 1) & ~(kPage - 1), end = (base + bytes_) & ~(kPage - 1);
    const std::uint64_t chunks = end > first ? (end - first + kChunk - 1) / kChunk : 0;
    for (std::uint64_t c; (c = nextChunk_.fetch_add(1)) < chunks && !stopAsked_->load();) {
        const std::uintptr_t from = first + c * kChunk, to = std::min<std::uintptr_t>(end, from + kChunk);
        // Populating leaves the contents as they are, so a slice already copied into this range
        // survives. If the call fails, for instance on a kernel that does not know it, the counter
        // is moved to the end and the other threads give up mapping too.
        if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) {
            nextChunk_ = chunks;
            break;
        }
    }
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [&] { return ended_ || stopAsked_->load() || Runnable() || next_ >= steps_.size() || closed_; });
        // Reaching this with nothing runnable means that all steps are taken, or that the stack is
        // closed and the next step waits for a source that did not come. Steps that can still run
        // after closing are done first.
        if (ended_ || stopAsked_->load() || !Runnable()) break;
        // The index is taken under the lock, so a step goes to one worker. The filling itself runs
        // unlocked: its sources have arrived, and its target is not a kept slice, since
        // PlanInterpolation leaves copies out of the steps.
        const CkvResampleStep& st = steps_[next_++];
        lock.unlock();
        auto source = [&](int i) {
            return i >= 0 && i < static_cast<int>(sources_.size()) ? sources_[static_cast<std::size_t>(i)] : nullptr;
        };
        FillResampleStep(st, block_ + st.k * sliceValues_, source(st.j - 2), source(st.j - 1), source(st.j),
                         source(st.j + 1), sliceValues_);
        lock.lock();
        // The extra one stands for output slice 0, which needs no step. With N = 200 the step is
        // 0.5, so the first finished slice shows 1.0.
        progress_->store(progressStep_ * static_cast<double>(1 + ++done_));
        if (closed_ || done_ == steps_.size()) finished_.notify_all();
    }
}

// Call this once no more slices will arrive. Closing comes first, so that neither the workers nor
// the calling thread, which joins in through Work, waits for another source. The result is false
// if a stop was asked for or a step could not run.
bool CkvPlannedFill::Finish() {
    {
        std::lock_guard lock(lock_);
        closed_ = true;
        wake_.notify_all();
    }
    Work();
    {
        std::unique_lock lock(lock_);
        // Waits for steps still being filled by other threads. next_ == done_ means none is in
        // progress; without it, a missing source would leave done_ short of the total and this
        // wait would not end.
        finished_.wait(lock, [&] { return done_ == steps_.size() || stopAsked_->load() || next_ == done_; });
    }
    Stop();
    return done_ == steps_.size() && !stopAsked_->load();
}

void CkvPlannedFill::Stop() {
    {
        // The lock is released before the joins, because a worker in the middle of a step needs it
        // to count that step before it can leave. A second call finds no threads and does nothing
        // more.
        std::lock_guard lock(lock_);
        ended_ = true;
        wake_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

double CkvVolume::ProcessVolume(double tiltAngle) {
    m_message.clear();
    m_border = 0;
    m_sourceSlices = static_cast<unsigned int>(m_slices.size());
    // Stable, so slices at equal positions keep the order they were added in. PlanInterpolation
    // sorts the same way, and its choice of which duplicate to keep depends on that.
    std::stable_sort(m_slices.begin(), m_slices.end(),
                     [](const CVolumeSlice& a, const CVolumeSlice& b) { return a.position < b.position; });
    if (m_slices.empty()) throw std::invalid_argument("ProcessVolume: no slices");
    const double first = m_slices.front().position;
    for (CVolumeSlice& s : m_slices) s.position -= first;

    if (tiltAngle != 0.0) {
        // Planned slices already lie in the output block at offsets computed from the present
        // height, so their rows can no longer grow.
        if (!m_planSlots.empty()) throw std::invalid_argument("ProcessVolume: a planned stack cannot be tilted");
        m_tiltAngle = tiltAngle;
        m_tiltFactor = std::atan(std::fabs(tiltAngle) * 3.1415926535 / 180) / m_pixelSpacing;
        // Every slice gets the same number of rows, so a slice asking for more rows above than
        // there are extra rows cannot write past its buffer.
        const int extra = std::max(0, m_slices.back().extraRows);
        const std::size_t S = static_cast<std::size_t>(m_width) * m_height;
        // The new buffer starts zeroed, so rows outside the image stay 0. With 512 rows, 20 extra
        // and 5 above, the image fills rows 5 to 516. m_height must keep its old value until the
        // loop ends, because the buffer size and the copied size both depend on it.
        for (CVolumeSlice& s : m_slices) {
            const int above = std::clamp(s.rowsAbove, 0, extra);
            std::unique_ptr<std::uint16_t[]> grown(
                new std::uint16_t[static_cast<std::size_t>(m_height + extra) * m_width]());
            std::memcpy(grown.get() + static_cast<std::size_t>(above) * m_width, s.pixels.get(), S * 2);
            s.pixels = std::move(grown);
        }
        m_height += extra;
    }
    m_sliceSpacing = -1.0;
    m_depth = static_cast<unsigned int>(m_slices.size());
    return 1.0;
}

bool CkvVolume::AllocateResampled(double E, double spacing, std::uint64_t& N, double& sp, bool mapPages) {
    const std::uint64_t S = static_cast<std::uint64_t>(m_width) * m_height;
    sp = spacing;
    // The number of gaps rounded to nearest, plus one: E = 10 at spacing 0.4 gives int(26.5) = 26
    // slices. N and sp are both results, and sp may come back larger than asked for.
    N = static_cast<std::uint64_t>(E / sp + 1.5);
    const std::uint64_t available = cubedata::AvailableMemory();
    if (S > 0 && available < S * N * 2) {
        N = available / (S * 2);
        if (N < 3) {
            m_message = kAllocationMessage;
            return false;
        }
        // The inverse of the formula for N, so the coarser spacing still matches the shortened
        // stack. For E = 10 and N = 21, sp is 10 / 19.5 = 0.513, and the last interior slice, at
        // 19 * 0.513 = 9.74, stays below E.
        sp = E / (N - 1.5);
    }
    // The memory figure is only an estimate, so a failed allocation gives up one slice at a time.
    // The message remains set even if a shorter stack then succeeds.
    while (!AllocateVoxels(S * N, mapPages)) {
        m_message = kAllocationMessage;
        --N;
        if (N < 3) return false;
        sp = E / (N - 1.5);
    }
    return true;
}

// Reserves the output block before the slices arrive, so that they can be placed in it directly
// while the fill works between them. It returns 0 when no plan is made, and OptimalInterpolate
// then takes its direct route. The old fill is stopped first because it may still be writing into
// the block about to be replaced.
int CkvVolume::PlanInterpolation(const std::vector<double>& positions, double spacing) {
    m_fill->Stop();
    m_planSlots.clear();
    m_planPositions.clear();
    m_planBroken = false;
    if (positions.size() < 2 || !m_slices.empty() || !(spacing > 0.0) || m_width == 0 || m_height == 0) return 0;
    // The order and relative positions ProcessVolume gives the slices.
    std::vector<std::size_t> order(positions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
    const double first = positions[order.front()];
    const double E = positions[order.back()] - first;
    if (E == 0.0) return 0;
    std::uint64_t N = 0;
    double sp = 0.0;
    // The fill maps the block's pages while the slices arrive.
    if (!AllocateResampled(E, spacing, N, sp, false)) {
        m_message.clear();
        m_voxels.reset();
        return 0;
    }
    // Each slice keeps the output slice nearest to it, as OptimalInterpolate will choose.
    std::vector<long long> slots(positions.size(), -1), rankOf(positions.size(), -1);
    std::vector<double> keptPositions;
    std::vector<std::uint64_t> kept;
    long long last = -1;
    for (std::size_t i : order) {
        const double relative = positions[i] - first;
        // Must stay the same expression as in OptimalInterpolate. For E = 10 and N = 21, positions
        // 3.1 and 3.2 both give 6, so the second is dropped and keeps slot -1; 3.3 gives 7.
        // Comparing with the last index is enough because the positions ascend.
        auto idx = static_cast<long long>(relative / E * (N - 1) + 0.5);
        if (idx == last) continue;
        slots[i] = last = idx;
        rankOf[i] = static_cast<long long>(kept.size());
        keptPositions.push_back(relative);
        kept.push_back(static_cast<std::uint64_t>(idx));
    }
    const std::uint64_t S = static_cast<std::uint64_t>(m_width) * m_height;
    std::vector<CkvResampleStep> between;
    // Copies are left out: those slices are placed directly and serve as the sources, which point
    // into the block itself.
    for (const CkvResampleStep& st : ResampleSteps(keptPositions, kept, N, sp))
        if (st.copyOf < 0) between.push_back(st);
    std::vector<const std::uint16_t*> sources;
    for (std::uint64_t k : kept) sources.push_back(m_voxels.get() + k * S);
    // A non-empty slot list is what marks the stack as planned, here and in ProcessVolume. The
    // depth and spacing are saved because a new memory estimate could give different ones.
    m_planSlots = std::move(slots);
    m_planPositions = positions;
    m_planSpacing = spacing;
    m_planUsed = sp;
    m_planDepth = N;
    // One worker: the thread adding the slices needs new pages too, and more workers taking them
    // slow it down more than they save (measured on a machine short of free memory).
    const unsigned threads = 1;
    m_fill->Start(m_voxels.get(), S * N * 2, S, std::move(between), std::move(sources), std::move(rankOf), m_stop,
                  m_progress, 100.0 / static_cast<double>(N), threads);
    return 1;
}

// Expects the slices as ProcessVolume leaves them, sorted and starting at 0. It returns 1 once the
// voxel block has replaced the slices, and 0 for zero extent, a spacing that is not positive, no
// memory or a stop.
int CkvVolume::OptimalInterpolate(double spacing, int signedData) {
    m_message.clear();
    if (signedData) m_signed = 1;
    m_progress = 0.0;
    if (m_slices.empty()) throw std::invalid_argument("OptimalInterpolate: no slices");
    const int n = static_cast<int>(m_slices.size());
    const double E = m_slices[n - 1].position - m_slices[0].position;
    m_extent = E;
    if (E == 0.0 || !(spacing > 0.0)) return 0;

    const std::uint64_t S = static_cast<std::uint64_t>(m_width) * m_height;
    const bool planned = !m_planSlots.empty();
    // The block was laid out for one exact set of slices and one spacing. With any other, the
    // placed slices would be in the wrong positions, so the fill is stopped and the call refused.
    if (planned && (spacing != m_planSpacing || m_planSlots.size() != m_slices.size() || m_planBroken)) {
        m_fill->Stop();
        throw std::invalid_argument("OptimalInterpolate: not the planned stack");
    }
    double sp = m_planUsed;
    std::uint64_t N = m_planDepth;
    if (!planned && !AllocateResampled(E, spacing, N, sp, true)) return 0;
    auto stopped = [&] {
        // Cleared so that the next run does not stop at once. On the planned route Finish has
        // already joined the workers, so none of them writes to the block when it is freed.
        m_stop = 0;
        if (planned) {  // the placed slices went with the block
            ReleaseSlices();
            m_planSlots.clear();
        }
        m_voxels.reset();
        return 0;
    };

    if (planned) {
        // Every slice is in its place and the fill has done most of the slices between them.
        if (!m_fill->Finish()) return stopped();
    } else {
        // Each source slice keeps the output slice nearest to it; a second slice for the same
        // output slice is dropped.
        std::vector<std::uint64_t> kept;
        std::vector<double> positions;
        long long last = -1;
        for (auto it = m_slices.begin(); it != m_slices.end();) {
            auto idx = static_cast<long long>(it->position / E * (N - 1) + 0.5);
            if (idx == last) {
                it = m_slices.erase(it);
            } else {
                last = idx;
                kept.push_back(static_cast<std::uint64_t>(idx));
                positions.push_back(it->position);
                ++it;
            }
        }
        auto out = [&](std::uint64_t k) { return m_voxels.get() + k * S; };
        auto data = [&](int i) { return i >= 0 && i < static_cast<int>(m_slices.size()) ? m_slices[i].Data() : nullptr; };
        const float step = 100.0f / static_cast<float>(N);
        std::memcpy(out(0), m_slices.front().Data(), S * 2);
        m_progress = m_progress + step;
        int released = 0;  // slices below this index are released
        for (const CkvResampleStep& st : ResampleSteps(positions, kept, N, sp)) {
            // Sources are released as the output passes them, which lowers memory use during the
            // run. keepFrom is at most the number of slices minus 3, so the last slice is still
            // there for the final copy.
            for (; released < st.keepFrom; ++released) m_slices[released].pixels.reset();
            if (st.copyOf >= 0) std::memcpy(out(st.k), data(st.copyOf), S * 2);
            else FillResampleStep(st, out(st.k), data(st.j - 2), data(st.j - 1), data(st.j), data(st.j + 1), S);
            if (m_stop) return stopped();
            m_progress = m_progress + step;
        }
        std::memcpy(out(N - 1), m_slices.back().Data(), S * 2);
    }
    ReleaseSlices();
    m_planSlots.clear();
    m_sliceSpacing = sp;
    m_depth = static_cast<unsigned int>(N);
    m_bufferSize = S * N * 2;
    m_progress = 100.0;
    return 1;
}

// Unlike FillResampleStep, this truncates without adding a half: 100 and 103 at t = 0.5 give 101,
// not 102. It does not look at the stop flag. A single slice, or a spacing that is not positive,
// gives N = 1 and just the first slice.
int CkvVolume::LinearInterpolate(double spacing) {
    m_progress = 0.0;
    if (m_slices.empty()) throw std::invalid_argument("LinearInterpolate: no slices");
    const int n = static_cast<int>(m_slices.size());
    const double E = m_slices[n - 1].position - m_slices[0].position;
    m_extent = E;
    const std::uint64_t S = static_cast<std::uint64_t>(m_width) * m_height;
    const std::uint64_t N = spacing > 0.0 ? static_cast<std::uint64_t>(E / spacing + 1.5) : 1;
    const float step = 100.0f / static_cast<float>(N);
    m_voxels.reset(new std::uint16_t[S * N]);
    std::memcpy(m_voxels.get(), m_slices[0].pixels.get(), S * 2);
    m_progress = m_progress + step;
    float z = static_cast<float>(spacing);
    int j = 1;
    for (std::uint64_t k = 1; k + 1 < N; ++k) {
        while (j < n - 1 && m_slices[j].position < z) ++j;
        const double den = m_slices[j].position - m_slices[j - 1].position;
        float t = den > 0.0 ? static_cast<float>((z - m_slices[j - 1].position) / den) : 0.0f;
        t = std::clamp(t, 0.0f, 1.0f);
        const std::uint16_t* a = m_slices[j - 1].pixels.get();
        const std::uint16_t* b = m_slices[j].pixels.get();
        std::uint16_t* dst = m_voxels.get() + k * S;
        for (std::uint64_t v = 0; v < S; ++v)
            dst[v] = static_cast<std::uint16_t>(a[v] + static_cast<int>(t * (b[v] - a[v])));
        z = z + static_cast<float>(spacing);
        m_progress = m_progress + step;
    }
    if (N > 1) std::memcpy(m_voxels.get() + (N - 1) * S, m_slices[n - 1].pixels.get(), S * 2);
    ReleaseSlices();
    m_sliceSpacing = spacing;
    m_depth = static_cast<unsigned int>(N);
    m_bufferSize = S * N * 2;
    m_progress = 100.0;
    return 1;
}

double CkvVolume::CubicInterpolate(double spacing) {
    m_stop = 0;
    const int n = static_cast<int>(m_slices.size());
    const std::uint64_t S = static_cast<std::uint64_t>(m_width) * m_height;
    // Output slices are inserted by a whole factor F, so the spacing reached may differ from the
    // one asked for: 2.0 at 0.6 gives F = 3 and 0.667. The -1 that ProcessVolume sets also ends at
    // F = 1.
    int F = spacing > 0.0 ? static_cast<int>(m_sliceSpacing / spacing + 0.5) : 1;
    if (F < 1) F = 1;
    // The sources stay in the output with F - 1 new slices in each gap: 10 slices and F = 4 give 9
    // * 4 + 1 = 37.
    auto depthFor = [&](int f) { return static_cast<std::uint64_t>(n > 0 ? n - 1 : 0) * f + 1; };
    std::uint64_t D = depthFor(F);
    const std::uint64_t available = cubedata::AvailableMemory();
    while (F > 1 && static_cast<std::uint64_t>(n) * S * 2 + available < D * S * 2) D = depthFor(--F);

    // Nothing to insert, so the slices are just joined into one block. This comes before the check
    // for four slices, so a shorter stack still works here.
    if (F == 1) {
        D = static_cast<std::uint64_t>(n);
        m_voxels.reset(new std::uint16_t[S * D]);
        for (int i = 0; i < n; ++i) std::memcpy(m_voxels.get() + i * S, m_slices[i].pixels.get(), S * 2);
        ReleaseSlices();
        m_progress = 100.0;
        m_depth = static_cast<unsigned int>(D);
        m_bufferSize = S * D * 2;
        return m_sliceSpacing;
    }
    if (n < 4) throw std::invalid_argument("CubicInterpolate: fewer than four slices");
    m_voxels.reset(new std::uint16_t[S * D]);
    m_progress = 0.0;
    const float step = 100.0f / static_cast<float>(n - 1);
    // The gaps count as equal, so the weights depend only on the place within a gap and are
    // computed once. F = 4 gives t = 0.25, 0.5 and 0.75.
    std::vector<float> t(F - 1), w0(F - 1), w1(F - 1), w2(F - 1), w3(F - 1);
    float acc = 0.0f;
    for (int i = 0; i < F - 1; ++i) {
        acc = static_cast<float>(i + 1) / static_cast<float>(F);
        t[i] = acc;
        w0[i] = CubicWeight(1 + acc);
        w1[i] = CubicWeight(acc);
        w2[i] = CubicWeight(1 - acc);
        w3[i] = CubicWeight(2 - acc);
    }
    // The next output slice to write. Both lambdas advance it, so the order of the calls below is
    // the layout of the volume.
    std::uint64_t o = 0;
    auto copySlice = [&](int i) { std::memcpy(m_voxels.get() + (o++) * S, m_slices[i].pixels.get(), S * 2); };
    auto linearGap = [&](int k) {
        const std::uint16_t* a = m_slices[k].pixels.get();
        const std::uint16_t* b = m_slices[k + 1].pixels.get();
        for (int i = 0; i < F - 1; ++i) {
            std::uint16_t* dst = m_voxels.get() + (o++) * S;
            for (std::uint64_t v = 0; v < S; ++v)
                dst[v] = static_cast<std::uint16_t>(a[v] + static_cast<int>(t[i] * (b[v] - a[v])));
        }
    };
    copySlice(0);
    // The first and last gaps lack an outer neighbour and are filled linearly. The loop takes gaps
    // 1 to n - 3; with four slices that is the middle one alone.
    linearGap(0);
    m_progress = m_progress + step;
    copySlice(1);
    for (int k = 1; k <= n - 3; ++k) {
        const std::uint16_t* p0 = m_slices[k - 1].pixels.get();
        const std::uint16_t* p1 = m_slices[k].pixels.get();
        const std::uint16_t* p2 = m_slices[k + 1].pixels.get();
        const std::uint16_t* p3 = m_slices[k + 2].pixels.get();
        for (int i = 0; i < F - 1; ++i) {
            std::uint16_t* dst = m_voxels.get() + (o++) * S;
            for (std::uint64_t v = 0; v < S; ++v) {
                // Each product is rounded to float and the sum is grouped in this order, so
                // regrouping can change results. There is no cap at the brightest neighbour as in
                // CubicSlice: 0, 1000, 1000, 0 at t = 0.5 stays at 1069.
                float r = ((static_cast<float>(p1[v] * w1[i]) + static_cast<float>(p0[v] * w0[i])) +
                           static_cast<float>(p2[v] * w2[i])) + static_cast<float>(p3[v] * w3[i]);
                int value = static_cast<int>(r);
                dst[v] = static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
            }
        }
        m_progress = m_progress + step;
        copySlice(k + 1);
        // The source slices are still held at this point, so after a stop the stack can be
        // interpolated again.
        if (m_stop) {
            m_stop = 0;
            m_voxels.reset();
            return 0.0;
        }
    }
    linearGap(n - 2);
    m_progress = m_progress + step;
    copySlice(n - 1);
    ReleaseSlices();
    m_sliceSpacing = m_sliceSpacing / F;
    m_depth = static_cast<unsigned int>(D);
    m_bufferSize = S * D * 2;
    m_progress = 100.0;
    return spacing;
}

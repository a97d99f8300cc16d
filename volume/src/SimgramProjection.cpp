/*
 * Casts parallel rays through a 16-bit voxel volume and turns them into an image, as a sum or a
 * maximum of table values along the ray. GenerateProjection (one view) and StereoProjection (two
 * eyes) take the render lock, express the view in the volume's frame, fill a SimgramRenderer and
 * call Run. Run shares bands of rows among workers, which write disjoint parts of one raw buffer
 * and check the context's abort flag as they go. Publish then scales the finished buffer into the
 * displayed image under the display lock; an aborted run returns before that, so the previous
 * image stays.
 */
#include "korvia/volume/SimgramContext.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "Matrix3.h"
#include "korvia/platform/WorkPool.h"
#include "SimgramWalk.h"

using namespace cubedata;
using korvia::platform::ParallelFor;
using korvia::platform::WorkThreads;

namespace {

constexpr double kPi = 3.1415926535;

// Zero has to stay zero here: the results become the walk increments, and AxisAligned() counts the
// non-zero ones to recognise a ray parallel to a volume axis.
int Sign(float v) { return v > 0.0f ? 1 : (v < 0.0f ? -1 : 0); }

void Madd(float out[3], const float a[3], float k) {
    for (int i = 0; i < 3; ++i) out[i] += k * a[i];
}

// Taken from the steady clock, so a change of the system time cannot distort the measured render
// time that steers the preview step.
double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The inner sweeps, built for the machine's vector unit as well as for the baseline (chosen when
// the library loads): unsigned 16-bit max and min need more than the baseline has.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KV_SWEEP __attribute__((target_clones("avx2", "default"))) static
#else
#define KV_SWEEP static
#endif

// Folds one sweep step of len neighbouring rays into acc: f holds the voxels reached from the
// entry side, b those reached from the exit side, q the offset between neighbouring rays. acc must
// not overlap the voxels, as __restrict promises the compiler.
KV_SWEEP void SweepMax(const std::uint16_t* __restrict f, const std::uint16_t* __restrict b, std::ptrdiff_t q,
                     int len, std::uint16_t* __restrict acc) {
    // Contiguous voxels get their own loop, which can be vectorised without gathering; q can also
    // be negative or 0, when neighbouring rays run backwards through memory or fall on the same
    // voxel.
    if (q == 1) {
        for (int t = 0; t < len; ++t) {
            const std::uint16_t m = f[t] > b[t] ? f[t] : b[t];
            acc[t] = acc[t] > m ? acc[t] : m;
        }
    } else {
        for (int t = 0; t < len; ++t) acc[t] = std::max({acc[t], f[t * q], b[t * q]});
    }
}

KV_SWEEP void SweepMin(const std::uint16_t* __restrict f, const std::uint16_t* __restrict b, std::ptrdiff_t q,
                     int len, std::uint16_t* __restrict acc) {
    if (q == 1) {
        for (int t = 0; t < len; ++t) {
            const std::uint16_t m = f[t] < b[t] ? f[t] : b[t];
            acc[t] = acc[t] < m ? acc[t] : m;
        }
    } else {
        for (int t = 0; t < len; ++t) acc[t] = std::min({acc[t], f[t * q], b[t * q]});
    }
}

// Widens to 64 bits before adding, since two 32-bit table entries alone can exceed 32 bits.
// Handles contiguous runs; strided ones are summed in AlignedBand.
KV_SWEEP void SumRun(const std::uint32_t* __restrict table, const std::uint16_t* __restrict f,
                 const std::uint16_t* __restrict b, int len, std::uint64_t* __restrict sum) {
for (int t = 0; t < len; ++t) sum[t] += std::uint64_t{table[f[t]]} + table[b[t]];
}


// One projection's fixed inputs, shared read-only by the row workers.
struct SimgramRenderer {
    static constexpr int kBandRows = 32;
    static constexpr int kAhead = 2;  // sweep steps the voxels are asked for in advance
    CkvSimgramContext& ctx;
    const std::uint16_t* voxels = nullptr;
    int dims[3] = {0, 0, 0};
    int rowLength = 0, sliceLength = 0;
    // Float z coordinates are in scaled units; dividing by this gives the slice index.
    float zScale = 1.0f;
    const std::uint32_t* table = nullptr;
    // Positive when table values rise with the voxel value, negative when they fall, 0 when
    // neither holds and each voxel has to be looked up.
    int order = 0;  // monotony of the table, for the MIP shortcut
    const std::uint32_t* mipTable = nullptr;
    bool mip = false;
    double inverseExponent = 1.0;
    int step = 1;
    // In the volume's frame: a is the move from pixel to pixel, b from row to row, d the ray
    // direction and p the origin of the first pixel. a and b already include the preview step.
    float a[3]{}, b[3]{}, d[3]{}, p[3]{};
    int width = 0, rows = 0;
    int major = 0;
    // Signed offsets into the voxel array for one walk iteration, not index steps: the y entry is
    // a multiple of the row length, the z entry of the slice length.
    int inc[3]{};
    float cropLo[3]{}, cropHi[3]{}, boxLo[3]{}, boxHi[3]{};
    // Set when a crop smaller than the full box is shown in context: rays that miss the crop, or
    // find nothing in it, show the full box at a third of its value.
    bool ruleB = false;
    // Mono only: the plane copy in the index frame and the attached plane's side.
    CkvVolumeMPR* plane = nullptr;
    bool flipSide = false;
    // Stereo only.
    bool stereo = false;
    bool stereoCropMode = false;
    int R = 0, c0 = 0, r0 = 0;

    // Workers write separate rows of it, so it needs no lock.
    std::vector<std::uint32_t>* raw = nullptr;
    // Latched by the first worker that sees the context's abort flag; bands not yet started then
    // return at once, and Run reports failure.
    std::atomic<bool> aborted{false};
    // Progress, shared by the workers.
    std::mutex progressLock;
    int rowCounter = 0;
    double rowIncrement = 0.0;
    bool postProgress = false;
    std::uintptr_t progressParam = 0;

    explicit SimgramRenderer(CkvSimgramContext& c) : ctx(c) {}

    // Truncates and then clamps, because a box face may lie just past the last voxel. With zScale
    // 2.5, z = 10 gives slice 4; with 100 slices, z = 251 gives 100 and is pulled back to 99.
    // Every dimension must be at least 1, or the clamp range is invalid.
    void Index(const float q[3], int out[3]) const {
        out[0] = std::clamp(static_cast<int>(q[0]), 0, dims[0] - 1);
        out[1] = std::clamp(static_cast<int>(q[1]), 0, dims[1] - 1);
        out[2] = std::clamp(static_cast<int>(q[2] / zScale), 0, dims[2] - 1);
    }

    // Index() of one coordinate.
    int IndexOn(int axis, float q) const {
        return std::clamp(static_cast<int>(axis == 2 ? q / zScale : q), 0, dims[axis] - 1);
    }

    std::int64_t Walk(const float from[3], const float to[3]) const {
        int i0[3], i1[3];
        Index(from, i0);
        Index(to, i1);
        return WalkAlong(major, table, step, i0, i1, inc, rowLength, sliceLength, voxels, mip ? 1 : 0);
    }

    // A maximum with exponent 1 is passed through without the cost of pow. Otherwise the result is
    // raised and truncated: with 0.5, a sum of 10000 becomes 100.
    std::uint32_t Reduce(std::int64_t result) const {
        if (mip && inverseExponent == 1.0) return static_cast<std::uint32_t>(result);
        return static_cast<std::uint32_t>(std::pow(static_cast<double>(result), inverseExponent));
    }

    // A third of the normal pixel, for context outside the crop. A mono maximum is divided as an
    // integer, so 200 gives 66; the other cases divide after the power, so that the dimming
    // applies to the final brightness and not to the sum.
    std::uint32_t Dimmed(const float from[3], const float to[3]) const {
        const std::int64_t r = Walk(from, to);
        if (mip && !stereo) return static_cast<std::uint32_t>(r / 3);
        return static_cast<std::uint32_t>(std::pow(static_cast<double>(r), inverseExponent) / 3.0);
    }

    // Plane test of a mono ray: 1 and the plane pixel when the ray shows the plane, 2 when it goes on
    // from the hit point (behind a zero voxel), 0 when it does not meet the plane.
    int PlaneHit(const float o[3], float hit[3], std::uint32_t& pixel) const {
        // hit may be unset when this returns 0, so callers read it just for result 2. The upper
        // crop corner goes before the lower one here, the reverse of kvRayBoxIntersect.
        if (!plane || !plane->RayMPRIntersect(o, d, cropHi, cropLo, hit)) return 0;
        int v[3];
        Index(hit, v);
        pixel = mipTable[voxels[static_cast<std::ptrdiff_t>(v[2]) * sliceLength + v[1] * rowLength + v[0]]];
        return pixel != 0 ? 1 : 2;
    }

    // Puts a point into the plane equation and reports whether it lies on the positive side, or
    // the negative one when flipSide is set. plane must not be null; callers test it first.
    bool CutAway(const float e[3]) const {
        float s = plane->m_plane[0] * e[0] + plane->m_plane[1] * e[1] + plane->m_plane[2] * e[2] + plane->m_plane[3];
        if (flipSide) s = -s;
        return s > 0.0f;
    }

    // Returns the raw pixel; counts says whether it takes part in the image's largest value.
    std::uint32_t Ray(const float o[3], bool& counts, bool& planePixel) const {
        // Set before the many early returns, so a ray that misses everything leaves both outputs
        // false.
        counts = false;
        planePixel = false;
        float hit[3], e1[3], x1[3], e2[3], x2[3];
        std::uint32_t value = 0;
        if (stereo) {
            if (!stereoCropMode) {
                if (!kvRayBoxIntersect(cropLo, cropHi, o, d, e2, x2)) return 0;
                counts = true;
                return Reduce(Walk(e2, x2));
            }
            // Crop inside its surroundings: the crop's own value wins if it is not zero, otherwise
            // the whole box is shown dimmed. Dimmed pixels do not count towards the maximum, so
            // the crop sets the image's brightness scale.
            if (!kvRayBoxIntersect(boxLo, boxHi, o, d, e1, x1)) return 0;
            if (kvRayBoxIntersect(cropLo, cropHi, o, d, e2, x2)) {
                const std::int64_t r = Walk(e2, x2);
                if (static_cast<std::uint32_t>(r) != 0) {
                    counts = true;
                    return Reduce(r);
                }
            }
            return Dimmed(e1, x1);
        }
        const int met = PlaneHit(o, hit, value);
        if (met == 1) {
            planePixel = true;
            return value;
        }
        if (!ruleB) {
            if (!kvRayBoxIntersect(cropLo, cropHi, o, d, e2, x2)) return 0;
            // A ray that met the plane on a zero voxel (met == 2) skips this test and walks on
            // from the hit point; one that missed the plane is dropped when it enters the crop on
            // the cut side.
            if (plane && met == 0 && CutAway(e2)) return 0;
            // A mono maximum image is published unscaled, so its largest pixel is not needed here.
            counts = !mip;
            return Reduce(Walk(met == 2 ? hit : e2, x2));
        }
        if (!kvRayBoxIntersect(boxLo, boxHi, o, d, e1, x1)) return 0;
        if (!kvRayBoxIntersect(cropLo, cropHi, o, d, e2, x2)) return Dimmed(e1, x1);
        if (plane) {
            // Behind a zero plane voxel the walk starts at the hit point. For a ray that missed
            // the plane, the side is judged where it enters the full box, not the crop.
            if (met == 2) std::copy(hit, hit + 3, e2);
            else if (CutAway(e1)) return 0;
        }
        const std::int64_t r = Walk(e2, x2);
        // An empty crop falls back to the dimmed box, except behind the plane: there the full-box
        // walk would bring back voxels in front of it.
        if (r == 0) return met == 2 ? 0 : Dimmed(e1, x1);
        counts = true;
        return Reduce(r);
    }

    // Rays parallel to a volume axis meet the same slices; a run of neighbours with the same entry
    // and exit slice is reduced slice by slice, which reads the voxels in memory order. The voxels
    // and the result are exactly those of the walk.
    bool AxisAligned() const {
        // Exactly one non-zero increment means that rays cross slices without drifting sideways.
        // Plane, stereo and dimmed-context views are left out because their rays need decisions of
        // their own in Ray().
        return ctx.m_alignedSweep && !stereo && !ruleB && !plane && (inc[0] != 0) + (inc[1] != 0) + (inc[2] != 0) == 1;
    }

    // One ray's walk: entry and exit index along the major axis, and the voxel offsets of both
    // ends.
    struct Segment {
        bool hit = false;
        int m0 = 0, m1 = 0;
        std::ptrdiff_t start = 0, end = 0;
    };

    // len neighbouring pixels that can be swept together: ray t starts at start + t * q and ends
    // at end + t * q.
    struct RayRun {
        int pixel;  // first pixel of the run in the band
        int len;
        int n;      // walk iterations
        std::ptrdiff_t start, end, q;
    };

    // The runs of one row: neighbours with the same entry and exit slice whose walks start and end
    // one constant stride apart.
    void RowRuns(int k, int firstPixel, std::vector<RayRun>& runs) const {
        float o[3];
        for (int i = 0; i < 3; ++i) o[i] = p[i] + static_cast<float>(k) * b[i];
        // The rays run along the major axis alone: where one enters and leaves the box along it
        // depends on its major coordinate only (the full test runs again when that changes), and the
        // other coordinates stay as they are and only have to lie within the box.
        const int m = major, u = (major + 1) % 3, w = (major + 2) % 3;
        const std::ptrdiff_t stride[3] = {1, rowLength, sliceLength};
        // The box test is kept from pixel to pixel and repeated when the major coordinate changes;
        // if it stays constant along the row, one test serves the whole row.
        bool known = false, majorHit = false;
        float lastM = 0.0f;
        int m0 = 0, m1 = 0;
        // The run being grown: its first ray, the last one added and the stride between them.
        bool open = false;
        Segment first, last;
        int firstJ = 0, len = 0;
        std::ptrdiff_t q = 1;
        // Stores the run being grown, if there is one. It may be called with none open, so misses
        // in a row do no harm.
        auto close = [&] {
            if (open)
                runs.push_back(RayRun{firstPixel + firstJ, len, WalkIterations(std::abs(first.m1 - first.m0), step),
                                      first.start, first.end, q});
            open = false;
        };
        // Adds a repeatedly, just as Row() does. Computing p + j * a instead would round
        // differently and could move a pixel to a neighbouring voxel, so both paths would no
        // longer agree.
        for (int j = 0; j < width; ++j, o[0] += a[0], o[1] += a[1], o[2] += a[2]) {
            if (!known || !(o[m] == lastM)) {
                float probe[3], e[3], x[3];
                // The probe sits in the middle of the crop on the other two axes, so its result
                // depends on the major coordinate alone.
                probe[m] = o[m];
                probe[u] = 0.5f * (cropLo[u] + cropHi[u]);
                probe[w] = 0.5f * (cropLo[w] + cropHi[w]);
                majorHit = kvRayBoxIntersect(cropLo, cropHi, probe, d, e, x);
                m0 = IndexOn(m, e[m]);
                m1 = IndexOn(m, x[m]);
                lastM = o[m];
                known = true;
            }
            // A miss ends the run, so a run has no gaps. The missed pixels get no run and keep the
            // zero that AlignedBand fills in first.
            if (!majorHit || o[u] < cropLo[u] || o[u] > cropHi[u] || o[w] < cropLo[w] || o[w] > cropHi[w]) {
                close();
                continue;
            }
            const std::ptrdiff_t across = IndexOn(u, o[u]) * stride[u] + IndexOn(w, o[w]) * stride[w];
            Segment s;
            s.hit = true;
            s.m0 = m0;
            s.m1 = m1;
            s.start = m0 * stride[m] + across;
            s.end = m1 * stride[m] + across;
            if (open && s.m0 == first.m0 && s.m1 == first.m1) {
                const std::ptrdiff_t ds = s.start - last.start, de = s.end - last.end;
                // The second ray of a run fixes the stride, later ones must match it. Starts 100,
                // 101, 102, 104 give a run of three with stride 1; 104 is 2 further on and opens a
                // new run.
                if (len == 1 ? ds == de : ds == q && de == q) {
                    if (len == 1) q = ds;
                    ++len;
                    last = s;
                    continue;
                }
            }
            close();
            open = true;
            first = last = s;
            firstJ = j;
            len = 1;
            q = 1;
        }
        close();
    }

    // Each sweep step reads short pieces of two far-apart slices, too short for the hardware to see
    // the stream: the pieces of a later step are asked for ahead.
    static void Ahead(const RayRun& r, const std::uint16_t* f, const std::uint16_t* bk, int i, std::ptrdiff_t moveM) {
        // Strided runs are not prefetched, and nothing is asked for past the last step: with 10
        // steps, step 7 asks for step 9 and step 8 asks for nothing.
        if (r.q != 1 || i + kAhead >= r.n) return;
        const std::uint16_t* nf = f + kAhead * moveM;
        const std::uint16_t* nb = bk - kAhead * moveM;
        // 32 voxels of 16 bits are 64 bytes, the usual cache line, so one request per line is
        // enough.
        for (int t = 0; t < r.len; t += 32) {
            __builtin_prefetch(nf + t);
            __builtin_prefetch(nb + t);
        }
    }

    // Rows k0 .. k0 + count - 1 slice by slice: the voxels of one slice for the whole band are read
    // in memory order, as a sweep over the volume would read them.
    bool AlignedBand(int k0, int count, std::uint64_t& top) const {
        std::vector<RayRun> runs;
        // Pixel numbers in a run are relative to the band, so they index the band's scratch arrays
        // and out alike. This also makes sorting harmless: runs cover separate pixels, whatever
        // their order.
        for (int k = 0; k < count; ++k) RowRuns(k0 + k, k * width, runs);
        // Swept in memory order: image rows can run against the volume's (a view from below or
        // behind), and pieces read backwards defeat the hardware's own prefetching
        std::sort(runs.begin(), runs.end(), [](const RayRun& x, const RayRun& y) { return x.start < y.start; });
        const std::size_t pixels = static_cast<std::size_t>(count) * width;
        std::uint32_t* out = raw->data() + static_cast<std::size_t>(k0) * width;
        // The caller does not clear the buffer, and pixels outside every run are not written
        // below.
        std::fill(out, out + pixels, 0u);
        int nMax = 0;
        for (const RayRun& r : runs) nMax = std::max(nMax, r.n);
        // For an axis-parallel ray this is the one non-zero increment. It carries the sign and the
        // preview step, so the front pointer adds it and the back pointer subtracts it.
        const std::ptrdiff_t moveM = inc[major];
        if (mip && order != 0) {
            // The table keeps the order of the values: the largest (or smallest) stored value along
            // the ray maps to the largest table value.
            std::vector<std::uint16_t> extreme(pixels, order > 0 ? 0 : 0xFFFF);
            // Slices outside, runs inside: this order keeps reads within two slices per step. The
            // accumulators start at 0 for a maximum and 0xFFFF for a minimum, values that any
            // voxel can replace.
            for (int i = 0; i < nMax; ++i) {
                if (ctx.m_abort) return false;
                for (const RayRun& r : runs) {
                    if (i >= r.n) continue;
                    const std::uint16_t* f = voxels + r.start + i * moveM;
                    const std::uint16_t* bk = voxels + r.end - i * moveM;
                    Ahead(r, f, bk, i, moveM);
                    if (order > 0)
                        SweepMax(f, bk, r.q, r.len, extreme.data() + r.pixel);
                    else
                        SweepMin(f, bk, r.q, r.len, extreme.data() + r.pixel);
                }
            }
            // One lookup per pixel replaces one per voxel. A run without steps gets 0, because its
            // accumulator still holds the start value and not a voxel.
            for (const RayRun& r : runs)
                for (int t = 0; t < r.len; ++t) out[r.pixel + t] = r.n > 0 ? table[extreme[r.pixel + t]] : 0u;
            return true;
        }
        std::vector<std::uint64_t> acc(pixels, 0);
        for (int i = 0; i < nMax; ++i) {
            if (ctx.m_abort) return false;
            for (const RayRun& r : runs) {
                if (i >= r.n) continue;
                const std::uint16_t* f = voxels + r.start + i * moveM;
                const std::uint16_t* bk = voxels + r.end - i * moveM;
                std::uint64_t* sum = acc.data() + r.pixel;
                // Without a monotone table the largest voxel need not give the largest table
                // value, so both ends are looked up at each step.
                if (mip) {
                    for (int t = 0; t < r.len; ++t)
                        sum[t] = std::max<std::uint64_t>(sum[t], std::max(table[f[t * r.q]], table[bk[t * r.q]]));
                } else if (r.q == 1) {
                    SumRun(table, f, bk, r.len, sum);
                } else {
                    for (int t = 0; t < r.len; ++t) sum[t] += std::uint64_t{table[f[t * r.q]]} + table[bk[t * r.q]];
                }
            }
        }
        for (const RayRun& r : runs)
            for (int t = 0; t < r.len; ++t) {
                // A maximum of 32-bit table entries fits here; a sum may not, so it is reduced
                // from the 64-bit accumulator instead.
                std::uint32_t v = static_cast<std::uint32_t>(acc[r.pixel + t]);
                if (!mip) {
                    v = Reduce(static_cast<std::int64_t>(acc[r.pixel + t]));
                    top = std::max<std::uint64_t>(top, v);
                }
                out[r.pixel + t] = v;
            }
        return true;
    }

    // Renders image row k; false when an abort was seen.
    bool Row(int k, std::uint64_t& top) {
        float o[3];
        for (int i = 0; i < 3; ++i) o[i] = p[i] + static_cast<float>(k) * b[i];
        std::uint32_t* out = raw->data() + static_cast<std::size_t>(k) * width;
        for (int j = 0; j < width; ++j, o[0] += a[0], o[1] += a[1], o[2] += a[2]) {
            if (ctx.m_abort) return false;
            if (stereo) {
                const int c = c0 + j, r = r0 + k;
                // Blanks pixels outside the canvas circle. With R = 100, column 40 and row 20 give
                // 3600 + 6400 = 10000 and stay; column 39 gives 10121 and goes black. The 64-bit
                // products avoid overflow for a large R.
                if (static_cast<long long>(R - c) * (R - c) + static_cast<long long>(R - r) * (R - r) >
                    static_cast<long long>(R) * R) {
                    out[j] = 0;
                    continue;
                }
            }
            bool counts, planePixel;
            out[j] = Ray(o, counts, planePixel);
            if (counts) top = std::max<std::uint64_t>(top, out[j]);
        }
        return true;
    }

    void RowDone() {
        ctx.m_progress = ctx.m_progress + rowIncrement;
        if (!postProgress) return;
        std::lock_guard lock(progressLock);
        // Posts on every 21st finished row: twenty rows raise the counter to 20, and the next one
        // posts and resets it.
        if (rowCounter == 20) {
            ctx.Post(kvProjectionProgressMessage, progressParam, static_cast<std::intptr_t>(ctx.m_progress.load()));
            rowCounter = 0;
        } else {
            ++rowCounter;
        }
    }

    // Renders every row, spread over the workers; the largest counted pixel, or nothing on abort.
    bool Run(int workers, std::uint64_t& top) {
        // Axis-parallel rays go in bands of rows, every other view row by row. Bands are small
        // enough for several per worker, so that a worker the machine holds back delays little.
        const int band = AxisAligned() ? std::clamp(rows / (std::max(1, workers) * 8), 4, kBandRows) : 1;
        // Rounded up so the last, shorter band is included: 600 rows and 8 workers give bands of
        // 9, so 67 bands, the last with 6 rows. The lower limit of 4 matters too, since a band
        // above 1 selects AlignedBand below.
        const int bands = rows > 0 ? (rows + band - 1) / band : 0;
        std::atomic<std::uint64_t> largest{0};
        ParallelFor(static_cast<unsigned>(bands), static_cast<unsigned>(std::clamp(workers, 1, std::max(1, bands))),
                    [&](unsigned i) {
                        if (aborted) return;
                        const int k = static_cast<int>(i) * band;
                        const int count = std::min(band, rows - k);
                        std::uint64_t mine = 0;
                        if (!(band > 1 ? AlignedBand(k, count, mine) : Row(k, mine))) {
                            aborted = true;
                            return;
                        }
                        for (int r = 0; r < count; ++r) RowDone();
                        // Atomic maximum: a failed exchange reloads seen, and the loop ends once
                        // the stored value is at least as large as this band's.
                        for (std::uint64_t seen = largest.load(); mine > seen && !largest.compare_exchange_weak(seen, mine);) {
                        }
                    });
        top = largest.load();
        return !aborted;
    }
};

namespace {

// As many workers as the process may run on (its CPU affinity), at most 8: more only crowd each other.
int Workers(int configured) { return configured > 0 ? configured : static_cast<int>(WorkThreads()); }

}  // namespace

// Moves the preview step by at most one per render, within 1 to 4: coarser when slower than slow,
// finer when faster than fast. The gap between the two limits keeps the step from flipping back
// and forth.
void CkvSimgramContext::ApplyPreviewAdaptation(double seconds, double slow, double fast, bool widthRule) {
    if (seconds > slow && m_previewStep < 4)
        ++m_previewStep;
    else if (seconds < fast && m_previewStep > 1)
        --m_previewStep;
    // Narrow volumes do not stay at 3: a slow render at 2 goes to 3 and straight back to 2, so
    // growth stops there.
    if (widthRule && m_previewStep == 3 && m_volume->m_width < 512) m_previewStep = 2;
}

void CkvSimgramContext::Publish(const std::uint32_t* raw, int rows, int width, int halfCanvas, double scale,
                                const float m[3][3]) {
    // Held until the matrix is copied, so that size, pixels and matrix change together for anyone
    // taking the same lock.
    std::lock_guard lock(m_displayLock);
    m_imageRows = rows;
    m_imageWidth = width;
    m_halfCanvas = halfCanvas;
    const std::size_t n = static_cast<std::size_t>(rows) * width;
    // The last published array of the same size is rewritten in place (unless a caller replaced it).
    if (!m_image || m_image.get() != m_publishedImage || m_imageSize != n) m_image.reset(new std::uint32_t[n]);
    // Kept for comparison alone: a different pointer in m_image next time means that the array was
    // replaced, and then it is not overwritten.
    m_publishedImage = m_image.get();
    m_imageSize = n;
    // Scaling truncates: with a maximum of 51000 the scale is 0.005, and a raw 25500 gives 127.
    if (scale == 1.0)
        std::copy(raw, raw + n, m_image.get());
    else
        for (std::size_t i = 0; i < n; ++i) m_image[i] = static_cast<std::uint32_t>(raw[i] * scale);
    CopyMatrix(m, m_displayedMatrix);
}

int CkvSimgramContext::GenerateProjection(int step, int preview) {
    // One projection at a time, mono or stereo; they share the abort flag, the progress value and,
    // for mono, the raw scratch buffer.
    std::lock_guard render(m_renderLock);
    step = std::max(1, step);
    m_step = step;
    m_rotationChanged = 0;
    m_windowLevelChanged = 0;
    const float (&M)[3][3] = m_T;
    const int R = m_R;

    // With crop mode on, the image has to cover the full box, as rays beside the crop can show it
    // dimmed.
    const float* hi = m_cropMode ? m_boxMax : m_cropMax;
    const float* lo = m_cropMode ? m_boxMin : m_cropMin;
    float max[3], min[3];
    GetProjectionLimits(M, hi, lo, max, min);
    const int colStart = std::max(1, static_cast<int>(min[0]) + R), colEnd = static_cast<int>(max[0]) + R;
    const int rowStart = std::max(1, static_cast<int>(min[1]) + R), rowEnd = static_cast<int>(max[1]) + R;

    SimgramRenderer job(*this);
    RowTimes(m_screenX, M, job.a);
    RowTimes(m_screenY, M, job.b);
    RowTimes(m_viewDirection, M, job.d);
    RowTimes(m_projectionCorner, M, job.p);
    // Must come before a and b are multiplied by step, because colStart and rowStart count
    // full-resolution pixels. With colStart 40 and step 2, the origin moves by 40 unit steps, not
    // 80.
    Madd(job.p, job.a, static_cast<float>(colStart));
    Madd(job.p, job.b, static_cast<float>(rowStart));
    for (int i = 0; i < 3; ++i) {
        job.a[i] *= static_cast<float>(step);
        job.b[i] *= static_cast<float>(step);
    }

    const int nCols = std::max(0, (colEnd - colStart) / step);
    // Centres the image on the canvas of 2 * R and pads its width to a multiple of 4. With R = 256
    // and 301 columns, c0 is 105 and c1 is 407; the width of 302 becomes 304.
    const int c0 = (2 * R - nCols) / 2, c1 = 2 * R - c0;
    int width = c1 - c0;
    width += (4 - width % 4) % 4;
    const int r0 = (2 * R - std::max(0, (rowEnd - rowStart) / step)) / 2, r1 = 2 * R - r0;
    const int rows = r1 - r0;
    int halfCanvas = R / step;
    if (halfCanvas % 2) ++halfCanvas;

    // The raw buffer is kept between projections: fresh pages cost more than the rays of a small view.
    std::vector<std::uint32_t>& raw = m_rawScratch;
    // Every pixel is written by the render, so the buffer is not cleared first.
    raw.resize(static_cast<std::size_t>(std::max(0, rows)) * std::max(0, width));
    m_maxRawValue = 0;
    ProjectBoundingBox(M, 1);

    const CkvVolume& v = *m_volume;
    // Origin and both boxes move by the same amount, so intersections are unchanged. A box from
    // -128 to 128 becomes 1 to 257, positive coordinates that Index() can truncate.
    for (int i = 0; i < 3; ++i) {
        const float shift = m_boxMax[i] + 1.0f;
        job.p[i] += shift;
        job.cropHi[i] = m_cropMax[i] + shift;
        job.cropLo[i] = m_cropMin[i] + shift;
        job.boxHi[i] = m_boxMax[i] + shift;
        job.boxLo[i] = m_boxMin[i] + shift;
    }

    // Works on a copy so the attached plane keeps its own coordinates. The job holds a bare
    // pointer to it, so the copy has to live until Run returns.
    std::unique_ptr<CkvVolumeMPR> planeCopy;
    if (m_mprPlane) {
        planeCopy = std::make_unique<CkvVolumeMPR>(m_mprPlane);
        // Puts the plane's fourth coefficient back after the transform; the move into the shifted
        // frame is then applied by OffsetPlane, as for the boxes.
        const float keep = planeCopy->m_plane[3];
        planeCopy->TransformPlane(M);
        planeCopy->m_plane[3] = keep;
        const float shift[3] = {m_boxMax[0] + 1.0f, m_boxMax[1] + 1.0f, m_boxMax[2] + 1.0f};
        planeCopy->OffsetPlane(shift);
        // Plane pixels are looked up in the MIP table even when the rays are summed.
        // SetWindowLevel therefore runs once with the mode switched on, before that table is
        // copied below.
        if (!m_mipMode) {
            m_mipMode = 1;
            SetWindowLevel(m_windowWidth, m_windowLevel);
            m_mipMode = 0;
        }
        job.plane = planeCopy.get();
        job.flipSide = m_mprPlane->m_plane[2] > 0.0f;
    }
    const double started = NowMs();

    // The major axis is the one along which the ray crosses most voxels, so z is measured in
    // slices. With zScale 2, a direction (0.5, 0, 0.86) gives 0.43 slices against 0.5 columns, and
    // x leads. Ties go to x, then y.
    const float dz = std::fabs(job.d[2] / m_zScale);
    if (std::fabs(job.d[0]) >= std::fabs(job.d[1]) && std::fabs(job.d[0]) >= dz)
        job.major = 0;
    else if (std::fabs(job.d[1]) >= dz)
        job.major = 1;
    else
        job.major = 2;
    // A coarse preview also skips voxels along the ray, by at most 3, so step 4 walks like step 3.
    const int factor = step == 1 ? 1 : (step == 2 ? 2 : 3);
    // For a width of 512 and step 2, a ray towards negative y gets an increment of -1024.
    job.inc[0] = Sign(job.d[0]) * factor;
    job.inc[1] = Sign(job.d[1]) * static_cast<int>(v.m_width) * factor;
    job.inc[2] = Sign(job.d[2]) * static_cast<int>(v.m_width * v.m_height) * factor;

    job.voxels = v.m_voxels.get();
    job.dims[0] = static_cast<int>(v.m_width);
    job.dims[1] = static_cast<int>(v.m_height);
    job.dims[2] = static_cast<int>(v.m_depth);
    job.rowLength = static_cast<int>(v.m_width);
    job.sliceLength = static_cast<int>(v.m_width * v.m_height);
    job.zScale = m_zScale;
    // The job borrows bare pointers to the tables, so both owners stay in this scope until the run
    // is over.
    auto table = SnapshotTable(m_mipMode != 0);
    std::unique_ptr<std::uint32_t[]> mipTable;
    if (job.plane) mipTable = m_mipMode ? nullptr : SnapshotTable(true);
    job.table = table.get();
    job.mipTable = mipTable ? mipTable.get() : table.get();
    job.order = m_mipMode ? m_mipOrder : m_summedOrder;
    job.mip = m_mipMode != 0;
    job.inverseExponent = m_inverseExponent;
    job.step = step;
    job.width = width;
    job.rows = rows;
    // If crop and box are equal there is no surrounding to dim, so the simpler rule applies and
    // the aligned sweep stays possible.
    bool sameBoxes = true;
    for (int i = 0; i < 3; ++i)
        if (m_cropMax[i] != m_boxMax[i] || m_cropMin[i] != m_boxMin[i]) sameBoxes = false;
    job.ruleB = m_cropMode && !sameBoxes;
    job.raw = &raw;

    m_progress = 0.0;
    job.rowIncrement = rows > 0 ? 100.0 / rows : 0.0;
    job.postProgress = !m_rotateMode && !m_windowLevelMode && m_rendering;
    job.progressParam = reinterpret_cast<std::uintptr_t>(this);

    std::uint64_t top = 0;
    // The abort request is used up here, so it does not cancel the next render as well.
    if (job.voxels && !job.Run(Workers(m_renderWorkers), top)) {
        m_abort = 0;
        if (!job.ruleB) m_progress = 0.0;
        return 0;
    }
    m_maxRawValue = static_cast<std::uint32_t>(std::min<std::uint64_t>(top, 0xFFFFFFFFu));
    double scale = 1.0;
    // Sums are stretched so that the largest counted pixel becomes 255; an empty image gets scale
    // 0 instead of a division by zero. Maxima keep their table values.
    if (!m_mipMode) scale = m_maxRawValue ? 255.0 / m_maxRawValue : 0.0;
    Publish(raw.data(), rows, width, halfCanvas, scale, M);

    m_lastRenderSeconds = (NowMs() - started) / 1000.0;
    if (preview && (m_rotateMode || m_windowLevelMode)) ApplyPreviewAdaptation(m_lastRenderSeconds, 0.1, 0.02, true);
    // A coarse render clears the full-quality mark but leaves m_projectionReady as it was.
    if (step == 1) {
        m_fullQuality = 1;
        m_projectionReady = 1;
    } else {
        m_fullQuality = 0;
    }
    return 1;
}

int CkvSimgramContext::StereoProjection(int step, int preview) {
    std::lock_guard render(m_renderLock);
    step = std::max(1, step);
    m_step = step;
    m_rotationChanged = 0;
    m_windowLevelChanged = 0;
    const int R = m_R;
    const std::size_t canvas = static_cast<std::size_t>(2 * R) * (2 * R);
    std::vector<std::uint32_t> composite(canvas, 0);
    const double started = NowMs();
    m_progress = 0.0;

    const CkvVolume& v = *m_volume;
    float max[3], min[3];
    GetProjectionLimits(m_T, m_boxMax, m_boxMin, max, min);
    auto table = SnapshotTable(m_mipMode != 0);
    int rows = 0, width = 0, halfCanvas = R / step;
    if (halfCanvas % 2) ++halfCanvas;

    // One pass per eye, turned by the positive and then the negative angle. Both get the same rows
    // and width, since the margin depends on the size of t[0] and not its sign; that lets index i
    // mean the same pixel in both.
    for (int k = 0; k < 2; ++k) {
        const double theta = (k == 0 ? m_stereoAngle : -m_stereoAngle) * kPi / 180.0;
        float ry[3][3] = {{static_cast<float>(std::cos(theta)), 0, static_cast<float>(std::sin(theta))},
                          {0, 1, 0},
                          {static_cast<float>(-std::sin(theta)), 0, static_cast<float>(std::cos(theta))}};
        ZeroTinyEntries(ry);
        float E[3][3];
        MultiplyMatrix(ry, m_T, E);
        const float P = m_stereoPivot;
        // The shift that goes with the eye's turn, zero for angle 0. With P = 100 and 3 degrees it
        // is about (5.23, 0, 0.14).
        const float t[3] = {static_cast<float>(P * std::sin(theta)), 0.0f, static_cast<float>(P * (1.0 - std::cos(theta)))};

        SimgramRenderer job(*this);
        RowTimes(m_screenX, E, job.a);
        RowTimes(m_screenY, E, job.b);
        RowTimes(m_viewDirection, E, job.d);
        RowTimes(m_projectionCorner, E, job.p);
        // Widens the image for the turned view, as the limits above were taken from the unturned
        // matrix. A t[0] of 5.23 gives 9 pixels.
        const int margin = static_cast<int>(std::sqrt(3.0f * t[0] * t[0]));
        const int colStart = static_cast<int>(std::max(1.0f, static_cast<float>(R) - max[0] - static_cast<float>(margin)));
        const int rowStart = static_cast<int>(std::max(1.0f, static_cast<float>(R) - max[1] - static_cast<float>(margin)));
        const int nCols = 2 * (R - colStart) / step;
        const int c0 = (2 * R - nCols) / 2, c1 = 2 * R - c0;
        width = c1 - c0;
        width += (4 - width % 4) % 4;
        const int r0 = (2 * R - 2 * (R - rowStart) / step) / 2;
        rows = 2 * (R - r0);
        for (int i = 0; i < 3; ++i) job.p[i] += t[i];
        // As in the mono case, the origin moves by whole pixels before a and b are scaled by step.
        Madd(job.p, job.a, static_cast<float>(colStart));
        Madd(job.p, job.b, static_cast<float>(rowStart));
        for (int i = 0; i < 3; ++i) {
            job.a[i] *= static_cast<float>(step);
            job.b[i] *= static_cast<float>(step);
            const float shift = m_boxMax[i] + 1.0f;
            job.p[i] += shift;
            job.cropHi[i] = m_cropMax[i] + shift;
            job.cropLo[i] = m_cropMin[i] + shift;
            job.boxHi[i] = m_boxMax[i] + shift;
            job.boxLo[i] = m_boxMin[i] + shift;
        }
        const float dz = std::fabs(job.d[2] / m_zScale);
        if (std::fabs(job.d[0]) >= std::fabs(job.d[1]) && std::fabs(job.d[0]) >= dz)
            job.major = 0;
        else if (std::fabs(job.d[1]) >= dz)
            job.major = 1;
        else
            job.major = 2;
        const int factor = step == 1 ? 1 : (step == 2 ? 2 : 3);
        job.inc[0] = Sign(job.d[0]) * factor;
        job.inc[1] = Sign(job.d[1]) * static_cast<int>(v.m_width) * factor;
        job.inc[2] = Sign(job.d[2]) * static_cast<int>(v.m_width * v.m_height) * factor;
        job.voxels = v.m_voxels.get();
        job.dims[0] = static_cast<int>(v.m_width);
        job.dims[1] = static_cast<int>(v.m_height);
        job.dims[2] = static_cast<int>(v.m_depth);
        job.rowLength = static_cast<int>(v.m_width);
        job.sliceLength = static_cast<int>(v.m_width * v.m_height);
        job.zScale = m_zScale;
        job.table = table.get();
        job.mipTable = table.get();
        job.mip = m_mipMode != 0;
        job.inverseExponent = m_inverseExponent;
        job.step = step;
        job.width = width;
        job.rows = rows;
        job.stereo = true;
        job.stereoCropMode = m_cropMode != 0;
        job.R = R;
        job.c0 = c0;
        job.r0 = r0;
        std::vector<std::uint32_t> raw(static_cast<std::size_t>(rows) * width);
        job.raw = &raw;
        // Each eye accounts for half of the progress.
        job.rowIncrement = rows > 0 ? 100.0 / (2.0 * rows) : 0.0;
        job.postProgress = !m_rotateMode && !m_windowLevelMode;
        job.progressParam = 100;

        std::uint64_t top = 0;
        if (!job.voxels || !job.Run(Workers(m_renderWorkers), top)) {
            m_abort = 0;
            m_progress = 0.0;
            return 0;
        }
        m_maxRawValue = static_cast<std::uint32_t>(std::min<std::uint64_t>(top, 0xFFFFFFFFu));
        // An eye without a counted pixel above zero ends the projection unpublished, and avoids
        // the division below.
        if (m_maxRawValue == 0) return 0;
        const double scale = 255.0 / m_maxRawValue;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Each eye is scaled to its own maximum. The first fills the low byte, the second bits
            // 16 to 23: 0x40 and 0x80 combine to 0x00800040.
            const std::uint32_t byte = static_cast<std::uint32_t>(raw[i] * scale) & 0xFF;
            if (k == 0)
                composite[i] = byte;
            else
                composite[i] |= byte << 16;
        }
    }
    // Scale 1, because the pixels are already packed bytes. The recorded matrix is the unturned
    // one, not that of either eye.
    Publish(composite.data(), rows, width, halfCanvas, 1.0, m_T);
    m_lastRenderSeconds = (NowMs() - started) / 1000.0;
    // Two passes take longer than one, so the time limits are wider than for a mono view.
    if (preview && (m_rotateMode || m_windowLevelMode)) ApplyPreviewAdaptation(m_lastRenderSeconds, 0.3, 0.05, false);
    if (step == 1) {
        m_fullQuality = 1;
        m_projectionReady = 1;
    } else {
        m_fullQuality = 0;
    }
    return 1;
}

// Walks one line with x as the major axis, using the context's current step and live table rather
// than a copy. m_mipMode picks the table, while mip is handed to the walk, so callers should keep
// the two in agreement. LineY and LineZ differ just in the axis.
std::int64_t CkvSimgramContext::LineX(int x0, int y0, int z0, int x1, int y1, int z1, int incX, int incY, int incZ,
                                      int rowLength, int sliceLength, const unsigned short* voxels, int mip) const {
    const int from[3] = {x0, y0, z0}, to[3] = {x1, y1, z1}, inc[3] = {incX, incY, incZ};
    return WalkLine<0>(m_mipMode ? m_mipTable.get() : m_summedTable.get(), m_step, from, to, inc, rowLength,
                       sliceLength, voxels, mip);
}

std::int64_t CkvSimgramContext::LineY(int x0, int y0, int z0, int x1, int y1, int z1, int incX, int incY, int incZ,
                                      int rowLength, int sliceLength, const unsigned short* voxels, int mip) const {
    const int from[3] = {x0, y0, z0}, to[3] = {x1, y1, z1}, inc[3] = {incX, incY, incZ};
    return WalkLine<1>(m_mipMode ? m_mipTable.get() : m_summedTable.get(), m_step, from, to, inc, rowLength,
                       sliceLength, voxels, mip);
}

std::int64_t CkvSimgramContext::LineZ(int x0, int y0, int z0, int x1, int y1, int z1, int incX, int incY, int incZ,
                                      int rowLength, int sliceLength, const unsigned short* voxels, int mip) const {
    const int from[3] = {x0, y0, z0}, to[3] = {x1, y1, z1}, inc[3] = {incX, incY, incZ};
    return WalkLine<2>(m_mipMode ? m_mipTable.get() : m_summedTable.get(), m_step, from, to, inc, rowLength,
                       sliceLength, voxels, mip);
}

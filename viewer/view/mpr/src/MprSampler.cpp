/*
 * Cuts a stack of slices along a line and builds the image of that cut, its columns running along
 * the line and its rows through the depth of the stack. SetStack comes first, since the sampling
 * reads the tilt sums it prepares. SampleSegment then takes SampleLine for a plain cut or
 * SampleSlab for the maximum over parallel planes; both read pixels through SampleRows and leave
 * the result in image_, columns_ wide. SampleSlab keeps its sampled planes in planes_ between
 * calls, so a thicker slab or a shifted line samples only the planes it lacks.
 */
#include "korvia/viewer/mpr/MprSampler.h"

#include <algorithm>
#include <cmath>

namespace korvia::viewer::mpr {

namespace {

double Dot(const CVector& a, const CVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(const CVector& v) { return std::sqrt(Dot(v, v)); }
// Rounds to nearest for values from zero up only (2.5 gives 3, but -2.7 gives -2); the callers
// here pass lengths and absolute values.
int Round(double v) { return static_cast<int>(v + 0.5); }
int Even(int v) { return v % 2 ? v + 1 : v; }

}  // namespace

// The offset of b against a within a's plane, counted in rows and positive along a's columns. It
// is 0 for an untilted a, and also when b does not lie on the column x row side of a. PrepareStack
// orders the slices towards that side, and the tilt correction depends on it. An in-plane offset
// of 3 mm at a row spacing of 0.5 mm gives 6 rows.
double TiltShift(const SliceData& a, const SliceData& b) {
    if (std::fabs(a.tilt) <= 1e-6) return 0;
    const CVector d = b.position - a.position;
    const CVector n = a.column.Cross(a.row);
    const double nl = Length(n);
    if (nl < 1e-12 || Dot(d, n) <= 1e-6) return 0;
    // The part of d in a's plane, along a's columns.
    const CVector unit = n * (1.0 / nl);
    const CVector inPlane = d - unit * Dot(d, unit);
    const double shift = Length(inPlane) / (a.rowSpacing > 0 ? a.rowSpacing : 1.0);
    return Dot(inPlane, a.column) < 0 ? -shift : shift;
}

void MprSampler::SetStack(Stack stack) {
    stack_ = std::move(stack);
    // Entry k is the shift of slice k against slice 0: neighbour shifts of 2, 2 and 2 rows give 0,
    // 2, 4, 6.
    tiltSums_.assign(stack_.slices.size(), 0.0);
    for (std::size_t k = 1; k < stack_.slices.size(); ++k)
        tiltSums_[k] = tiltSums_[k - 1] + TiltShift(stack_.slices[k - 1], stack_.slices[k]);
    // The exact comparison works because TiltShift returns a plain 0 for untilted slices.
    untilted_ = std::all_of(tiltSums_.begin(), tiltSums_.end(), [](double t) { return t == 0; });
    // Planes and image came from the former slices and must not be mixed with the new ones.
    // Raising slabRebuild keeps SampleSlab from returning early with the image gone.
    planes_.clear();
    image_.clear();
    slabCount_ = 0;
    fixedColumns_ = 0;
    slabRebuild = true;
}

double MprSampler::StackTilt() const {
    if (stack_.slices.size() < 2) return 0;
    return std::fabs(TiltShift(stack_.slices.front(), stack_.slices.back()));
}

// Twice the tilt is added because SampleRows starts one tilt before the line and runs on as far
// behind it. A length of 100.4 with a tilt of 3.7 gives 100 + 7 = 107, made even: 108.
int MprSampler::ColumnsFor(double length) const { return Even(Round(length) + static_cast<int>(2 * StackTilt())); }

// Brings a stored value of slice k to the stack's common scale: offset off, own slope and
// intercept applied, common intercept and slope undone, common offset added, then clamped to 16
// bits. With no offsets, a slope of 2, a common slope of 4 and equal intercepts, 300 becomes 600 /
// 4 = 150. A slope of 0 counts as 1, and k must be a valid index.
std::uint16_t MprSampler::Convert(int k, double v) const {
    const SliceData& s = stack_.slices[static_cast<std::size_t>(k)];
    const float slope = s.slope == 0 ? 1.0f : s.slope;
    float m = (static_cast<float>(v) - static_cast<float>(s.offset)) * slope + s.intercept - stack_.intercept;
    if (stack_.slope > 0) m /= stack_.slope;
    const long out = static_cast<long>(m) + stack_.valueOffset;
    return static_cast<std::uint16_t>(std::clamp(out, 0L, 65535L));
}

void MprSampler::SampleRows(PointD start, PointD end, std::uint16_t* out, const std::vector<int>* rowOf,
                            std::vector<std::pair<int, int>>* inside) {
    const int columns = columns_, w = stack_.width, h = stack_.height;
    const std::size_t slices = stack_.slices.size();
    if (inside) inside->assign(slices, {0, 0});
    const double length = std::hypot(end.x - start.x, end.y - start.y);
    if (length <= 0 || columns <= 0) return;
    const float ux = static_cast<float>((end.x - start.x) / length), uy = static_cast<float>((end.y - start.y) / length);
    const double t = StackTilt();
    // The current slice's shift is added to the start here and each slice's own sum is taken off
    // later, so the current slice is sampled where the line is drawn and the others are displaced
    // against it.
    const double tc = stack_.slices.empty() ? 0
                                            : TiltShift(stack_.slices.front(),
                                                        stack_.slices[static_cast<std::size_t>(std::clamp<int>(
                                                            stack_.currentSlice, 0, static_cast<int>(slices) - 1))]);
    const float x0 = static_cast<float>(start.x - ux * t), y0 = static_cast<float>(start.y + tc - uy * t);
    const bool bilinear = samplingMode != 1;
    const float common = stack_.slope > 0 ? stack_.slope : 1.0f;
    // Signed data is held with an offset, so its zero is the middle of the range: 2048 for 12
    // stored bits. storedBits must be at least 1 for the shift.
    const std::uint16_t emptyFill = stack_.signedData ? static_cast<std::uint16_t>(1u << (stack_.storedBits - 1)) : 0;
    // Without tilt every slice is sampled at the same points: the walk along the line is made
    // once, with the same single-precision steps, and each slice only reads its pixels.
    int walkFirst = -1, walkLast = columns;
    if (untilted_) {
        walkOffset_.assign(static_cast<std::size_t>(columns), -1);
        walkFx_.assign(static_cast<std::size_t>(columns), -1.0f);
        walkFy_.assign(static_cast<std::size_t>(columns), 0.0f);
        float x = x0, y = static_cast<float>(y0 - (slices ? tiltSums_[0] : 0.0));
        for (int c = 0; c < columns; ++c, x += ux, y += uy) {
            const int tx = static_cast<int>(x), ty = static_cast<int>(y);
            // The tests on x and y themselves are needed because the cast truncates towards zero:
            // -0.5 would pass as pixel 0. The last column and row count as outside, so that p[1]
            // and p[w] can be read.
            if (!(x >= 0 && y >= 0 && tx < w - 1 && ty < h - 1)) {
                if (walkFirst >= 0 && walkLast == columns) walkLast = c;
                continue;
            }
            if (walkFirst < 0) walkFirst = c;
            walkOffset_[static_cast<std::size_t>(c)] = ty * w + tx;
            // One pixel further in than the test above: in a slice 512 wide, column 510 is still
            // inside but is taken as it is, its fx staying -1, and 509 is the last one
            // interpolated.
            if (bilinear && tx + 1 < w - 1 && ty + 1 < h - 1)
                walkFx_[static_cast<std::size_t>(c)] = x - static_cast<float>(tx), walkFy_[static_cast<std::size_t>(c)] = y - static_cast<float>(ty);
        }
    }
    for (std::size_t k = 0; k < slices; ++k) {
        const int r = rowOf ? (*rowOf)[k] : static_cast<int>(k);
        if (rowOf && (r < 0 || r >= stack_.rows)) continue;
        const SliceData& slice = stack_.slices[k];
        const std::uint16_t* px = slice.pixels;
        std::uint16_t* row = out + static_cast<std::size_t>(r) * static_cast<std::size_t>(columns);
        // a later slice on the row of the one before replaces all of it, its outside too
        if (rowOf && k > 0 && (*rowOf)[k - 1] == r) std::fill_n(row, columns, emptyFill);
        // The value conversion of this slice, as in Convert; none when the slice is on the common scale.
        const float slope = slice.slope == 0 ? 1.0f : slice.slope;
        const float offset = static_cast<float>(slice.offset), shift = slice.intercept - stack_.intercept;
        const long valueOffset = stack_.valueOffset;
        // On the common scale already: the pixel is passed on without a trip through the
        // conversion.
        const bool identity = slope == 1.0f && shift == 0.0f && common == 1.0f && slice.offset == stack_.valueOffset;
        auto convert = [&](float v) {
            const float m = ((v - offset) * slope + shift) / common;
            return static_cast<std::uint16_t>(std::clamp(static_cast<long>(m) + valueOffset, 0L, 65535L));
        };
        // The value at p: the four neighbours weighed by (fx, fy), or p itself when fx < 0.
        auto sample = [&](const std::uint16_t* p, float fx, float fy) {
            if (fx < 0) return identity ? p[0] : convert(p[0]);
            const float a = p[0], b = p[1], cc = p[w], d = p[w + 1];
            // Weighs along the row first, then between the rows: 100, 200 over 300, 400 with fx
            // 0.5 and fy 0.25 gives 150 and 350, then 200.
            const float top = a + fx * (b - a), bottom = cc + fx * (d - cc);
            const float v = top + fy * (bottom - top);
            return identity ? static_cast<std::uint16_t>(v) : convert(v);
        };
        if (untilted_) {
            if (!px || walkFirst < 0) {
                if (inside) (*inside)[k] = {0, 0};
                continue;
            }
            const int* off = walkOffset_.data();
            // The reads are scattered over the slice and wait on memory: the next slice's pixels
            // at the same places are asked for meanwhile, so that they are at hand in their turn.
            const std::uint16_t* next = k + 1 < slices ? stack_.slices[k + 1].pixels : nullptr;
            const std::uint16_t* ahead = next ? next : px;
            if (!bilinear && identity) {
                for (int c = walkFirst; c < walkLast; ++c)
                    if (const int o = off[c]; o >= 0) {
                        __builtin_prefetch(ahead + o, 0, 1);
                        row[c] = px[o];
                    }
            } else {
                const float* fxs = walkFx_.data();
                const float* fys = walkFy_.data();
                for (int c = walkFirst; c < walkLast; ++c) {
                    const int o = off[c];
                    if (o < 0) continue;
                    __builtin_prefetch(ahead + o, 0, 1);
                    __builtin_prefetch(ahead + o + w, 0, 1);
                    row[c] = sample(px + o, fxs[c], fys[c]);
                }
            }
            if (inside) (*inside)[k] = {walkFirst, walkLast};
            continue;
        }
        // A tilted slice has its own starting row, so the walk is made anew for each one. The
        // steps are the same, but where it enters and leaves the slice can differ.
        float x = x0, y = static_cast<float>(y0 - tiltSums_[k]);
        int first = -1, last = columns;
        for (int c = 0; c < columns; ++c, x += ux, y += uy) {
            const int tx = static_cast<int>(x), ty = static_cast<int>(y);
            const bool in = px && x >= 0 && y >= 0 && tx < w - 1 && ty < h - 1;
            if (!in) {
                if (first >= 0 && last == columns) last = c;
                continue;
            }
            if (first < 0) first = c;
            const std::uint16_t* p = px + static_cast<std::size_t>(ty) * w + tx;
            if (bilinear && tx + 1 < w - 1 && ty + 1 < h - 1) row[c] = sample(p, x - static_cast<float>(tx), y - static_cast<float>(ty));
            else row[c] = sample(p, -1.0f, 0.0f);
        }
        // An empty range, also for a slice without pixels, makes the interpolation in SampleLine
        // skip the rows before this slice.
        if (inside) (*inside)[k] = first < 0 ? std::pair<int, int>{0, 0} : std::pair<int, int>{first, last};
    }
}

namespace {

// trunc(a + (b - a) * j / gap) for values of 0 .. 65535, in integers.
inline std::uint16_t Between(int a, int b, int j, int gap) {
    // The quotient is rounded down for falling values too, which equals truncating the positive
    // sum: from 10 to 5, halfway, n is -5, q is -3 and the result 7, as 7.5 truncated. The product
    // fits an int for j up to 32768.
    const int n = (b - a) * j;
    const int q = n >= 0 ? n / gap : -((-n + gap - 1) / gap);
    return static_cast<std::uint16_t>(a + q);
}

}  // namespace

bool MprSampler::SampleLine(PointD start, PointD end) {
    if (start == end) return false;
    const double length = std::hypot(end.x - start.x, end.y - start.y);
    columns_ = ColumnsFor(length);
    const std::uint16_t fill = stack_.signedData ? static_cast<std::uint16_t>(1u << (stack_.storedBits - 1)) : 0;
    const std::size_t columns = static_cast<std::size_t>(columns_);
    image_.assign(static_cast<std::size_t>(std::max(stack_.rows, 0)) * columns, fill);
    // each slice straight into its row; a later slice on the same row replaces an earlier one
    std::vector<std::pair<int, int>> inside;
    SampleRows(start, end, image_.data(), &stack_.sliceRows, &inside);
    const int slices = static_cast<int>(stack_.slices.size());
    for (int k = 1; k < slices; ++k) {
        const int r0 = stack_.sliceRows[static_cast<std::size_t>(k - 1)], r1 = stack_.sliceRows[static_cast<std::size_t>(k)];
        const int gap = r1 - r0;
        // Slices on the same or adjoining rows leave nothing to fill between them, and a row
        // outside the image cannot serve as an end of the interpolation.
        if (gap <= 1 || r0 < 0 || r1 >= stack_.rows) continue;
        // The columns inside slice k bound the rows before it; outside them the fill value stays.
        const auto [from, to] = inside[static_cast<std::size_t>(k)];
        const std::uint16_t* a = image_.data() + r0 * columns;
        const std::uint16_t* b = image_.data() + r1 * columns;
        for (int j = 1; j < gap; ++j) {
            std::uint16_t* row = image_.data() + (r0 + j) * columns;
            for (int c = from; c < to; ++c) row[c] = Between(a[c], b[c], j, gap);
        }
    }
    return true;
}

// Turns a plane with one row per slice into the full image height. Where two slices fall on one
// row the later one wins, as in SampleLine.
void MprSampler::Expand(const std::vector<std::uint16_t>& perSlice, std::vector<std::uint16_t>& out) const {
    // The same slices on the same rows as the plain sampling, the rows between two slices
    // interpolated over the whole width.
    const std::size_t columns = static_cast<std::size_t>(columns_);
    out.assign(static_cast<std::size_t>(std::max(stack_.rows, 0)) * columns, 0);
    const int slices = static_cast<int>(stack_.slices.size());
    for (int k = 0; k < slices; ++k) {
        const int r = stack_.sliceRows[static_cast<std::size_t>(k)];
        if (r < 0 || r >= stack_.rows) continue;
        std::copy_n(perSlice.begin() + static_cast<std::ptrdiff_t>(k * columns), columns,
                    out.begin() + static_cast<std::ptrdiff_t>(r * columns));
    }
    for (int k = 1; k < slices; ++k) {
        const int r0 = stack_.sliceRows[static_cast<std::size_t>(k - 1)], r1 = stack_.sliceRows[static_cast<std::size_t>(k)];
        const int gap = r1 - r0;
        if (gap <= 1 || r0 < 0 || r1 >= stack_.rows) continue;
        for (int j = 1; j < gap; ++j)
            for (std::size_t c = 0; c < columns; ++c) out[(r0 + j) * columns + c] = Between(out[r0 * columns + c], out[r1 * columns + c], j, gap);
    }
}

bool MprSampler::SampleSegment(POINT start, POINT end) {
    if (start.x == end.x && start.y == end.y) return false;
    if (slab.x == 0 && slab.y == 0) return SampleLine({double(start.x), double(start.y)}, {double(end.x), double(end.y)});
    return SampleSlab(start, end);
}

bool MprSampler::SampleSlab(POINT start, POINT end) {
    // Without a request for a rebuild the last image stands, and the call still counts as a
    // success.
    if (!slabRebuild || (start.x == end.x && start.y == end.y)) return true;
    if (slabCacheStale) {
        planes_.clear();
        image_.clear();
        slabCacheStale = false;
    }
    if (planes_.empty()) {
        image_.clear();
        fixedColumns_ = 0;
        slabStart_ = start, slabEnd_ = end;
        slabCount_ = 0;
    }
    // The slab's length in pixels is the number of planes, one pixel apart. Below half a pixel a
    // single plane is cut instead.
    const int n = Round(std::hypot(slab.x, slab.y));
    if (n == 0) return SampleLine({double(start.x), double(start.y)}, {double(end.x), double(end.y)});
    const double length = std::hypot(double(end.x - start.x), double(end.y - start.y));
    PointD normal{(end.y - start.y) / length, (start.x - end.x) / length};
    // The perpendicular is turned to the side the slab vector points to, so plane k always lies k
    // pixels from the line into the slab.
    if (slab.x * normal.x + slab.y * normal.y < 0) normal = {-normal.x, -normal.y};
    // The width is held while planes are cached: project compares planes element by element, which
    // needs them all to be of one size.
    if (fixedColumns_ == 0) fixedColumns_ = Even(Round(length) + static_cast<int>(2 * StackTilt()));
    columns_ = fixedColumns_;

    auto sample = [&](int k) {
        std::vector<std::uint16_t> plane(stack_.slices.size() * static_cast<std::size_t>(columns_), 0);
        SampleRows({start.x + k * normal.x, start.y + k * normal.y}, {end.x + k * normal.x, end.y + k * normal.y}, plane.data(),
                   nullptr, nullptr);
        ++planesSampled_;
        return plane;
    };
    const bool sameSegment = start.x == slabStart_.x && start.y == slabStart_.y && end.x == slabEnd_.x && end.y == slabEnd_.y;
    if (sameSegment) {
        for (int k = static_cast<int>(planes_.size()); k < n; ++k) planes_.push_back(sample(k));
    } else {
        // How far the line moved along the normal, in whole planes. Old plane k then lies at k - m
        // for a forward move: with 5 planes and a move of 2, planes 2, 3, 4 become 0, 1, 2, and
        // only 3 and 4 are sampled. This holds for a line shifted parallel to itself; a move of n
        // planes or more keeps none.
        const double sh = (start.x - slabStart_.x) * normal.x + (start.y - slabStart_.y) * normal.y;
        const int m = Round(std::fabs(sh));
        std::vector<std::vector<std::uint16_t>> moved(static_cast<std::size_t>(n));
        if (m < n) {
            for (int k = 0; k < static_cast<int>(planes_.size()); ++k) {
                const int to = sh >= 0 ? k - m : k + m;
                if (to >= 0 && to < n) moved[static_cast<std::size_t>(to)] = std::move(planes_[static_cast<std::size_t>(k)]);
            }
        }
        image_.clear();
        for (int k = 0; k < n; ++k)
            if (moved[static_cast<std::size_t>(k)].empty()) moved[static_cast<std::size_t>(k)] = sample(k);
        planes_ = std::move(moved);
    }

    auto project = [&](int from, int to) {
        // The maximum is taken on the slice rows, so the rows between are interpolated once and
        // not for each plane.
        std::vector<std::uint16_t> maximum(planes_[static_cast<std::size_t>(from)]);
        for (int k = from + 1; k < to; ++k) {
            const auto& plane = planes_[static_cast<std::size_t>(k)];
            for (std::size_t i = 0; i < maximum.size(); ++i) maximum[i] = std::max(maximum[i], plane[i]);
        }
        std::vector<std::uint16_t> expanded;
        Expand(maximum, expanded);
        return expanded;
    };
    // A slab that only grew needs just its new planes merged in: from 4 to 6 planes, 4 and 5 are
    // projected. A maximum cannot be taken back, so a thinner slab is projected again from the
    // cached planes.
    if (sameSegment && !image_.empty() && n > slabCount_) {
        const std::vector<std::uint16_t> added = project(slabCount_, n);
        for (std::size_t i = 0; i < image_.size() && i < added.size(); ++i) image_[i] = std::max(image_[i], added[i]);
    } else {
        image_ = project(0, n);
    }
    slabRebuild = false;
    slabStart_ = start, slabEnd_ = end;
    slabCount_ = n;
    return true;
}

// With the slab vector at zero SampleSegment cuts a plain line again; image_ is empty until that
// next sampling.
void MprSampler::ClearSlab() {
    slab = {};
    slabCacheStale = false;
    image_.clear();
    planes_.clear();
    slabCount_ = 0;
    fixedColumns_ = 0;
}

}  // namespace korvia::viewer::mpr

/*
 * Turns parallel image slices into one interpolated volume and the context that draws it, on a
 * thread of its own or on the caller's. Run orders and checks the slices, feeds them one at a time
 * through the loader into the volume, then has the volume processed and interpolated. Meanwhile
 * Cancel and Progress can be called from another thread; they reach the work through abort_,
 * phase_ and live_. A failed run leaves its reason in failure_, where a cancelled run is marked
 * apart from a real error.
 */
#include "korvia/viewer/volumeview/StackBuild.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace korvia::viewer::volumeview {

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

namespace {

Vec3 Minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }
int Sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

}  // namespace

double TiltShift(const StackSlice& p, const StackSlice& q) {
    if (std::fabs(p.gantryTilt) <= 1e-6) return 0.0;
    const Vec3 n = Cross(p.rowDirection, p.columnDirection);
    const double nn = Dot(n, n);
    if (nn <= 1e-6) return 0.0;
    const Vec3 d = Minus(q.position, p.position);
    const double along = Dot(d, n) / nn;
    const Vec3 inPlane{d[0] - along * n[0], d[1] - along * n[1], d[2] - along * n[2]};
    // the row of q's position in p's pixel grid
    const double columnLength = Length(p.columnDirection);
    double row = 0.0;
    if (std::fabs(p.rowSpacing) >= 1e-6 && columnLength > 0) row = Dot(d, p.columnDirection) / columnLength / p.rowSpacing;
    // Leaves before the division below can meet a spacing near zero.
    if (std::fabs(p.rowSpacing) < 1e-6) return 0.0;
    return Length(inPlane) / p.rowSpacing * Sign(row);
}

// Picks the axis on which the normal is longest, then a code for its sign. Ties go to z first,
// then to x. (0,0,-1) gives 5 and (0.9,0.1,0) gives 3.
int StackDirectionCode(const Vec3& n) {
    const double x = std::fabs(n[0]), y = std::fabs(n[1]), z = std::fabs(n[2]);
    if (z >= x && z >= y) return n[2] > 0 ? 6 : 5;
    if (x >= y && x >= z) return n[0] > 0 ? 3 : 4;
    return n[1] > 0 ? 2 : 1;
}

StackBuild::StackBuild(std::vector<StackSlice> slices, SliceLoader loader, double spacing, SlicePlaced placed)
    : slices_(std::move(slices)), loader_(std::move(loader)), placed_(std::move(placed)), spacing_(spacing) {}

StackBuild::~StackBuild() {
    // A running thread uses this object's members, so it is told to stop and waited for before
    // they go.
    if (thread_.joinable()) {
        Cancel();
        thread_.join();
    }
}

void StackBuild::Start() {
    thread_ = std::thread([this] { Run(); });
}

void StackBuild::Join() {
    if (thread_.joinable()) thread_.join();
}

void StackBuild::Cancel() {
    // The flag is set before the volume is looked up: if live_ is still null, Run meets the flag
    // at its next test; otherwise a running interpolation is stopped as well.
    abort_ = true;
    if (CkvVolume* v = live_.load()) v->StopInterpolation();
}

double StackBuild::Progress() const {
    if (phase_.load() == 0) return progress_.load();
    CkvVolume* v = live_.load();
    return v ? v->m_progress.load() : 100.0;
}

// Returns false so that Run can record a failure and leave in one statement.
bool StackBuild::Fail(unsigned id, std::string text, const char* caption) {
    failure_.textId = id;
    failure_.text = std::move(text);
    failure_.caption = caption;
    return false;
}

bool StackBuild::Run() {
    // The destructor runs on every way out of Run, so finished_ is set after early returns too.
    // succeeded_ is written first, so whoever sees finished_ finds the result in place.
    struct Done {
        StackBuild* b;
        bool ok = false;
        ~Done() {
            b->succeeded_ = ok;
            b->finished_ = true;
        }
    } done{this};
    const std::size_t count = slices_.size();
    if (count < 3) return Fail(kTextCannotLoad, "", "Korvia");
    order_.resize(count);
    for (std::size_t i = 0; i < count; ++i) order_[i] = i;
    const double step = 100.0 / static_cast<double>(count);

    // The volume gets one common scale: the largest bit depth, and the slope and intercept of
    // greatest magnitude with their signs kept, so an intercept of -1024 wins over 0.
    int bitsStored = 0;
    float slope = 0.0f, intercept = 0.0f;
    for (const StackSlice& s : slices_) {
        bitsStored = std::max(bitsStored, s.bitsStored);
        if (std::fabs(s.slope) > std::fabs(slope)) slope = s.slope;
        if (std::fabs(s.intercept) > std::fabs(intercept)) intercept = s.intercept;
    }

    normal_ = Cross(slices_.front().rowDirection, slices_.front().columnDirection);
    // The stack runs against the normal.
    if (Dot(Minus(slices_.back().position, slices_.front().position), normal_) > 0) {
        // Only the index list is turned; slices_ keeps the caller's order. Afterwards the stack
        // extends to the negative side of normal_, which is why centre_ is found by subtracting
        // along it.
        std::reverse(order_.begin(), order_.end());
        normal_ = Cross(slices_[order_.front()].rowDirection, slices_[order_.front()].columnDirection);
    }
    const StackSlice& first = slices_[order_.front()];
    totalShift_ = static_cast<int>(TiltShift(first, slices_[order_.back()]));
    // A shift of one row or less, after truncation, counts as no tilt.
    stackParameter_ = std::abs(totalShift_) > 1 ? 111.0 : 0.0;

    volume_ = std::make_unique<CkvVolume>(static_cast<unsigned>(std::abs(first.columns)),
                                          static_cast<unsigned>(std::abs(first.rows)), 0u, 0,
                                          static_cast<double>(static_cast<float>(first.rowSpacing)), first.bitsStored);
    volume_->m_refBitsStored = bitsStored;
    volume_->m_refSlope = slope;
    volume_->m_refIntercept = intercept;
    volume_->m_orientation = StackDirectionCode(normal_);
    // From here on Cancel and Progress can reach the volume.
    live_ = volume_.get();

    // Without a tilt every slice can go straight to its place in the resampled block.
    if (stackParameter_ == 0.0) {
        std::vector<double> distances;
        for (std::size_t k = 0; k < count; ++k)
            distances.push_back(std::fabs(Dot(Minus(slices_[order_[k]].position, first.position), normal_)));
        volume_->PlanInterpolation(distances, spacing_);
    }

    double s0 = 0.0, largest = 0.0, smallest = 0.0;
    int signedData = 0;
    shifts_.clear();
    // Checks and loading share this loop, so a bad slice late in the stack fails the build after
    // earlier ones were already placed.
    for (std::size_t k = 0; k < count; ++k) {
        const StackSlice& s = slices_[order_[k]];
        if (s.orientation != first.orientation) return Fail(kTextOrientation, "", "Error");
        if (s.rowSpacing == 0.0) return Fail(kTextNoSpacing, "", "Error");
        if (s0 == 0.0) s0 = s.rowSpacing;
        // The tolerance is 2 percent of the first slice's spacing: about 0.01 at a spacing of 0.5.
        if (std::fabs(s.rowSpacing - s0) > s0 / 50) return Fail(kTextSpacingDiffers, "", "Error");
        if (std::fabs(s.rowSpacing - s.columnSpacing) > s0 / 50) return Fail(kTextNonSquare, "", "Error");
        const double d = std::fabs(Dot(Minus(s.position, first.position), normal_));
        largest = std::max(largest, d);
        if (d != 0.0 && (smallest == 0.0 || d < smallest)) smallest = d;
        if (s.pixelRepresentation == 1) signedData = volume_->m_signed = 1;  // before the slice is scaled
        const int shift = static_cast<int>(TiltShift(first, s));
        // a is the whole stack's shift, b this slice's share of it, counted so that neither is
        // negative. A total of 12 with a shift of 4 gives (12, 4); a total of -12 with a shift of
        // -4 gives (12, 8).
        const int a = std::abs(totalShift_);
        const int b = totalShift_ > 0 ? std::abs(shift) : std::abs(totalShift_) - std::abs(shift);
        shifts_.emplace_back(a, b);
        // A slice of another size would not fit the volume's rows.
        if (s.rows != first.rows || s.columns != first.columns || s.bitsAllocated != 16)
            return Fail(kTextCannotLoad, "", "Korvia");
        // The loader counts in the caller's order, hence order_[k]. Cancelling is tested before
        // the null pointer, so a load broken off that way is not reported as an error.
        const std::uint16_t* pixels = loader_ ? loader_(order_[k]) : nullptr;
        if (abort_.load()) {
            failure_.cancelled = true;
            return false;
        }
        if (!pixels) return Fail(kTextCannotLoad, "", "Korvia");
        volume_->AddSlice(const_cast<std::uint16_t*>(pixels), d, s.bitsStored, s.slope, s.intercept, a, b, false);
        // Must follow AddSlice, because the callback may release the pixels.
        if (placed_) placed_(order_[k]);
        progress_ = progress_.load() + step;
        if (abort_.load()) {
            failure_.cancelled = true;
            return false;
        }
    }
    progress_ = 0.0;
    phase_ = 1;

    double processed = 0.0;
    try {
        // An exception leaves processed at 0 and so ends in the same failure as a zero result,
        // with its message in the text.
        processed = volume_->ProcessVolume(stackParameter_);
    } catch (const std::exception& e) {
        volume_->m_message = e.what();
    }
    if (processed == 0.0)
        return Fail(0, "An error has occured while processing the volume.\n\n" + volume_->m_message, "Korvia");
    if (!volume_->OptimalInterpolate(spacing_, signedData)) {
        // Cancel also stops the interpolation, so abort_ decides whether false means cancelled or
        // failed.
        if (abort_.load()) {
            failure_.cancelled = true;
            return false;
        }
        return Fail(kTextModifyFailed, volume_->m_message, "Korvia");
    }
    if (abort_.load()) {
        failure_.cancelled = true;
        return false;
    }

    const int w = static_cast<int>(volume_->m_width), h = static_cast<int>(volume_->m_height);
    for (int k = 0; k < 3; ++k)
        centre_[static_cast<std::size_t>(k)] =
            first.position[k] + (w / 2) * first.columnSpacing * first.rowDirection[k] +
            ((h + totalShift_) / 2) * first.rowSpacing * first.columnDirection[k] -
            normal_[k] * (largest - smallest) / 2;
    // The context works on the volume through a plain pointer, so the volume must outlive it.
    context_ = std::make_unique<CkvSimgramContext>(volume_.get(), CkvRect{});
    const float row[3] = {static_cast<float>(first.rowDirection[0]), static_cast<float>(first.rowDirection[1]),
                          static_cast<float>(first.rowDirection[2])};
    const float column[3] = {static_cast<float>(first.columnDirection[0]), static_cast<float>(first.columnDirection[1]),
                             static_cast<float>(first.columnDirection[2])};
    const float normal[3] = {static_cast<float>(normal_[0]), static_cast<float>(normal_[1]),
                             static_cast<float>(normal_[2])};
    context_->SetOrientation(row, column, normal);
    progress_ = 100.0;
    done.ok = true;
    return true;
}

}  // namespace korvia::viewer::volumeview

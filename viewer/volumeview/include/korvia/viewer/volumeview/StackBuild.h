// The worker that turns the chosen slices of a series into a resampled volume and a projection
// context: it checks that they form one regular stack, orders them against their normal, hands
// each slice to the volume with its tilt shift, lets the volume sort and resample, and places the
// volume in patient space. It runs on a thread of its own; progress and cancel are atomics that
// the user-interface thread reads and sets.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvia/volume/SimgramContext.h"
#include "korvia/volume/Volume.h"

namespace korvia::viewer::volumeview {

using Vec3 = std::array<double, 3>;

// What the build reads of one image.
struct StackSlice {
    int rows = 0, columns = 0, bitsAllocated = 16, bitsStored = 12, pixelRepresentation = 0;
    double rowSpacing = 0, columnSpacing = 0;
    Vec3 position{}, rowDirection{1, 0, 0}, columnDirection{0, 1, 0};
    double gantryTilt = 0;
    float slope = 1.0f, intercept = 0.0f;
    std::string orientation;  // the four edge labels joined
};

// Gets the 16-bit pixels of slice i (rows x columns values), loading them when needed; null when
// the image cannot be loaded. Called on the build thread.
using SliceLoader = std::function<const std::uint16_t*(std::size_t index)>;
// Told that slice i is in the volume: its pixels are no longer read and may go. Called on the
// build thread.
using SlicePlaced = std::function<void(std::size_t index)>;

// The build's own maths, for the view and tests.
Vec3 Cross(const Vec3& a, const Vec3& b);
double Dot(const Vec3& a, const Vec3& b);
// The shift in pixel rows that a gantry tilt puts between two slices (0 without tilt).
double TiltShift(const StackSlice& p, const StackSlice& q);
// 1..6 from the largest component of the normal: z gives 6/5, x 3/4, y 2/1 (positive first).
int StackDirectionCode(const Vec3& normal);

// Why a build failed: the text id (0: the literal text), the text and the caption.
struct BuildFailure {
    unsigned textId = 0;
    std::string text;
    std::string caption;
    bool cancelled = false;
};

// Text ids of the failures.
inline constexpr unsigned kTextOrientation = 59460, kTextNoSpacing = 59461, kTextSpacingDiffers = 59462,
                          kTextNonSquare = 59463, kTextCannotLoad = 59464, kTextModifyFailed = 59465;

class StackBuild {
public:
    // The slices in build order (reordered by Run); spacing: the interpolation spacing.
    StackBuild(std::vector<StackSlice> slices, SliceLoader loader, double spacing, SlicePlaced placed = {});
    ~StackBuild();  // joins a running thread after asking it to stop
    StackBuild(const StackBuild&) = delete;
    StackBuild& operator=(const StackBuild&) = delete;

    // The build on this thread; true on success.
    bool Run();
    // The build on a thread of its own; Finished() turns true when it ends.
    void Start();
    void Join();
    bool Finished() const { return finished_.load(); }
    bool Succeeded() const { return succeeded_.load(); }
    void Cancel();

    // Percent, for the loading dialog: the slices while they load, then the volume's resampling.
    double Progress() const;
    // 0 while the slices load, 1 while the volume is processed.
    int Phase() const { return phase_.load(); }
    const std::atomic<double>& SliceProgress() const { return progress_; }

    // After the end (Finished, or Run returned).
    const BuildFailure& Failure() const { return failure_; }
    std::unique_ptr<CkvVolume> TakeVolume() {
        live_ = nullptr;
        return std::move(volume_);
    }
    std::unique_ptr<CkvSimgramContext> TakeContext() { return std::move(context_); }
    CkvVolume* Volume() const { return volume_.get(); }
    const Vec3& Centre() const { return centre_; }
    const Vec3& Normal() const { return normal_; }
    // The order the slices were built in (indices into the given list).
    const std::vector<std::size_t>& Order() const { return order_; }
    int TotalTiltShift() const { return totalShift_; }
    double StackParameter() const { return stackParameter_; }
    // Per slice in build order: the two shift values handed to the volume.
    const std::vector<std::pair<int, int>>& Shifts() const { return shifts_; }

private:
    bool Fail(unsigned id, std::string text, const char* caption);
    std::vector<StackSlice> slices_;
    SliceLoader loader_;
    SlicePlaced placed_;
    double spacing_;
    std::vector<std::size_t> order_;
    std::vector<std::pair<int, int>> shifts_;
    std::unique_ptr<CkvVolume> volume_;
    std::unique_ptr<CkvSimgramContext> context_;
    Vec3 centre_{}, normal_{};
    int totalShift_ = 0;
    double stackParameter_ = 0.0;
    BuildFailure failure_;
    std::atomic<double> progress_{0.0};
    std::atomic<int> phase_{0};
    std::atomic<bool> abort_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> succeeded_{false};
    std::atomic<CkvVolume*> live_{nullptr};  // the volume being built, for Cancel and Progress
    std::thread thread_;
};

}  // namespace korvia::viewer::volumeview

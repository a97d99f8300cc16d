// Fusion generation: every pair of stored series of one study whose modalities can be fused (CT,
// MR, PT, NM, two different ones) gets a fusion series with one fused image record for each image
// of the smaller series that has a coinciding plane in the other. The records carry no pixels;
// the fused picture makes them when they are drawn. Runs on a worker thread: the study changes
// only under the tree's lock, and a cancel keeps what was made so far.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

namespace korvia::viewer {
class CImage;
class CSeriesNode;
class CStudyNode;
class FusionSeries;
}  // namespace korvia::viewer

namespace korvia::viewer::fusion {

// What the two-bar progress dialog shows; every member may be left empty. Called on the worker.
struct FusionProgress {
    std::function<void(const std::string&)> caption, upperText, lowerText;
    std::function<void(int maximum)> upperRange, lowerRange;
    std::function<void()> upperStep, lowerStep;
};

// The texts of the progress dialog.
inline constexpr const char* kTextFusionTitle = "Image Fusion Pipeline";
inline constexpr const char* kTextPreparing = "Preparing fusion series...";
inline constexpr const char* kTextAddingImages = "Adding images to fusion series...";
inline constexpr const char* kTextLoadingImages = "Loading image data...";

class CImageFusionGenerator {
public:
    // lock: the tree's; null when nothing else runs (tests).
    CImageFusionGenerator(CStudyNode* study, std::recursive_mutex* lock, FusionProgress progress = {});

    void Generate();
    // Fills the current fusion series from its base and overlay series.
    void AddFusedImages();
    // Planes within 5 degrees and nearer than the thinner slice.
    static bool ImagesCoincide(const CImage* a, const CImage* b);

    bool IsCancelled() const { return cancelled_.load(); }
    void Cancel() { cancelled_ = true; }

    const std::string& GetErrorText() const { return error_; }
    FusionSeries* GetFusionSeries() const { return result_; }
    CSeriesNode* GetBaseSeries() const { return base_; }
    CSeriesNode* GetOverlaySeries() const { return overlay_; }

    // The image's attributes read again; by default through its header when it has one.
    std::function<void(CImage&)> loadAttributes;

private:
    std::unique_lock<std::recursive_mutex> Lock() const {
        return lock_ ? std::unique_lock<std::recursive_mutex>(*lock_) : std::unique_lock<std::recursive_mutex>();
    }
    void Step(int& items);
    void SetRecord(CImage& record, int number, const CImage& outer) const;

    CStudyNode* study_;
    std::recursive_mutex* lock_;
    FusionProgress progress_;
    std::atomic<bool> cancelled_{false};
    std::string error_ = "Unable to fuse the series in the study!";
    FusionSeries* result_ = nullptr;
    FusionSeries* current_ = nullptr;
    CSeriesNode* base_ = nullptr;
    CSeriesNode* overlay_ = nullptr;
};

}  // namespace korvia::viewer::fusion

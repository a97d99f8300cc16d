// The video of marked images: one frame per image, drawn as the view shows it. The dialog's
// values and their rules; a run of one multi-frame object may bring its own frame rate.
#pragma once

#include <functional>
#include <string>

#include "korvia/viewer/avi/VolumeAvi.h"

namespace korvia::viewer::avi {

class SeriesAviModel {
public:
    static constexpr int kMinRate = 1, kMaxRate = 30, kDefaultRate = 25, kMinHeight = 100, kMaxHeight = 1200,
                         kMinWidth = 100, kMaxWidth = 1600;

    // `columns` x `rows` of the first frame's image (0: none); `storedRate` the object's own rate,
    // below 1 when it has none.
    SeriesAviModel(int frameCount, int columns, int rows, double storedRate);

    int frameCount;
    int framesPerSecond = kDefaultRate, width = 256, height = 256, quality = 75;
    int compressor = 0;  // index into Compressors(); -1 none
    bool hasStoredRate = false, useStoredRate = false;
    int storedRate = -1;
    bool createEnabled = true, viewEnabled = false;
    std::string outputPath;

    double RunningTime() const;
    void RateChanged();  // clamped to 1..30
    void SizeChanged() { ParameterChanged(); }
    void QualityChanged() { ParameterChanged(); }
    void CompressorChanged(int index);
    void UseStoredRate(bool on);
    std::string QualityLabel() const;

    // One frame per image of `frames` (Render draws the current one, Advance moves on) at the
    // size rounded down to multiples of 4. `progress` gets (done, total).
    bool Export(VolumeFrames& frames, const std::function<void(int, int)>& progress, std::string& error);
    void ExportSucceeded() { createEnabled = false, viewEnabled = true; }

private:
    void ParameterChanged() { createEnabled = true, viewEnabled = false; }
};

}  // namespace korvia::viewer::avi

/*
 * Holds the settings of a series video and hands them to WriteFrames for export. The constructor
 * takes the size and rate from the series where they are usable, and the change methods keep the
 * values in range and report the change through ParameterChanged.
 */
#include "korvia/viewer/avi/SeriesAvi.h"

#include <algorithm>

namespace korvia::viewer::avi {

SeriesAviModel::SeriesAviModel(int frames, int columns, int rows, double rate) : frameCount(frames) {
    if (columns > 0 && rows > 0) width = columns, height = rows;
    // A rate below 1 counts as none stored, so 0.5 leaves the default. 12.5 is cut to 12, and 60
    // is limited to 30.
    if (rate >= 1) {
        hasStoredRate = useStoredRate = true;
        // the rate box holds whole frames per second within its range
        storedRate = std::clamp(static_cast<int>(rate), kMinRate, kMaxRate);
        framesPerSecond = storedRate;
    }
    if (Compressors().empty()) compressor = -1;
}

double SeriesAviModel::RunningTime() const { return static_cast<double>(frameCount) / std::max(framesPerSecond, 1); }

void SeriesAviModel::RateChanged() {
    framesPerSecond = std::clamp(framesPerSecond, kMinRate, kMaxRate);
    ParameterChanged();
}

void SeriesAviModel::CompressorChanged(int index) {
    compressor = ChooseCompressor(index, quality);
    ParameterChanged();
}

void SeriesAviModel::UseStoredRate(bool on) {
    // Without a stored rate the request is ignored. Switching off leaves the current frames per
    // second in place as a starting point for editing.
    useStoredRate = on && hasStoredRate;
    if (useStoredRate) framesPerSecond = storedRate;
}

std::string SeriesAviModel::QualityLabel() const { return avi::QualityLabel(quality); }

bool SeriesAviModel::Export(VolumeFrames& frames, const std::function<void(int, int)>& progress, std::string& error) {
    return WriteFrames(frames, {outputPath, frameCount, width, height, framesPerSecond, compressor, quality}, progress, error);
}

}  // namespace korvia::viewer::avi

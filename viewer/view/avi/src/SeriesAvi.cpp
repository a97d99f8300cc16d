#include "korvia/viewer/avi/SeriesAvi.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "korvia/viewer/avi/AviWriter.h"

namespace korvia::viewer::avi {

SeriesAviModel::SeriesAviModel(int frames, int columns, int rows, double rate) : frameCount(frames) {
    if (columns > 0 && rows > 0) width = columns, height = rows;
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
    compressor = index >= 0 && index < static_cast<int>(Compressors().size()) ? index : -1;
    if (compressor >= 0) quality = Compressors()[static_cast<std::size_t>(compressor)].defaultQuality / 100;
    ParameterChanged();
}

void SeriesAviModel::UseStoredRate(bool on) {
    useStoredRate = on && hasStoredRate;
    if (useStoredRate) framesPerSecond = storedRate;
}

std::string SeriesAviModel::QualityLabel() const {
    char text[16];
    std::snprintf(text, sizeof text, "%d ", quality);
    return text;
}

bool SeriesAviModel::Export(VolumeFrames& frames, const std::function<void(int, int)>& progress, std::string& error) {
    if (compressor < 0) {
        error = "no compressor";
        return false;
    }
    const Compressor& c = Compressors()[static_cast<std::size_t>(compressor)];
    const int w = RoundDownTo4(std::clamp(width, kMinWidth, kMaxWidth));
    const int h = RoundDownTo4(std::clamp(height, kMinHeight, kMaxHeight));
    AviWriter writer(outputPath, w, h, framesPerSecond, c.handler, quality * 100);
    if (!writer.IsOpen()) {
        error = writer.Error();
        return false;
    }
    std::vector<unsigned char> section(static_cast<std::size_t>(w) * h * 4);
    frames.Restart();
    for (int i = 0; i < frameCount; ++i) {
        std::fill(section.begin(), section.end(), 0);
        if (!frames.Render(section.data(), w, h)) {
            error = "frame " + std::to_string(i + 1) + " could not be drawn";
            writer.Close();
            return false;
        }
        if (!writer.AddFrame(i, section.data(), w * 4)) {
            error = writer.Error();
            writer.Close();
            return false;
        }
        frames.Advance();
        if (progress) progress(i + 1, frameCount);
    }
    if (!writer.Close()) {
        error = writer.Error();
        return false;
    }
    return true;
}

}  // namespace korvia::viewer::avi

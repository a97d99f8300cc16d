/*
 * Works out how many frames a rotation needs, keeps the settings of a rotation video, and runs the
 * frame loop that both video models export through. The models pack their settings into a
 * FrameRun, and WriteFrames then draws, writes and advances frame by frame with an AviWriter.
 * Errors come back as false plus a text.
 */
#include "korvia/viewer/avi/VolumeAvi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "korvia/viewer/avi/AviWriter.h"

namespace korvia::viewer::avi {

// A compressor is identified by its position here, and Initialize picks position 0. The default
// qualities run to 10000, while the models count to 100.
const std::vector<Compressor>& Compressors() {
    static const std::vector<Compressor> list{{"Motion JPEG", kHandlerMjpeg, 7500}, {"Uncompressed RGB", kHandlerRaw, 10000}};
    return list;
}

int RoundDownTo4(int value) { return value / 4 * 4; }

double FramesPerTurn(const Rotation& r) {
    if (r.step <= 0) return 0;
    return (r.fullRotation ? 360.0 : r.span) / r.step;
}

// Uses the unrounded frames, so 90 / 7 at 24 per second gives 0.536 seconds, not the 0.5 of 12
// whole frames.
double RunningTime(const Rotation& r, int fps, int repeats) { return FramesPerTurn(r) / std::max(1, fps) * repeats; }

// Truncates after multiplying: 3 x 90 / 7 gives 38, where truncating each turn first would give
// 36.
int FrameCount(const Rotation& r, int repeats) { return static_cast<int>(FramesPerTurn(r) * repeats); }

// Until this has run, the change methods return without effect.
void VolumeAviModel::Initialize() {
    initialized_ = true;
    framesPerSecond = std::clamp(framesPerSecond, kMinRate, kMaxRate);
    quality = 75;
    viewEnabled = false;
    compressor = Compressors().empty() ? -1 : 0;
}

double VolumeAviModel::RunningTime() const { return avi::RunningTime(rotation_, framesPerSecond, repeats); }

void VolumeAviModel::RateOrRepeatsChanged() {
    if (!initialized_) return;
    framesPerSecond = std::clamp(framesPerSecond, kMinRate, kMaxRate);
    repeats = std::clamp(repeats, kMinRepeats, kMaxRepeats);
    ParameterChanged();
}

void VolumeAviModel::SizeChanged() {
    if (!initialized_) return;
    ParameterChanged();
}

void VolumeAviModel::CompressorChanged(int index) {
    if (!initialized_) return;
    compressor = ChooseCompressor(index, quality);
    ParameterChanged();
}

std::string VolumeAviModel::QualityLabel() const { return avi::QualityLabel(quality); }

bool VolumeAviModel::Export(VolumeFrames& volume, const std::function<void(int, int)>& progress, std::string& error) {
    return WriteFrames(volume, {outputPath, FrameCount(rotation_, repeats), width, height, framesPerSecond, compressor, quality},
                       progress, error);
}

bool WriteFrames(VolumeFrames& frames, const FrameRun& run, const std::function<void(int, int)>& progress,
                 std::string& error) {
    if (run.compressor < 0 || run.compressor >= static_cast<int>(Compressors().size())) {
        error = "no compressor";
        return false;
    }
    const Compressor& c = Compressors()[static_cast<std::size_t>(run.compressor)];
    // Clamped first, then rounded down, so 257 becomes 256. The model keeps the size as entered.
    const int w = RoundDownTo4(std::clamp(run.width, VolumeAviModel::kMinWidth, VolumeAviModel::kMaxWidth));
    const int h = RoundDownTo4(std::clamp(run.height, VolumeAviModel::kMinHeight, VolumeAviModel::kMaxHeight));
    AviWriter writer(run.path, w, h, run.framesPerSecond, c.handler, run.quality * 100);
    if (!writer.IsOpen()) {
        error = writer.Error();
        return false;
    }
    std::vector<unsigned char> section(static_cast<std::size_t>(w) * h * 4);
    // Starts from the first frame, even when an earlier export left the source elsewhere.
    frames.Restart();
    for (int i = 0; i < run.count; ++i) {
        // Render may touch just some pixels, so the last frame must not show through.
        std::fill(section.begin(), section.end(), 0);
        if (!frames.Render(section.data(), w, h)) {
            error = "frame " + std::to_string(i + 1) + " could not be drawn";
            // Closing leaves the partial file on disk. The message counts frames from 1.
            writer.Close();
            return false;
        }
        if (!writer.AddFrame(i, section.data(), w * 4)) {
            error = writer.Error();
            writer.Close();
            return false;
        }
        // Advances after the frame is written, so a failure at index 5 leaves five steps made.
        frames.Advance();
        if (progress) progress(i + 1, run.count);
    }
    if (!writer.Close()) {
        error = writer.Error();
        return false;
    }
    return true;
}

std::string QualityLabel(int quality) {
    char text[16];
    std::snprintf(text, sizeof text, "%d ", quality);
    return text;
}

// Sets `quality` to the encoder's default, 7500 / 100 = 75 for the first. An index outside the
// list gives -1 and leaves it unchanged.
int ChooseCompressor(int index, int& quality) {
    if (index < 0 || index >= static_cast<int>(Compressors().size())) return -1;
    quality = Compressors()[static_cast<std::size_t>(index)].defaultQuality / 100;
    return index;
}

}  // namespace korvia::viewer::avi

// The rotating-volume video: the dialog's values and their rules, and the export that renders
// one frame per rotation step through the volume view and writes them with the AVI writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvia::viewer::avi {

// The encoders the dialog offers, in list order.
struct Compressor {
    std::string description;
    std::uint32_t handler;
    int defaultQuality;  // 0 to 10000
};
const std::vector<Compressor>& Compressors();

struct Rotation {
    double span = 360, step = 10;
    bool fullRotation = true;
};

int RoundDownTo4(int value);
double FramesPerTurn(const Rotation& rotation);
double RunningTime(const Rotation& rotation, int framesPerSecond, int repeats);
int FrameCount(const Rotation& rotation, int repeats);

// What the export asks of the volume view.
class VolumeFrames {
public:
    virtual ~VolumeFrames() = default;
    // Draws the 3-D view into a 32-bit bottom-up section of width x height; false when it cannot.
    virtual bool Render(unsigned char* pixels, int width, int height) = 0;
    virtual void Advance() = 0;  // one rotation step
    virtual void Restart() {}    // back to the first frame, before each export
};

// What both videos write: `count` frames of `frames` (restarted first) at width x height, each
// clamped to the dialogs' range and rounded down to a multiple of 4, with the encoder of index
// `compressor` in Compressors(). `progress` gets (done, total). True when the file was written.
struct FrameRun {
    std::string path;
    int count = 0, width = 256, height = 256, framesPerSecond = 24, compressor = 0, quality = 75;
};
bool WriteFrames(VolumeFrames& frames, const FrameRun& run, const std::function<void(int, int)>& progress,
                 std::string& error);
std::string QualityLabel(int quality);  // "75 "
// The encoder of index `index` (-1: none) and the quality it starts with.
int ChooseCompressor(int index, int& quality);

// The dialog's values and button states.
class VolumeAviModel {
public:
    static constexpr int kMinRate = 1, kMaxRate = 30, kMinHeight = 100, kMaxHeight = 1200, kMinWidth = 100,
                         kMaxWidth = 1600, kMinRepeats = 1, kMaxRepeats = 255;

    void SetRotation(const Rotation& rotation) { rotation_ = rotation; }
    const Rotation& GetRotation() const { return rotation_; }
    void Initialize();

    int framesPerSecond = 24, width = 256, height = 256, quality = 75, repeats = 1;
    int compressor = -1;  // index into Compressors(); -1 none
    bool createEnabled = true, viewEnabled = false;
    std::string outputPath;

    double RunningTime() const;
    // The parameter changes of the dialog.
    void RateOrRepeatsChanged();
    void SizeChanged();
    void CompressorChanged(int index);
    std::string QualityLabel() const;

    // Writes the video: true when the file was written. `progress` gets (done, total, text).
    bool Export(VolumeFrames& volume, const std::function<void(int, int)>& progress, std::string& error);
    void ExportSucceeded() { createEnabled = false, viewEnabled = true; }

private:
    void ParameterChanged() { createEnabled = true, viewEnabled = false; }
    Rotation rotation_;
    bool initialized_ = false;
};

}  // namespace korvia::viewer::avi

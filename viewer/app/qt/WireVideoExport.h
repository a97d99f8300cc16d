// Video export of the marked images (6412): one frame per marked image of the active window's
// display states, drawn as shown, written as an AVI file; a run of one multi-frame object
// offers its own stored frame rate.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FrameCommands.h"
#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer {
class CImage;
class CImageAttributes;
class CSeriesSettings;
class CTree;
}  // namespace korvia::viewer

namespace korvia::viewer::app {

class MainFrame;
class FrameServices;

using ids::kVideoExport;

struct VideoFrame {
    CImage* image = nullptr;
    CSeriesSettings* settings = nullptr;
    CImageAttributes* attributes = nullptr;
    int imageIndex = 0;
    // the numbers of its overlay text, as Export Images gives them
    int seriesIndex = 0, seriesCount = 0, imageCount = 0;
};

// The marked images of the display states a view shows, in tree order. `prepare` says whether
// an image of an MPR or fused series can be drawn (false: left out).
std::vector<VideoFrame> CollectVideoFrames(CTree& tree, const std::function<bool(int seriesType, CImage&)>& prepare);

// The frame rate a run of frames of one multi-frame object stores: Recommended Display Frame
// Rate, else Cine Rate, read from `file`; -1 when there is none or the frames are not one run.
double StoredFrameRate(const std::vector<VideoFrame>& frames, const std::function<std::string(CImage&)>& fileOf);

// The video export family's commands in the frame's registry.
void RegisterVideoExportCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app

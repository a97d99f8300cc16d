// The corner texts of a volume view: the reference image's header values beside the volume's own
// items (cropped size, resolution, projection kind).
#pragma once

#include <string>

namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::volumeview {

struct VolumeOverlayFacts {
    double size[3] = {0, 0, 0};  // cropped extent, millimetres
    bool fullResolution = false;
    bool mip = true;
    int seriesCount = 1;
    double zoom = 1.0;
    int windowWidth = 0, windowLevel = 0;
    // The plug-in's view shows no size line, and names its own projection.
    bool withSize = true;
    const char* modeText = nullptr;
};

struct VolumeOverlayTexts {
    std::string topLeft, topRight, bottomLeft;
};

VolumeOverlayTexts MakeVolumeOverlayTexts(const CImage& reference, const VolumeOverlayFacts& facts);
// Tenths of a point for a text area of the given size (after the margins), factor per thousand.
int VolumeOverlayFontSize(int width, int height, int factor);

}  // namespace korvia::viewer::volumeview

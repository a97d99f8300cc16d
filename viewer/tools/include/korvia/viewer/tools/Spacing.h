// The pixel spacing a measurement uses: for projection radiographs chosen from the header's
// Pixel Spacing, Imager Pixel Spacing, calibration type and magnification (with the "cal.",
// "det." or "unknown" mark), for other images the image's own spacing. A calibration made on the
// workstation wins over the header.
#pragma once

#include <string>

namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::tools {

struct MeasureSpacing {
    bool usable = false;          // false: measure in pixels
    double row = 0, column = 0;   // millimetres per pixel
    std::string suffix;           // empty for other images
};
MeasureSpacing ChooseSpacing(const CImage* image);
bool IsProjectionRadiograph(const CImage* image);

// The length of (x1, y1)-(x2, y2) in centimetres through hundredths of a millimetre.
double LengthInCentimetres(int x1, int y1, int x2, int y2, double rowSpacing, double columnSpacing);

}  // namespace korvia::viewer::tools

/*
 * Decides which pixel spacing a measurement uses, with a suffix telling where it comes from, and
 * turns two pixel positions into a length. Projection radiographs without a user calibration are
 * worked out from header tags; everything else takes the image's own spacing.
 */
#include "korvia/viewer/tools/Spacing.h"

#include <cmath>
#include <cstdlib>

#include "korvia/dsx/DSXHeader.h"
#include "korvia/viewer/Image.h"

namespace korvia::viewer::tools {

namespace {

constexpr const char* kMammoForPresentation = "1.2.840.10008.5.1.4.1.1.1.2";

// Trailing padding is cut because ChooseSpacing compares values as text. A value of padding alone
// counts as missing.
bool HeaderText(const CImage* image, unsigned short group, unsigned short element, std::string& text) {
    DSXHeader* header = image->GetHeader();
    if (!header) return false;
    std::string value;
    if (header->GetTagToString(DSXMakeTag(group, element), value) != DSX_HEADER_OK) return false;
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
    text = value;
    return !text.empty();
}

// "0.2\0.3" gives row 0.2 and column 0.3; without a backslash the column is 0, which ChooseSpacing
// treats as unusable.
void SplitSpacing(const std::string& text, double& row, double& column) {
    const std::size_t slash = text.find('\\');
    row = std::atof(text.substr(0, slash).c_str());
    column = slash == std::string::npos ? 0 : std::atof(text.substr(slash + 1).c_str());
}

}  // namespace

bool IsProjectionRadiograph(const CImage* image) { return image && image->IsProjectionXRay(); }

MeasureSpacing ChooseSpacing(const CImage* image) {
    MeasureSpacing s;
    if (!image) return s;
    if (!IsProjectionRadiograph(image) || image->userCalibration) {
        s.row = image->rowSpacing, s.column = image->columnSpacing;
        s.usable = s.row > 0 && s.column > 0;
        if (s.usable && image->userCalibration && IsProjectionRadiograph(image)) s.suffix = "cal.";
        return s;
    }
    std::string pixelText, imagerText, calibrationType, magnification;
    const bool pixel = HeaderText(image, 0x0028, 0x0030, pixelText);
    const bool imager = HeaderText(image, 0x0018, 0x1164, imagerText);
    const bool calibrated = HeaderText(image, 0x0028, 0x0A02, calibrationType);
    double m = 0;
    if (HeaderText(image, 0x0018, 0x1114, magnification)) m = std::atof(magnification.c_str());
    const bool magnified = m > 0 && m != 1;
    const bool mammo = image->sopClassUID == kMammoForPresentation;
    auto useImager = [&] {
        SplitSpacing(imagerText, s.row, s.column);
        // Detector spacing is divided by the magnification to get the size in the object: 0.2 at a
        // factor of 1.25 becomes 0.16.
        if (magnified) s.row /= m, s.column /= m;
        s.suffix = magnified ? "cal." : "det.";
    };
    if (pixel && imager) {
        // Equal texts mean the pixel spacing merely repeats the detector's.
        if (pixelText == imagerText || mammo) {
            useImager();
        } else {
            SplitSpacing(pixelText, s.row, s.column);
            s.suffix = "cal.";
        }
    } else if (imager) {
        useImager();
    } else if (pixel && !mammo) {
        SplitSpacing(pixelText, s.row, s.column);
        s.suffix = calibrated ? "cal." : "unknown";
    }
    s.usable = s.row > 0 && s.column > 0;
    return s;
}

// Spacings are in millimetres. Each end is cut to thousandths of a centimetre before subtracting,
// so the position matters slightly: at 0.125 mm, columns 0 to 3 give 0.037 and columns 1 to 4 give
// 0.038.
double LengthInCentimetres(int x1, int y1, int x2, int y2, double rowSpacing, double columnSpacing) {
    const double sx = columnSpacing / 10.0, sy = rowSpacing / 10.0;
    const auto hx1 = static_cast<long long>(x1 * sx * 1000), hy1 = static_cast<long long>(y1 * sy * 1000);
    const auto hx2 = static_cast<long long>(x2 * sx * 1000), hy2 = static_cast<long long>(y2 * sy * 1000);
    return std::hypot(static_cast<double>(hx2 - hx1), static_cast<double>(hy2 - hy1)) / 1000.0;
}

}  // namespace korvia::viewer::tools

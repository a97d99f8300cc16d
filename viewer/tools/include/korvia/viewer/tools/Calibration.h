// Calibration of an image's pixel spacing from one selected distance line of known length. The
// spacing lives in the image object in memory only.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::tools {

class ImageGraphics;

// The length dialog: a negative length is refused with its message and the dialog stays open.
struct CalibrationDialogModel {
    double length = 0.0;  // centimetres
    // False with `message` set when the text cannot be accepted; `length` keeps its last value
    // when the text is no number.
    bool Accept(const std::string& text, std::string& message);
};

struct CalibrationPrompts {
    std::function<bool(const std::string& text)> askYesNo;  // Yes answers true
    std::function<void(const std::string& text)> inform;
    std::function<std::optional<double>()> askLength;       // nullopt: cancelled
};

enum class CalibrationResult { Calibrated, Cleared, Refused, Cancelled };

// Calibrates `image` from the one selected distance line of its graphics and marks every label
// of the image for recomputation. The caller re-renders the image's tiles.
CalibrationResult Calibrate(CImage& image, ImageGraphics* graphics, const CalibrationPrompts& prompts);

}  // namespace korvia::viewer::tools

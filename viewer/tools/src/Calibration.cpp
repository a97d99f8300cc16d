/*
 * Sets an image's pixel spacing from one selected line and a length typed by the user. Calibrate
 * checks all preconditions before it asks for the length, and the image stays untouched until a
 * length has been given. Accept turns the dialog's text into that length.
 */
#include "korvia/viewer/tools/Calibration.h"

#include <cstdlib>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/LineTool.h"

namespace korvia::viewer::tools {

bool CalibrationDialogModel::Accept(const std::string& text, std::string& message) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Text without a leading number is refused with no message, and length keeps its old value. A
    // negative number is stored before it is refused; zero is accepted and clears the calibration
    // later.
    if (end == text.c_str()) return false;
    length = v;
    if (length < 0) {
        message = ToolText(59409);
        return false;
    }
    return true;
}

CalibrationResult Calibrate(CImage& image, ImageGraphics* graphics, const CalibrationPrompts& prompts) {
    auto inform = [&](unsigned id) {
        if (prompts.inform) prompts.inform(ToolText(id));
        return CalibrationResult::Refused;
    };
    if (image.rowSpacing > 0.000001 && image.columnSpacing > 0.000001)
        if (!prompts.askYesNo || !prompts.askYesNo(ToolText(314))) return CalibrationResult::Refused;
    // One spacing is written to both directions, so pixels that are not square are refused.
    if (image.aspectVertical != image.aspectHorizontal || image.rowSpacing != image.columnSpacing) return inform(315);
    const int selected = graphics ? graphics->SelectedCount() : 0;
    if (selected == 0) return inform(316);
    if (selected > 1) return inform(317);
    CLineTool* line = nullptr;
    for (auto& g : graphics->measurements)
        if (g->selected) line = dynamic_cast<CLineTool*>(g.get());
    if (!line) return inform(318);
    if (graphics->templateCount > 0) return inform(319);
    const std::optional<double> length = prompts.askLength ? prompts.askLength() : std::nullopt;
    if (!length) return CalibrationResult::Cancelled;
    // From the line's length in pixels, so that a label read from the header's spacing (or a
    // rounded one) calibrates as exactly as a pixel label.
    const double pixels = line->GetValue();
    // A length of 5 over 100 pixels gives 5 * 10 / 100 = 0.5. A line without length gives 0, which
    // clears the calibration.
    double spacing = pixels > 0 ? *length * 10 / pixels : 0;
    CalibrationResult result = CalibrationResult::Calibrated;
    if (spacing <= 0.000001) {
        spacing = 0;
        image.SetSpacingFlag(false);
        image.userCalibration = false;
        result = CalibrationResult::Cleared;
    } else {
        image.SetSpacingFlag(true);
        image.userCalibration = true;
    }
    image.rowSpacing = image.columnSpacing = spacing;
    // Labels worked out with the old spacing no longer hold, so each measurement's label is marked
    // invalid, not just the line's.
    for (auto& g : graphics->measurements)
        if (auto* m = dynamic_cast<CMeasureTool*>(g.get())) m->labelValid = 0;
    return result;
}

}  // namespace korvia::viewer::tools

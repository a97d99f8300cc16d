// Texts shared by the item texts and the overlay painters.
#pragma once

#include <string>

namespace korvia::viewer {

// "20000115" as "2000 Jan 15"; other texts give nothing.
std::string OverlayDateText(const std::string& date);
// A text of the viewer's string table, the fallback when the table has none.
std::string OverlayResource(unsigned id, const char* fallback);
// What the image shows of its grayscale curves: the window line of the description, without the
// line that names the pipeline's stages (of no use to a reader of the image).
std::string CurveWindowText(const std::string& curveDescription);

}  // namespace korvia::viewer

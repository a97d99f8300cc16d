// Diagnostic pictures of a search: the image it saw with a shape and a marker drawn over it, as PNG.
#pragma once

#include <string>

#include "AppearanceModel.h"
#include "ChestLines.h"
#include "ModelFit.h"

namespace korvia::chestgauge {

// False when the file cannot be written. `value` is only logged by the caller: no text is drawn.
bool WriteDiagnosticPng(const std::string& path, const WorkImage& image, const Shape* shape, const Point* marker,
                        double value);

}  // namespace korvia::chestgauge

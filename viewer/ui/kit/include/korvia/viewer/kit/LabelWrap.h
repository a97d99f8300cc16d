// The wrapping of a short label drawn on a button face: lines of at most five characters,
// broken at a blank where the line has one.
#pragma once

#include <string>

namespace korvia::viewer::kit {

std::string WrapLabel(const std::string& text);

}  // namespace korvia::viewer::kit

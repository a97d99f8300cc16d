// Texts shared by the item texts and the overlay painters.
#pragma once

#include <string>

namespace korvia::viewer {

// "20000115" as "2000 Jan 15"; other texts give nothing.
std::string OverlayDateText(const std::string& date);
// A text of the viewer's string table, the fallback when the table has none.
std::string OverlayResource(unsigned id, const char* fallback);

}  // namespace korvia::viewer

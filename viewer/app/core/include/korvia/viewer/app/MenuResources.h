// The four menu bars of the viewer: 128 (frame without a document), 129 (a document's menu),
// and their limited-review twins 850 and 849.
#pragma once

#include "korvia/viewer/app/Menus.h"

namespace korvia::viewer::app {

inline constexpr int kMenuFrame = 128, kMenuDocument = 129, kMenuLimitedDocument = 849, kMenuLimitedFrame = 850;
inline constexpr unsigned kTextAppearanceMenu = 194, kTextWindowMenu = 176, kTextHelpMenu = 170,
                          kTextSwitchAppearance = 168;

// Null-free: an unknown id gives an empty menu.
Menu LoadMenuResource(int id);
MenuTexts StandardMenuTexts();

}  // namespace korvia::viewer::app

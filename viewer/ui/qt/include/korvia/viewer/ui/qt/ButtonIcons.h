// Button pictures for the Qt bars. A button whose image list holds a bitmap of the bar's size
// shows it with the mask colour transparent; no bitmaps ship, so every other button is drawn
// from its item: the item's name written into the button, with its mouse-button mark on top.
#pragma once

#include <QImage>

#include "korvia/viewer/ui/ToolBarItem.h"

namespace korvia::viewer::ui {

// The pixels as an image, the mask colour transparent; a null image when the size is wrong.
QImage ImageOfPixels(const Pixels& pixels, int width, int height);
// The drawn picture of an item: its name in as large a type as fits, black or (disabled) grey,
// then the mark of its type.
Pixels TextButtonPixels(const CToolBarItem& item, int width, int height, bool disabled);
// The bitmap when it has the size and something on it beside the mark, the drawn picture otherwise.
QImage ButtonImage(const CToolBarItem& item, const Pixels& bitmap, int width, int height, bool disabled);

}  // namespace korvia::viewer::ui

// Button pictures for the Qt bars. A button whose image list holds a bitmap of the bar's size
// shows it with the mask colour transparent; the bitmaps are the pictures of the icon theme that
// the build copies into the program's Icons folder. A button without one is drawn from its item:
// the item's name written into the button, with its mouse-button mark on top.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <filesystem>

#include "korvia/viewer/ui/ToolBarItem.h"

namespace korvia::viewer::ui {

// The pixels as an image, the mask colour transparent; a null image when the size is wrong.
QImage ImageOfPixels(const Pixels& pixels, int width, int height);
// The drawn picture of an item: its name in as large a type as fits, black or (disabled) grey,
// then the mark of its type.
Pixels TextButtonPixels(const CToolBarItem& item, int width, int height, bool disabled);
// The bitmap when it has the size and something on it beside the mark, the drawn picture otherwise.
QImage ButtonImage(const CToolBarItem& item, const Pixels& bitmap, int width, int height, bool disabled);
// Whether ButtonImage shows the bitmap (and not the item's name).
bool ShowsBitmap(const CToolBarItem& item, const Pixels& bitmap, int width, int height);

// The program's bitmap loader: the bitmap of a button is the picture <folder>/<command>.png,
// centred below the mark's rows, its soft edges blended into `ground` (the bar's colour); faded
// for the disabled bitmaps, grey for the grey ones. None where the folder has no picture.
BitmapLoader PictureLoader(std::filesystem::path folder, QColor ground);

// The words under a button's picture: its name in the caption font, broken into two lines where
// that makes it narrower; empty for an item without a name.
QString CaptionOf(const CToolBarItem& item, const QFont& font);
// The one font of every caption, from the bar's font.
QFont CaptionFont(QFont font);

}  // namespace korvia::viewer::ui

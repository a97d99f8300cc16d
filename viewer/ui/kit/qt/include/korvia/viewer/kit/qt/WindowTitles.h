// Dialog windows wide enough for their whole title: the window manager cuts a title that is
// wider than the window ("Custom Window/Level" over two spin boxes).
#pragma once

class QWidget;

namespace korvia::viewer::kit::qt {

// The width a window needs to show `title` whole beside the title bar's icon and buttons.
int TitleWidth(const QWidget& window);
// From now on every dialog window is made at least that wide when it is shown.
void InstallTitleFitter();

}  // namespace korvia::viewer::kit::qt

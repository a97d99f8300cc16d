// The context menu of a series view's right click: with two or more patients in the window's
// tree one submenu per patient, with one patient and several studies (loaded or related) the
// patient's study menu, with one study the series of that study; each with the close command
// on top. The series items are numbered 9000 + their place in the menu's series list, which
// tells the view which series a command picks. User-interface thread only.
#pragma once

#include <vector>

#include "korvia/viewer/view/ViewSelection.h"
#include "korvia/viewer/view/window/StudyMenu.h"

namespace korvia::viewer::view::window {

class SeriesWindow;

inline constexpr int kTooManySeriesCommand = 9999;

struct ViewMenu {
    MenuItem root;                   // empty items: no menu
    std::vector<MenuSeries> series;  // command 9000 + i picks series[i]
    SRTResourceManager related;      // the related studies' retrieval commands 261..311
};

// The menu of a view of `window` (null view: no current series is checked).
void BuildViewMenu(SeriesWindow& window, const SeriesView* view, ViewMenu& menu);

}  // namespace korvia::viewer::view::window

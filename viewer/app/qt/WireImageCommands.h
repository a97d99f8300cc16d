// The frame's image commands that reach outside the views: Copy (33106, Ctrl+C) puts the image of
// a selected view, with its graphics, on the clipboard; 8121 opens the grayscale curve picker;
// Delete (6352) takes the selected graphics or else the series out of the selected views; 6122
// and 6130 open the custom window/level and zoom dialogs, 6364 the print page layout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "CustomDialogs.h"
#include "FrameCommands.h"
#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::app {

class FrameServices;

using ids::kEditCopy, ids::kCurvePicker, ids::kDeleteKey, ids::kCustomWindowLevel, ids::kCustomZoom, ids::kMarkAsRead,
      ids::kPageLayout;
inline constexpr unsigned kTextCannotCopy = 880, kTextNoViewportShown = 881;

// The view the copy takes its image from: from the newest entry of the selection history back
// (staying at the oldest), the first whose view is selected, looked at 33 times at most; -1 when
// none was. `entry` gives the view index at a place of the history.
int CopySourceView(int count, const std::function<int(int place)>& entry, const std::function<bool(int view)>& selected);

// Delete over the selected views of a non-blank window, in index order, one answer for the MPR
// questions shared by all: a view whose image has selected graphics loses them; one without loses
// its series (a volume display ends). A selected MPR line that stays, or a refused deletion of the
// graphics of a view holding an MPR line, stops the command at that view.
void DeleteFromSelectedViews(view::window::SeriesWindow* window);

// Mark as Read: enabled when exactly one view of the active, non-blank window is selected, its
// current image comes from the local database and its study is not marked read yet. The command
// marks the study of each selected view read where it has no status; true when any was marked.
bool CanMarkStudyRead(view::window::SeriesWindow* window);
bool MarkSelectedStudiesRead(view::window::SeriesWindow* window);

// The selected views of the active, non-blank series window, asked afresh at each call.
SelectedViews SelectedOf(FrameServices& frame);

// The image family's commands in the frame's registry.
void RegisterImageCommands(CommandRegistry& registry, FrameServices& frame);
// False: not one of them.

}  // namespace korvia::viewer::app

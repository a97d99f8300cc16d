// The screen layout control without its widgets: the series grid of the active series window
// and the image format of its selected views, read for the dialog and changed from its preset
// buttons and typed values. A new series grid keeps the window's series in their order (through
// a stored layout) or, with presentation groups, shows the current group again. User-interface
// thread only.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <utility>

#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::view::window {

class SeriesWindow;

// The nine grids of the preset buttons, rows x columns, in button order.
inline constexpr std::array<std::pair<int, int>, 9> kGridPresets{
    {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 4}, {4, 2}, {4, 4}, {4, 6}, {4, 8}}};
// The stored arrangement a new series grid is refilled from.
inline constexpr const char* kPreLayoutChange = "PRE LAYOUT CHANGE";
// The message of a typed grid outside 1x1 .. 4x8.
inline constexpr unsigned kTextLayoutOutOfRange = 321;

// 1..9 for a preset grid, 0 for any other.
int GridPreset(int rows, int columns);

// A typed grid put into 1..4 rows and 1..8 columns; `corrected` when a value had to change.
struct TypedGrid {
    int rows = 1, columns = 1;
    bool corrected = false;
};
TypedGrid CorrectGrid(int rows, int columns);

// What the dialog shows of a window.
struct ScreenLayoutState {
    int seriesRows = 1, seriesColumns = 1, imageRows = 1, imageColumns = 1;
    int seriesPreset = 0, imagePreset = 0;  // 0: no button shows its selected state
};

// The window's grid and the tile format of its last selected view (1 x 1 and no preset when no
// view is selected). Without a window the state is left as it was.
void ReadScreenLayout(SeriesWindow* window, ScreenLayoutState& state);

// The window shows `rows` x `columns` series views. A failure to store the arrangement goes to
// `showError` and changes nothing; a failing re-layout is swallowed, the stored arrangement
// removed. Nothing happens for a missing or blank window.
void ApplySeriesGrid(SeriesWindow* window, int rows, int columns,
                     const std::function<void(const KorviaException&, const std::string& where)>& showError);
// Every selected view of the window shows `rows` x `columns` tiles; with `fromPreset` the first
// tile becomes the current one.
void ApplyImageFormat(SeriesWindow* window, int rows, int columns, bool fromPreset);

}  // namespace korvia::viewer::view::window

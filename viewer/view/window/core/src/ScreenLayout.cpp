/*
 * Reads and changes the two grids of a series window: the panes that hold series and the image
 * tiles inside a pane. ReadScreenLayout fills the state with the current values, and the two Apply
 * functions put a chosen grid into effect, ignoring a blank window. Changing the series grid
 * empties the panes and fills them again, from the current presentation group or from a layout
 * stored just before.
 */
#include "korvia/viewer/view/window/ScreenLayout.h"

#include <algorithm>

#include "korvia/viewer/view/PresentationGroups.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::view::window {

// Presets count from 1 in the order of kGridPresets; 0 means the grid is none of them.
int GridPreset(int rows, int columns) {
    for (std::size_t i = 0; i < kGridPresets.size(); ++i)
        if (kGridPresets[i] == std::pair<int, int>(rows, columns)) return static_cast<int>(i) + 1;
    return 0;
}

// Typed values are brought into the range from 1 to the pane limits, so 0 rows become 1 and
// corrected turns true.
TypedGrid CorrectGrid(int rows, int columns) {
    TypedGrid grid;
    grid.rows = std::clamp(rows, 1, kPaneRows);
    grid.columns = std::clamp(columns, 1, kPaneColumns);
    grid.corrected = grid.rows != rows || grid.columns != columns;
    return grid;
}

void ReadScreenLayout(SeriesWindow* window, ScreenLayoutState& state) {
    if (!window) return;
    state.seriesRows = window->GetRows();
    state.seriesColumns = window->GetColumns();
    state.seriesPreset = GridPreset(state.seriesRows, state.seriesColumns);
    // These values stand if no view is selected; with several selected, the last one in pane order
    // decides.
    state.imageRows = state.imageColumns = 1;
    state.imagePreset = 0;
    for (int i = 0; i < window->GetViewCount(); ++i) {
        SeriesView* view = window->GetView(i);
        if (!view || !view->IsSelected()) continue;
        state.imageRows = view->GetTileRows();
        state.imageColumns = view->GetTileColumns();
        state.imagePreset = GridPreset(state.imageRows, state.imageColumns);
    }
}

void ApplySeriesGrid(SeriesWindow* window, int rows, int columns,
                     const std::function<void(const KorviaException&, const std::string& where)>& showError) {
    if (!window || window->IsBlank()) return;
    if (window->HasPresentationGroups()) {
        try {
            window->SetSeriesFormat(rows, columns, false, true);
            for (int i = 0; i < window->GetViewCount(); ++i)
                if (SeriesView* view = window->GetView(i)) {
                    view->DetachSettings();
                    view->UpdateView();
                }
            // The views were detached above, so the group has to be shown again to fill the new
            // grid.
            window->ShowPG(window->GetPresentationGroups()->GetCurrentPG());
        } catch (const KorviaException&) {
        }
        return;
    }
    try {
        // The layout is stored before the grid changes, as the panes are refilled from it at the
        // end. If storing fails, the grid stays as it was.
        window->GetLayoutManager().StoreLayout(kPreLayoutChange, true);
    } catch (const KorviaException& e) {
        if (showError) showError(e, " --> CScreenLayout::OnApplySeries");
        return;
    }
    try {
        window->SetSeriesFormat(rows, columns, false, true);
    } catch (const KorviaException&) {
        // Without a new grid there is nothing to refill, so the stored layout is dropped again.
        window->GetLayoutManager().RemoveLayout(kPreLayoutChange);
        return;
    }
    for (int i = 0; i < window->GetViewCount(); ++i)
        if (SeriesView* view = window->GetView(i)) {
            view->DetachSettings();
            view->UpdateView();
        }
    window->RefillFromLayout(kPreLayoutChange);
}

void ApplyImageFormat(SeriesWindow* window, int rows, int columns, bool fromPreset) {
    if (!window || window->IsBlank()) return;
    for (int i = 0; i < window->GetViewCount(); ++i) {
        SeriesView* view = window->GetView(i);
        if (!view || !view->IsSelected()) continue;
        view->SetTileFormat(rows, columns);
        view->MarkDirty();
        // A preset also moves the current tile to the first one; a typed format leaves it.
        if (fromPreset) view->SetCurrentTile(0, 0);
        view->UpdateView();
    }
    window->RedrawReferenceLines();
}

}  // namespace korvia::viewer::view::window

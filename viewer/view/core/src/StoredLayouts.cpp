/*
 * Keeps named snapshots of a window's series arrangement and puts them back on request. A snapshot
 * holds the grid size and, per view, the UIDs of the series and its settings instead of pointers,
 * so a restore looks both up again and copes with series that have gone. LayoutManager maps names
 * to snapshots; taking one reads the window row by row, and restoring sets the grid first and then
 * refills the views in that same order.
 */
#include "korvia/viewer/view/StoredLayouts.h"

#include <new>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/view/PresentationGroups.h"
#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::view {

// Writes to the settings object passed in, not to a copy. With null settings settingsUID_ stays
// empty, which FindSettings answers with null.
SeriesViewInfo::SeriesViewInfo(std::string seriesUID, CSeriesSettings* settings) : seriesUID_(std::move(seriesUID)) {
    if (settings) {
        // A stored arrangement never brings a volume display back.
        settings->volumeMode = 0;
        settings->helper = nullptr;
        settingsUID_ = settings->GetUID();
    }
}

CSeriesSettings* SeriesViewInfo::FindSettings(CSeriesNode* series) const {
    if (!series || settingsUID_.empty()) return nullptr;
    return series->FindSeriesSettings(settingsUID_);
}

// Points the record at a series and its settings. If the series still has the settings recorded
// here and others are passed, their content is copied into the recorded object, which stays the
// one referred to; otherwise the passed settings are adopted. With null settings and no match the
// old settings UID is kept while the series UID still changes.
void SeriesViewInfo::Set(CSeriesNode* series, CSeriesSettings* settings) {
    if (!series) throw KorviaException("Series Node is NULL", 0, "CSeriesView_Info::Set --> pSeriesNode == NULL");
    CSeriesSettings* stored = FindSettings(series);
    if (stored && settings && stored != settings) stored->CopyFrom(*settings);
    if (!stored) stored = settings;
    if (stored) settingsUID_ = stored->GetUID();
    seriesUID_ = series->GetSeriesUID();
}

SeriesWindowInfo::SeriesWindowInfo(ViewWindow* window) : window_(window) {
    if (!window_)
        throw KorviaException("SeriesWindow is NULL.", 0,
                              "CSeriesWindow_Info::CSeriesWindow_Info --> pSeriesWindow == NULL");
    StoreLayout();
}

// Walks the grid row by row, so the view at row r and column c gets index r * columns + c. In a
// grid with 3 columns, row 1, column 2 is index 5. Restore counts in the same order, and the two
// loops must stay in step.
void SeriesWindowInfo::StoreLayout() {
    rows = window_->GetRows();
    columns = window_->GetColumns();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            SeriesView* view = window_->GetViewAt(r, c);
            if (!view)
                throw KorviaException("Series layout is invalid.", 0,
                                      "CSeriesWindow_Info::StoreLayout --> pSeriesView == NULL");
            CSeriesSettings* settings = view->GetSeriesSettings();
            // Empty views are recorded too, with an empty UID, because skipping one would shift
            // the index of every later view.
            const std::string uid = settings && settings->series ? settings->series->GetSeriesUID() : std::string();
            try {
                views_.push_back(std::make_unique<SeriesViewInfo>(uid, settings));
            } catch (const std::bad_alloc&) {
                throw KorviaException(302,
                                      "CSeriesWindow_Info::StoreLayout --> not enough memory (caught std::bad_alloc)");
            }
        }
}

void SeriesWindowInfo::Restore() {
    try {
        // The grid must have its stored size before views are looked up by row and column. If the
        // window refuses the format, the restore ends here with no view refilled; exceptions from
        // RestoreView lie outside this try and reach the caller.
        window_->SetSeriesFormat(rows, columns);
    } catch (const KorviaException&) {
        return;
    }
    unsigned index = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) RestoreView(index++, r, c);
}

// Refills one view from its record and mirrors the result into the matching viewport of the
// current presentation group, if there is one. Both end up showing the series or both are emptied.
void SeriesWindowInfo::RestoreView(unsigned index, int row, int column) {
    SeriesView* view = window_->GetViewAt(row, column);
    if (!view)
        throw KorviaException("Cannot set specified series viewport.", 0,
                              "CSeriesWindow_Info::RestoreView --> pSeriesView == NULL");
    if (index >= views_.size())
        throw KorviaException("Index exceeds vector size.", 0,
                              "CSeriesWindow_Info::RestoreView --> no such index (" + std::to_string(index) + ")");
    SeriesViewInfo& info = *views_[index];
    Viewport* viewport = nullptr;
    if (window_->HasPresentationGroups() && columns > 0)
        if (PresentationGroupManager* groups = window_->GetPresentationGroups())
            if (PresentationGroup* group = groups->GetCurrentPG(); group && group->GetScreenCount() > 0) {
                Screen* screen = group->GetScreen(0);
                // Turns the index back into a grid position: with 3 columns, index 5 gives row 1,
                // column 2. A screen with a smaller grid has no such viewport, so the pointer
                // stays null and only the view is restored.
                const int r = static_cast<int>(index) / columns, c = static_cast<int>(index) % columns;
                if (r < screen->GetRows() && c < screen->GetColumns()) viewport = screen->GetViewport(r, c);
            }
    // A series that left the window meanwhile leaves its view empty, as an empty one does.
    CSeriesNode* series = info.GetUID().empty() ? nullptr : window_->FindSeries(info.GetUID());
    CSeriesSettings* settings = series ? info.FindSettings(series) : nullptr;
    // When the recorded settings no longer exist, the series is shown with its current ones
    // instead of leaving the view empty.
    if (series && !settings) settings = series->GetCurrentSeriesSettings();
    if (series && settings) {
        view->Initialize(settings, false, window_->HasPresentationGroups() ? 1 : 0);
        // Reads the settings back from the view after Initialize, so the viewport gets what the
        // view really holds.
        if (viewport) viewport->SetSeries(series, view->GetSeriesSettings());
        return;
    }
    view->DetachSettings();
    if (viewport) viewport->SetSeries(nullptr, nullptr);
    view->UpdateView();
}

SeriesViewInfo* SeriesWindowInfo::GetSeriesViewInfoAt(unsigned index) {
    if (index >= views_.size())
        throw KorviaException(
            "Index exceeds vector size.", 0,
            "CSeriesWindow_Info::GetSeriesViewInfoAt --> no such index (" + std::to_string(index) + ")");
    return views_[index].get();
}

// Returns the first match in row order, so a series shown in two views yields the earlier one, and
// an empty UID finds the first empty view. The pointer belongs to this object and dies with it.
SeriesViewInfo* SeriesWindowInfo::FindSeriesViewInfo(const std::string& uid) {
    for (auto& v : views_)
        if (v->GetUID() == uid) return v.get();
    return nullptr;
}

LayoutManager::LayoutManager(ViewWindow* window) : window_(window) {
    if (!window_)
        throw KorviaException("SeriesWindow is NULL.", 0, "CLayoutManager::CLayoutManager --> pSeriesWindow == NULL");
}

void LayoutManager::StoreLayout(const std::string& name, bool replace) {
    if (name.empty())
        throw KorviaException(303, "CLayoutManager::StoreLayout --> Layout name is empty (strLayoutName)");
    if (layouts_.count(name)) {
        if (!replace) throw KorviaException(304, "CLayoutManager::StoreLayout --> bReplace == false");
        layouts_.erase(name);
    }
    layouts_[name] = std::make_unique<SeriesWindowInfo>(window_);
}

// An exception from Restore skips the removal, so the layout stays stored.
void LayoutManager::RestoreLayout(const std::string& name, bool remove) {
    auto it = layouts_.find(name);
    if (it == layouts_.end())
        throw KorviaException(305, "CLayoutManager::RestoreLayout --> name not found (" + name + ")");
    it->second->Restore();
    if (remove) RemoveLayout(name);
}

SeriesWindowInfo* LayoutManager::GetLayout(const std::string& name) {
    auto it = layouts_.find(name);
    return it == layouts_.end() ? nullptr : it->second.get();
}

}  // namespace korvia::viewer::view

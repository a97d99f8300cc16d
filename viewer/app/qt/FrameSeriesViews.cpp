/*
 * Presents the panes of a series window to the shell through the SeriesView interface and brings
 * newly arrived series and images into them. One adapter per pane is built with the object and
 * forwards to the view of that pane, translating series nodes into the interface objects of the
 * document's tree. Lookups by index or selection hand out these adapters, which stay owned here.
 * The update methods work on the window's model directly and repaint or refresh what they changed.
 */
#include "FrameSeriesViews.h"

#include <algorithm>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/app/ModelTree.h"
#include "korvia/sitebase/Log.h"

namespace korvia::viewer::app {

// One view as the shell's interface: its series as the document tree's node interface.
class ChildViews::Adapter final : public contracts::SeriesView {
public:
    Adapter(view::SeriesView& view, view::window::qt::SeriesWindowFrame& window) : view_(view), window_(window) {}

    // Null when the window has no document, the document has no tree, or the pane shows no series.
    // The document is asked on each call, so a changed one is picked up.
    contracts::SeriesRef* GetSeries() override {
        ModelStudyTree* tree = window_.Document() ? window_.Document()->GetModelTree() : nullptr;
        CSeriesNode* series = view_.GetSeries();
        return tree && series ? tree->Ref(series) : nullptr;
    }
    void PreloadImages() override { view_.PreloadImages(); }
    // Any nonzero value becomes true: 1 and 2 have the same effect.
    void RefreshSeries(int how) override { view_.RefreshSeries(how != 0); }
    bool IsVolumeMode() const override { return view_.IsVolumeMode(); }
    std::string GetModality() const override { return view_.GetModality(); }

    view::SeriesView& View() { return view_; }

private:
    // Plain references: the view and the window must outlive the adapter.
    view::SeriesView& view_;
    view::window::qt::SeriesWindowFrame& window_;
};

// Each pane index below kPanes must have a view in the model, since the result of GetView is
// dereferenced at once.
ChildViews::ChildViews(view::window::qt::SeriesWindowFrame& window) : window_(window) {
    for (int i = 0; i < view::window::kPanes; ++i)
        views_[static_cast<std::size_t>(i)] = std::make_unique<Adapter>(*window.Model().GetView(i), window);
}

// Defined here because Adapter is a complete type only in this file, and destroying the
// unique_ptrs needs that.
ChildViews::~ChildViews() = default;

contracts::SeriesView* ChildViews::View(int index) {
    // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
    if (index < 0 || index >= Count()) return nullptr;
    return views_[static_cast<std::size_t>(index)].get();
}

// Walks the selection from its last entry back and returns the first one whose pane is still
// selected. With entries A, B and B's pane no longer selected, the result is A's pane.
contracts::SeriesView* ChildViews::LastSelected() {
    view::window::SeriesWindow& model = window_.Model();
    const std::vector<CSeriesSettings*>& selection = model.Selection();
    for (auto it = selection.rbegin(); it != selection.rend(); ++it)
        for (auto& v : views_)
            if (v->View().IsSelected() && v->View().GetSeriesSettings() == *it) return v.get();
    // Reached when no selected pane matches an entry of the list; the first selected pane in index
    // order is taken then.
    for (auto& v : views_)
        if (v->View().IsSelected()) return v.get();
    return nullptr;
}

// Searches the whole tree for the node whose Ref is this very pointer, so it relies on the tree
// returning the same object for a node each time. A series that is not in the tree changes
// nothing.
void ChildViews::ShowNewSeries(contracts::SeriesRef* series) {
    ModelStudyTree* tree = window_.Document() ? window_.Document()->GetModelTree() : nullptr;
    if (!tree || !series) return;
    // the node behind the interface object the tree made for it
    CTree& model = tree->Model();
    for (int p = 0; p < model.GetPatientCount(); ++p)
        for (int s = 0; s < model.GetStudyCount(p); ++s)
            for (int se = 0; se < model.GetSeriesCount(p, s); ++se)
                if (CSeriesNode* node = model.GetSeries(p, s, se); node && tree->Ref(node) == series) {
                    window_.Model().ShowSeriesInFirstEmptyPane(node);
                    window_.Model().LeaveBlank();
                    window_.Repaint();
                    return;
                }
}

void ChildViews::UpdateAfterNewSeries() {
    view::window::SeriesWindow& model = window_.Model();
    if (model.HasPresentationGroups()) return;  // the protocol's layout stays as it is
    ModelStudyTree* tree = window_.Document() ? window_.Document()->GetModelTree() : nullptr;
    if (!tree) return;
    // The stored series of the visible studies that no pane shows yet: the grid grows for them
    // and they go into its empty panes; what the panes show already stays as it is.
    std::vector<CSeriesNode*> shown, missing;
    // Collected before anything is placed, as both the search for missing series and the new grid
    // size are based on it.
    model.CollectShownSeries(shown);
    CTree& t = tree->Model();
    for (int p = 0; p < t.GetPatientCount(); ++p)
        for (int s = 0; s < t.GetStudyCount(p); ++s) {
            CStudyNode* study = t.GetStudy(p, s);
            if (!study || !study->IsVisible()) continue;
            for (int se = 0; se < study->GetSeriesCount(); ++se)
                if (CSeriesNode* series = study->GetSeries(se);
                    series && series->GetSeriesType() == CSeriesNode::SERIES_DICOM &&
                    std::find(shown.begin(), shown.end(), series) == shown.end())
                    missing.push_back(series);
        }
    // With nothing to add, the grid is not touched and no repaint happens.
    if (missing.empty()) return;
    int empty = 0;
    for (int r = 0; r < model.GetRows(); ++r)
        for (int c = 0; c < model.GetColumns(); ++c)
            if (view::SeriesView* v = model.GetViewAt(r, c); v && !v->GetSeriesSettings()) ++empty;
    // The grid changes only when the empty panes do not suffice. With 3 series shown, 1 pane empty
    // and 2 missing, 1 < 2 asks for a format for 5 series; with 1 missing the grid stays.
    if (empty < static_cast<int>(missing.size()))
        model.SetFormatForSeriesCount(static_cast<int>(shown.size() + missing.size()), false);
    // Must follow the format change, which provides the empty panes these series go into.
    for (CSeriesNode* series : missing) model.ShowSeriesInFirstEmptyPane(series);
    model.LeaveBlank();
    window_.LayOutPanes();
    model.UpdateThumbnailMarks();
    model.UpdateModalityToolbars();
    window_.Repaint();
}

void ChildViews::UpdateStudyAfterNewImages(const std::string& studyUID) {
    view::window::SeriesWindow& model = window_.Model();
    // Key images are loaded before the views are refreshed. A failed load is logged and does not
    // stop the refresh below.
    if (view::window::KeyImageManager* keys = model.Host().KeyImages(); keys && keys->IsConnected()) {
        try {
            keys->Load(studyUID);
        } catch (const KorviaException& e) {
            sitebase::Log("CSeriesWindow::UpdateStudyAfterNewImages --> " + e.GetMessage(), sitebase::MISC);
        }
    }
    for (auto& v : views_) {
        view::SeriesView& view = v->View();
        CSeriesNode* series = view.GetSeries();
        CStudyNode* study = series ? series->GetParent() : nullptr;
        // Empty panes and panes of other studies are passed over; several panes showing the same
        // study are all refreshed.
        if (!study || study->GetStudyUID() != studyUID) continue;
        view.MarkDirty();
        view.UpdateView();
    }
}

}  // namespace korvia::viewer::app

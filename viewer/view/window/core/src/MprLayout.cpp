// The MPR tool of the selected view: the view's series in the first pane, the two or three series
// of its default MPR lines in the next ones; used again, the layout from before comes back.
#include <vector>

#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::view::window {

namespace {

// A check that fails with the text the user is shown (empty: nothing shown).
struct MprToolStop {
    std::string message;
};

// An image without a graphics entry, or with one whose two lists are both empty, does not count.
// The search ends at the first image that holds something.
bool HoldsGraphics(SeriesView& v) {
    for (int i = 0; i < v.GetImageCount(); ++i)
        if (const tools::ImageGraphics* g = tools::FindGraphics(v.GetImageAttributes(i)); g && (!g->measurements.empty() || !g->annotations.empty()))
            return true;
    return false;
}

}  // namespace

// The name follows the group shown now, so each group has its own stored layout: group number 3
// gives "AUTO_MPR_3", and a window not filled from groups gives "AUTO_MPR". A layout is found
// again only under the group it was stored for.
std::string SeriesWindow::MprToolLayoutName() {
    PresentationGroup* group = fromGroups_ ? groups_.GetCurrentPG() : nullptr;
    if (!group) return "AUTO_MPR";
    return "AUTO_MPR_" + std::to_string(group->groupNumber);
}

// The checks and changes run inside one try block, and a failed check leaves it by throwing
// MprToolStop, so the preload flags and the background work are put back on each way out of it.
// activated turns true after the last step; false with an empty text is a quiet stop, such as a
// refused deletion or a restored layout.
std::string SeriesWindow::ActivateMprTool(bool suppressOblique, bool& activated) {
    activated = false;
    std::string shown;
    host_->PauseBackgroundWork();
    // Kept in the order of views_, hidden panes included, because the end of the method gives the
    // flags back by index.
    std::vector<bool> preloading;
    for (auto& v : views_) preloading.push_back(v->IsPreloadEnabled()), v->SetPreloadEnabled(false);
    try {
        SeriesView* source = nullptr;
        int patient = -1, study = -1, series = -1, image = 0;
        // Views are visited row by row and a later fitting one replaces the earlier, so with
        // several selected the last becomes the source. One unfit selected view stops the whole
        // tool.
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < columns_; ++c) {
                SeriesView* v = GetViewAt(r, c);
                if (!v || !v->IsSelected() || !v->GetSeries()) continue;
                if (FindMPRTool(*v)) throw MprToolStop{"Cannot activate the MPR tool on a MPR generated series."};
                const CImage* current = v->GetCurrentImage();
                const std::string modality = current ? current->modality : std::string();
                if (modality != "MR" && modality != "CT" && modality != "PT")
                    throw MprToolStop{"Series must either be MR or CT for the MPR tool to function correctly."};
                if (v->GetImageCount() < 3)
                    throw MprToolStop{"Series must contain at least 3 images for MPR tool to function correctly."};
                CSeriesNode* node = v->GetSeries();
                source = v;
                patient = node->GetPatientIndex(), study = node->GetStudyIndex(), series = node->GetSeriesIndex();
                image = v->GetCurrentImageIndex();
                if (!HoldsGraphics(*v)) continue;
                bool noPrompt = false;
                if (!host_->DeleteAllGraphics(*v, noPrompt)) throw MprToolStop{};
                // the MPR lines are graphics too: a second use puts the layout from before back
                if (layouts_.GetLayout(MprToolLayoutName())) {
                    layouts_.RestoreLayout(MprToolLayoutName(), false);
                    throw MprToolStop{};
                }
            }
        if (!source) throw MprToolStop{"Cannot generate MPRs: no selected viewport!"};
        // Must come before the grid changes below; a layout already held under this name is not
        // overwritten.
        if (!layouts_.GetLayout(MprToolLayoutName())) layouts_.StoreLayout(MprToolLayoutName(), true);
        // The source and two or three new series need 3 or 4 panes: a 1x3 grid is enough without
        // the oblique series, but becomes 2x2 with it.
        if (rows_ * columns_ < (suppressOblique ? 3 : 4)) {
            SetSeriesFormat(2, 2, false, true);
            if (PresentationGroup* group = fromGroups_ ? groups_.GetCurrentPG() : nullptr) {
                ShowPG(group);
                for (int r = rows_ - 1; r >= 1; --r)
                    for (int c = columns_ - 1; c >= 1; --c) ClearViewport(r, c);
            }
        }
        SeriesView* first = GetViewAt(0, 0);
        if (source != first) first->SelectSeries(patient, study, series, image);
        first->MarkDirty();
        first->UpdateView();

        CStudyNode* studyNode = first->GetSeries() ? first->GetSeries()->GetParent() : nullptr;
        GraphicInput* input = first->MprState().input;
        if (!studyNode || !input) throw MprToolStop{};
        const int before = studyNode->GetSeriesCount();
        if (!input->CreateDefaultMPRLines(!suppressOblique)) throw MprToolStop{};
        // The first pane is views_[0], so the front flag is its own.
        first->SetPreloadEnabled(preloading.front());
        // The new series are read from index before on, which relies on the study adding them at
        // its end: with 5 series before and 8 after, they are 5, 6 and 7.
        const int made = studyNode->GetSeriesCount() - before;
        if (made != (suppressOblique ? 2 : 3)) throw MprToolStop{};
        for (int k = 0; k < 3; ++k) mprToolSeries_[k] = k < made ? studyNode->GetSeries(before + k)->GetSeriesUID() : std::string();

        // where the new series go, by the window's layout
        POINT panes[3];
        // x is the column and y the row: one row fills to the right, one column downwards, and a
        // grid takes the three panes around the first.
        if (rows_ == 1) panes[0] = {1, 0}, panes[1] = {2, 0}, panes[2] = {3, 0};
        else if (columns_ == 1) panes[0] = {0, 1}, panes[1] = {0, 2}, panes[2] = {0, 3};
        else panes[0] = {1, 0}, panes[1] = {0, 1}, panes[2] = {1, 1};
        for (int k = 0; k < made; ++k) {
            CSeriesNode* node = FindSeries(mprToolSeries_[k]);
            CSeriesSettings* current = node ? node->GetCurrentSeriesSettings() : nullptr;
            CSeriesSettings* settings = current ? node->AddCopySeriesSettings(current, true) : nullptr;
            const int column = panes[k].x, row = panes[k].y;
            // A series without copied settings, or whose place lies outside the pane limits, gets
            // no pane but stays in the study.
            if (!settings || row >= kPaneRows || column >= kPaneColumns) continue;
            ShowInPane(row * kPaneColumns + column, settings, fromGroups_ ? 1 : 0);
            BindViewport(row, column, node, settings);
        }
        first->SelectView(first, SeriesView::kSelectExclusive);
        activated = true;
    } catch (const MprToolStop& stop) {
        shown = stop.message;
    } catch (const KorviaException& e) {
        shown = e.GetMessage();
    } catch (...) {
    }
    host_->ResumeBackgroundWork();
    for (std::size_t i = 0; i < views_.size(); ++i) {
        views_[i]->SetPreloadEnabled(preloading[i]);
        views_[i]->PreloadImages();
    }
    return shown;
}

}  // namespace korvia::viewer::view::window

// The layouts that replace the current one and give it back: fusion, exploded key images,
// exploded selection. Each stores the current layout under its own name first.
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::view::window {

// Swaps the window's panes for a temporary layout and later puts the old one back. Each of the
// three modes is a switch: turning it on stores the current layout under the mode's own name
// before the format changes, then fills the new panes; turning it off restores that layout. An
// attempt given up half way removes the stored layout again. Fusion first lets the host generate
// its series and takes them out of the tree after the restore, while the two explode modes
// remember their state in a flag.
void SeriesWindow::ToggleFusion() {
    if (IsFusionShown()) {
        RestoreLayoutPostFusion();
        return;
    }
    // The generator reads the series' pixels itself: thumbnails and preloading wait meanwhile.
    host_->PauseBackgroundWork();
    try {
        FusionResult result = host_->RunFusionGenerator();
        if (result.accepted && result.base && result.overlay && result.fused) {
            SetLayoutFusion(result);
        } else {
            // Fusion series that are already in the tree are taken out whether the run was refused
            // or came back incomplete. Only an accepted run that lacks one of its three series
            // gives the user a message.
            RemoveFusionSeries();
            if (result.accepted) host_->MessageText(result.message);
        }
    } catch (const KorviaException& e) {
        RemoveFusionSeries();
        host_->ShowException(e, "CSeriesWindow::GenerateFusionSeries");
    }
    // Reached after a success, a refusal and a reported KorviaException alike, so the background
    // work paused above goes on before the views preload.
    host_->ResumeBackgroundWork();
    for (auto& v : views_) v->PreloadImages();
}

void SeriesWindow::SetLayoutFusion(const FusionResult& result) {
    layouts_.StoreLayout(kPreFusion, true);
    try {
        // One row with three columns, or four on two monitors; the loop below fills columns 0 to 2
        // in either case.
        SetSeriesFormat(1, host_->DualMonitors() ? 4 : 3, false, true);
    } catch (const KorviaException&) {
        throw KorviaException(300, "CSeriesWindow::SetLayout_Fusion --> SetSeriesFormat failed or was canceled.");
    }
    if (!result.base || !result.overlay || !result.fused)
        throw KorviaException(300, "CSeriesWindow::SetLayout_Fusion --> Not enough memory.");
    CSeriesNode* series[3] = {result.base, result.overlay, result.fused};
    for (int c = 0; c < 3; ++c) {
        CSeriesNode* s = series[c];
        // Base and overlay (c = 0 and 1) start from their first settings, the fused series from
        // its current ones. A base without settings throws at c = 0, before any pane is filled.
        CSeriesSettings* source = c < 2 ? (s->GetSeriesSettingsCount() ? s->GetSeriesSettings(0) : nullptr)
                                        : s->GetCurrentSeriesSettings();
        if (!source) throw KorviaException(300, "CSeriesWindow::SetLayout_Fusion --> Not enough memory.");
        CSeriesSettings* copy = s->AddCopySeriesSettings(source, true);
        ShowInPane(c, copy, fromGroups_ ? 1 : 0);
        BindViewport(0, c, s, copy);
    }
    // The old marks go first, so that pane 2 with the fused series is the one marked when
    // SelectMarkedViews runs.
    for (auto& v : views_)
        if (v->GetSeriesSettings()) v->GetSeriesSettings()->selected = 0;
    views_[2]->GetSeriesSettings()->selected = 1;
    SelectMarkedViews();
}

void SeriesWindow::RestoreLayoutPostFusion() {
    // Panes showing a fusion series let go of it before the restore; the renderer goes before the
    // settings.
    for (auto& v : views_)
        if (CSeriesNode* s = v->GetSeries(); s && s->GetSeriesType() == CSeriesNode::SERIES_FUSION) {
            v->ReleaseFusionRenderer();
            v->DetachSettings();
        }
    try {
        layouts_.RestoreLayout(kPreFusion, true);
        // Has to follow the restore, because it also removes the kPreFusion layout that the
        // restore reads.
        RemoveFusionSeries();
    } catch (const KorviaException& e) {
        host_->ShowException(e, "CSeriesWindow::RestoreLayout_PostFusion");
    }
}

void SeriesWindow::RemoveFusionSeries() {
    layouts_.RemoveLayout(kPreFusion);
    ForEachStudy([&](int, int, CStudyNode* study) {
        // Runs from the end because a removal moves the later series down: with fusion series at 3
        // and 4, removing 4 first leaves 3 where it was.
        for (int i = study->GetSeriesCount() - 1; i >= 0; --i)
            if (CSeriesNode* s = study->GetSeries(i); s && s->GetSeriesType() == CSeriesNode::SERIES_FUSION) {
                // Every view of the series is detached before the series leaves the study, so no
                // pane goes on showing a removed node.
                for (auto& v : views_)
                    if (v->GetSeries() == s) v->DetachSettings();
                study->RemoveSeries(i);
            }
    });
}

void SeriesWindow::ExplodeKeyImageSeries() {
    explodeKeyImages_ = !explodeKeyImages_;
    if (blank_) return;
    const char* context = "CSeriesWindow::ExplodeKeyImageSeries";
    if (!explodeKeyImages_) {
        try {
            layouts_.RestoreLayout(kPreExplodeKeyImages, true);
        } catch (const KorviaException& e) {
            layouts_.RemoveLayout(kPreExplodeKeyImages);
            host_->ShowException(e, context);
        }
        return;
    }
    // Undoes the switch: the flag goes back and the stored layout is dropped, so the next call
    // starts a new explosion instead of a restore. Until the format is set below, the panes are
    // still as they were.
    auto giveUp = [&] {
        explodeKeyImages_ = false;
        layouts_.RemoveLayout(kPreExplodeKeyImages);
    };
    try {
        layouts_.StoreLayout(kPreExplodeKeyImages, true);
    } catch (const KorviaException& e) {
        host_->ShowException(e, context);
        giveUp();
        return;
    }
    int patient = 0, study = 0;
    bool found = false;
    // Chooses the study in two passes. Pass 0 takes the first pane with valid indexes, pass 1 lets
    // a selected pane overrule it: with study 0 in the first pane and study 1 in a selected second
    // one, study 1 wins. Setting pass, r and c to their limits ends all three loops at once. If no
    // pane qualifies, patient 0 and study 0 are tried.
    for (int pass = 0; pass < 2; ++pass)
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < columns_; ++c) {
                CSeriesSettings* s = GetViewAt(r, c)->GetSeriesSettings();
                if (!s || s->GetPatientIndex() < 0 || s->GetStudyIndex() < 0) continue;
                if (pass == 0 && !found) patient = s->GetPatientIndex(), study = s->GetStudyIndex(), found = true;
                if (pass == 1 && s->selected) {
                    patient = s->GetPatientIndex(), study = s->GetStudyIndex();
                    pass = 2, r = rows_, c = columns_;
                }
            }
    CStudyNode* node = tree_ ? tree_->GetStudy(patient, study) : nullptr;
    if (node) {
        if (KeyImageManager* keys = host_->KeyImages()) {
            try {
                keys->Load(node->GetStudyUID());
            } catch (const KorviaException&) {
                // reported once a window; the series already in the tree are exploded
                OnKeyImageLoadFailed();
            } catch (const std::exception&) {
                OnKeyImageLoadFailed();
            }
        }
        // Sorted after the load, so that key-image series which have just arrived take their place
        // before they are collected below.
        node->SortSeries(true);
    }
    std::vector<CSeriesNode*> keys;
    if (node)
        for (int i = 0; i < node->GetSeriesCount(); ++i)
            if (CSeriesNode* s = node->GetSeries(i); s && s->GetSeriesType() == CSeriesNode::SERIES_KEY_IMAGES)
                keys.push_back(s);
    if (keys.empty()) {
        host_->Message(301);
        giveUp();
        return;
    }
    // The format comes first because it sets rows_ and columns_, which the filling loop runs over.
    SetFormatForSeriesCount(static_cast<int>(keys.size()), false);
    DetachViewsFromSettings();
    std::size_t k = 0;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) {
            if (k < keys.size()) {
                CSeriesNode* s = keys[k++];
                CSeriesSettings* copy = s->AddCopySeriesSettings(s->GetCurrentSeriesSettings(), true);
                // Panes are numbered with the fixed row width kPaneColumns, not with the columns
                // now shown: row 1, column 0 is pane kPaneColumns even in a layout of two columns.
                ShowInPane(r * kPaneColumns + c, copy, 0);
                BindViewport(r, c, s, copy);
            } else {
                // Panes beyond the last key-image series are emptied, and in a protocol their
                // viewports too.
                SeriesView* v = GetViewAt(r, c);
                v->DetachSettings(), v->MarkDirty(), v->UpdateView();
                ClearViewport(r, c);
            }
        }
    for (auto& v : views_)
        if (v->GetSeriesSettings()) v->GetSeriesSettings()->selected = 0;
    if (views_[0]->GetSeriesSettings()) views_[0]->GetSeriesSettings()->selected = 1;
    SelectMarkedViews();
}

void SeriesWindow::ExplodeSelectedSeries() {
    explodeSelected_ = !explodeSelected_;
    if (blank_) return;
    const char* context = "CSeriesWindow::ExplodeSelectedSeries";
    if (!explodeSelected_) {
        try {
            layouts_.RestoreLayout(kPreExplodeSelected, true);
        } catch (const KorviaException& e) {
            host_->ShowException(e, context);
        }
        return;
    }
    auto giveUp = [&] {
        explodeSelected_ = false;
        layouts_.RemoveLayout(kPreExplodeSelected);
    };
    try {
        layouts_.StoreLayout(kPreExplodeSelected, true);
    } catch (const KorviaException& e) {
        host_->ShowException(e, context);
        giveUp();
        return;
    }
    // The selection is brought up to date first; if it is empty, the first view is tried. Only
    // when that gives nothing either is the mode given up.
    if (!IsSelectionUnchanged()) SelectMarkedViews();
    if (selection_.empty()) {
        SelectFirstView(false);
        SelectMarkedViews();
    }
    if (selection_.empty()) {
        host_->Message(320);
        giveUp();
        return;
    }
    // A copy, since selection_ is a member that the format change and the detaching below may
    // alter. It is written back at the end, so the same series stay selected.
    const std::vector<CSeriesSettings*> entries = selection_;
    SetFormatForSeriesCount(static_cast<int>(entries.size()), false);
    DetachViewsFromSettings();
    std::size_t k = 0;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) {
            if (k < entries.size()) {
                CSeriesSettings* s = entries[k++];
                if (!s) continue;
                // Shows the selected settings themselves, where the key-image explosion makes a
                // copy for each pane.
                ShowInPane(r * kPaneColumns + c, s, 1);
                BindViewport(r, c, s->series, s);
                GetViewAt(r, c)->UpdateFusionViews();
            } else {
                SeriesView* v = GetViewAt(r, c);
                v->DetachSettings(), v->MarkDirty(), v->UpdateView();
                ClearViewport(r, c);
            }
        }
    selection_ = entries;
}

void SeriesWindow::RefillFromLayout(const std::string& name) {
    SeriesWindowInfo* stored = layouts_.GetLayout(name);
    if (!stored) return;
    // Collected before any pane changes. Skipped entries leave no gap: if the second of four
    // stored panes has no series any more, the third series moves up to the second pane.
    std::vector<std::pair<CSeriesNode*, CSeriesSettings*>> shown;
    for (unsigned i = 0; i < static_cast<unsigned>(stored->rows * stored->columns); ++i) {
        const SeriesViewInfo* info = stored->GetSeriesViewInfoAt(i);
        // a series that left the window meanwhile is passed over
        CSeriesNode* series = info->GetUID().empty() ? nullptr : FindSeries(info->GetUID());
        if (!series) continue;
        // The settings the layout remembers are preferred; the series' current ones stand in when
        // they are not found.
        CSeriesSettings* settings = info->FindSettings(series);
        if (!settings) settings = series->GetCurrentSeriesSettings();
        if (settings) shown.emplace_back(series, settings);
    }
    std::size_t next = 0;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) {
            SeriesView* view = GetViewAt(r, c);
            if (!view) continue;
            if (next < shown.size()) {
                view->Initialize(shown[next].second, false, fromGroups_ ? 1 : 0);
                ++next;
            } else {
                view->DetachSettings();
            }
            view->MarkDirty();
            view->UpdateView();
        }
    layouts_.RemoveLayout(name);
    RedrawReferenceLines();
}

void SeriesWindow::RedrawReferenceLines() {
    if (!ViewEnv().referenceLinesShown) return;
    // The first selected view with a series draws the lines for the window; later selected views
    // are not asked.
    for (auto& v : views_)
        if (v && v->IsSelected() && v->GetSeries()) {
            v->CreateReferenceLines(true);
            return;
        }
}

}  // namespace korvia::viewer::view::window

// Filling the panes: from the tree, from a stored layout, from presentation groups.
#include <algorithm>
#include <map>
#include <set>

#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::view::window {

namespace {
// Decides which series goes into which pane and with which settings. A full filling drops layouts,
// groups and fusion series, then either shows a presentation group or lays the tree's series out
// from the first pane; an added study first gets back the panes stored before it came. Panes and
// the current group's viewports are kept in step, so a group shown again brings back what its
// panes held. Views are detached before settings are reused or deleted, and graphics are dealt
// with before a group is reset.
constexpr const char* kSeparator = "  /  ";

// The three kinds are gathered into one list, so a single derivative of any of them is enough.
// FillPanes uses the answer to leave out an original whose derivatives stand for it.
bool HasDerived(const CStudyNode& study, const CSeriesNode& series) {
    std::vector<std::string> found;
    for (int kind : {CSeriesNode::SERIES_ECHO, CSeriesNode::SERIES_SINGLEFRAME, CSeriesNode::SERIES_MULTIFRAME})
        study.FindSeriesByType(kind, series.GetSeriesUID(), found);
    // a split series carries its source's UID: it is no derivative of itself
    return std::any_of(found.begin(), found.end(), [&](const std::string& uid) { return uid != series.GetNodeUID(); });
}

// One measurement or annotation on any image is enough. FreshSettings relies on this to keep from
// resetting settings the user has drawn on; a missing attribute list counts as no graphics.
bool SettingsHoldGraphics(CSeriesSettings* settings) {
    std::vector<CImageAttributes*>* all = settings->GetImageAttributesArray();
    if (!all) return false;
    for (CImageAttributes* attributes : *all)
        if (const tools::ImageGraphics* graphics = tools::FindGraphics(attributes))
            if (!graphics->measurements.empty() || !graphics->annotations.empty()) return true;
    return false;
}
// What a series holds of the user's: graphics, a key-image or export mark, a tool's helper.
bool HoldsUsersWork(CSeriesNode& series) {
    // A single settings object with such content spares the series; the search stops there.
    for (int i = 0; i < series.GetSeriesSettingsCount(); ++i) {
        CSeriesSettings* settings = series.GetSeriesSettings(i);
        if (settings->helper || SettingsHoldGraphics(settings)) return true;
        if (std::vector<CImageAttributes*>* all = settings->GetImageAttributesArray())
            for (const CImageAttributes* attributes : *all)
                if (attributes && (!attributes->keyImageText.empty() || attributes->marked)) return true;
    }
    return false;
}
}  // namespace

// Writes a pane change into the current group's first screen, from which ShowPG reads it back.
// Outside a protocol nothing happens. A pane outside the screen is passed over: with a screen of 1
// x 2, column 2 of a fusion layout is not recorded.
void SeriesWindow::BindViewport(int row, int column, CSeriesNode* series, CSeriesSettings* settings) {
    if (!fromGroups_) return;
    PresentationGroup* group = groups_.GetCurrentPG();
    if (!group || group->GetScreenCount() == 0) return;
    Screen* screen = group->GetScreen(0);
    if (row < screen->GetRows() && column < screen->GetColumns())
        screen->GetViewport(row, column)->SetSeries(series, settings);
}

void SeriesWindow::ClearViewport(int row, int column) { BindViewport(row, column, nullptr, nullptr); }

// The window stops being blank only when a series really arrives; null settings leave blank_ as it
// was.
void SeriesWindow::ShowInPane(int pane, CSeriesSettings* settings, int mode) {
    SeriesView* view = GetView(pane);
    view->Initialize(settings, false, mode);
    if (settings && settings->series) blank_ = false;
}

// Sets the window up anew, or adds a study when addedStudy is set. The order matters: the old
// layout is stored while the views still hold their settings, then groups and views let go, then
// the panes are filled, and only at the end are unused display sets deleted.
void SeriesWindow::Initialize(bool addedStudy, bool fromGroups, int addMode, int groupIndex,
                              const PresentationGroupManager* documentGroups) {
    if (fromGroups || !addedStudy) selection_.clear();
    if (!addedStudy) {
        layouts_.RemoveAllLayouts();
        RemoveFusionSeries();
        explodeSelected_ = explodeKeyImages_ = false;
        allViewed_ = false;
    } else if (!fromGroups) {
        try {
            // FillPanes puts this layout back before it places the new study's series. If storing
            // fails, the name is removed and the panes are filled from the tree alone.
            layouts_.StoreLayout(kPreAddToWindow, true);
        } catch (const KorviaException&) {
            layouts_.RemoveLayout(kPreAddToWindow);
        }
    }
    viewedGroups_.clear();
    groups_.RemoveAllPGs();
    fromGroups_ = fromGroups;
    std::string caption;
    DetachViewsFromSettings();
    ForEachStudy([](int, int, CStudyNode* study) { study->SortSeries(false); });

    if (fromGroups) {
        // Every series starts from a copy of its first settings as its current ones.
        std::map<const CSeriesNode*, CSeriesSettings*> fresh;
        ForEachStudy([&](int p, int s, CStudyNode* study) {
            caption += (caption.empty() ? "" : kSeparator) + FormatStudyCaption(p, s);
            for (int i = 0; i < study->GetSeriesCount(); ++i) {
                CSeriesNode* series = study->GetSeries(i);
                if (!series || series->GetSeriesSettingsCount() == 0) continue;
                // the earlier copy only while it is still the series' current settings
                auto earlier = freshSettings_.find(series);
                // Reuse needs a full filling and a copy that is still the series' current
                // settings; once other settings have become current, a new copy is made.
                const bool reuse = !addedStudy && earlier != freshSettings_.end() &&
                                   series->GetCurrentSeriesSettings() == earlier->second;
                if (CSeriesSettings* copy = FreshSettings(series, reuse)) {
                    copy->ReleaseHelper();
                    series->SetCurrentSeriesSettings(copy);
                    fresh[series] = copy;
                }
            }
        });
        // Replaced as a whole after the loop, since the loop still looks up the earlier copies.
        // Series that are gone drop out this way.
        freshSettings_ = std::move(fresh);
        try {
            // The groups keep the document's order, which ResetPG needs: it looks up the original
            // by the current group's index.
            if (documentGroups)
                for (int i = 0; i < documentGroups->GetPGCount(); ++i)
                    groups_.AddNewPG(const_cast<PresentationGroupManager*>(documentGroups)->GetPG(i));
            UpdateModalityToolbars();
            SelectFirstView(true);
            PresentationGroup* group = nullptr;
            if (groups_.GetPGCount() > 0) {
                // A negative or too large index means group 0: with three groups, 7 becomes 0.
                // Only exactly -1 also allows empty groups to be skipped. Without any group ShowPG
                // gets null and throws, and the handler below reports it; the caption then stays
                // as it was.
                int index = groupIndex >= 0 ? groupIndex : 0;
                if (index >= groups_.GetPGCount()) index = 0;
                groups_.SetPG(index);
                group = groups_.GetPG(index);
                if (groupIndex == -1 && host_->SkipEmptyLayouts())
                    while (group && group->IsEmpty()) group = groups_.NextPG();
            }
            ShowPG(group);
            if (caption != caption_) host_->SetCaption(caption);
            caption_ = caption;
            ScheduleThumbnailUpdate({}, 400);
        } catch (const KorviaException& e) {
            host_->ShowException(e, "CSeriesWindow::Initialize");
        }
    } else {
        if (!addedStudy) {
            // FillPanes takes its capacity from rows_ and columns_, so after this 1 x 1 format a
            // full filling places one series. blank_ is set afterwards and cleared again by the
            // first series shown.
            SetSeriesFormat(1, 1, false, true);
            blank_ = true;
        }
        FillPanes(addMode == 1, kPreAddToWindow, !addedStudy);
        // no layout of a protocol is shown any more
        if (!addedStudy) UpdateStatusBarPanes();
    }
    for (auto& v : views_) {
        v->MarkDirty();
        v->PreloadImages();
    }
    // Also covers the ways on which FillPanes did not use the layout up, so a later call does not
    // find it.
    layouts_.RemoveLayout(kPreAddToWindow);
    if (!addedStudy) {
        // The display sets of earlier protocols: nothing of the window shows them after a full
        // filling, so those that hold nothing of the user's go, and applying protocol after
        // protocol keeps no more than one protocol's display sets.
        ForEachStudy([](int, int, CStudyNode* study) { study->DeleteSetAsideDisplaySets(HoldsUsersWork); });
    }
}

// The series must have at least one settings object, as the first is the pattern; both callers
// check that. The result can be null, which they check as well.
CSeriesSettings* SeriesWindow::FreshSettings(CSeriesNode* series, bool reuse) {
    CSeriesSettings* first = series->GetSeriesSettings(0);
    auto earlier = freshSettings_.find(series);
    CSeriesSettings* mine = earlier != freshSettings_.end() ? earlier->second : nullptr;
    // The order of the tests matters: mine is only a remembered pointer, and its members are read
    // only after the series has confirmed that it still lists it. The first settings are never
    // reset from themselves.
    if (reuse && mine && mine != first && series->IndexOfSeriesSettings(mine) >= 0 && !mine->helper &&
        mine->copyAlways == 0 && !SettingsHoldGraphics(mine)) {
        // The copy this window made at its last full filling, which nothing shows now (views,
        // layouts and groups were let go) and that holds no graphics: made new again in place,
        // so that laying the window out again and again does not add a copy each time.
        mine->ResetFrom(*first);
        return mine;
    }
    return series->AddCopySeriesSettings(first, false);
}

// Not a full filling: copies are made new and not remembered in freshSettings_.
void SeriesWindow::AddSeriesToWindow(bool addMode, const std::string& layoutName) { FillPanes(addMode, layoutName, false); }

// Fills free panes row by row, first from the stored layout if there is one, then from the tree.
// With fresh set, the copies of the last full filling may be reused, so the caller must have
// detached the views and dropped layouts and groups before.
void SeriesWindow::FillPanes(bool addMode, const std::string& layoutName, bool fresh) {
    if (fresh) {
        // what the last full filling made of series that are gone is forgotten
        std::map<const CSeriesNode*, CSeriesSettings*> listed;
        ForEachStudy([&](int, int, CStudyNode* study) {
            for (int i = 0; i < study->GetSeriesCount(); ++i) {
                auto found = freshSettings_.find(study->GetSeries(i));
                if (found != freshSettings_.end()) listed.insert(*found);
            }
        });
        freshSettings_ = std::move(listed);
    }
    const int capacity = rows_ * columns_;
    int placed = 0, row = 0, column = 0;
    std::set<std::string> shown;
    std::string caption, lastStudy;
    // Moves on to the next pane. With two columns the places run (0,0), (0,1), (1,0), and placed
    // is compared with the capacity.
    auto advance = [&] {
        ++placed;
        if (++column >= columns_) column = 0, ++row;
    };
    UpdateModalityToolbars();
    try {
        if (SeriesWindowInfo* stored = layouts_.GetLayout(layoutName)) {
            const int entries = stored->rows * stored->columns;
            for (int i = 0; i < entries && placed < capacity; ++i) {
                SeriesViewInfo* info = stored->GetSeriesViewInfoAt(static_cast<unsigned>(i));
                // An entry without a series, or whose series has left the tree, takes no pane; the
                // next entry moves up into it.
                if (info->GetUID().empty() || !FindStudySeries(info->GetUID())) continue;
                try {
                    stored->RestoreView(static_cast<unsigned>(i), row, column);
                    if (GetViewAt(row, column)->GetSeries()) blank_ = false;
                } catch (const KorviaException&) {
                    // No advance here: the pane that failed is offered to the next entry.
                    continue;
                }
                // Remembered so that the pass over the tree does not show a restored series a
                // second time.
                shown.insert(info->GetUID());
                advance();
            }
            layouts_.RemoveLayout(layoutName);
        }
        prefs::CUserProfile& profile = prefs::TheUserProfile();
        bool full = placed >= capacity;
        ForEachStudy([&](int p, int s, CStudyNode* study) {
            // Comes before the test for full panes, so the caption names every study, even those
            // that got no pane or are not visible.
            caption += (caption.empty() ? "" : kSeparator) + FormatStudyCaption(p, s);
            if (full || !study->IsVisible()) return;
            for (int i = 0; i < study->GetSeriesCount() && !full; ++i) {
                CSeriesNode* series = study->GetSeries(i);
                if (!series || row >= rows_) break;
                const std::string modality = series->GetModality();
                const bool dicom = dynamic_cast<DICOMSeries*>(series) != nullptr;
                if (dicom && modality == "MR" && profile.GetModalityIntPref("MR", kPrefSeparateEchoes, 1) != 0) {
                    std::vector<std::string> echoes;
                    study->FindSeriesByType(CSeriesNode::SERIES_ECHO, series->GetSeriesUID(), echoes);
                    if (!echoes.empty()) continue;
                }
                // Only the plain series gives way to its multiframe series. The type test matters
                // because a split series carries its source's UID and would otherwise find itself
                // and be left out too.
                if (dicom && series->GetSeriesType() == CSeriesNode::SERIES_DICOM && modality == "US" &&
                    profile.GetModalityIntPref("US", kPrefKeepOriginal, 0) != kPrefKeepOriginal) {
                    std::vector<std::string> frames;
                    study->FindSeriesByType(CSeriesNode::SERIES_MULTIFRAME, series->GetSeriesUID(), frames);
                    if (!frames.empty()) continue;
                }
                if (HasDerived(*study, *series) &&
                    profile.GetModalityIntPref(modality, kPrefKeepOriginal, kPrefKeepOriginal) != kPrefKeepOriginal)
                    continue;
                if (shown.count(series->GetNodeUID())) continue;
                // FreshSettings reads the first settings without a check, so a series without any
                // stops here.
                if (series->GetSeriesSettingsCount() == 0) continue;
                CSeriesSettings* copy = FreshSettings(series, fresh);
                shown.insert(series->GetNodeUID());
                if (!copy) continue;
                // Only a full filling remembers its copy, for the next full filling to make new
                // again in place.
                if (fresh) freshSettings_[series] = copy;
                ShowInPane(row * kPaneColumns + column, copy, addMode ? 1 : 0);
                // Ends up as the study of the last series placed; the thumbnail update below is
                // given its UID.
                if (CSeriesNode* s2 = GetViewAt(row, column)->GetSeries(); s2 && s2->GetParent())
                    lastStudy = s2->GetParent()->GetStudyUID();
                advance();
                full = placed >= capacity;
            }
        });
    } catch (const std::runtime_error&) {
        // A failure that gets this far asks the host to close the window. Caption, selection and
        // thumbnails are left alone.
        host_->PostClose();
        return;
    }
    if (caption != caption_) host_->SetCaption(caption);
    caption_ = caption;
    captionSet_ = true;
    // A selection that still holds is kept, for instance when a study is added; otherwise the
    // first view is selected.
    if (!(IsSelectionUnchanged() && !selection_.empty())) {
        SelectFirstView(false);
        SelectMarkedViews();
    }
    ScheduleThumbnailUpdate(lastStudy, 400);
}

// Shows the group's first screen in the panes. Null or a group without screens throws, so callers
// need a handler; outside a protocol the call does nothing.
void SeriesWindow::ShowPG(PresentationGroup* group) {
    if (!fromGroups_) return;
    if (!group) throw KorviaException(248, "CSeriesWindow::ShowPG --> pPG == NULL");
    if (group->GetScreenCount() == 0) throw KorviaException(248, "CSeriesWindow::ShowPG --> pScreen == NULL");
    Screen* screen = group->GetScreen(0);
    UpdateStatusBarPanes();
    // Cut to the panes the window has; viewports beyond that are not shown.
    const int rows = std::min(screen->GetRows(), kPaneRows), columns = std::min(screen->GetColumns(), kPaneColumns);
    // The block is laid out without touching the group's screen: its other viewports stay as
    // the protocol made them.
    const bool saved = fromGroups_;
    // While this is false BindViewport returns at once, so panes cleared during the format change
    // do not clear the group's viewports.
    fromGroups_ = false;
    SetSeriesFormat(rows, columns, false, false);
    fromGroups_ = saved;
    // All views lose their old viewport, also those outside the new block, which the loop below
    // does not reach.
    for (auto& v : views_) v->SetViewport(nullptr);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            SeriesView* view = GetViewAt(r, c);
            try {
                Viewport* viewport = screen->GetViewport(r, c);
                view->SetViewport(viewport);
                CSeriesNode* series = viewport->GetSeries();
                if (!series || series->GetImageCount() == 0) {
                    view->DetachSettings();
                    view->UpdateView();
                    continue;
                }
                CSeriesSettings* settings = viewport->settingsInUse;
                // On the first showing the viewport gets its own copy of the current settings.
                // Later showings find settingsInUse and show the same settings, so what was
                // changed in them is still there.
                if (!settings) {
                    viewport->SetSeries(series, series->AddCopySeriesSettings(series->GetCurrentSeriesSettings(), false));
                    settings = viewport->settingsInUse;
                }
                ShowInPane(r * kPaneColumns + c, settings, 1);
            } catch (const KorviaException&) {
            }
        }
    SelectMarkedViews();
    viewedGroups_.insert(group);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) GetViewAt(r, c)->MarkDirty();
    RedrawReferenceLines();
}

void SeriesWindow::ResetPG(const PresentationGroupManager* documentGroups) {
    if (!fromGroups_) return;
    // Graphics go first, while the views still show them; a false answer stops the reset with the
    // group unchanged.
    if (!DeleteGraphicsInPGs(true)) return;
    PresentationGroup* current = groups_.GetCurrentPG();
    if (!current) throw KorviaException(261, "CSeriesWindow::ResetPG --> pCurPG == NULL");
    // Taken from the same position in the document's groups. Its content is then assigned into the
    // window's group, so pointers to that group, such as those in viewedGroups_, stay valid.
    auto* original = documentGroups ? const_cast<PresentationGroupManager*>(documentGroups)->GetPG(groups_.GetCurrentIndex())
                                    : nullptr;
    if (!original) throw KorviaException(261, "CSeriesWindow::ResetPG --> pOriginalPG == NULL");
    *current = *original;
    ShowPG(current);
    SelectFirstView(false);
    SelectMarkedViews();
    layouts_.RemoveAllLayouts();
    RemoveFusionSeries();
    // The stored layouts are gone, so a flag left set would make the next toggle look for a layout
    // to restore that no longer exists.
    explodeSelected_ = explodeKeyImages_ = false;
}

// Null settings are accepted and hold no tool, so an empty viewport can be passed as it is.
bool HasMPRTool(CSeriesSettings* settings) {
    std::vector<CImageAttributes*>* all = settings ? settings->GetImageAttributesArray() : nullptr;
    if (!all) return false;
    for (CImageAttributes* attributes : *all)
        if (const tools::ImageGraphics* graphics = tools::FindGraphics(attributes))
            for (const auto& g : graphics->measurements)
                if (g && g->GetKind() == tools::kKindMPRLine) return true;
    return false;
}

// Empties the measurements and annotations of all the view's images without asking. It does not
// mark the view dirty; redrawing is left to the caller.
void DeleteGraphicsOf(SeriesView& view) {
    std::vector<CImageAttributes*>* all = view.GetSeriesSettings() ? view.GetSeriesSettings()->GetImageAttributesArray() : nullptr;
    if (!all) return;
    for (CImageAttributes* attributes : *all)
        if (tools::ImageGraphics* graphics = tools::FindGraphics(attributes)) {
            // MPR lines belong to their store: the list only lets them go.
            for (auto& g : graphics->measurements)
                if (g && g->GetKind() == tools::kKindMPRLine) (void)g.release();
            // Clearing destroys the measurements still owned here; the released MPR entries are
            // null by now.
            graphics->measurements.clear(), graphics->annotations.clear();
        }
}

// The first view that answers false ends the round, and the views after it are not asked. Views
// without settings are passed over.
bool SeriesWindow::DeleteAllViewGraphics() {
    for (auto& v : views_) {
        if (!v->GetSeriesSettings()) continue;
        bool noPrompt = false;  // each view asks its own questions
        if (!host_->DeleteAllGraphics(*v, noPrompt)) return false;
    }
    return true;
}

// Closing or resetting throws the layouts away: their graphics go first, and the user decides
// about the MPR series their MPR tools made. In a protocol, only the viewed groups that hold an
// MPR tool are shown again for it.
bool SeriesWindow::DeleteGraphicsInPGs(bool currentLayoutOnly) {
    if (!fromGroups_ || currentLayoutOnly) return DeleteAllViewGraphics();
    for (int i = 0; i < groups_.GetPGCount(); ++i) {
        PresentationGroup* group = groups_.GetPG(i);
        if (!group || !IsGroupViewed(group) || group->GetScreenCount() == 0) continue;
        bool mpr = false;
        for (int k = 0; k < group->GetScreenCount() && !mpr; ++k) {
            Screen* screen = group->GetScreen(k);
            for (int r = 0; r < screen->GetRows() && !mpr; ++r)
                for (int c = 0; c < screen->GetColumns() && !mpr; ++c)
                    if (Viewport* viewport = screen->GetViewport(r, c)) mpr = HasMPRTool(viewport->settingsInUse);
        }
        if (!mpr) continue;
        // Deleting works on the views, so the group has to be in the panes first. With groups 0
        // and 2 viewed and an MPR tool only in 2, only group 2 is shown again, and it stays
        // current afterwards.
        groups_.SetPG(i);
        ShowPG(group);
        if (!DeleteAllViewGraphics()) return false;
    }
    return true;
}

void SeriesWindow::UpdateModalityToolbars() {
    std::set<std::string> texts;
    ForEachStudy([&](int, int, CStudyNode* study) {
        // Previous studies do not count. The set merges equal texts, so five MR series and an MR
        // study give one entry.
        if (study->IsPrevious()) return;
        if (!study->GetModality().empty()) texts.insert(study->GetModality());
        for (int i = 0; i < study->GetSeriesCount(); ++i)
            if (auto* s = dynamic_cast<DICOMSeries*>(study->GetSeries(i)); s && !s->GetModality().empty())
                texts.insert(s->GetModality());
    });
    const ModalityFlags flags = MakeModalityFlags(texts);
    // The buttons are told only when the flags differ from the last ones, the state on every call.
    if (flags != modalities_) {
        modalities_ = flags;
        host_->ModalityButtons(flags);
    }
    host_->ModalityState(flags);
}

}  // namespace korvia::viewer::view::window

/*
 * Manages the panes of one viewer window: which are visible, what each shows, which are selected
 * and how the window closes. The views have fixed places in the largest grid, and the current rows
 * and columns mark the visible block at its top left. Content reaches a pane as series settings,
 * directly or through the viewports of the current presentation group's first screen. Messages,
 * timers and other windows are reached through the host. Closing has two parts: OnClose asks and
 * may refuse, while DestroyWindow notifies the data sources and the study library and leaves the
 * window list.
 */
#include "korvia/viewer/view/window/SeriesWindow.h"

#include <algorithm>
#include <stdexcept>

#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/DSXPluginManager.h"
#include "korvia/viewer/PreloadImage.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/app/Utilities.h"

namespace korvia::viewer::view::window {

// The position in this list is the index in ModalityFlags, so the order must stay; OT has to
// remain at 18, which MakeModalityFlags uses as a number.
const std::array<const char*, kModalities> kModalityNames = {
    "BI", "CD", "CR", "CT", "DD", "DG", "DR", "DX", "ES", "GM", "HC", "IO", "LS", "MA", "MG", "MR",
    "MS", "NM", "OT", "PT", "PX", "RF", "RG", "RT", "SC", "SM", "ST", "TG", "US", "XA", "XC"};

// A modality outside the own set also turns on OT: "DR" sets flag 6 and flag 18, "CT" just flag 3.
// "RTIMAGE" counts as "RT", and a name that is not in the list sets OT alone.
ModalityFlags MakeModalityFlags(const std::set<std::string>& modalities) {
    static const std::set<std::string> own = {"CR", "CT", "DX", "ES", "MG", "MR", "NM",
                                              "OT", "PT", "RF", "RT", "SC", "US", "XA"};
    ModalityFlags flags{};
    for (std::string m : modalities) {
        if (m == "RTIMAGE") m = "RT";
        for (int i = 0; i < kModalities; ++i)
            if (m == kModalityNames[static_cast<std::size_t>(i)]) flags[static_cast<std::size_t>(i)] = true;
        if (!own.count(m)) flags[18] = true;  // OT
    }
    return flags;
}

SeriesWindow::SeriesWindow(CTree* tree, std::recursive_mutex* lock, SeriesWindowHost* host, std::uintptr_t handle)
    : tree_(tree), lock_(lock), host_(host), handle_(handle), layouts_(this) {
    // A plain host, shared by the windows made without one, stands in for null, so the methods can
    // use host_ without a check.
    static SeriesWindowHost none;
    if (!host_) host_ = &none;
    for (auto& v : views_) {
        v = std::make_unique<SeriesView>();
        v->SetSeriesWindow(this);
        v->SetPreloadEnabled(true);  // asks only once the program has a preloader
    }
}

SeriesWindow::~SeriesWindow() {
    // Stored layouts and groups hold settings of the tree's series: they go before the views.
    layouts_.RemoveAllLayouts();
    viewedGroups_.clear();
    groups_.RemoveAllPGs();
    for (auto& v : views_) v->DetachSettings(), v->SetViewport(nullptr);
}

// An index outside the panes throws here, whereas GetViewAt answers a bad place with null.
SeriesView* SeriesWindow::GetView(int index) {
    if (index < 0 || index >= kPanes) throw std::invalid_argument("CSeriesWindow::GetView");
    return views_[static_cast<std::size_t>(index)].get();
}

// The index uses the full width kPaneColumns and not the current columns_, so a view keeps its
// place when the grid changes: row 1, column 0 is index kPaneColumns even in a 2x2 grid. A hidden
// pane is returned too.
SeriesView* SeriesWindow::GetViewAt(int row, int column) {
    if (row < 0 || column < 0 || row >= kPaneRows || column >= kPaneColumns) return nullptr;
    return views_[static_cast<std::size_t>(row * kPaneColumns + column)].get();
}

CSeriesNode* SeriesWindow::FindSeries(const std::string& seriesUID) {
    CSeriesNode* found = nullptr;
    ForEachStudy([&](int, int, CStudyNode* study) {
        // The walk goes on after a hit, and the check keeps the first series found.
        if (!found) found = study->FindSeries(seriesUID);
    });
    return found;
}

// ---- grid and format --------------------------------------------------------------------------

void SeriesWindow::SetClientSize(int width, int height) {
    clientWidth_ = width, clientHeight_ = height;
    // Before a first format is set there is nothing to recompute. Otherwise just the pane sizes
    // change; panes and viewports keep their content.
    if (rows_ && columns_) SetSeriesFormat(rows_, columns_, false, false);
}

// Sets the visible grid, cut to the pane limits; a value of 0 or less changes nothing. While the
// window is minimized the grid is noted, but pane sizes and viewports are left alone.
void SeriesWindow::SetSeriesFormat(int rows, int columns, bool cleanUp, bool bindViewports) {
    if (rows <= 0 || columns <= 0) return;
    rows = std::min(rows, kPaneRows);
    columns = std::min(columns, kPaneColumns);
    // Must run before rows_ and columns_ change: it compares the old grid with the new one, and if
    // it throws, the old grid stays in force.
    if (cleanUp) CleanUpLostViews(rows, columns);
    rows_ = rows, columns_ = columns;
    if (minimized_) return;
    // Each pane loses 7 pixels of its share: 800 high in 2 rows gives 400 - 7 = 393. A very small
    // window gives 0 instead of a negative size.
    paneHeight_ = std::max(0, clientHeight_ / rows - 7);
    paneWidth_ = std::max(0, clientWidth_ / columns - 7);
    if (!bindViewports || !fromGroups_) return;
    PresentationGroup* group = groups_.GetCurrentPG();
    if (!group || group->GetScreenCount() == 0) return;
    // All views are unbound first, so a pane that is now hidden keeps no viewport from the former
    // grid.
    for (auto& v : views_) v->SetViewport(nullptr);
    Screen* screen = group->GetScreen(0);
    screen->SetLayout(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            SeriesView* view = GetViewAt(r, c);
            if (!view) throw KorviaException("Invalid Series View", 0, "CSeriesWindow::SetSeriesFormat --> pSeriesView is NULL");
            view->SetViewport(screen->GetViewport(r, c));
        }
}

// The panes that the new block hides give their series up; the panes that stay visible keep
// theirs, whatever their place in reading order.
void SeriesWindow::CleanUpLostViews(int rows, int columns) {
    // Going from 2x3 to 2x2 loses the last pane of both rows. The work takes two passes: the first
    // may throw because of MPR planes, the second takes the series away, so a refusal comes before
    // a pane has lost its series.
    std::vector<SeriesView*> lost;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c)
            if (r >= rows || c >= columns) lost.push_back(GetViewAt(r, c));
    for (SeriesView* view : lost) {
        if (view->IsVolumeMode()) {
            // A pane still showing MPR planes cannot go: the format stays as it was.
            if (host_->IsMPRShown(*view)) host_->ToggleMPR(*view);
            if (host_->IsMPRShown(*view)) throw KorviaException(299, "--> CSeriesWindow::CleanUpLostViews");
            view->SetVolumeMode(false);
        }
        // The hidden pane's graphics go with its series; a refusal does not keep the pane.
        if (view->GetSeries() && !view->IsKeyImageSeries()) {
            bool noPrompt = false;
            host_->DeleteAllGraphics(*view, noPrompt);
        }
    }
    for (SeriesView* view : lost) {
        if (!view->GetSeries()) continue;
        view->DetachSettings();
        // The viewport is emptied as well, otherwise the group would still list the series at that
        // place.
        if (fromGroups_)
            if (Viewport* viewport = view->GetViewport()) viewport->SetSeries(nullptr, nullptr);
    }
}

// Picks the smallest step that holds the count: 3 series give 1x4, 5 give 2x4, 20 give 4x6, and
// more than 24 give 4x8. No series at all also gives 1x4. SetSeriesFormat then cuts the result to
// the pane limits.
void SeriesWindow::SetFormatForSeriesCount(int count, bool cleanUp) {
    int rows = 1, columns = 4;
    if (count == 1) columns = host_->DualMonitors() ? 2 : 1;
    else if (count == 2) columns = 2;
    else if (count <= 4) columns = 4;
    else if (count <= 8) rows = 2, columns = 4;
    else if (count <= 16) rows = 4, columns = 4;
    else if (count <= 24) rows = 4, columns = 6;
    else rows = 4, columns = 8;
    SetSeriesFormat(rows, columns, cleanUp, true);
}

int SeriesWindow::CountVisibleSeries() const {
    int count = 0;
    ForEachStudy([&](int, int, CStudyNode* study) {
        if (study->IsVisible()) count += study->GetSeriesCount();
    });
    return count;
}

void SeriesWindow::SetFormatForVisibleSeries(bool cleanUp) { SetFormatForSeriesCount(CountVisibleSeries(), cleanUp); }

// A modality without stored preferences gets one row of two panes. This way of setting the grid
// always cleans up the panes that it hides.
void SeriesWindow::SetFormatFromModality(const std::string& modality) {
    prefs::CUserProfile& profile = prefs::TheUserProfile();
    const int rows = profile.GetModalityIntPref(modality, kPrefPaneRows, 1);
    const int columns = profile.GetModalityIntPref(modality, kPrefPaneColumns, 2);
    SetSeriesFormat(rows, columns, true, true);
}

// A pane counts as empty if its view has no settings. The pane gets its own copy of the series'
// current settings; with no empty pane, or after a KorviaException, the call ends without a
// report.
void SeriesWindow::ShowSeriesInFirstEmptyPane(CSeriesNode* series) {
    if (!series) return;
    try {
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < columns_; ++c) {
                SeriesView* view = GetViewAt(r, c);
                if (view->GetSeriesSettings()) continue;
                view->Initialize(series->AddCopySeriesSettings(series->GetCurrentSeriesSettings(), false));
                host_->Repaint();
                return;
            }
    } catch (const KorviaException&) {
    }
}

void SeriesWindow::DetachViewsFromSettings() {
    for (auto& v : views_) v->DetachSettings(), v->SetViewport(nullptr);
}

// Works in two passes: first every setting in the tree is marked as shown nowhere, then the
// visible panes take the mark off theirs. In the other order the marks of the visible ones would
// be lost.
void SeriesWindow::MarkAllSettingsUnused() {
    if (!tree_) return;
    for (int p = 0; p < tree_->GetPatientCount(); ++p)
        for (int s = 0; s < tree_->GetStudyCount(p); ++s)
            for (int se = 0; se < tree_->GetSeriesCount(p, s); ++se)
                if (CSeriesNode* series = tree_->GetSeries(p, s, se))
                    for (int k = 0; k < series->GetSeriesSettingsCount(); ++k) series->GetSeriesSettings(k)->shownNowhere = 1;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c)
            if (CSeriesSettings* settings = GetViewAt(r, c)->GetSeriesSettings()) settings->shownNowhere = 0;
}

// Views without settings are passed over and do not take the new state here.
void SeriesWindow::ToggleGraphicsEditable() {
    graphicsEditable_ = !graphicsEditable_;
    for (auto& v : views_)
        if (v->GetSeriesSettings()) v->SetGraphicsEditable(graphicsEditable_);
}

void SeriesWindow::SetPaneRect(int index, const RECT& screen) {
    if (index >= 0 && index < kPanes) paneRects_[static_cast<std::size_t>(index)] = screen;
}

int SeriesWindow::PaneAt(POINT p) const {
    // Hidden panes have empty rectangles and so contain nothing.
    for (int i = 0; i < kPanes; ++i) {
        const RECT& r = paneRects_[static_cast<std::size_t>(i)];
        // The left and top edges belong to a pane, the right and bottom ones do not, so a point on
        // the shared edge of two adjoining panes falls into one: with panes from 0 to 100 and 100
        // to 200, x = 100 is in the second.
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return i;
    }
    return -1;
}

void SeriesWindow::SwapViews(POINT from, POINT to) { SwapViews(PaneAt(from), PaneAt(to)); }

// A point outside the panes arrives as -1 and ends the call, as does a swap of a pane with itself.
// If one pane is empty, the series moves over and leaves its old pane empty.
void SeriesWindow::SwapViews(int fromIndex, int toIndex) {
    if (fromIndex < 0 || toIndex < 0 || fromIndex >= kPanes || toIndex >= kPanes || fromIndex == toIndex) return;
    SeriesView& a = *views_[static_cast<std::size_t>(fromIndex)];
    SeriesView& b = *views_[static_cast<std::size_t>(toIndex)];
    // Both settings are fetched before anything changes, because detaching a view makes it lose
    // its own.
    CSeriesSettings* sa = a.GetSeriesSettings();
    CSeriesSettings* sb = b.GetSeriesSettings();
    // The viewports stay with their panes and take over the other's series, so the group agrees
    // with what the views will show.
    if (Viewport* va = a.GetViewport()) va->SetSeries(sb ? sb->series : nullptr, sb);
    if (Viewport* vb = b.GetViewport()) vb->SetSeries(sa ? sa->series : nullptr, sa);
    // The volume mode and the graphics live on the settings and the images' attributes, so they
    // follow the series; each view's fused picture is made again for what it shows now.
    a.ReleaseFusionRenderer(), b.ReleaseFusionRenderer();
    // Both views let go before either is filled, so neither setting is held by two views in
    // between.
    a.DetachSettings(), b.DetachSettings();
    if (sb) a.Initialize(sb, false, 1);
    if (sa) b.Initialize(sa, false, 1);
    a.MarkDirty(), b.MarkDirty();
    a.UpdateView(), b.UpdateView();
    UpdateThumbnailMarks();
}

// ---- thumbnails and status bar ----------------------------------------------------------------

void SeriesWindow::ScheduleThumbnailUpdate(const std::string& text, int milliseconds) {
    // An empty text keeps the one from the last call, so a caller can ask for a rebuild without
    // knowing it.
    if (!text.empty()) thumbnailText_ = text;
    host_->StartTimer(kTimerThumbnailRebuild, milliseconds);
}

void SeriesWindow::OnTimer(int id) {
    ThumbnailPanel* panel = host_->Thumbnails();
    if (id == kTimerThumbnailRebuild) {
        // The panel gets a copy, so a new text scheduled during the rebuild does not change the
        // one in use.
        if (panel) panel->RebuildPages(std::string(thumbnailText_));
    } else if (id == kTimerShowThumbnails) {
        if (!panel) return;
        panel->Show();
        if (host_->ThumbnailPanelWasShown()) panel->StartGeneratorTimer();
    }
}

// Reports the visible panes by study and series UID. Display sets, empty views and series without
// a study are left out, and a series shown in two panes is listed twice.
void SeriesWindow::UpdateThumbnailMarks() {
    std::vector<ThumbnailMark> marks;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) {
            SeriesView* view = GetViewAt(r, c);
            CSeriesNode* series = view->GetSeries();
            if (view->IsEmpty() || !series || series->GetSeriesType() == CSeriesNode::SERIES_DISPLAY_SET) continue;
            if (CStudyNode* study = series->GetParent()) marks.push_back({study->GetStudyUID(), series->GetSeriesUID()});
        }
    if (ThumbnailPanel* panel = host_->Thumbnails()) panel->MarkDisplayedSeries(marks);
}

void SeriesWindow::ToggleThumbnailPanel() {
    ThumbnailPanel* panel = host_->Thumbnails();
    if (!panel) return;
    if (panel->IsVisible()) {
        if (panel->DockOnToggle()) panel->Dock();
        panel->Hide();
        return;
    }
    // The empty text makes the rebuild use the last one; the timer of 1 ms lets it run after this
    // call has shown the panel.
    ScheduleThumbnailUpdate({}, 1);
    panel->Show();
    if (panel->DockOnToggle()) panel->Dock();
}

void SeriesWindow::UpdateStatusBarPanes() {
    PresentationGroup* group = fromGroups_ ? groups_.GetCurrentPG() : nullptr;
    if (!group) {
        host_->ResetStatusPanes();
        return;
    }
    host_->ShowStatusPanes(host_->ProtocolName(), group->description, groups_.GetCurrentIndex(), groups_.GetPGCount());
}

// Compares image pointers and stops at the first matching tile, so a view is rendered again once
// even if several tiles show the image.
void SeriesWindow::NotifyImageChanged(CImage* image) {
    if (!image) return;
    for (auto& v : views_) {
        if (!v->GetSeriesSettings()) continue;
        bool shows = false;
        for (int r = 0; r < v->GetTileRows() && !shows; ++r)
            for (int c = 0; c < v->GetTileColumns() && !shows; ++c) shows = v->GetTileImage(r, c) == image;
        if (shows) v->Rerender();
    }
}

// Compares by UID, so a view holding the same image in another object is repainted too. The view
// given as except is skipped, and each other one is updated once after its tiles are drawn.
void SeriesWindow::RepaintImageInOtherViews(const std::string& uid, SeriesView* except) {
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) {
            SeriesView* view = GetViewAt(r, c);
            if (view == except || !view->GetSeriesSettings() || view->GetFirstImageIndex() < 0 ||
                view->GetCurrentImageIndex() < 0)
                continue;
            bool drawn = false;
            for (int tr = 0; tr < view->GetTileRows(); ++tr)
                for (int tc = 0; tc < view->GetTileColumns(); ++tc) {
                    CImage* image = view->GetTileImage(tr, tc);
                    if (!image || image->sopInstanceUID != uid) continue;
                    // DrawTile wants the index in the series, so the tile's image is looked up
                    // from the first shown image on.
                    for (int i = view->GetFirstImageIndex(); i < view->GetImageCount(); ++i)
                        if (view->GetImage(i) == image) {
                            // The call stands before the ||, so each matching tile is drawn even
                            // after an earlier one has succeeded.
                            drawn = view->DrawTile(tr, tc, i, false) || drawn;
                            break;
                        }
                }
            if (drawn) view->UpdateView();
        }
}

// Handles at most one notice per call and returns false if there was none to fetch. Views showing
// the image render it again; views that merely have it in their series are marked for the next
// drawing.
bool SeriesWindow::OnImageLoaded() {
    // The relay prefers notices of what is on screen: the first selected view's tiles, its
    // current image first; then the other views' current images, then their tiles.
    std::vector<std::string> shown;
    for (int r = 0, first = 1; r < rows_ && first; ++r)
        for (int c = 0; c < columns_ && first; ++c)
            if (SeriesView* view = GetViewAt(r, c); view && view->IsSelected()) {
                std::vector<CImage*> tiles;
                view->CollectTileImages(tiles, true);
                // The keys are added in order of preference, and repeats do no harm to that order,
                // since the first place of a key stays ahead.
                for (CImage* image : tiles) shown.push_back(image->FrameKey());
                first = 0;
            }
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c)
            if (CImage* image = GetViewAt(r, c)->GetCurrentImage()) shown.push_back(image->FrameKey());
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) {
            SeriesView* view = GetViewAt(r, c);
            for (int tr = 0; tr < view->GetTileRows(); ++tr)
                for (int tc = 0; tc < view->GetTileColumns(); ++tc)
                    if (CImage* image = view->GetTileImage(tr, tc)) shown.push_back(image->FrameKey());
        }
    RELAYENTRY notice;
    if (!DSXPluginManager::FetchRelayedEntry(handle_, shown, notice)) return false;
    // The panel is told before the panes are searched, so it learns of images that no pane shows.
    if (ThumbnailPanel* panel = host_->Thumbnails(); panel && panel->IsVisible()) panel->ImageLoaded(notice.key);
    for (auto& v : views_) {
        if (!v->GetSeriesSettings()) continue;
        bool matched = false;
        for (int tr = 0; tr < v->GetTileRows(); ++tr) {
            bool inRow = false;
            for (int tc = 0; tc < v->GetTileColumns() && !inRow; ++tc)
                if (CImage* image = v->GetTileImage(tr, tc)) inRow = image->FrameKey() == notice.key;
            if (!inRow) continue;
            matched = true;
            v->Rerender();
            host_->SignalEvent(notice.event);
        }
        if (matched || v->GetTileCount() == 0) continue;
        // Not on screen but part of the series: the next drawing takes the new pixels.
        for (int i = 0; i < v->GetImageCount(); ++i)
            if (CImage* image = v->GetImage(i); image && image->FrameKey() == notice.key) {
                v->MarkDirty();
                break;
            }
    }
    return true;
}

bool SeriesWindow::OnKeyImageLoadFailed() {
    // Once the message was shown, further failures are dropped, so several studies failing
    // together give one message.
    if (keyImageErrorShown_) return false;
    keyImageErrorShown_ = true;
    host_->Message(515);
    return true;
}

// ---- selection --------------------------------------------------------------------------------

void SeriesWindow::SelectFirstView(bool perGroup) {
    if (!perGroup) {
        // The mark is kept in the settings, not in the view: the first visible pane with settings
        // gets 1 and the later ones 0. Panes without settings are passed over.
        bool first = true;
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < columns_; ++c)
                if (CSeriesSettings* s = GetViewAt(r, c)->GetSeriesSettings()) {
                    s->selected = first ? 1 : 0;
                    first = false;
                }
        return;
    }
    for (int g = 0; g < groups_.GetPGCount(); ++g) {
        PresentationGroup* group = groups_.GetPG(g);
        // Starts anew for each group and not for each screen, so a group ends with one selected
        // series across its screens. As the marks are in the settings, groups not shown now are
        // prepared as well.
        bool first = true;
        for (int i = 0; i < group->GetScreenCount(); ++i) {
            Screen* screen = group->GetScreen(i);
            for (int r = 0; r < screen->GetRows(); ++r)
                for (int c = 0; c < screen->GetColumns(); ++c)
                    if (CSeriesSettings* s = screen->GetViewport(r, c)->settingsInUse) {
                        s->selected = first ? 1 : 0;
                        first = false;
                    }
        }
    }
}

int SeriesWindow::GetSelectedViewCount() const {
    int n = 0;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) n += views_[static_cast<std::size_t>(r * kPaneColumns + c)]->IsSelected();
    return n;
}

// Compares the settings of the selected panes with the remembered selection regardless of order,
// so A, B equals B, A. On a difference the remembered one is cleared until SelectMarkedViews fills
// it again.
bool SeriesWindow::IsSelectionUnchanged() {
    std::vector<CSeriesSettings*> shown;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c)
            if (SeriesView* v = GetViewAt(r, c); v->IsSelected()) shown.push_back(v->GetSeriesSettings());
    bool same = shown.size() == selection_.size();
    for (CSeriesSettings* s : selection_)
        same = same && std::find(shown.begin(), shown.end(), s) != shown.end();
    if (!same) selection_.clear();
    return same;
}

// The marked panes are collected before any mark is cleared. The first of them is then selected
// alone and the others are added, so the visible marked panes end up selected and remembered in
// reading order. With none marked, the first pane is taken if it has settings.
void SeriesWindow::SelectMarkedViews() {
    selection_.clear();
    std::vector<SeriesView*> marked;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c)
            if (SeriesView* v = GetViewAt(r, c); v->IsSelected()) marked.push_back(v);
    if (marked.empty() && views_[0]->GetSeriesSettings()) marked.push_back(views_[0].get());
    for (std::size_t i = 0; i < marked.size(); ++i) {
        if (i == 0)  // exclusive: every other visible pane loses its mark
            for (auto& v : views_)
                if (v.get() != marked[0] && v->GetSeriesSettings()) v->GetSeriesSettings()->selected = 0;
        marked[i]->GetSeriesSettings()->selected = 1;
        selection_.push_back(marked[i]->GetSeriesSettings());
    }
}

// Goes through all panes, hidden ones included, and lists a series once for each pane that has it.
void SeriesWindow::CollectShownSeries(std::vector<CSeriesNode*>& out) const {
    out.clear();
    for (const auto& v : views_)
        if (CSeriesNode* s = v->GetSeries()) out.push_back(s);
}

void SeriesWindow::CollectSelectedSeries(std::vector<CSeriesNode*>& out) const {
    out.clear();
    for (const auto& v : views_)
        if (CSeriesNode* s = v->GetSeries(); s && v->IsSelected()) out.push_back(s);
}

// ---- captions and close checks ----------------------------------------------------------------

std::string SeriesWindow::FormatStudyCaption(int patient, int study) const {
    // Without a tree or such a study the caption is empty.
    CStudyNode* node = tree_ ? tree_->GetStudy(patient, study) : nullptr;
    if (!node) return {};
    return ShownPersonName(node->GetPatientsName()) + ", " + app::FormatDicomDate(node->GetStudyDate()) + ", " +
           app::FormatDicomTime(node->GetStudyTime(), true);
}

// The short form leads with the modality, the long form with the patient. Accession number 12 and
// description "Chest" with modality CT and no date give "CT (A#: 12, Chest)"; without the number
// it is "CT (Chest)".
std::string FormatStudyLabel(const StudyLabelEntry* e, bool shortForm) {
    if (!e) return {};
    const std::string date = e->studyDate.empty() ? std::string() : app::FormatDicomDate(e->studyDate);
    if (shortForm) {
        std::string label = e->modality;
        if (!e->studyDate.empty()) label += " " + date;
        if (!e->accessionNumber.empty()) {
            label += " (A#: " + e->accessionNumber;
            if (!e->studyDescription.empty()) label += ", " + e->studyDescription;
            label += ")";
        } else if (!e->studyDescription.empty()) {
            label += " (" + e->studyDescription + ")";
        }
        return label;
    }
    std::string label = e->patientName;
    // Takes the first filled field after the name. With patient ID 17, modality CT, accession
    // number 12, no name and no date, the long form is "17 (CT, A#: 12)".
    for (const std::string* next : {&e->patientID, &e->keyText, &e->studyDescription})
        if (label.empty()) label = *next;
    if (label.empty()) {
        label = e->studyUID;
        // The UID is the last resort and loses its outer spaces. For one made of spaces alone the
        // first erase removes everything, and the second then works on an empty string.
        label.erase(0, label.find_first_not_of(' '));
        label.erase(label.find_last_not_of(' ') + 1);
    }
    label += " (" + e->modality;
    if (!e->studyDate.empty()) label += " " + date;
    if (!e->accessionNumber.empty()) label += ", A#: " + e->accessionNumber;
    return label + ")";
}

// A true answer is kept and later calls return it without looking; a false one is worked out again
// each time. An empty group does not count as missed when the host skips empty layouts, and a
// window without groups counts as viewed.
bool SeriesWindow::AreAllPGsViewed() {
    if (allViewed_) return true;
    allViewed_ = true;
    for (int i = 0; i < groups_.GetPGCount(); ++i) {
        PresentationGroup* group = groups_.GetPG(i);
        if (group && !IsGroupViewed(group) && !(host_->SkipEmptyLayouts() && group->IsEmpty())) {
            allViewed_ = false;
            break;
        }
    }
    return allViewed_;
}

bool SeriesWindow::ConfirmClose() {
    if (host_->WarnIfGroupsNotViewed() && fromGroups_ && !AreAllPGsViewed()) {
        if (!host_->AskYesNo(273)) return false;
        // A yes stands for having viewed the groups, so the question does not come again on a
        // later attempt to close.
        allViewed_ = true;
    }
    return true;
}

// The question comes only if plug-ins are running and prompts are allowed; a no leaves them
// running and reports false.
bool SeriesWindow::ClosePlugins(bool noPrompt) {
    if (!noPrompt && host_->HasRunningPlugins() && !host_->AskYesNo(484)) return false;
    return host_->ClosePluginPrograms(noPrompt);
}

void SeriesWindow::SaveKeyImagesOnClose() {
    KeyImageManager* keys = host_->KeyImages();
    if (!keys || !keys->IsConnected()) return;
    // After a failed load nothing is saved, but the manager is still reset below if it is
    // connected.
    if (keys->LoadSettings() && !host_->KeyImageLoadFailed()) keys->Save(false);
    if (keys->IsConnected()) keys->Reset(3);
}

void SeriesWindow::OnActivate() {
    if (OfflineRetrievals* r = GetOfflineRetrievalManager()) r->Activate();
}

// The host is asked once, at the first use; a null answer is remembered too, so callers must check
// the result.
OfflineRetrievals* SeriesWindow::GetOfflineRetrievalManager() {
    if (!retrievalsAsked_) {
        retrievalsAsked_ = true;
        retrievals_ = host_->MakeOfflineRetrievals(*this);
    }
    return retrievals_.get();
}

// Uses the manager if there is one and does not create it, since a window that never had one has
// nothing queued.
std::optional<StudyRootTags> SeriesWindow::FindRetrieval(const std::string& studyUID) const {
    return retrievals_ ? retrievals_->FindRetrieval(studyUID) : std::nullopt;
}

void SeriesWindow::RetrieveThumbnailPageStudy() {
    ThumbnailPanel* panel = host_->Thumbnails();
    const std::string study = panel ? panel->ActiveStudy() : std::string();
    if (study.empty()) return;
    if (OfflineRetrievals* r = GetOfflineRetrievalManager()) r->RetrieveStudy(study);
}

// Gathers what the study menu needs. The key image flag looks at the visible panes and turns true
// as soon as one selected series is of that type.
StudyMenuContext SeriesWindow::MakeStudyMenuContext(int patientIndex, int studyIndex, int seriesIndex) {
    StudyMenuContext context;
    context.patientIndex = patientIndex, context.studyIndex = studyIndex, context.seriesIndex = seriesIndex;
    context.shortMenu = host_ && host_->ThumbnailShortMenu();
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) {
            SeriesView* view = GetViewAt(r, c);
            CSeriesSettings* settings = view->GetSeriesSettings();
            CSeriesNode* series = view->GetSeries();
            if (settings && settings->selected && series && series->GetSeriesType() == CSeriesNode::SERIES_KEY_IMAGES)
                context.keyImageSeriesSelected = true;
        }
    if (OfflineRetrievals* retrievals = GetOfflineRetrievalManager())
        context.retrievalFor = [retrievals](const std::string& uid) { return retrievals->FindRetrieval(uid); };
    return context;
}

CStudyNode* SeriesWindow::GetFlaggedStudy() const {
    if (!tree_) return nullptr;
    // The lock covers the search alone and is released on return; without a lock_ the tree is read
    // directly.
    std::unique_lock<std::recursive_mutex> hold;
    if (lock_) hold = std::unique_lock<std::recursive_mutex>(*lock_);
    return tree_->GetFirstFlaggedStudy();
}

// ---- closing ----------------------------------------------------------------------------------

bool SeriesWindow::OnClose() {
    if (closing_ || destroyed_) return false;
    closing_ = true;
    // Each refusal has to come through here: with closing_ left set, the window could not be
    // closed any more.
    auto refuse = [this] {
        closeConfirmed_ = false;
        closing_ = false;
        return false;
    };
    if (host_->IsBuildingHangingProtocol()) {
        host_->Message(485);
        return refuse();
    }
    if (!ClosePlugins(noPluginPrompt_)) return refuse();
    SaveKeyImagesOnClose();
    if (!DeleteGraphicsInPGs(false)) return refuse();
    if (!ConfirmClose()) return refuse();
    host_->CancelRelatedStudies();
    // The member is used directly, because the getter would create a manager just to close it.
    if (retrievals_) retrievals_->CloseStatusDialogs();
    host_->StopThumbnails();
    if (host_->SeriesWindowCount() == 1 && !closeConfirmed_) host_->ShowStudyManager();
    return true;
}

void SeriesWindow::DestroyWindow() {
    host_->StopThumbnails();
    if (destroyed_) return;
    // Set before the work starts, so a second call that comes in during the steps below ends at
    // the check above.
    destroyed_ = true;
    // The queued images are this window's: the loading threads finish the one they hold and
    // drop the others before the studies go.
    if (CPreloadImage* preloader = Display().preloader) preloader->DeleteLoadingItems();
    host_->CancelRelatedStudies();
    if (retrievals_) retrievals_->CloseStatusDialogs();
    ClosePlugins(true);
    // Both notices read the tree and the first also the retrieval queue, so they go out while
    // those still exist. Closing the status windows did not empty that queue.
    NotifyDataSourcesClosed();
    NotifyStudiesClosed();
    // Still counted here, the last window gives 1; after RemoveFromWindowList the same case gives
    // 0.
    if (host_->SeriesWindowCount() == 1) {
        host_->HideLastWindowBars();
        host_->ResetGraphicCounters();
    }
    host_->RemoveFromWindowList();
    if (host_->SeriesWindowCount() == 0) {
        modalities_ = {};
        host_->ModalityButtons(modalities_);
        host_->ResetStatusPanes();
    }
}

// Sorts the studies by data source and tells each source once, with its whole list. lists[i]
// belongs to sources[i], so the two must grow together.
void SeriesWindow::NotifyDataSourcesClosed() {
    if (!tree_) return;
    std::vector<DSXObjectFactory*> sources = host_->DataSources();
    // If the host names its sources, a study from any other source is left out; without such a
    // list, the sources are gathered from the studies and retrievals.
    const bool fromStudies = sources.empty();
    std::vector<std::vector<std::string>> lists(sources.size());
    ForEachStudy([&](int, int, CStudyNode* study) {
        DSXObjectFactory* f = study->GetFactory();
        if (!f) return;
        auto it = std::find(sources.begin(), sources.end(), f);
        if (it == sources.end()) {
            // an application without a plug-in list: the studies name their sources
            if (!fromStudies) return;
            sources.push_back(f), lists.emplace_back();
            it = sources.end() - 1;
        }
        auto& list = lists[static_cast<std::size_t>(it - sources.begin())];
        if (std::find(list.begin(), list.end(), study->GetStudyUID()) == list.end()) list.push_back(study->GetStudyUID());
    });
    // studies still being retrieved are the sources' too, once each
    if (retrievals_)
        for (const OfflineRetrievals::Pending& p : retrievals_->CollectRetrievals()) {
            if (!p.source) continue;
            auto it = std::find(sources.begin(), sources.end(), p.source);
            if (it == sources.end()) {
                if (!fromStudies) continue;
                sources.push_back(p.source), lists.emplace_back();
                it = sources.end() - 1;
            }
            auto& list = lists[static_cast<std::size_t>(it - sources.begin())];
            if (std::find(list.begin(), list.end(), p.studyUID) == list.end()) list.push_back(p.studyUID);
        }
    const int windows = host_->SeriesWindowCount();  // this one still among them
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // A source without studies in this window is not called.
        if (lists[i].empty()) continue;
        std::unique_ptr<DSXEventHandler> handler(sources[i]->CreateDSXEventHandler());
        if (handler) handler->UnregisterStudies(lists[i].data(), static_cast<int>(lists[i].size()), windows, handle_);
    }
}

// The records copy the values out of the study nodes first, so the library is called after the
// walk through the tree has ended.
void SeriesWindow::NotifyStudiesClosed() {
    StudyCloseLibrary* library = host_->HisRis();
    if (!tree_ || !library) return;
    std::vector<StudyCloseRecord> records;
    ForEachStudy([&](int, int, CStudyNode* s) {
        StudyCloseRecord r;
        r.window = handle_;
        r.patientID = s->GetPatientID(), r.patientName = s->GetPatientsName(), r.patientSex = s->GetPatientsSex();
        r.accessionNumber = s->GetAccessionNumber(), r.modality = s->GetModality();
        r.studyDate = s->GetStudyDate(), r.studyTime = s->GetStudyTime();
        r.studyDescription = s->GetStudyDescription();
        r.referringPhysician = s->GetReferringPhysiciansName();
        r.readingPhysician = s->GetNameOfPhysicianReadingStudy();
        r.studyUID = s->GetStudyUID(), r.userName = host_->UserName();
        r.current = !s->IsPrevious();
        records.push_back(std::move(r));
    });
    // A library that takes a study status gets all records in one call, and the close notice then
    // covers just the current studies, not the previous ones. Otherwise each study gets a close
    // notice and no row is refreshed.
    if (library->OffersSetStudyStatus()) {
        library->SetStudyStatus(records);
        for (const StudyCloseRecord& r : records) {
            if (r.current) library->OnStudyClose(r);
            host_->RefreshStudyRow(r.studyUID);
        }
    } else {
        for (const StudyCloseRecord& r : records) library->OnStudyClose(r);
    }
}

}  // namespace korvia::viewer::view::window

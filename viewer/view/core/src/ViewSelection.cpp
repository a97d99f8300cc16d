// Which views are selected, and which series a view shows.
#include "korvia/viewer/view/ViewSelection.h"

#include <algorithm>

#include "korvia/audit/AuditLog.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/contracts/Shell.h"
#include "korvia/viewer/view/SeriesModalities.h"

namespace korvia::viewer::view {

namespace {

// SelectSeries compares the identifier of a study's source with this text and updates the access
// time only on a match, and only for the current study.
constexpr const char* kLocalDatabaseSource = "{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}";
// The tools that only work on 2-D images, switched off while a volume is selected.
constexpr int kTwoDimensionalTools[] = {ids::kTemplateMove, ids::kPanTool,   ids::kStackTool,
                                        ids::kCurveWindowLevelTool, ids::kProbeTool, ids::kTextTool};

// A text of the viewer's table; the program's own text where the table has none.
std::string Text(unsigned id, const char* builtIn) {
    std::string text = ViewerText(id);
    return text.empty() ? builtIn : text;
}

// The image count is asked only once settings and series are known to exist. Select-all relies on
// the settings test as well, since it stores that pointer without checking it again.
bool ShowsImages(const SeriesView& v) { return v.GetSeriesSettings() && v.GetSeries() && v.GetImageCount() > 0; }

}  // namespace

// One set of hooks for the whole program, created at the first call and handed out by reference.
// The code here tests a hook before calling it, so an unset hook means that its step is skipped.
SelectionHooks& Selection() {
    static SelectionHooks hooks;
    return hooks;
}

// The entry call takes no position, so the count is stored first and raised once the entry is in.
// Clamping to one below the size leaves room for it: with a size of 16, a count of 16 goes back to
// 15 and ends at 16 again, and a negative count starts at 0.
void AppendSelectionEntry(contracts::MainFrame& frame, int index) {
    const int count = std::clamp(frame.GetSelectionCount(), 0, kSelectionRecordSize - 1);
    frame.SetSelectionCount(count);
    frame.SetSelectionEntry(index);
    frame.SetSelectionCount(count + 1);
}

// Tool states change even without a tool bar. The volume branch stops when its tool is already on,
// which leaves the tool bar's present choice alone; the other branch has no such test and ends on
// the stack tool each time.
void UseVolumeTools(contracts::MainFrame& frame, bool volume) {
    contracts::ToolBarManager* bars = frame.GetToolBarManager();
    if (volume) {
        if (frame.GetToolState(ids::kVolumeSelectTool)) return;
        for (int tool : kTwoDimensionalTools) frame.SetToolState(static_cast<std::uint16_t>(tool), 0);
        frame.SetToolState(ids::kVolumeSelectTool, 1);
        // the button's checked tool is what a drag does: the volume's turning tool
        if (bars) bars->OnButtonCommand(ids::kVolumeSelectTool);
    } else {
        frame.SetToolState(ids::kVolumeSelectTool, 0);
        frame.SetToolState(ids::kStackTool, 1);
        if (bars) bars->OnButtonCommand(ids::kStackTool);
    }
}

void SeriesView::SetSelected(bool on) {
    // The selected flag lives in the settings, not in the view, so a view without settings cannot
    // be selected.
    if (!settings_) return;
    if (!on) CancelPreload(false);  // outstanding requests give way to the new order
    settings_->selected = on;
    PreloadImages();
    // The menus follow the view that becomes selected, not one that loses its selection.
    if (on && Selection().enableSaveCommands) Selection().enableSaveCommands(!IsVolumeMode());
}

// Applies one mode to the window's views, or to this view alone when it has no window. Exclusive
// selects the given view and deselects the others, toggle flips it and skips the rest, and
// select-all adds the views that show images. A null view in exclusive mode deselects them all.
// The follow-up work waits until the loop has given each view its final state.
void SeriesView::SelectView(SeriesView* view, int mode) {
    contracts::MainFrame* frame = contracts::Shell().frame;
    SelectionHooks& hooks = Selection();
    std::vector<SeriesView*> views;
    // Null views are kept in the list, so that i stays the position in the window, which is what
    // goes into the frame's record.
    if (window_)
        for (int i = 0; i < window_->GetViewCount(); ++i) views.push_back(window_->GetView(i));
    else
        views.push_back(this);
    std::vector<CSeriesSettings*>* chosen = window_ ? window_->SelectedSettings() : nullptr;
    if (mode == kSelectExclusive && frame) frame->SetSelectionCount(0);
    for (int i = 0; i < static_cast<int>(views.size()); ++i) {
        SeriesView* v = views[static_cast<std::size_t>(i)];
        if (!v) continue;
        if (mode == kSelectToggle) {
            if (v != view) continue;
            if (frame) AppendSelectionEntry(*frame, i);
            hooks.selectedAll = false, hooks.selectedByToggle = true;
            const bool now = !v->IsSelected();
            v->SetSelected(now);
            if (chosen && v->settings_) {
                if (now) chosen->push_back(v->settings_);
                else std::erase(*chosen, v->settings_);
            }
        } else if (mode == kSelectExclusive) {
            if (v == view) {
                if (frame) AppendSelectionEntry(*frame, i);
                hooks.selectedAll = hooks.selectedByToggle = false;
                // IsSelected still tells the old state here, so the tools change only when a
                // volume view gains the selection; pressing one that is already selected keeps the
                // tool the user picked.
                if (v->IsVolumeMode() && !v->IsSelected() && frame) UseVolumeTools(*frame, true);
                v->SetSelected(true);
                if (chosen) {
                    chosen->clear();
                    if (v->settings_) chosen->push_back(v->settings_);
                }
            } else {
                if (v->IsVolumeMode() && v->IsSelected() && frame) UseVolumeTools(*frame, false);
                if (v->IsSelected()) {
                    v->SetSelected(false);
                    v->UpdateView();
                }
            }
        } else if (mode == kSelectAll) {
            hooks.selectedAll = true, hooks.selectedByToggle = false;
            if (ShowsImages(*v) && !v->IsSelected()) {
                v->SetSelected(true);
                if (chosen) chosen->push_back(v->settings_);
            }
        }
        v->Invalidate();  // the frame colour shows the selection
    }
    if (mode == kSelectExclusive && view) {
        // The record now holds the selected view alone; reference lines and position
        // synchronisation start from it.
        if (ViewEnv().referenceLinesShown) view->CreateReferenceLines(true);
        // Offsets become relative to the new reference: with 5, 8 and 12 and the second view
        // selected, the others become -3 and 4 and the selected one 0, so the distances stay. The
        // others must be shifted before the reference's own offset is zeroed. A view that is
        // already the reference skips this.
        if (ViewEnv().positionSync && !view->syncReference_) {
            for (SeriesView* v : views)
                if (v && v != view) {
                    v->positionOffset_ -= view->positionOffset_;
                    v->syncReference_ = false;
                }
            view->positionOffset_ = 0.0f;
            view->syncReference_ = true;
            view->SyncLinkedViews();
        }
    }
    if (view && hooks.cineDirection) view->SetCineStep(hooks.cineDirection());
    if (hooks.activeWindowChanged) hooks.activeWindowChanged();
    if (window_) window_->UpdateNearVisibleImages();
    if (hooks.syncThumbnails)
        for (SeriesView* v : views)
            if (v && v->IsSelected()) hooks.syncThumbnails(*v, mode);
}

// Puts the series at these tree indices into the view, then selects the view exclusively. An
// imageIndex of 0 means the image the series settings stand on, not necessarily the first. A
// refusal before settings_ is replaced keeps the old settings attached, except where a valid index
// yields no series.
bool SeriesView::SelectSeries(int patient, int study, int series, int imageIndex) {
    SelectionHooks& hooks = Selection();
    CTree* tree = window_ ? window_->GetDocumentTree() : nullptr;
    try {
        if (!tree) return false;
        CSeriesNode* wanted = tree->GetSeries(patient, study, series);
        if (GetSeries() != wanted) CancelPreload(false);  // the old series' requests give way
        if (IsVolumeMode()) {
            if (hooks.confirm && !hooks.confirm(Text(kTextRemoveVolume, "这将造成移除3维立体图像.\n您希望继续吗?"))) return false;
            if (hooks.releaseVolume) hooks.releaseVolume(*this);
            SetVolumeMode(false);
        }
        CStudyNode* studyNode = tree->GetStudy(patient, study);
        if (!studyNode) return false;
        if (settings_ && !IsKeyImageSeries() && hooks.removeMPRLines) {
            const int wasSelected = settings_->selected;
            // The hook finds the view marked as selected while it runs; the earlier flag is back
            // before the answer is used, so a refusal changes no selection.
            settings_->selected = 1;
            const bool removed = hooks.removeMPRLines(*this);
            settings_->selected = wasSelected;
            if (!removed) return false;
        }
        // Must come before the null test: an index outside the study keeps the view's settings,
        // while one inside it that yields no series detaches them.
        if (series < 0 || series >= studyNode->GetSeriesCount()) return false;
        if (!wanted) {
            DetachSettings();
            return false;
        }
        // A view of its own keeps its own display state: two views of one series differ.
        CSeriesSettings* current = wanted->GetCurrentSeriesSettings();
        // Settings that this view already holds are reused, which makes old and next equal, and
        // then nothing is carried over below. Otherwise the view gets a copy.
        CSeriesSettings* next = current == settings_ ? current : wanted->AddCopySeriesSettings(current, true);
        if (!next) return false;
        CSeriesSettings* old = settings_;
        const bool keepFormat = old && old != next && KeepsTileFormat(tree, old->series, wanted);
        if (keepFormat) {
            next->tileRows = old->tileRows, next->tileColumns = old->tileColumns;
            next->zoom = old->zoom, next->panX = old->panX, next->panY = old->panY;
            next->flipX = old->flipX, next->flipY = old->flipY, next->rotation = old->rotation;
            next->overlayTextMode = old->overlayTextMode, next->zoomMode = old->zoomMode;
            next->imageOrderCommand = old->imageOrderCommand;
            next->value1 = old->value1, next->value2 = old->value2, next->value3 = old->value3;
            next->value4 = old->value4, next->value6 = old->value6;
        }
        settings_ = next;
        // An imageIndex of 3 makes both the current and the first image 3; with 0 the first image
        // follows the stored current one. Because Initialize may run in between, a nonzero index
        // is set again through the setters.
        if (imageIndex != 0) next->currentImage = next->firstImage = imageIndex;
        else next->firstImage = next->currentImage;
        tileEmpty_ = false;
        studyNode->SetVisible(true);
        buffer_.Free();
        // window_ cannot be null here, because the tree came from it. The tile counts are read
        // before Initialize, so that a carried-over format can be set again afterwards.
        if (!window_->HasPresentationGroups()) {
            const int rows = next->tileRows, columns = next->tileColumns;
            Initialize(next, true, 0);
            if (keepFormat) SetTileFormat(rows, columns);
        }
        if (imageIndex != 0) {
            SetCurrentImageIndex(imageIndex);
            SetFirstImageIndex(imageIndex);
        }
        RedrawSiblingViews(true);
        if (wanted->GetSeriesType() != CSeriesNode::SERIES_MPR && wanted->GetSeriesType() != CSeriesNode::SERIES_FUSION)
            window_->NoteDisplayedImages();
        dirty_ = true;
        UpdateView();
        UpdateScrollBar();
        SelectView(this, kSelectExclusive);
        UpdateFusionViews();
        DSXObjectFactory* source = studyNode->GetFactory();
        if (contracts::MainFrame* frame = contracts::Shell().frame; frame && source && studyNode->IsCurrent() &&
                                                                    source->GetIdentifier() == kLocalDatabaseSource)
            frame->UpdateStudyAccessTime(studyNode->GetStudyUID());
        if (hooks.cineDirection) SetCineStep(hooks.cineDirection());
        return true;
    } catch (const KorviaException& e) {
        // What was set until the error stays.
        if (hooks.showException) hooks.showException(e.GetMessage(), "CSeriesView::SelectSeries");
        return false;
    }
}

// The distance from kSelectSeriesFirst is the index into the menu's series, so the first id gives
// 0; both ends of the range are valid. The entry is fetched before the menu closes, so the look-up
// does not depend on the open menu's state afterwards.
void SeriesView::OnSelectSeries(int commandId) {
    SelectionHooks& hooks = Selection();
    if (commandId < ids::kSelectSeriesFirst || commandId > ids::kSelectSeriesLast || !hooks.menuSeries) return;
    const std::optional<MenuSeries> entry = hooks.menuSeries(commandId - ids::kSelectSeriesFirst);
    if (hooks.closeViewMenu) hooks.closeViewMenu();
    if (!entry) return;
    CTree* tree = window_ ? window_->GetDocumentTree() : nullptr;
    CStudyNode* study = tree ? tree->GetStudy(entry->patient, entry->study) : nullptr;
    MenuStudyRecord record;
    if (study) {
        record.patientID = study->GetPatientID();
        record.patientName = study->GetPatientsName();
        record.studyUID = study->GetStudyUID();
        record.accessionNumber = study->GetAccessionNumber();
    }
    record.userName = ViewEnv().userName;
    if (hooks.studyPickedFromMenu) hooks.studyPickedFromMenu(record);
    SelectSeries(entry->patient, entry->study, entry->series, 0);
    if (audit::AuditLogClient* log = ViewEnv().auditLog; log && study) {
        try {
            log->LogEvent(audit::kAuditEventInstancesAccessed, record.studyUID, record.accessionNumber,
                          record.patientID, record.patientName, false);
        } catch (const audit::KorviaException& e) {
            if (ViewEnv().message) ViewEnv().message(e.GetMessage(), 0x30);
        }
    }
}

// The series is found by its own UID, and then its study's UID must match too. True means that the
// series was found and handed to SelectSeries.
bool SeriesView::DropOpen(const std::string& studyUID, const std::string& seriesUID, int imageIndex) {
    if (!window_) return false;
    try {
        CSeriesNode* series = window_->FindSeries(seriesUID);
        CTree* tree = window_->GetDocumentTree();
        if (!series || !tree || !series->GetParent() || series->GetParent()->GetStudyUID() != studyUID) return false;
        int p = -1, s = -1, se = -1;
        tree->CalcIndices(p, s, se, series);
        if (p < 0 || s < 0 || se < 0) return false;
        SelectSeries(p, s, se, imageIndex);
        return true;
    } catch (const KorviaException& e) {
        if (Selection().showException) Selection().showException(e.GetMessage(), "CSeriesView::DropOpen");
        return false;
    }
}

// Stepping stays inside one study: with 3 series, forward from 2 gives 3 and backward from 0 gives
// -1, and both return. A viewer error in the tree calls leaves the present series in place.
void SeriesView::ShowAdjacentSeries(bool forward) {
    CTree* tree = window_ ? window_->GetDocumentTree() : nullptr;
    if (!settings_ || !settings_->series || !tree) return;
    try {
        int p = -1, s = -1, se = -1;
        tree->CalcIndices(p, s, se, settings_->series);
        const int next = se + (forward ? 1 : -1);
        // At the first or last series nothing happens.
        if (p < 0 || s < 0 || se < 0 || next < 0 || next >= tree->GetSeriesCount(p, s)) return;
        SelectSeries(p, s, next, 0);
    } catch (const KorviaException&) {
    }
}

void SeriesView::RefreshSeries(bool rebuildPalette) {
    if (!settings_ || buffer_.bitsPerPixel == 0) return;
    if (rebuildPalette && buffer_.bitsPerPixel == 8) buffer_.Free();
    // Images sorted in before the shown one (a study still arriving): a view still on the image
    // it started on goes to the first in the series' order, as a study opened whole starts; one
    // on an image the reader chose follows that image, not its number.
    CImage* shown = GetCurrentImage();
    // Image and index are both taken before Initialize, which can change the order; comparing them
    // afterwards tells whether the shown image moved. Once set, imageChosen_ is not cleared again
    // here.
    const int was = GetCurrentImageIndex();
    if (shown != startImage_) imageChosen_ = true;
    Initialize(settings_, true, 0);
    if (shown && GetImage(was) != shown && !imageChosen_) {
        SetFirstImageIndex(0);
        SetCurrentImageIndex(0);
        startImage_ = GetCurrentImage();
    } else if (shown && GetImage(was) != shown) {
        for (int i = 0; i < GetImageCount(); ++i)
            if (GetImage(i) == shown) {
                // The first visible image shifts as far as the shown one: if that moved from 3 to
                // 5, a first image of 1 becomes 3. The bound of 0 matters when images moved
                // towards the start.
                SetFirstImageIndex(std::max(GetFirstImageIndex() + i - was, 0));
                SetCurrentImageIndex(i);
                break;
            }
    }
    if (ViewEnv().referenceLinesShown) CreateReferenceLines(true);
    dirty_ = true;
    UpdateView();
    if (window_ && window_->GetViewAt(0, 0) == this) SelectView(this, kSelectExclusive);
}

}  // namespace korvia::viewer::view

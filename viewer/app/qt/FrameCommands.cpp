/*
 * Carries out the series window's menu and tool bar commands and tells which of them are enabled
 * and checked. Execute tries a switch of single commands, then the id ranges, then the message map
 * of the first selected view; State answers for the same commands in much the same order. A new
 * command therefore needs its place in TableCommands or a range, in Execute and in State. The rest
 * of the program is reached through the hooks in h_, any of which may be empty and is tested
 * before it is called. The active window and its selection are looked up afresh for each command
 * and not stored.
 */
#include "FrameCommands.h"

#include <algorithm>

#include "korvia/graycurves/GrayscalePipeline.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/app/HpCommands.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/tools/Graphic.h"
#include "korvia/viewer/ui/ToolBarManager.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/ViewHost.h"
#include "korvia/viewer/view/ViewMessageMap.h"

namespace korvia::viewer::app {

namespace {

using view::SeriesView;
using view::window::SeriesWindow;

// Command ids of the table.
using ids::kFlipVertical, ids::kFlipHorizontal, ids::kRotateRight, ids::kRotateLeft, ids::kPreviousSeries,
      ids::kNextSeries, ids::kNextPage, ids::kPreviousPage, ids::kPreviousStudy, ids::kNextStudy, ids::kSelectAllImages,
      ids::kSelectAllViews, ids::kReset, ids::kOverlayLevel, ids::kInvert, ids::kStudyInfo, ids::kLevelUp,
      ids::kLevelDown, ids::kCentreUp, ids::kCentreDown, ids::kFirstImage, ids::kLastImage, ids::kFirstImageToo,
      ids::kLastImageToo, ids::kPageBack, ids::kPageForward, ids::kSelectEverySecond, ids::kDisplayFlag, ids::kMatchFov,
      ids::kCreateReport, ids::kViewReport, ids::kDeleteAllGraphics, ids::kCrossingAngles, ids::kZoom1, ids::kZoom2,
      ids::kZoom4, ids::kPixelForPixel, ids::kRedrawOne, ids::kWindowFunctionFirst, ids::kWindowFunctionLast,
      ids::kMagnifyFirst, ids::kMagnifyLast, ids::kOrderFirst, ids::kOrderLast, ids::kCurveFirst, ids::kCurveLast,
      ids::kResetLayout;

// The commands this table handles, besides the ranges below.
const std::set<std::uint16_t>& TableCommands() {
    // A command with a case in Execute must also be listed here, or HasOwnHandler does not know
    // it: State then leaves it disabled and BindFixedKeys gives it no key.
    static const std::set<std::uint16_t> commands = {
        kFlipVertical, kFlipHorizontal, kRotateRight, kRotateLeft, kPreviousSeries, kNextSeries, kNextPage,
        kPreviousPage, kPreviousStudy, kNextStudy, kSelectAllImages, kSelectAllViews, kReset, kOverlayLevel,
        kInvert, kStudyInfo, kLevelUp, kLevelDown, kCentreUp, kCentreDown, kFirstImage, kLastImage,
        kFirstImageToo, kLastImageToo, kPageBack, kPageForward, kSelectEverySecond, kDisplayFlag, kMatchFov,
        kCreateReport, kViewReport, kZoom1, kZoom2, kZoom4, kPixelForPixel, kRedrawOne, kDeleteAllGraphics,
        kCrossingAngles,
        ids::kSmallButtons, ids::kMediumButtons, ids::kLargeButtons, ids::kGrayscaleButtons,
        static_cast<std::uint16_t>(kPreviousLayout), static_cast<std::uint16_t>(kNextLayout), kResetLayout,
    };
    return commands;
}

// Both ends belong to the range.
bool InRange(std::uint16_t c, int first, int last) { return c >= first && c <= last; }
bool IsPreset(std::uint16_t c) { return InRange(c, ids::kAutoPreset, ids::kPresetLast); }
bool IsWindowFunction(std::uint16_t c) { return InRange(c, kWindowFunctionFirst, kWindowFunctionLast); }
bool IsMagnify(std::uint16_t c) { return InRange(c, kMagnifyFirst, kMagnifyLast); }
bool IsImageOrder(std::uint16_t c) { return InRange(c, kOrderFirst, kOrderLast); }
bool IsCurve(std::uint16_t c) { return InRange(c, kCurveFirst, kCurveLast); }

CImage* CurrentTileImage(SeriesView& v) { return v.GetTileImage(v.GetCurrentTileRow(), v.GetCurrentTileColumn()); }

bool IsFused(const SeriesView& v) { return v.GetFusionHelper() != nullptr; }
// The whole modality string must equal an entry, unlike the substring tests that State makes for
// kDisplayFlag.
bool ModalityIn(const SeriesView& v, std::initializer_list<const char*> list) {
    const std::string m = v.GetModality();
    return std::any_of(list.begin(), list.end(), [&](const char* s) { return m == s; });
}

}  // namespace

// These commands choose a mouse tool. Execute has nothing to do for them and reports them handled;
// State holds the conditions under which each can be chosen.
bool IsViewTool(std::uint16_t command) {
    using namespace view;
    switch (command) {
    case ids::kMagnifierTool:
    case ids::kPanTool:
    case ids::kProbeTool:
    case ids::kWindowLevelTool:
    case ids::kZoomTool:
    case ids::kDistanceTool:
    case ids::kStackTool:
    case ids::kEllipseTool:
    case ids::kTextTool:
    case ids::kCursor3DTool:
    case ids::kArrowTool:
    case ids::kVolumeSelectTool:
    case ids::kCropTool:
    case ids::kCurveWindowLevelTool:
    case ids::kMprLine: return true;
    default: return false;
    }
}

SeriesWindow* FrameCommands::Active() const { return h_.activeWindow ? h_.activeWindow() : nullptr; }

// Most commands work on this window. The fixed zooms, kPixelForPixel and the layout commands take
// Active() instead, which may be blank.
SeriesWindow* FrameCommands::ActiveNonBlank() const {
    SeriesWindow* w = Active();
    return w && !w->IsBlank() ? w : nullptr;
}

// The selected view with the lowest index. A result other than null also proves that a non-blank
// window is active.
SeriesView* FrameCommands::FirstSelected() const {
    SeriesWindow* w = ActiveNonBlank();
    if (!w) return nullptr;
    for (int i = 0; i < w->GetViewCount(); ++i)
        if (SeriesView* v = w->GetView(i); v && v->IsSelected()) return v;
    return nullptr;
}

int FrameCommands::SelectedCount() const {
    SeriesWindow* w = ActiveNonBlank();
    int n = 0;
    if (w)
        for (int i = 0; i < w->GetViewCount(); ++i)
            if (SeriesView* v = w->GetView(i); v && v->IsSelected()) ++n;
    return n;
}

template <typename F>
void FrameCommands::ForEachSelected(F&& f) {
    SeriesWindow* w = ActiveNonBlank();
    if (!w) return;
    // The view count is read again on each turn and the selection is tested when a view is
    // reached, so f may change both.
    for (int i = 0; i < w->GetViewCount(); ++i) {
        // an operation may close or replace the window: the walk ends with it
        if (Active() != w) return;
        SeriesView* v = w->GetView(i);
        if (v && v->IsSelected()) f(*v);
    }
}

// Sets the function for the images of all open windows, selected or not, and remembers it for
// State. A mode outside 0 to 2 is refused before anything changes.
bool FrameCommands::SetWindowFunction(int mode) {
    if (mode < 0 || mode > 2) return false;
    windowFunction_ = mode;
    // While this is set, State disables the window function commands, so a state query made during
    // the redraws below does not offer them.
    windowFunctionBusy_ = true;
    for (SeriesWindow* w : h_.windows ? h_.windows() : std::vector<SeriesWindow*>{}) {
        for (int i = 0; w && i < w->GetViewCount(); ++i) {
            SeriesView* v = w->GetView(i);
            if (!v) continue;
            v->MarkDirty();
            if (!v->GetSeries()) continue;
            for (int n = 0; n < v->GetImageCount(); ++n) {
                CImage* image = v->GetImage(n);
                CGrayscalePipeline* pipeline = image ? image->GetGrayscalePipeline() : nullptr;
                if (!pipeline) continue;
                // The record gets the new mode; the untouched copy is there to restore the
                // pipeline if the update throws.
                CTransferPipeline record, before;
                pipeline->GetPipeline(before);
                record = before;
                record.m_voiFunction = mode;
                // An image without its window yet cannot take the sigmoid: it keeps its curve.
                try {
                    pipeline->UpdatePipeline(record);
                } catch (...) {
                    // A failure to restore is swallowed as well, so that one image does not stop
                    // the walk over the others.
                    try {
                        pipeline->UpdatePipeline(before);
                    } catch (...) {
                    }
                }
            }
            v->UpdateView();
        }
    }
    windowFunctionBusy_ = false;
    return true;
}

// The place of a name in this list is its command's offset from kCurveFirst. The list belongs to
// the current tile of the first selected view and so changes with the selection.
std::vector<std::string> FrameCommands::CurveNames() const {
    std::vector<std::string> names;
    if (SeriesView* v = FirstSelected())
        if (CImage* image = CurrentTileImage(*v)) image->GetLUTNames(names);
    return names;
}

bool FrameCommands::ApplyCurve(const std::string& name) {
    SeriesView* v = FirstSelected();
    CImage* image = v ? CurrentTileImage(*v) : nullptr;
    if (!image || name.empty()) return false;
    std::vector<std::string> names;
    image->GetLUTNames(names);
    // An unknown name is refused here, before the image is touched.
    if (std::find(names.begin(), names.end(), name) == names.end()) return false;
    // The curve replaces the image's VOI table; the window the image had stays, and the view shows it.
    const float width = image->windowWidth, centre = image->windowCentre;
    if (!image->ApplyCurve(name, nullptr)) return false;
    // The window read before the change is put back in the image, its pipeline and the view, so
    // that the three agree. The pipeline takes whole numbers: a width of 350.5 reaches it as 350.
    image->windowWidth = width;
    image->windowCentre = centre;
    if (CGrayscalePipeline* pipeline = image->GetGrayscalePipeline())
        pipeline->SetWindowWidthCentre(static_cast<int>(width), static_cast<int>(centre));
    v->SetWindowWidth(width);
    v->SetWindowCenter(centre);
    v->MarkDirty();
    v->UpdateView();
    return true;
}

// Returns true when there are groups to walk, even if the step reached none.
bool FrameCommands::StepLayout(bool next) {
    SeriesWindow* w = Active();
    if (!w) return false;
    view::PresentationGroupManager* groups = w->GetPresentationGroups();
    if (!groups || groups->GetPGCount() == 0) return false;
    PgWalk walk;
    // These calls move the manager's current group, so the walk itself changes which group is
    // current; ShowPG below then displays it.
    walk.step = [groups](bool forward) { return (forward ? groups->NextPG() : groups->PreviousPG()) != nullptr; };
    walk.currentEmpty = [groups] {
        view::PresentationGroup* g = groups->GetCurrentPG();
        return !g || g->IsEmpty();
    };
    walk.index = [groups] { return groups->GetCurrentIndex(); };
    walk.count = [groups] { return groups->GetPGCount(); };
    // Empty groups are skipped if the host asks for it and no builder is open. State uses the same
    // condition for the layout buttons, and the two must stay alike.
    const bool skipEmpty = w->Host().SkipEmptyLayouts() && !(h_.builderOpen && h_.builderOpen());
    const PgStep step = StepPresentationGroup(walk, next, skipEmpty);
    if (step.allViewed) w->SetAllPGsViewed(true);
    if (step.reached) {
        w->ShowPG(groups->GetCurrentPG());
        if (h_.layOutActive) h_.layOutActive();
    }
    return true;
}

// A command missing from the message map gives false, so the caller learns that nobody handled it.
// With several views selected, the first alone receives the command.
bool FrameCommands::RouteToViews(std::uint16_t command) {
    SeriesWindow* w = Active();
    if (!w || !h_.viewCommand || !view::FindMessageEntry(view::kMsgCommand, command)) return false;
    // The view that has the command: the first selected one, as the active view of the window.
    for (int i = 0; i < w->GetViewCount(); ++i)
        if (SeriesView* v = w->GetView(i); v && v->IsSelected()) return h_.viewCommand(*w, i, command);
    return false;
}

// True means the command belongs here, not that something changed: with no view selected, most
// commands do nothing and still return true. False comes from a magnifier command without a
// magnifier or from RouteToViews.
bool FrameCommands::Execute(std::uint16_t c) {
    auto all = [&](auto&& f) {
        ForEachSelected(f);
        return true;
    };
    switch (c) {
    // flips and rotations leave a volume display to its own turning
    case kFlipHorizontal: return all([](SeriesView& v) { if (!v.IsVolumeMode()) v.FlipRotate(-1, 1, 1); });
    case kFlipVertical: return all([](SeriesView& v) { if (!v.IsVolumeMode()) v.FlipRotate(1, -1, 1); });
    // (1, -1, -1) is the quarter turn clockwise on the screen, as a presentation state's 90 degrees
    case kRotateRight: return all([](SeriesView& v) { if (!v.IsVolumeMode()) v.FlipRotate(1, -1, -1); });
    // The opposite quarter turn to kRotateRight: the first two signs are swapped.
    case kRotateLeft: return all([](SeriesView& v) { if (!v.IsVolumeMode()) v.FlipRotate(-1, 1, -1); });
    case kReset: return all([](SeriesView& v) { v.ResetImageTransform(); });
    case kInvert: return all([](SeriesView& v) { v.ToggleInvert(); });
    case kOverlayLevel: return all([](SeriesView& v) { v.CycleOverlayLevel(); });
    case kDisplayFlag: return all([](SeriesView& v) { v.ToggleDisplayOption(); });
    case kMatchFov: return all([](SeriesView& v) { v.MatchFOV(); });
    case kSelectAllImages: return all([](SeriesView& v) { v.ToggleImageSelection(1); });
    case kSelectEverySecond: return all([](SeriesView& v) { v.ToggleImageSelection(2); });
    case kFirstImage:
    case kFirstImageToo:
        return all([](SeriesView& v) {
            v.Scroll(-v.GetImageCount());
            v.RenderCurrentImage(true);
        });
    case kLastImage:
    case kLastImageToo:
        return all([](SeriesView& v) {
            const int count = v.GetImageCount();
            v.Scroll(count);
            // Keeps the current tile's place on the last page. With 20 images on 2 by 2 tiles and
            // the tile at row 1, column 0 current, the index is 1 * 2 + 0 + 20 - 4 = 18, the third
            // image of the page 16 to 19.
            v.SetCurrentImageIndex(v.GetCurrentTileRow() * v.GetTileColumns() + v.GetCurrentTileColumn() + count -
                                   v.GetTileCount());
            v.RenderCurrentImage(true);
        });
    // A page is as many images as there are tiles: 2 by 2 tiles scroll by 4.
    case kPageBack:
    case kPreviousPage: return all([](SeriesView& v) { v.Scroll(-v.GetTileCount()); });
    case kPageForward:
    case kNextPage: return all([](SeriesView& v) { v.Scroll(v.GetTileCount()); });
    case kNextSeries: return all([](SeriesView& v) { v.ShowNextSeries(); });
    case kPreviousSeries: return all([](SeriesView& v) { v.ShowPreviousSeries(); });
    case kCentreDown: return all([](SeriesView& v) { v.ChangeWindowLevel(0, -1, true); });
    case kCentreUp: return all([](SeriesView& v) { v.ChangeWindowLevel(0, 1, true); });
    case kLevelDown: return all([](SeriesView& v) { v.ChangeWindowLevel(-1, 0, true); });
    case kLevelUp: return all([](SeriesView& v) { v.ChangeWindowLevel(1, 0, true); });
    case kCreateReport: return all([](SeriesView& v) { v.CreateReport(); });
    case kViewReport: return all([](SeriesView& v) { v.ViewReport(); });
    case kStudyInfo:
        return all([this](SeriesView& v) {
            if (h_.showStudyInfo) h_.showStudyInfo(v);
        });
    case kDeleteAllGraphics: {
        // one answer for all the views; the first view whose deletion is refused ends the command
        SeriesWindow* w = ActiveNonBlank();
        // Declared outside the loop so that it lasts from one view to the next. The walk is
        // written out because ForEachSelected cannot be ended by a refusal; like it, this one
        // stops when another window becomes active.
        bool noPrompt = false;
        for (int i = 0; w && i < w->GetViewCount() && Active() == w; ++i)
            if (SeriesView* v = w->GetView(i); v && v->IsSelected() && !w->Host().DeleteAllGraphics(*v, noPrompt)) break;
        return true;
    }
    case kCrossingAngles: {
        // the flag changes with or without a window; the views' measurement layers draw it
        tools::Tools().crossingAngles = !tools::Tools().crossingAngles;
        if (SeriesWindow* w = ActiveNonBlank())
            for (int i = 0; i < w->GetViewCount(); ++i)
                if (SeriesView* v = w->GetView(i); v && !v->IsEmpty()) {
                    v->MarkDirty();
                    v->UpdateView();
                }
        return true;
    }
    case kSelectAllViews: {
        if (SeriesWindow* w = ActiveNonBlank())
            for (int i = 0; i < w->GetViewCount(); ++i)
                if (SeriesView* v = w->GetView(i); v && !v->IsEmpty()) {
                    // One call with kSelectAll is enough, made on the first view that is not
                    // empty, so the loop ends here.
                    v->SelectView(v, SeriesView::kSelectAll);
                    break;
                }
        return true;
    }
    case kZoom1:
    case kZoom2:
    case kZoom4: {
        const float zoom = c == kZoom1 ? 1.0f : c == kZoom2 ? 2.0f : 4.0f;
        // walks whatever series window is active, blank or not
        if (SeriesWindow* w = Active())
            for (int i = 0; i < w->GetViewCount(); ++i)
                if (SeriesView* v = w->GetView(i); v && v->IsSelected()) {
                    // The fixed zooms set mode 0 together with a factor, as the custom zoom dialog
                    // does; kPixelForPixel sets mode 1 and gives no factor.
                    v->SetZoomMode(0);
                    v->SetZoom(zoom);
                    v->MarkDirty();
                    v->UpdateView();
                }
        return true;
    }
    case kPixelForPixel:
        if (SeriesWindow* w = Active())
            for (int i = 0; i < w->GetViewCount(); ++i)
                if (SeriesView* v = w->GetView(i); v && v->IsSelected()) {
                    v->SetZoomMode(1);
                    v->MarkDirty();
                    v->UpdateView();
                }
        return true;
    case kRedrawOne:
        if (SelectedCount() == 1)
            if (SeriesView* v = FirstSelected()) {
                v->MarkDirty();
                v->UpdateView();
            }
        return true;
    case kPreviousStudy:
    case kNextStudy:
        if (h_.openAdjacentStudy) h_.openAdjacentStudy(c == kNextStudy ? 1 : -1);
        return true;
    case kPreviousLayout:
    case kNextLayout: StepLayout(c == kNextLayout); return true;
    case kResetLayout:
        if (SeriesWindow* w = Active()) {
            // Without the documentGroups hook, which the frame leaves empty, ResetPG receives
            // null.
            w->ResetPG(h_.documentGroups ? h_.documentGroups() : nullptr);
            if (h_.layOutActive) h_.layOutActive();
        }
        return true;
    case ids::kSmallButtons:
    case ids::kMediumButtons:
    case ids::kLargeButtons: {
        const int size = c == ids::kSmallButtons ? 1 : c == ids::kMediumButtons ? 2 : 3;
        ui::CToolBarManager* main = h_.mainToolBar ? h_.mainToolBar() : nullptr;
        // Without a main bar the mini bar is left alone too, and the command still counts as
        // handled.
        if (!main) return true;
        main->SetButtonSize(size);
        if (ui::CToolBarManager* mini = h_.miniToolBar ? h_.miniToolBar() : nullptr) mini->SetButtonSize(size);
        // Comes after the new sizes are set, because the main bar is wrapped again according to
        // them.
        if (h_.recalcLayout) h_.recalcLayout();
        return true;
    }
    case ids::kGrayscaleButtons: {
        ui::CToolBarManager* main = h_.mainToolBar ? h_.mainToolBar() : nullptr;
        if (!main) return true;
        main->SetGrayscale(!main->IsGrayscale());
        // The mini bar copies the main bar's new setting and does not toggle its own, so the two
        // cannot drift apart.
        if (ui::CToolBarManager* mini = h_.miniToolBar ? h_.miniToolBar() : nullptr) mini->SetGrayscale(main->IsGrayscale());
        return true;
    }
    default: break;
    }
    // The ranges come after the switch, so an id with its own case does not reach them.
    if (IsPreset(c))
        return all([c](SeriesView& v) {
            v.ApplyWindowLevelPreset(c, false);
            v.MarkDirty();
            v.UpdateView();
        });
    if (IsWindowFunction(c)) {
        // The offset from the first command is the mode; SetWindowFunction refuses an offset above
        // 2.
        SetWindowFunction(c - kWindowFunctionFirst);
        return true;
    }
    if (IsCurve(c)) {
        // a curve number beyond the image's list changes nothing
        const std::vector<std::string> names = CurveNames();
        // The offset is the place in the list: kCurveFirst + 1 applies the second name, and with a
        // single name it does nothing.
        if (c - kCurveFirst < static_cast<int>(names.size())) ApplyCurve(names[static_cast<std::size_t>(c - kCurveFirst)]);
        return true;
    }
    if (IsImageOrder(c))
        return all([c](SeriesView& v) {
            v.SetSortOrder(c);
            v.MarkDirty();
            v.UpdateView();
        });
    if (IsMagnify(c)) {
        // The same test as in HasOwnHandler, so a magnifier command is refused here exactly when
        // it is reported as having no handler.
        if (!h_.magnify || !h_.hasMagnifier || !h_.hasMagnifier()) return false;
        if (ActiveNonBlank()) h_.magnify(c);
        return true;
    }
    if (IsViewTool(c)) return true;  // the toolbar made it the tool of its mouse button
    return RouteToViews(c);
}

bool FrameCommands::HasHandler(std::uint16_t c) const {
    return (h_.frameHandles && h_.frameHandles(c)) || HasOwnHandler(c);
}

// Leaves out the frame's own commands. The registry's fallback asks this to learn what the table
// can run once no family has claimed the command.
bool FrameCommands::HasOwnHandler(std::uint16_t c) const {
    if (TableCommands().count(c) || IsPreset(c) || IsWindowFunction(c) || IsImageOrder(c) || IsViewTool(c) || IsCurve(c))
        return true;
    // Asked anew each time, since the frame looks for magnifiers in the panes of the window active
    // at that moment.
    if (IsMagnify(c)) return h_.magnify && h_.hasMagnifier && h_.hasMagnifier();
    if (c == kCreateReport || c == kViewReport) return true;
    return view::FindMessageEntry(view::kMsgCommand, c) != nullptr;
}

// Answers from the current selection at each call, as the tool bars poll it several times a
// second. itemState is the tool bar item's state, or -1 when there is no tool bar.
CommandState FrameCommands::State(std::uint16_t c, int itemState) {
    if (!HasHandler(c)) return {};
    if (h_.frameHandles && h_.frameHandles(c)) {
        // A command of the frame's families that gives no state of its own is enabled and
        // unchecked.
        if (h_.frameState)
            if (std::optional<CommandState> own = h_.frameState(c)) return *own;
        return {true, false};
    }
    const bool toolRange = c >= ids::kToolFirst && c <= ids::kToolLast;
    if (toolRange && h_.loggedIn && !h_.loggedIn()) return {};
    // The test for negative values matters: -1 has all bits set, so -1 & 2 alone would read as
    // checked.
    const bool checkedItem = itemState >= 0 && (itemState & 2);
    SeriesView* first = FirstSelected();
    const bool nonBlank = ActiveNonBlank() != nullptr;
    // A disabled command is not shown checked, whatever its item says.
    auto on = [&](bool enabled, bool checked = false) { return CommandState{enabled, enabled && (checked || checkedItem)}; };
    // False when nothing is selected. Once one view has passed, test is not called for the rest.
    auto someSelected = [&](auto&& test) {
        bool found = false;
        ForEachSelected([&](SeriesView& v) { found = found || test(v); });
        return found;
    };
    switch (c) {
    case kFlipVertical:
    case kFlipHorizontal:
    case kRotateRight:
    case kRotateLeft:
    case kReset:
    case kOverlayLevel:
    case kStudyInfo: return on(nonBlank);
    case kCreateReport:
    case kViewReport: return on(nonBlank && view::ViewEnv().studyInterface != nullptr);
    case kSelectAllImages:
    case kSelectAllViews:
    case kSelectEverySecond:
    case kDeleteAllGraphics: return on(nonBlank && first && !first->IsVolumeMode());
    case kCrossingAngles: {
        // A selected view with 2-D images enables it; selected volume views met before it, or no
        // window to draw in, put the angles off.
        bool& angles = tools::Tools().crossingAngles;
        // Asking for this state also writes the shared flag: without a non-blank window the angles
        // are switched off, not merely shown as off.
        if (!nonBlank) {
            angles = false;
            return {};
        }
        bool flat = false;
        // The order of the views counts. A volume view followed by a flat one gives enabled with
        // the angles off; a flat view first ends the checks, and the angles stay as they were.
        ForEachSelected([&](SeriesView& v) {
            if (flat) return;
            if (v.IsVolumeMode()) angles = false;
            else flat = true;
        });
        return {flat, flat && angles};
    }
    case kInvert: {
        // the button shows the first selected view's inversion, not the item's last toggle
        const bool enabled = nonBlank && first && !IsFused(*first);
        return {enabled, enabled && first->IsInverted()};
    }
    case kMatchFov:
        return on(nonBlank && someSelected([](SeriesView& v) { return !v.IsVolumeMode() && ModalityIn(v, {"CT", "MR"}); }));
    case kDisplayFlag: {
        const bool fits = someSelected([](SeriesView& v) {
            const std::string m = v.GetModality();
            return !v.IsVolumeMode() && (m == "CR" || m == "XA" || m.find("RF") != std::string::npos ||
                                         m.find("DX") != std::string::npos || m.find("IO") != std::string::npos ||
                                         m.find("MG") != std::string::npos);
        });
        // Checked whenever it is enabled; the views' actual option is not read.
        return on(fits, fits);
    }
    case kNextPage:
    case kPreviousPage: {
        // Exactly one selected view also means that first is not null, which the lines below rely
        // on.
        if (SelectedCount() != 1 || someSelected([](SeriesView& v) { return v.IsVolumeMode(); })) return {};
        // With 20 images on 4 tiles, a page starting at 12 can go on, since 12 + 4 < 20; one
        // starting at 16 cannot.
        const bool can = c == kNextPage ? first->GetFirstImageIndex() + first->GetTileCount() < first->GetImageCount()
                                        : first->GetFirstImageIndex() != 0;
        return {can, false};
    }
    case kNextSeries:
    case kPreviousSeries: {
        if (SelectedCount() != 1 || !first->GetSeries()) return {};
        CTree* tree = Active()->GetDocumentTree();
        // The indices start at -1, so a series whose position is not filled in fails both tests
        // below and disables the two commands.
        int p = -1, s = -1, se = -1;
        if (!tree) return {};
        tree->CalcIndices(p, s, se, first->GetSeries());
        if (c == kPreviousSeries) return {se > 0, false};
        // With three series, positions 0 and 1 have a next one and position 2 has not, as 2 < 2 is
        // false. The max keeps an empty count from giving a negative limit.
        return {se >= 0 && se < std::max(tree->GetSeriesCount(p, s) - 1, 0), false};
    }
    case kFirstImage:
    case kLastImage:
    case kFirstImageToo:
    case kLastImageToo:
    case kPageBack:
    case kPageForward:
    case kLevelUp:
    case kLevelDown:
    case kCentreUp:
    case kCentreDown:
    case kZoom1:
    case kZoom2:
    case kZoom4: return on(nonBlank && first);
    case kPixelForPixel: {
        if (nonBlank && someSelected([](SeriesView& v) { return v.IsVolumeMode(); })) return {};
        // Starts false without a selection, because a loop over no views would otherwise leave the
        // command checked.
        bool all = first != nullptr;
        ForEachSelected([&](SeriesView& v) { all = all && v.GetSeriesSettings() && v.GetSeriesSettings()->zoomMode == 1; });
        // Stays enabled without a selected view or even a window; Execute then changes nothing.
        return {true, all};
    }
    case kRedrawOne: return on(SelectedCount() == 1);
    case kPreviousStudy:
    case kNextStudy:
        // Both hooks are required, so the button is not enabled for a step that Execute could not
        // make.
        return on(h_.canOpenAdjacentStudy && h_.openAdjacentStudy && h_.canOpenAdjacentStudy(c == kNextStudy ? 1 : -1));
    case kPreviousLayout:
    case kNextLayout: {
        SeriesWindow* w = Active();
        view::PresentationGroupManager* groups = w ? w->GetPresentationGroups() : nullptr;
        if (!groups || !w->HasPresentationGroups() || groups->GetPGCount() == 0) return {};
        const int index = groups->GetCurrentIndex(), count = groups->GetPGCount();
        const bool skip = w->Host().SkipEmptyLayouts() && !(h_.builderOpen && h_.builderOpen());
        bool can = false;
        if (skip) {
            // Looks for a filled group in the direction of the step without moving the manager.
            // From index 1 of 4 with group 2 empty and group 3 filled, the next button is enabled;
            // if 3 is empty too, it is not.
            for (int i = c == kNextLayout ? index + 1 : index - 1; i >= 0 && i < count && !can;
                 i += c == kNextLayout ? 1 : -1)
                if (view::PresentationGroup* g = groups->GetPG(i)) can = !g->IsEmpty();
        } else {
            can = c == kNextLayout ? index < count - 1 : index > 0;
        }
        return {can, false};
    }
    case kResetLayout: {
        SeriesWindow* w = Active();
        return {w && w->HasPresentationGroups(), false};
    }
    case ids::kSmallButtons:
    case ids::kMediumButtons:
    case ids::kLargeButtons: {
        ui::CToolBarManager* main = h_.mainToolBar ? h_.mainToolBar() : nullptr;
        const int size = c == ids::kSmallButtons ? 1 : c == ids::kMediumButtons ? 2 : 3;
        // Uses the same numbers 1 to 3 as Execute, so the button of the size in use is checked.
        return {main != nullptr, main && main->GetButtonSize() == size};
    }
    case ids::kGrayscaleButtons: {
        ui::CToolBarManager* main = h_.mainToolBar ? h_.mainToolBar() : nullptr;
        return {main != nullptr, main && main->IsGrayscale()};
    }
    default: break;
    }
    if (IsPreset(c)) return on(nonBlank && first);
    // Enabled for as many curve commands as the current image has names; none is shown as chosen.
    if (IsCurve(c)) return {nonBlank && first && c - kCurveFirst < static_cast<int>(CurveNames().size()), false};
    if (IsImageOrder(c)) {
        // the chosen order is the one view's own; with several selected none is shown chosen
        const bool one = nonBlank && SelectedCount() == 1;
        return {nonBlank && first, one && first->GetSeriesSettings() && first->GetSeriesSettings()->imageOrderCommand == c};
    }
    // Needs no window: the mode is shared by the whole table, and the command whose offset equals
    // it is checked.
    if (IsWindowFunction(c)) return {!windowFunctionBusy_, windowFunction_ == c - kWindowFunctionFirst};
    if (IsMagnify(c)) return on(nonBlank);  // HasHandler asked for the magnifier
    if (IsViewTool(c)) {
        using namespace view;
        switch (c) {
        case ids::kMagnifierTool:
        case ids::kProbeTool:
        case ids::kDistanceTool:
        case ids::kStackTool:
        case ids::kEllipseTool:
        case ids::kTextTool:
        case ids::kArrowTool: return on(nonBlank && first && !first->IsVolumeMode());
        case ids::kWindowLevelTool: return on(nonBlank && first && !IsFused(*first));
        // Needs a flat, unfused first view; the window level tool above refuses fusion alone and
        // stays available on volumes.
        case ids::kMprLine: return on(nonBlank && first && !first->IsVolumeMode() && !IsFused(*first));
        case ids::kCursor3DTool:
            // One fitting view among the selected is enough, while the tools above are judged by
            // the first selected view alone.
            return on(nonBlank && someSelected([](SeriesView& v) {
                          return !v.IsVolumeMode() && ModalityIn(v, {"CT", "MR", "PT"});
                      }));
        case ids::kVolumeSelectTool:
        case ids::kCropTool: return on(nonBlank && someSelected([](SeriesView& v) { return v.IsVolumeMode(); }));
        // Depends on the window function last set through SetWindowFunction: modes 1 and 2 offer
        // the tool, mode 0 does not.
        case ids::kCurveWindowLevelTool: return on(nonBlank && (windowFunction_ == 1 || windowFunction_ == 2));
        // The remaining tools, pan and zoom, need a non-blank window but no selected view.
        default: return on(nonBlank);
        }
    }
    // the view's own commands: with a selected view to take them
    return on(Active() && someSelected([](SeriesView&) { return true; }));
}

}  // namespace korvia::viewer::app

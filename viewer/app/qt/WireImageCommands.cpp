/*
 * Carries out image commands on the selected views of the active series window and registers them
 * as one family. The registry's calls arrive at RouteImageCommand, which hands the work to one
 * function per command, while ImageCommandState answers for the enabled state. The active window
 * is fetched through a frame hook that may be unset, so a missing or blank window is an ordinary
 * case throughout. The dialogs get either a function that looks up the selected views when called
 * or a small host object, and so follow the selection without holding on to a view.
 */
#include "WireImageCommands.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <cmath>

#include "CustomDialogs.h"
#include "PageLayoutDialog.h"
#include "FrameServices.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/overlay/qt/OverlayPages.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/studies/StudyManager.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/MprLine.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::app {

// With a history of 0, 2, 1 and only view 0 selected, places 2, 1 and 0 are tried and 0 is
// returned. With 40 entries places 39 down to 7 are looked at and the seven oldest are not. An
// empty history still asks for place 0, so `entry` must answer that with a negative number.
int CopySourceView(int count, const std::function<int(int)>& entry, const std::function<bool(int)>& selected) {
    int place = count > 0 ? count - 1 : 0;
    for (int tries = 0; tries <= 32; ++tries) {
        const int view = entry(place);
        // A negative entry is passed over before `selected` is asked, so that callback needs no
        // check of its own for it.
        if (view >= 0 && selected(view)) return view;
        if (place > 0) --place;
    }
    return -1;
}

namespace {

// Whether the image's graphics hold an MPR line, a selected one when `selectedOnly`.
bool HoldsMprLine(CImageAttributes* attributes, bool selectedOnly) {
    const tools::ImageGraphics* graphics = tools::FindGraphics(attributes);
    // An image without graphics holds no line; this is not an error.
    if (!graphics) return false;
    for (const auto& g : graphics->measurements)
        if (g->GetKind() == tools::kKindMPRLine && (!selectedOnly || g->selected)) return true;
    return false;
}

}  // namespace

// Each selected view goes through two stages: first its selected graphics are deleted, and only if
// none went is the series taken out. The stop for MPR lines sits between the two and ends the
// whole loop, while views already handled stay changed.
void DeleteFromSelectedViews(view::window::SeriesWindow* window) {
    if (!window || window->IsBlank()) return;
    bool answer = false;  // "do not ask again", carried from view to view
    for (int i = 0; i < window->GetViewCount(); ++i) {
        view::SeriesView* v = window->GetView(i);
        if (!v || !v->IsSelected()) continue;
        const int current = v->GetCurrentImageIndex();
        // Also passes over an empty view, where index 0 is not below a count of 0.
        if (current >= v->GetImageCount()) continue;
        CImageAttributes* attributes = v->GetImageAttributes(current);
        // Must be noted before the deletion below: afterwards a line that went and one that was
        // never selected would look the same.
        const bool mprLineSelected = HoldsMprLine(attributes, true);
        if (view::GraphicInput* input = v->MprState().input) {
            bool cancelled = false;
            // True means that graphics were deleted; the series then stays and the next view is
            // taken.
            if (input->DeleteSelectedGraphics(&answer, false, false, &cancelled)) continue;
        }
        // Nothing selected went: the series leaves the view.
        if (v->IsVolumeMode()) {
            // The helper is released while the view is still in volume mode; the mode is switched
            // off after that.
            if (CSeriesSettings* settings = v->GetSeriesSettings()) settings->ReleaseHelper();
            v->SetVolumeMode(false);
        }
        bool stop = false;
        if (mprLineSelected) {
            // The line was selected before the deletion. If it still is, it was kept, and its
            // series must not be removed from under it.
            stop = HoldsMprLine(attributes, true);
        } else if (HoldsMprLine(attributes, false)) {
            // The line is there but was not selected, so the host decides about all graphics of
            // the view; a refusal stops the command.
            stop = !window->Host().DeleteAllGraphics(*v, answer);
        }
        if (stop) {
            // The volume display may already have ended above, so the view is redrawn before the
            // loop is left.
            v->UpdateView();
            break;
        }
        v->RedrawSiblingViews(false);
        std::vector<CSeriesSettings*>& shown = window->Selection();
        // The settings leave the window's selection before DetachSettings, while the view can
        // still name them; afterwards the pointer to look for would be lost.
        std::erase(shown, v->GetSeriesSettings());
        if (view::Viewport* viewport = window->HasPresentationGroups() ? v->GetViewport() : nullptr)
            viewport->SetSeries(nullptr, nullptr);
        v->DetachSettings();
        v->MarkDirty();
        v->UpdateView();
        window->UpdateThumbnailMarks();
    }
}

// The selection is counted first and the image looked at afterwards, so two selected views give
// false whatever they show.
bool CanMarkStudyRead(view::window::SeriesWindow* window) {
    if (!window || window->IsBlank()) return false;
    view::SeriesView* only = nullptr;
    for (int i = 0; i < window->GetViewCount(); ++i)
        if (view::SeriesView* v = window->GetView(i); v && v->IsSelected()) {
            if (only) return false;
            only = v;
        }
    CImage* image = only ? only->GetCurrentImage() : nullptr;
    // The tests run from left to right, so the factory is asked for its identifier only once it is
    // known to exist.
    if (!image || !image->GetHeader() || !image->factory || image->factory->GetIdentifier() != dsx_source::kLocalDatabase) return false;
    CStudyNode* study = only->GetSeries() ? only->GetSeries()->GetParent() : nullptr;
    return study && !study->IsMarkedRead();
}

bool MarkSelectedStudiesRead(view::window::SeriesWindow* window) {
    if (!window || window->IsBlank()) return false;
    bool marked = false;
    // MarkStudyRead stands before the `||` on purpose: the other way round, the first success
    // would keep the later views from being marked.
    for (int i = 0; i < window->GetViewCount(); ++i)
        if (view::SeriesView* v = window->GetView(i); v && v->IsSelected()) marked = v->MarkStudyRead() || marked;
    return marked;
}

namespace {

view::window::SeriesWindow* ActiveNonBlank(FrameServices& frame) {
    // The hook may be unset; that counts as no window.
    view::window::SeriesWindow* w = frame.Commands().Hooks().activeWindow ? frame.Commands().Hooks().activeWindow() : nullptr;
    return w && !w->IsBlank() ? w : nullptr;
}

// The image with its graphics, drawn as the first view of the window is large, as a picture.
QImage Render(view::SeriesView& first, CImage& image, CSeriesSettings* settings, CImageAttributes& attributes) {
    // A view without a size yet gives a picture of 512 by 512.
    const int width = first.ClientWidth() > 0 ? first.ClientWidth() : 512;
    const int height = first.ClientHeight() > 0 ? first.ClientHeight() : 512;
    // At four bytes a pixel a 512 by 512 picture needs 1,048,576 bytes, and a shorter buffer is
    // refused. QImage merely wraps this vector, which dies on return; mirrored() yields an image
    // with pixels of its own.
    std::vector<unsigned char> bits;
    if (!image.RenderToDC(bits, settings, &attributes, nullptr, 1, width, height) ||
        bits.size() < static_cast<std::size_t>(width) * height * 4)
        return {};
    // the bitmap's rows run bottom-up
    return QImage(bits.data(), width, height, width * 4, QImage::Format_RGB32).mirrored();
}

void Copy(FrameServices& frame) {
    view::window::SeriesWindow* window = ActiveNonBlank(frame);
    if (!window) {
        frame.ShowMessage(ViewerText(kTextCannotCopy), "Korvia");
        return;
    }
    try {
        // The history may name a view that the window no longer has, so the index is checked
        // against the view count before the view is fetched.
        const int index = CopySourceView(
            frame.GetSelectionCount(), [&frame](int place) { return frame.SelectionEntry(place); },
            [window](int view) {
                view::SeriesView* v = view < window->GetViewCount() ? window->GetView(view) : nullptr;
                return v && v->IsSelected();
            });
        if (index < 0) {
            frame.ShowMessage(ViewerText(kTextNoViewportShown), "Korvia");
            return;
        }
        view::SeriesView& source = *window->GetView(index);
        // In a tiled view the current tile is copied, with the graphics of that same tile.
        CImage* image = source.GetTileImage(source.GetCurrentTileRow(), source.GetCurrentTileColumn());
        CImageAttributes* attributes = source.GetTileAttributes(source.GetCurrentTileRow(), source.GetCurrentTileColumn());
        CSeriesSettings* settings = source.GetSeriesSettings();
        window->MarkAllSettingsUnused();
        // The active window is asked for again after the settings were marked. If it changed, or
        // something to draw is missing, the copy ends without a message and the clipboard keeps
        // its content.
        if (ActiveNonBlank(frame) != window || !image || !attributes || !window->GetView(0)) return;
        const QImage picture = Render(*window->GetView(0), *image, settings, *attributes);
        // Caught just below, so an empty picture and an exception from the drawing show the same
        // message.
        if (picture.isNull()) throw KorviaException(kTextCannotCopy, "CMainFrame::OnEditCopy --> nothing drawn");
        QGuiApplication::clipboard()->setImage(picture);
    } catch (...) {
        frame.ShowMessage(ViewerText(kTextCannotCopy), "Korvia");
    }
}

// What the curve picker reaches of the frame: the first selected view's current image. Each
// picker has its own, gone with it (a child of the picker), so it never outlives its frame.
class CurvePickerHost : public QObject, public LUTPickerHost {
public:
    explicit CurvePickerHost(FrameServices& frame) : frame_(frame) {}
    std::vector<std::string> CurrentImageCurveNames() override { return frame_.Commands().CurveNames(); }
    bool ApplyCurveToCurrentImage(const std::string& curve) override { return frame_.Commands().ApplyCurve(curve); }

private:
    FrameServices& frame_;
};

void ShowCurvePicker(FrameServices& frame) {
    // a new modeless picker each time, whatever the series windows show; it lists what it finds
    auto* host = new CurvePickerHost(frame);
    // The host is made first because the picker's constructor takes it; it can become the picker's
    // child only afterwards.
    auto* picker = new qt::LUTPickerDialog(host, &frame.DialogParent());
    host->setParent(picker);
    picker->show();
}

}  // namespace

// The returned function keeps a pointer to the frame and must not outlive it. With no window or a
// blank one it gives an empty list; the views in it are borrowed and should not be stored.
SelectedViews SelectedOf(FrameServices& frame) {
    FrameServices* owner = &frame;
    return [owner] {
        std::vector<view::SeriesView*> views;
        if (view::window::SeriesWindow* w = ActiveNonBlank(*owner))
            for (int i = 0; i < w->GetViewCount(); ++i)
                if (view::SeriesView* v = w->GetView(i); v && v->IsSelected()) views.push_back(v);
        return views;
    };
}

namespace {

void ShowCustomWindowLevel(FrameServices& frame) {
    // a new one each time, showing the first selected view's window; no preset stays marked
    auto* dialog = new CustomWindowLevelDialog(SelectedOf(frame), &frame.DialogParent());
    // Comes after the dialog is built, so its constructor sees the views as they were before the
    // presets are reset.
    for (view::SeriesView* v : SelectedOf(frame)()) v->ApplyWindowLevelPreset(0, false);
    dialog->show();
}

// The zoom is cut, not rounded, to two decimals: 1.239 becomes 123.9, then 123, then 1.23. This
// precedes Reload, so the dialog reads the views after the change.
void ShowCustomZoom(FrameServices& frame) {
    // Views shown pixel for pixel keep the size they have, now as a scaled zoom.
    if (view::window::SeriesWindow* w = frame.Commands().Hooks().activeWindow ? frame.Commands().Hooks().activeWindow() : nullptr)
        for (int i = 0; i < w->GetViewCount(); ++i)
            if (view::SeriesView* v = w->GetView(i); v && v->IsSelected() && v->GetZoomMode() == 1)
                if (CImage* image = v->GetCurrentImage())
                    v->SetZoom(static_cast<float>(std::trunc(image->ZoomFactor() * 100) / 100));
    // made once, kept by the frame
    auto* dialog = frame.DialogParent().findChild<CustomZoomDialog*>("customZoom", Qt::FindDirectChildrenOnly);
    // The lookup goes by object name among the direct children of the parent, so the dialog must
    // keep both that name and that parent, or each call would make another one.
    if (!dialog)
        dialog = new CustomZoomDialog(
            SelectedOf(frame), [](double zoom) { prefs::TheProfileSettings().current.zoomLastCustom = zoom; }, &frame.DialogParent());
    // Needed for a reused dialog, because the selected views may have changed since it was last
    // shown.
    dialog->Reload();
    dialog->show();
    dialog->raise();
}

}  // namespace

// The list is queried again whether or not a study was marked; without a study manager or a
// current source that step is skipped.
void MarkAsRead(FrameServices& frame) {
    MarkSelectedStudiesRead(frame.Commands().Hooks().activeWindow ? frame.Commands().Hooks().activeWindow() : nullptr);
    // the list shows the new state
    if (studies::StudyManager* manager = frame.StudyManagerModel())
        if (DSXObjectFactory* source = manager->CurrentFactory()) manager->QueryDevice(source, true);
}

// Must name the same commands as the switch in RouteImageCommand; a new command has to be added to
// both.
static bool IsImageCommand(std::uint16_t command) {
    return command == kEditCopy || command == kCurvePicker || command == kDeleteKey || command == kCustomWindowLevel ||
           command == kCustomZoom || command == kMarkAsRead || command == kPageLayout;
}

// Delete is enabled by a non-blank window alone, without a look at the selection. Commands that
// get nullopt have no state from this family.
static std::optional<CommandState> ImageCommandState(FrameServices& frame, std::uint16_t command) {
    if (command == kDeleteKey) return CommandState{!frame.IsActiveSeriesWindowBlank(), false};
    if (command != kMarkAsRead) return std::nullopt;
    return CommandState{CanMarkStudyRead(frame.Commands().Hooks().activeWindow ? frame.Commands().Hooks().activeWindow() : nullptr), false};
}

static bool RouteImageCommand(FrameServices& frame, std::uint16_t command) {
    switch (command) {
    case kCurvePicker: ShowCurvePicker(frame); return true;
    case kEditCopy: Copy(frame); return true;
    case kDeleteKey: DeleteFromSelectedViews(frame.Commands().Hooks().activeWindow ? frame.Commands().Hooks().activeWindow() : nullptr); return true;
    case kCustomWindowLevel: ShowCustomWindowLevel(frame); return true;
    case kCustomZoom: ShowCustomZoom(frame); return true;
    case kMarkAsRead: MarkAsRead(frame); return true;
    // The braces give the dialog its own scope; without them the jump to `default` would cross its
    // initialization, which C++ does not allow.
    case kPageLayout: {
        // modal, without a series window; the choice goes to the active profile at once
        PageLayoutDialog dialog(prefs::TheUserProfile(), nullptr);
        dialog.exec();
        return true;
    }
    default: return false;
    }
}

void RegisterImageCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("image", IsImageCommand, [&frame](std::uint16_t command) { return RouteImageCommand(frame, command); },
                 [&frame](std::uint16_t command) { return ImageCommandState(frame, command); });
}

}  // namespace korvia::viewer::app

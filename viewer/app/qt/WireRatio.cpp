/*
 * Measures a ratio on the image of one selected pane, and reads the images of selected panes again
 * from their source. A measurement lives as a draw hook on the image's graphics, where a repeated
 * command finds it and restores its result. The CTR subsystem behind it starts in WireRatio, or,
 * if deferred beforehand, on a thread or at the first ratio command or state query.
 * `g_ratioStartPending` allows one start per wired frame, and StartRatio waits for a running
 * thread before CTR is asked whether it is initialized. Destruction of the frame's dialog parent
 * shuts CTR down.
 */
#include "WireRatio.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "FrameCommands.h"
#include "FrameServices.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/kit/qt/ExceptionDialog.h"
#include "korvia/viewer/ratio/RatioTool.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

using ids::kRatio, ids::kReload;
constexpr unsigned kTextCannotReload = 469, kTextSingleView = 433;

std::vector<view::qt::SeriesViewWidget*> SelectedRatioPanes(FrameServices& frame) {
    std::vector<view::qt::SeriesViewWidget*> panes;
    auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    if (!window || window->Model().IsBlank()) return panes;
    for (int i = 0; i < view::window::kPanes; ++i)
        if (view::qt::SeriesViewWidget* p = window->Pane(i); p && p->isVisible() && p->View().IsSelected()) panes.push_back(p);
    return panes;
}

// The first selected pane in window order, or null; enough for command state, whereas routing
// checks that exactly one is selected.
view::qt::SeriesViewWidget* RatioPane(FrameServices& frame) {
    const std::vector<view::qt::SeriesViewWidget*> panes = SelectedRatioPanes(frame);
    return panes.empty() ? nullptr : panes.front();
}

void ShowRatioMessage(FrameServices& frame, const std::string& text, bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, "Korvia", QString::fromStdString(text),
                    QMessageBox::Ok, &frame.DialogParent());
    box.setObjectName("RatioMessage");
    box.exec();
}

// Qt keeps override cursors on a stack, so each set needs its restore; the destructor provides it
// on return and on exception alike.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The view's ratio command on the image of its current tile.
void MeasureRatio(FrameServices& frame, view::qt::SeriesViewWidget& pane) {
    view::SeriesView& v = pane.View();
    const int row = v.GetCurrentTileRow(), column = v.GetCurrentTileColumn();
    CImage* image = v.GetTileImage(row, column);
    if (!image || !CTR::IsImageSuitable(*image)) {
        kit::qt::ShowExceptionDialog(KorviaException(CTR::GetInvalidImageText(), 0, CTR::GetRequiredTagsText()),
                                     "CSeriesView::CTROperation ", kit::qt::kIconWarning);
        return;
    }
    CImageAttributes* attributes = v.GetTileAttributes(row, column);
    if (!attributes) return;
    tools::ImageGraphics& graphics = tools::GraphicsOf(*attributes);
    // A tool already hooked to this image is reused, so lines the user has placed are not replaced
    // by a second tool.
    if (auto* tool = dynamic_cast<CTR::CTool*>(graphics.GetDrawHook())) {
        tool->RestoreResult();
        return;
    }
    // The measurement needs the image's full pixels.
    if (!CImage::GetPixelData(image) && (!CImage::LoadImages({image}) || !CImage::GetPixelData(image))) {
        // An image that knows why it is unreadable gives its own text; other load failures get the
        // general message.
        if (image->CannotBeRead()) {
            ShowRatioMessage(frame, image->UnreadableText(), true);
            return;
        }
        kit::qt::ShowExceptionDialog(KorviaException(CTR::GetInvalidImageText(), 0, "The image's pixels cannot be loaded."),
                                     "CSeriesView::CTROperation ", kit::qt::kIconError);
        return;
    }
    auto made = std::make_unique<CTR::CTool>(&pane.Input(), graphics, *image);
    // Ownership moves to the graphics below, so this raw pointer is valid only while the hook
    // stays set; it must not be used after SetDrawHook(nullptr).
    CTR::CTool* tool = made.get();
    // The callback holds `frame` by reference and is stored in the tool, so the frame has to
    // outlive the hook.
    tool->warn = [&frame](const std::string& text) { ShowRatioMessage(frame, text, true); };
    graphics.SetDrawHook(std::move(made));
    try {
        tool->SetState(3);
    } catch (const CTR::IOperation::function_load_error& e) {
        // An installed plug-in without its entry: nothing to measure with, nothing left on the image.
        graphics.SetDrawHook(nullptr);
        kit::qt::ShowExceptionDialog(KorviaException(CTR::GetComputeFailedText(), 0, e.what()),
                                     "CSeriesView::CTROperation ", kit::qt::kIconError);
        return;
    }
    {
        // The inner scope ends before the failure message opens, so the modal box does not appear
        // under a wait cursor.
        WaitCursor wait;
        try {
            tool->Run();
            return;
        } catch (const CTR::exception&) {
        }
    }
    ShowRatioMessage(frame, CTR::GetComputeFailedText(), false);
    // The tool stays hooked after a failed computation, so the next ratio command on this image
    // goes to RestoreResult.
    tool->ResetToDefaultLines();
}

// The image of the view's current tile read again from its source; false when it cannot be let go
// (an MPR or an analysis program holds it) or read again.
bool ReloadCurrentTileImage(view::SeriesView& v) {
    CImage* image = v.GetTileImage(v.GetCurrentTileRow(), v.GetCurrentTileColumn());
    // A refused unload returns before anything is loaded or redrawn.
    if (!image || !image->UnloadImage(false)) return false;
    const bool loaded = CImage::LoadImages({image});
    if (!CImage::GetPixelData(image)) image->LoadImage(0, 0, 0, 0);
    // Drawn again even if loading failed, because the earlier pixels have been unloaded by now.
    v.Rerender();
    return loaded && CImage::GetPixelData(image) != nullptr;
}

}  // namespace

namespace {
bool g_ratioStartDeferred = false;  // asked for the next frame
bool g_ratioStartPending = false;   // the frame's start still to come
// The start under way on a thread of its own; whoever needs the subsystem waits for its end.
struct RatioStarting {
    std::thread thread;
    void Join() {
        // After a join the thread is no longer joinable, so repeated calls do nothing.
        if (thread.joinable()) thread.join();
    }
    // Destroying a std::thread that is still joinable terminates the program.
    ~RatioStarting() { Join(); }
} g_ratioStarting;
}  // namespace

// Has to be called before WireRatio, which reads the flag and clears it, so one call defers one
// frame's start.
void DeferRatioStart() { g_ratioStartDeferred = true; }

void StartRatioOnThread() {
    // A finished but unjoined thread is still joinable; assigning over it would terminate the
    // program, hence the second test.
    if (!g_ratioStartPending || g_ratioStarting.thread.joinable()) return;
    g_ratioStartPending = false;
    try {
        g_ratioStarting.thread = std::thread([] {
            // An exception leaving a thread's function terminates the program, so a CTR failure
            // has to be caught inside it.
            try {
                CTR::Initialize();
            } catch (const CTR::exception&) {
            }
        });
    } catch (const std::system_error&) {
        // The flag was cleared above; unless it is set again, StartRatio would return without
        // starting anything.
        g_ratioStartPending = true;
        StartRatio();
    }
}

void StartRatio() {
    // The join comes before the flag test: while the thread runs the flag is already false, and
    // returning on it alone would let callers query CTR halfway through its start.
    g_ratioStarting.Join();
    if (!g_ratioStartPending) return;
    g_ratioStartPending = false;
    try {
        CTR::Initialize();
    } catch (const CTR::exception&) {
        // no plug-in: the subsystem stays stopped and the command disabled
    }
}

void WireRatio(FrameServices& frame) {
    g_ratioStartPending = true;
    if (!g_ratioStartDeferred) StartRatio();
    g_ratioStartDeferred = false;
    // Joins first, so that Shutdown cannot overlap an Initialize on the thread, and clears the
    // flag so that a late StartRatio does not start CTR again. The lambda captures nothing and so
    // does not touch the dying frame.
    QObject::connect(&frame.DialogParent(), &QObject::destroyed, [] {
        g_ratioStarting.Join();
        g_ratioStartPending = false;
        CTR::Shutdown();
    });
}

static bool IsRatioCommand(std::uint16_t command) { return command == kRatio || command == kReload; }

static bool RouteRatioCommand(FrameServices& frame, std::uint16_t command) {
    if (command == kReload) {
        // Stops at the first failure with one warning. If the second of three panes fails, the
        // first stays reloaded and the third is untouched.
        for (view::qt::SeriesViewWidget* pane : SelectedRatioPanes(frame))
            if (!ReloadCurrentTileImage(pane->View())) {
                QMessageBox::warning(&frame.DialogParent(), "Korvia", QString::fromStdString(ViewerText(kTextCannotReload)));
                break;
            }
        return true;
    }
    if (command != kRatio) return false;
    StartRatio();
    if (!CTR::IsInitialized()) return true;
    // the ratio is measured on one image: two views selected, or an empty one, are told so
    const std::vector<view::qt::SeriesViewWidget*> panes = SelectedRatioPanes(frame);
    // The size test must come first, since front() on an empty vector is undefined; no selection
    // gets the same message as two.
    if (panes.size() != 1 || panes.front()->View().IsEmpty()) {
        ShowRatioMessage(frame, ViewerText(kTextSingleView), false);
        return true;
    }
    MeasureRatio(frame, *panes.front());
    return true;
}

static std::optional<CommandState> RatioCommandState(FrameServices& frame, std::uint16_t command) {
    if (!IsRatioCommand(command)) return std::nullopt;
    view::qt::SeriesViewWidget* pane = RatioPane(frame);
    if (command == kReload) return CommandState{pane && !pane->View().IsVolumeMode(), false};
    // Even a state query can start the subsystem or wait for its thread, so the first one may take
    // a while.
    StartRatio();
    // Unlike reload, the ratio command stays enabled with no pane selected; routing then answers
    // with the single-view message.
    return CommandState{CTR::IsInitialized() && !(pane && pane->View().IsVolumeMode()), false};
}

void RegisterRatioCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("ratio", IsRatioCommand, [&frame](std::uint16_t command) { return RouteRatioCommand(frame, command); },
                 [&frame](std::uint16_t command) { return RatioCommandState(frame, command); });
}

}  // namespace korvia::viewer::app

// The volume interface of the series views wired into the program: made for a view that shows its
// series as a volume, with the slice choice and loading dialogs, message boxes on the frame, the
// render thread's notices queued to the user-interface thread, and the frame's volume commands.
#include "WireVolume.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include "FrameServices.h"
#include "Plugins3D.h"
#include "WireFiles.h"
#include "WireHologram.h"
#include "WireRenderer3D.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"
#include "korvia/viewer/volumeview/VolumeInterface.h"
#include "korvia/viewer/volumeview/qt/VolumeDialogs.h"

namespace korvia::viewer::app {

namespace {

using volumeview::CkvVolumeInterface;

using ids::kVolume, ids::kSimgram, ids::kMip, ids::kProjection3, ids::kWindowClip, ids::kOrientation1,
      ids::kOrientation2, ids::kOrientation3, ids::kOrientation4, ids::kOrientation5, ids::kOrientation6,
      ids::kVolumeReset, ids::kMpr, ids::kStereo;
// On a volume the image's flips and rotations turn it about its axes.
constexpr ids::CommandId kTurnX = ids::kFlipVertical;
constexpr ids::CommandId kTurnY = ids::kFlipHorizontal;
constexpr ids::CommandId kTurnZRight = ids::kRotateRight;
constexpr ids::CommandId kTurnZLeft = ids::kRotateLeft;

// The title of the progress window of the plug-in path's load.
constexpr unsigned kTextLoadingVolumeImages = 5175;
constexpr unsigned kTextSimgramReloads = 169;

// The projection chosen last (1 Simgram, 2 MIP, 3 the third mode): new volumes take it.
int g_projection = 2;

// The selected views of the active window, read again before each step (a step may reload a
// view); the walk ends where `f` answers false.
template <class F>
void WalkSelectedViews(FrameServices& frame, F&& f) {
    auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    if (!window || window->Model().IsBlank()) return;
    view::window::SeriesWindow& model = window->Model();
    for (int i = 0; i < model.GetViewCount(); ++i)
        if (view::SeriesView* v = model.GetView(i); v && v->IsSelected() && !v->IsEmpty())
            if (!f(*v)) return;
}

template <class F>
void ForEachSelectedView(FrameServices& frame, F&& f) {
    WalkSelectedViews(frame, [&](view::SeriesView& v) {
        f(v);
        return true;
    });
}

// The active window's views that show a volume, in pane order; none for a blank window.
template <class F>
void ForEachVolumeView(FrameServices& frame, F&& f) {
    auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    if (!window || window->Model().IsBlank()) return;
    view::window::SeriesWindow& model = window->Model();
    for (int i = 0; i < model.GetViewCount(); ++i)
        if (view::SeriesView* v = model.GetView(i); v && v->IsVolumeMode())
            if (!f(*v)) return;
}

bool AnySelectedVolume(FrameServices& frame) {
    bool any = false;
    ForEachSelectedView(frame, [&](view::SeriesView& v) { any = any || VolumeOf(v); });
    return any;
}

void Repaint(view::SeriesView& v, int level) {
    if (CkvVolumeInterface* volume = VolumeOf(v)) volume->SetDisplayMode(level);
    v.MarkDirty();
    v.UpdateView();
}

// The projection the menu shows, as the volume interface counts its modes.
int ChosenMipMode() { return g_projection == 1 ? 4 : g_projection == 3 ? 2 : 0; }

// The view's volume display on or off; a volume shown takes the projection the menu shows from
// its first picture (a 3-D plug-in loads with its own method).
void ToggleVolumeView(view::SeriesView& v) {
    view::ToggleVolumeDisplay(v);
    CkvVolumeInterface* volume = VolumeOf(v);
    if (!volume) return;
    volume->SetMIPMode(ChosenMipMode());
    Repaint(v, volumeview::kRecompute);
}

// Simgram on a 3-D plug-in's volume: the built-in path draws it, after the user agreed to reload.
bool AgreesToReload(FrameServices& frame) {
    std::string text = ViewerText(kTextSimgramReloads);
    if (text.empty()) text = "Simgram mode requires the volume to be reloaded and hardware acceleration will not be used.";
    return QMessageBox::question(&frame.DialogParent(), "Korvia", QString::fromStdString(text),
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

}  // namespace

CkvVolumeInterface* VolumeOf(view::SeriesView& v) {
    return v.IsVolumeMode() ? dynamic_cast<CkvVolumeInterface*>(view::GetVolumeDisplay(v)) : nullptr;
}

void VolumeCommandStep(FrameServices& frame, std::uint16_t command) {
    // the switch is read at each draw: the views show it only once drawn again
    if (command != ids::kCropTool) return;
    ForEachVolumeView(frame, [](view::SeriesView& v) {
        v.MarkDirty();
        v.UpdateView();
        return true;
    });
}

void WireVolume(FrameServices& frame) {
    view::MprEnv().makeVolume = [] { return std::make_unique<CkvVolumeInterface>(); };
    view::MprEnv().volumeRenderingOption = g_projection == 1 ? 1 : 0;
    volumeview::VolumeViewEnvironment& env = volumeview::VolumeViewEnv();
    // the frame's window tells whether the frame is still there
    QPointer<QWidget> owner(&frame.DialogParent());
    FrameServices* services = &frame;
    env.message = [owner](const std::string& text, const std::string& caption, int icon) {
        QMessageBox box(icon == 0x10 ? QMessageBox::Critical : icon == 0x40 ? QMessageBox::Information : QMessageBox::Warning,
                        QString::fromStdString(caption.empty() ? "Korvia" : caption), QString::fromStdString(text),
                        QMessageBox::Ok, owner.data());
        box.exec();
    };
    env.chooseSlices = [owner](view::SeriesView& v, volumeview::SliceChooser& chooser) {
        std::vector<CImage*> images;
        for (int i = 0; i < v.GetImageCount(); ++i)
            if (CImage* image = v.GetImage(i)) images.push_back(image);
        volumeview::qt::CAdvancedVolumeDlg dialog(chooser, images, v.GetCurrentImage(), v.GetWindowWidth(),
                                                  v.GetWindowCenter(), owner.data());
        return dialog.Run();
    };
    env.runBuild = [owner](volumeview::StackBuild& build) {
        std::string text = ViewerText(59459);
        if (text.empty()) text = "Loading volume data...";
        return volumeview::qt::RunBuildWithProgress(build, text, owner.data());
    };
    env.post = [](std::function<void()> work) {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    };
    env.loadImages = [](const std::vector<CImage*>& images) {
        // the images loaded before the volume keep their pixels when the load is cancelled
        std::vector<CImage*> loaded;
        for (CImage* image : images)
            if (CImage::GetPixelData(image)) loaded.push_back(image);
        const std::string title = ViewerText(kTextLoadingVolumeImages);
        return LoadImagesWithProgress(images, loaded, title.empty() ? "Loading Images" : title);
    };
    env.cropOn = [owner, services] { return owner && services->GetToolState(ids::kCropTool) != 0; };
    env.stereoOn = [owner, services] { return owner && services->GetToolState(ids::kStereo) != 0; };
    WireRenderer3D(frame);
}

static bool HandlesVolumeCommand(std::uint16_t command) {
    switch (command) {
    case kVolume: case kSimgram: case kMip: case kProjection3: case kWindowClip:
    case kOrientation1: case kOrientation2: case kOrientation3: case kOrientation4:
    case kOrientation5: case kOrientation6: case kVolumeReset: case kMpr: case kStereo: return true;
    default: return false;
    }
}

// The volume views turn; the frame goes on with the command to the other views.
static void TurnVolumes(FrameServices& frame, std::uint16_t command) {
    ForEachSelectedView(frame, [&](view::SeriesView& v) {
        CkvVolumeInterface* volume = VolumeOf(v);
        if (!volume) return;
        if (command == kTurnX) volume->SetXRotation(180);
        else if (command == kTurnY) volume->SetYRotation(180);
        else volume->SetZRotation(command == kTurnZRight ? 90 : -90);
        Repaint(v, volumeview::kRecompute);
    });
}

static std::optional<CommandState> VolumeCommandState(FrameServices& frame, std::uint16_t command);

static bool RouteVolumeCommand(FrameServices& frame, std::uint16_t command) {
    if (!HandlesVolumeCommand(command)) return false;
    if (!VolumeCommandState(frame, command)->enabled) return true;
    switch (command) {
    case kVolume: {
        view::SeriesView* first = nullptr;
        ForEachSelectedView(frame, [&](view::SeriesView& v) {
            if (!first) first = &v;
        });
        if (first) ToggleVolumeView(*first);
        return true;
    }
    case kSimgram:
    case kMip:
    case kProjection3:
        WalkSelectedViews(frame, [&](view::SeriesView& v) {
            g_projection = command == kSimgram ? 1 : command == kMip ? 2 : 3;
            view::MprEnv().volumeRenderingOption = g_projection == 1 ? 1 : 0;
            CkvVolumeInterface* volume = VolumeOf(v);
            if (!volume) {
                ToggleVolumeView(v);
                return true;
            }
            if (command == kSimgram && volume->UsesPluginRenderer()) {
                if (!AgreesToReload(frame)) return false;
                view::ToggleVolumeDisplay(v);
                ToggleVolumeView(v);
                return true;
            }
            volume->SetMIPMode(ChosenMipMode());
            if (command == kProjection3) {
                v.MarkDirty();
                v.UpdateView();
            } else {
                Repaint(v, volumeview::kRecompute);
            }
            return true;
        });
        return true;
    case kWindowClip:
        ForEachSelectedView(frame, [&](view::SeriesView& v) {
            if (CkvVolumeInterface* volume = VolumeOf(v)) {
                volume->ToggleWindowClip();
                Repaint(v, volumeview::kRecompute);
            }
        });
        return true;
    case kStereo: {
        // stereo and a volume's MPR plane exclude each other
        frame.SetToolState(kStereo, frame.GetToolState(kStereo) ? 0 : 1);
        ForEachVolumeView(frame, [&](view::SeriesView& v) {
            if (CkvVolumeInterface* volume = VolumeOf(v); volume && volume->IsMPROn()) {
                frame.ShowMessage("Cannot enter Stereo Viewing mode while volume MPR tool is active.", "Korvia");
                frame.SetToolState(kStereo, frame.GetToolState(kStereo) ? 0 : 1);
                return false;
            }
            Repaint(v, volumeview::kRecompute);
            return true;
        });
        return true;
    }
    case kMpr: {
        if (frame.GetToolState(kStereo)) {
            bool any = false;
            ForEachSelectedView(frame, [&](view::SeriesView& v) { any = any || VolumeOf(v); });
            if (any) {
                frame.ShowMessage("Cannot activate volume MPR tool while in Stereo Viewing mode.", "Korvia");
                return true;
            }
        }
        // the first selected volume view's plane, on or off (off asks whether to keep its series)
        view::SeriesView* first = nullptr;
        ForEachSelectedView(frame, [&](view::SeriesView& v) {
            if (!first && VolumeOf(v)) first = &v;
        });
        if (first) view::OnToggleMPR(*first, true);
        return true;
    }
    case kVolumeReset:
        ForEachSelectedView(frame, [&](view::SeriesView& v) {
            if (CkvVolumeInterface* volume = VolumeOf(v)) {
                volume->ResetCropBox();
                Repaint(v, volumeview::kRecompute);
            }
        });
        return true;
    default: {
        const int orientation = command == kOrientation1   ? 1
                                : command == kOrientation2 ? 2
                                : command == kOrientation3 ? 3
                                : command == kOrientation4 ? 4
                                : command == kOrientation5 ? 5
                                                           : 6;
        ForEachSelectedView(frame, [&](view::SeriesView& v) {
            if (CkvVolumeInterface* volume = VolumeOf(v)) volume->SetOrientation(orientation);
        });
        return true;
    }
    }
}

static std::optional<CommandState> VolumeCommandState(FrameServices& frame, std::uint16_t command) {
    if (!HandlesVolumeCommand(command)) return std::nullopt;
    if (command == kVolume) {
        bool can = false, shown = false;
        ForEachSelectedView(frame, [&](view::SeriesView& v) {
            const std::string m = v.GetModality();
            if (m == "CT" || m == "MR" || m == "PT" || v.IsVolumeMode()) can = true;
            if (v.IsVolumeMode()) shown = true;
        });
        return CommandState{can, shown};
    }
    const bool on = AnySelectedVolume(frame);
    switch (command) {
    case kStereo: {
        // the first selected volume view decides: a 3-D plug-in draws no stereo pair
        bool can = false, decided = false;
        ForEachSelectedView(frame, [&](view::SeriesView& v) {
            if (CkvVolumeInterface* volume = VolumeOf(v); volume && !decided) decided = true, can = !volume->UsesPluginRenderer();
        });
        auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
        if (!window || window->Model().IsBlank()) frame.SetToolState(kStereo, 0);
        return CommandState{can, frame.GetToolState(kStereo) != 0};
    }
    case kSimgram: return CommandState{on, g_projection == 1};
    case kMip: return CommandState{on, g_projection == 2};
    // the third projection is the 3-D plug-in's: asked only once a volume is shown, so the
    // plug-in's trial runs then and not with the first menu update
    case kProjection3: return CommandState{on && ThreeDOffered(), g_projection == 3};
    case kWindowClip: {
        bool clip = false;
        ForEachSelectedView(frame, [&](view::SeriesView& v) {
            if (CkvVolumeInterface* volume = VolumeOf(v)) clip = clip || volume->WindowClip();
        });
        return CommandState{on, clip};
    }
    case kMpr: {
        // the plane is the built-in volume's: a volume of the 3-D plug-in has none
        bool mpr = false, builtIn = false;
        ForEachSelectedView(frame, [&](view::SeriesView& v) {
            if (CkvVolumeInterface* volume = VolumeOf(v)) {
                mpr = mpr || volume->IsMPROn();
                builtIn = builtIn || !volume->UsesPluginRenderer();
            }
        });
        return CommandState{builtIn, mpr};
    }
    default: return CommandState{on, false};
    }
}

void RegisterVolumeCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.AddPassing("volume", {kTurnX, kTurnY, kTurnZRight, kTurnZLeft}, [&frame](std::uint16_t command) { TurnVolumes(frame, command); });
    registry.Add("volume", HandlesVolumeCommand, [&frame](std::uint16_t command) { return RouteVolumeCommand(frame, command); },
                 [&frame](std::uint16_t command) { return VolumeCommandState(frame, command); });
}

}  // namespace korvia::viewer::app

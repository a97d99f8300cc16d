// The 3-D plug-in's renderer in the program: the renderer made from the plug-in's factory, the
// view windows it draws into (one off-screen stand-in per view, sized to the view's tile, whose
// last picture the view lays into its tile), the opacity editors' messages to those windows, and
// the frame's commands of the plug-in path (opacity editor 6500, renderer presets 7001-7050) and
// the render modes 8500-8502 of the selected views.
#include "WireRenderer3D.h"

#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <map>

#include "FrameServices.h"
#include "Plugins3D.h"
#include "korvia/render3d/Manager3D.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/WindowMessages.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"
#include "korvia/viewer/volumeview/VolumeInterface.h"

namespace korvia::viewer::app {

namespace {

using volumeview::CkvVolumeInterface;

using ids::kOpacityEditor, ids::kRenderPresetFirst, ids::kRenderPresetLast, ids::kRenderModeFirst, ids::kRenderModeLast,
      ids::kInvert, ids::kCropTool;

// The stand-in windows: never on screen, found by the plug-in through their handle property.
class StandInWindows : public volumeview::PluginWindows {
public:
    ~StandInWindows() override {
        // A widget that Qt has already destroyed reads as null through its QPointer, and deleting
        // null does nothing.
        for (auto& [view, entry] : windows_) {
            DestroyWindowHandle(entry.handle);
            delete entry.widget.data();
        }
    }
    std::uintptr_t WindowOf(view::SeriesView& view) override {
        auto it = windows_.find(&view);
        if (it != windows_.end() && it->second.widget) return it->second.handle;
        Entry entry;
        entry.handle = CreateWindowHandle();
        auto* widget = new QWidget;
        // Must be set before show(): Qt then treats the widget as visible, with events and a size,
        // without putting it on the screen.
        widget->setAttribute(Qt::WA_DontShowOnScreen);
        widget->setProperty("korviaViewHandle", QVariant::fromValue<qulonglong>(entry.handle));
        // A placeholder size until SetClientSize gives the real one.
        widget->resize(16, 16);
        widget->show();
        entry.widget = widget;
        windows_[&view] = entry;
        return entry.handle;
    }
    void SetClientSize(std::uintptr_t window, int width, int height) override {
        QWidget* w = Find(window);
        if (!w) return;
        if (w->width() != width || w->height() != height) w->resize(width, height);
        // Done even when the size is unchanged, because a pane can move without being resized.
        Place(window, *w);
    }
    // Copies the picture held in the widget's "deepViewFrame" property. On false the output
    // arguments are untouched. The property is not cleared, so a second call without a new picture
    // returns the same one.
    bool TakeFrame(std::uintptr_t window, std::vector<std::uint32_t>& pixels, int& width, int& height) override {
        QWidget* w = Find(window);
        if (!w) return false;
        const QVariant frame = w->property("deepViewFrame");
        if (!frame.isValid()) return false;
        // RGB32 has four bytes per pixel, which the row copy below relies on whatever format the
        // picture came in.
        const QImage image = frame.value<QImage>().convertToFormat(QImage::Format_RGB32);
        if (image.isNull()) return false;
        width = image.width(), height = image.height();
        // The buffer is packed without row padding: at 640 x 480 it holds 307200 pixels and row 2
        // starts at index 1280. Rows are copied one by one because the image supplies them by scan
        // line.
        pixels.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            std::memcpy(&pixels[static_cast<std::size_t>(y) * width], image.constScanLine(y), static_cast<std::size_t>(width) * 4);
        return true;
    }
    // Returns a copy, so a caller can walk it while the handlers it calls add windows to the map.
    std::vector<std::pair<view::SeriesView*, std::uintptr_t>> Handles() const {
        std::vector<std::pair<view::SeriesView*, std::uintptr_t>> all;
        for (const auto& [view, entry] : windows_) all.emplace_back(view, entry.handle);
        return all;
    }

private:
    struct Entry {
        std::uintptr_t handle = 0;
        QPointer<QWidget> widget;
    };
    // The stand-in lies where its view's pane is on screen: the plug-in opens its editors at its
    // window's origin.
    void Place(std::uintptr_t window, QWidget& standIn) const;
    // Null for an unknown handle and also for a known one whose widget is gone; callers treat both
    // alike.
    QWidget* Find(std::uintptr_t window) const {
        for (const auto& [view, entry] : windows_)
            if (entry.handle == window) return entry.widget.data();
        return nullptr;
    }
    // Entries stay until the destructor. The view pointers serve as keys to compare and are not
    // dereferenced in this class.
    std::map<view::SeriesView*, Entry> windows_;
};

StandInWindows* g_windows = nullptr;
// The frame's services, while its window is there.
QPointer<QWidget> g_frameWindow;
// Valid only while g_frameWindow is non-null, so the hooks read it through RendererFrame().
FrameServices* g_services = nullptr;

FrameServices* RendererFrame() { return g_frameWindow ? g_services : nullptr; }

void StandInWindows::Place(std::uintptr_t window, QWidget& standIn) const {
    if (!g_frameWindow) return;
    for (const auto& [view, entry] : windows_) {
        if (entry.handle != window) continue;
        for (auto* pane : g_frameWindow->findChildren<view::qt::SeriesViewWidget*>())
            if (&pane->View() == view && pane->isVisible()) {
                const QPoint origin = pane->mapToGlobal(QPoint(0, 0));
                if (standIn.pos() != origin) standIn.move(origin);
                return;
            }
    }
}

// Calls f for the selected, non-empty views of the active series window, in index order. It makes
// no call when there is no such window or its model is blank, so callers must start from a
// sensible "nothing selected" value.
template <class F>
void ForEachSelected(FrameServices& frame, F&& f) {
    auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    if (!window || window->Model().IsBlank()) return;
    view::window::SeriesWindow& model = window->Model();
    for (int i = 0; i < model.GetViewCount(); ++i)
        if (view::SeriesView* v = model.GetView(i); v && v->IsSelected() && !v->IsEmpty()) f(*v);
}

// The last selected view whose volume is drawn by the plug-in.
CkvVolumeInterface* LastRendererVolume(FrameServices& frame) {
    CkvVolumeInterface* found = nullptr;
    ForEachSelected(frame, [&](view::SeriesView& v) {
        auto* volume = v.IsVolumeMode() ? dynamic_cast<CkvVolumeInterface*>(view::GetVolumeDisplay(v)) : nullptr;
        // Later views overwrite earlier ones: if views 0 and 2 both qualify, view 2 is the result.
        if (volume && volume->GetRenderer()) found = volume;
    });
    return found;
}

}  // namespace

// The hooks set here live in a global environment and can be called after the frame is gone. They
// therefore capture nothing and look the frame up at each call.
void WireRenderer3D(FrameServices& frame) {
    volumeview::VolumeViewEnvironment& env = volumeview::VolumeViewEnv();
    g_frameWindow = &frame.DialogParent();
    g_services = &frame;
    if (!g_windows) g_windows = new StandInWindows;
    QObject::connect(&frame.DialogParent(), &QObject::destroyed, [] {
        volumeview::VolumeViewEnv().pluginWindows = nullptr;
        delete g_windows;
        g_windows = nullptr;
    });
    env.pluginWindows = g_windows;
    env.pluginReady = [] { return ThreeDOffered(); };
    // Returns null when the plug-in manager is absent, or when its first factory is missing or of
    // another type.
    env.makeRenderer = []() -> render3d::Ckv3DManager* {
        Ckv3DPluginManager* manager = ThreeDPluginManager();
        auto* factory = manager ? dynamic_cast<render3d::Ckv3DObjectFactory*>(manager->GetFirstFactory()) : nullptr;
        return factory ? factory->CreateManager() : nullptr;
    };
    env.activeTool = [](int type) {
        contracts::ToolBarManager* bars = RendererFrame() ? RendererFrame()->GetToolBarManager() : nullptr;
        return bars ? bars->GetActiveTool(type) : -1;
    };
    env.toolEnabled = [](int command) {
        contracts::ToolBarManager* bars = RendererFrame() ? RendererFrame()->GetToolBarManager() : nullptr;
        const int state = bars ? bars->GetItemState(static_cast<std::uint16_t>(command)) : -1;
        // The sign is tested first: -1 stands for no toolbar here, and its lowest bit is set, so
        // the mask alone would report the tool as enabled.
        return state >= 0 && (state & 1) != 0;
    };
    env.setInvertItem = [](bool inverted) {
        if (FrameServices* frame = RendererFrame()) frame->SetToolState(kInvert, inverted ? 1 : 0);
    };
}

void DrainRenderer3DMessages() {
    FrameServices* frame = RendererFrame();
    if (!g_windows || !frame) return;
    for (const auto& [view, handle] : g_windows->Handles()) {
        while (auto message = TakePostedMessage(handle)) {
            // the view must still be one of the active window's, with its renderer
            CkvVolumeInterface* volume = nullptr;
            ForEachSelected(*frame, [&, v = view](view::SeriesView& candidate) {
                if (&candidate == v && candidate.IsVolumeMode())
                    volume = dynamic_cast<CkvVolumeInterface*>(view::GetVolumeDisplay(candidate));
            });
            // The message has already been taken from the queue, so one whose view no longer
            // qualifies is dropped rather than kept for later.
            if (!volume || !volume->GetRenderer()) continue;
            // The redraw message is passed on to the renderer as its window/level message with
            // both parameters unchanged; other messages are discarded.
            if (message->message == render3d::kRedrawMessage)
                volume->GetRenderer()->HandleMessage(volumeview::C3DPluginRenderer::kWindowLevelMessage,
                                                     static_cast<std::intptr_t>(message->wParam), message->lParam);
        }
    }
}

// The registry, the routing and the state query all use this one test, so they agree on which
// commands belong to the family.
static bool HandlesRenderer3DCommand(std::uint16_t command) {
    return command == kOpacityEditor || (command >= kRenderPresetFirst && command <= kRenderPresetLast) ||
           (command >= kRenderModeFirst && command <= kRenderModeLast);
}

static std::optional<CommandState> Renderer3DCommandState(FrameServices& frame, std::uint16_t command);

// True means the command belongs to this family, even if it was disabled or had nothing to act on;
// false leaves it to others.
static bool RouteRenderer3DCommand(FrameServices& frame, std::uint16_t command) {
    if (!HandlesRenderer3DCommand(command)) return false;
    // The optional can be dereferenced unchecked because the state is empty only for commands that
    // fail the test above.
    if (!Renderer3DCommandState(frame, command)->enabled) return true;
    if (command == kOpacityEditor) {
        if (CkvVolumeInterface* volume = LastRendererVolume(frame)) volume->ShowOpacityEditor();
        return true;
    }
    if (command >= kRenderPresetFirst && command <= kRenderPresetLast) {
        CkvVolumeInterface* volume = LastRendererVolume(frame);
        std::vector<std::string> names;
        if (!volume || volume->GetRendererPresetNames(names) <= 0) return true;
        // Zero-based index into the names: 7001 gives 0 and 7050 gives 49.
        const std::size_t p = command - kRenderPresetFirst;
        if (p < names.size()) volume->ApplyRendererPreset(names[p]);
        return true;
    }
    // 8500 to 8502 become levels 0 to 2, set on every selected view whether or not the plug-in
    // draws it.
    const int mode = command - kRenderModeFirst;
    ForEachSelected(frame, [&](view::SeriesView& v) {
        v.SetOverlayLevel(mode);
        v.MarkDirty();
        v.UpdateView();
    });
    return true;
}

static std::optional<CommandState> Renderer3DCommandState(FrameServices& frame, std::uint16_t command) {
    if (!HandlesRenderer3DCommand(command)) return std::nullopt;
    if (command == kOpacityEditor) return CommandState{LastRendererVolume(frame) != nullptr, false};
    if (command >= kRenderPresetFirst && command <= kRenderPresetLast) {
        CkvVolumeInterface* volume = LastRendererVolume(frame);
        std::vector<std::string> names;
        // The count must exceed the index: with three presets, 7003 (index 2) passes and 7004
        // (index 3) is disabled. This also keeps the subscript below in range.
        if (!volume || volume->GetRendererPresetNames(names) <= static_cast<int>(command - kRenderPresetFirst))
            return CommandState{false, false};
        return CommandState{true, names[command - kRenderPresetFirst] == volume->GetRendererName()};
    }
    // Level and modality end up holding the last selected view's values, which is sound because
    // both are used only when exactly one view is selected.
    int selected = 0, level = -1;
    std::string modality;
    ForEachSelected(frame, [&](view::SeriesView& v) {
        ++selected;
        level = v.GetOverlayLevel();
        modality = v.GetModality();
    });
    bool enabled = selected > 0;
    // the full text needs a layout for the modality, and a single view to ask about
    if (command == kRenderModeLast) {
        OverlayLayouts* layouts = Display().overlayLayouts;
        enabled = selected == 1 && (!layouts || layouts->HasLayout(modality));
    }
    // With two views selected, 8500 and 8501 stay enabled but no mode is marked as current.
    return CommandState{enabled, selected == 1 && level == command - kRenderModeFirst};
}

// Rebuilds the entries at each opening, so they follow the current selection. The frame's window
// is the connection's context object, so the connection ends with it.
void WireRendererPresetPopup(FrameServices& frame, QMenu* popup) {
    QPointer<QWidget> owner(&frame.DialogParent());
    FrameServices* services = &frame;
    QObject::connect(popup, &QMenu::aboutToShow, owner.data(), [owner, services, popup] {
        if (!owner) return;
        bool presets = false;
        for (QAction* a : popup->actions()) {
            // An action without data counts as id 0, which is outside the preset range and so
            // marks the popup as another one.
            const unsigned id = a->data().isValid() ? a->data().toUInt() : 0;
            if (id >= kRenderPresetFirst && id <= kRenderPresetLast) presets = true;
            else if (!a->isSeparator()) return;  // another popup
        }
        if (!presets) return;
        CkvVolumeInterface* volume = LastRendererVolume(*services);
        std::vector<std::string> names;
        if (!volume || volume->GetRendererPresetNames(names) <= 0) {
            // The old entries are disabled, not removed: their ids are what identifies this popup
            // at the next opening.
            for (QAction* a : popup->actions()) a->setEnabled(false);
            return;
        }
        const std::string current = volume->GetRendererName();
        popup->clear();
        // At most 50 entries, one per id from 7001 to 7050; further names are left out.
        for (std::size_t i = 0; i < names.size() && i <= kRenderPresetLast - kRenderPresetFirst; ++i) {
            QAction* action = popup->addAction(QString::fromStdString(names[i]));
            const auto command = static_cast<std::uint16_t>(kRenderPresetFirst + i);
            // Besides carrying the command, the id lets the check at the top recognise the rebuilt
            // popup next time.
            action->setData(command);
            action->setCheckable(true);
            action->setChecked(names[i] == current);
            QObject::connect(action, &QAction::triggered, owner.data(), [owner, services, command] {
                if (owner) services->OnCommand(command);
            });
        }
    });
}

// Both handlers keep a reference to the frame, so the registry must not call them after the frame
// is gone.
void RegisterRenderer3DCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("3-D renderer", HandlesRenderer3DCommand, [&frame](std::uint16_t command) { return RouteRenderer3DCommand(frame, command); },
                 [&frame](std::uint16_t command) { return Renderer3DCommandState(frame, command); });
}

}  // namespace korvia::viewer::app

// The 3-D plug-in's renderer behind a series view: the build (slice choice, spacing check,
// ordering, loading, the hand-over of the slices), the renderer kept in step with the view on
// every redraw, its overlay (corner texts and tile frame in a transparent 32-bit picture), the
// mouse (rotation, panning, crop-box handles) and the opacity editors' window/level message.
// The renderer draws into the view's window, a stand-in window the host sizes to the view and
// whose last picture it hands back (PluginWindows). User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvia/render3d/Manager3D.h"
#include "korvia/viewer/Geometry.h"
#include "korvia/viewer/view/MprVolume.h"

namespace korvia::viewer {
class CImage;
class CDC;
}  // namespace korvia::viewer

namespace korvia::viewer::volumeview {

class SliceChooser;

// The view windows the renderer draws into, as the host provides them.
class PluginWindows {
public:
    virtual ~PluginWindows() = default;
    // The window of the view (made on first use); 0 when there is none.
    virtual std::uintptr_t WindowOf(view::SeriesView& view) = 0;
    // The window's client size follows the view's tile.
    virtual void SetClientSize(std::uintptr_t window, int width, int height) = 0;
    // The last picture the renderer showed in the window (32-bit words 0x00RRGGBB, rows top first).
    virtual bool TakeFrame(std::uintptr_t window, std::vector<std::uint32_t>& pixels, int& width, int& height) = 0;
};

// The size an off-screen render of a target is made at: at most 1024 on the longer side, even.
SIZE OffscreenRenderSize(int width, int height);
// The size of a frame of the client area: odd sizes raised to the next even number.
SIZE ClientRenderSize(int width, int height);
// What the plug-in's renderer needs for the slices (bytes); 0 without a plug-in.
double RendererMemoryRequirement(const std::vector<CImage*>& images, const std::vector<double>& distances, int depth);
// True when the spacing differs from the first image's by more than 2 per cent.
bool SpacingDiffers(double first, double other);

class C3DPluginRenderer {
public:
    // Interaction flags, cleared by every update.
    enum : unsigned { kHandleMoved = 2, kWindowLevelTool = 4, kPanned = 16, kZoomTool = 32 };
    // The opacity editors' window/level message (wParam width, negative inverted; lParam centre).
    static constexpr unsigned kWindowLevelMessage = 2025;
    // Mouse messages the wrapper takes.
    enum : unsigned { kMouseMove = 0x0200, kLeftDown = 0x0201, kLeftUp = 0x0202, kRightDown = 0x0204, kRightUp = 0x0205,
                      kExtraDown = 0x020B, kExtraUp = 0x020C };

    C3DPluginRenderer();
    ~C3DPluginRenderer();
    C3DPluginRenderer(const C3DPluginRenderer&) = delete;
    C3DPluginRenderer& operator=(const C3DPluginRenderer&) = delete;

    // ---- life cycle
    // Makes and starts the renderer on the window; false without a plug-in or when it cannot start.
    bool Create(std::uintptr_t window);
    // The whole build; true when the renderer took the volume.
    bool BuildVolume(view::SeriesView* view);
    bool SetView(view::SeriesView* view);

    // ---- drawing
    // Renders the view's frame (force: a reduced-resolution one) and lays it into the view's tile.
    bool Update(bool force, view::BackBuffer* buffer = nullptr, const RECT* tile = nullptr);
    // Renders off screen into the target rectangle of a 32-bit bottom-up bitmap (printing, snapshots).
    bool DrawToBuffer(view::BackBuffer& buffer, const RECT& target);
    bool RenderOverlayText(int width, int height, bool useClientRect);
    bool DrawFrame(CDC& dc, const RECT& frame);

    // ---- input
    // A window message (mouse or 2025); true when it was consumed. `tool` is the active tool of
    // the message's button (-1 none), `buttons` the MK_ flags held during a move.
    bool HandleMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam, int tool = -1);
    bool OnMouse(const view::VolumeMouse& mouse);

    // ---- forwarding (nothing, or 0, without a renderer)
    void SetOrientation(int orientation);
    void SetProjectionMode(int mode);
    void SetRenderParameter(int parameter);
    void ShowOpacityEditor();
    void RotateX(double degrees);
    void RotateY(double degrees);
    void RotateZ(double degrees);
    render3d::Ckv3DManager* GetRenderState(render3d::RenderViewState* state);
    render3d::Ckv3DManager* SetRenderState(const render3d::RenderViewState* state);
    void SetDrawFrame(int on) { drawFrame_ = on; }
    void ResetBox();
    int GetPresetNames(std::vector<std::string>& names);
    void SelectPreset(const std::string& name);
    std::string GetPresetName();
    void SetWindowClip(bool clip);

    // ---- inspection
    render3d::Ckv3DManager* Renderer() const { return renderer_.get(); }
    view::SeriesView* View() const { return view_; }
    const CImage* ReferenceImage() const { return reference_.get(); }
    bool ReducedResolution() const { return reduced_ != 0; }
    unsigned InteractionFlags() const { return flags_; }
    static int HoveredHandle();
    // The process-wide caches back to their start values (a new program).
    static void ResetSharedState();

private:
    bool ButtonDown(int tool, POINT point);
    bool ButtonUp(int tool, POINT point);
    bool MouseMove(unsigned buttons, POINT point, int tool);
    void RotateByDrag(POINT point, POINT previous);
    void PushWindowLevel(bool integerSet);
    void Redraw();
    void Cursor(int id);
    RECT ClientRect() const;

    std::unique_ptr<render3d::Ckv3DManager> renderer_;
    view::SeriesView* view_ = nullptr;
    std::unique_ptr<CImage> reference_;
    POINT current_{0, 0}, press_{0, 0};
    unsigned flags_ = 0;
    int shownSelected_ = 0;
    RECT client_{0, 0, 0, 0};
    int shownMarked_ = 0;
    int drawFrame_ = 1;
    int draggingHandle_ = 0;
    int rotating_ = 0;
    int cropShown_ = 0;
    int reduced_ = 0;
    std::uintptr_t window_ = 0;
};

}  // namespace korvia::viewer::volumeview

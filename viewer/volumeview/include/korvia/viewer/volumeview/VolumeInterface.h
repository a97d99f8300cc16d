// The volume front end of a series view: builds a volume from the view's series (refusals, the
// slice choice, the build thread with its progress dialog), draws its projection with the text
// overlay and orientation cube into the view's tile, turns mouse drags into rotation, window/level,
// zoom and crop moves, and keeps the oblique MPR plane and its series in step. The dialogs, message
// boxes and the hand-over of the render thread's notices to the user-interface thread come from
// VolumeViewEnv(), so that everything runs headless in tests. User-interface thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/contracts/Ids.h"  // the tool commands it knows, by name
#include "korvia/viewer/view/MprVolume.h"
#include "korvia/viewer/volumeview/Cine.h"
#include "korvia/viewer/volumeview/PluginRenderer.h"
#include "korvia/viewer/volumeview/SliceChooser.h"
#include "korvia/viewer/volumeview/StackBuild.h"
#include "korvia/volume/PatientFrame.h"
#include "korvia/volume/SimgramContext.h"
#include "korvia/volume/VolumeMPR.h"

namespace korvia::viewer::volumeview {

struct VolumeViewEnvironment {
    // Message boxes (icon 0x10 error, 0x30 warning, 0x40 information), with a caption.
    std::function<void(const std::string& text, const std::string& caption, int icon)> message;
    // The slice choice dialog, modal; true when the user chose Create.
    std::function<bool(view::SeriesView& view, SliceChooser& chooser)> chooseSlices;
    // Runs the build while its progress dialog shows; false when the user cancelled.
    std::function<bool(StackBuild& build)> runBuild;
    // Hands work to the user-interface thread (the render thread's notices); null: render at once.
    std::function<void(std::function<void()>)> post;
    // The main frame's switches.
    std::function<bool()> cropOn, stereoOn;
    // The distance between stacked MPR planes (preference MPRSLICESEPARATION, millimetres).
    double mprSliceSeparation = 3.0;
    // The overlay's text size factor (per thousand of the tile's smaller side, in tenths of a point).
    int overlayTextFactor = 240;
    std::string overlayFontFace;
    // The free memory the slice choice weighs the volume against (bytes).
    std::function<double()> availableMemory;

    // ---- the 3-D plug-in path
    // Whether the plug-in is loaded and its renderer works (read when an interface is made).
    std::function<bool()> pluginReady;
    // A new renderer of the first plug-in, owned by the caller; null when none can be made.
    std::function<render3d::Ckv3DManager*()> makeRenderer;
    PluginWindows* pluginWindows = nullptr;
    // Loads the chosen images' pixels (with its progress dialog); false when cancelled or failed.
    std::function<bool(const std::vector<CImage*>&)> loadImages;
    // The active tool of a button type (1 left, 4 right, 32/64 extra); the toolbar's enabled items.
    std::function<int(int type)> activeTool;
    std::function<bool(int command)> toolEnabled;
    // The invert tool's toolbar item follows an inversion the renderer imposed.
    std::function<void(bool inverted)> setInvertItem;
    std::function<void(int cursor)> setCursor;
    // The view's moved-since-press mark.
    std::function<void(view::SeriesView&)> markMoved;
};
VolumeViewEnvironment& VolumeViewEnv();

// Redraw levels of the next draw.
enum RedrawLevel : int {
    kQuickPreview = 0, kStartFullRender = 1, kShowLast = 2, kShowCropChanges = 3, kRefreshMpr = 4,
    kRestartRender = 5, kRecompute = 6,
};

class CkvVolumeInterface : public view::VolumeDisplay {
public:
    CkvVolumeInterface();
    ~CkvVolumeInterface() override;

    // ---- VolumeDisplay
    void SetView(view::SeriesView* view) override;
    bool Load(CSeriesNode* series, int renderMode) override;
    bool UsesPluginRenderer() const override { return renderer_ != nullptr; }
    bool HasVolume() const override { return context_ != nullptr || renderer_ != nullptr; }
    CSeriesNode* GetSourceSeries() const override { return series_; }
    bool IsMPROn() const override { return plane_ != nullptr; }
    CSeriesNode* GetMPRSeries() const override { return mprSeries_; }
    void SetDisplayMode(int mode) override { level_ = mode; }
    void StartMPR(CImage* image, CSeriesNode* series) override;
    void StopMPR() override;
    int GetCurrentImageIndex() const override { return plane_ ? plane_->m_stackPosition : -1; }
    CImage* CopyCurrentImage(const std::string& sopInstanceUID) override;
    bool RenderAllMPRImages(CSeriesNode* series) override;
    bool ComputeImage(CImage& image) override;
    void Draw(view::BackBuffer& buffer, const RECT& tile) override;
    // The overlay of the last draw: shadow, then white.
    void DrawText(CDC& dc, const RECT& tile) override;
    // ---- CSeriesHelper: printing, export and copying of a plug-in volume draw the renderer's
    // off-screen picture (no tile frame); the built-in volume leaves them the images.
    bool DrawPicture(std::vector<unsigned char>& bits, int width, int height) override;
    bool OnMouse(const view::VolumeMouse& mouse) override;

    // ---- building
    // Refusals, the slice choice and the build; false leaves no volume.
    bool CreateVolume(view::SeriesView& view, int mode);

    // ---- commands
    void SetOrientation(int orientation);
    int SetMIPMode(int mode);
    int GetMIPMode() const { return mipMode_; }
    void SetXRotation(int degrees);
    void SetYRotation(int degrees);
    void SetZRotation(int degrees);
    void ResetCropBox();
    void ToggleWindowClip() { windowClip_ = !windowClip_; }
    // ---- the plug-in path (nothing, or 0, on the built-in one)
    C3DPluginRenderer* GetRenderer() const { return renderer_.get(); }
    bool PluginUsable() const { return pluginUsable_ != 0; }
    std::string GetRendererName() const { return renderer_ ? renderer_->GetPresetName() : std::string(); }
    int GetRendererPresetNames(std::vector<std::string>& names) const {
        return renderer_ ? renderer_->GetPresetNames(names) : 0;
    }
    void ApplyRendererPreset(const std::string& name);
    int SetRenderParameter(int value);
    void SetRenderOption(int on);
    void ShowOpacityEditor();
    bool WindowClip() const { return windowClip_ != 0; }
    // One cine step (state shared by every volume view).
    void Update(bool redraw, const CineBar& bar);

    // ---- MPR
    void UpdateMPRSeries(CSeriesNode* series);
    bool FillMPRImage(CImage& image, int index);
    bool GenerateMPRSeriesImages();
    // Volume coordinates to patient coordinates (a point or a vector); unchanged without a context.
    void VolumeToPatient(float v[3], bool point) const;

    // ---- the overlay (drawn twice by Draw: shadow, then white)
    void DrawTextOverlay(CDC& dc, const RECT& rect, COLORREF colour);

    // ---- inspection
    CkvSimgramContext* Context() const { return context_.get(); }
    CkvVolume* Volume() const { return volume_.get(); }
    CkvVolumeMPR* Plane() const { return plane_.get(); }
    const Vec3& Centre() const { return centre_; }
    int Level() const { return level_; }
    double InterpolationSpacing() const { return spacing_; }
    bool AcceptedGaps() const { return acceptGaps_ != 0; }
    const std::vector<CImage*>& SelectedImages() const { return selected_; }
    const CImage* ReferenceImage() const { return reference_.get(); }
    std::string Text(unsigned id) const;
    // Repaints of the view this object asked for (tests count them).
    int Paints() const { return paints_; }

private:
    void Paint();
    void Message(const std::string& text, const std::string& caption, int icon) const;
    void ButtonDown(int tool, unsigned flags, int x, int y);
    int MouseMove(unsigned flags, int x, int y, int buttonTool);
    void ButtonUp(int tool, unsigned flags, int x, int y);
    void RotateByDrag(int x, int y, int dx, int dy);
    void SetImageGeometry(CImage& image, CkvVolumeMPR& plane) const;
    void RefreshMpr(int level);
    void StartBackgroundRender();

    view::SeriesView* view_ = nullptr;
    CSeriesNode* series_ = nullptr;
    std::unique_ptr<CkvVolume> volume_;
    std::unique_ptr<CkvSimgramContext> context_;
    std::unique_ptr<CImage> reference_;
    std::vector<CImage*> selected_;
    Vec3 centre_{};
    double spacing_ = 0.0;
    int acceptGaps_ = 0;
    int mipMode_ = 0;
    int level_ = kQuickPreview;
    int quality_ = 1;
    int firstDisplay_ = 1;
    int windowClip_ = 0;
    int cropHover_ = 0, hoveredCropLine_ = 0;
    int rotateDrag_ = 0, zoomDrag_ = 0, cropDrag_ = 0, wlDrag_ = 0, dragState_ = 1, mprHover_ = 0;
    POINT last_{}, down_{};
    POINT lastPan_{};
    // The orientation cube's letters of the last picture, for the text overlay to write.
    struct CubeLetter {
        std::string text;
        RECT box;
    };
    std::vector<CubeLetter> cubeLetters_;
    int lastProgress_ = 0;
    bool pendingUp_ = false;
    int rotationReset_ = 1;
    std::unique_ptr<CkvVolumeMPR> plane_;
    CImage* mprImage_ = nullptr;
    CSeriesNode* mprSeries_ = nullptr;
    std::map<unsigned, std::string> texts_;
    int paints_ = 0;
    // The render thread's notices reach the interface only while it lives.
    std::shared_ptr<CkvVolumeInterface*> alive_;
    std::unique_ptr<IkvNotifyWindow> notify_;
    int pluginUsable_ = 0;
    std::unique_ptr<C3DPluginRenderer> renderer_;
    int drawIntoBuffer_ = 0;
    int frameDrawing_ = 1;
};

}  // namespace korvia::viewer::volumeview

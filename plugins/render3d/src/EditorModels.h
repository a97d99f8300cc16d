// The rules of the plug-in's dialogs without their widgets: the preset-name check, the progress
// bar, and the two transfer-function editors. The Qt dialogs show this state and forward input.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Bands.h"
#include "CurveView.h"
#include "PresetFiles.h"

namespace korvia::render3d {

// What an editor asks of its window: messages, questions, the name dialog, the redraw message.
class EditorUi {
public:
    // Virtual so that an implementation can be destroyed through this interface.
    virtual ~EditorUi() = default;
    virtual void Message(const std::string& text, const std::string& caption) = 0;
    // The delete commands go ahead only when this returns true.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The preset-name dialog; false when cancelled.
    virtual bool AskPresetName(const std::vector<std::string>& existing, std::string& name) = 0;
    // Message 2025 to the 3-D view (queued, never waited on).
    virtual void PostRedraw(int wParam, int lParam) = 0;
    // Asks for the editor's own window to be drawn again, as opposed to PostRedraw, which concerns
    // the 3-D view.
    virtual void Repaint() = 0;
};

// The preset-name dialog's OK button.
enum class NameCheck { Empty, Exists, Accept };
// Pass null for existing to leave out the duplicate test.
NameCheck CheckPresetName(const std::string& typed, const std::vector<std::string>* existing);

// A bar that moves only by StepIt; a new range or step leaves the position alone until the next
// step.
class ProgressModel {
public:
    void SetRange(int low, int high);
    // A negative step becomes 1, whereas 0 is kept and makes StepIt stand still.
    void SetStep(int step) { step_ = step < 0 ? 1 : step; }
    void StepIt();
    int Low() const { return low_; }
    int High() const { return high_; }
    int Position() const { return position_; }

private:
    // With these defaults ten steps fill the bar.
    int low_ = 0, high_ = 100, step_ = 10, position_ = 0;
};

// A sorted combo box: the entries and the selected index (-1 none).
struct PresetBox {
    // Add keeps these sorted; code that inserts directly would break its binary search.
    std::vector<std::string> entries;
    int selection = -1;
    void Clear() { entries.clear(), selection = -1; }
    void Add(const std::string& text);
    std::string Selected() const;
    int Find(const std::string& trimmed) const;
};

// Edits a private working copy of a colour and opacity preset. Stored presets change only through
// AddPreset, DeletePreset and ReloadPresets, and the renderer fetches its bands with
// CopyBandsForRenderer after a redraw message.
class ColorEditorModel {
public:
    ColorEditorModel(std::string presetPath, EditorUi& ui);

    // The dialog window was made; the frame has this client size.
    void Initialise(int frameWidth, int frameHeight);
    void SetPresetContext(const PresetContext& context);
    int SetVolumeData(const CValueHistogram* histogram);
    // Reading clears the flag, so a single consumer should poll it; a second one would miss the
    // change.
    bool TakeBandsChanged();
    bool TakeSwitchRequest();
    // Overwrites out with bands shifted into the renderer's values.
    bool CopyBandsForRenderer(CColorOpacityPreset& out) const;
    void AnnounceBands();
    void SelectPresetByName(const std::string& name);
    std::string GetPresetName() const { return presetName_; }
    int GetPresetNames(std::vector<std::string>& names) const;

    // Fields and commands.
    struct Fields {
        int opacity = 0, left = 0, right = 0, sharpness = 0, bandCount = 0;
    };
    // Writing here changes no band; the matching Apply method has to be called afterwards, and it
    // may correct the field.
    Fields& EditFields() { return fields_; }
    const Fields& GetFields() const { return fields_; }
    void ApplyOpacity();
    void ApplySharpness();
    void ApplyLeftbound();
    void ApplyRightbound();
    // Pass the count from before the edit; the rebuild happens only if the field differs from it.
    void ApplyBandCount(int previous);
    void SetBandCount(int n);
    void ZoomIn() { AfterView(view_.ZoomIn()); }
    void ZoomOut() { AfterView(view_.ZoomOut()); }
    void PanLeft() { AfterView(view_.PanLeft()); }
    void PanRight() { AfterView(view_.PanRight()); }
    void ApplySelectedPreset();
    void AddPreset();
    void DeletePreset();
    void ReloadPresets();
    bool SavePresets() const;
    void Switch();
    bool ImportCos(const std::string& path, std::string& title);
    // Only moves the index, without a range check; ApplySelectedPreset must follow to load the
    // preset.
    void SelectEntry(int index) { box_.selection = index; }

    // Mouse in the frame (client coordinates).
    int HitTestBand(int v) const;
    int ValueAt(int x) const;
    int DragModeAt(int x, int y) const;
    void MouseMove(int x, int y, bool leftHeld);
    void LeftPress(int x, int y);
    void LeftRelease();
    bool Dragging() const { return dragging_; }
    int DragMode() const { return dragMode_; }
    // The band's new colour from the colour chooser.
    void SetBandColor(int band, int red, int green, int blue);

    // Drawing geometry.
    int HandleRow(const ColorOpacityBand& b) const;
    const std::vector<CurvePoint>& Curve() const { return curve_; }
    const CColorOpacityPreset& Working() const { return working_; }
    // Changes made through this reference bypass curve, view and redraw message, so the caller has
    // to trigger those itself.
    CColorOpacityPreset& Working() { return working_; }
    const CTransferCurveView& View() const { return view_; }
    const PresetBox& Box() const { return box_; }
    const ColorPresetList& Presets() const { return presets_; }
    int CurrentBand() const { return currentBand_; }
    int LeftLabel() const { return leftLabel_; }
    int RightLabel() const { return rightLabel_; }
    const std::string& Modality() const { return modality_; }
    const std::string& BodyPart() const { return bodyPart_; }
    int FrameWidth() const { return width_; }
    int FrameHeight() const { return height_; }

private:
    void FillPresetList();
    void FieldsFromBand(int index);
    void Notify(int wParam, int lParam);
    void Refresh();
    void AfterView(std::int32_t result);
    void BuildCurve() { working_.BuildOpacityCurve(&curve_); }

    std::string path_;
    // Held by reference: the window object must outlive the model.
    EditorUi& ui_;
    CTransferCurveView view_;
    bool dragging_ = false;
    // 0 none, 1 left bound, 2 right bound, 3 opacity; also updated while merely hovering.
    int dragMode_ = 0;
    // The visible value range as last read from the view; DragModeAt uses the difference to place
    // the opacity handle, so these must be renewed after each zoom or pan.
    int leftLabel_ = 0, rightLabel_ = 0;
    ColorPresetList presets_;
    CColorOpacityPreset working_;
    // Index into working_; -1 only until the constructor has loaded the first band.
    int currentBand_ = -1;
    Fields fields_;
    // Derived from working_ and stale after an edit until BuildCurve runs.
    std::vector<CurvePoint> curve_;
    bool newData_ = false;
    PresetBox box_;
    std::string modality_ = "CT";
    std::string bodyPart_;
    std::string presetName_;
    // Starts true, so the first poll fetches the initial bands even if no message was posted.
    bool bandsChanged_ = true;
    bool initialised_ = false;
    PresetContext context_;
    bool switchRequest_ = false;
    int width_ = 0, height_ = 0;
};

// Keeps two sets of numbers: the fields as typed and the applied values that the getters return.
// An Apply method, a preset or a setter brings them together.
class GrayEditorModel {
public:
    GrayEditorModel(std::string presetPath, EditorUi& ui, const std::string& defaultModality);

    void Initialise(int frameWidth, int frameHeight);
    void SetPresetContext(const PresetContext& context);
    int SetVolumeData(const CValueHistogram* histogram);
    bool SetWindowLevel(int window, int level);
    bool SetOpacityWindow(int slope, int position);
    // Just stores the switch; it neither raises valuesChanged_ nor repaints.
    void SetOpacityEnabled(bool enabled) { opacityEnabled_ = enabled; }
    bool OpacityEnabled() const { return opacityEnabled_; }
    bool TakeValuesChanged();
    bool TakeSwitchRequest();
    // The window comes back signed, negative meaning inverted.
    void GetWindowLevel(int& window, int& level) const { window = window_, level = level_; }
    void GetOpacityWindow(int& slope, int& position) const { slope = slope_, position = position_; }
    void SelectPresetByName(const std::string& name);
    std::string GetPresetName() const;
    int GetPresetNames(std::vector<std::string>& names) const;

    struct Fields {
        // The window here is a magnitude, its sign being in windowInverted, while slope carries
        // its own sign. The sensitivity is the amount one spin step adds.
        int window = 0, level = 0, slope = 0, position = 0, sensitivity = 1;
        bool windowInverted = false;
    };
    Fields& EditFields() { return fields_; }
    const Fields& GetFields() const { return fields_; }
    void ApplyWindowField();
    void ApplyLevelField();
    void ApplySlopeField();
    void ApplyPositionField();
    // A spin click of `steps` on one of the four number fields.
    void Spin(int field, int steps);
    void ToggleWindowInvert();
    void ToggleOpacityInvert();
    void ApplyAutoOpacity();
    void ApplyDicomWindow();
    void ReloadPresets();
    bool SavePresets() const;
    void AddPreset();
    void DeletePreset();
    void ApplySelectedPreset();
    // Selects without applying; ApplySelectedPreset has to follow.
    void SelectEntry(int index) { box_.selection = index; }
    void Switch();
    void ZoomIn() { AfterView(view_.ZoomIn()); }
    void ZoomOut() { AfterView(view_.ZoomOut()); }
    void PanLeft() { AfterView(view_.PanLeft()); }
    void PanRight() { AfterView(view_.PanRight()); }
    // Every 100 ms while shown; `nowMs` a steady clock in milliseconds.
    void Tick(long long nowMs);
    void Shown();

    const CTransferCurveView& View() const { return view_; }
    const PresetBox& Box() const { return box_; }
    const std::vector<GrayscaleOpacityPreset>& Presets() const { return presets_; }
    int LeftValue() const { return leftValue_; }
    int RightValue() const { return rightValue_; }
    const std::string& Modality() const { return modality_; }

private:
    void FillPresetList();
    void ShowPreset(const GrayscaleOpacityPreset& p);
    void Notify(int wParam, int lParam);
    void AfterView(std::int32_t result);

    std::string path_;
    EditorUi& ui_;
    CTransferCurveView view_;
    bool initialised_ = false;
    // The applied values; a negative window_ means inverted.
    int window_ = 0, level_ = 0;
    // Stays set until TakeValuesChanged reads it, and Tick keeps posting redraws for that long.
    bool valuesChanged_ = false;
    int leftValue_ = 0, rightValue_ = 0;
    Fields fields_;
    int slope_ = 0, position_ = 0;
    bool opacityEnabled_ = true;
    PresetContext context_;
    std::string modality_;
    // Set by Spin and cleared by the next Tick, which merges several clicks within one tick into
    // one post.
    bool spinPending_ = false;
    bool switchRequested_ = false;
    std::vector<GrayscaleOpacityPreset> presets_;
    PresetBox box_;
    // Time of the last post made by Tick, on the clock passed to it.
    long long lastNotify_ = 0;
    // Asks Tick for one last redraw after the values have settled; cleared when that is posted.
    bool refreshPending_ = false;
    // True until the first ApplySelectedPreset with a selection, or until a context without
    // presets arrives.
    bool holdFirstSelection_ = true;
    // Never reset once set; from then on GetPresetName reports the selected entry.
    bool presetApplied_ = false;
};

}  // namespace korvia::render3d

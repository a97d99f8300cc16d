// What the fusion method and opacity dialogs do, without their widgets: the colour bar of the
// method in use, the foreground choice that swaps base and overlay, the single colour and the
// opacity. The method dialog follows one fused picture and lets it go when the picture goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvia::viewer::fusion {

class FusionPicture;
struct FusionDisplaySettings;

// Rows of the bar bottom up (row 0 the bottom), one colour each as 0xRRGGBB; the rows of a method
// that has no colours (an unknown method, a map index that names no map) keep `previous`.
std::vector<std::uint32_t> BuildColourBar(const FusionDisplaySettings& settings, int height,
                                          std::vector<std::uint32_t> previous = {});

// "37%" for 0.37.
std::string OpacityText(double opacity);
// The slider's position (0-100) into the settings; the text to show.
std::string SetOpacityPercent(FusionDisplaySettings& settings, int position);

class FusionMethodModel {
public:
    explicit FusionMethodModel(FusionDisplaySettings& settings);
    FusionMethodModel(const FusionMethodModel&) = delete;
    FusionMethodModel& operator=(const FusionMethodModel&) = delete;

    // Null detaches; the foreground starts on the overlay.
    void SetRenderer(FusionPicture* picture);
    // Null once the view deleted the picture.
    FusionPicture* Renderer() const;
    std::string BaseModality() const { return baseModality_; }
    std::string OverlayModality() const { return overlayModality_; }

    // Each returns true when the fused views must be drawn again.
    bool ChooseMethod(int method);   // 0 grey, 1 single colour, 2 colour map
    bool ChooseMap(int index);
    bool SetColour(int red, int green, int blue);
    // The foreground radio 0 (the overlay's) or 1 (the base's) now checked: a change swaps.
    bool Foreground(int radio, bool checked);
    bool SwitchSeries();

    // The fused views to draw again after a change.
    std::function<void()> changed;

private:
    void TakeModalities();
    bool Swap();
    FusionDisplaySettings& settings_;
    std::uint64_t picture_ = 0;
    std::string baseModality_, overlayModality_;
    int states_[2] = {1, 0};
};

}  // namespace korvia::viewer::fusion

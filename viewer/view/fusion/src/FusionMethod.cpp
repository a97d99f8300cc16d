/*
 * Turns the choices made for a fused display into settings, and makes the colour bar and opacity
 * texts that go with them. The model holds its picture by serial number and looks it up at each
 * use. A choice goes into the settings object first and the changed callback runs afterwards, so a
 * listener reads the new values.
 */
#include "korvia/viewer/fusion/FusionMethod.h"

#include <cstdio>

#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/fusion/FusionPicture.h"
#include "korvia/viewer/fusion/FusionSettings.h"

namespace korvia::viewer::fusion {

std::vector<std::uint32_t> BuildColourBar(const FusionDisplaySettings& s, int height, std::vector<std::uint32_t> rows) {
    if (height < 1) return {};
    rows.resize(static_cast<std::size_t>(height), 0);
    const ColourMapping* map = s.Map();
    // An unknown method, or method 2 without a map, returns the rows passed in, merely cut or
    // padded with 0 to the height.
    if (s.method < 0 || s.method > 2 || (s.method == 2 && !map)) return rows;
    for (int y = 0; y < height; ++y) {
        // Row 0 gives value 0; row 50 of 100 gives 127.5 + 0.5, so 128.
        const int v = static_cast<int>(static_cast<double>(y) * 255 / height + 0.5) & 0xFF;
        int r = v, g = v, b = v;
        if (s.method == 1) HSLtoRGB(r, g, b, s.hue, s.saturation, FusionLightness(s.lowValue, s.highValue, v));
        if (s.method == 2) {
            const auto i = static_cast<std::size_t>(v);
            r = map->channels[0][i], g = map->channels[1][i], b = map->channels[2][i];
        }
        rows[static_cast<std::size_t>(y)] = static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
    }
    return rows;
}

std::string OpacityText(double opacity) {
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", static_cast<int>(opacity * 100));
    return text;
}

std::string SetOpacityPercent(FusionDisplaySettings& settings, int position) {
    settings.opacity = position / 100.0;
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", position);
    return text;
}

FusionMethodModel::FusionMethodModel(FusionDisplaySettings& settings) : settings_(settings) {}

// Serial 0 stands for no picture. A picture deleted since SetRenderer is no longer registered, so
// this gives null instead of a dangling pointer.
FusionPicture* FusionMethodModel::Renderer() const { return picture_ ? FusionPicture::Find(picture_) : nullptr; }

void FusionMethodModel::SetRenderer(FusionPicture* picture) {
    picture_ = picture ? picture->Serial() : 0;
    states_[0] = 1, states_[1] = 0;
    TakeModalities();
}

void FusionMethodModel::TakeModalities() {
    FusionPicture* p = Renderer();
    if (p && p->Base() && p->Overlay()) baseModality_ = p->Base()->GetModality(), overlayModality_ = p->Overlay()->GetModality();
}

bool FusionMethodModel::ChooseMethod(int method) {
    if (!Renderer()) return false;
    settings_.method = method;
    if (changed) changed();
    return true;
}

bool FusionMethodModel::ChooseMap(int index) {
    if (!Renderer() || index < 0 || index >= static_cast<int>(settings_.maps.size())) return false;
    settings_.mapIndex = index;
    if (changed) changed();
    return true;
}

bool FusionMethodModel::SetColour(int red, int green, int blue) {
    settings_.red = red, settings_.green = green, settings_.blue = blue;
    RGBtoHSL(settings_.hue, settings_.saturation, settings_.lightness, red, green, blue);
    if (changed) changed();
    return true;
}

bool FusionMethodModel::Swap() {
    FusionPicture* p = Renderer();
    if (!p || !p->SwapSeries()) return false;
    TakeModalities();
    if (changed) changed();
    return true;
}

bool FusionMethodModel::Foreground(int radio, bool checked) {
    if (!Renderer() || (radio != 0 && radio != 1)) return false;
    const int state = checked ? 1 : 0;
    // A click on a radio pair can report both buttons. From states 1, 0, radio 1 checked stores 0,
    // 1 and swaps; radio 0 unchecked then matches its stored state and returns here, so the layers
    // are not swapped back.
    if (states_[radio] == state) return false;
    states_[radio] = state;
    states_[1 - radio] = 1 - state;
    return Swap();
}

bool FusionMethodModel::SwitchSeries() { return Swap(); }

}  // namespace korvia::viewer::fusion

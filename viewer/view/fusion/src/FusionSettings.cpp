/*
 * Holds the fusion display settings, converts between RGB and HSL, and reads colour maps from
 * text. Hue, saturation and lightness all run from 0 to 255 here, hue included, and are rescaled
 * inside the conversions. ReadColourMaps drives MapText through one stream, where each step leaves
 * the position at the start of what the next one expects.
 */
#include "korvia/viewer/fusion/FusionSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace korvia::viewer::fusion {

// The RGB fields are derived from the default HSL fields, so both describe one colour from the
// start.
FusionDisplaySettings::FusionDisplaySettings() { HSLtoRGB(red, green, blue, hue, saturation, lightness); }

void FusionDisplaySettings::SetMaps(std::vector<ColourMapping> read) {
    maps = std::move(read);
    mapIndex = maps.empty() ? -1 : 0;
}

// The pointer leads into maps, so a later SetMaps makes it invalid. Index -1, set for an empty
// list, gives null.
const ColourMapping* FusionDisplaySettings::Map() const {
    return mapIndex >= 0 && mapIndex < static_cast<int>(maps.size()) ? &maps[static_cast<std::size_t>(mapIndex)] : nullptr;
}

FusionDisplaySettings& GetFusionDisplaySettings() {
    static FusionDisplaySettings settings;
    return settings;
}

double HueToRGBComponent(double m1, double m2, double h) {
    // One turn is enough, since HSLtoRGB passes a hue moved by at most 120 degrees either way.
    if (h > 360) h -= 360;
    if (h < 0) h += 360;
    if (h < 60) return m1 + (m2 - m1) * h / 60;
    if (h < 180) return m2;
    if (h < 240) return m1 + (m2 - m1) * (240 - h) / 60;
    return m1;
}

void HSLtoRGB(int& red, int& green, int& blue, double hue, double saturation, double lightness) {
    const double l = lightness / 255, h = hue / 255 * 360, s = saturation / 255;
    // m2 is the highest and m1 the lowest component. Hue 0, saturation 255 and lightness 127.5
    // give m2 = 1 and m1 = 0, so red is 255 and the others 0.
    const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    const double m1 = 2 * l - m2;
    double r = l, g = l, b = l;
    if (s != 0) {
        r = HueToRGBComponent(m1, m2, h + 120);
        g = HueToRGBComponent(m1, m2, h);
        b = HueToRGBComponent(m1, m2, h - 120);
    }
    const auto byte = [](double v) { return std::clamp(static_cast<int>(v * 255), 0, 255); };
    red = byte(r), green = byte(g), blue = byte(b);
}

void RGBtoHSL(double& hue, double& saturation, double& lightness, int red, int green, int blue) {
    const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
    const double max = std::max({r, g, b}), min = std::min({r, g, b});
    const double l = (max + min) / 2;
    double h = 0, s = 0;
    // For a grey, hue has no meaning and the divisions by d would fail, so hue and saturation stay
    // 0.
    if (std::fabs(max - min) >= 1e-7) {
        const double d = max - min;
        s = l < 0.5 ? d / (max + min) : d / (2 - max - min);
        const double rc = (max - r) / d, gc = (max - g) / d, bc = (max - b) / d;
        // The largest component picks the sector: around 0 for red, 2 for green, 4 for blue, in
        // steps of 60 degrees. Pure blue gives 4, so 240 degrees, stored as 170.
        if (max == r) h = bc - gc;
        else if (max == g) h = 2 + rc - bc;
        else h = 4 + gc - rc;
        h *= 60;
        if (h < 0) h += 360;
        if (h > 360) h -= 360;
    }
    hue = h / 360 * 255, saturation = s * 255, lightness = l * 255;
}

// Spreads low to high over 0.5 to 192.5, so even the top value keeps some colour instead of
// turning white.
double FusionLightness(double low, double high, double value) {
    if (low > high) return 0;
    const double v = std::clamp(value, low, high);
    // equal bounds: every value is the low end
    const double span = high - low;
    return std::clamp(span > 0 ? (v - low) * 192 / span + 0.5 : 0.5, 0.0, 255.0);
}

namespace {

// The text read the way the file was written for: words, whole lines and comma-separated numbers.
class MapText {
public:
    explicit MapText(std::istream& in) : in_(in) {}
    bool AtEnd() { return in_.peek() == std::char_traits<char>::eof(); }
    void SkipSpace() {
        while (!AtEnd() && std::isspace(in_.peek())) in_.get();
    }
    // A word of at most 255 characters and the white space after it; false at the end.
    bool Word(std::string& out) {
        SkipSpace();
        out.clear();
        while (!AtEnd() && !std::isspace(in_.peek()) && out.size() < 255) out.push_back(static_cast<char>(in_.get()));
        SkipSpace();
        return !out.empty();
    }
    // The rest of the line; false when nothing was left to read.
    bool RestOfLine() {
        if (AtEnd()) return false;
        for (int c = in_.get(); c != '\n' && c != std::char_traits<char>::eof(); c = in_.get()) {
        }
        return true;
    }
    // 256 values, 16 a line; false when the text ends before the last.
    bool Channel(std::array<std::uint8_t, 256>& out) {
        // Kept outside the loop, so an entry without a number repeats the one before it; the first
        // falls back to 0.
        int value = 0;
        for (int k = 0; k < 256; ++k) {
            if (k != 0 && k % 16 == 0) SkipSpace();
            SkipSpace();
            if (AtEnd()) return false;
            Number(value);
            // The low byte is kept: 256 becomes 0 and -1 becomes 255.
            out[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value & 0xFF);
            // Two commas in a row make an empty entry, so 5,,7 reads as 5, 5, 7.
            if (in_.peek() == ',') in_.get();
        }
        SkipSpace();
        return true;
    }

private:
    // A decimal number; a word that is none is passed over and leaves the value as it was (not
    // read again for every value that follows).
    void Number(int& value) {
        std::string digits;
        if (in_.peek() == '-' || in_.peek() == '+') digits.push_back(static_cast<char>(in_.get()));
        while (!AtEnd() && std::isdigit(in_.peek()) && digits.size() < 12) digits.push_back(static_cast<char>(in_.get()));
        // A sign alone is no number. What follows the digits is passed over up to a comma or white
        // space, so 12.7 reads as 12.
        const bool number = !digits.empty() && std::isdigit(static_cast<unsigned char>(digits.back()));
        while (!AtEnd() && in_.peek() != ',' && !std::isspace(in_.peek())) in_.get();
        if (number) value = static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
    }
    std::istream& in_;
};

}  // namespace

// Expects a name, then three times a line that is skipped and 256 values.
std::vector<ColourMapping> ReadColourMaps(std::istream& in) {
    std::vector<ColourMapping> maps;
    MapText text(in);
    std::string name;
    if (!text.Word(name)) return maps;
    while (!text.AtEnd()) {
        ColourMapping map;
        map.name = name;
        bool whole = true;
        for (auto& channel : map.channels)
            if (!text.RestOfLine() || !text.Channel(channel)) {
                whole = false;
                break;
            }
        // A map cut short is dropped and ends the reading; the maps before it are kept.
        if (!whole) break;
        maps.push_back(std::move(map));
        if (!text.Word(name)) break;
    }
    return maps;
}

std::vector<ColourMapping> ReadColourMapFile(const std::string& path) {
    std::ifstream in(path);
    // A file that cannot be opened gives the same empty list as one without maps.
    if (!in) return {};
    return ReadColourMaps(in);
}

}  // namespace korvia::viewer::fusion

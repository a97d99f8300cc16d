#include <gtest/gtest.h>

#include <sstream>

#include "korvia/viewer/fusion/FusionMethod.h"
#include "korvia/viewer/fusion/FusionSettings.h"

using namespace korvia::viewer::fusion;

namespace {

// A map in the file's layout: name line, a caption line, then each channel 16 values a line
// with a caption line between channels.
std::string MapText(const std::string& name, int channels, int f(int, int)) {
    std::string t = name + "\nRed\n";
    for (int c = 0; c < channels; ++c) {
        if (c) t += c == 1 ? "Green\n" : "Blue\n";
        for (int v = 0; v < 256; ++v) t += std::to_string(f(c, v)) + (v % 16 == 15 ? ",\n" : ", ");
    }
    return t;
}

int Ramp(int c, int v) { return c == 0 ? v : c == 1 ? 255 - v : (v * 2) % 256; }

}  // namespace

TEST(FusionColours, ConversionsGiveTheColoursOfTheirDefinition) {
    int r = 0, g = 0, b = 0;
    HSLtoRGB(r, g, b, 5, 207, 128);
    EXPECT_EQ((std::array{r, g, b}), (std::array{231, 49, 24}));
    for (double hue : {0.0, 77.0, 255.0}) {
        HSLtoRGB(r, g, b, hue, 0, 255);
        EXPECT_EQ((std::array{r, g, b}), (std::array{255, 255, 255})) << hue;
    }
    double h = -1, s = -1, l = -1;
    RGBtoHSL(h, s, l, 255, 255, 255);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(l, 255);
    // there and back again
    RGBtoHSL(h, s, l, 231, 49, 24);
    HSLtoRGB(r, g, b, h, s, l);
    EXPECT_NEAR(r, 231, 1);
    EXPECT_NEAR(g, 49, 1);
    EXPECT_NEAR(b, 24, 1);

    struct Case { double low, high, value, lightness; };
    for (const Case& c : {Case{0, 256, 255, 191.75}, Case{400, 7000, 10, 0.5}, Case{5, 4, 10, 0}, Case{0, 256, 999, 192.5},
                          Case{7, 7, 7, 0.5}})
        EXPECT_DOUBLE_EQ(FusionLightness(c.low, c.high, c.value), c.lightness) << c.low << " " << c.high << " " << c.value;
}

TEST(FusionColours, StartValuesAndMapsRead) {
    const FusionDisplaySettings s;
    EXPECT_EQ(s.method, 2);
    EXPECT_EQ(s.opacity, 0.5);
    EXPECT_EQ((std::array{s.red, s.green, s.blue}), (std::array{231, 49, 24}));
    EXPECT_EQ(s.mapIndex, -1);
    EXPECT_EQ(s.Map(), nullptr);

    EXPECT_TRUE(ReadColourMapFile("/nonexistent/ColourMapping.txt").empty());

    // one whole map, then one whose blue channel the end of the file cuts off
    std::string cut = MapText("Second", 3, Ramp);
    cut.resize(cut.size() - 200);
    std::istringstream in(MapText("Rainbow", 3, Ramp) + "\n\n" + cut);
    FusionDisplaySettings read;
    read.SetMaps(ReadColourMaps(in));
    ASSERT_EQ(read.maps.size(), 1u);
    EXPECT_EQ(read.mapIndex, 0);
    ASSERT_NE(read.Map(), nullptr);
    EXPECT_EQ(read.Map()->name, "Rainbow");
    for (int v : {0, 15, 16, 200, 255})
        for (int c = 0; c < 3; ++c) EXPECT_EQ(read.Map()->channels[c][v], Ramp(c, v)) << c << " " << v;

    // a value that is no number keeps the one before it
    std::string bad = MapText("Odd", 3, Ramp);
    bad.replace(bad.find(", 3, ") + 2, 1, "x");
    std::istringstream odd(bad);
    const auto maps = ReadColourMaps(odd);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].channels[0][2], 2);
    EXPECT_EQ(maps[0].channels[0][4], 4);
}

TEST(FusionColours, TheColourBarFollowsTheMethod) {
    FusionDisplaySettings s;
    s.method = 1;
    // before any picture the input range is 400 to 7000: one dark colour all the way up
    const auto dark = BuildColourBar(s, 64);
    ASSERT_EQ(dark.size(), 64u);
    EXPECT_EQ(dark.front(), dark.back());
    s.lowValue = 0, s.highValue = 256;
    const auto ramp = BuildColourBar(s, 64);
    EXPECT_EQ(ramp.front(), dark.front());
    EXPECT_GT(ramp.back() >> 16 & 0xFF, ramp.front() >> 16 & 0xFF) << "no dark to light";

    s.method = 0;
    const auto grey = BuildColourBar(s, 256);
    EXPECT_EQ(grey[0], 0u);
    EXPECT_EQ(grey[255], 0xFEFEFEu);
    // the colour-map method with no maps leaves the bar as it was
    s.method = 2;
    EXPECT_EQ(BuildColourBar(s, 256, grey), grey);
    s.method = 7;
    EXPECT_EQ(BuildColourBar(s, 256, grey), grey);

    EXPECT_EQ(SetOpacityPercent(s, 37), "37%");
    EXPECT_DOUBLE_EQ(s.opacity, 0.37);
    EXPECT_EQ(OpacityText(0.5), "50%");
}

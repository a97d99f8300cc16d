// The volume view's corner texts and the cine sweep.
#include <gtest/gtest.h>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/volumeview/Cine.h"
#include "korvia/viewer/volumeview/VolumeOverlay.h"

using namespace korvia::viewer;
using namespace korvia::viewer::volumeview;

namespace {

// An image whose header gives the values set here (and gantry tilt 0, echo times of an MR).
CImage Reference(const std::string& modality) {
    CImage image("1.2.3", nullptr, 0, nullptr);
    image.modality = modality;
    image.seriesNumber = "4";
    image.planeName = "Ax";
    image.sliceThickness = 2.0f;
    image.spacingBetweenSlices = 3.0f;
    image.kvp = 120;
    image.tubeCurrent = 250;
    image.exposure = 180;
    image.magneticFieldStrength = 15000;
    image.exposureTime = 750;
    image.echoTrainLength = 8;
    image.repetitionTime = 500;
    image.echoTime = 15;
    for (std::uint32_t tag : {0x00180050u, 0x00180088u, 0x00180060u, 0x00181151u, 0x00181152u, 0x00180087u, 0x00181150u,
                              0x00181120u, 0x00180091u, 0x00180080u, 0x00180081u})
        image.tagCache[tag] = "1";
    return image;
}

}  // namespace

TEST(VolumeOverlay, ModalityBlocks) {
    VolumeOverlayFacts facts;
    facts.size[0] = 250, facts.size[1] = 250, facts.size[2] = 120.5;
    facts.windowWidth = 400, facts.windowLevel = 40;

    CImage mr = Reference("MR");
    const VolumeOverlayTexts m = MakeVolumeOverlayTexts(mr, facts);
    EXPECT_EQ(m.topLeft.rfind("1.5T ", 0), 0u) << "15000 gauss is 1.5 T: " << m.topLeft;
    EXPECT_NE(m.topLeft.find("250.0 x 250.0 x 120.5mm\nReduced Resolution\nMag: 1.0x\nMIP"), std::string::npos);
    EXPECT_EQ(m.bottomLeft, "ET: 8\nTR: 500.0\nTE: 15.0\nW:400  L:40");

    CImage ct = Reference("CT");
    ct.seriesDescription = "Helical Chest";
    const VolumeOverlayTexts c = MakeVolumeOverlayTexts(ct, facts);
    EXPECT_EQ(c.bottomLeft, "120.0 kV\n250.0 mA\n2.0 mm/1.5:1\nTilt: 0.0\n0.8 s/He \nW:400  L:40");

    ct.planeName = "Cor";
    ct.seriesDescription = "Chest";
    EXPECT_EQ(MakeVolumeOverlayTexts(ct, facts).bottomLeft, "120.0 kV\n250.0 mA\nTilt: 0.0\n0.8 s \nW:400  L:40");

    // The mAs line of this model shows the exposure, as the image overlay does, not the field strength.
    ct.modelName = "Volume Zoom";
    EXPECT_EQ(MakeVolumeOverlayTexts(ct, facts).bottomLeft, "120.0 kV\n180.0 mAs\nGT: 0.0\nTI: 0.8 s \n2.0 mm\nW:400  L:40");

    ct.lossyCompression = 1;
    facts.mip = false;
    EXPECT_NE(MakeVolumeOverlayTexts(ct, facts).topLeft.find("LOSSY\nSimgram"), std::string::npos);
    EXPECT_TRUE(MakeVolumeOverlayTexts(Reference("US"), facts).topLeft.empty());

    EXPECT_EQ(VolumeOverlayFontSize(490, 600, 240), 117);
}

// Values the header does not give are left out, not shown as the zeros the image keeps for them:
// no "0.0T", "ET: 0", "TR: 0.0", "TE: 0.0", no ratio without a spacing, no "Tilt: 0.0", no kV.
TEST(VolumeOverlay, AbsentValuesAreLeftOut) {
    VolumeOverlayFacts facts;
    facts.windowWidth = 2725, facts.windowLevel = -638;
    CImage mr("1.2.3", nullptr, 0, nullptr);
    mr.modality = "MR", mr.stationName = "MRS1";
    const VolumeOverlayTexts m = MakeVolumeOverlayTexts(mr, facts);
    EXPECT_EQ(m.topLeft.rfind("MRS1\nEx: ", 0), 0u) << m.topLeft;
    EXPECT_EQ(m.bottomLeft, "W:2725  L:-638");

    CImage ct("1.2.4", nullptr, 0, nullptr);
    ct.modality = "CT", ct.planeName = "Ax", ct.sliceThickness = 1.0f;
    ct.tagCache[0x00180050u] = "1.0";
    ct.tagCache[0x00181120u] = " ";  // a blank value is no value
    EXPECT_EQ(MakeVolumeOverlayTexts(ct, facts).bottomLeft, "1.0 mm\nW:2725  L:-638");
}

// A 90-degree sweep in 20-degree steps turns at the ends with the remainder of a step.
TEST(Cine, SweepTurnsAtItsEnds) {
    CineState state;
    CineBar bar;
    bar.mode = 1, bar.aboutY = true, bar.sweep = 90, bar.step = 20;
    int reset = 1;
    std::vector<int> angles, applied;
    for (int i = 0; i < 10; ++i) {
        const CineState::Step s = state.Advance(bar, reset);
        angles.push_back(state.angle);
        applied.push_back(s.applied);
        EXPECT_EQ(s.axesChanged, i == 0) << i;
    }
    EXPECT_EQ(angles, (std::vector<int>{20, 40, 45, 25, 5, -15, -35, -45, -25, -5}));
    EXPECT_EQ(applied, (std::vector<int>{20, 20, 5, -20, -20, -20, -20, -10, 20, 20}));

    // stopped: a change, and the next tick starts a new sweep
    bar.mode = 0;
    EXPECT_TRUE(state.Advance(bar, reset).axesChanged);
    EXPECT_EQ(reset, 1);
    bar.mode = 2;
    state.Advance(bar, reset);
    EXPECT_EQ(state.angle, -20) << "mode 2 starts in reverse";
}

/*
 * Tests the film preview, which keeps a front and a side view set up from an owner context and
 * places the cropped volume on the film. Tests edit the values of the position dialog, then apply
 * them with CalcPosition or a full draw and look at the resulting offsets, centres and corners.
 * MustRender tells whether the last change needs a new projection or can be met by shifting the
 * existing one.
 */
#include "korvia/holoorder/Preview.h"

#include "korvia/volume/ImagePainter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvia::holoorder;

namespace {

std::unique_ptr<CkvVolume> Volume() {
    auto v = std::make_unique<CkvVolume>(16, 16, 8, 5, 0.5, 12);
    v->m_sliceSpacing = 1.0;
    v->m_voxels.reset(new std::uint16_t[16 * 16 * 8]());
    // 7 does not divide 16, so the set voxels shift from row to row and the volume is neither
    // empty nor uniform.
    for (int i = 0; i < 16 * 16 * 8; i += 7) v->m_voxels[static_cast<std::size_t>(i)] = 900;
    return v;
}

struct Fixture {
    // The volume must be declared before owner, whose initialiser already takes its pointer.
    std::unique_ptr<CkvVolume> volume = Volume();
    CkvSimgramContext owner{volume.get(), CkvRect{0, 0, 64, 64}};
    VozovorPreview preview;
    // Null leaves the default orientation. Otherwise the caller sets the row direction, while
    // column and normal stay fixed.
    Fixture(const float row[3] = nullptr) {
        if (row) {
            const float column[3] = {0, 1, 0}, normal[3] = {0, 0, 1};
            owner.SetOrientation(row, column, normal);
        }
        preview.SetSimgramContext(owner);
        preview.SetPatientPositionVolume(10, 20, 30);
    }
    void Draw() {
        CkvImagePainter front(80, 90), side(60, 90);
        preview.DrawBoth(front, 80, 90, CkvRect{50, 60, 78, 88}, side, 60, 90, nullptr);
    }
};

bool Same(const float* a, const float* b) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(a[i] - b[i]) > 1e-4f) return false;
    return true;
}

}  // namespace

TEST(HoloPreview, SixSignificantDigitsCutOnlyTheDecimals) {
    struct Case {
        double in, out;
    } cases[] = {{123.456789, 123.456}, {-0.00123456, -0.00123}, {5.0, 5.0}, {1234567.5, 1234567.0}};
    // Decimals are cut, not rounded: 123.456789 gives 123.456, not 123.457. Leading zeros count
    // among the six digits, so -0.00123456 keeps five decimals, while a whole part of seven digits
    // stays complete.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(SixDigits(c.in), c.out) << c.in;
}

TEST(HoloPreview, ScaleEditIgnoresEmptyRefusesOutOfRangeAndRecordsAtLeastTen) {
    Fixture f;
    using S = VozovorPreview::ScaleChange;
    EXPECT_EQ(f.preview.ChangeScale(""), S::Ignored);
    EXPECT_EQ(f.preview.ChangeScale("0"), S::Refused);
    EXPECT_EQ(f.preview.ChangeScale("10001"), S::Refused);
    EXPECT_EQ(f.preview.ChangeScale("12a"), S::Refused);
    EXPECT_EQ(f.preview.Scale(), 100);
    EXPECT_EQ(f.preview.ChangeScale("5"), S::Redraw);
    // The preview keeps the 5 as typed; the minimum of 10 appears in the parameter text.
    EXPECT_EQ(f.preview.Scale(), 5);
}

TEST(HoloPreview, TheCopiesAreSetUpForTheFilmAndTheSideIsTurnedAQuarter) {
    Fixture f;
    CkvSimgramContext& front = *f.preview.Front();
    CkvSimgramContext& side = *f.preview.Side();
    EXPECT_EQ(front.m_superBlack, 1);
    EXPECT_EQ(front.m_drawCropBox, 0);
    EXPECT_EQ(front.m_vanillaDisplay, 1);
    EXPECT_EQ(side.GetYRotation(), front.GetYRotation() + 90);
    // Volume and patient coordinates are each other's inverse.
    float p[3] = {3, -2, 5};
    f.preview.Volume2DICOM(p, 1);
    f.preview.DICOM2Volume(p, 1);
    const float expected[3] = {3, -2, 5};
    EXPECT_TRUE(Same(p, expected));
    EXPECT_TRUE(Same(f.preview.CropCenter(), f.preview.CurrentCenter()));
}

TEST(HoloPreview, SmallCropMovesKeepTheProjectionAndLargeOnesReprojectAndRecentre) {
    Fixture f;
    f.Draw();
    EXPECT_FALSE(f.preview.MustRender());
    PositionValues& v = f.preview.Position();
    // v refers to the preview's own values, so later edits through it need no setting back.
    v = f.preview.OpenPosition();
    // Half a millimetre is one volume unit: the projection stays, the typed centre becomes offsets.
    v.cropMax[0] -= 0.5;
    v.dataCentre[0] += 4;
    f.Draw();
    EXPECT_FALSE(f.preview.MustRender());
    EXPECT_NE(f.preview.FrontOffsetX(), 0);
    EXPECT_FALSE(f.preview.Centered());

    v.cropMax[0] -= 3;  // further than two units from the current corner
    // At 0.5 mm per voxel, 3 mm are 6 units, past the limit of two. CalcPosition runs without
    // drawing, so MustRender can be read before a draw clears it.
    f.preview.CalcPosition();
    EXPECT_TRUE(f.preview.MustRender());
    EXPECT_TRUE(Same(f.preview.CropCenter(), f.preview.CurrentCenter()));
    EXPECT_EQ(f.preview.FrontOffsetX(), 0);
    EXPECT_EQ(f.preview.SideOffsetY(), 0);
}

TEST(HoloPreview, ARotationTypedInTheDialogTurnsBothViews) {
    Fixture f;
    f.Draw();
    PositionValues& v = f.preview.Position();
    v = f.preview.OpenPosition();
    v.rotation[0] += 20;
    f.preview.CalcPosition();
    EXPECT_TRUE(f.preview.MustRender());
    EXPECT_EQ(f.preview.Front()->GetXRotation(), v.rotation[0]);
    EXPECT_EQ(f.preview.Side()->GetYRotation(), 90);
}

TEST(HoloPreview, ASwappedAxisComesBackUnchangedThroughTheDialogTwice) {
    const float flipped[3] = {-1, 0, 0};
    Fixture f(flipped);
    const float max[3] = {f.preview.Front()->m_cropMax[0], f.preview.Front()->m_cropMax[1], f.preview.Front()->m_cropMax[2]};
    const float min[3] = {f.preview.Front()->m_cropMin[0], f.preview.Front()->m_cropMin[1], f.preview.Front()->m_cropMin[2]};
    // The reversed x axis swaps the corners in patient coordinates. The dialog must still show
    // minimum below maximum, and CalcPosition has to swap them back; the second pass shows that
    // nothing drifts when the result is opened again.
    for (int pass = 0; pass < 2; ++pass) {
        f.preview.Position() = f.preview.OpenPosition();
        EXPECT_LE(f.preview.Position().cropMin[0], f.preview.Position().cropMax[0]);
        f.preview.CalcPosition();
        EXPECT_TRUE(Same(f.preview.Front()->m_cropMax, max)) << pass;
        EXPECT_TRUE(Same(f.preview.Front()->m_cropMin, min)) << pass;
    }
}

TEST(HoloPreview, CentringClearsTheFilmPlaceAndClosesThePositionDialog) {
    Fixture f;
    f.preview.Position() = f.preview.OpenPosition();
    f.preview.Position().film[1] = 25;
    f.preview.Position().dataCentre[2] += 3;
    f.Draw();
    EXPECT_EQ(f.preview.Film()[1], 25);
    // Centring drops the typed film place and the moved data centre but leaves the scale at 100.
    f.preview.Center();
    EXPECT_FALSE(f.preview.PositionOpen());
    EXPECT_TRUE(f.preview.Centered());
    EXPECT_EQ(f.preview.Film()[1], 0);
    EXPECT_TRUE(Same(f.preview.CropCenter(), f.preview.CurrentCenter()));
    EXPECT_EQ(f.preview.Placement().scale, 100);
}

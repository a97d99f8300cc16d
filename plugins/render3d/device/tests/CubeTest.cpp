// The orientation cube: its size and letters for the frame, its matrices, which faces it outlines
// and labels as the volume turns, and its buffers across a device reset.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "Cube.h"
#include "OsMesaDevice.h"

using namespace korvia::render3d;

namespace {

void ExpectNear(const Mat4& a, const Mat4& b) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-5f) << "element " << i;
}

// A current context for the cube's texture.
struct CubeOnDevice {
    // Members are destroyed in reverse order, so the device, declared first, outlives the cube.
    OsMesaDevice device;
    CKorviaD3DCube cube;
    Mat4 rotation;
    CubeOnDevice() {
        EXPECT_EQ(device.Create(1), 0);
        EXPECT_TRUE(cube.Init());
        // The cube is handed the address of the matrix elements; the tests turn it later by
        // assigning to rotation.
        cube.SetRotationSource(rotation.m);
    }
    std::uint32_t Program() { return device.Pass()->LineProgram(); }
};

}  // namespace

TEST(Render3DCube, SizeAndLetterHeightFollowTheFrame) {
    struct Case {
        // The expected sizes are a sixth of the shorter side, kept within 50 to 100: 420 gives 70,
        // 100 is raised to 50 and 2000 is cut to 100. A side of 99 gives no cube at all.
        int width, height, size, font;
    } cases[] = {{800, 600, 100, 20}, {400, 300, 50, 16}, {420, 420, 70, 18}, {2000, 2000, 100, 20},
                 {100, 100, 50, 16},  {99, 600, 0, 0},    {600, 99, 0, 0}};
    for (const Case& c : cases) {
        // Starting from -1 shows that the zeros for small frames are really written.
        int size = -1, font = -1;
        CubeLayout(c.width, c.height, size, font);
        EXPECT_EQ(size, c.size) << c.width << " x " << c.height;
        EXPECT_EQ(font, c.font) << c.width << " x " << c.height;
    }
}

TEST(Render3DCube, OrientationAndStandardViews) {
    CKorviaD3DCube cube;
    // the third direction is taken from the first two, whatever is passed
    cube.SetPatientOrientation({1, 0, 0}, {0, 1, 0}, {0, 0, -1});
    ExpectNear(cube.Orientation(), Mat4());
    // The first two directions become rows 0 and 1; row 2 must be their cross product, (-1, 0, 0),
    // although zeros are passed for it.
    cube.SetPatientOrientation({0, 1, 0}, {0, 0, -1}, {0, 0, 0});
    const Mat4& o = cube.Orientation();
    EXPECT_FLOAT_EQ(o.at(0, 1), 1);
    EXPECT_FLOAT_EQ(o.at(1, 2), -1);
    EXPECT_FLOAT_EQ(o.at(2, 0), -1);  // (0, 1, 0) x (0, 0, -1)
    EXPECT_FLOAT_EQ(o.at(3, 3), 1);

    Mat4 out;
    cube.GetPresetRotation(6, out);
    ExpectNear(out, o);
    // These three codes share one view, the orientation combined with a quarter turn about x,
    // while 6 above gives the orientation itself.
    for (int code : {0, 1, 7}) {
        cube.GetPresetRotation(code, out);
        ExpectNear(out, Multiply(o, RotationX(90)));
    }
    Mat4 inverse;
    Inverse(Multiply(RotationY(90), RotationX(-90)), inverse);
    cube.GetPresetRotation(4, out);
    ExpectNear(out, Multiply(o, inverse));
}

TEST(Render3DCube, LettersFillTheirOwnCells) {
    const char* const letters[6] = {"L", "R", "P", "A", "H", "F"};
    for (int h : {16, 20}) {
        const LabelImage image = MakeLabelImage(letters, h);
        ASSERT_EQ(image.width, 6 * h + 6);
        ASSERT_EQ(image.height, h);
        std::set<std::vector<std::uint32_t>> shapes;
        // Below 0, so the first cell may begin at 0; each later cell must start beyond the end of
        // the one before.
        float lastEnd = -1;
        for (const LabelCell& c : image.cells) {
            EXPECT_GT(c.uMin, lastEnd);
            EXPECT_LE(c.uMax, 1.0f + 0.001f);
            EXPECT_EQ(c.height, h);
            lastEnd = c.uMax;
            // Goes back from a texture coordinate to a whole column: 0.0001 of 102 texels is about
            // 0.01, which the rounding absorbs.
            const int x0 = static_cast<int>(std::lround((c.uMin + 0.0001f) * static_cast<float>(image.width)));
            std::vector<std::uint32_t> shape;
            int ink = 0;
            for (int y = 0; y < h; ++y)
                for (int x = x0; x < x0 + c.width; ++x) {
                    std::uint32_t t = image.texels[static_cast<std::size_t>(y * image.width + x)];
                    EXPECT_EQ(t >> 24, 0xFFu);  // opaque: the blend keeps the brighter
                    ink += t == 0xFFFFFFFFu;
                    shape.push_back(t);
                }
            EXPECT_GT(ink, h) << "cell " << shapes.size();
            // The set merges equal pictures, so six entries at the end mean that no two letters
            // look the same.
            shapes.insert(shape);
        }
        EXPECT_EQ(shapes.size(), 6u);  // six different letters
    }
}

TEST(Render3DCube, OutlinesAndLabelsTheFacesTowardsTheViewer) {
    CubeOnDevice c;
    const Mat4 turns[] = {Multiply(RotationX(30), RotationY(40)), Multiply(RotationY(-70), RotationZ(25)),
                          Multiply(RotationX(160), RotationY(15))};
    for (const Mat4& turn : turns) {
        c.rotation = turn;
        // a new eye makes new lines
        const Vec3 eye{turn.m[0], turn.m[1], turn.m[2]};
        ASSERT_TRUE(c.cube.Update(eye, {0, 0, 0}));
        // A cube has 12 edges; leaving out the three that meet at one corner gives 9.
        ASSERT_EQ(c.cube.LineCount(), 9);
        for (const SliceVertex& v : c.cube.Lines()) EXPECT_EQ(v.diffuse, CKorviaD3DCube::kLineColour);
        ASSERT_TRUE(c.cube.Draw(false, 400, 300, Mat4(), c.Program()));
        // the camera, seen from the cube
        Mat4 inverse;
        // Taking the camera back through the turn lets each face keep its unturned normal, so the
        // sign of one dot product tells whether it faces the viewer.
        Inverse(turn, inverse);
        const float origin[3] = {0, 0, -2};
        float cam[3];
        TransformCoord(origin, inverse, cam);
        // a face centre of a cube about the origin is also its outward normal
        const CKorvia3DBox box(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f);
        int shown = 0;
        for (int f = 0; f < 6; ++f) {
            const Vec3& a = box.corners[kBoxFaces[f][0]];
            const Vec3& b = box.corners[kBoxFaces[f][2]];
            const float n[3] = {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
            const float facing = n[0] * cam[0] + n[1] * cam[1] + n[2] * cam[2];  // orthographic
            const Vec3& centre = c.cube.FaceCentre(f);
            if (facing > 0) {
                ++shown;
                // inside the cube's corner of the frame
                EXPECT_GT(centre.x, 350);
                // A 400 x 300 frame has a cube of 50 pixels, so its corner begins at x = 350 and y
                // = 250.
                EXPECT_GT(centre.y, 250);
            } else {
                // A face turned away has no centre on screen and reports the zero vector.
                EXPECT_EQ(centre, Vec3{}) << "face " << f;
            }
        }
        EXPECT_EQ(shown, 3);
    }
}

TEST(Render3DCube, SameEyeKeepsTheLinesAndAResetRebuildsThem) {
    CubeOnDevice c;
    c.rotation = RotationX(30);
    ASSERT_TRUE(c.cube.Update({1, 0, 0}, {0, 0, 0}));
    const std::vector<SliceVertex> before = c.cube.Lines();
    // Only the rotation changes here, not the eye, so the next Update has to leave the lines as
    // they were.
    c.rotation = RotationX(-150);
    ASSERT_TRUE(c.cube.Update({1, 0, 0}, {0, 0, 0}));
    EXPECT_EQ(c.cube.Lines().size(), before.size());
    EXPECT_TRUE(
        std::equal(before.begin(), before.end(), c.cube.Lines().begin(),
                   [](const SliceVertex& a, const SliceVertex& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }));
    // a device reset drops the buffers; once made again, the same eye builds the lines anew
    c.cube.ReleaseVertexBuffers();
    // Without buffers there are no lines, and both Update and Draw report failure until the
    // buffers are made again.
    EXPECT_EQ(c.cube.LineCount(), 0);
    EXPECT_FALSE(c.cube.Update({1, 0, 0}, {0, 0, 0}));
    EXPECT_FALSE(c.cube.Draw(false, 400, 300, Mat4(), c.Program()));
    ASSERT_TRUE(c.cube.CreateVertexBuffers());
    ASSERT_TRUE(c.cube.Update({1, 0, 0}, {0, 0, 0}));
    EXPECT_EQ(c.cube.LineCount(), 9);
    // The rebuilt lines take up the rotation of -150 set earlier, so they differ from those made
    // at 30.
    EXPECT_FALSE(
        std::equal(before.begin(), before.end(), c.cube.Lines().begin(),
                   [](const SliceVertex& a, const SliceVertex& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }));
    // a new patient orientation turns the cube under the same eye
    const std::vector<SliceVertex> turned = c.cube.Lines();
    // The third direction becomes (0, 0, 1) x (0, 1, 0) = (-1, 0, 0), a quarter turn about y.
    c.cube.SetPatientOrientation({0, 0, 1}, {0, 1, 0}, {0, 0, 0});
    ASSERT_TRUE(c.cube.Update({1, 0, 0}, {0, 0, 0}));
    EXPECT_FALSE(
        std::equal(turned.begin(), turned.end(), c.cube.Lines().begin(),
                   [](const SliceVertex& a, const SliceVertex& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }));
}

TEST(Render3DCube, LetterHeightFollowsTheFrameAndSmallFramesDrawNothing) {
    CubeOnDevice c;
    ASSERT_TRUE(c.cube.Update({0, 0, 1}, {0, 0, 0}));
    // This frame needs letters 18 high and the next one 20, so the letters must follow the frame
    // from one draw to the next.
    ASSERT_TRUE(c.cube.Draw(false, 420, 420, Mat4(), c.Program()));
    EXPECT_EQ(c.cube.FontHeight(), 18);
    EXPECT_EQ(c.cube.Cell(0).height, 18);
    ASSERT_TRUE(c.cube.Draw(false, 800, 600, Mat4(), c.Program()));
    EXPECT_EQ(c.cube.FontHeight(), 20);
    // 600 - 100: the cube fills the bottom rows. With the first argument true it starts at row 0
    // instead, still at x = 800 - 100.
    EXPECT_EQ(c.cube.CubeViewport().y, 500);
    ASSERT_TRUE(c.cube.Draw(true, 800, 600, Mat4(), c.Program()));
    EXPECT_EQ(c.cube.CubeViewport().x, 700);
    EXPECT_EQ(c.cube.CubeViewport().y, 0);
    // A width of 99 is below the smallest frame that gets a cube, whatever the height.
    EXPECT_FALSE(c.cube.Draw(false, 99, 600, Mat4(), c.Program()));
}

#include "korvia/volume/OrientCube.h"
#include "korvia/volume/ImagePainter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace {

class RecordingPainter : public IkvPainter {
public:
    struct Line {
        int x1, y1, x2, y2;
    };
    void SelectPen(int width, std::uint32_t colour) override {
        penWidth = width;
        penColour = colour;
        ++pens;
    }
    void RestorePen() override { ++restores; }
    void DrawLine(int x1, int y1, int x2, int y2) override { lines.push_back({x1, y1, x2, y2}); }
    void SetTransparentBackground() override { transparent = true; }
    void SetTextColour(std::uint32_t colour) override { textColour = colour; }
    void MeasureText(const std::string&, int& w, int& h) override {
        w = 8;
        h = 12;
    }
    void DrawText(const std::string& text, const CkvRect& box) override {
        labels[text] = {(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    }

    int penWidth = 0, pens = 0, restores = 0;
    std::uint32_t penColour = 0, textColour = 0x123456;
    bool transparent = false;
    std::vector<Line> lines;
    std::map<std::string, std::pair<int, int>> labels;
};

std::vector<std::string> Labels(std::initializer_list<float> row, std::initializer_list<float> column) {
    float r[3], c[3];
    std::copy(row.begin(), row.end(), r);
    std::copy(column.begin(), column.end(), c);
    CkvOrientCube cube(r, c);
    return std::vector<std::string>(cube.m_labels, cube.m_labels + 6);
}

}  // namespace

TEST(OrientCube, LabelsFollowTheDominantPatientAxes) {
    using L = std::vector<std::string>;  // +X, +Y, -Z, -Y, +Z, -X
    EXPECT_EQ(Labels({1, 0, 0}, {0, 1, 0}), (L{"L", "P", "F", "A", "H", "R"}));
    EXPECT_EQ(Labels({1, 0, 0}, {0, 0, -1}), (L{"L", "F", "A", "H", "P", "R"}));
    EXPECT_EQ(Labels({0, 1, 0}, {0, 0, -1}), (L{"P", "F", "L", "H", "R", "A"}));
    EXPECT_EQ(Labels({0.6f, 0.8f, 0}, {0, 0, 1})[0], "P");
    EXPECT_EQ(Labels({0.8f, 0.6f, 0}, {0, 0, 1})[0], "L");
    EXPECT_EQ(Labels({0.707f, 0.707f, 0}, {0, 0, 1})[0], "L");
    // The column names the row's direction: looked at again with z first.
    EXPECT_EQ(Labels({0.8f, 0.6f, 0}, {0.7f, 0.1f, 0.7f})[1], "H");
    EXPECT_EQ(Labels({0.8f, 0.6f, 0}, {0.9f, 0.1f, 0.2f})[1], "L");

    const float r[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    CkvOrientCube cube(r, c);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(cube.m_orientation[i][j], i == j ? 1.0f : 0.0f);
}

TEST(OrientCube, RotationsTakeTheRemainderOf360) {
    const float r[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    CkvOrientCube a(r, c), b(r, c);
    a.SetXRotation(370);
    b.SetXRotation(10);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(a.m_rotation[i][j], b.m_rotation[i][j]);
    a.SetXRotation(-30);
    EXPECT_NEAR(a.m_rotation[1][1], std::cos(-20 * 3.14159265 / 180), 1e-6);
    CkvOrientCube copy(a);
    EXPECT_EQ(copy.m_rotation[1][2], a.m_rotation[1][2]);
}

TEST(OrientCube, UnturnedCubeHidesItsRearCorner) {
    const float r[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    CkvOrientCube cube(r, c);
    RecordingPainter p;
    cube.DrawCube(&p, CkvRect{0, 0, 100, 100});
    EXPECT_EQ(p.lines.size(), 9u);  // the three edges at V1 are left out
    EXPECT_EQ(p.pens, 1);
    EXPECT_EQ(p.restores, 1);
    EXPECT_EQ(p.penColour, 0x00FFFFFFu);
    // Edge length 50, centred at (50, 50).
    EXPECT_EQ(p.lines[0].x1, 75);  // (V2, V3), the first edge drawn
    EXPECT_EQ(p.lines[0].y1, 75);
    EXPECT_EQ(p.labels.size(), 3u);  // -X, -Y, +Z
    EXPECT_EQ(p.labels.count("L"), 0u);
    EXPECT_EQ(p.labels.count("P"), 0u);
    EXPECT_EQ(p.labels.count("F"), 0u);
    EXPECT_EQ(p.labels["R"], (std::pair<int, int>{22, 50}));  // anchor 27.5 left of the centre
    EXPECT_TRUE(p.transparent);
    EXPECT_EQ(p.textColour, 0x00FFFFFFu);
}

TEST(OrientCube, HalfTurnShowsTheFeetFaceWithLeftOnTheRight) {
    const float r[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    CkvOrientCube cube(r, c);
    const float halfTurn[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    cube.SetRotationMatrix(halfTurn);
    RecordingPainter p;
    cube.DrawCube(&p, CkvRect{0, 0, 200, 100});  // the larger side counts: edge 100
    ASSERT_TRUE(p.labels.count("F"));
    EXPECT_EQ(p.labels["F"], (std::pair<int, int>{100, 50}));
    // Seen straight on, the rear corner V0 hides the L, P and H faces; their opposites show
    // that L is on the right and P at the bottom.
    EXPECT_EQ(p.labels.count("L"), 0u);
    EXPECT_EQ(p.labels["R"], (std::pair<int, int>{100 - 55, 50}));
    EXPECT_EQ(p.labels["A"], (std::pair<int, int>{100, 50 - 55}));

    cube.m_showLabels = 0;
    cube.m_lineWidth = 2;
    RecordingPainter quiet;
    cube.DrawCube(&quiet, CkvRect{0, 0, 200, 100});
    EXPECT_TRUE(quiet.labels.empty());
    EXPECT_FALSE(quiet.transparent);
    EXPECT_EQ(quiet.textColour, 0x123456u);
    EXPECT_EQ(quiet.penWidth, 2);
}

// A plain picture has no fonts: it keeps the cube's letters for the painter that writes the
// text over it, once each, in the box the cube gave.
TEST(OrientCube, APlainPictureKeepsTheLettersForTheTextOverlay) {
    const float row[3] = {1, 0, 0}, column[3] = {0, 1, 0};
    CkvOrientCube cube(row, column);
    CkvImagePainter picture(100, 100);
    cube.DrawCube(&picture, CkvRect{0, 0, 100, 100});
    std::vector<CkvImagePainter::Text> letters = picture.TakeTexts();
    ASSERT_FALSE(letters.empty());
    bool front = false;
    for (const auto& l : letters) {
        EXPECT_GE(l.box.left, -10) << l.text;
        EXPECT_LE(l.box.right, 110) << l.text;
        front = front || l.text == cube.m_labels[2] || l.text == cube.m_labels[4];
    }
    EXPECT_TRUE(front) << "the face toward the viewer is lettered";
    EXPECT_TRUE(picture.TakeTexts().empty()) << "taken once";
}

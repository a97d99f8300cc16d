#include <gtest/gtest.h>

#include "korvia/viewer/spine/NextLabel.h"

namespace korvia::viewer::spine {
namespace {

// 400 x 400 pixels of 1 mm, the first column at the patient's right (X -200).
ImagePlane Coronal() {
    ImagePlane p;
    p.row = CVector(1.0, 0.0, 0.0);
    p.column = CVector(0.0, 0.0, -1.0);
    p.position = CVector(-200.0, 0.0, 100.0);
    p.rowSpacing = p.columnSpacing = 1.0;
    p.columns = p.rows = 400;
    return p;
}

POINT Same(int x, int y) { return {x, y}; }

TEST(NextLabel, TheTailPointsAwayFromTheMidlineOnACoronalImageAndFollowsAFlip) {
    const ImagePlane p = Coronal();
    const auto flipped = [](int x, int y) { return POINT{400 - x, y}; };
    struct Case {
        POINT image;
        bool flip;
        TailOffset tail;
    } cases[] = {
        {{300, 200}, false, {100, 0}},   // the patient's left half: the tail to the left side of the picture's right
        {{100, 200}, false, {-100, 0}},  // the right half
        {{300, 200}, true, {-100, 0}},   // a flipped tile shows it flipped
    };
    for (const Case& c : cases) {
        const POINT screen = c.flip ? flipped(c.image.x, c.image.y) : c.image;
        const auto tail = AutomaticTail(p, c.image, screen, c.flip ? std::function<POINT(int, int)>(flipped) : Same, 350, 280);
        ASSERT_TRUE(tail) << c.image.x;
        EXPECT_EQ(*tail, c.tail) << c.image.x << (c.flip ? " flipped" : "");
    }
}

TEST(NextLabel, SagittalTailsPointToTheBackAndNoOrientationGivesNone) {
    ImagePlane p = Coronal();
    p.row = CVector(0.0, 1.0, 0.0);  // towards the back
    const auto tail = AutomaticTail(p, {200, 200}, {200, 200}, Same, 350, 280);
    ASSERT_TRUE(tail);
    EXPECT_EQ(*tail, (TailOffset{100, 0}));
    // Nearer the vertical the tail takes the area's height.
    p.row = CVector(0.0, 0.0, -1.0);
    p.column = CVector(0.0, 1.0, 0.0);
    const auto down = AutomaticTail(p, {200, 200}, {200, 200}, Same, 350, 280);
    ASSERT_TRUE(down);
    EXPECT_EQ(*down, (TailOffset{0, 80}));

    ImagePlane none = Coronal();
    none.row = none.column = CVector();
    EXPECT_FALSE(AutomaticTail(none, {10, 10}, {10, 10}, Same, 350, 280));
    ImagePlane uncalibrated = Coronal();
    uncalibrated.columnSpacing = 0;
    EXPECT_FALSE(AutomaticTail(uncalibrated, {10, 10}, {10, 10}, Same, 350, 280));
}

TEST(NextLabel, ThePointerAboveTheLastLabelStepsTowardsTheHead) {
    const ImagePlane p = Coronal();
    EXPECT_EQ(StepTowards(p, {200, 200}, {150, 120}), -1);
    EXPECT_EQ(StepTowards(p, {200, 200}, {250, 260}), 1);
    EXPECT_EQ(StepTowards(p, {200, 200}, {20, 200}), 0);
    const CVector at = ImageToPatient(p, 10, 20);
    EXPECT_DOUBLE_EQ(at.x, -190);
    EXPECT_DOUBLE_EQ(at.z, 80);
}

}  // namespace
}  // namespace korvia::viewer::spine

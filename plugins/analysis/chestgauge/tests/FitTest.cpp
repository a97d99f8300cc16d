/*
 * Checks the fit, the window and pyramid searches and the helpers below them on synthetic blob
 * images whose centre is known. The fixture builds one trained specification for the suite, and
 * its tests parse their own models from it, because fitting changes a model's state. A test stores
 * a start state or runs a search, then compares the translation, scale or error left behind with
 * the blob that was drawn.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "SyntheticModel.h"

namespace korvia::chestgauge {
namespace {

class Fitting : public ::testing::Test {
protected:
    static void SetUpTestSuite() { spec_ = new test::ModelSpec(test::TrainedBlobSpec()); }
    static void TearDownTestSuite() { delete spec_; }
    AppearanceModel Model() const { return test::Parse(test::ToXml(*spec_)); }
    // The state holds scale as a norm, so it is given relative to refNorm: 1.0 is the mean size
    // and 1.08 starts 8% too large.
    static FitState At(const AppearanceModel& m, double x, double y, double scaleFactor = 1.0) {
        FitState s = m.state;
        s.scale = m.refNorm * scaleFactor;
        s.tx = x;
        s.ty = y;
        return s;
    }
    static inline test::ModelSpec* spec_ = nullptr;
};

TEST_F(Fitting, ConvergesFromAnOffsetStart) {
    AppearanceModel m = Model();
    const WorkImage image = test::BlobImage(100, 90, {{52, 41}});
    m.Store(At(m, 48.5, 43.5, 1.08));
    std::vector<double> r;
    // Must be measured before Fit, which moves the stored state.
    const double start = StateError(m, image, &r);
    const double end = Fit(m, image, 30);
    EXPECT_LT(end, start / 20);
    EXPECT_NEAR(m.state.tx, 52, 0.5);
    EXPECT_NEAR(m.state.ty, 41, 0.5);
    EXPECT_NEAR(m.state.scale / m.refNorm, 1.0, 0.03);
    EXPECT_EQ(m.state.error, end);
}

TEST_F(Fitting, WindowSearchFindsTheBlob) {
    AppearanceModel m = Model();
    const WorkImage image = test::BlobImage(120, 100, {{70, 45}});
    LevelSettings lung;
    lung.stepX = lung.stepY = 2.0f;
    // The window is centred on (66, 48) with half side 7.5, so it reaches from 58.5 to 73.5 in x
    // and holds the blob at (70, 45) off centre.
    const SearchResult found = WindowSearch(m, image, lung, 66, 48, 15, 15 * 0.5);
    ASSERT_TRUE(found.shape);
    EXPECT_LT(found.error, 1e-3);
    EXPECT_NEAR(m.state.tx, 70, 0.5);
    EXPECT_NEAR(m.state.ty, 45, 0.5);
}

TEST_F(Fitting, PyramidSearchFindsTheBlobAtEachLevel) {
    AppearanceModel fine = Model(), middle = Model(), coarse = Model();
    // A blob four times the model's size at full resolution is the model's size at the coarsest level.
    const WorkImage image = test::BlobImage(260, 240, {{128, 116}}, 4.0);
    // Finer levels see a larger blob than the model: give them models of that size.
    for (double& v : fine.meanShape.xy) v *= 4;
    for (double& v : middle.meanShape.xy) v *= 2;
    // refNorm has to grow with the mean shape, or a scale equal to it would no longer mean actual
    // size. The rebuild flag below then makes the cached part follow the changed shape.
    fine.refNorm *= 4;
    middle.refNorm *= 2;
    fine.rebuild = middle.rebuild = true;
    LevelSettings chest;
    const SearchResult found = PyramidSearch({{1.0, &fine}, {2.0, &middle}, {4.0, &coarse}}, image, chest);
    ASSERT_TRUE(found.shape);
    EXPECT_LT(found.error, 0.05);
    EXPECT_NEAR(fine.state.tx, 128, 3);
    EXPECT_NEAR(fine.state.ty, 116, 3);
}

TEST_F(Fitting, ShapeOutsideTheImageHasNoFit) {
    AppearanceModel m = Model();
    const WorkImage image = test::BlobImage(60, 60, {{30, 30}});
    // The square spans +-12: x 13 puts its left side on column 1 (inside), 12 on column 0 (outside).
    m.Store(At(m, 13, 30));
    EXPECT_TRUE(Inside(ShapeInstance(m), 60, 60));
    m.Store(At(m, 12, 30));
    EXPECT_FALSE(Inside(ShapeInstance(m), 60, 60));
    std::vector<double> r;
    EXPECT_EQ(StateError(m, image, &r), kNoFit);
    EXPECT_TRUE(r.empty());
    m.Store(At(m, 59 - 12, 30));  // the right side reaches column W - 1
    EXPECT_FALSE(Inside(ShapeInstance(m), 60, 60));
    Candidates list;
    LevelSettings s;
    // No start can fit here: even at factor 0.8 the half side is 9.6, so a centre at column 59 or
    // beyond reaches outside the 60 columns.
    GridSearch(m, image, s, {100, 100, 8, 8}, list);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(FinalRefinement(m, image, s, list).shape);
}

TEST(FitParts, FlatTextureNormalisesToZeros) {
    // Subtracting the mean leaves a norm of 0, which is not above 1e-6, so nothing is divided and
    // no NaN arises.
    std::vector<double> v(10, 7.5);
    Normalise(v);
    for (double x : v) EXPECT_EQ(x, 0.0);
    std::vector<double> w{1, 2, 3};
    Normalise(w);
    EXPECT_NEAR(w[0] * w[0] + w[1] * w[1] + w[2] * w[2], 1.0, 1e-12);
}

TEST(FitParts, WindowsAreLimitedToTheImage) {
    const SearchWindow beyond = LimitWindow({130, 5, 9, 9}, 100, 80);
    EXPECT_EQ(beyond.x, 99);
    EXPECT_EQ(beyond.width, 1);
    // A negative corner moves to 0 and the width stays 9; it is not cut to 6.
    const SearchWindow before = LimitWindow({-3, -2, 9, 9}, 100, 80);
    EXPECT_EQ(before.x, 0);
    EXPECT_EQ(before.y, 0);
    EXPECT_EQ(before.width, 9);
    const SearchWindow bottom = LimitWindow({10, 75, 9, 9}, 100, 80);
    EXPECT_EQ(bottom.height, 5);
}

TEST(FitParts, EmptyModelHasNoFit) {
    AppearanceModel empty;
    const WorkImage image = test::BlobImage(40, 40, {{20, 20}});
    EXPECT_EQ(Fit(empty, image, 30), kNoFit);
    LevelSettings s;
    const SearchResult r = WindowSearch(empty, image, s, 20, 20, 3, 1);
    EXPECT_EQ(r.error, kNoFit);
    EXPECT_FALSE(r.shape);
}

}  // namespace
}  // namespace korvia::chestgauge

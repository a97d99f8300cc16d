/*
 * Checks how a model document is read: each test changes one thing in a synthetic specification,
 * writes it as XML, parses it and looks at the resulting model. A rejected document leaves a model
 * that is not usable, whereas a list of the wrong length empties that list alone. Where a test
 * expects rejection, the accepted flag starts out true, so that false can only come from the
 * parser.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ChestLines.h"
#include "SyntheticModel.h"

namespace korvia::chestgauge {
namespace {

TEST(ModelDocument, ReadsEveryPartOfTheFormat) {
    test::ModelSpec spec = test::BlobSpec();
    for (double& x : spec.x) x += 5;  // off centre: loading centres it and keeps its norm
    // Taken after the shift, because refNorm is the norm of the coordinates as written. For a
    // square of half side 12 moved by 5 that is about 35.4, against 33.9 once centred, so the
    // centred shape is scaled up to keep it.
    double norm = 0;
    for (std::size_t i = 0; i < spec.x.size(); ++i) norm += spec.x[i] * spec.x[i] + spec.y[i] * spec.y[i];
    bool accepted = false;
    const AppearanceModel m = test::Parse(test::ToXml(spec), &accepted);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(m.id, "synthetic");
    EXPECT_EQ(m.meanTexture.size(), spec.samples.size());
    EXPECT_EQ(m.sampleWeights.size(), spec.samples.size());
    EXPECT_EQ(m.triangles.size(), 2u);
    ASSERT_EQ(m.samples.size(), spec.samples.size());
    EXPECT_DOUBLE_EQ(m.samples[5].w2, spec.samples[5].w2);
    EXPECT_TRUE(m.posePrediction.Fits(4, static_cast<int>(spec.samples.size())));
    EXPECT_NEAR(m.refNorm, std::sqrt(norm), 1e-9);
    double mx = 0, n2 = 0;
    for (std::size_t i = 0; i < 4; ++i) mx += m.meanShape.X(i);
    for (double v : m.meanShape.xy) n2 += v * v;
    EXPECT_NEAR(mx, 0, 1e-9);
    EXPECT_NEAR(std::sqrt(n2), m.refNorm, 1e-9);
    EXPECT_EQ(m.state.scale, m.refNorm);
    EXPECT_TRUE(m.Usable());
    ASSERT_EQ(m.meanShape.contours.size(), 3u);
    EXPECT_EQ(m.meanShape.contours[2].name, "Left Lung");
    EXPECT_TRUE(m.meanShape.contours[2].isHollow);
    EXPECT_TRUE(m.meanShape.contours[1].isOpen);
}

TEST(ModelDocument, OtherFileVersionIsRejectedAndLeavesTheModelEmpty) {
    test::ModelSpec spec = test::BlobSpec();
    spec.fileVersion = 3;
    bool accepted = true;
    const AppearanceModel m = test::Parse(test::ToXml(spec), &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(m.Usable());
    EXPECT_TRUE(m.meanTexture.empty());
    EXPECT_TRUE(m.samples.empty());
}

TEST(ModelDocument, ShortNumberListIsEmptiedAndTheRestStillRead) {
    test::ModelSpec spec = test::BlobSpec();
    // One more than the values present, so the mean texture fails its count check. The other lists
    // keep their data, but without a mean texture the model is not usable.
    spec.declaredSamples = static_cast<int>(spec.samples.size()) + 1;
    const AppearanceModel m = test::Parse(test::ToXml(spec));
    EXPECT_TRUE(m.meanTexture.empty());
    EXPECT_EQ(m.sampleWeights.size(), spec.samples.size());
    EXPECT_EQ(m.posePrediction.values.size(), 4 * spec.samples.size());
    EXPECT_EQ(m.samples.size(), spec.samples.size());
    EXPECT_FALSE(m.Usable());
}

TEST(ModelDocument, BooleansAreTrueOnlyForTrue) {
    // A lower-case "true" and "1" leave the first contour closed, just as adding no attribute
    // does.
    for (const char* extra : {"", " IsOpen=\"true\"", " IsOpen=\"1\""}) {
        test::ModelSpec spec = test::BlobSpec();
        spec.extraContourAttributes = extra;
        const AppearanceModel m = test::Parse(test::ToXml(spec));
        ASSERT_EQ(m.meanShape.contours.size(), 3u);
        EXPECT_FALSE(m.meanShape.contours[0].isOpen) << extra;
    }
}

TEST(ModelDocument, IndicesOutsideTheModelLeaveItEmpty) {
    test::ModelSpec spec = test::BlobSpec();
    // Valid point indices are 0 to 3, and with two triangles a sample may name triangle 0 or 1.
    // The specification is built afresh in between so that each bad index is tested alone.
    spec.triangles[1].v3 = 4;  // the shape has 4 points
    bool accepted = true;
    EXPECT_FALSE(test::Parse(test::ToXml(spec), &accepted).Usable());
    EXPECT_FALSE(accepted);
    spec = test::BlobSpec();
    spec.samples[0].triangle = 2;
    EXPECT_FALSE(test::Parse(test::ToXml(spec)).Usable());
}

TEST(ModelDocument, NotXmlGivesAnEmptyModel) {
    bool accepted = true;
    const AppearanceModel m = test::Parse("this is not a model <<<", &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(m.Usable());
}

TEST(ModelDocument, NamedPointsAreFoundByExactName) {
    test::ModelSpec spec = test::BlobSpec();
    spec.named = {{"LungRight", 3}};
    const AppearanceModel m = test::Parse(test::ToXml(spec));
    EXPECT_FALSE(HasNamedPoint(m.meanShape, "LungLeft"));
    // A missing name yields (-1, -1), which can also be a real position in a centred shape, so
    // HasNamedPoint is what tells the two apart.
    EXPECT_EQ(NamedPointOf(m.meanShape, "LungLeft"), (Point{-1.0, -1.0}));
    EXPECT_FALSE(HasNamedPoint(m.meanShape, "lungright"));
    EXPECT_TRUE(HasNamedPoint(m.meanShape, "LungRight"));
}

}  // namespace
}  // namespace korvia::chestgauge

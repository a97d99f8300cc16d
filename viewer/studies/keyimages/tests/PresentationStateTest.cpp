/*
 * Turns the display settings and drawings of an image into the text fields of a presentation state
 * and reads them back into fresh attributes. The serializing functions write the displayed area,
 * orientation, window and graphics into one record, and separate deserializing functions each take
 * their own part of it. Coordinates are written row first, so the point x 10, y 20 becomes 20\10.
 * The expected strings are spelled out because reading back alone would not notice a mistake made
 * in both directions.
 */
#include <gtest/gtest.h>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/keyimages/PresentationState.h"
#include "korvia/viewer/tools/Annotation.h"
#include "korvia/viewer/tools/ArrowTool.h"
#include "korvia/viewer/tools/EllipseTool.h"
#include "korvia/viewer/tools/ImageGraphics.h"
#include "korvia/viewer/tools/LineTool.h"

using namespace korvia::viewer;
using namespace korvia::viewer::keyimages;
namespace tools = korvia::viewer::tools;

namespace {

// The attributes hold a pointer to the settings, so the settings are declared first. No pixel data
// is needed, since the text is built from attributes and graphics.
struct PresentationStateText : ::testing::Test {
    CImage image{"1.2.3", nullptr, 0, nullptr};
    CSeriesSettings settings{nullptr};
    CImageAttributes attributes{&settings};

    template <class T>
    T& AddLinear(POINT start, POINT end) {
        auto g = std::make_unique<T>(nullptr);
        g->start = start, g->end = end;
        // The reference is taken before the move; the tool itself stays where it is and is owned
        // by the graphics of the attributes from then on.
        T& kept = *g;
        tools::GraphicsOf(attributes).Add(std::move(g));
        return kept;
    }
};

TEST_F(PresentationStateText, OrientationTableBothWays) {
    // The triple is flipX, flipY and rotation, each 1 or -1. Its eight combinations match four
    // angles with and without a flip, so each row can be turned back without loss.
    const struct {
        int triple[3];
        const char* rotation;
        const char* flip;
    } rows[] = {{{1, 1, 1}, "0", "N"},    {{1, -1, -1}, "90", "N"}, {{-1, -1, 1}, "180", "N"}, {{-1, 1, -1}, "270", "N"},
                {{-1, 1, 1}, "0", "Y"},   {{1, 1, -1}, "270", "Y"}, {{1, -1, 1}, "180", "Y"},  {{-1, -1, -1}, "90", "Y"}};
    for (const auto& row : rows) {
        std::string rotation, flip;
        ASSERT_TRUE(RotationAndFlipOf(row.triple, rotation, flip));
        EXPECT_EQ(rotation + flip, std::string(row.rotation) + row.flip);
        int back[3] = {0, 0, 0};
        ASSERT_TRUE(OrientationOf(row.rotation, row.flip, back));
        EXPECT_EQ(std::vector<int>(back, back + 3), std::vector<int>(row.triple, row.triple + 3)) << row.rotation << row.flip;
    }
    // 45 is not in the table. The function must report that and leave the output alone, so the
    // caller keeps the orientation it had.
    int untouched[3] = {7, 7, 7};
    EXPECT_FALSE(OrientationOf("45", "N", untouched));
    EXPECT_EQ(untouched[0], 7);
}

TEST_F(PresentationStateText, DisplayedAreaAndWindow) {
    // The rectangle is left, top, right, bottom: 5, 6, 300, 200. Row first, this gives 6\5 for the
    // top left and 200\300 for the bottom right.
    attributes.keyRect[0] = 5, attributes.keyRect[1] = 6, attributes.keyRect[2] = 300, attributes.keyRect[3] = 200;
    attributes.windowWidth = 400, attributes.windowCentre = 40;
    PRESENTATION_STATE_INFO r = SerializePresentationState(&image, &attributes);
    EXPECT_EQ(r.areaTopLeft, "6\\5");
    EXPECT_EQ(r.areaBottomRight, "200\\300");
    EXPECT_EQ(r.rotation + r.flip, "0N");
    EXPECT_EQ(r.windowWidth, "400.000000");
    EXPECT_EQ(r.windowCentre, "40.000000");

    // zoomed: the area's size at zoom 1 from the origin, (right - left) / zoom
    attributes.zoom = 2;
    attributes.keyRect[0] = -10, attributes.keyRect[1] = -20, attributes.keyRect[2] = 500, attributes.keyRect[3] = 400;
    r = SerializePresentationState(&image, &attributes);
    EXPECT_EQ(r.areaTopLeft, "0\\0");
    // Height (400 + 20) / 2 = 210 and width (500 + 10) / 2 = 255, with the height first.
    EXPECT_EQ(r.areaBottomRight, "210\\255");

    // 90 degrees swaps top and bottom
    attributes.zoom = 1, attributes.flipX = 1, attributes.flipY = -1, attributes.rotation = -1;
    attributes.keyRect[0] = 1, attributes.keyRect[1] = 2, attributes.keyRect[2] = 3, attributes.keyRect[3] = 4;
    r = SerializePresentationState(&image, &attributes);
    EXPECT_EQ(r.rotation + r.flip, "90N");
    // Top 2 and bottom 4 change places, so the first corner is row 4, column 1 and the second is
    // row 2, column 3.
    EXPECT_EQ(r.areaTopLeft + "|" + r.areaBottomRight, "4\\1|2\\3");

    CImageAttributes read(&settings);
    DeserializeDisplayState(r, &settings, &read, &image);
    DeserializeWindowLevel(r, &settings, &read);
    // Reading has to undo the swap, or each save and load would turn the area upside down.
    EXPECT_EQ(std::vector<int>(read.keyRect, read.keyRect + 4), (std::vector<int>{1, 2, 3, 4})) << "the right way round";
    EXPECT_EQ(read.flipY, -1);
    EXPECT_EQ(read.rotation, -1);
    EXPECT_FLOAT_EQ(read.windowWidth, 400);
}

TEST_F(PresentationStateText, GraphicsAndTextsAsGoldenStringsAndBack) {
    AddLinear<tools::CLineTool>({10, 20}, {30, 40});
    // The odd height is deliberate: the middle of 20 and 41 is not a whole number.
    AddLinear<tools::CEllipseTool>({10, 20}, {30, 41});
    AddLinear<tools::CArrowTool>({50, 60}, {70, 90});
    auto text = std::make_unique<tools::CImageAnnotation>(nullptr);
    text->position = {15, 25};
    text->text = "Lesion";
    tools::GraphicsOf(attributes).Add(std::move(text));

    const PRESENTATION_STATE_INFO r = SerializePresentationState(&image, &attributes);
    ASSERT_EQ(r.graphics.size(), 3u);
    EXPECT_EQ(r.graphics[0].data, "20\\10\\40\\30");
    EXPECT_EQ(r.graphics[0].points + r.graphics[0].type + r.graphics[0].filled, "2POLYLINEN");
    // The ends of the two axes: left and right at the middle row 30, cut down from 30.5, then top
    // 20 and bottom 41 at the middle column 20.
    EXPECT_EQ(r.graphics[1].data, "30\\10\\30\\30\\20\\20\\41\\20");
    EXPECT_EQ(r.graphics[1].points + r.graphics[1].type + r.graphics[1].filled, "4ELLIPSEN");
    // Tail, tip, one corner of the head and the tail again make four points. The corner is
    // computed, so the checks below cover the text before and after it.
    EXPECT_EQ(r.graphics[2].points + r.graphics[2].type + r.graphics[2].filled, "4POLYLINEY");
    EXPECT_EQ(r.graphics[2].data.substr(0, 12), "60\\50\\90\\70\\") << "tail, then tip";
    EXPECT_EQ(r.graphics[2].data.substr(r.graphics[2].data.size() - 6), "\\60\\50") << "the wedge closes on the tail";
    ASSERT_EQ(r.texts.size(), 1u);
    // Text anchors are written with six decimals, unlike the whole numbers of the graphics, but
    // also row first.
    EXPECT_EQ(r.texts[0].anchor, "25.000000\\15.000000");
    EXPECT_EQ(r.texts[0].text, "Lesion");
    EXPECT_EQ(r.texts[0].anchorUnits + r.texts[0].justification + r.texts[0].visibility, "PIXELLEFTN");

    CImageAttributes read(&settings);
    DeserializeGraphics(r, &settings, &read);
    DeserializeTextObjects(r, &settings, &read);
    const tools::ImageGraphics* g = tools::FindGraphics(&read);
    ASSERT_NE(g, nullptr);
    // The order is kept, which lets the checks below pick each tool by its index.
    ASSERT_EQ(g->measurements.size(), 3u);
    auto* line = dynamic_cast<tools::CLineTool*>(g->measurements[0].get());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::make_pair(line->start.x, line->start.y), std::make_pair(10, 20));
    EXPECT_EQ(std::make_pair(line->end.x, line->end.y), std::make_pair(30, 40));
    auto* ellipse = dynamic_cast<tools::CEllipseTool*>(g->measurements[1].get());
    ASSERT_NE(ellipse, nullptr);
    EXPECT_EQ(std::make_pair(ellipse->start.x, ellipse->start.y), std::make_pair(10, 20));
    // The lower edge returns as 41 because the axis ends carry it exactly; the rounded middle row
    // is not needed to rebuild the box.
    EXPECT_EQ(std::make_pair(ellipse->end.x, ellipse->end.y), std::make_pair(30, 41));
    EXPECT_EQ(ellipse->showStatistics, 1);
    auto* arrow = dynamic_cast<tools::CArrowTool*>(g->measurements[2].get());
    ASSERT_NE(arrow, nullptr) << "four points of a polyline come back as an arrow";
    EXPECT_EQ(std::make_pair(arrow->end.x, arrow->end.y), std::make_pair(70, 90));
    ASSERT_EQ(g->annotations.size(), 1u);
    auto* back = dynamic_cast<tools::CImageAnnotation*>(g->annotations[0].get());
    EXPECT_EQ(std::make_pair(back->position.x, back->position.y), std::make_pair(15, 25));
    EXPECT_EQ(back->text, "Lesion");
}

TEST_F(PresentationStateText, UnknownShapesAndEmptyRecordsAreSkipped) {
    PRESENTATION_STATE_INFO r;
    // Two points make a line and four an arrow; three match neither and are dropped rather than
    // drawn as a guess.
    r.graphics.push_back({"PIXEL", "2", "3", "1\\2\\3\\4\\5\\6", "POLYLINE", "N"});
    r.graphics.push_back({"PIXEL", "2", "1", "1\\2", "POINT", "N"});
    CImageAttributes read(&settings);
    DeserializeGraphics(r, &settings, &read);
    DeserializeDisplayState(r, &settings, &read, &image);
    const tools::ImageGraphics* g = tools::FindGraphics(&read);
    // There may be no graphics object at all if nothing was added, so a null pointer counts as a
    // pass.
    EXPECT_TRUE(!g || g->measurements.empty());
    EXPECT_EQ(read.rotation, 1) << "an empty rotation and flip leave the orientation";
    // nothing without attributes or settings
    DeserializeGraphics(r, nullptr, &read);
    PRESENTATION_STATE_INFO untouched;
    // The attributes are valid and just the settings are null; the record must still stay empty.
    SerializeGraphics(untouched, nullptr, &attributes);
    EXPECT_TRUE(untouched.graphics.empty());
}

}  // namespace

/*
 * Runs the ratio tool against the fake plug-in, from the first measurement through warnings,
 * refusals, drags and selection to removal. Chest makes an image whose first samples choose the
 * plug-in's answer, Measure installs a tool on it and brings it to the working state, and the test
 * then calls Run. The library is loaded once for the whole suite, so a test that shuts it down has
 * to start it again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "../../tests/ToolFixture.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/ratio/RatioTool.h"

namespace korvia::viewer::CTR {
namespace {

using tools::test::T;

// A chest image of 1400 x 1100 pixels at 0.2 mm whose first samples tell the fake plug-in what to
// answer: the status, then the detection level in thousandths and ten-millionths.
struct RatioTool : tools::test::ToolFixture {
    // Once per suite and not per test, because a second Initialize without a Shutdown throws.
    static void SetUpTestSuite() {
        SetLibraryPath(std::getenv("FAKE_CHESTGAUGE"));
        Initialize();
    }
    static void TearDownTestSuite() {
        Shutdown();
        SetLibraryPath({});
    }

    // The default of 500 thousandths is a level of 0.5, well under the threshold of 2.1, so tests
    // that don't care about the level get no warning.
    CImage& Chest(int status, int thousandths = 500, int tenMillionths = 0) {
        tools::test::ImageSpec spec;
        spec.modality = "CR";
        spec.columns = 1400, spec.rows = 1100;
        spec.tags[T(0x0028, 0x0030)] = "0.2\\0.2";
        spec.pixels = tools::test::Filled16(spec.rows, spec.columns, 0);
        const std::uint16_t head[3] = {static_cast<std::uint16_t>(status), static_cast<std::uint16_t>(thousandths),
                                       static_cast<std::uint16_t>(tenMillionths)};
        // Overwrites the first three 16-bit samples of the top row; the rest of the image stays 0.
        std::memcpy(spec.pixels.data(), head, sizeof head);
        return MakeImage(spec);
    }

    // The tool as the ratio command makes it: handed to the image's graphics, working, run.
    CTool& Measure(CImage& image) {
        // The list keeps the attributes of every call until the fixture is destroyed, so a test
        // may measure several images. The graphics member follows the latest one only.
        CImageAttributes& attributes = *attributesList.emplace_back(std::make_unique<CImageAttributes>(&settings));
        tools::ImageGraphics& g = tools::GraphicsOf(attributes);
        graphics = &g;
        auto made = std::make_unique<CTool>(&host, g, image);
        // The pointer is taken before ownership moves to the draw hook. It is valid until that
        // hook is replaced or its graphics are destroyed.
        CTool* tool = made.get();
        g.SetDrawHook(std::move(made));
        tool->warn = [this](const std::string& text) { warnings.push_back(text); };
        // State 3 creates the three lines and the label, so they exist before Run places them.
        tool->SetState(3);
        return *tool;
    }

    // Absolute, because the first line runs from right to left.
    static double Width(const tools::CLineTool* l) { return std::abs(l->end.x - l->start.x); }

    // Declared before attributesList and therefore destroyed after it, as the attributes are built
    // with a pointer to these settings.
    CSeriesSettings settings{nullptr};
    std::vector<std::unique_ptr<CImageAttributes>> attributesList;
    tools::ImageGraphics* graphics = nullptr;
    tools::test::Host host;
    std::vector<std::string> warnings;
};

TEST_F(RatioTool, PlacesThePluginLinesInPixelsAndLabelsTheRatio) {
    CImage& image = Chest(0);
    CTool& tool = Measure(image);
    ASSERT_EQ(graphics->measurements.size(), 3u);
    ASSERT_EQ(graphics->annotations.size(), 1u);
    tool.Run();
    // The plug-in answers in millimetres, and at 0.2 mm per pixel 40, 60 and 250 mm become 200,
    // 300 and 1250 pixels. The ratio is then (200 + 300) / 1250 = 0.4.
    EXPECT_EQ(Width(tool.Line(0)), 200);
    EXPECT_EQ(Width(tool.Line(1)), 300);
    EXPECT_EQ(Width(tool.Line(2)), 1250);
    // The first line begins at the midline: the plug-in's end point.
    EXPECT_EQ(tool.Line(0)->start.x, 700);
    EXPECT_EQ(tool.Line(0)->end.x, 500);
    EXPECT_DOUBLE_EQ(tool.Data()->ratio, 0.4);  // measured from the lines, not the plug-in's 0.123
    EXPECT_EQ(tool.Data()->detectionLevel, 0.0);
    EXPECT_NE(tool.Label()->text.find("= 0.40"), std::string::npos) << tool.Label()->text;
    // Under the lowest end of the thorax line.
    EXPECT_GE(tool.Label()->position.y, 1000);
    EXPECT_TRUE(tool.selected && tool.Line(1)->selected && tool.Label()->selected);
    // Placing four parts asks for a single redraw, not one for each part.
    EXPECT_EQ(host.redraws, 1);
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(tool.canLink || tool.copyable || tool.Line(2)->canLink || tool.Line(2)->copyable);
}

TEST_F(RatioTool, TheDetectionWarningComesAboveTheThresholdOnly) {
    struct Case {
        int thousandths, tenMillionths;
        bool warned;
    } cases[] = {{2100, 0, false}, {2100, 1, true}, {9000, 0, true}};
    // 2100 thousandths are exactly the threshold of 2.1 and stay silent. One ten-millionth more,
    // 2.1000001, warns, so the comparison is strict.
    for (const Case& c : cases) {
        // The list belongs to the fixture and would otherwise carry the warnings of the previous
        // case into this count.
        warnings.clear();
        CTool& tool = Measure(Chest(0, c.thousandths, c.tenMillionths));
        tool.Run();
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.thousandths << " " << c.tenMillionths;
        EXPECT_EQ(Width(tool.Line(2)), 1250);  // the lines are shown first either way
    }
}

TEST_F(RatioTool, ARefusalLeavesDefaultLinesAndTheMessageAndARestoreFindsThemAgain) {
    struct Case {
        int status;
        const char* error;
    } cases[] = {{1, "CTR: no resources"}, {2, "CTR: call parameter error"}};
    for (const Case& c : cases) {
        // The fake returns this status before it writes any line, so the tool has no plug-in lines
        // to fall back on.
        CTool& tool = Measure(Chest(c.status));
        try {
            tool.Run();
            ADD_FAILURE() << "no error for status " << c.status;
        } catch (const exception& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // No earlier result: the reset and a second command's restore still have lines to place.
        for (int pass = 0; pass < 2; ++pass) {
            // The second pass restores right after the reset and must find the same default lines.
            if (pass == 0) tool.ResetToDefaultLines();
            else tool.RestoreResult();
            EXPECT_EQ(tool.Line(0)->start.x, 700);  // 0.50 of 1400, the midline end first
            // The thorax ends are 0.10 and 0.90 of 1400 columns, 140 and 1260, at 0.70 of 1100
            // rows, 770.
            EXPECT_EQ(tool.Line(2)->start.x, 140);
            EXPECT_EQ(tool.Line(2)->end.x, 1260);
            EXPECT_EQ(tool.Line(2)->start.y, 770);
            EXPECT_EQ(tool.Label()->text, GetComputeFailedText());
            // The default lines are measured although the label shows the failure text: 140 and
            // 350 pixels of heart over 1120 of thorax, which is 0.4375.
            EXPECT_NEAR(tool.Data()->ratio, (140.0 + 350.0) / 1120.0, 1e-12);
        }
    }
}

TEST_F(RatioTool, DraggingMeasuresAgainAndARestoreBringsThePluginLinesBack) {
    CImage& image = Chest(0);
    CTool& tool = Measure(image);
    tool.Run();
    tools::CLineTool* thorax = tool.Line(2);
    const std::string measured = tool.Label()->text;

    // The thorax line made vertical: degenerate, the label keeps its text.
    thorax->SetEndPoint(image.ImageToScreen(thorax->start.x, thorax->start.y + 300), 0, 0, true);
    EXPECT_EQ(tool.Label()->text, measured);
    EXPECT_TRUE(tool.Data()->stale);

    // Thorax 500 pixels wide: 500 / 500 is out of bounds.
    thorax->SetEndPoint(image.ImageToScreen(thorax->start.x + 485, thorax->start.y), 0, 0, true);
    // The end is placed 485 columns from the start and the heart lines still add up to 500, so the
    // ratio is about 1.03. The data keeps that number while the label changes to the error text.
    EXPECT_NEAR(tool.Data()->ratio, 500.0 / 485.0, 1e-12);
    EXPECT_EQ(tool.Label()->text, GetRatioErrorText());
    thorax->SetEndPoint(image.ImageToScreen(thorax->start.x + 1000, thorax->start.y), 0, 0, true);
    EXPECT_NE(tool.Label()->text.find("0.50"), std::string::npos);

    CTool* same = &tool;
    tool.RestoreResult();
    // The restore moves the lines of the existing tool. Replacing the tool would leave the
    // references held here dangling.
    EXPECT_EQ(graphics->GetDrawHook(), same);
    EXPECT_EQ(Width(tool.Line(2)), 1250);
    EXPECT_DOUBLE_EQ(tool.Data()->ratio, 0.4);
}

TEST_F(RatioTool, OnePartSelectsTheWholeToolAndRemovingItTakesEveryPart) {
    CTool& tool = Measure(Chest(0));
    tool.Run();
    // Run leaves everything selected, so the selection is cleared first; otherwise the next check
    // would prove nothing.
    tool.SetSelected(false, false);
    tool.Line(1)->SetSelected(true, true);
    EXPECT_TRUE(tool.selected && tool.Line(0)->selected && tool.Line(2)->selected && tool.Label()->selected);
    tool.Line(0)->SetHighlighted(true, true);
    EXPECT_TRUE(tool.highlighted && tool.Line(2)->highlighted && tool.Label()->highlighted);

    const int live = tools::InteractiveGraphic::LiveCount();
    // Clearing the hook destroys the tool, so the tool reference must not be used after this line.
    graphics->SetDrawHook(nullptr);
    EXPECT_TRUE(graphics->measurements.empty());
    EXPECT_TRUE(graphics->annotations.empty());
    // Five graphics go: the three lines, the label and the tool itself.
    EXPECT_EQ(tools::InteractiveGraphic::LiveCount(), live - 5);
}

TEST_F(RatioTool, AQuarterTurnedViewGivesTheSameRatio) {
    CImage& image = Chest(0);
    // The view is turned before the tool is made, so the plug-in lines are placed in the turned
    // view as well.
    image.Set(0, 0, 1400, 1100, 0, 0, 550, 700, 1.0f, 0, 0, 1, -1, -1, &image, 0);
    CTool& tool = Measure(image);
    tool.Run();
    EXPECT_EQ(Width(tool.Line(2)), 1250);
    EXPECT_DOUBLE_EQ(tool.Data()->ratio, 0.4);
    // A drag in the turned view measures along the image's rows too.
    tools::CLineTool* heart = tool.Line(1);
    const POINT far = image.ImageToScreen(heart->start.x + 625, heart->start.y);
    heart->SetEndPoint(far, 0, 0, true);
    // The expected value uses the line's real end, because the trip through whole screen pixels
    // may shift it slightly. Without a shift it is (200 + 625) / 1250 = 0.66.
    EXPECT_NEAR(tool.Data()->ratio, (200.0 + std::abs(heart->end.x - heart->start.x)) / 1250.0, 1e-12);
    EXPECT_NEAR(tool.Data()->ratio, 0.66, 0.01);
}

TEST_F(RatioTool, WithoutTheEntryTheToolHasNoPartsAndARunIsAnError) {
    CTool& tool = Measure(Chest(0));
    // Leaving the working state removes the parts but keeps the tool, which can be asked to work
    // again.
    tool.SetState(0);
    EXPECT_FALSE(tool.HasChildren());
    EXPECT_TRUE(graphics->measurements.empty());
    Shutdown();
    // The entry is needed to enter state 3. A failure there must not leave some of the parts
    // behind.
    EXPECT_THROW(tool.SetState(3), IOperation::function_load_error);
    EXPECT_FALSE(tool.HasChildren());
    EXPECT_THROW(tool.Run(), exception);
    // Later tests and the suite's teardown expect a running subsystem. The library path is still
    // set, since only the teardown clears it.
    Initialize();
}

}  // namespace
}  // namespace korvia::viewer::CTR

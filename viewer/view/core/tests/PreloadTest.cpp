// Image order, preloading around the current image, and the display commands that redraw a
// whole series: invert and reset.
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ViewFixture.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/viewer/PreloadImage.h"
#include "korvia/viewer/tools/EllipseTool.h"
#include "korvia/viewer/tools/ImageGraphics.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;

namespace {

std::vector<std::string> InstanceOrder(const SeriesView& view) {
    std::vector<std::string> out;
    for (int i = 0; i < view.GetImageCount(); ++i) out.push_back(view.GetImage(i)->instanceNumber);
    return out;
}

std::vector<int> Indexes(const SeriesView& view, const std::vector<CImage*>& images) {
    std::vector<int> out;
    for (CImage* image : images)
        for (int i = 0; i < view.GetImageCount(); ++i)
            if (view.GetImage(i) == image) out.push_back(i);
    return out;
}

// The grey level at the centre of the first tile's image.
int CentreGrey(SeriesView& view) {
    view.MarkDirty();
    EXPECT_TRUE(view.PrepareBackBuffer());
    const RECT r = view.ImageRect(0, 0);
    BackBuffer& b = view.GetBackBuffer();
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    return b.bits[static_cast<std::size_t>(b.height - 1 - y) * static_cast<std::size_t>(b.width) + x];
}

}  // namespace

// Files come in the order of their names (SOP instance UIDs); the view shows them by instance
// number from the first, and the order commands sort them again with their graphics.
TEST_F(ViewFixture, ASeriesShowsInInstanceOrderFromTheFirstImageAndTheOrderCommandsSortAgain) {
    auto series = std::make_unique<TestSeries>(study, CSeriesNode::SERIES_DICOM);
    const char* instances[] = {"58", "48", "19", "22", "10", "25"};
    for (int i = 0; i < 6; ++i) {
        const std::string sop = "1.2.3.9." + std::to_string(i);
        CImage* image = MakeImage(sop, 16, 16, 0, 2.5 * std::atoi(instances[i]), "CT", "1.9.9", instances[i]);
        image->sliceLocation = -2.5f * static_cast<float>(std::atoi(instances[i]));
        series->AddImage(sop, image);
    }
    CSeriesSettings& settings = *series->GetSeriesSettings(0);  // the series' own: its sort moves its marks
    SeriesView view;
    view.Initialize(&settings, true);
    EXPECT_EQ(InstanceOrder(view), (std::vector<std::string>{"10", "19", "22", "25", "48", "58"}));
    EXPECT_EQ(view.GetCurrentImage()->instanceNumber, "10");

    view.GetImageAttributes(1)->marked = 1;  // instance 19
    view.SetSortOrder(8117);                 // slice location ascending: the highest instance first
    EXPECT_EQ(InstanceOrder(view), (std::vector<std::string>{"58", "48", "25", "22", "19", "10"}));
    EXPECT_EQ(settings.imageOrderCommand, 8117);
    EXPECT_TRUE(view.GetImageAttributes(4)->marked) << "the mark follows its image";
    view.SetSortOrder(8116);
    EXPECT_EQ(InstanceOrder(view).front(), "10");
}

// Nearest first, the side the user scrolls towards before the other, the distance counting
// every index visited; derived volumes ask for nothing.
TEST_F(ViewFixture, TheNeighboursAskedForAreNearestFirstAndAheadOfTheScrollFirst) {
    auto series = MakeSeries(30);
    CSeriesSettings settings(series.get());
    SeriesView view;
    view.Initialize(&settings, true);
    struct Case {
        int current, distance, step;
        std::vector<int> expected;
    } cases[] = {
        {0, 5, 0, {1, 2, 3, 4, 5}},
        {10, 4, 0, {11, 9, 12, 8}},
        {11, 4, -1, {9, 11, 8, 12}},  // one step back to 10: backwards first
        {9, 4, +1, {11, 9, 12, 8}},
        {28, 4, +1, {28, 27, 26, 25}},  // the end of the series is not counted
    };
    for (const Case& c : cases) {
        ViewEnv().preloadDistance = c.distance;
        view.SetCurrentImageIndex(c.current);
        if (c.step) view.StepImages(c.step, false);
        EXPECT_EQ(Indexes(view, view.NeighbourImages()), c.expected) << c.current << " " << c.step;
    }
    auto mpr = MakeSeries(10, CSeriesNode::SERIES_MPR, 16, 16, "1.9.9", "1.2.4");
    CSeriesSettings mprSettings(mpr.get());
    SeriesView mprView;
    mprView.Initialize(&mprSettings, true);
    EXPECT_TRUE(mprView.NeighbourImages().empty());
}

// With the program's preloader the loading threads fill the neighbours' pixels while the view
// shows the current one; a view outside a series window asks nothing.
TEST_F(ViewFixture, ThePreloaderLoadsTheNeighboursOfTheCurrentImageInTheBackground) {
    auto series = MakeSeries(12);
    CSeriesSettings settings(series.get());
    SeriesView view;
    view.Initialize(&settings, true);
    CPreloadImage preloader;
    Display().preloader = &preloader;
    struct Unset {
        ~Unset() { Display().preloader = nullptr; }
    } unset;
    ViewEnv().preloadDistance = 6;
    view.SetCurrentImageIndex(5);
    view.PreloadImages();
    EXPECT_TRUE(view.GetRequestedImages().empty()) << "not enabled";

    view.SetPreloadEnabled(true);
    view.SetSelected(true);
    const std::vector<CImage*> wanted = view.NeighbourImages();
    ASSERT_EQ(wanted.size(), 6u);
    EXPECT_EQ(view.GetRequestedImages().size(), 6u);
    auto loaded = [&] {
        for (CImage* image : wanted) {
            std::lock_guard<std::recursive_mutex> hold(image->GetPixelLock());
            if (!CImage::GetPixelData(image)) return false;
        }
        return true;
    };
    {
        std::unique_lock<std::recursive_mutex> hold(preloader.Lock());
        EXPECT_TRUE(preloader.Changed().wait_for(hold, std::chrono::seconds(20), loaded));
    }
    EXPECT_EQ(CImage::GetPixelData(view.GetImage(0)), nullptr) << "outside the distance";
}

TEST_F(ViewFixture, InvertTurnsTheGreysOverAndResetBringsTheFitBack) {
    auto series = MakeSeries(2, CSeriesNode::SERIES_DICOM, 32, 32);
    CSeriesSettings settings(series.get());
    SeriesView view;
    view.Initialize(&settings, true);
    view.SetClientSize(200, 200);
    view.SetWindowWidth(400);
    view.SetWindowCenter(-1024 + 100);  // the first slice's 0 sits a quarter up the window
    const int plain = CentreGrey(view);
    ASSERT_GT(plain, 20);
    ASSERT_LT(plain, 120);
    view.ToggleInvert();
    EXPECT_NEAR(CentreGrey(view), 255 - plain, 2);
    view.ToggleInvert();
    EXPECT_NEAR(CentreGrey(view), plain, 2);

    const RECT fit = view.ImageRect(0, 0);
    view.ZoomBy(-10);
    view.PanBy(15, -7);
    CentreGrey(view);
    EXPECT_NE(view.ImageRect(0, 0).Width(), fit.Width());
    view.ResetImageTransform();
    CentreGrey(view);
    EXPECT_EQ(view.ImageRect(0, 0).left, fit.left);
    EXPECT_EQ(view.ImageRect(0, 0).Width(), fit.Width());
    EXPECT_EQ(view.GetWindowWidth(), 400) << "reset leaves the window as it is";
}

// An ellipse that covers no pixel names no mean: its label has the area alone.
TEST_F(ViewFixture, AnEllipseWithoutPixelsShowsNoMean) {
    auto series = MakeSeries(1, CSeriesNode::SERIES_DICOM, 32, 32);
    CSeriesSettings settings(series.get());
    SeriesView view;
    view.Initialize(&settings, true);
    view.SetClientSize(200, 200);
    ASSERT_TRUE(view.PrepareBackBuffer());
    CImage* image = view.GetImage(0);
    tools::CEllipseTool flat(nullptr), round(nullptr);
    for (tools::CEllipseTool* e : {&flat, &round}) e->SetTransformFrom(*image);
    flat.start = {10, 5}, flat.end = {10, 20};
    round.start = {5, 5}, round.end = {20, 20};
    EXPECT_TRUE(flat.IsEmptyRegion());
    EXPECT_FALSE(round.IsEmptyRegion());
    flat.ComputeStatistics();
    round.ComputeStatistics();
    EXPECT_TRUE(flat.meanText.empty());
    EXPECT_EQ(flat.labelText, flat.areaText);
    EXPECT_NE(round.meanText.find("HU"), std::string::npos) << round.meanText;
    EXPECT_EQ(round.labelText, round.areaText + "\n" + round.meanText + "\n" + round.deviationText);
}

// The profile a new user starts from windows a CT by its function keys.
TEST_F(ViewFixture, TheShippedProfilesFunctionKeysWindowACT) {
    std::ifstream in(korvia::platform::ShareDir() / "Profiles" / "Default" / "UserProfile.xml");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    ViewEnv().presetXml = text.str();
    auto series = MakeSeries(2);
    CSeriesSettings settings(series.get());
    SeriesView view;
    view.Initialize(&settings, true);
    struct Case {
        int command;
        float width, centre;
        const char* name;
    } cases[] = {{8774, 1500, -600, "Lung"}, {8775, 2000, 500, "Bone"}, {8776, 80, 40, "Brain"}, {8777, 400, 40, "Abdomen"}};
    for (const Case& c : cases) {
        view.ApplyWindowLevelPreset(c.command, false);
        EXPECT_EQ(view.GetWindowWidth(), c.width) << c.name;
        EXPECT_EQ(view.GetWindowCenter(), c.centre) << c.name;
        EXPECT_EQ(view.GetWindowLevelLabel(), c.name);
    }
}

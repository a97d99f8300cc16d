/*
 * Checks presentation groups with their screens and viewports, and the stored window layouts. The
 * group tests work on the objects directly: navigation, resizing, copying and the link from a
 * viewport to its series. The layout tests share a fixture that fills a TestWindow with series;
 * they store the layout under a name, disturb the window and restore it. Error paths are compared
 * by the detail text of the exception, which a small helper turns into a string.
 */
#include "ViewFixture.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/view/StoredLayouts.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::test;

namespace {

// Only a KorviaException is turned into text; another exception type passes through and fails the
// test. The result is empty when f returns normally, so comparing it with a non-empty detail also
// proves that something was thrown.
template <typename F>
std::string Thrown(F&& f) {
    try {
        f();
    } catch (const KorviaException& e) {
        return e.GetDetail();
    }
    return {};
}

}  // namespace

TEST(PresentationGroups, AnEmptyManagerHasNoGroupAndNavigationStopsAtTheEnds) {
    PresentationGroupManager m;
    // Without groups a lookup answers null for an index it does not have, while SetPG throws. Once
    // groups exist, GetPG(3) with indices 0 to 2 throws as well.
    EXPECT_EQ(m.GetPG(5), nullptr);
    EXPECT_EQ(m.GetCurrentPG(), nullptr);
    EXPECT_EQ(Thrown([&] { m.SetPG(0); }), "PresentationGroupManager::SetPG");
    EXPECT_EQ(m.NextPG(), nullptr);
    EXPECT_EQ(m.PreviousPG(), nullptr);
    for (int i = 0; i < 3; ++i) m.AddNewPG("g" + std::to_string(i), i);
    EXPECT_EQ(m.GetCurrentIndex(), 0);
    EXPECT_EQ(m.PreviousPG(), nullptr);
    m.SetPG(2);
    EXPECT_EQ(m.NextPG(), nullptr);
    EXPECT_EQ(m.GetCurrentIndex(), 2);
    EXPECT_EQ(m.PreviousPG()->description, "g1");
    EXPECT_EQ(Thrown([&] { m.GetPG(3); }), "PresentationGroupManager::GetPG");
    EXPECT_EQ(Thrown([&] { m.AddNewPG(nullptr); }), "PresentationGroupManager::AddNewPG --> NULL == pPG");
    m.RemoveAllPGs();
    EXPECT_EQ(m.GetPGCount(), 0);
    EXPECT_EQ(m.GetCurrentIndex(), 0);
}

TEST(PresentationGroups, ScreenLayoutKeepsViewportOrder) {
    struct Case {
        int fromRows, fromColumns, rows, columns;
        std::vector<bool> blanks;  // per viewport after the change
    } cases[] = {
        {2, 2, 2, 2, {false, false, false, false}},
        {2, 2, 2, 3, {false, false, false, false, true, true}},
        {2, 2, 1, 2, {false, false}},
        {1, 2, 2, 1, {false, false}},
        {2, 2, 0, 4, {}},
    };
    for (const Case& c : cases) {
        PresentationGroup group("g", 1);
        Screen* screen = group.AddNewScreen(c.fromRows, c.fromColumns);
        screen->GetViewport(0, 0)->SetDescription("first");
        // Old viewports are carried over row by row: going from 2x2 to 2x3, the four old ones fill
        // the first four places, and places 4 and 5 are new and blank.
        screen->SetLayout(c.rows, c.columns);
        std::vector<bool> blanks;
        for (int r = 0; r < c.rows; ++r)
            for (int col = 0; col < c.columns; ++col) blanks.push_back(screen->GetViewport(r, col)->blank);
        EXPECT_EQ(blanks, c.blanks) << c.rows << "x" << c.columns;
        if (c.rows * c.columns > 0)
            EXPECT_EQ(screen->GetViewport(0, 0)->GetDescription(), "first");
        else
            EXPECT_EQ(Thrown([&] { screen->GetViewport(0, 0); }), "Screen::GetViewport");
    }
    Screen s(1, 1);
    EXPECT_EQ(Thrown([&] { s.SetLayout(-1, 2); }), "Screen::SetLayout");
    EXPECT_EQ(s.GetRows(), 1);
}

TEST_F(ViewFixture, AGroupIsEmptyUnlessAVisibleViewportShowsImagesAndCopiesStandAlone) {
    auto series = MakeSeries(2, CSeriesNode::SERIES_DICOM, 16, 16, "1.9.9", "5.5");
    ASSERT_TRUE(study->AddSeries(series.get()));
    // The study takes over the series, so the unique_ptr lets go, but not before the add has been
    // checked.
    CSeriesNode* held = series.release();
    PresentationGroupManager m;
    PresentationGroup* g = m.AddNewPG("g", 1);
    EXPECT_TRUE(g->IsEmpty());
    Viewport* v = g->AddNewScreen(1, 2)->GetViewport(0, 1);
    v->SetSeries(held, nullptr);
    v->blank = true;
    EXPECT_TRUE(g->IsEmpty());
    v->blank = false;
    EXPECT_FALSE(g->IsEmpty());
    EXPECT_EQ(v->GetSeries(), held);

    PresentationGroup* copy = m.AddNewPG(g);
    // The copy has a settings object of its own but points to the same series.
    EXPECT_NE(copy->GetScreen(0)->GetViewport(0, 1)->GetOwnSettings(), v->GetOwnSettings());
    EXPECT_EQ(copy->GetScreen(0)->GetViewport(0, 1)->GetSeries(), held);
    PresentationGroup assigned("other", 9);
    assigned.residual = true;
    // Assignment takes over groupNumber, 9 becoming 1, but leaves the target's own residual flag
    // as it was.
    assigned = *g;
    EXPECT_EQ(assigned.groupNumber, 1);
    EXPECT_TRUE(assigned.residual);
    Viewport* av = assigned.GetScreen(0)->GetViewport(0, 1);
    ASSERT_NE(av->settingsInUse, nullptr);
    EXPECT_EQ(av->settingsInUse->series, held);
}

TEST_F(ViewFixture, AViewportWhoseSeriesLeftItsStudyHasNone) {
    Viewport v;
    auto series = MakeSeries(1, CSeriesNode::SERIES_DICOM, 16, 16, "1.9.9", "6.6");
    v.SetSeries(series.get(), nullptr);  // never added to the study
    // GetSeries answers null for a series that its study does not hold, while the UID stays
    // readable.
    EXPECT_EQ(v.GetSeries(), nullptr);
    EXPECT_EQ(v.GetSeriesUID(), "6.6");
}

namespace {

struct Windowed : ViewFixture {
    TestWindow window;
    std::vector<std::unique_ptr<TestSeries>> series;
    // Fills the first count views, so count may not exceed rows * columns. The fixture owns the
    // series; the window gets raw pointers.
    void Show(int rows, int columns, int count) {
        window.SetSeriesFormat(rows, columns);
        for (int i = 0; i < count; ++i) {
            series.push_back(MakeSeries(3, CSeriesNode::SERIES_DICOM, 16, 16, "1.9.9", "7." + std::to_string(i)));
            window.series.push_back(series.back().get());
            window.views[static_cast<std::size_t>(i)]->Initialize(series.back()->GetCurrentSeriesSettings(), true);
        }
    }
};

}  // namespace

TEST_F(Windowed, ARestoreLaysTheWindowOutAgainAndRefillsEveryView) {
    Show(2, 3, 6);
    CSeriesSettings* fifth = window.views[4]->GetSeriesSettings();
    fifth->zoom = 2.5f;
    LayoutManager layouts(&window);
    layouts.StoreLayout("PRE LAYOUT CHANGE", true);
    EXPECT_EQ(Thrown([&] { layouts.StoreLayout("PRE LAYOUT CHANGE", false); }),
              "CLayoutManager::StoreLayout --> bReplace == false");
    window.SetSeriesFormat(1, 1);
    window.views[0]->DetachSettings();
    layouts.RestoreLayout("PRE LAYOUT CHANGE", true);
    ASSERT_EQ(window.GetViewCount(), 6);
    EXPECT_EQ(window.GetRows(), 2);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(window.views[static_cast<std::size_t>(i)]->GetSeries(), series[static_cast<std::size_t>(i)].get());
    // The same settings object comes back, not a copy with equal values, and with it the zoom of
    // 2.5 set before storing.
    EXPECT_EQ(window.views[4]->GetSeriesSettings(), fifth);
    EXPECT_FLOAT_EQ(window.views[4]->GetZoom(), 2.5f);
    // Passing true to the restore above also dropped the stored layout, so the name is now
    // unknown; the next test passes false and still finds it.
    EXPECT_EQ(Thrown([&] { layouts.RestoreLayout("PRE LAYOUT CHANGE", false); }),
              "CLayoutManager::RestoreLayout --> name not found (PRE LAYOUT CHANGE)");
    EXPECT_EQ(Thrown([&] { layouts.StoreLayout("", true); }),
              "CLayoutManager::StoreLayout --> Layout name is empty (strLayoutName)");
}

TEST_F(Windowed, AViewOfASeriesUnloadedMeanwhileIsLeftEmptyInsteadOfCrashing) {
    Show(1, 3, 2);  // the third view shows nothing
    LayoutManager layouts(&window);
    layouts.StoreLayout("PRE ADD TO WINDOW", true);
    // The second series goes away with its settings.
    window.views[1]->DetachSettings();
    // The window's raw pointer goes first, then the owner is popped and the series destroyed. The
    // stored layout still has an entry for it, which the restore has to recognise as gone.
    window.series.pop_back();
    series.pop_back();
    layouts.RestoreLayout("PRE ADD TO WINDOW", false);
    EXPECT_EQ(window.views[0]->GetSeries(), series[0].get());
    EXPECT_EQ(window.views[1]->GetSeriesSettings(), nullptr);
    EXPECT_EQ(window.views[2]->GetSeriesSettings(), nullptr);
    EXPECT_NE(layouts.GetLayout("PRE ADD TO WINDOW"), nullptr);
    EXPECT_EQ(Thrown([&] { layouts.GetLayout("PRE ADD TO WINDOW")->GetSeriesViewInfoAt(3); }),
              "CSeriesWindow_Info::GetSeriesViewInfoAt --> no such index (3)");
}

TEST_F(Windowed, WithPresentationGroupsTheViewportsFollowTheRestoredViews) {
    PresentationGroupManager groups;
    groups.AddNewPG("g", 1)->AddNewScreen(1, 2);
    window.groupManager = &groups;
    Show(1, 2, 2);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(study->AddSeries(series[static_cast<std::size_t>(i)].get()));
    LayoutManager layouts(&window);
    layouts.StoreLayout("A", true);
    // Groups are switched on after storing, so it is the restore that links the viewports to the
    // views' series and settings.
    window.groups = true;
    layouts.RestoreLayout("A", false);
    Viewport* v = groups.GetCurrentPG()->GetScreen(0)->GetViewport(0, 1);
    EXPECT_EQ(v->GetSeries(), series[1].get());
    EXPECT_EQ(v->settingsInUse, window.views[1]->GetSeriesSettings());
    for (auto& s : series) s.release();  // the study owns them now
}

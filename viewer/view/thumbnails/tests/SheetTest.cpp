// The study pages and the sheet: grid, layout and scrolling of a page, the tab icons, adding,
// refreshing and sweeping pages, the marks, and the generator timers.
#include <gtest/gtest.h>

#include "korvia/viewer/thumbnails/ThumbnailSheet.h"

using namespace korvia::viewer::thumbnails;

namespace {

// Update returns 0 and the thumbnail has no image, so nothing here renders: the tests see only
// what the page and the sheet do with its rectangle, its marks and its UIDs.
struct Thumb : CThumbnail {
    Thumb(std::string study, std::string series) { studyUID = std::move(study), seriesUID = std::move(series); }
    int Update() override { return 0; }
};

// Counts and records what the sheet asks of its window, without a real timer or any painting. The
// tests therefore call the timer handlers themselves and read the counters to see whether the
// sheet wanted a timer, a paint or a retrieval.
struct Host : SheetHost {
    bool visible = true;
    int fastStarts = 0, fastKills = 0, paints = 0, inUseWanted = 0, retrievals = 0;
    std::vector<std::size_t> added, removed, activated;
    std::vector<int> icons;
    bool SheetVisible() const override { return visible; }
    void StartFastTimer() override { ++fastStarts; }
    void KillFastTimer() override { ++fastKills; }
    void PaintActivePage() override { ++paints; }
    void ImagesInUseWanted() override { ++inUseWanted; }
    void RetrieveActiveStudy() override { ++retrievals; }
    void PageAdded(std::size_t i) override { added.push_back(i); }
    void PageRemoving(std::size_t i) override { removed.push_back(i); }
    void ActivatePage(std::size_t i) override { activated.push_back(i); }
    void TabIconsChanged(const std::vector<int>& i) override { icons = i; }
};

// The pointers stay owned by the list, which has to live as long as a page or the generator may
// use them.
std::vector<CThumbnail*> Pointers(std::vector<std::unique_ptr<Thumb>>& list) {
    std::vector<CThumbnail*> out;
    for (auto& t : list) out.push_back(t.get());
    return out;
}

// Series UIDs count from 0 under the study: Thumbs("1.1", 2) gives 1.1.0 and 1.1.1.
std::vector<std::unique_ptr<Thumb>> Thumbs(const std::string& study, int n) {
    std::vector<std::unique_ptr<Thumb>> list;
    for (int i = 0; i < n; ++i) list.push_back(std::make_unique<Thumb>(study, study + "." + std::to_string(i)));
    return list;
}

}  // namespace

TEST(Page, GridLayoutAndScrolling) {
    EXPECT_EQ(ComputeGrid(300, 100, 64, 64).columns, 3) << "76 pixels a column";
    EXPECT_EQ(ComputeGrid(300, 100, 64, 64).rows, 1) << "96 pixels a row";
    EXPECT_EQ(ComputeGrid(10, 10, 64, 64).rows, 1) << "at least one";

    // 3 rows, 2 columns, 7 thumbnails: the columns fill top to bottom, the bar shows 0..2, page 1
    auto list = Thumbs("1.1", 7);
    ThumbnailPage page("P", "1.1", "A", Pointers(list));
    page.ComputeGrid(2 * 76, 3 * 96, 64, 64);
    ASSERT_EQ(page.GetGrid().rows, 3);
    ASSERT_EQ(page.GetGrid().columns, 2);
    page.Layout(64, 64);
    EXPECT_TRUE(page.Bar().visible);
    // Seven thumbnails, three to a column, need 3 columns, numbered 0 to 2; two of them are in
    // view, so the page is 2 - 1 = 1.
    EXPECT_EQ(page.Bar().maximum, 2);
    EXPECT_EQ(page.Bar().page, 1);
    EXPECT_EQ(list[1]->Rect().left, list[0]->Rect().left) << "down the first column";
    EXPECT_EQ(list[1]->Rect().top, list[0]->Rect().top + 96);
    // Index 3 opens the second column, since 3 / 3 rows is 1. A column takes 64 + 12 pixels and a
    // row 64 + 32.
    EXPECT_EQ(list[3]->Rect().left, list[0]->Rect().left + 76);
    EXPECT_EQ(list[0]->Rect().left, 7);  // (2 + 10) - 5
    EXPECT_EQ(list[0]->Rect().top, 7);
    ASSERT_TRUE(page.Scrolled(Scroll::LineRight));
    page.Layout(64, 64);
    EXPECT_EQ(list[3]->Rect().left, 7) << "one step shows the second and third columns";
    EXPECT_EQ(list[6]->Rect().left, 7 + 76);
    // The hit test works on the scrolled layout: the point lies in the top left cell, which now
    // holds index 3.
    EXPECT_EQ(page.HitTest(10, 10), 3);
    EXPECT_TRUE(page.Scrolled(Scroll::LineRight));
    // The two steps taken so far have reached the maximum of 2.
    EXPECT_FALSE(page.Scrolled(Scroll::LineRight)) << "not past the end";
    // Back at the start, index 0 lies at the top left again, which the hover checks below depend
    // on.
    EXPECT_TRUE(page.Scrolled(Scroll::Left));
    page.Layout(64, 64);

    // 1 row, 3 columns: the row fills left to right and the range still counts count / rows
    auto row = Thumbs("1.2", 6);
    ThumbnailPage wide("P", "1.2", "A", Pointers(row));
    wide.ComputeGrid(3 * 76, 96, 64, 64);
    wide.Layout(64, 64);
    EXPECT_EQ(row[1]->Rect().left, row[0]->Rect().left + 76);
    // Six thumbnails over one row give a range of 0 to 5, and three columns a page of 2.
    EXPECT_EQ(wide.Bar().maximum, 5);
    EXPECT_EQ(wide.Bar().page, 2);
    ASSERT_TRUE(wide.Scrolled(Scroll::LineRight));
    wide.Layout(64, 64);
    EXPECT_EQ(row[3]->Rect().top, 7) << "the second row of three shows";

    // hover follows the pointer; a press on the gap hits nothing
    EXPECT_TRUE(page.HoverAt(10, 10));
    EXPECT_FALSE(page.HoverAt(12, 12)) << "the same thumbnail: nothing changed";
    EXPECT_EQ(page.HoveredIndex(), 0);
    // The first cell starts at 7, so 3 lies in the margin before it.
    EXPECT_EQ(page.HitTest(3, 3), -1);
    EXPECT_TRUE(page.ClearHover());
    EXPECT_FALSE(page.IsAnyHovered());
    EXPECT_EQ(DisplayTitle("CT 2024 May 10"), "CT 2024 May 10");
    // The title of 14 characters above stays whole; this one of 19 keeps its first 12, blank
    // included, and gets three dots, 15 in all.
    EXPECT_EQ(DisplayTitle("CT 2024 May 10 Head"), "CT 2024 May ...");
}

TEST(Sheet, TabIconBits) {
    ThumbnailPage a("P1", "1", "ACC", {}), b("P1", "2", "ACC", {}), c("P2", "3", "X", {}), d("P1", "4", "", {});
    a.displayed = true;
    b.current = true;
    c.offline = true;
    d.offline = true, d.displayed = true;
    // An icon is a sum less one: 1 for related to the active page, 2 current, 4 displayed, 8
    // offline. Page d is both offline and displayed and gives 4 - 1, so displayed takes the place
    // of offline.
    EXPECT_EQ(TabIcons({&a, &b, &c, &d}, 0), (std::vector<int>{4 + 1 - 1, 2 + 1 - 1, 8 - 1, 4 - 1}));
    // without an accession number on the active page no page is related
    EXPECT_EQ(TabIcons({&a, &b, &c, &d}, 3), (std::vector<int>{3, 1, 7, 3}));
    ThumbnailPage plain("P9", "5", "", {});
    // No bit is set, which leaves 0 - 1.
    EXPECT_EQ(TabIcons({&plain}, 0), (std::vector<int>{-1}));
}

TEST(Sheet, PagesAreAddedRefreshedAndSwept) {
    Host host;
    ThumbnailSheet sheet(host);
    ASSERT_EQ(sheet.PageCount(), 1u);
    EXPECT_TRUE(sheet.Page(0).IsBlank());
    auto first = Thumbs("1.1", 2), second = Thumbs("2.2", 3);
    EXPECT_FALSE(sheet.AddStudyPage("P", "  ", "A", "t", {}, false, false)) << "an empty key adds nothing";
    EXPECT_TRUE(sheet.AddStudyPage("P", "1.1", "A", "CT first", Pointers(first), true, false));
    ASSERT_EQ(sheet.PageCount(), 1u) << "the blank page gave way";
    EXPECT_EQ(sheet.Page(0).StudyKey(), "1.1");
    EXPECT_TRUE(sheet.AddStudyPage("P", "2.2", "B", "MR second", Pointers(second), false, true));
    EXPECT_EQ(sheet.ActiveIndex(), 1u) << "a new page becomes active";
    // The result tells whether a page was added, so a refresh returns false although it changed
    // the description.
    EXPECT_FALSE(sheet.AddStudyPage("P", " 1.1 ", "A", "CT first again", Pointers(first), true, false))
        << "surrounding blanks: the same page, refreshed";
    EXPECT_EQ(sheet.Page(0).Description(), "CT first again");
    EXPECT_EQ(sheet.Generator().GroupCount(), 2u);

    // a rebuild that refreshes only the second page sweeps the first
    EXPECT_FALSE(sheet.RemoveStalePages()) << "both were refreshed";
    sheet.AddStudyPage("P", "2.2", "B", "MR second", Pointers(second), false, true);
    // The sweep before this one also reset the refresh marks: page 1.1 was refreshed before it but
    // not since, so it goes now, and its generator group with it.
    EXPECT_TRUE(sheet.RemoveStalePages());
    ASSERT_EQ(sheet.PageCount(), 1u);
    EXPECT_EQ(sheet.Page(0).StudyKey(), "2.2");
    EXPECT_EQ(sheet.Generator().GroupCount(), 1u);
    EXPECT_TRUE(sheet.RemoveStalePages()) << "nothing refreshed it";
    ASSERT_EQ(sheet.PageCount(), 1u);
    EXPECT_TRUE(sheet.Page(0).IsBlank()) << "removing the last study page shows the blank page again";

    sheet.AddStudyPage("P", "1.1", "A", "CT", Pointers(first), false, false);
    sheet.AddStudyPage("P", "2.2", "B", "MR", Pointers(second), false, true);
    // The page added last, 2.2, is active here, so this selection really moves; the unknown key
    // below leaves the active page in place.
    EXPECT_TRUE(sheet.SelectPage("1.1"));
    EXPECT_EQ(sheet.ActiveIndex(), 0u);
    EXPECT_FALSE(sheet.SelectPage("9.9"));
    EXPECT_EQ(sheet.ActiveIndex(), 0u);
    // The generator's groups hold plain pointers to thumbnails the test owns, so they have to go
    // together with the pages.
    sheet.RemoveAllPages();
    ASSERT_EQ(sheet.PageCount(), 1u);
    EXPECT_TRUE(sheet.Page(0).IsBlank());
    EXPECT_EQ(sheet.Generator().GroupCount(), 0u);
}

TEST(Sheet, MarksOfShownSeriesAndImagesInUse) {
    Host host;
    ThumbnailSheet sheet(host);
    auto first = Thumbs("1.1", 2), second = Thumbs("2.2", 2);
    sheet.AddStudyPage("P", "1.1", "A", "CT", Pointers(first), false, false);
    sheet.AddStudyPage("P", "2.2", "A", "MR", Pointers(second), false, true);
    CThumbnailInfo shown;
    // UID 2.2.1 is the second thumbnail of its study, since Thumbs counts from 0.
    shown.studyUID = "2.2", shown.seriesUID = "2.2.1";
    sheet.MarkDisplayedSeries({shown});
    EXPECT_TRUE(second[1]->IsDisplayed());
    EXPECT_FALSE(second[0]->IsDisplayed());
    EXPECT_TRUE(sheet.Page(1).displayed);
    EXPECT_FALSE(sheet.Page(1).offline) << "a shown study is not offline";
    EXPECT_FALSE(sheet.Page(0).displayed);
    // A new list replaces the earlier marks, so an empty one clears both the thumbnail's and the
    // page's.
    sheet.MarkDisplayedSeries({});
    EXPECT_FALSE(second[1]->IsDisplayed());
    EXPECT_FALSE(sheet.Page(1).displayed);
}

TEST(Sheet, TimersFollowTheGenerator) {
    Host host;
    ThumbnailSheet sheet(host);
    auto list = Thumbs("1.1", 2);
    sheet.AddStudyPage("P", "1.1", "A", "CT", Pointers(list), false, false);
    ASSERT_TRUE(sheet.StartGeneratorTimer());
    EXPECT_EQ(host.fastStarts, 1);
    EXPECT_TRUE(sheet.FastTimerRunning());
    // The generator is pointed at the active page's study when the timer starts; the test never
    // set the key itself.
    EXPECT_EQ(sheet.Generator().GetCurrentKey(), "1.1");
    sheet.StopGenerator();
    EXPECT_FALSE(sheet.FastTimerRunning());
    EXPECT_EQ(host.inUseWanted, 1);
    EXPECT_EQ(sheet.Generator().GetPreviousKey(), "1.1");

    // the user picks an offline page: the slow tick moves the generator and asks for the study
    auto other = Thumbs("2.2", 1);
    sheet.AddStudyPage("P", "2.2", "B", "MR", Pointers(other), false, true);
    // Adding the page made it active, so 1.1 is selected first; otherwise activating page 1 would
    // be no change.
    sheet.SelectPage("1.1");
    sheet.PageActivated(1);
    sheet.OnSlowTimer(false);
    EXPECT_EQ(sheet.Generator().GetCurrentKey(), "2.2");
    EXPECT_EQ(sheet.Generator().GetPreviousKey(), "1.1");
    EXPECT_EQ(host.retrievals, 1);
    EXPECT_TRUE(sheet.FastTimerRunning());

    // a hover ends when the cursor left the page
    sheet.ActivePage()->Thumbnails()[0]->SetHovered(true);
    // Earlier steps may have painted already, so the paint is counted from here.
    const int paints = host.paints;
    sheet.OnSlowTimer(true);
    EXPECT_FALSE(sheet.ActivePage()->IsAnyHovered());
    EXPECT_EQ(host.paints, paints + 1);
    // The lists were declared after the sheet and are destroyed before it, so the worker has to
    // stop while their thumbnails still exist.
    sheet.Generator().Stop();
}

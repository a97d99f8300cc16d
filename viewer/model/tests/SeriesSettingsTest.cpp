/*
 * Checks how a series' display settings, their per-image attribute sets and the special series
 * kinds behave. Most tests start from Series(), which opens a study with one series of three
 * images whose order differs from their slice location order, so that a sort visibly moves them.
 * Settings hold attribute sets by position, so sorting the images has to carry the sets along.
 * Expected failures are compared by the number ThrownText returns. The last test builds settings
 * without a series, to count how often a helper is deleted.
 */
#include "ModelFixture.h"

using namespace korvia::viewer;
using namespace korvia::viewer::test;

namespace {

struct Settings : ModelFixture {
    // Image numbers run 1, 2, 3 while the slice locations run 3, 1, 2. Sorted by location
    // ascending, the images come out as old positions 1, 2, 0, which the sorting tests rely on.
    CSeriesNode* Series() {
        source.AddSeries("1.9", "S1", "CT");
        const char* locations[] = {"3", "1", "2"};
        for (int i = 0; i < 3; ++i) Image("S1", "1.9." + std::to_string(i), "CT", i + 1).SetText(T(0x0020, 0x1041), locations[i]);
        return Open()->FindSeries("S1");
    }
};

}  // namespace

TEST_F(Settings, CopiesWithinOneSecondGetACounter) {
    CSeriesNode* series = Series();
    CSeriesSettings* first = series->GetSeriesSettings(0);
    first->windowWidth = 400;
    first->firstImage = 2;
    first->GetImageAttributes(1)->windowCentre = 40;
    CSeriesSettings* a = series->AddCopySeriesSettings(first, false);
    CSeriesSettings* b = series->AddCopySeriesSettings(first, false);
    ASSERT_TRUE(a && b);
    // Both copies are named after the same source, so their UIDs clash only within one second; the
    // second then gets "00" appended. The lengths are compared first because the clock may tick
    // between the two calls, and then this check does not apply.
    if (a->GetUID().size() + 2 == b->GetUID().size()) {  // both in the same second
        EXPECT_EQ(b->GetUID(), a->GetUID() + "00");
    }
    EXPECT_EQ(a->GetUID().rfind(first->GetUID() + ".", 0), 0u);
    EXPECT_EQ(a->windowWidth, 400);
    // The copy opens at the image the source shows first: firstImage 2 becomes currentImage 2.
    EXPECT_EQ(a->currentImage, 2);
    EXPECT_EQ(a->GetImageAttributes(1)->windowCentre, 40);
    // Equal values in separate objects: a change to the copy's attributes must not reach the
    // display it came from.
    EXPECT_NE(a->GetImageAttributes(1), first->GetImageAttributes(1));
    EXPECT_EQ(series->AddCopySeriesSettings(a, false), a) << "a copy is used as it is";
    // The display and its two copies; passing a itself added none. Valid positions are therefore 0
    // to 2, and b is the last.
    EXPECT_EQ(series->GetSeriesSettingsCount(), 3);
    EXPECT_EQ(series->GetNextSeriesSettings(b), nullptr);
    EXPECT_EQ(ThrownText([&] { series->AddCopySeriesSettings(nullptr, true); }), 1u);
    EXPECT_EQ(ThrownText([&] { series->GetSeriesSettings(3); }), 1u);
}

TEST_F(Settings, AttributeArrayGrowsAndFollowsTheSort) {
    CSeriesNode* series = Series();
    CSeriesSettings* settings = series->GetSeriesSettings(0);
    // Asking for position 5 extends the array to six entries, although the series has three
    // images.
    ASSERT_NE(settings->GetImageAttributes(5), nullptr);
    EXPECT_EQ(settings->GetImageAttributesArray()->size(), 6u);

    CImage* third = series->GetImage(2);
    CImageAttributes* marked = settings->GetImageAttributes(2);
    marked->marked = 1;
    for (int i = 0; i < 3; ++i) series->GetImage(i)->LoadAttributes();
    series->SetSortOrder(3);  // slice location ascending
    series->SortImages();
    // Its location 2 is the middle one of the three, so it moves from position 2 to 1, and the
    // marked set must move with it.
    EXPECT_EQ(series->GetImage(1), third);
    EXPECT_EQ(settings->GetImageAttributes(1), marked);
    EXPECT_EQ(ThrownText([&] { series->GetImage(3); }), 197u);
    EXPECT_FALSE(series->AddImage("1.9.0", third)) << "a key already present";
    EXPECT_EQ(series->GetImageCount(), 3);
    // Taken before the removal: afterwards position 0 answers the next set, here the marked one,
    // and the removed set could no longer be reached to delete it.
    CImageAttributes* removed = settings->GetImageAttributes(0);
    EXPECT_TRUE(settings->RemoveImageAttributesAt(0));  // the caller takes the set over
    EXPECT_EQ(settings->GetImageAttributes(0), marked);
    delete removed;
    EXPECT_FALSE(settings->RemoveImageAttributesAt(10));
}

// Images that arrive after a series is shown: its one attribute set (the shown tile's) stays with
// its image when the sort moves that image behind the others.
TEST_F(Settings, ASetStaysWithItsImageWhenTheSortMovesItPastTheArray) {
    CSeriesNode* series = Series();
    CSeriesSettings* settings = series->GetSeriesSettings(0);
    for (int i = 0; i < 3; ++i) series->GetImage(i)->LoadAttributes();
    CImage* first = series->GetImage(0);  // slice location 3: last in the order below
    CImageAttributes* shown = settings->GetImageAttributes(0);
    shown->marked = 1;
    // Position 0 alone was asked for, so the array is shorter than the series. The sort sends that
    // image to position 2, past the array's end.
    ASSERT_EQ(settings->GetImageAttributesArray()->size(), 1u);
    series->SetSortOrder(3);
    series->SortImages();
    ASSERT_EQ(series->GetImage(2), first);
    EXPECT_EQ(settings->GetImageAttributes(2), shown) << "the set was lost (and deleted) with the old array";
    EXPECT_EQ(settings->GetImageAttributes(2)->marked, 1);
    EXPECT_NE(settings->GetImageAttributes(0), shown);
}

TEST_F(Settings, DerivedKindsKeepTheirTexts) {
    CSeriesNode* series = Series();
    CStudyNode* study = series->GetParent();
    for (int i = 0; i < 3; ++i) study->AddSeries(study->CreateNewSeries(CSeriesNode::SERIES_KEY_IMAGES, "K" + std::to_string(i)));
    // The kind passed to CreateNewSeries decides the class that is made, and static_cast does not
    // check it, so kind and cast must be changed together.
    auto* set = static_cast<DisplaySetSeries*>(study->CreateNewSeries(CSeriesNode::SERIES_DISPLAY_SET, "D"));
    study->AddSeries(set);  // the study now holds 5 series
    set->SetLayoutNumber("2");
    set->SetDisplaySetNumber("3");
    // Layout 2 times 6 (one more than the five series held) plus display set 3 gives 15.
    EXPECT_EQ(set->GetSeriesNumber(), 2 * 6 + 3);
    // A filter with an empty value is refused and leaves nothing behind, so the CT filter below is
    // the first and has no successor.
    EXPECT_FALSE(set->AddFilter("Modality", "=", "", ""));
    EXPECT_TRUE(set->AddFilter("Modality", "=", "CT", ""));
    EXPECT_EQ(set->FirstFilter()->value, "CT");
    EXPECT_EQ(set->NextFilter(), nullptr);

    source.AddSeries("1.9", "S2", "CT");
    Image("S2", "1.9.b", "CT", 1);
    auto* s2 = static_cast<DICOMSeries*>(study->CreateNewSeries(0, "S2"));
    s2->LoadSeriesTags();
    study->AddSeries(s2);
    s2->LoadImages();
    set->AddImageByKey("1.9.0");
    EXPECT_EQ(set->GetSourceSeries(), series);
    set->AddImageByKey("1.9.b");
    EXPECT_EQ(set->GetSourceSeries(), nullptr) << "the set mixes two series";

    auto* fused = static_cast<FusionSeries*>(study->CreateNewSeries(CSeriesNode::SERIES_FUSION, "F"));
    study->AddSeries(fused);
    fused->SetSeriesNumberText("12");
    EXPECT_EQ(fused->GetSeriesNumber(), 0);
    fused->SetLayerSource(0, series);
    // Layer 0 alone has a source at this point, and the swap is refused.
    EXPECT_FALSE(fused->SwapLayers());
    CImage* copy = fused->AddFusedImage("F.1", series->GetImage(0));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetHeader(), nullptr);
    // The first copy holds the key F.1, so a second image under it is refused with null.
    EXPECT_EQ(fused->AddFusedImage("F.1", series->GetImage(0)), nullptr);
    EXPECT_EQ(fused->AddLayerImage(1, nullptr), -1);
    EXPECT_EQ(fused->AddLayerImage(1, copy), 0);
    EXPECT_EQ(ThrownText([&] { fused->RemoveImage(1); }), 207u);
    fused->RemoveImage(0);
    EXPECT_EQ(fused->GetImageCount(), 0);
}

// A copy of a display draws with the display's helper (its volume) but never deletes it: only the
// display does, once; a helper given to the copy afterwards is the copy's own.
TEST(SeriesSettingsHelper, ACopyBorrowsTheDisplaysHelper) {
    struct Counted : CSeriesHelper {
        // Points to a counter outside the block, so it can still be read once the settings are
        // gone.
        int* deleted;
        explicit Counted(int* d) : deleted(d) {}
        ~Counted() override { ++*deleted; }
    };
    int deleted = 0;
    {
        CSeriesSettings display(nullptr);
        display.helper = new Counted(&deleted);
        {
            CSeriesSettings copy(display);
            EXPECT_EQ(copy.helper, display.helper);
            copy.ReleaseHelper();
            EXPECT_EQ(copy.helper, nullptr);
        }
        EXPECT_EQ(deleted, 0);
        // Starts by borrowing, then gets its own helper. Leaving the block destroys later first
        // and display second, each deleting one helper, which gives 2.
        CSeriesSettings later(display);
        later.helper = new Counted(&deleted);  // its own
    }
    EXPECT_EQ(deleted, 2);
}

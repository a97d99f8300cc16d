/*
 * Tests the number proposed for a go-to-image prompt and the jump itself, using stub views. A view
 * is addressed by Instance Number first and by zero-based index if no image has that number;
 * unselected views take no part.
 */
#include <gtest/gtest.h>

#include "korvia/viewer/kit/GotoImage.h"

using namespace korvia::viewer::kit;

namespace {
// Stands in for a window: an empty string means an image without a number, and redraws counts the
// ShowFirst calls, so a view left alone can be told from one sent to the image it already showed.
struct View : GotoView {
    View(std::vector<std::string> numbers, bool selected, int first = 0)
        : numbers(std::move(numbers)), selected(selected), first(first) {}
    bool IsSelected() const override { return selected; }
    int ImageCount() const override { return static_cast<int>(numbers.size()); }
    std::string InstanceNumber(int i) const override { return numbers[static_cast<std::size_t>(i)]; }
    int FirstImage() const override { return first; }
    void ShowFirst(int i) override {
        first = i;
        ++redraws;
    }
    std::vector<std::string> numbers;
    bool selected;
    int first, redraws = 0;
};
}  // namespace

TEST(GotoImage, TheProposalIsTheFirstShownImagesNumberOrItsIndex) {
    View unselected({"7", "8"}, false), numbered({"11", "12", "13"}, true, 1), bare({"", "", ""}, true, 2);
    EXPECT_EQ(ProposedImageNumber({&unselected, &numbered}, false), 12);
    EXPECT_EQ(ProposedImageNumber({&bare}, false), 2) << "no Instance Number: the index";
    EXPECT_EQ(ProposedImageNumber({&numbered}, true), 0) << "a blank window";
    EXPECT_EQ(ProposedImageNumber({&unselected}, false), 0);
}

TEST(GotoImage, SelectedViewsGoToTheFirstImageOfTheNumberElseToTheIndex) {
    View twice({"5", "9", "9", "4"}, true), indexed({"", "", "", "", ""}, true), other({"9"}, false, 0);
    int missing = 0;
    GoToImage(9, {&twice, &indexed, &other}, false, [&] { ++missing; });
    EXPECT_EQ(twice.first, 1) << "the first of two images of that number";
    EXPECT_EQ(missing, 1) << "the index 9 is outside the second view";
    EXPECT_EQ(indexed.redraws, 0);
    EXPECT_EQ(other.redraws, 0) << "views that are not selected stay";
    // No image of the first view is numbered 3, so 3 is taken as an index, valid in its four
    // images.
    GoToImage(3, {&twice, &indexed}, false, [&] { ++missing; });
    EXPECT_EQ(twice.first, 3);
    EXPECT_EQ(indexed.first, 3);
    // Neither view has a number or index 40, so both report, raising the count from 1 to 3.
    GoToImage(40, {&twice, &indexed}, false, [&] { ++missing; });
    EXPECT_EQ(missing, 3) << "once for each selected view";
    GoToImage(4, {&twice}, true, [&] { ++missing; });
    EXPECT_EQ(twice.first, 3) << "a blank window: nothing";
}

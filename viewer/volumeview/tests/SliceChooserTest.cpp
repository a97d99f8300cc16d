// The slice choice: sub-series by plane, series and column direction (and sweep), the range,
// the memory estimate and spacing, the checks of Create.
#include <gtest/gtest.h>

#include <memory>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/volumeview/SliceChooser.h"

using namespace korvia::viewer;
using namespace korvia::viewer::volumeview;

namespace {

struct Images {
    std::vector<std::unique_ptr<CImage>> owned;
    std::vector<CImage*> list;
    // An axial (or coronal) 32 x 32 slice, 0.5 mm pixels, at the coordinate along its axis.
    CImage* Add(double at, bool coronal = false, const std::string& number = "1", const std::string& uid = "1.2",
                const CVector& column = CVector{0.0, 1.0, 0.0}) {
        auto image = std::make_unique<CImage>("1.2." + std::to_string(owned.size()), nullptr, 0, nullptr);
        image->attributesLoaded = 1;
        image->imageTagsRead = 1;
        image->rows = image->columns = 32;
        image->bitsAllocated = 16;
        image->rowSpacing = image->columnSpacing = 0.5;
        image->seriesNumber = number;
        image->seriesInstanceUID = uid;
        if (coronal) {
            image->rowDirection = CVector{1.0, 0.0, 0.0}, image->columnDirection = CVector{0.0, 0.0, -1.0};
            image->imagePosition = CVector{0.0, at, 0.0};
        } else {
            image->rowDirection = CVector{1.0, 0.0, 0.0}, image->columnDirection = column;
            image->imagePosition = CVector{0.0, 0.0, at};
        }
        list.push_back(image.get());
        owned.push_back(std::move(image));
        return list.back();
    }
};

std::vector<std::string> Planes(const SliceChooser& c) {
    std::vector<std::string> planes;
    for (const auto& s : c.List()) planes.push_back(s->plane + ":" + std::to_string(s->slices.size()));
    return planes;
}

}  // namespace

TEST(SliceChooser, SplitsByPlaneSeriesAndColumnDirection) {
    Images images;
    for (int i = 0; i < 4; ++i) images.Add(i * 2.0, true);
    for (int i = 0; i < 3; ++i) images.Add(i * 2.0);
    // the same series UID under another series number, and a second column direction
    images.Add(10, false, "2");
    images.Add(12, false, "1", "1.2", CVector{0.0, 0.9, 0.1});
    SliceChooser chooser;
    chooser.Build(images.list, images.list[1], false);
    std::size_t slices = 0;
    int axial = 0;
    for (const auto& s : chooser.List()) slices += s->slices.size(), axial += s->plane == "Ax";
    EXPECT_EQ(slices, 9u) << "no slice lost";
    EXPECT_EQ(axial, 3) << "axial by direction and by series number";
    ASSERT_NE(chooser.Current(), nullptr);
    EXPECT_EQ(chooser.Current()->plane, "Cor") << "the one holding the view's image";

    // a plain mix of the two planes: two entries, axial first
    Images mix;
    for (int i = 0; i < 3; ++i) mix.Add(i * 2.0, true), mix.Add(i * 2.0);
    chooser.Build(mix.list, nullptr, false);
    EXPECT_EQ(Planes(chooser), (std::vector<std::string>{"Ax:3", "Cor:3"}));
}

TEST(SliceChooser, AcquisitionTimeSplitsASweepAtItsLastTurn) {
    Images images;
    // up for one step, then down for four: the later sweep goes to a sub-series of its own, before
    const double sweep[] = {0, 2, 0, -2, -4, -6};
    for (int i = 0; i < 6; ++i) images.Add(sweep[i])->acquisitionTime = "1000" + std::to_string(10 + i);
    SliceChooser chooser;
    chooser.Build(images.list, nullptr, true);
    EXPECT_EQ(Planes(chooser), (std::vector<std::string>{"Ax:4", "Ax:2"}));
    chooser.Build(images.list, nullptr, false);
    EXPECT_EQ(Planes(chooser), (std::vector<std::string>{"Ax:6"}));
}

TEST(SliceChooser, RangeMemoryAndSpacing) {
    Images images;
    for (int i = 0; i < 10; ++i) images.Add(i * 1.0);
    SliceChooser chooser;
    chooser.Build(images.list, nullptr, false);
    chooser.SetRange(8, 4);
    EXPECT_EQ(chooser.From(), 4) << "From above To snaps down to To";
    EXPECT_EQ(chooser.To(), 4);
    chooser.SetRange(2, 9);
    chooser.SetIncluded(4, false);
    chooser.Update(1e9);
    EXPECT_EQ(chooser.Total(), 7);
    EXPECT_DOUBLE_EQ(chooser.Extent(), 7.0);
    // Auto with plenty of memory keeps the pixel spacing, reported with its 10% margin.
    EXPECT_DOUBLE_EQ(chooser.InterpolationSpacing(), 0.55);
    EXPECT_TRUE(chooser.CreateEnabled());
    EXPECT_EQ(chooser.Chosen().size(), 7u);
    chooser.SetLevel("2X Pixel Spacing (Good)");
    chooser.Update(1e9);
    EXPECT_DOUBLE_EQ(chooser.InterpolationSpacing(), 1.0);
    // too little memory, or fewer than 3 slices: no Create
    chooser.Update(1000);
    EXPECT_FALSE(chooser.CreateEnabled());
    chooser.SetRange(1, 2);
    chooser.Update(1e9);
    EXPECT_FALSE(chooser.CreateEnabled());
}

TEST(SliceChooser, OkChecksBitsAndGaps) {
    Images images;
    for (int i = 0; i < 4; ++i) images.Add(i * 2.0);
    images.Add(6.3);  // 0.3 mm after the one before: less than the 0.55 mm spacing
    SliceChooser chooser;
    chooser.Build(images.list, nullptr, false);
    chooser.Update(1e9);
    EXPECT_EQ(chooser.CheckOk().gapSlice, 5);
    images.list[2]->bitsAllocated = 8;
    EXPECT_EQ(chooser.CheckOk().badBitsAllocated, 8);
}

TEST(SliceChooser, PositionTexts) {
    Images images;
    CImage* axial = images.Add(-12.5);
    axial->imagePosition = CVector{-8.0, -8.0, -12.5};
    EXPECT_EQ(SliceChooser::PositionText(*axial, "Ax"), "12.50 F");
    axial->imagePosition.z = 3;
    EXPECT_EQ(SliceChooser::PositionText(*axial, "Ax"), "3.00 H");
    CImage* coronal = images.Add(-4, true);
    EXPECT_EQ(SliceChooser::PositionText(*coronal, "Cor"), "4.00 A");
    EXPECT_EQ(SliceChooser::AxisEnds("Sag"), (std::pair<std::string, std::string>{"R", "L"}));
}

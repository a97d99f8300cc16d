/*
 * Checks how COverlay turns a header's overlay groups into planes of one byte per pixel. AddPlane
 * writes one group, Loaded loads the header before COverlay reads it, and SetPixels reduces a
 * plane to the indices of its set pixels for comparison. Groups of equal size and origin come back
 * merged into one plane, and unusable ones are left out of the count.
 */
#include <gtest/gtest.h>

#include "korvia/dsx/FakeDSXHeader.h"
#include "korvia/viewer/Overlay.h"

using namespace korvia::viewer;
using korvia::dsx::FakeDSXHeader;

namespace {

constexpr DSXTag T(unsigned g, unsigned e) { return DSXMakeTag(static_cast<unsigned short>(g), static_cast<unsigned short>(e)); }

// The defaults, one bit allocated at position 0, describe a usable plane; tests pass other values
// to have the group skipped.
void AddPlane(FakeDSXHeader& h, unsigned g, int rows, int columns, const std::string& origin,
              std::vector<unsigned char> bits, const std::string& allocated = "1", const std::string& position = "0") {
    h.SetText(T(g, 0x0010), std::to_string(rows));
    h.SetText(T(g, 0x0011), std::to_string(columns));
    h.SetText(T(g, 0x0040), "G ");
    h.SetText(T(g, 0x0050), origin);
    h.SetText(T(g, 0x0100), allocated);
    h.SetText(T(g, 0x0102), position);
    h.SetItemBytes(0, T(g, 0x3000), bits);
}

FakeDSXHeader& Loaded(FakeDSXHeader& h) {
    h.Load(1, "1", "2", "3");
    return h;
}

// Indices run row by row from 0. A byte other than 0 or 255 fails the calling test.
std::vector<int> SetPixels(const OverlayPlane& p) {
    std::vector<int> set;
    for (int k = 0; k < p.dataSize; ++k) {
        EXPECT_TRUE(p.data[k] == 0 || p.data[k] == 255);
        if (p.data[k]) set.push_back(k);
    }
    return set;
}

}  // namespace

TEST(Overlay, BitsUnpackLowestBitFirst) {
    FakeDSXHeader h;
    // Rows are not padded to whole bytes: 0x05 sets pixels 0 and 2, and bit 1 of the second byte
    // is pixel 8 + 1 = 9, the last of the second row.
    AddPlane(h, 0x6000, 2, 5, "1\\1", {0x05, 0x02});
    COverlay o;
    o.Load(&Loaded(h));
    ASSERT_EQ(o.GetPlaneCount(), 1);
    OverlayPlane p;
    ASSERT_EQ(o.GetPlane(0, p), 1);
    EXPECT_EQ(p.dataSize, 10);
    EXPECT_EQ(SetPixels(p), (std::vector<int>{0, 2, 9}));
    EXPECT_EQ(p.originRow, 1);
    EXPECT_EQ(p.originColumn, 1);
    EXPECT_EQ(p.isRegion, 0);
    EXPECT_EQ(o.GetPlane(1, p), 0);
}

TEST(Overlay, PlanesOfOneSizeAndOriginCombineOthersStayApart) {
    FakeDSXHeader same;
    AddPlane(same, 0x6000, 2, 4, "1\\1", {0x01});
    // Pixel 0 of one group and pixel 7 of the other end up in the same plane.
    AddPlane(same, 0x601E, 2, 4, "1\\1", {0x80});
    COverlay combined;
    combined.Load(&Loaded(same));
    ASSERT_EQ(combined.GetPlaneCount(), 1);
    OverlayPlane p;
    ASSERT_EQ(combined.GetPlane(0, p), 1);
    EXPECT_EQ(SetPixels(p), (std::vector<int>{0, 7}));

    FakeDSXHeader apart;
    AddPlane(apart, 0x6000, 2, 4, "1\\1", {0x01});
    // An origin with a single number applies to both row and column, so this plane starts at 3, 3
    // and cannot merge with the one at 1, 1.
    AddPlane(apart, 0x6002, 2, 4, "3", {0x80});
    COverlay two;
    two.Load(&Loaded(apart));
    ASSERT_EQ(two.GetPlaneCount(), 2);
    ASSERT_EQ(two.GetPlane(1, p), 1);
    EXPECT_EQ(p.originRow, 3);
    EXPECT_EQ(p.originColumn, 3);
    EXPECT_EQ(SetPixels(p), (std::vector<int>{7}));
    ASSERT_EQ(two.GetPlane(0, p), 1);
    EXPECT_EQ(SetPixels(p), (std::vector<int>{0}));
}

// Each group has one defect: 16 bits allocated, bit position 3, no data, or rows without the
// remaining tags. One usable group would raise the count above 0.
TEST(Overlay, UnusableGroupsAreSkipped) {
    FakeDSXHeader h;
    AddPlane(h, 0x6000, 2, 4, "1\\1", {0x01}, "16");
    AddPlane(h, 0x6002, 2, 4, "1\\1", {0x01}, "1", "3");
    AddPlane(h, 0x6004, 2, 4, "1\\1", {0x01});
    h.Remove(T(0x6004, 0x3000));
    h.SetText(T(0x6006, 0x0010), "2");  // rows only
    COverlay o;
    o.Load(&Loaded(h));
    EXPECT_EQ(o.GetPlaneCount(), 0);
    OverlayPlane p;
    EXPECT_EQ(o.GetPlane(0, p), 0);

    FakeDSXHeader typed;
    AddPlane(typed, 0x6000, 1, 8, "1\\1", {0xFF});
    typed.SetText(T(0x6000, 0x0045), "ACTIVE IMAGE AREA");
    typed.SetText(T(0x6000, 0x0040), "R");
    typed.SetText(T(0x6000, 0x1500), "Label");
    COverlay t;
    t.Load(&Loaded(typed));
    ASSERT_EQ(t.GetPlane(0, p), 1);
    // A single plane is handed out as the combined one, which keeps only its size and origin.
    EXPECT_EQ(p.subtype, 2);
    EXPECT_EQ(p.label, "");
    EXPECT_EQ(SetPixels(p).size(), 8u);
}

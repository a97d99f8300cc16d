// Bricks, tiles and the value map of one volume.
#include <gtest/gtest.h>

#include <vector>

#include "VolumeData.h"
#include "korvia/test/TempFolder.h"

using namespace korvia::render3d;

// Checks how CKorviaVolumeData cuts a volume into power-of-two bricks, fills them from slices or
// files and reads values back, along with the 16-bit value map. Allocate comes first, as it fixes
// sizes and brick edges; StoreSlice or LoadFromFiles then fills the tiles that ValueAt and
// GetTilePixels read. Its last argument picks the full volume with 1 or the half one with 2.
TEST(Render3DVolumeData, ValueMapSwapsTheOuterBitFieldsAndIsItsOwnInverse) {
    EXPECT_EQ(MapValue16(0x0001), 0x0800);
    EXPECT_EQ(MapValue16(0xF800), 0x001F);
    EXPECT_EQ(MapValue16(0x07E0), 0x07E0);
    // In groups of 5, 6 and 5 bits 0x1234 is 2, 17, 20; with the outer two swapped it is 20, 17,
    // 2, or 0xA222.
    EXPECT_EQ(MapValue16(0x1234), 0xA222);
    for (std::uint32_t v = 0; v < 65536; v += 97)
        EXPECT_EQ(MapValue16(MapValue16(static_cast<std::uint16_t>(v))), v);
}

TEST(Render3DVolumeData, SplitsLengthsIntoBricks) {
    // Smaller edges save padding: 300 takes five bricks of 64, 320 in all, where two of 256 would
    // take 512.
    struct Case {
        int length, maxEdge, count, edge;
    } cases[] = {{300, 256, 5, 64}, {512, 256, 2, 256}, {1000, 256, 4, 256}, {100, 256, 1, 128}, {150, 128, 5, 32}};
    for (const Case& c : cases) {
        std::vector<int> edges;
        CKorviaVolumeData::SplitIntoBricks(edges, c.length, c.maxEdge);
        ASSERT_EQ(static_cast<int>(edges.size()), c.count) << c.length;
        EXPECT_EQ(edges.front(), c.edge) << c.length;
    }
}

TEST(Render3DVolumeData, AllocateLaysOutFullAndHalfVolumes) {
    CKorviaVolumeData v;
    ASSERT_TRUE(v.Allocate(512, 512, 300, 256, 1));
    EXPECT_EQ(v.BrickCountX(), 2);
    EXPECT_EQ(v.BrickCountY(), 2);
    EXPECT_EQ(v.BrickCountZ(), 5);
    EXPECT_EQ(v.GetBrickEdgeZ(0), 64);
    EXPECT_EQ(v.GetTotalDepth(), 320);
    ASSERT_TRUE(v.Allocate(512, 512, 300, 256, 2));
    EXPECT_EQ(v.SizeZ(), 150);
    EXPECT_EQ(v.BrickCountX(), 1);
    EXPECT_EQ(v.BrickCountZ(), 5);
    EXPECT_EQ(v.GetBrickEdgeZ(0), 32);
    EXPECT_TRUE(v.Allocate(2048, 2048, 4096, 256, 1));
    EXPECT_FALSE(v.Allocate(2049, 16, 16, 256, 1));
    EXPECT_FALSE(v.Allocate(16, 16, 0, 256, 1));
    EXPECT_EQ(v.GetBrickEdgeX(99), 0);
}

TEST(Render3DVolumeData, StoreSliceWritesRowsInRangeOnly) {
    CKorviaVolumeData v;
    ASSERT_TRUE(v.Allocate(100, 20, 2, 256, 1));
    EXPECT_EQ(v.GetBrickEdgeX(0), 128);
    std::vector<std::uint16_t> slice(100 * 20);
    for (std::size_t i = 0; i < slice.size(); ++i) slice[i] = static_cast<std::uint16_t>(i % 1000 + 1);
    EXPECT_TRUE(v.StoreSlice(slice.data(), 1, 0, 0, 20));  // other widths store nothing
    EXPECT_EQ(v.GetTilePixels(0, 0, 0, 0), nullptr);
    EXPECT_FALSE(v.StoreSlice(slice.data(), 2, 5, 0, 20));
    // Source row 0 lands in row 3. End row 23 lies past the height of 20, so writing stops at row
    // 19, which holds source row 16.
    ASSERT_TRUE(v.StoreSlice(slice.data(), 2, 0, 3, 20 + 3));
    for (int y = 0; y < 3; ++y) EXPECT_EQ(v.ValueAt(10, y, 0), 0);
    EXPECT_EQ(v.ValueAt(10, 3, 0), slice[10]);
    EXPECT_EQ(v.ValueAt(99, 19, 0), slice[16 * 100 + 99]);
    // columns past the width stay zero
    const std::uint16_t* tile = v.GetTilePixels(0, 0, 0, 0);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile[3 * 128 + 120], 0);
}

TEST(Render3DVolumeData, OddWidthHalfVolumeKeepsRowsAligned) {
    CKorviaVolumeData v;
    ASSERT_TRUE(v.Allocate(33, 32, 4, 256, 2));
    std::vector<std::uint16_t> slice(33 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 33; ++x) slice[static_cast<std::size_t>(y) * 33 + x] = static_cast<std::uint16_t>(y * 100 + x);
    // The row length is passed because doubling the half width cannot give the odd 33; a wrong
    // stride would shift each row further. At r = 5, column 3 reads source row 10, column 6: 1006.
    ASSERT_TRUE(v.StoreSlice(slice.data(), 2, 0, 0, v.SizeY(), 33));
    // row r of the half volume is source row 2r, column c source column 2c
    for (int r = 0; r < v.SizeY(); ++r) EXPECT_EQ(v.ValueAt(3, r, 0), 2 * r * 100 + 6) << r;
}

TEST(Render3DVolumeData, FileLoadReadsEveryTileSliceAndTheFirstTileGivesTheHistogram) {
    CKorviaVolumeData v;
    ASSERT_TRUE(v.Allocate(16, 16, 3, 256, 1));
    EXPECT_EQ(v.GetTotalDepth(), 4);
    const korvia::test::TempFolder folder;
    std::string prefix = folder / "render3d-raw-";
    for (int i = 0; i < 2; ++i) {
        std::vector<std::uint16_t> raw(16 * 16);
        // File 0 holds 0 to 6 and file 1 holds 10 to 16, so histogram bounds of 1 and 6 show that
        // the second file was not counted.
        for (std::size_t k = 0; k < raw.size(); ++k) raw[k] = static_cast<std::uint16_t>(k % 7 + 10 * i);
        FILE* f = std::fopen((prefix + std::to_string(i) + ".dcm").c_str(), "wb");
        std::fwrite(raw.data(), 2, raw.size(), f);
        std::fclose(f);
    }
    ASSERT_TRUE(v.LoadFromFiles(prefix));
    EXPECT_EQ(v.ValueAt(1, 0, 1), 11);
    EXPECT_EQ(v.ValueAt(1, 0, 2), 0);  // file missing: a zero slice
    EXPECT_GT(v.Histogram().GetSize(), 0);
    EXPECT_EQ(v.Histogram().firstValue, 1);
    EXPECT_EQ(v.Histogram().endValue, 6);
}

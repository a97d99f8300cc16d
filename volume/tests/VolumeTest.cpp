/*
 * Feeds small stacks of slices into volumes and checks how they are scaled, sorted and resampled
 * into one voxel block. The usual order is AddSlice for each slice, then ProcessVolume, then an
 * interpolation that moves the data from m_slices to m_voxels. PlanInterpolation may come first,
 * given the positions in advance, and must lead to the same voxels. Most slices hold a single
 * value, so one voxel speaks for its slice and expected results follow from the positions alone.
 */
#include "korvia/volume/Volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr unsigned W = 4, H = 3;

std::vector<std::uint16_t> Filled(std::uint16_t value) { return std::vector<std::uint16_t>(W * H, value); }

// The buffer dies when this returns, so the volume has to take the values during the call; the
// last argument, false, leaves ownership here.
void Add(CkvVolume& v, std::uint16_t value, double position) {
    auto pixels = Filled(value);
    v.AddSlice(pixels.data(), position, 12, 1.0f, 0.0f, 0, 0, false);
}

}  // namespace

TEST(Volume, SlicesAreAlignedOntoTheReferenceScale) {
    struct Row {
        const char* what;
        bool isSigned;
        float refSlope, refIntercept;
        int bits;
        float slope, intercept;
        std::uint16_t in, out;
    };
    // A value becomes (in * slope + intercept - reference intercept) / reference slope, clamped to
    // 0..65535. The sixth row gives (100 * 2 + 110 - 10) / 2 = 150. Signed volumes store zero at
    // 32768, so a 12-bit value with its zero at 2048 moves up by 32768 - 2048 = 30720; in the last
    // row 2148 stands for 100, which doubles to 200.
    std::vector<Row> rows = {
        {"same scale, unsigned: unchanged", false, 1, 0, 12, 1, 0, 1234, 1234},
        {"same scale, signed 12 bits: + 30720", true, 1, 0, 12, 1, 0, 1234, 1234 + 30720},
        {"twice the slope doubles", false, 1, 0, 12, 2, 0, 1000, 2000},
        {"above the range clamps", false, 1, 0, 16, 2, 0, 40000, 65535},
        {"below zero clamps", false, 1, 0, 12, 1, -500, 100, 0},
        {"intercept difference in reference units", false, 2, 10, 12, 2, 110, 100, 150},
        {"reference slope 0 only adds the intercept", false, 0, 0, 12, 3, 7, 100, 107},
        {"signed with another slope", true, 1, 0, 12, 2, 0, 2048 + 100, 32768 + 200},
    };
    for (const Row& r : rows) {
        CkvVolume v(W, H, 0, 0, 1.0, 12);
        v.m_signed = r.isSigned;
        v.m_refSlope = r.refSlope;
        v.m_refIntercept = r.refIntercept;
        auto pixels = Filled(r.in);
        v.AddSlice(pixels.data(), 0.0, r.bits, r.slope, r.intercept, 0, 0, false);
        ASSERT_EQ(v.m_slices.size(), 1u);
        EXPECT_EQ(v.m_slices[0].pixels[5], r.out) << r.what;
        EXPECT_EQ(pixels[5], r.in) << "the caller keeps its buffer: " << r.what;
    }
    CkvVolume adopt(W, H, 0, 0, 1.0, 12);
    // Comes from new[] and is not deleted here: with true the slice takes over this very pointer.
    auto* owned = new std::uint16_t[W * H]();
    adopt.AddSlice(owned, 0.0, 12, 1.0f, 0.0f, 0, 0, true);
    EXPECT_EQ(adopt.m_slices[0].pixels.get(), owned);
}

TEST(Volume, ProcessSortsStablyAndAddsTiltRows) {
    CkvVolume v(W, H, 0, 0, 1.0, 12);
    Add(v, 1, 110.0);
    Add(v, 2, 100.0);
    Add(v, 3, 105.0);
    Add(v, 4, 105.0);
    EXPECT_EQ(v.ProcessVolume(0.0), 1.0);
    std::vector<double> positions;
    std::vector<int> values;
    for (auto& s : v.m_slices) {
        positions.push_back(s.position);
        values.push_back(s.pixels[0]);
    }
    // Positions are counted from the lowest one, so 100 becomes 0. Slices 3 and 4 share a position
    // and keep the order in which they were added, which matters because resampling keeps the
    // first of equal positions.
    EXPECT_EQ(positions, (std::vector<double>{0.0, 5.0, 5.0, 10.0}));
    EXPECT_EQ(values, (std::vector<int>{2, 3, 4, 1}));
    // ProcessVolume leaves -1 here; OptimalInterpolate sets a real spacing.
    EXPECT_EQ(v.m_sliceSpacing, -1.0);
    EXPECT_EQ(v.m_depth, 4u);
    EXPECT_EQ(v.m_height, H);

    CkvVolume tilted(W, H, 0, 0, 0.5, 12);
    for (int i = 0; i < 2; ++i) {
        auto pixels = Filled(9);
        // 6 is the number of rows added in all and 2 the number above the slice. The padded slice
        // has 9 rows of 4 values, with the original in values 8 to 19.
        tilted.AddSlice(pixels.data(), i, 12, 1.0f, 0.0f, 6, 2, false);
    }
    tilted.ProcessVolume(15.0);
    EXPECT_EQ(tilted.m_height, H + 6);
    const auto& p = tilted.m_slices[0].pixels;
    EXPECT_EQ(p[2 * W - 1], 0);      // two zero rows above
    EXPECT_EQ(p[2 * W], 9);          // then the slice
    EXPECT_EQ(p[(2 + H) * W - 1], 9);
    EXPECT_EQ(p[(2 + H) * W], 0);    // four zero rows below
    EXPECT_GT(tilted.m_tiltFactor, 0.0);

    CkvVolume empty;
    // There is nothing to sort or measure in an empty volume, and this is reported by an
    // exception, not by a return value.
    EXPECT_THROW(empty.ProcessVolume(0.0), std::invalid_argument);
}

TEST(Volume, TwentySlicesFiveMillimetresApartResampleToNinetySix) {
    CkvVolume v(W, H, 0, 0, 1.0, 12);
    // A parabola bends upwards everywhere, so a cubic curve through it stays below the chord
    // between two slices. This lets the test tell cubic gaps from linear ones. The largest value,
    // 8220, fits 16 bits.
    auto value = [](int i) { return static_cast<std::uint16_t>(1000 + 20 * i * i); };
    for (int i = 0; i < 20; ++i) Add(v, value(i), 5.0 * i);
    v.ProcessVolume(0.0);
    ASSERT_EQ(v.OptimalInterpolate(1.0, 0), 1);
    // 19 gaps of 5 span 95, and a step of 1 needs both ends: 96 slices.
    ASSERT_EQ(v.m_depth, 96u);
    EXPECT_EQ(v.m_sliceSpacing, 1.0);
    EXPECT_EQ(v.m_extent, 95.0);
    EXPECT_EQ(v.m_progress.load(), 100.0);
    // The slices are given up once the block holds the data; the size checked next is in bytes.
    EXPECT_TRUE(v.m_slices.empty());
    EXPECT_EQ(v.m_bufferSize, 96u * W * H * 2);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(v.GetAt(1, 1, 5 * i), value(i)) << "copy at slice " << i;
    // First and last gaps are linear: a + trunc(t (b - a) + 0.5).
    for (int k = 1; k <= 4; ++k) {
        int a = value(0), b = value(1);
        // For k = 2 this is 1000 + trunc(0.4 * 20 + 0.5) = 1008.
        EXPECT_EQ(v.GetAt(0, 0, k), a + static_cast<int>(k / 5.0f * (b - a) + 0.5f)) << k;
        a = value(18), b = value(19);
        EXPECT_EQ(v.GetAt(0, 0, 90 + k), a + static_cast<int>(k / 5.0f * (b - a) + 0.5f)) << 90 + k;
    }
    // Inner gaps are cubic: on a convex profile they sag below the straight line.
    for (int k = 6; k <= 89; ++k) {
        // Every fifth slice is a plain copy and was checked above.
        if (k % 5 == 0) continue;
        int i = k / 5;
        int a = value(i), b = value(i + 1);
        // For k = 12 the neighbours are 1080 and 1180 and the straight line gives 1120, so the
        // cubic result may lie from 1080 to 1120.
        int linear = a + static_cast<int>((k % 5) / 5.0f * (b - a) + 0.5f);
        int got = v.GetAt(2, 2, k);
        EXPECT_GE(got, a) << k;
        EXPECT_LE(got, b) << k;
        EXPECT_LE(got, linear) << k;
    }
}

TEST(Volume, EvenStackCopiesAndDuplicatesAreDropped) {
    CkvVolume even(W, H, 0, 0, 1.0, 12);
    for (int i = 0; i < 100; ++i) Add(even, static_cast<std::uint16_t>(i * 7), 1.0 * i);
    even.ProcessVolume(0.0);
    ASSERT_EQ(even.OptimalInterpolate(1.0, 0), 1);
    ASSERT_EQ(even.m_depth, 100u);
    // Each output slice falls exactly on an input slice, so the values must come through
    // unchanged.
    for (int k = 0; k < 100; ++k) ASSERT_EQ(even.GetAt(3, 2, k), k * 7);

    CkvVolume dup(W, H, 0, 0, 1.0, 12);
    Add(dup, 10, 0.0);
    // Same position as the slice before. Kept, it would make a gap of length 0, by which no weight
    // can be divided.
    Add(dup, 20, 0.0);
    Add(dup, 30, 2.0);
    dup.ProcessVolume(0.0);
    ASSERT_EQ(dup.OptimalInterpolate(1.0, 1), 1);
    EXPECT_EQ(dup.m_signed, 1);
    ASSERT_EQ(dup.m_depth, 3u);
    EXPECT_EQ(dup.GetAt(0, 0, 0), 10);
    EXPECT_EQ(dup.GetAt(0, 0, 1), 20);  // halfway between the kept 10 and 30
    EXPECT_EQ(dup.GetAt(0, 0, 2), 30);

    CkvVolume flat(W, H, 0, 0, 1.0, 12);
    Add(flat, 1, 3.0);
    flat.ProcessVolume(0.0);
    // One slice has no gap to fill. The result is 0, but no message is set.
    EXPECT_EQ(flat.OptimalInterpolate(1.0, 0), 0);
    EXPECT_TRUE(flat.m_message.empty());
}

TEST(Volume, UnevenGapsNeverExtrapolate) {
    // Three slices inside one output step: the pair around each output slice is used.
    CkvVolume v(W, H, 0, 0, 1.0, 12);
    Add(v, 0, 0.0);
    Add(v, 100, 0.3);
    Add(v, 150, 0.6);
    Add(v, 1000, 3.0);
    v.ProcessVolume(0.0);
    ASSERT_EQ(v.LinearInterpolate(1.0), 1);
    ASSERT_EQ(v.m_depth, 4u);
    // Output slice 1 lies between 0.6 and 3.0, so t = 0.4 / 2.4 and the value is 150 +
    // trunc(141.7) = 291. Carrying on the line through the first two slices would give 333.
    // LinearInterpolate cuts the fraction off, while OptimalInterpolate adds 0.5 first.
    EXPECT_EQ(v.GetAt(0, 0, 1), 150 + static_cast<int>((1.0f - 0.6f) / 2.4f * 850));
    EXPECT_GE(v.GetAt(0, 0, 2), 150);
    EXPECT_LE(v.GetAt(0, 0, 2), 1000);
}

TEST(Volume, StopRequestEndsResamplingWithoutAVoxelBlock) {
    CkvVolume v(W, H, 0, 0, 1.0, 12);
    for (int i = 0; i < 10; ++i) Add(v, 5, 2.0 * i);
    v.ProcessVolume(0.0);
    // Asked for before resampling starts: the request must be remembered, end the next run, and be
    // cleared by it so that it does not reach a later one.
    v.StopInterpolation();
    EXPECT_EQ(v.OptimalInterpolate(1.0, 0), 0);
    EXPECT_EQ(v.m_stop.load(), 0);
    EXPECT_EQ(v.m_voxels, nullptr);
}

TEST(Volume, CubicInterpolateInsertsSlicesOrCopies) {
    CkvVolume v(W, H, 0, 0, 1.0, 12);
    for (int i = 0; i < 5; ++i) Add(v, static_cast<std::uint16_t>(100 * i), 2.0 * i);
    v.ProcessVolume(0.0);
    // Set by hand because ProcessVolume leaves -1. Going from 2 to 1 splits each of the 4 gaps in
    // two, which makes 9 slices.
    v.m_sliceSpacing = 2.0;
    EXPECT_EQ(v.CubicInterpolate(1.0), 1.0);
    ASSERT_EQ(v.m_depth, 9u);
    EXPECT_EQ(v.m_sliceSpacing, 1.0);
    // Even output slices are copies: slice k is input k / 2, whose value is 100 * k / 2.
    for (int k = 0; k < 9; k += 2) EXPECT_EQ(v.GetAt(0, 0, k), 50 * k);
    EXPECT_EQ(v.GetAt(0, 0, 1), 50);   // first gap linear
    EXPECT_NEAR(v.GetAt(0, 0, 3), 150, 2);  // straight data stays straight

    CkvVolume copy(W, H, 0, 0, 1.0, 12);
    Add(copy, 1, 0.0);
    Add(copy, 2, 1.0);
    copy.ProcessVolume(0.0);  // slice spacing -1: factor 1, a plain copy
    EXPECT_EQ(copy.CubicInterpolate(1.0), -1.0);
    EXPECT_EQ(copy.m_depth, 2u);
    EXPECT_EQ(copy.GetAt(0, 0, 1), 2);
}

TEST(Volume, AddDataFillsOnlyWhatFits) {
    CkvVolume v(W, H, 2, 0, 1.0, 12);
    // AddData writes into an existing block, so the test allocates it.
    v.m_voxels.reset(new std::uint16_t[W * H * 2]);
    auto slice = Filled(3);
    EXPECT_EQ(v.IsFull(), 0);
    EXPECT_EQ(v.AddData(slice.data(), W * H * 2), 1);
    EXPECT_EQ(v.IsFull(), 0);
    // Sizes are in bytes: 26 do not fit into the 24 that are left. The refused call must not use
    // up any room, since the next one with 24 bytes still fits.
    EXPECT_EQ(v.AddData(slice.data(), W * H * 2 + 2), 0);
    EXPECT_EQ(v.AddData(slice.data(), W * H * 2), 1);
    EXPECT_EQ(v.IsFull(), 1);
    EXPECT_EQ(v.GetAt(3, 2, 1), 3);

    // With a border each call writes one framed slice.
    CkvVolume framed(W, H, 2, 0, 1.0, 12);
    framed.m_voxels.reset(new std::uint16_t[W * H * 2]);
    framed.m_border = 1;
    // A border of 1 leaves 2 x 1 values inside a 4 x 3 slice. The caller hands in only these, and
    // the frame around them is filled with 0.
    std::vector<std::uint16_t> inner((W - 2) * (H - 2), 8);
    EXPECT_EQ(framed.AddData(inner.data(), static_cast<unsigned>(inner.size() * 2)), 1);
    EXPECT_EQ(framed.GetAt(0, 1, 0), 0);
    EXPECT_EQ(framed.GetAt(1, 1, 0), 8);
    EXPECT_EQ(framed.GetAt(1, 0, 0), 0);
    // A refused call must not move on to the next slice, or the following one would find the
    // volume already full.
    EXPECT_EQ(framed.AddData(inner.data(), 1), 0);  // too little data for the rows it copies
    EXPECT_EQ(framed.AddData(inner.data(), static_cast<unsigned>(inner.size() * 2)), 1);
    EXPECT_EQ(framed.IsFull(), 1);
    EXPECT_EQ(framed.AddData(inner.data(), static_cast<unsigned>(inner.size() * 2)), 0);
}

TEST(Volume, DicomVolumeAxisTest) {
    CkvDICOMVolume empty("ignored");
    EXPECT_EQ(empty.AnalyzeVolume(), 1);
    const double first[3] = {0, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
    CkvDICOMVolume sagittal(1, 2, 3, 4, 5.0);
    // Row along y and column along z, one of the orientations that AnalyzeVolume answers with 1,
    // as it does for an empty volume.
    sagittal.AddDICOMSlice(new std::uint16_t[4], first, y, z);
    EXPECT_EQ(sagittal.AnalyzeVolume(), 1);
    // One slice that lies along x and y beside the sagittal one is enough to turn the answer to 0,
    // even without pixels.
    sagittal.AddDICOMSlice(nullptr, first, x, y);
    EXPECT_EQ(sagittal.AnalyzeVolume(), 0);
    EXPECT_EQ(sagittal.m_width, 0u);
}

TEST(Volume, APlannedStackGivesTheVolumeOfCopiedSlices) {
    struct Slice {
        double position;
        float slope = 1.0f, intercept = 0.0f;
    };
    struct Stack {
        const char* what;
        unsigned width, height;
        std::vector<Slice> slices;  // in the order they are added
        bool isSigned = false, adopt = false;
        double spacing = 1.0;
        bool oneBuffer = false;  // every slice handed in the same buffer, refilled
    };
    const std::vector<Stack> stacks = {
        {"even gaps, cubic between, added backwards", 16, 8, {{7.5}, {6}, {4.5}, {3}, {1.5}, {0}}},
        {"uneven gaps, slices sharing an output slice", 16, 8, {{0}, {0.3}, {0.6}, {3}, {3.1}, {7}}},
        {"equal positions keep the first added", 16, 8, {{2}, {0}, {2}, {5}, {9}}},
        {"signed, slices on other scales", 16, 8, {{0}, {1.5, 2.0f, 0.0f}, {3}, {4.5, 1.0f, -100.0f}, {6}}, true},
        {"adopted buffers", 16, 8, {{0}, {2.5}, {5}, {6}}, false, true},
        {"a block large enough to be mapped by several threads", 2048, 2048, {{0}, {5}, {11}, {16}}},
        {"one buffer for every slice: never read after it is added", 64, 64,
         {{0}, {1}, {2}, {3}, {4.5}, {6}, {7.5}, {9}, {10}, {11}, {12.5}, {14}}, false, false, 0.7, true},
    };
    auto build = [](const Stack& s, bool planned) {
        auto v = std::make_unique<CkvVolume>(s.width, s.height, 0, 0, 1.0, 12);
        v->m_signed = s.isSigned;
        // The plan needs all positions before the first slice arrives, in the order in which the
        // slices will be added.
        if (planned) {
            std::vector<double> positions;
            for (const Slice& slice : s.slices) positions.push_back(slice.position);
            EXPECT_EQ(v->PlanInterpolation(positions, s.spacing), 1) << s.what;
        }
        const std::size_t n = static_cast<std::size_t>(s.width) * s.height;
        std::vector<std::uint16_t> shared(n);
        for (std::size_t i = 0; i < s.slices.size(); ++i) {
            // With oneBuffer each slice overwrites the one before, so a volume that read the
            // buffer after AddSlice returned would pick up the wrong values.
            auto* pixels = s.oneBuffer ? shared.data() : new std::uint16_t[n];
            // The pattern changes from pixel to pixel and from slice to slice, so a misplaced row
            // or a swapped slice shows up. The modulo keeps it within 12 bits.
            for (std::size_t p = 0; p < n; ++p) pixels[p] = static_cast<std::uint16_t>((p * 7 + i * 1013) % 4096);
            const Slice& slice = s.slices[i];
            v->AddSlice(pixels, slice.position, 12, slice.slope, slice.intercept, 0, 0, s.adopt);
            // An adopted buffer now belongs to the volume and the shared one to its vector; only
            // the remaining kind is freed here.
            if (!s.adopt && !s.oneBuffer) delete[] pixels;
        }
        v->ProcessVolume(0.0);
        EXPECT_EQ(v->OptimalInterpolate(s.spacing, s.isSigned), 1) << s.what;
        return v;
    };
    for (const Stack& s : stacks) {
        // The plain path serves as reference, so the planned one has to match it bit for bit,
        // rounding included.
        const auto copied = build(s, false), planned = build(s, true);
        ASSERT_TRUE(copied->m_voxels && planned->m_voxels) << s.what;
        ASSERT_EQ(planned->m_depth, copied->m_depth) << s.what;
        EXPECT_EQ(planned->m_sliceSpacing, copied->m_sliceSpacing) << s.what;
        // The count of slices added must survive although the list itself has been emptied.
        EXPECT_EQ(planned->GetNumOriginalSlices(), s.slices.size()) << s.what;
        EXPECT_TRUE(planned->m_slices.empty()) << s.what;
        const std::size_t values = static_cast<std::size_t>(s.width) * s.height * copied->m_depth;
        EXPECT_TRUE(std::equal(planned->m_voxels.get(), planned->m_voxels.get() + values, copied->m_voxels.get()))
            << s.what;
    }

    // A stop leaves no slice pointing into the released block; a flat stack is not planned.
    CkvVolume stopped(W, H, 0, 0, 1.0, 12);
    ASSERT_EQ(stopped.PlanInterpolation({0, 2, 4, 6}, 1.0), 1);
    for (double p : {0, 2, 4, 6}) Add(stopped, 9, p);
    stopped.ProcessVolume(0.0);
    stopped.StopInterpolation();
    EXPECT_EQ(stopped.OptimalInterpolate(1.0, 0), 0);
    EXPECT_EQ(stopped.m_voxels, nullptr);
    EXPECT_TRUE(stopped.m_slices.empty());
    CkvVolume flat(W, H, 0, 0, 1.0, 12);
    // Equal positions span no depth, so there is nothing to plan; 0 is returned and no block is
    // allocated.
    EXPECT_EQ(flat.PlanInterpolation({3, 3, 3}, 1.0), 0);
    EXPECT_EQ(flat.m_voxels, nullptr);
}

TEST(Volume, APlannedStackEndsItsFillOnAStopOrAnotherStack) {
    const std::vector<double> planned = {0, 2, 4, 6, 8};
    // a stop while the slices arrive; half added, then dropped; all added, never resampled
    for (int stage = 0; stage < 3; ++stage) {
        CkvVolume v(W, H, 0, 0, 1.0, 12);
        ASSERT_EQ(v.PlanInterpolation(planned, 0.5), 1);
        // Stage 1 adds only two of the five planned slices, and the volume is destroyed at the end
        // of the pass while its plan is still incomplete.
        for (std::size_t i = 0; i < (stage == 1 ? 2 : planned.size()); ++i) {
            // Slices keep arriving after the stop, and AddSlice has to cope with them.
            if (stage == 0 && i == 2) v.StopInterpolation();
            Add(v, 7, planned[i]);
        }
        // The other two stages end with the destructor alone, which has to finish whatever the
        // plan has started.
        if (stage == 0) {
            v.ProcessVolume(0.0);
            EXPECT_EQ(v.OptimalInterpolate(0.5, 0), 0);
            EXPECT_EQ(v.m_voxels, nullptr);
        }
    }
    // slices at other positions than planned are not resampled on the plan
    CkvVolume other(W, H, 0, 0, 1.0, 12);
    ASSERT_EQ(other.PlanInterpolation(planned, 0.5), 1);
    // Only 4 has become 5. The number of slices and both ends still match the plan, so the
    // difference can be found only by comparing each position.
    for (double p : {0.0, 2.0, 5.0, 6.0, 8.0}) Add(other, 7, p);
    other.ProcessVolume(0.0);
    EXPECT_THROW(other.OptimalInterpolate(0.5, 0), std::invalid_argument);
}

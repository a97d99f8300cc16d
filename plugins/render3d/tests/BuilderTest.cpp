// The volume builder: spacing, resampling, tilt, value scales and the caller's buffers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "VolumeBuilder.h"

using namespace korvia::render3d;

namespace {

// The smallest width and height that Allocate accepts, which keeps the tests quick.
constexpr int kSide = 16;

// A stack of slices, each filled with one value. The list points into slices, and the slices point
// into buffers, so the object must outlive the build, and a copy would still point into the first
// one.
struct Stack {
    std::vector<std::vector<std::uint16_t>> buffers;
    std::vector<VolumeSlice> slices;
    std::vector<VolumeSlice*> list;

    Stack(const std::vector<float>& positions, const std::vector<std::uint16_t>& values, float tilt = 0) {
        buffers.reserve(positions.size());
        // Sized in one go: the list takes the addresses of the elements, and growing the vector
        // later would leave them dangling.
        slices.resize(positions.size());
        for (std::size_t i = 0; i < positions.size(); ++i) {
            buffers.emplace_back(kSide * kSide, values[i]);
            VolumeSlice& s = slices[i];
            s.pixels = buffers.back().data();
            s.position = positions[i];
            s.columns = s.rows = kSide;
            s.tilt = tilt;
            list.push_back(&s);
        }
    }
};

// Runs the whole path from a stack to both volumes. The volumes are declared before the builder
// that holds their addresses, so they are destroyed after it.
struct Built {
    CKorviaVolumeData full, half;
    CKorviaVolumeBuilder builder;
    bool ok = false;
    Built(Stack& stack, int n, const PresetContext& reference = {}) {
        builder.SetVolumes(&full, &half);
        builder.SetReference(reference);
        // The 256 is the longest brick edge. Build is not called if Prepare fails, and ok is then
        // false.
        ok = builder.Prepare(stack.list, n, 256) && builder.Build(stack.list, nullptr);
    }
};

// Reads one voxel from each volume slice. As the input slices have one value each, the result
// shows which of them, or which blend, ended up where.
std::vector<int> Column(const CKorviaVolumeData& v, int x = 5, int y = 5) {
    std::vector<int> out;
    for (int z = 0; z < v.SizeZ(); ++z) out.push_back(v.ValueAt(x, y, z));
    return out;
}

}  // namespace

TEST(Render3DVolumeBuilder, EvenStackKeepsEverySliceIncludingTheLast) {
    Stack stack({0, 1, 2, 3}, {10, 20, 30, 40});
    Built b(stack, 256);
    ASSERT_TRUE(b.ok);
    EXPECT_FLOAT_EQ(b.builder.Spacing(), 1.0f);
    EXPECT_EQ(Column(b.full), (std::vector<int>{10, 20, 30, 40}));
    // the half volume keeps the four slices (few slices) at half the columns and rows
    EXPECT_EQ(b.half.SizeX(), kSide / 2);
    EXPECT_EQ(Column(b.half, 2, 2), (std::vector<int>{10, 20, 30, 40}));
}

TEST(Render3DVolumeBuilder, TargetCountLimitsTheSlicesAndBothEndsStay) {
    Stack stack({0, 1, 2, 3}, {10, 20, 30, 40});
    // Two slices over positions 0 to 3 can only be the first and the last, so 20 and 30 drop out.
    Built b(stack, 2);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(Column(b.full), (std::vector<int>{10, 40}));
}

TEST(Render3DVolumeBuilder, IrregularStackBlendsNeighboursAndSkipsCloseSlices) {
    Stack stack({0, 1, 3}, {10, 20, 40});
    Built b(stack, 256);
    ASSERT_TRUE(b.ok);
    // The range of 3 is divided by the two gaps between three slices. The middle slice lies at
    // 1.5, a quarter of the way from 1 to 3, so it becomes 20 + 0.25 * 20 = 25.
    EXPECT_FLOAT_EQ(b.builder.Spacing(), 1.5f);
    EXPECT_EQ(Column(b.full), (std::vector<int>{10, 25, 40}));
}

TEST(Render3DVolumeBuilder, RefusesStacksWithoutASpacing) {
    CKorviaVolumeData full, half;
    CKorviaVolumeBuilder builder;
    builder.SetVolumes(&full, &half);
    // Equal positions, a single slice and falling positions have no positive distance between
    // slices to work with.
    Stack flat({5, 5, 5}, {1, 2, 3});
    EXPECT_FALSE(builder.Prepare(flat.list, 256, 256));
    Stack one({0}, {1});
    EXPECT_FALSE(builder.Prepare(one.list, 256, 256));
    Stack descending({3, 2, 1}, {1, 2, 3});
    EXPECT_FALSE(builder.Prepare(descending.list, 256, 256));
    // Here the brick edge of 2 is what gets refused: the same positions build with an edge of 256
    // in a later test.
    Stack fine({0, 1}, {1, 2});
    EXPECT_FALSE(builder.Prepare(fine.list, 256, 2));
}

TEST(Render3DVolumeBuilder, GantryTiltShiftsRows) {
    std::vector<float> positions;
    std::vector<std::uint16_t> values;
    // 500 is well away from 0, so a filled row can be told from one that the shift left empty.
    for (int i = 0; i < 40; ++i) positions.push_back(static_cast<float>(i)), values.push_back(500);
    Stack stack(positions, values, 10.0f);
    Built b(stack, 100);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.builder.GetHeight(), kSide + 17);
    EXPECT_EQ(b.full.SizeY(), kSide + 17);
    // The first slice sits 17 rows down: row 16 is still empty and row 17 is its first. The last
    // slice starts at row 0, so the shift shrinks along the stack and the extra 17 rows hold it
    // all.
    EXPECT_EQ(b.full.ValueAt(5, 16, 0), 0);
    EXPECT_EQ(b.full.ValueAt(5, 17, 0), 500);
    EXPECT_EQ(b.full.ValueAt(5, 0, 39), 500);
    // Whole division: 33 rows become 16.
    EXPECT_EQ(b.half.SizeY(), (kSide + 17) / 2);
}

TEST(Render3DVolumeBuilder, HalfVolumeHalvesOnlyLongStacks) {
    // Pairs of slice count and expected half depth. The 300 slices are halved and the 100 are
    // kept; the limit lies somewhere between, and this test does not fix it.
    for (auto [count, expected] : {std::pair{300, 150}, std::pair{100, 100}}) {
        std::vector<float> positions;
        for (int i = 0; i < count; ++i) positions.push_back(static_cast<float>(i));
        std::vector<std::uint16_t> values(static_cast<std::size_t>(count), 1);
        Stack stack(positions, values);
        CKorviaVolumeData full, half;
        CKorviaVolumeBuilder builder;
        builder.SetVolumes(&full, &half);
        // Prepare alone settles the sizes of both volumes, so nothing needs to be built here.
        ASSERT_TRUE(builder.Prepare(stack.list, count, 256));
        EXPECT_EQ(full.SizeZ(), count);
        EXPECT_EQ(half.SizeZ(), expected) << count;
    }
}

TEST(Render3DVolumeBuilder, ValueScalesMeetTheReferenceAndTheCallersBuffersStayUntouched) {
    // signed 12-bit slices into a signed 16-bit reference
    {
        Stack stack({0, 1}, {100, 100});
        for (auto& s : stack.slices) s.bitDepth = 12;
        PresetContext reference;
        reference.isSigned = 1;
        Built b(stack, 256, reference);
        ASSERT_TRUE(b.ok);
        // 30720 is 32768 - 2048, the distance between the zero points of signed 16-bit and signed
        // 12-bit values, so 100 is stored as 30820.
        EXPECT_EQ(b.full.ValueAt(3, 3, 0), 100 + 30720);
        EXPECT_EQ(stack.buffers[0][0], 100);
        EXPECT_EQ(stack.buffers[1][0], 100);
    }
    // slope 2 against 1: values double and clamp in the volume, the viewer's data keeps its own
    {
        Stack stack({0, 1}, {40000, 300});
        for (auto& s : stack.slices) s.slope = 2.0f;
        Built b(stack, 256);
        ASSERT_TRUE(b.ok);
        // 40000 doubled is 80000, which does not fit in 16 bits and must stop at 65535 instead of
        // wrapping round to 14464.
        EXPECT_EQ(b.full.ValueAt(3, 3, 0), 65535);
        EXPECT_EQ(b.full.ValueAt(3, 3, 1), 600);
        // The caller still shows these slices, so the rescaling must not write into buffers it
        // does not own.
        EXPECT_EQ(stack.buffers[0][0], 40000);
        EXPECT_EQ(stack.buffers[1][0], 300);
    }
}

TEST(Render3DVolumeBuilder, OwnedSlicesAreFreedAndTheHistogramIsBuilt) {
    std::vector<VolumeSlice> slices(6);
    std::vector<VolumeSlice*> list;
    for (int i = 0; i < 6; ++i) {
        VolumeSlice& s = slices[static_cast<std::size_t>(i)];
        // Handed over with ownsPixels: the builder frees the array and sets the pointer to null,
        // so the test must not delete it.
        s.pixels = new std::uint16_t[kSide * kSide];
        // Gives the values 100 to 149, which are the bounds the histogram is held to below.
        for (int k = 0; k < kSide * kSide; ++k) s.pixels[k] = static_cast<std::uint16_t>(100 + k % 50);
        s.ownsPixels = 1;
        s.position = static_cast<float>(i);
        s.columns = s.rows = kSide;
        list.push_back(&s);
    }
    CKorviaVolumeData full, half;
    CKorviaVolumeBuilder builder;
    builder.SetVolumes(&full, &half);
    ASSERT_TRUE(builder.Prepare(list, 256, 256));
    EXPECT_EQ(builder.GetProgressSteps(), 6 + 6 + 3);
    EXPECT_EQ(builder.GetBrickCount(), 2);
    ASSERT_TRUE(builder.Build(list, nullptr));
    // A null pointer is the sign that the pixels were released; leaving the old address would
    // invite a second delete.
    for (const VolumeSlice& s : slices) EXPECT_EQ(s.pixels, nullptr);
    EXPECT_GT(full.Histogram().GetSize(), 0);
    EXPECT_GE(full.Histogram().firstValue, 100);
    EXPECT_LE(full.Histogram().endValue, 149);
    EXPECT_GT(full.Histogram().peakCount, 0.0f);
}

TEST(Render3DVolumeBuilder, TextureMemoryEstimate) {
    std::vector<float> positions;
    for (int i = 0; i < 300; ++i) positions.push_back(static_cast<float>(i));
    Stack stack(positions, std::vector<std::uint16_t>(300, 0));
    for (auto& s : stack.slices) s.columns = s.rows = 512;
    // Not allocated: the estimate works from the slices and the numbers passed in alone.
    CKorviaVolumeData v;
    // 2 x 2 x 5 bricks of 256 x 256 x 64
    std::uint64_t bytes = v.EstimateTextureMemory(stack.list, 300, 256, 1.0f);
    // 512 makes two edges of 256. The depth limit is 128, where 300 slices would waste 84 in three
    // bricks; edges of 64 waste 20 in five. That gives 2 * 2 * 5 = 20 bricks of two-byte values,
    // and the sum then adds one more brick's worth and fixed amounts.
    EXPECT_EQ(bytes, 20ull * (256ull * 256 * 64 * 2 + 352256) + 256ull * 256 * 64 * 2 + 294912);
}

TEST(Render3DVolumeBuilder, SeveralThreadsBuildWhatOneDoes) {
    struct Case {
        const char* what;
        int count;
        float tilt;
    };
    // uneven gaps with close neighbours skipped and gaps blended, values rescaled, every third
    // slice handed over; and a tilted stack
    for (const Case& c : {Case{"uneven, rescaled, handed over", 150, 0.0f}, Case{"tilted", 60, 8.0f}}) {
        // A plain counter without a lock: it is right only if the builder does not make two calls
        // of StepIt at the same time.
        struct Steps : ProgressSink {
            int count = 0;
            void StepIt() override { ++count; }
        };
        // Holds what must outlive the builder and the stack, which both end with the lambda below.
        struct Result {
            CKorviaVolumeData full, half;
            Steps steps;
            std::vector<bool> freed;
        };
        // A failed ASSERT inside the lambda leaves only the lambda, not the test, so the
        // comparisons below still run.
        auto build = [&](unsigned jobs, Result& r) {
            std::vector<float> positions;
            std::vector<std::uint16_t> values(static_cast<std::size_t>(c.count));
            // In the uneven case slice 3 follows its neighbour by 0.2 and slice 5 by 2.6, and so
            // on through the stack; other gaps are 1. The tilted case keeps an even gap of 1.
            for (int i = 0; i < c.count; ++i)
                positions.push_back((positions.empty() ? 0 : positions.back()) +
                                    (c.tilt != 0 ? 1.0f : i % 7 == 3 ? 0.2f : i % 11 == 5 ? 2.6f : 1.0f));
            Stack stack(positions, values, c.tilt);
            for (int i = 0; i < c.count; ++i) {
                auto& buffer = stack.buffers[static_cast<std::size_t>(i)];
                // The value depends on both the pixel and the slice, so a swapped row or slice
                // shows up in the comparison.
                for (int k = 0; k < kSide * kSide; ++k)
                    buffer[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>((k * 37 + i * 101) % 3000);
                VolumeSlice& s = stack.slices[static_cast<std::size_t>(i)];
                s.slope = 1.5f, s.intercept = -40.0f;
                // Every third slice gets an array of its own to give away, while the others go on
                // pointing into the stack's buffers. The builder thus meets both kinds of
                // ownership in one run.
                if (i % 3 == 0) {
                    s.pixels = new std::uint16_t[kSide * kSide];
                    std::copy(buffer.begin(), buffer.end(), s.pixels);
                    s.ownsPixels = 1;
                }
            }
            CKorviaVolumeBuilder builder;
            builder.SetVolumes(&r.full, &r.half);
            ASSERT_TRUE(builder.Prepare(stack.list, c.count * 2, 256)) << c.what;
            ASSERT_TRUE(builder.Build(stack.list, &r.steps, jobs)) << c.what;
            // Must be noted here, before the stack goes out of scope. Slices the caller still owns
            // count as true, so the expected list is simply all true.
            for (const VolumeSlice& s : stack.slices) r.freed.push_back(s.ownsPixels ? s.pixels == nullptr : true);
        };
        Result one, several;
        build(1, one);
        build(4, several);
        for (auto [a, b] : {std::pair{&one.full, &several.full}, std::pair{&one.half, &several.half}}) {
            ASSERT_EQ(a->SizeZ(), b->SizeZ()) << c.what;
            ASSERT_EQ(a->SizeY(), b->SizeY()) << c.what;
            // Stops at the first voxel that differs, since one misplaced slice would otherwise
            // print thousands of failures.
            for (int z = 0; z < a->SizeZ(); ++z)
                for (int y = 0; y < a->SizeY(); ++y)
                    for (int x = 0; x < a->SizeX(); ++x)
                        ASSERT_EQ(a->ValueAt(x, y, z), b->ValueAt(x, y, z)) << c.what << " at " << x << "," << y << "," << z;
        }
        EXPECT_EQ(several.steps.count, one.steps.count) << c.what;
        // Equal counts alone would also pass if neither build reported progress.
        EXPECT_GT(one.steps.count, c.count) << c.what;
        EXPECT_EQ(several.freed, std::vector<bool>(static_cast<std::size_t>(c.count), true)) << c.what;
        EXPECT_EQ(several.full.Histogram().firstValue, one.full.Histogram().firstValue) << c.what;
        EXPECT_EQ(several.full.Histogram().endValue, one.full.Histogram().endValue) << c.what;
        // An exact comparison of floats: the counts and the order of the sums must not depend on
        // the number of threads.
        EXPECT_EQ(several.full.Histogram().peakCount, one.full.Histogram().peakCount) << c.what;
        EXPECT_EQ(several.full.Histogram().GetSize(), one.full.Histogram().GetSize()) << c.what;
    }
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "Clahe.h"

namespace korvia::tileequalizer {
namespace {

std::vector<std::uint16_t> Noise(unsigned width, unsigned height, unsigned top, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<unsigned> value(0, top);
    std::vector<std::uint16_t> image(std::size_t{width} * height);
    for (auto& v : image) v = static_cast<std::uint16_t>(value(random));
    return image;
}

TEST(Clahe, HandCheckedFourByFour) {
    // 2 x 2 regions of 2 x 2 pixels, 4 bins of one value each, no clipping: the region mappings
    // are [1,3,3,3], [0,0,1,3], [3,3,3,3], [0,0,0,3] and the blocks blend them.
    std::vector<std::uint8_t> image = {0, 1, 2, 3,  //
                                       1, 0, 3, 2,  //
                                       0, 0, 3, 3,  //
                                       0, 0, 3, 3};
    ASSERT_EQ(Equalize(image.data(), 4, 4, 0, 3, 2, 2, 4, 0.0f), kClaheDone);
    const std::vector<std::uint8_t> expected = {1, 3, 2, 3,  //
                                                3, 1, 3, 1,  //
                                                2, 2, 3, 3,  //
                                                3, 3, 3, 3};
    EXPECT_EQ(image, expected);
}

TEST(Clahe, PlanOfTheDefaultSettings) {
    const ClahePlan plan = PlanClahe(512, 512, 2, 2, 256, 2.0f);
    EXPECT_EQ(plan.xSize, 256u);
    EXPECT_EQ(plan.ySize, 256u);
    EXPECT_EQ(plan.clipThreshold, 512u);
    EXPECT_EQ(PlanClahe(512, 512, 2, 2, 256, 0.0f).clipThreshold, 16384u);
    EXPECT_EQ(PlanClahe(512, 512, 2, 2, 256, -1.0f).clipThreshold, 16384u);
    EXPECT_EQ(PlanClahe(4, 4, 2, 2, 256, 0.5f).clipThreshold, 2u);  // at least 2
    EXPECT_EQ(PlanClahe(512, 512, 2, 2, 0, 2.0f).bins, 128u);
}

TEST(Clahe, RefusalsAndClipOneLeaveTheImageAlone) {
    struct Case {
        unsigned nrX, nrY, lo, hi;
        float clip;
        int expected;
    };
    const Case cases[] = {
        {17, 2, 0, 4095, 2.0f, kClaheTooManyX}, {2, 17, 0, 4095, 2.0f, kClaheTooManyY},
        {2, 2, 7, 7, 2.0f, kClaheEmptyRange},    {1, 2, 0, 4095, 2.0f, kClaheTooFewRegions},
        {2, 2, 0, 4095, 1.0f, kClaheDone},       {16, 16, 0, 4095, 2.0f, kClaheTooSmall},
    };
    for (const Case& c : cases) {
        auto image = Noise(10, 10, 4095);
        const auto before = image;
        EXPECT_EQ(Equalize(image.data(), 10, 10, c.lo, c.hi, c.nrX, c.nrY, 256, c.clip), c.expected) << c.nrX;
        EXPECT_EQ(image, before) << c.nrX << "x" << c.nrY;
    }
}

TEST(Clahe, ClippingSpreadsTheExcessBelowTheLimit) {
    std::uint32_t histogram[4] = {10, 0, 0, 0};
    ClipHistogram(histogram, 4, 4);
    EXPECT_EQ(histogram[0], 4u);
    EXPECT_EQ(histogram[1], 2u);
    EXPECT_EQ(histogram[2], 2u);
    EXPECT_EQ(histogram[3], 2u);
}

// The clip walked the plain way: every bin over the limit cut, the excess spread evenly, and what
// is left placed one at a time, bin by bin from each start in turn.
void PlainClip(std::vector<std::uint32_t>& h, std::uint64_t limit) {
    const auto n = static_cast<std::int64_t>(h.size());
    const auto L = static_cast<std::int64_t>(limit);
    std::int64_t excess = 0;
    for (auto v : h) excess += v > limit ? static_cast<std::int64_t>(v) - L : 0;
    const std::int64_t incr = excess / n, upper = L - incr;
    for (auto& v : h) {
        const auto c = static_cast<std::int64_t>(v);
        if (c > L) v = static_cast<std::uint32_t>(L);
        else if (c > upper) excess -= c - upper, v = static_cast<std::uint32_t>(L);
        else excess -= incr, v = static_cast<std::uint32_t>(c + incr);
    }
    while (excess > 0) {
        const std::int64_t before = excess;
        for (std::int64_t start = 0; excess > 0 && start < n; ++start) {
            const std::int64_t step = std::max<std::int64_t>(n / excess, 1);
            for (std::int64_t i = start; i < n && excess > 0; i += step)
                if (h[static_cast<std::size_t>(i)] < limit) ++h[static_cast<std::size_t>(i)], --excess;
        }
        if (excess == before) break;
    }
}

// Histograms whose excess left after the even spread is more than, about and less than the bins,
// with many or few bins at the limit: the clip gives the plain walk's bins.
TEST(Clahe, ClippingGivesThePlainWalksBins) {
    std::mt19937 random(19);
    for (unsigned round = 0; round < 400; ++round) {
        const unsigned bins = 8 + random() % 300;
        const std::uint64_t limit = 2 + random() % 60;
        std::vector<std::uint32_t> h(bins);
        const unsigned spike = random() % 4;
        for (auto& v : h) v = static_cast<std::uint32_t>(random() % (2 * limit + 1));
        for (unsigned k = 0; k < spike; ++k) h[random() % bins] += static_cast<std::uint32_t>(random() % (40 * bins));
        auto expected = h;
        PlainClip(expected, limit);
        ClipHistogram(h.data(), bins, limit);
        ASSERT_EQ(h, expected) << "round " << round << ", " << bins << " bins, limit " << limit;
    }
}

TEST(Clahe, ClippingEndsWhenTheExcessHasNoPlace) {
    std::uint32_t histogram[2] = {100, 0};  // a limit of 2 holds only 4 of the 100 counts
    ClipHistogram(histogram, 2, 2);
    EXPECT_EQ(histogram[0], 2u);
    EXPECT_EQ(histogram[1], 2u);
}

TEST(Clahe, RemaindersAtTheRightAndBottomKeepTheirValues) {
    // 101 wide: regions of 50 cover 100 columns; 102 wide: regions of 51, border blocks of 25, 101 columns.
    for (unsigned width : {101u, 102u}) {
        const unsigned height = 64;
        auto image = Noise(width, height, 4095, width);
        const auto before = image;
        ASSERT_EQ(Equalize(image.data(), width, height, 0, 4095, 2, 2, 256, 2.0f), kClaheDone);
        const unsigned covered = width == 101 ? 100 : 101;
        bool changedInside = false;
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = covered; x < width; ++x) {
                EXPECT_EQ(image[y * width + x], before[y * width + x]) << width << ": " << x << "," << y;
            }
            for (unsigned x = 0; x < covered; ++x) changedInside |= image[y * width + x] != before[y * width + x];
        }
        EXPECT_TRUE(changedInside);
    }
}

TEST(Clahe, OutputStaysInTheRangeAndKeepsOrderWithinARegion) {
    auto image = Noise(256, 256, 1000);
    for (auto& v : image) v = static_cast<std::uint16_t>(v + 500);
    const auto before = image;
    ASSERT_EQ(Equalize(image.data(), 256, 256, 500, 1500, 4, 4, 128, 3.0f), kClaheDone);
    for (std::size_t i = 0; i < image.size(); ++i) {
        EXPECT_GE(image[i], 500);
        EXPECT_LE(image[i], 1500);
    }
    // Within the top-left border block only one mapping applies: it is monotonic.
    for (unsigned a = 0; a < 32; ++a) {
        for (unsigned b = 0; b < 32; ++b) {
            if (before[a] < before[b]) {
                EXPECT_LE(image[a], image[b]);
            }
        }
    }
}

// A large image is worked on several threads; its corner blocks use one region's mapping alone,
// which the test computes from that region's pixels by hand.
TEST(Clahe, CornerBlocksOfALargeImageUseTheirRegionMapping) {
    const unsigned size = 1024, regions = 8, bins = 256, tile = size / regions;
    auto image = Noise(size, size, 4095, 11);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint16_t>(image[i] / (1 + i % 3));
    const auto before = image;
    ASSERT_EQ(Equalize(image.data(), size, size, 0, 4095, regions, regions, bins, 2.5f), kClaheDone);
    const unsigned binSize = 1 + 4095 / bins;
    const ClahePlan plan = PlanClahe(size, size, regions, regions, bins, 2.5f);
    for (unsigned corner : {0u, regions - 1}) {
        std::vector<std::uint32_t> hist(bins, 0);
        for (unsigned y = 0; y < tile; ++y)
            for (unsigned x = 0; x < tile; ++x) ++hist[before[(corner * tile + y) * size + corner * tile + x] / binSize];
        ClipHistogram(hist.data(), bins, plan.clipThreshold);
        std::vector<unsigned> map(bins);
        std::uint64_t sum = 0;
        const float scale = 4095.0f / float(tile * tile);
        for (unsigned b = 0; b < bins; ++b) {
            sum += hist[b];
            map[b] = std::min(4095u, static_cast<unsigned>(0.0f + float(sum) * scale));
        }
        const unsigned origin = corner == 0 ? 0 : size - tile / 2;
        for (unsigned y = origin; y < origin + tile / 2; ++y)
            for (unsigned x = origin; x < origin + tile / 2; ++x)
                ASSERT_EQ(image[y * size + x], map[before[y * size + x] / binSize]) << x << "," << y;
    }
}

// The equalization written the plain way: each region's clipped and mapped histogram, and every
// pixel of a block blended from its four mappings in 64-bit integers.
template <typename T>
std::vector<T> PlainClahe(std::vector<T> image, unsigned width, unsigned height, unsigned lo, unsigned hi,
                          unsigned nrX, unsigned nrY, unsigned bins, float clip) {
    const ClahePlan plan = PlanClahe(width, height, nrX, nrY, bins, clip);
    const unsigned binSize = 1 + (hi - lo) / plan.bins;
    auto bin = [&](unsigned v) { return v >= lo && v <= hi ? (v - lo) / binSize : 0u; };
    std::vector<std::vector<std::uint32_t>> maps;
    const std::uint64_t pixels = std::uint64_t{plan.xSize} * plan.ySize;
    for (unsigned ry = 0; ry < nrY; ++ry)
        for (unsigned rx = 0; rx < nrX; ++rx) {
            std::vector<std::uint32_t> h(plan.bins, 0);
            for (unsigned y = 0; y < plan.ySize; ++y)
                for (unsigned x = 0; x < plan.xSize; ++x)
                    ++h[bin(image[(ry * plan.ySize + y) * width + rx * plan.xSize + x])];
            ClipHistogram(h.data(), plan.bins, plan.clipThreshold);
            const float scale = static_cast<float>(hi - lo) / static_cast<float>(pixels);
            std::uint64_t sum = 0;
            for (auto& v : h) {
                sum += v;
                const auto mapped = static_cast<std::uint64_t>(static_cast<float>(lo) + static_cast<float>(sum) * scale);
                v = static_cast<std::uint32_t>(std::min<std::uint64_t>(mapped, hi));
            }
            maps.push_back(h);
        }
    // Blocks: half a region at the borders, which take the nearest regions.
    auto span = [](unsigned i, unsigned n, unsigned size, unsigned* length, unsigned* a, unsigned* b) {
        *length = i == 0 || i == n ? size / 2 : size;
        *a = i == 0 ? 0 : i - 1;
        *b = i == n ? n - 1 : i;
    };
    const std::vector<T> source = image;
    unsigned top = 0;
    for (unsigned by = 0; by <= nrY; ++by) {
        unsigned h = 0, yu = 0, yb = 0;
        span(by, nrY, plan.ySize, &h, &yu, &yb);
        unsigned left = 0;
        for (unsigned bx = 0; bx <= nrX; ++bx) {
            unsigned w = 0, xl = 0, xr = 0;
            span(bx, nrX, plan.xSize, &w, &xl, &xr);
            const auto& ul = maps[yu * nrX + xl];
            const auto& ur = maps[yu * nrX + xr];
            const auto& ll = maps[yb * nrX + xl];
            const auto& lr = maps[yb * nrX + xr];
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x) {
                    const std::size_t at = std::size_t{top + y} * width + left + x;
                    const unsigned b = bin(source[at]);
                    const std::uint64_t v = std::uint64_t{h - y} * (std::uint64_t{w - x} * ul[b] + std::uint64_t{x} * ur[b]) +
                                            std::uint64_t{y} * (std::uint64_t{w - x} * ll[b] + std::uint64_t{x} * lr[b]);
                    image[at] = static_cast<T>(v / (std::uint64_t{w} * h));
                }
            left += w;
        }
        top += h;
    }
    return image;
}

// The fast paths (shifted or divided, 32- or 64-bit sums, several threads blending some rows while
// others still count theirs, samples outside the range, remainders) give exactly the plain result.
TEST(Clahe, SameResultAsThePlainAlgorithm) {
    struct Case {
        unsigned width, height, nrX, nrY, bins, lo, hi, top;
        float clip;
    };
    const Case cases[] = {
        {64, 64, 2, 2, 128, 0, 4095, 4095, 2.0f},        // shifted, 32-bit
        {70, 45, 3, 4, 64, 500, 1500, 2000, 3.0f},       // divided, samples outside the range, remainders
        {1024, 1024, 4, 4, 256, 0, 65535, 65535, 2.0f},  // 64-bit sums, threads
        {640, 480, 5, 5, 256, 100, 60000, 65535, 1.5f},  // divided 64-bit, threads
        {2048, 2048, 8, 8, 256, 0, 4095, 4095, 2.0f},    // the common 16-bit case, threads
        {1001, 713, 6, 7, 256, 0, 4095, 4095, 2.0f},     // threads, odd region height, remainders
        {300, 203, 3, 2, 1000, 0, 4095, 4095, 2.0f},     // more bins than the counting's fixed span
    };
    for (const Case& c : cases) {
        auto image = Noise(c.width, c.height, c.top, c.width + c.nrX);
        // Smooth ramps next to noise, so that regions differ and runs of equal samples occur.
        for (std::size_t i = 0; i < image.size(); i += 3) image[i] = static_cast<std::uint16_t>((i / c.width) * c.top / c.height);
        const auto expected = PlainClahe(image, c.width, c.height, c.lo, c.hi, c.nrX, c.nrY, c.bins, c.clip);
        ASSERT_EQ(Equalize(image.data(), c.width, c.height, c.lo, c.hi, c.nrX, c.nrY, c.bins, c.clip), kClaheDone);
        EXPECT_EQ(image, expected) << c.width << "x" << c.height << " " << c.nrX << "x" << c.nrY;
    }
    std::vector<std::uint8_t> bytes(600 * 500);
    std::mt19937 random(3);
    for (auto& v : bytes) v = static_cast<std::uint8_t>(random() % 200);
    const auto expected = PlainClahe(bytes, 600, 500, 10, 180, 6, 5, 64, 2.5f);
    ASSERT_EQ(Equalize(bytes.data(), 600, 500, 10, 180, 6, 5, 64, 2.5f), kClaheDone);
    EXPECT_EQ(bytes, expected);
}

// Filters run from several threads at once share the worker threads and still each get their own
// image's result.
TEST(Clahe, CallersOnSeveralThreadsGetTheirOwnResults) {
    const unsigned size = 768;
    std::vector<std::vector<std::uint16_t>> images, expected;
    for (unsigned i = 0; i < 4; ++i) {
        images.push_back(Noise(size, size, 4095, 20 + i));
        expected.push_back(PlainClahe(images.back(), size, size, 0, 4095, 6, 6, 256, 2.0f));
    }
    std::vector<std::thread> callers;
    std::vector<int> results(images.size(), -100);
    for (std::size_t i = 0; i < images.size(); ++i)
        callers.emplace_back([&, i] {
            for (int round = 0; round < 3 && results[i] != kClaheDone + 1; ++round) {
                auto copy = images[i];
                results[i] = Equalize(copy.data(), size, size, 0, 4095, 6, 6, 256, 2.0f);
                if (copy != expected[i]) results[i] = kClaheDone + 1;
            }
        });
    for (auto& t : callers) t.join();
    for (int r : results) EXPECT_EQ(r, kClaheDone);
}

}  // namespace
}  // namespace korvia::tileequalizer

/*
 * Checks clocks, processor identification and the shared block of performance counters. The clock
 * tests can assert just order and bounds, while the frequency and brand lookups have fixed
 * answers. The counter test opens the published block by name and reads its raw words, so it pins
 * the layout other readers depend on.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "SharedObjects.h"
#include "TimingInternal.h"
#include "korvia/general/Timing.h"
#include "korvia/test/TempRoot.h"

TEST(Timing, StopwatchAndCpuTimeModes) {
    std::uint64_t mark = 0;
    ChronoInit(&mark);
    std::uint64_t first = mark;
    ChronoTicks(&mark, 1);
    EXPECT_GE(mark, first);
    std::uint64_t before = mark;
    ChronoTicks(&mark, 1);
    EXPECT_GE(mark, before);
    EXPECT_EQ(CpuTime(nullptr, 0), 0u);
    EXPECT_EQ(CpuTime(nullptr, 7), 0u);
    std::uint32_t now[8];
    ChronoLocalTime(now);
    // This bound relies on the machine's clock being set.
    EXPECT_GE(now[0], 2024u);
    EXPECT_EQ(now[7] % 1000, 0u);
}

TEST(Timing, FrequencySnapsToBusMultiples) {
    EXPECT_EQ(korvia::general::SnapFrequency(2001000), 2000000u);
    // Snapping goes up as well as down, and fractions are cut: 6200000 / 3 = 2066666.67 becomes
    // 2066666.
    EXPECT_EQ(korvia::general::SnapFrequency(2066000), 2066666u);
    EXPECT_EQ(korvia::general::SnapFrequency(2049000), 2050000u);
}

TEST(Processor, BrandTable) {
    EXPECT_STREQ(korvia::general::BrandText(22, 6, 8, 0), "Intel(R) Pentium(R) M processor");
    EXPECT_STREQ(korvia::general::BrandText(30, 6, 8, 0),
                 "This processor does not support the brand identification feature");
    EXPECT_STREQ(korvia::general::BrandText(14, 15, 1, 3), "Intel(R) Xeon(TM) processor");
    EXPECT_STREQ(korvia::general::BrandText(2, 15, 1, 3), "");
    EXPECT_STREQ(korvia::general::BrandText(8, 5, 0, 0),
                 "This processor does not support the brand identification feature");
    EXPECT_EQ(Osmirsysconf(507), 22);
    EXPECT_EQ(Osmirsysconf(508), 64);
    // Twelve characters of vendor text plus the terminator.
    char vendor[13];
    EXPECT_EQ(IAcpuid_vendorid(vendor), 1);
    EXPECT_EQ(std::strlen(vendor), 12u);
}

TEST(Perf, BlockHoldsKeptCountersInOrder) {
    korvia::test::TempRoot root;
    // The first field is the identifier and the last the starting value. Identifier 2 differs in
    // its fourth field, and it is the one left out of the block.
    PerfCounterDef first[3] = {{1, 0, 0, 0, 0, 10}, {2, 0, 0, 1, 0, 20}, {3, 0, 0, 0, 0, 30}};
    PerfCounterDef second[3] = {{4, 0, 0, 0, 0, 40}, {5, 0, 0, 0, 0, 50}, {6, 0, 0, 0, 0, 60}};
    PerfObjectDef objects[2] = {{0, 0, 0, first, 3, 0, 0}, {0, 0, 0, second, 3, 0, 0}};
    ASSERT_EQ(PerfInit("KorviaPerfTest", objects, 2), 0);
    auto block = korvia::general::Segment::Open("KorviaPerfTest", 8);
    ASSERT_NE(block, nullptr);
    // Two header words (8 bytes), then three words for each of the five kept counters: 68 bytes.
    EXPECT_EQ(block->size(), 8u + 12 * 5);
    auto* words = static_cast<std::uint32_t*>(block->data());
    EXPECT_EQ(words[0], 0x5368766Du);
    EXPECT_EQ(words[1], 5u);
    EXPECT_EQ(words[2 + 3], 3u);  // second entry is identifier 3: 2 was not kept
    PerfSetValue(5, 555);
    PerfApplyDelta(1, -3);
    PerfSetValue(2, 999);  // not in the block: nothing changes
    // Entry 0 is identifier 1, whose third word holds the value: 10 - 3 = 7.
    EXPECT_EQ(words[2 + 2], 7u);
    // The kept order is 1, 3, 4, 5, 6, so identifier 5 is entry 3 and its value is word 2 + 9 + 2
    // = 13.
    EXPECT_EQ(words[2 + 3 * 3 + 2], 555u);
    PerfShutdown();
    // This mapping outlives the shutdown, so a reader still holding the block can tell from the
    // cleared first word that it has ended.
    EXPECT_EQ(words[0], 0u);
}

// The spread selector: bins of an 8 x 8 grid, ranks within a bin, fixed
// samples, the accepted rectangle and selection by rank.
#include "VIO/frontend/KeypointSelector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "VkTest/LogCapture.h"

namespace {

// Each test feeds pixel positions to a fresh selector set up for 640 x 480, then reads back
// samples, bin counts or selected items. A sample's rank is the number already counted in its bin,
// so the order of adding decides the results.
typedef VIO::KeypointSelector<int, 8, 8, 20> Selector;
using VIO::V2;

TEST(KeypointSelector, ABinKeepsTwentySelectableSamples) {
    Selector s;
    s.init(640, 480);
    // x runs from 10 to 34, inside the first 80-pixel column, so the last five samples find bin 0
    // full.
    for (int i = 0; i < 25; ++i) s.addSample(i, V2(10.0f + float(i), 10.0f), false);
    ASSERT_EQ(20u, s.getSamples().size());
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(int(i), s.getSamples()[i].first);
        EXPECT_EQ(int(i), s.getSamples()[i].second);
    }
    EXPECT_EQ(20, s.binCount(0));
}

TEST(KeypointSelector, FixedSamplesRaiseTheRanksOfTheirBin) {
    Selector s;
    s.init(640, 480);
    for (int i = 0; i < 3; ++i) s.addSample(-1, V2(100.0f, 100.0f), true);
    s.addSample(7, V2(110.0f, 110.0f), false);
    // Bin (1, 1): 640 / 8 = 80 pixels a column, 480 / 8 = 60 a row.
    EXPECT_EQ(4, s.binCount(1 + 8 * 1));
    ASSERT_EQ(1u, s.getSamples().size());
    // The three fixed samples take ranks 0 to 2 without being listed themselves.
    EXPECT_EQ(3, s.getSamples()[0].second);
}

TEST(KeypointSelector, PositionsOutsideTheImageAreDropped) {
    Selector s;
    s.init(640, 480);
    VkTest::LogCapture log;
    const float nan = std::nanf("");
    // The upper edges are exclusive: x = 640 and y = 480 are already outside.
    const V2 outside[] = {V2(-1.0f, 10.0f), V2(640.0f, 10.0f), V2(10.0f, 480.0f), V2(nan, 10.0f), V2(1e30f, 10.0f)};
    for (const V2& p : outside) s.addSample(1, p, false);
    EXPECT_EQ(0u, s.getSamples().size());
    EXPECT_EQ(5, log.count("Bin::getKey()- XY "));
    EXPECT_EQ(1, log.countEnding("Bin::getKey()- XY 640 10, rect LR 0 640, TB 0 480"));
    // Truncation keeps -0.5 in the first column.
    s.addSample(2, V2(-0.5f, 479.9f), false);
    // 479.9 / 60 is just under 8, hence row 7.
    EXPECT_EQ(1, s.binCount(0 + 8 * 7));
}

TEST(KeypointSelector, SelectionTakesLowRanksFirstInInsertionOrder) {
    Selector s;
    s.init(640, 480);
    // Bin 0 gets items 0, 1, 2; bin 1 gets 10, 11; bin 2 gets 20.
    s.addSample(0, V2(1.0f, 1.0f), false);
    s.addSample(10, V2(81.0f, 1.0f), false);
    s.addSample(1, V2(2.0f, 1.0f), false);
    s.addSample(20, V2(161.0f, 1.0f), false);
    s.addSample(11, V2(82.0f, 1.0f), false);
    s.addSample(2, V2(3.0f, 1.0f), false);
    AR::Common::Vector<int> out;
    s.select(4, out);
    ASSERT_EQ(4u, out.size());
    // Items 0, 10 and 20 have rank 0; of the rank 1 items, 1 was added before 11.
    const int expected[] = {0, 10, 20, 1};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(expected[i], out[i]) << i;
    // out still holds four items here, so select must empty it first.
    s.select(0, out);
    EXPECT_EQ(0u, out.size());
    s.reset();
    s.select(3, out);
    EXPECT_EQ(0u, out.size());
    EXPECT_EQ(0, s.binCount(0));
}

}  // namespace

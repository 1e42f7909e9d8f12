/*
 * Checks how two histograms sort observations into bins and how each observation then gets its
 * bin's count as its score. Distances are binned on a log scale measured from the smallest
 * distance seen; directions go to the nearest of 142 fixed bins laid out in rings from +z to -z.
 * Where log capture is used, the tests also pin down how many asserts a call may raise.
 */
#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/Mapper/KeyframeRemoverSyncTask/ScaleAndAngularHistograms.h"

#include "SLAM/config/Config_Vesko.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using SLAM::Mapper::AngularHistogram;
using SLAM::Mapper::ScaleHistogram;

AR::Common::Vector<float> list(std::initializer_list<float> values) {
    AR::Common::Vector<float> out;
    for (float v : values) out.push_back(v);
    return out;
}

// Starts from an empty vector because retrieveScores leaves its output as it was when nothing has
// been observed.
std::vector<float> scores(const ScaleHistogram& h) {
    AR::Common::Vector<float> out;
    h.retrieveScores(out);
    return std::vector<float>(out.begin(), out.end());
}

// The initializer_list doesn't own its values: they live as long as the array that is initialised
// with them, so a case copied out of that array must not outlive it.
struct ScaleCase {
    int binFactor;
    std::initializer_list<float> distances;
    std::vector<float> occupancies;
};

TEST(ScaleHistogramTest, OccupanciesByBinFactor) {
    const ScaleCase cases[] = {
        // ln 1.7 / (2 ln 1.8) = 0.45 rounds down; ln 2 / (2 ln 1.8) = 0.59 rounds up.
        {1, {1.0f, 1.7f}, {2.0f, 2.0f}},
        {1, {1.0f, 2.0f}, {1.0f, 1.0f}},
        // Half-width bins: 1.0 in bin 2 covers 1-2, 1.7 in bin 3 covers 2-3.
        {2, {1.0f, 1.7f}, {1.0f, 1.0f}},
        {2, {1.0f, 1.0f}, {2.0f, 2.0f}},
        {0, {1.0f, 1.7f}, {1000.0f, 1000.0f}},
        {-3, {1.0f}, {1000.0f}},
    };
    for (const ScaleCase& c : cases) {
        // A new config and histogram for each case, so the origin and counts of one case can't
        // reach the next.
        SLAM::Config_Vesko config;
        SlamMapTest::defaultConfig(config);
        config.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.ScaleHistogram.binFactor = c.binFactor;
        ScaleHistogram h(config);
        h.incrementHistogram(list(c.distances));
        EXPECT_EQ(scores(h), c.occupancies) << c.binFactor;
    }
}

// Recomputes each index from the origin 0.5. For 3.24, ln 6.48 / (2 ln 1.8) = 1.59 rounds up to 2,
// and the offset of one gives bin 3.
TEST(ScaleHistogramTest, BinIndicesAgainstIndependentRounding) {
    SLAM::Config_Vesko config;
    SlamMapTest::defaultConfig(config);
    ScaleHistogram h(config);
    const float distances[] = {0.5f, 1.0f, 1.7f, 2.0f, 3.24f, 7.0f, 20.0f};
    AR::Common::Vector<float> in;
    for (float d : distances) in.push_back(d);
    h.incrementHistogram(in);
    ASSERT_EQ(h.getBinIndices().size(), 7u);
    const double width = 2.0 * std::log(1.8);
    for (int i = 0; i < 7; ++i) {
        const double v = std::log(distances[i] / 0.5) / width;
        // An exact half goes down, unlike std::round.
        const double r = v - std::floor(v) > 0.5 ? std::ceil(v) : std::floor(v);
        EXPECT_EQ(h.getBinIndices()[i], static_cast<int>(r) + 1) << distances[i];
    }
    // The origin's own distance is in bin 1.
    EXPECT_EQ(h.getBinIndices()[0], 1);
    EXPECT_EQ(h.getBins()[1], 1);
    // 1.0, 1.7 and 2.0: v = 0.59, 1.04 and 1.18 from the origin 0.5.
    EXPECT_EQ(h.getBins()[2], 3);
}

// Indices already given out are not revised. 4.0 gets bin 1 as its own origin and keeps it after
// 1.0 takes over, though measured from 1.0 it would round to 1 and land in bin 2.
TEST(ScaleHistogramTest, SmallerDistanceMovesOriginOnly) {
    SLAM::Config_Vesko config;
    SlamMapTest::defaultConfig(config);
    ScaleHistogram h(config);
    h.incrementHistogram(list({4.0f}));
    h.incrementHistogram(list({1.0f}));
    EXPECT_EQ(h.getBinIndices()[0], 1);
    EXPECT_EQ(h.getBinIndices()[1], 1);
    EXPECT_FLOAT_EQ(h.getLogMinimum(), 0.0f);
}

TEST(ScaleHistogramTest, ZeroDistanceAndOutOfTableAreNotCounted) {
    SLAM::Config_Vesko config;
    SlamMapTest::defaultConfig(config);
    // A factor this close to 1 makes the bins so narrow that 100 lies thousands of them away from
    // 1.
    config.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.ScaleHistogram.coverageScaleFactor = 1.001f;
    ScaleHistogram h(config);
    // Must be in place before the increment, whose single bounds assert is counted below.
    VkTest::LogCapture log;
    h.incrementHistogram(list({1.0f, 0.0f, 100.0f}));
    EXPECT_EQ(scores(h), (std::vector<float>{1.0f, 1000.0f, 1000.0f}));
    int total = 0;
    for (int count : h.getBins()) total += count;
    EXPECT_EQ(total, 1);
    EXPECT_EQ(log.asserts("nIdx<this->size()"), 1);
}

// The 7 is a marker: with no observations neither histogram clears or resizes the output, so a
// caller reusing a vector sees its old contents.
TEST(ScaleHistogramTest, NoObservationLeavesOutUntouched) {
    SLAM::Config_Vesko config;
    SlamMapTest::defaultConfig(config);
    ScaleHistogram h(config);
    AR::Common::Vector<float> out = list({7.0f});
    h.retrieveScores(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], 7.0f);
    AngularHistogram a;
    a.retrieveScores(out);
    EXPECT_EQ(out.size(), 1u);
}

// Unit vector from the angle to +z and the azimuth from +x towards +y, both in degrees.
AR::Math::Vec3F polar(float thetaDegrees, float phiDegrees) {
    const double t = thetaDegrees * M_PI / 180.0;
    const double p = phiDegrees * M_PI / 180.0;
    return AR::Math::Vec3F(static_cast<float>(std::sin(t) * std::cos(p)), static_cast<float>(std::sin(t) * std::sin(p)),
                           static_cast<float>(std::cos(t)));
}

// Indices run ring by ring. The equator follows 1 + 6 + 14 + 18 + 20 = 59 bins, so +x is 59 and
// +y, a quarter of 24 further, is 65. Azimuths 355 and 0 at 36 degrees share bin 20, the last of
// its ring, so a ring's first bin need not lie at azimuth zero. 8.9 degrees is just under the
// halfway mark of 9 between the pole and the first ring.
TEST(AngularHistogramTest, KnownDirections) {
    struct Case {
        AR::Math::Vec3F direction;
        int bin;
    };
    const Case cases[] = {
        {AR::Math::Vec3F(0.0f, 0.0f, 1.0f), 0},   {AR::Math::Vec3F(0.0f, 0.0f, -1.0f), 141},
        {AR::Math::Vec3F(1.0f, 0.0f, 0.0f), 59},  {AR::Math::Vec3F(0.0f, 1.0f, 0.0f), 65},
        {AR::Math::Vec3F(-1.0f, 0.0f, 0.0f), 71}, {polar(36.0f, 355.0f), 20},
        {polar(36.0f, 0.0f), 20},                 {polar(8.9f, 0.0f), 0},
    };
    VkTest::LogCapture log;
    for (const Case& c : cases) EXPECT_EQ(AngularHistogram::getNearestBinIndex(c.direction), c.bin) << c.bin;
    EXPECT_EQ(log.allAsserts(), 0);
}

TEST(AngularHistogramTest, EveryBinDirectionMapsBackAndMatchesItsRing) {
    const int ringCounts[] = {1, 6, 14, 18, 20, 24, 20, 18, 14, 6, 1};
    VkTest::LogCapture log;
    int bin = 0;
    for (int ring = 0; ring <= 10; ++ring) {
        for (int i = 0; i < ringCounts[ring]; ++i, ++bin) {
            const AR::Math::Vec3F d = AngularHistogram::binDirection(bin);
            // Near the poles acos is steep: one float step away from 1 is already about 0.02
            // degrees, so this tolerance needs z to be exactly 1 or -1 there.
            EXPECT_NEAR(std::acos(d.getItem(2)) * 180.0 / M_PI, 18.0 * ring, 1e-3) << bin;
            EXPECT_EQ(AngularHistogram::getNearestBinIndex(d), bin);
        }
    }
    EXPECT_EQ(bin, 142);
    EXPECT_EQ(log.allAsserts(), 0);
}

// The second direction is 3 degrees off +z and so shares bin 0 with the first; both score 2.
// Scores come back in the order of the observations.
TEST(AngularHistogramTest, OccupanciesCountSharedDirections) {
    AngularHistogram h;
    AR::Common::Vector<AR::Math::Vec3F> directions;
    directions.push_back(AR::Math::Vec3F(0.0f, 0.0f, 1.0f));
    directions.push_back(polar(3.0f, 40.0f));
    directions.push_back(AR::Math::Vec3F(1.0f, 0.0f, 0.0f));
    h.incrementHistogram(directions);
    AR::Common::Vector<float> out;
    h.retrieveScores(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(out[2], 1.0f);
    // Building replaces the earlier counts instead of adding to them: bin 0 stays at 2, where
    // another increment would make it 4.
    h.buildHistogram(directions);
    EXPECT_EQ(h.getBins()[0], 2);
    h.clear();
    EXPECT_EQ(h.getBins()[0], 0);
}

}  // namespace

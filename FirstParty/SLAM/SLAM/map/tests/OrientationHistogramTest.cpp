/*
 * Checks a histogram that sorts directions into 20 bins, whose centres are the face directions of
 * an icosahedron, and keeps an average direction built from the bin centres. Directions enter
 * through add(), which needs a later updateAverage(), or through addAndUpdateAverage(), which does
 * both. To rotate a histogram, calculateTranspositions() first works out the target bin of each
 * bin, and transform() then takes that table together with the same rotation.
 */
#include "SLAM/map/OrientationHistogram.h"

#include "VkTest/LogCapture.h"

#include "AR/Math/SO3.h"
#include "AR/Math/Vector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using AR::Math::Vec3F;
using SLAM::OrientationHistogram;

namespace {

// The squares of kB and kC sum to 1, so a centre such as (kB, 0, kC) has unit length.
const float kB = 0.934172f, kC = 0.356822f;

// The tolerance applies to each component on its own; 0 asks for equality.
void expectVec(const Vec3F& v, float x, float y, float z, float tolerance = 1e-6f) {
    EXPECT_NEAR(v.getItem(0), x, tolerance);
    EXPECT_NEAR(v.getItem(1), y, tolerance);
    EXPECT_NEAR(v.getItem(2), z, tolerance);
}

// The bin whose centre has the largest dot product, found over all 20.
unsigned int nearestBin(const Vec3F& d) {
    unsigned int best = 0;
    // -2 is below any product met here: the longest direction tried is about 1.73 and the centres
    // have length 1. The strict comparison below keeps the lower index on a tie.
    float bestDot = -2.0f;
    for (unsigned int i = 0; i < OrientationHistogram::NUM_BINS; ++i) {
        const float dot = AR::Math::dot(d, OrientationHistogram::getNormal(i));
        if (dot > bestDot) {
            bestDot = dot;
            best = i;
        }
    }
    return best;
}

}  // namespace

TEST(OrientationHistogram, EveryBinCentreLooksUpToItsOwnBin) {
    for (unsigned int i = 0; i < OrientationHistogram::NUM_BINS; ++i) {
        EXPECT_EQ(OrientationHistogram::getBinIndex(OrientationHistogram::getNormal(i)), i);
    }
    expectVec(OrientationHistogram::getNormal(5), kB, 0.0f, kC);
}

TEST(OrientationHistogram, TheBinCentresAreTheTableOfUnitFaceDirections) {
    const float kA = 0.57735f;
    const float table[OrientationHistogram::NUM_BINS][3] = {
        {0, kC, kB},    {-kA, kA, kA},   {-kC, kB, 0},   {kC, kB, 0},    {kA, kA, kA},  {kB, 0, kC},   {kB, 0, -kC},
        {kA, kA, -kA},  {0, kC, -kB},    {0, -kC, -kB},  {kA, -kA, -kA}, {kC, -kB, 0},  {-kC, -kB, 0}, {-kA, -kA, kA},
        {0, -kC, kB},   {kA, -kA, kA},   {-kB, 0, kC},   {-kB, 0, -kC},  {-kA, kA, -kA}, {-kA, -kA, -kA},
    };
    for (unsigned int i = 0; i < OrientationHistogram::NUM_BINS; ++i) {
        // Adds the bin number to failure messages from expectVec, which does not know it.
        SCOPED_TRACE(i);
        expectVec(OrientationHistogram::getNormal(i), table[i][0], table[i][1], table[i][2]);
        EXPECT_NEAR(AR::Math::dot(OrientationHistogram::getNormal(i), OrientationHistogram::getNormal(i)), 1.0f, 1e-6f);
    }
}

TEST(OrientationHistogram, KnownDirections) {
    struct Case {
        Vec3F direction;
        unsigned int bin;
    };
    const float s = 1.0f / std::sqrt(3.0f);
    // Some of these are ties or have no direction. (0, 0, 1) has the product kB with both bin 0
    // and bin 14, and (1, 0, 0) has it with bins 5 and 6; the lower index is expected. The zero
    // vector goes to bin 0, not to INVALID_BIN.
    const Case cases[] = {
        {Vec3F(0, 0, 1), 0}, {Vec3F(s, s, s), 4}, {Vec3F(0, 0, 0), 0}, {Vec3F(-s, -s, -s), 19}, {Vec3F(1, 0, 0), 5},
    };
    for (const Case& c : cases) EXPECT_EQ(OrientationHistogram::getBinIndex(c.direction), c.bin);
}

TEST(OrientationHistogram, LookupAgreesWithTheNearestCentreOverAllBins) {
    // A fixed seed gives the same 2000 directions in each run. The unsigned state wraps modulo
    // 2^32, which is well defined.
    uint32_t state = 99;
    for (int i = 0; i < 2000; ++i) {
        float v[3];
        for (float& x : v) {
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits fit a float exactly. Divided by 2^23 they lie in [0, 2), and less
            // 1 in [-1, 1). The vectors are not normalised, so the lookup must cope with other
            // lengths.
            x = float(state >> 8) / float(1u << 23) - 1.0f;
        }
        const Vec3F d(v[0], v[1], v[2]);
        EXPECT_EQ(OrientationHistogram::getBinIndex(d), nearestBin(d)) << v[0] << " " << v[1] << " " << v[2];
    }
}

TEST(OrientationHistogram, AddingTheSameDirectionTwice) {
    OrientationHistogram h;
    const Vec3F d(0.1f, 0.2f, 1.0f);
    EXPECT_TRUE(h.addAndUpdateAverage(d));
    // The average is the centre of bin 0, not d itself. The second add raises the count but leaves
    // the average as it was, and so returns false.
    expectVec(h.getAverage(), 0.0f, kC, kB);
    EXPECT_FALSE(h.addAndUpdateAverage(d));
    expectVec(h.getAverage(), 0.0f, kC, kB);
    EXPECT_EQ(h.getCount(0), 2);
}

TEST(OrientationHistogram, WeightedAndUnweightedAverages) {
    OrientationHistogram h;
    for (int i = 0; i < 3; ++i) h.add(OrientationHistogram::getNormal(0));
    h.add(OrientationHistogram::getNormal(14));
    ASSERT_EQ(h.getCount(0), 3);
    ASSERT_EQ(h.getCount(14), 1);
    EXPECT_TRUE(h.updateAverage(true));
    // Weighted: 3 * (0, kC, kB) + 1 * (0, -kC, kB) = (0, 2kC, 4kB), a quarter of which is (0,
    // 0.5kC, kB); normalised, about (0, 0.188, 0.982).
    const float y = 0.5f * kC, z = kB, n = std::sqrt(y * y + z * z);
    expectVec(h.getAverage(), 0.0f, y / n, z / n);
    // Unweighted, each occupied bin counts once: the y parts cancel and (0, 0, 1) remains.
    EXPECT_TRUE(h.updateAverage(false));
    expectVec(h.getAverage(), 0.0f, 0.0f, 1.0f);
    h.clear();
    // With no counts the average is exactly zero, with no division by a zero length. The result is
    // true because the average changed from (0, 0, 1).
    EXPECT_TRUE(h.updateAverage(true));
    expectVec(h.getAverage(), 0.0f, 0.0f, 0.0f, 0.0f);
}

TEST(OrientationHistogram, TheIdentityKeepsEveryBin) {
    std::array<int, OrientationHistogram::NUM_BINS> t;
    OrientationHistogram::calculateTranspositions(AR::Math::SO3<float>(), t);
    for (int i = 0; i < int(OrientationHistogram::NUM_BINS); ++i) EXPECT_EQ(t[i], i);
    OrientationHistogram h;
    h.add(OrientationHistogram::getNormal(3));
    h.add(OrientationHistogram::getNormal(3));
    h.updateAverage(true);
    h.transform(AR::Math::SO3<float>(), t);
    EXPECT_EQ(h.getCount(3), 2);
    expectVec(h.getAverage(), kC, kB, 0.0f);
}

TEST(OrientationHistogram, AHalfTurnPermutesTheBins) {
    // A half turn about z maps the icosahedron onto itself: (x, y, z) -> (-x, -y, z).
    const AR::Math::SO3<float> R = AR::Math::SO3<float>::exp(Vec3F(0.0f, 0.0f, 3.14159265f));
    std::array<int, OrientationHistogram::NUM_BINS> t;
    OrientationHistogram::calculateTranspositions(R, t);
    // Entry i is the bin that bin i moves to. Bin 0 at (0, kC, kB) goes to (0, -kC, kB), which is
    // bin 14, and entry 14 leads back to 0, since two half turns cancel.
    const std::array<int, OrientationHistogram::NUM_BINS> expected = {14, 15, 11, 12, 13, 16, 17, 19, 9, 8,
                                                                       18, 2, 3, 4, 0, 1, 5, 6, 10, 7};
    EXPECT_EQ(t, expected);
    OrientationHistogram h;
    h.add(OrientationHistogram::getNormal(5));
    h.add(OrientationHistogram::getNormal(5));
    h.add(OrientationHistogram::getNormal(0));
    h.updateAverage(true);
    // Copied before transform() replaces it; the stored average has to turn by R along with the
    // counts.
    const Vec3F average = h.getAverage();
    h.transform(R, t);
    EXPECT_EQ(h.getCount(16), 2);
    EXPECT_EQ(h.getCount(14), 1);
    EXPECT_EQ(h.getCount(5), 0);
    EXPECT_EQ(h.getCount(0), 0);
    const Vec3F rotated = R * average;
    expectVec(h.getAverage(), rotated.getItem(0), rotated.getItem(1), rotated.getItem(2));
}

TEST(OrientationHistogram, AnyRotationSendsEachCentreToANearestBin) {
    const AR::Math::SO3<float> R = AR::Math::SO3<float>::exp(Vec3F(0.3f, -0.2f, 0.7f));
    std::array<int, OrientationHistogram::NUM_BINS> t;
    OrientationHistogram::calculateTranspositions(R, t);
    for (unsigned int i = 0; i < OrientationHistogram::NUM_BINS; ++i) {
        const Vec3F rotated = R * OrientationHistogram::getNormal(i);
        const unsigned int best = nearestBin(rotated);
        // This rotation does not map the centres onto each other, so two bins can be almost
        // equally near. Comparing products with a small slack accepts either, where comparing
        // indices would not.
        EXPECT_GE(AR::Math::dot(rotated, OrientationHistogram::getNormal(unsigned(t[i]))),
                  AR::Math::dot(rotated, OrientationHistogram::getNormal(best)) - 1e-6f)
            << i;
    }
}

TEST(OrientationHistogram, ANotANumberDirectionHasNoBinAndIsNotCounted) {
    VkTest::LogCapture capture;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(OrientationHistogram::getBinIndex(Vec3F(nan, 0.0f, 1.0f)), OrientationHistogram::INVALID_BIN);
    OrientationHistogram h;
    EXPECT_FALSE(h.addAndUpdateAverage(Vec3F(0.0f, nan, 0.0f)));
    // One report in total: the plain lookup above returns INVALID_BIN without this assertion, and
    // the add raises it.
    EXPECT_EQ(capture.asserts("bin<NUM_BINS"), 1);
    for (unsigned int i = 0; i < OrientationHistogram::NUM_BINS; ++i) EXPECT_EQ(h.getCount(i), 0);
    expectVec(h.getAverage(), 0.0f, 0.0f, 0.0f, 0.0f);

    // A rotation with a not-a-number element gives such transpositions; they are skipped.
    std::array<int, OrientationHistogram::NUM_BINS> t;
    for (int i = 0; i < int(OrientationHistogram::NUM_BINS); ++i) t[i] = i;
    // Just this entry is out of range, so one assertion is expected for the whole transform, and
    // the count of bin 2 stays where it is.
    t[2] = int(OrientationHistogram::INVALID_BIN);
    h.add(OrientationHistogram::getNormal(2));
    h.transform(AR::Math::SO3<float>(), t);
    EXPECT_EQ(capture.asserts("target>=0 && target<(int)NUM_BINS"), 1);
    EXPECT_EQ(h.getCount(2), 1);
}

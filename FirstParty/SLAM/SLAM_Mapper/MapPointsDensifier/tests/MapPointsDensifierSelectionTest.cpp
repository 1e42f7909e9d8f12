// The densifier's choice of a winner among the candidates of one keypoint: the
// local maxima along the line, the ambiguity test, the winner's observations
// and its triangulation from all of them.
#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifierHelper.h"

#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "AR/Math/VectorFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;
// Each case below calls the helper directly, so a failure points at one stage of the choice and
// not at the whole densifier task.
typedef MapPointsDensifierHelper Helper;

const char* const kTooFew = "ERROR: MapPointsDensifierHelper::extractPoint(): Point has less than 3 observations";

// Candidate indices start at 10, so a result that gives the position in the list instead of the
// stored candidateIndex shows up at once: the second entry is position 1 but candidate 11.
Helper::ScoreIndexMapVector scoresOf(const std::vector<float>& sums) {
    Helper::ScoreIndexMapVector scores;
    for (uint32_t i = 0; i < sums.size(); ++i)
        scores.push_back(Helper::ScoreIndexMap{sums[i], int32_t(10 + i), 3, 0, 0, 0});
    return scores;
}

TEST(DensifierSelection, OneMaximumPerHillAtTheMiddleOfItsTop) {
    struct Maximum {
        int32_t candidate;
        uint32_t plateau;
    };
    struct Case {
        std::vector<float> sums;
        std::vector<Maximum> maxima;
    };
    // The plateau counts the steps between equal scores, not the scores: 2, 2, 2 gives 2 and its
    // middle is candidate 12. Either end of the line can be a maximum, as in 3, 1, 2, and so can a
    // lone score. 5, 5 has neither a rise nor a fall and gives none.
    const std::vector<Case> cases = {
        {{1, 2, 2, 2, 1}, {{12, 2}}},
        {{3, 1, 2}, {{10, 0}, {12, 0}}},
        {{5, 5}, {}},
        {{4, 6}, {{11, 0}}},
        {{6, 4}, {{10, 0}}},
        {{7}, {{10, 0}}},
        // A flat top of two gives its second; a valley with a flat bottom.
        {{1, 3, 3, 2, 2, 5, 1}, {{12, 1}, {15, 0}}},
        {{1, 2, 3, 4}, {{13, 0}}},
    };
    for (const Case& c : cases) {
        Helper::ScoreIndexMapVector maxima;
        // A stale entry goes in first: calculateLocalMaxima has to replace what the output holds,
        // or each size below would be one too large.
        maxima.push_back(Helper::ScoreIndexMap{99, 99, 0, 0, 0, 0});
        Helper::calculateLocalMaxima(scoresOf(c.sums), maxima);
        ASSERT_EQ(maxima.size(), c.maxima.size()) << c.sums.size();
        for (uint32_t i = 0; i < maxima.size(); ++i) {
            EXPECT_EQ(maxima[i].candidateIndex, c.maxima[i].candidate) << i;
            EXPECT_EQ(maxima[i].plateauWidth, c.maxima[i].plateau) << i;
            EXPECT_EQ(maxima[i].validCount, 3u);
        }
    }
    VkTest::LogCapture log;
    Helper::ScoreIndexMapVector maxima;
    // Empty input trips the logged assertion once and still returns, with an empty result.
    Helper::calculateLocalMaxima(Helper::ScoreIndexMapVector(), maxima);
    EXPECT_EQ(maxima.size(), 0u);
    EXPECT_EQ(log.asserts("scores.size() > 0"), 1);
}

TEST(DensifierSelection, TheBestMaximumMustBeatTheRunnerUpByATenth) {
    struct Case {
        std::vector<float> sums;
        int32_t best;
    };
    // A runner-up at exactly nine tenths is still ambiguous: 90 against 100 gives -1, 89 against
    // 100 gives candidate 11. The order does not matter, a third maximum plays no part, and a
    // single maximum has no rival to beat.
    const Case cases[] = {
        {{90, 100}, -1}, {{89, 100}, 11}, {{100, 89, 30}, 10}, {{100, 100}, -1}, {{300}, 10}, {{}, -1},
    };
    for (const Case& c : cases) {
        Helper::ScoreIndexMapVector maxima = scoresOf(c.sums);
        // Distinct values in the fields show which of them a refusal writes: the index becomes -1
        // and the sum 0, while the rest keep what they had.
        Helper::ScoreIndexMap best{7.0f, 5, 1, 2, 3, 4};
        Helper::fillScoreMap(maxima, best);
        EXPECT_EQ(best.candidateIndex, c.best) << c.sums.size();
        if (c.best < 0) {
            EXPECT_EQ(best.scoreSum, 0.0f);
            // The other fields are left alone.
            EXPECT_EQ(best.validCount, 1u);
            EXPECT_EQ(best.plateauWidth, 4u);
        } else {
            EXPECT_EQ(best.validCount, 3u);
            EXPECT_EQ(best.plateauWidth, 0u);
        }
    }
}

// Keyframe records along x looking along +z at a point 2 m ahead.
class DensifierWinner : public ::testing::Test {
protected:
    // The centres are 0.1 m apart and the rotations are the identity. Record 0 sits at the origin
    // and serves as the reference.
    DensifierWinner() : helper(fixture.config) {
        for (int i = 0; i < 4; ++i) {
            Helper::KeyframeInfo info;
            info.id = KeyframeId(KeyframeId::UniqueId(uint16_t(i)), KeyframeId::Slot(uint16_t(i)));
            info.pose = Pose(AR::Math::Matrix33F(1, 0, 0, 0, 1, 0, 0, 0, 1), Vec3F(0.1f * float(i), 0.0f, 0.0f));
            records.push_back(info);
        }
        cameras = Helper::CameraList(fixture.map->getCameras().begin(), fixture.map->getCameras().size());
    }
    // The observation of P in record k through the 640 x 480 camera (f 500).
    Helper::Observation sighting(uint32_t k, const Vec3F& P, float score) const {
        // With identity rotations, subtracting the centre is the whole transform. For P = (0.05,
        // -0.1, 2) and record 1, X is (-0.05, -0.1, 2) and the pixel is (307.5, 215).
        const Vec3F X = P - records[k].pose.translation();
        const Vec2F pixel(500.0f * X.getItem(0) / X.getItem(2) + 320.0f, 500.0f * X.getItem(1) / X.getItem(2) + 240.0f);
        const Vec3F c = records[k].pose.translation();
        // Here a is the ray from the origin, which is record 0's centre, and b the ray from record
        // k. The angle between them is in radians.
        Vec3F a = P, b = Vec3F(P - c);
        AR::Math::normalize(a);
        AR::Math::normalize(b);
        // Record 0 gets its zero angle directly: rounding can lift the dot product of two equal
        // unit vectors above 1, where acos gives NaN.
        return Helper::Observation{pixel, &records[k], score, 1.0f, k == 0 ? 0.0f : std::acos(AR::Math::dot(a, b))};
    }

    SlamMapTest::SourceMapFixture fixture;
    Helper helper;
    // Observations hold pointers into this vector, so it must not grow once sighting has been
    // called.
    std::vector<Helper::KeyframeInfo> records;
    Helper::CameraList cameras;
};

TEST_F(DensifierWinner, TheWinnerIsTriangulatedFromItsGoodObservations) {
    const Vec3F P(0.05f, -0.1f, 2.0f);
    Helper::PointDataVector candidates;
    candidates.resize(2);
    Helper::PointData& winner = candidates[1];
    // The start is well away from P, so only a real triangulation can end near P.
    winner.position = Vec3F(0.07f, 0.02f, 2.3f);
    winner.observations.push_back(sighting(0, P, 0.0f));
    winner.observations.push_back(sighting(1, P, 120.0f));
    winner.observations.push_back(sighting(2, P, 99.0f));
    winner.observations.push_back(sighting(3, P, 100.0f));
    // Observation 2 is below the threshold: it is left out, and a wrong pixel there does not matter.
    winner.observations[2].pixel = Vec2F(10.0f, 10.0f);
    Helper::PointDataVector result;
    VkTest::LogCapture log;
    // Index 1 selects the second candidate. At threshold 100 the score of exactly 100 stays and 99
    // goes, while the reference observation stays despite its score of 0.
    ASSERT_TRUE(helper.extractPoint(candidates, Helper::ScoreIndexMap{220, 1, 2, 0, 1, 0}, 100.0f, cameras, result));
    ASSERT_EQ(result.size(), 1u);
    const Helper::PointData& point = result[0];
    ASSERT_EQ(point.observations.size(), 3u);
    EXPECT_EQ(point.observations[0].keyframe, &records[0]);
    EXPECT_EQ(point.observations[1].keyframe, &records[1]);
    EXPECT_EQ(point.observations[2].keyframe, &records[3]);
    EXPECT_LT(AR::Math::length(Vec3F(point.position - P)), 1e-4f);
    EXPECT_EQ(log.allAsserts(), 0);
}

TEST_F(DensifierWinner, AWinnerWithOneGoodFurtherObservationIsRefusedWithAnError) {
    const Vec3F P(0.0f, 0.0f, 1.0f);
    Helper::PointDataVector candidates;
    candidates.resize(1);
    candidates[0].position = P;
    candidates[0].observations.push_back(sighting(0, P, 0.0f));
    candidates[0].observations.push_back(sighting(3, P, 110.0f));
    candidates[0].observations.push_back(sighting(1, P, 50.0f));
    // The angle is about 16.7 degrees, so the refusal below must come from the number of
    // observations: the score of 50 drops out, which leaves the reference and one other.
    ASSERT_GT(candidates[0].observations[1].angle, 0.0872665f);
    VkTest::LogCapture log;
    Helper::PointDataVector result;
    EXPECT_FALSE(helper.extractPoint(candidates, Helper::ScoreIndexMap{110, 0, 1, 1, 0, 0}, 100.0f, cameras, result));
    EXPECT_EQ(result.size(), 0u);
    EXPECT_EQ(log.countEnding(kTooFew), 1);
}

TEST_F(DensifierWinner, AWinnerWhoseRaysAllLieWithinFiveDegreesIsRefusedSilently) {
    // 0.3 m at 4 m: about 4.3 degrees.
    const Vec3F P(0.0f, 0.0f, 4.0f);
    Helper::PointDataVector candidates;
    candidates.resize(1);
    candidates[0].position = P;
    // All scores pass the threshold, so the narrow angle is the only ground for refusal.
    for (uint32_t k = 0; k < 4; ++k) candidates[0].observations.push_back(sighting(k, P, k == 0 ? 0.0f : 120.0f));
    ASSERT_LT(candidates[0].observations[3].angle, 0.0872665f);
    VkTest::LogCapture log;
    Helper::PointDataVector result;
    EXPECT_FALSE(helper.extractPoint(candidates, Helper::ScoreIndexMap{360, 0, 3, 0, 0, 0}, 100.0f, cameras, result));
    EXPECT_EQ(result.size(), 0u);
    EXPECT_EQ(log.lines().size(), 0u);
}

TEST_F(DensifierWinner, ARefinedPointBehindAKeyframeLeavesThePointAsItWas) {
    // Rays that meet behind the cameras: the reference ray and one from 0.1 m to the right, both
    // pointing towards each other behind the image plane.
    Helper::PointData point;
    point.position = Vec3F(0.05f, 0.0f, 1.0f);
    const Vec3F behind(0.05f, 0.0f, -1.0f);
    // Projecting a point at z = -1 gives pixels 295, 345 and 395. The rays through them spread
    // apart in front of the cameras and meet only behind.
    for (uint32_t k = 0; k < 3; ++k) point.observations.push_back(sighting(k, behind, 100.0f));
    EXPECT_FALSE(Helper::refine3DPoint(point, cameras));
    EXPECT_EQ(point.position.getItem(2), 1.0f);
    // A camera centre with the point's x and y weighs infinitely: no usable position.
    Helper::PointData above;
    above.position = Vec3F(0.1f, 0.0f, 2.0f);
    for (uint32_t k = 0; k < 3; ++k) above.observations.push_back(sighting(k, above.position, 100.0f));
    EXPECT_FALSE(Helper::refine3DPoint(above, cameras));
    EXPECT_EQ(above.position.getItem(0), 0.1f);
    // A point without observations is refused too.
    Helper::PointData none;
    EXPECT_FALSE(Helper::refine3DPoint(none, cameras));
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM

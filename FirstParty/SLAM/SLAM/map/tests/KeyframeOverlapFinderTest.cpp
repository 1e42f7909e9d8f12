/*
 * Checks the overlap scores computed for pairs of keyframes from their ICP points, and the
 * coverage grid that counts such points per image cell. The fixture places keyframes with a chosen
 * number of points in a map, runs update() on it and looks scores up by keyframe ids. Several
 * tests swap a keyframe's points between two updates: an unchanged score then proves that it came
 * from the table, a changed one that it was computed again. The grid tests need no map, only a
 * camera, points and a pose.
 */
#include "SLAM/map/KeyframeOverlapFinder.h"

#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/map/SourceMap.h"

#include "AR/CV/ICPPoseConstraint.h"

#include <gtest/gtest.h>

#include <cstdint>

using AR::Math::Vec3F;
using SLAM::KeyframeOverlapFinder;
using SLAM::SourceKeyframe;
using SLAM::KeyframeOverlapFinder_Helpers::ICPFeatureCoverage;

namespace {

// n reference points at (x, y, z) (unit normals towards -z).
SLAM::ICPFeatures::Ptr featuresAt(uint32_t n, const Vec3F& point) {
    // All n points coincide, so they are in view together or not at all, and a score can be read
    // directly as n or 0.
    SLAM::ICPFeatures::Ptr features(new SLAM::ICPFeatures());
    for (uint32_t i = 0; i < n; ++i) {
        features->pointsNormals.push_back(
            AR::Math::Vector<float, 6>(point.getItem(0), point.getItem(1), point.getItem(2), 0.0f, 0.0f, -1.0f));
    }
    return features;
}

// The fixture base supplies the map, its config and addKeyframeAt(). The finder is a member, so
// each test starts with an empty table.
class KeyframeOverlapFinderTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    SourceKeyframe* depthKeyframe(uint16_t uid, const Vec3F& centre, uint32_t numPoints) {
        SourceKeyframe* keyframe = addKeyframeAt(uid, centre);
        // Points are relative to the keyframe, 2 in front of it: one placed at x = 20 still has
        // all of its own points in view.
        keyframe->setICPFeatures(featuresAt(numPoints, Vec3F(0, 0, 2)));
        return keyframe;
    }
    void update() {
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
        finder.update(*map);
    }

    KeyframeOverlapFinder finder;
};

// The ICP pose constraint's record of an observed point.
typedef AR::CV::ICPDepthMapPoseConstraint<float>::ObservedICPPoint ObservedPoint;

}  // namespace

// Pins the threshold from both sides: 76 points in view score 0, 77 score their full number.
TEST_F(KeyframeOverlapFinderTest, SeventySixPointsInViewScoreNothingSeventySevenScoreThemselves) {
    depthKeyframe(1, Vec3F(0, 0, 0), 76);
    depthKeyframe(2, Vec3F(20, 0, 0), 77);
    update();
    EXPECT_EQ(finder.getOverlapScore(1, 1), 0);
    EXPECT_EQ(finder.getOverlapScore(2, 2), 77);
    // Far apart: 1's points are behind or beside 2's view.
    EXPECT_EQ(finder.getOverlapScore(1, 2), 0);
    // Two keyframes give the pairs (1,1), (1,2) and (2,2). A pair is stored once for both
    // directions, and pairs that score 0 have an entry too.
    EXPECT_EQ(finder.getScores().size(), 3u);
}

TEST_F(KeyframeOverlapFinderTest, ScoresAreSymmetricAndMissingPairsScoreZero) {
    depthKeyframe(3, Vec3F(0, 0, 0), 100);
    depthKeyframe(8, Vec3F(0.1f, 0, 0), 100);
    update();
    EXPECT_EQ(finder.getOverlapScore(3, 8), 100);
    EXPECT_EQ(finder.getOverlapScore(8, 3), 100);
    // No keyframe 9 exists; the lookup answers 0 and needs no check by the caller.
    EXPECT_EQ(finder.getOverlapScore(3, 9), 0);
}

TEST_F(KeyframeOverlapFinderTest, AnUpdateComputesOnlyNewPairsUntilTheMapChanges) {
    SourceKeyframe* first = depthKeyframe(1, Vec3F(0, 0, 0), 100);
    update();
    EXPECT_EQ(finder.getOverlapScore(1, 1), 100);
    // A recomputation would now give 0: the cached score stays.
    first->setICPFeatures(featuresAt(10, Vec3F(0, 0, 2)));
    // Two steps take the map past revision one, at which an update starts afresh and the cached
    // score would be lost.
    map->incMapRev("x", false);
    map->incMapRev("x", false);
    depthKeyframe(2, Vec3F(0.1f, 0, 0), 100);
    update();
    EXPECT_EQ(finder.getOverlapScore(1, 1), 100);
    // This pair is new, so it is computed from the 10 points keyframe 1 has now, too few to score,
    // while (1,1) keeps the 100 from before.
    EXPECT_EQ(finder.getOverlapScore(1, 2), 0);
    EXPECT_EQ(finder.getOverlapScore(2, 2), 100);
    EXPECT_EQ(finder.getScores().size(), 3u);

    // A global adjustment empties the table.
    map->incMapRev("BA", true);
    update();
    // The pair is computed again, this time from 10 points, and drops from 100 to 0.
    EXPECT_EQ(finder.getOverlapScore(1, 1), 0);

    // So does another generation of the map's name.
    SLAM::SourceMap* other = SLAM::SourceMap::create(config, &map->getMapId().id);
    {
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
        other->getCameras().push_back(SlamMapTest::pinholeCamera());
        other->incMapRev("x", false);
        other->incMapRev("x", false);
        // clear() starts the new generation under the same name. The two steps after it move the
        // revision past one, so the emptied table cannot be put down to the rule for revision one.
        other->clear();
        other->incMapRev("x", false);
        other->incMapRev("x", false);
        finder.update(*other);
    }
    EXPECT_EQ(finder.getScores().size(), 0u);
    SLAM::SourceMap::destroy(other);
}

TEST_F(KeyframeOverlapFinderTest, AMapAtRevisionOneStartsAfresh) {
    SourceKeyframe* keyframe = depthKeyframe(1, Vec3F(0, 0, 0), 100);
    map->incMapRev("x", false);
    update();
    // 90 lies above the threshold and differs from 100, so a fresh score cannot be mistaken for a
    // cached one or for a rejected one.
    keyframe->setICPFeatures(featuresAt(90, Vec3F(0, 0, 2)));
    update();
    EXPECT_EQ(finder.getOverlapScore(1, 1), 90);
    finder.clear();
    EXPECT_EQ(finder.getScores().size(), 0u);
}

TEST_F(KeyframeOverlapFinderTest, KeyframesWithoutICPFeaturesScoreZero) {
    depthKeyframe(1, Vec3F(0, 0, 0), 100);
    addKeyframeAt(2, Vec3F(0.1f, 0, 0));
    VkTest::LogCapture capture;
    finder.update(*map);
    EXPECT_EQ(finder.getOverlapScore(1, 1), 100);
    // Points on one side are not enough: keyframe 1 has 100, keyframe 2 none, and the pair scores
    // 0 without an assert.
    EXPECT_EQ(finder.getOverlapScore(1, 2), 0);
    EXPECT_EQ(finder.getOverlapScore(2, 2), 0);
    EXPECT_EQ(capture.allAsserts(), 0);
    EXPECT_EQ(capture.countStartingWith("AR INFO: KeyframeOverlapFinder::update(),overall,"), 1);
    // The 3 in the log text agrees with the three pairs that two keyframes form.
    EXPECT_EQ(capture.count(",3,find,"), 1);
}

TEST(ICPFeatureCoverage, CellsFromScaledImageCoordinates) {
    // For (0.639, 0, 1) the scaled x is (319.5 + 320) * 16 / 640 = 15.99, which falls in column
    // 15, the last one. Fractions are cut towards zero, so -0.5 still lands in column 0, while
    // -1.5 becomes -1 and is dropped.
    const SLAM::Camera camera = SlamMapTest::pinholeCamera();
    struct Case {
        Vec3F point;
        int row, column;  // -1: not counted
    };
    // Scaled x = (500 x / z + 320) * 16 / 640; y likewise over 480 and 12 rows.
    const Case cases[] = {
        {Vec3F(0, 0, 1), 6, 8},
        {Vec3F(-0.68f, 0, 1), 6, 0},     // scaled x -0.5: column 0
        {Vec3F(-0.76f, 0, 1), -1, -1},   // scaled x -1.5
        {Vec3F(0.639f, 0, 1), 6, 15},
        {Vec3F(0.641f, 0, 1), -1, -1},   // scaled x 16.02
        {Vec3F(0, -0.48f, 1), 0, 8},
        {Vec3F(0, 0.479f, 1), 11, 8},
        {Vec3F(0, 0, -1), -1, -1},       // behind the camera
        {Vec3F(0, 0, 0), -1, -1},        // no point
    };
    for (const Case& c : cases) {
        // A fresh grid for each case keeps the coverage at 0 or 1.
        ICPFeatureCoverage coverage;
        SLAM::ICPFeatures::ReferenceVector points;
        points.push_back(AR::Math::Vector<float, 6>(c.point.getItem(0), c.point.getItem(1), c.point.getItem(2), 0, 0, 0));
        coverage.add(points, camera, SLAM::Pose());
        EXPECT_EQ(coverage.getCoverage(), c.row < 0 ? 0 : 1) << c.point.getItem(0) << " " << c.point.getItem(1);
        // Rejected cases carry row -1, which must not be used as an index into the grid.
        if (c.row >= 0) {
            EXPECT_EQ(coverage.getGrid().getItem(c.row, c.column), 1);
        }
    }
}

TEST(ICPFeatureCoverage, UsedFeaturesSkipRejectedPointsButNotTheOrigin) {
    const SLAM::Camera camera = SlamMapTest::pinholeCamera();
    AR::Common::Vector<ObservedPoint> observed;
    // An observed point at the origin counts, unlike a reference point at (0, 0, 0): here the flag
    // alone marks a rejected point.
    observed.push_back(ObservedPoint{Vec3F(0, 0, 0), Vec3F(0, 0, -1), false});
    observed.push_back(ObservedPoint{Vec3F(0.2f, 0, 0), Vec3F(0, 0, -1), true});
    observed.push_back(ObservedPoint{Vec3F(0.2f, 0, 0), Vec3F(0, 0, -1), false});
    ICPFeatureCoverage coverage;
    // The pose moves the points to depth 2. The origin lands in column 8, and x = 0.2 gives (50 +
    // 320) / 40 = 9.25, column 9. The rejected point would fall in that same cell and make it 2.
    coverage.addUsedFeatures(observed, camera, SLAM::Pose(AR::Math::SO3<float>(), Vec3F(0, 0, 2)));
    EXPECT_EQ(coverage.getCoverage(), 2);
    EXPECT_EQ(coverage.getGrid().getItem(6, 8), 1);
    EXPECT_EQ(coverage.getGrid().getItem(6, 9), 1);
}

TEST(ICPFeatureCoverage, DiffSumAndCellsToFill) {
    const SLAM::Camera camera = SlamMapTest::pinholeCamera();
    SLAM::ICPFeatures::ReferenceVector points;
    for (int i = 0; i < 5; ++i) points.push_back(AR::Math::Vector<float, 6>(0, 0, 1, 0, 0, 0));
    for (int i = 0; i < 3; ++i) points.push_back(AR::Math::Vector<float, 6>(0.6f, 0.4f, 1, 0, 0, 0));
    ICPFeatureCoverage grid;
    grid.add(points, camera, SLAM::Pose());
    // Compared with itself, the grid's 8 features weigh 0.3 each, 2.4 in all, because their cells
    // are already occupied. Against an empty grid they count in full, which gives 8.
    EXPECT_FLOAT_EQ(grid.computeDiff(grid), 0.3f * 8.0f);
    ICPFeatureCoverage empty;
    EXPECT_FLOAT_EQ(empty.computeDiff(grid), 8.0f);
    // The grid has 16 * 12 = 192 cells, two of them occupied with 5 and 3 features. Asking for at
    // least 1 leaves 190 to fill; asking for 4 also leaves the cell with 3, so 191.
    EXPECT_EQ(grid.getNumCellsToFill(1), 190);
    EXPECT_EQ(grid.getNumCellsToFill(4), 191);
    // Adding a grid sums the counts cell by cell: twice 8 makes 16.
    empty.add(grid);
    empty.add(grid);
    EXPECT_EQ(empty.getCoverage(), 16);
    empty.clear();
    EXPECT_EQ(empty.getCoverage(), 0);
}

/*
 * Checks the container that issues map point ids, keeps running statistics over the stored points
 * and supplies the records their observations live in. A point is created first and added
 * separately, and adding or removing it updates the counts and, for inliers, a sum of positions
 * from which the centroid is taken. The tests therefore compare these statistics after each kind
 * of change, and use checkIntegrity() to confirm that they still agree with the points. Failed
 * calls are expected to log or assert and to leave the statistics as they were.
 */
#include "SLAM/map/SourceMapPointSet.h"

#include "SlamMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/config/Config_Vesko.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using SLAM::MapPointId;
using SLAM::SourceMapPoint;
using SLAM::SourceMapPointSet;
using SlamMapTest::pointUid;

namespace {

// Gives each test a new, empty set, so the first automatic id is 1 and log messages can be matched
// against fixed numbers.
class SourceMapPointSetTest : public ::testing::Test {
protected:
    SourceMapPointSetTest() : set(nullptr, config) {}

    SourceMapPoint::Ptr storedAt(const Vec3F& position, bool inlier = true) {
        SourceMapPoint::Ptr point = set.createMapPoint(0, -1, false, inlier);
        // The position has to be set before the point is added, because adding an inlier puts its
        // current position into the position sum.
        point->setPosition(position);
        EXPECT_TRUE(set.addMapPoint(point));
        return point;
    }

    // Members are constructed in the order of declaration, so config must stay above set: it then
    // exists when the constructor passes it on, and it is destroyed after set.
    SLAM::Config_Vesko config;
    SourceMapPointSet set;
};

}  // namespace

TEST_F(SourceMapPointSetTest, AutomaticIdsAreOddAndExplicitOnesAdvanceTheCounter) {
    std::vector<uint32_t> ids;
    // A second argument of -1 asks for an automatic id, and any other value used here is taken as
    // the id itself.
    for (int i = 0; i < 3; ++i) ids.push_back(set.createMapPoint(0, -1, false, true)->getId().uniqueId.get());
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 3, 5}));
    EXPECT_EQ(set.createMapPoint(0, 10, false, true)->getId().uniqueId.get(), 10u);
    // After 1, 3 and 5 the counter stands at 7. The explicit id 10 moves it on by one step to 9,
    // not past 10, so the next automatic id is lower than the explicit one.
    EXPECT_EQ(set.createMapPoint(0, -1, false, true)->getId().uniqueId.get(), 9u);
    struct Case {
        uint32_t reset;
        uint32_t next;
    };
    // A reset value is rounded up to the next odd number: 8 gives 9, while 9 stays 9. The reset
    // may also go backwards, which causes no clash here since none of these points is stored.
    for (const Case& c : {Case{8, 9}, Case{9, 9}}) {
        set.resetUniqueIdCtr(c.reset);
        EXPECT_EQ(set.createMapPoint(0, -1, false, true)->getId().uniqueId.get(), c.next);
    }
}

TEST_F(SourceMapPointSetTest, RecreatedIdsKeepTheCounterAhead) {
    struct Case {
        uint32_t recreated;
        uint32_t next;
    };
    for (const Case& c : {Case{41, 43}, Case{40, 41}}) {
        // A set of its own for each case: in a shared one the first case would already have moved
        // the counter beyond 41, the value the second case expects.
        SourceMapPointSet fresh(nullptr, config);
        SourceMapPoint::Ptr point = fresh.recreateMapPoint(MapPointId::UniqueId(c.recreated), 7, true, false);
        EXPECT_EQ(point->getId().uniqueId.get(), c.recreated);
        EXPECT_EQ(point->getCreationFrameIndex(), 7);
        EXPECT_TRUE(point->isConstant());
        EXPECT_FALSE(point->isInlier());
        // Unlike an explicit id in createMapPoint(), a recreated id puts the counter on the next
        // odd number above it: 41 leads to 43 and 40 to 41.
        EXPECT_EQ(fresh.createMapPoint(0, -1, false, true)->getId().uniqueId.get(), c.next);
    }
}

TEST_F(SourceMapPointSetTest, ExhaustedIdsGiveNoPoint) {
    VkTest::LogCapture capture;
    // The last usable automatic id. The next step of two would reach 0xFFFFFFFF, so creation then
    // fails with an assertion and a null pointer instead of wrapping round to low ids that may be
    // in use.
    set.resetUniqueIdCtr(0xFFFFFFFD);
    EXPECT_EQ(set.createMapPoint(0, -1, false, true)->getId().uniqueId.get(), 0xFFFFFFFDu);
    EXPECT_FALSE(set.createMapPoint(0, -1, false, true));
    EXPECT_FALSE(set.createAndStoreMapPoint(0));
    EXPECT_EQ(capture.asserts("false && \"Out of unique map point ids\""), 2);
    // The set stays empty: the one point that was created was not added, and
    // createAndStoreMapPoint() stored nothing when no id was left.
    EXPECT_EQ(set.size(), 0u);
    // A loaded id at the very top does not wrap the counter.
    SourceMapPointSet other(nullptr, config);
    other.recreateMapPoint(MapPointId::INVALID_UNIQUEID, 0, false, true);
    EXPECT_FALSE(other.createMapPoint(0, -1, false, true));
}

TEST_F(SourceMapPointSetTest, AddingTwiceFailsAndLeavesTheStatistics) {
    VkTest::LogCapture capture;
    SourceMapPoint::Ptr point = storedAt(Vec3F(1, 2, 3));
    EXPECT_FALSE(set.addMapPoint(point));
    EXPECT_EQ(capture.countEnding("ERROR: SourceMapPointSet::addMapPoint(): Map point 1 already could not be added"), 1);
    // The second attempt leaves no trace: numAdded counts successful additions, and the z sum is
    // still 3, not 6.
    EXPECT_EQ(set.getStats().numCurrent, 1u);
    EXPECT_EQ(set.getStats().numAdded, 1u);
    EXPECT_EQ(set.getStats().numInliers, 1u);
    EXPECT_EQ(set.getStats().positionSum[2], 3.0);
    EXPECT_EQ(set.getMapPoint(pointUid(1)), point.get());
    EXPECT_EQ(set.getMaximumUniqueMapPointId(), 1u);
}

TEST_F(SourceMapPointSetTest, RemovingSubtractsExactlyTheInlierPosition) {
    storedAt(Vec3F(1.25f, -2.5f, 3.0f));
    SourceMapPoint::Ptr b = storedAt(Vec3F(0.1f, 0.2f, 0.3f));
    SourceMapPoint::Ptr outlier = storedAt(Vec3F(9, 9, 9), false);
    EXPECT_EQ(set.getStats().numInliers, 2u);
    const double sumX = set.getStats().positionSum[0];
    EXPECT_TRUE(set.removeMapPoint(b->getId()));
    // The sum is held in double and the same widened float is taken off again, so the comparison
    // can be exact. With 1.25 and 0.1f no digits are lost in either step.
    EXPECT_EQ(set.getStats().positionSum[0], sumX - double(0.1f));
    EXPECT_EQ(set.getStats().numInliers, 1u);
    EXPECT_TRUE(set.removeMapPoint(outlier->getId()));
    // Removing the outlier raises numRemoved but leaves the sum and the inlier count alone, as its
    // position was never part of them.
    EXPECT_EQ(set.getStats().positionSum[0], sumX - double(0.1f));
    EXPECT_EQ(set.getStats().numInliers, 1u);
    EXPECT_EQ(set.getStats().numRemoved, 2u);
    EXPECT_EQ(set.getStats().numCurrent, 1u);
    EXPECT_FALSE(set.removeMapPoint(b->getId()));
    EXPECT_EQ(set.getMapPoint(b->getId()), nullptr);
    EXPECT_TRUE(set.checkIntegrity());
}

TEST_F(SourceMapPointSetTest, InliersCentroidIsTheMeanOfTheInlierPositions) {
    VkTest::LogCapture capture;
    // With no inliers there is nothing to divide by, so the call logs an error and returns the
    // zero vector, without an assertion.
    const Vec3F none = set.getStats().getMapPointInliersCentroid();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(none.getItem(i), 0.0f);
    EXPECT_EQ(capture.countEnding("ERROR: getMapPointInliersCentroid: num inliers is 0 - cannot compute centroid"), 1);
    storedAt(Vec3F(1.0f, -2.0f, 4.0f));
    storedAt(Vec3F(2.0f, 1.0f, 0.5f));
    storedAt(Vec3F(100.0f, 100.0f, 100.0f), false);
    const Vec3F centroid = set.getStats().getMapPointInliersCentroid();
    // Only the two inliers count: (1 + 2) / 2 = 1.5, (-2 + 1) / 2 = -0.5 and (4 + 0.5) / 2 = 2.25.
    // These values are exact in binary, so no tolerance is needed.
    const float expected[3] = {1.5f, -0.5f, 2.25f};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(centroid.getItem(i), expected[i]);
    EXPECT_EQ(capture.allAsserts(), 0);
    EXPECT_EQ(capture.count("ERROR"), 1);
}

TEST_F(SourceMapPointSetTest, OutliersAndTheirObservations) {
    VkTest::LogCapture capture;
    SourceMapPoint::Ptr point = storedAt(Vec3F(0, 0, 5));
    SLAM::SourceKeyframe::Ptr keyframe = SlamMapTest::makeKeyframe(2);
    const SLAM::ObservationId obs = point->addObservation(keyframe.get(), Vec2F(0, 0), Vec2F(0, 0), 0.2f);
    EXPECT_TRUE(set.makeObservationOutlier(point->getId(), obs));
    EXPECT_TRUE(set.makeObservationInlier(point->getId(), obs));
    EXPECT_FALSE(set.makeObservationInlier(pointUid(77), obs));
    EXPECT_EQ(capture.countEnding("ERROR: SourceMapPointSet::makeObservationInlier(): No map point with id 77"), 1);
    EXPECT_FALSE(set.makeObservationOutlier(pointUid(77), obs));
    EXPECT_EQ(capture.countEnding("ERROR: SourceMapPointSet::makeObservationOutlier(): No map point with id 77"), 1);

    EXPECT_TRUE(set.makeMapPointOutlier(point->getId()));
    EXPECT_FALSE(point->isInlier());
    EXPECT_EQ(set.getStats().numInliers, 0u);
    // Turning the point into an outlier takes its z of 5 back out of the sum, just as removal
    // would, though the point stays in the set.
    EXPECT_EQ(set.getStats().positionSum[2], 0.0);
    // Read after the first change, so that it shows whether the repeated call alters anything.
    // That call succeeds but only logs, because subtracting the position twice would spoil the
    // sum.
    const uint32_t revision = point->getPointRevision();
    EXPECT_TRUE(set.makeMapPointOutlier(point->getId()));
    EXPECT_EQ(point->getPointRevision(), revision);
    EXPECT_EQ(set.getStats().numInliers, 0u);
    EXPECT_EQ(capture.countEnding(
                  "VERBOSE: SourceMapPointSet::makeMapPointOutlier(): Map point with id 1 is already an outlier"),
              1);
    EXPECT_FALSE(set.makeMapPointOutlier(pointUid(77)));
    EXPECT_TRUE(set.checkIntegrity());
}

TEST_F(SourceMapPointSetTest, TwoInlierObservationsInOneKeyframeFailTheIntegrityCheck) {
    VkTest::LogCapture capture;
    SourceMapPoint::Ptr point = storedAt(Vec3F(0, 0, 5));
    SLAM::SourceKeyframe::Ptr keyframe = SlamMapTest::makeKeyframe(4);
    point->addObservation(keyframe.get(), Vec2F(0, 0), Vec2F(0, 0), 0.2f);
    EXPECT_TRUE(set.checkIntegrity());
    // addObservation() accepts a second sighting from the same keyframe. It is checkIntegrity()
    // that insists on at most one inlier observation per keyframe.
    point->addObservation(keyframe.get(), Vec2F(1, 1), Vec2F(0, 0), 0.2f);
    EXPECT_FALSE(set.checkIntegrity());
    EXPECT_EQ(capture.countEnding("ERROR: Observation 1 of map point 1 is active and uses keyframe 4 (slot 65535), but "
                                  "observation 0 of the same map point is also in this keyframe"),
              1);
}

TEST_F(SourceMapPointSetTest, RebuiltStatisticsPassTheIntegrityCheck) {
    storedAt(Vec3F(1, 2, 3));
    storedAt(Vec3F(-4, 5, 0.5f));
    storedAt(Vec3F(7, 7, 7), false);
    // Held by value, so that it keeps the old figures while the rebuild rewrites those in the set.
    const SourceMapPointSet::Stats before = set.getStats();
    set.rebuildStats();
    EXPECT_EQ(set.getStats().numAdded, 3u);
    EXPECT_EQ(set.getStats().numCurrent, 3u);
    EXPECT_EQ(set.getStats().numRemoved, 0u);
    EXPECT_EQ(set.getStats().numInliers, 2u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(set.getStats().positionSum[i], before.positionSum[i]);
    // The outlier at 7 is left out again during the rebuild: 1 + (-4) = -3.
    EXPECT_EQ(set.getStats().positionSum[0], -3.0);
    EXPECT_TRUE(set.checkIntegrity());
}

TEST_F(SourceMapPointSetTest, ObservationPoolHandsOutBlocksAndReusesReleasedRecords) {
    std::vector<SourceMapPoint::Observation*> records;
    for (uint32_t i = 0; i < SourceMapPointSet::POOL_BLOCK_SIZE; ++i) records.push_back(set.get());
    EXPECT_EQ(set.getNumPoolBlocks(), 1u);
    // Records of one block lie next to each other in memory, and a second block is opened only
    // when the first has been used up.
    EXPECT_EQ(records[1], records[0] + 1);
    SourceMapPoint::Observation* next = set.get();  // the 16385th
    EXPECT_EQ(set.getNumPoolBlocks(), 2u);
    EXPECT_EQ(std::count(records.begin(), records.end(), next), 0);

    // Dirties the record so that the checks after reuse prove it was reset to its defaults:
    // inlier, zero inverse depth and invalid ids.
    next->inlier = false;
    next->invDepth = 3.0f;
    next->id = SLAM::ObservationId(SLAM::ObservationId::UniqueId(5), SLAM::ObservationId::Slot(5));
    set.release(next);
    SourceMapPoint::Observation* again = set.get();
    EXPECT_EQ(again, next);
    EXPECT_TRUE(again->inlier);
    EXPECT_EQ(again->invDepth, 0.0f);
    EXPECT_FALSE(again->id.isUniqueIdValid());
    EXPECT_FALSE(again->id.isSlotValid());
    {
        VkTest::LogCapture capture;
        set.release(nullptr);
        EXPECT_EQ(capture.asserts("observation!=nullptr"), 1);
    }
    // A null pointer kept for reuse would be handed out here. Instead the pool goes on with the
    // next unused record of the second block.
    EXPECT_EQ(set.get(), next + 1);  // the null was not kept
    // Clearing gives up the blocks, so record pointers obtained earlier must not be used after
    // this. It also restarts the id counter at 1.
    set.clear();
    EXPECT_EQ(set.getNumPoolBlocks(), 0u);
    EXPECT_EQ(set.createMapPoint(0, -1, false, true)->getId().uniqueId.get(), 1u);
}

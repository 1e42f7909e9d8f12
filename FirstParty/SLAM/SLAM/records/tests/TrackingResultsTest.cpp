/*
 * Checks the life of pooled tracking records: how the pool counts and reuses them, and what a
 * record keeps or loses between uses. The pool is static and shared by the tests, so counts are
 * compared with values read beforehand, not with fixed numbers. Both tests keep a raw address,
 * drop the only reference and expect the next request to bring the same record back.
 */
#include "SLAM/records/TrackingResults.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using SLAM::TrackingResults;

TEST(TrackingResults, ThePoolCreatesOnlyWhatIsMissingAndHandsBackTheLastReturned) {
    // Drain the free records so the counts below start from a known state.
    std::vector<TrackingResults::Ptr> held;
    while (TrackingResults::s_typePool.getNumFree() > 0) held.push_back(TrackingResults::makeTrackingResults());
    // The drained records stay in held until the test ends. If they were released earlier, they
    // would return to the pool and disturb the counts.
    const uint32_t created = TrackingResults::s_typePool.getNumCreated();
    const uint32_t requested = TrackingResults::s_typePool.getNumRequests();
    const uint32_t returned = TrackingResults::s_typePool.getNumReturns();

    TrackingResults::Ptr first = TrackingResults::makeTrackingResults();
    TrackingResults::Ptr second = TrackingResults::makeTrackingResults();
    // No record was free, so both requests had to create one.
    EXPECT_EQ(TrackingResults::s_typePool.getNumCreated(), created + 2);
    TrackingResults* recycled = second.get();
    // This was the only reference, so the record goes back to the pool here and the next request
    // finds exactly one free.
    second.reset();
    TrackingResults::Ptr third = TrackingResults::makeTrackingResults();
    EXPECT_EQ(third.get(), recycled);
    EXPECT_EQ(TrackingResults::s_typePool.getNumCreated(), created + 2);
    EXPECT_EQ(TrackingResults::s_typePool.getNumReturns(), returned + 1);
    // Three requests were served by two creations and one reuse.
    EXPECT_EQ(TrackingResults::s_typePool.getNumRequests(), requested + 3);
}

TEST(TrackingResults, UnsetValuesAndWhatARecycledRecordKeeps) {
    TrackingResults::Ptr record = TrackingResults::makeTrackingResults();
    EXPECT_EQ(record->index, -1);
    EXPECT_EQ(record->meanDepthTrackedMapPoints, -1.0f);
    EXPECT_EQ(record->meanDepthMapPointCandidates, -1.0f);
    EXPECT_EQ(record->numTrackedMapPoints, 0u);
    EXPECT_EQ(record->relativeDistance, 0.0f);
    EXPECT_EQ(record->pose.translation().getItem(0), 0.0f);
    // The default pose is the identity: zero translation and ones on the rotation's diagonal.
    EXPECT_EQ(record->pose.rotation().getItem(0, 0), 1.0f);

    SLAM::ObservedMapPointVector matched;
    matched.resize(2);
    // Only the second element is marked, so the check after init also shows that the order is
    // kept.
    matched[1].mapPointId = 41;
    SLAM::Vec2FVector projected;
    projected.push_back(AR::Math::Vec2F(3, 4));
    SLAM::MapPointUniqueIdVector untested;
    untested.push_back(SLAM::MapPointId::UniqueId(9));
    SLAM::MapPointCandidateVector candidates;
    candidates.resize(3);
    SLAM::Camera camera;
    const SLAM::Pose pose(AR::Math::SO3<float>(), AR::Math::Vec3F(1, 2, 3));
    // The producer sets the image points: a record from the pool may carry some.
    record->currentImagePointsPixelCoordinates.clear();
    // Set before init on purpose: this point has to survive both the full init here and the plain
    // init of the next use.
    record->currentImagePointsPixelCoordinates.push_back(AR::Math::Vec2F(7, 8));
    // Frame index 0 differs from the unset -1, so the check below proves that it was written.
    record->init(matched, projected, untested, candidates, camera, 0, pose, 12, 2.5f, 3, 1.5f, 0.25f);
    EXPECT_EQ(record->matchedMapPoints.size(), 2u);
    EXPECT_EQ(record->matchedMapPoints[1].mapPointId, 41u);
    EXPECT_EQ(record->untestedVisibleMapPoints[0].get(), 9u);
    EXPECT_EQ(record->mapPointCandidates.size(), 3u);
    EXPECT_EQ(record->mapPointCandidates[2].requestedId, -1);
    EXPECT_EQ(record->index, 0);
    EXPECT_EQ(record->pose.translation().getItem(2), 3.0f);
    EXPECT_EQ(record->numTrackedMapPoints, 12u);
    EXPECT_EQ(record->meanDepthMapPointCandidates, 1.5f);
    EXPECT_EQ(record->relativeDistance, 0.25f);

    TrackingResults* raw = record.get();
    const int refs = raw->getRefCount();
    // With a single reference, the reset below is certain to release the record; raw itself does
    // not count as one.
    EXPECT_EQ(refs, 1);
    record.reset();
    // Back in the pool, not deleted: the next record is the same one, with the
    // image points of its previous use.
    TrackingResults::Ptr again = TrackingResults::makeTrackingResults();
    // Fatal if it fails, because the checks that follow only mean something on the same record.
    ASSERT_EQ(again.get(), raw);
    ASSERT_EQ(again->currentImagePointsPixelCoordinates.size(), 1u);
    EXPECT_EQ(again->currentImagePointsPixelCoordinates[0].getItem(0), 7.0f);
    EXPECT_EQ(again->mapPointCandidates.size(), 0u);
    // Three candidates were stored, yet no capacity remains, whereas the matched points below are
    // emptied but keep room for at least their two.
    EXPECT_EQ(again->mapPointCandidates.capacity(), 0u);
    EXPECT_EQ(again->matchedMapPoints.size(), 0u);
    EXPECT_GE(again->matchedMapPoints.capacity(), 2u);
    EXPECT_EQ(again->index, -1);
}

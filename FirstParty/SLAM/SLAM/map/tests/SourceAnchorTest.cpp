/*
 * Checks anchors, poses that attach to a keyframe of the map and then move with it. reanchor()
 * picks the nearest map point that has observations, and among the keyframes observing it the
 * nearest camera; update() then carries the anchor along when that keyframe moves. The map offers
 * the same two steps for its whole anchor list, and reanchoring has to come first, because an
 * anchor starts without a keyframe. Revision numbers on the map, keyframe and anchor record when
 * something changed.
 */
#include "SLAM/map/SourceAnchor.h"

#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/map/SourceMap.h"

#include "AR/Math/SO3.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using AR::Math::Vec3F;
using SLAM::AnchorId;
using SLAM::Pose;
using SLAM::SourceAnchor;
using SLAM::SourceKeyframe;
using SLAM::SourceMapPoint;

namespace {

class SourceAnchorTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    // An anchor at `position`, turned a little about y.
    SourceAnchor::Ptr anchorAt(const Vec3F& position) {
        // The rotation is not the identity, so a pose comparison also notices a lost or misordered
        // rotation.
        const Pose pose(AR::Math::SO3<float>::exp(Vec3F(0, 0.3f, 0)), position);
        SourceAnchor::Ptr anchor = SourceAnchor::create(pose, SourceAnchor::createUniqueId(), *map);
        map->addAnchor(anchor);
        return anchor;
    }
};

// Compares the rotation matrices element by element and then the translations. A tolerance of 0
// demands equal values.
void expectPoseNear(const Pose& actual, const Pose& expected, float tolerance) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual.rotation().getItem(r, c), expected.rotation().getItem(r, c), tolerance);
        EXPECT_NEAR(actual.translation().getItem(r), expected.translation().getItem(r), tolerance);
    }
}

}  // namespace

TEST(SourceAnchorIds, IdsFollowEachOtherAndAreNeverReused) {
    const AnchorId first = SourceAnchor::createUniqueId();
    const AnchorId second = SourceAnchor::createUniqueId();
    EXPECT_GT(first.get(), SourceAnchor::InvalidId.get());
    // Compares against the first id, since other tests in the same process may have drawn ids
    // before.
    EXPECT_EQ(second.get(), first.get() + 1);
}

TEST_F(SourceAnchorTest, AddAndRemoveByIdInListOrder) {
    const Pose pose;
    const AnchorId id = SourceAnchor::createUniqueId();
    SourceAnchor::Ptr earlier = SourceAnchor::create(pose, id, *map);
    // Shares its id with the anchor above. The map accepts both, and removeAnchor() takes out one
    // per call, the earlier in the list first.
    SourceAnchor::Ptr later = SourceAnchor::create(pose, id, *map);
    EXPECT_TRUE(map->addAnchor(earlier));
    EXPECT_TRUE(map->addAnchor(later));
    EXPECT_TRUE(map->removeAnchor(id));
    ASSERT_EQ(map->getAnchors().size(), 1u);
    EXPECT_EQ(map->getAnchors()[0].get(), later.get());
    EXPECT_TRUE(map->removeAnchor(id));
    EXPECT_FALSE(map->removeAnchor(id));
    // The map has let go of its reference, and the local handle is the last one.
    EXPECT_EQ(earlier->getRefCount(), 1);
}

TEST_F(SourceAnchorTest, CreationStampsTheMapRevision) {
    map->incMapRev("x", false);
    map->incMapRev("x", false);
    SourceAnchor::Ptr anchor = anchorAt(Vec3F(0, 0, 1));
    // Two increments before creation, so the anchor starts at revision 2.
    EXPECT_EQ(anchor->getRevision(), 2u);
    EXPECT_FALSE(anchor->getKeyframe());
}

TEST_F(SourceAnchorTest, FollowsItsKeyframeExactlyWhenItMoves) {
    SourceKeyframe* keyframe = addKeyframeAt(1, Vec3F(0.5f, 0, 0));
    SourceMapPoint* point = addPoint(Vec3F(0, 0, 4));
    // Without an observation reanchor() would find no point to attach through.
    observe(point, keyframe);
    SourceAnchor::Ptr anchor = anchorAt(Vec3F(0.2f, 0.1f, 3.0f));
    const Pose pinned = anchor->getPose();

    EXPECT_TRUE(anchor->reanchor(*map));
    EXPECT_EQ(anchor->getKeyframe().get(), keyframe);
    EXPECT_EQ(anchor->getRevision(), 0u);
    // Right after attaching, following changes nothing.
    anchor->update(*map);
    expectPoseNear(anchor->getPose(), pinned, 0.0f);

    // Map optimisation moves the keyframe and raises its revision.
    const Pose motion(AR::Math::SO3<float>::exp(Vec3F(0.1f, -0.2f, 0.05f)), Vec3F(0.3f, -0.1f, 0.2f));
    // The inverse pose K maps camera to world, so a motion M on the left moves the camera in the
    // world. The anchor A keeps its offset K^-1 * A, and its new pose is M * K * K^-1 * A = M * A.
    keyframe->setInversePose(motion * keyframe->getInversePose());
    // A keyframe that is moved here also gets a higher revision, set before the anchor is updated.
    keyframe->setRevision(keyframe->getRevision() + 1);
    map->incMapRev("BundleAdjusterSyncTask", true);
    anchor->update(*map);
    // The anchor keeps its place relative to the keyframe: it moved by the same motion.
    expectPoseNear(anchor->getPose(), motion * pinned, 1e-5f);
    EXPECT_EQ(anchor->getRevision(), 1u);

    const Pose followed = anchor->getPose();
    // The map revision rises to 2 but the keyframe has not moved, so the anchor keeps its exact
    // pose and revision 1. Its revision marks its last change, not the last update() call.
    map->incMapRev("x", false);
    anchor->update(*map);
    expectPoseNear(anchor->getPose(), followed, 0.0f);
    EXPECT_EQ(anchor->getRevision(), 1u);
}

TEST_F(SourceAnchorTest, ReanchorsToTheNearestPointThenTheNearestCamera) {
    SourceKeyframe* farCamera = addKeyframeAt(1, Vec3F(4, 0, 0));
    SourceKeyframe* nearCamera = addKeyframeAt(2, Vec3F(1, 0, 0));
    SourceKeyframe* otherCamera = addKeyframeAt(3, Vec3F(0.5f, 0, 0));
    SourceMapPoint* nearPoint = addPoint(Vec3F(0, 0, 2));
    SourceMapPoint* farPoint = addPoint(Vec3F(0, 0, 9));
    // Lies exactly at the anchor but has no observations, so it must be passed over for nearPoint
    // at distance 1.
    SourceMapPoint* unseen = addPoint(Vec3F(0, 0, 1));
    observe(nearPoint, farCamera);
    observe(nearPoint, nearCamera);
    observe(farPoint, otherCamera);
    (void)unseen;
    SourceAnchor::Ptr anchor = anchorAt(Vec3F(0, 0, 1));
    EXPECT_TRUE(anchor->reanchor(*map));
    // otherCamera is closest to the anchor but sees only farPoint, 8 away. Of the two that see
    // nearPoint, nearCamera at about 1.4 beats farCamera at about 4.1.
    EXPECT_EQ(anchor->getKeyframe().get(), nearCamera);

    // Its keyframe leaves the map: it is dropped and the next nearest taken.
    const SourceKeyframe::Ptr removed = anchor->getKeyframe();
    const int refsWhileAttached = removed->getRefCount();
    EXPECT_TRUE(map->removeKeyframe(removed->getId()));
    EXPECT_TRUE(anchor->reanchor(*map));
    // nearPoint is still the nearest observed point, so its remaining observer is taken, not
    // otherCamera.
    EXPECT_EQ(anchor->getKeyframe().get(), farCamera);
    // The two lost references are the map's and the anchor's.
    EXPECT_EQ(removed->getRefCount(), refsWhileAttached - 2);
    const Pose pinned = anchor->getPose();
    anchor->update(*map);
    expectPoseNear(anchor->getPose(), pinned, 1e-6f);
}

TEST_F(SourceAnchorTest, EqualDistancesTakeTheEarlierPoint) {
    SourceKeyframe* k1 = addKeyframeAt(1, Vec3F(-3, 0, 0));
    SourceKeyframe* k2 = addKeyframeAt(2, Vec3F(3, 0, 0));
    // Both points are 1 away from the anchor, and each is seen by one keyframe, so the keyframe
    // chosen tells which point won.
    SourceMapPoint* left = addPoint(Vec3F(-1, 0, 0));
    SourceMapPoint* right = addPoint(Vec3F(1, 0, 0));
    observe(left, k1);
    observe(right, k2);
    SourceAnchor::Ptr anchor = anchorAt(Vec3F(0, 0, 0));
    EXPECT_TRUE(anchor->reanchor(*map));
    EXPECT_EQ(anchor->getKeyframe().get(), k1);
}

TEST_F(SourceAnchorTest, FailuresAreReportedAndLeaveTheAnchorDetached) {
    SourceAnchor::Ptr anchor = anchorAt(Vec3F(0, 0, 1));
    {
        VkTest::LogCapture capture;
        EXPECT_FALSE(anchor->reanchor(*map));
        // An empty map fails two checks in one call. ASSERT ends the test here if the count
        // differs, as the one on the filtered list below does before it is indexed.
        ASSERT_EQ(capture.allAsserts(), 2);
        std::vector<std::string> reports;
        for (const std::string& message : capture.messages()) {
            if (message.find("AR_ASSERT") != std::string::npos) reports.push_back(message);
        }
        // Keyframes first.
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_NE(reports[0].find("keyframes.size()"), std::string::npos);
        EXPECT_NE(reports[1].find("points.size()"), std::string::npos);
    }
    // A keyframe and a point now exist, but no observation links them, so the search over observed
    // points ends without a result.
    addKeyframeAt(1, Vec3F(0, 0, 0));
    addPoint(Vec3F(0, 0, 3));
    {
        VkTest::LogCapture capture;
        EXPECT_FALSE(anchor->reanchor(*map));
        EXPECT_EQ(capture.asserts("minMapPointIter != pointsWithObs.end()"), 1);
        EXPECT_FALSE(anchor->getKeyframe());
    }
    {
        // Following without a keyframe: reported, nothing changes.
        VkTest::LogCapture capture;
        const Pose before = anchor->getPose();
        const uint32_t revision = anchor->getRevision();
        // Puts the map ahead of the anchor; the failed update must not take over the new revision.
        map->incMapRev("x", false);
        anchor->update(*map);
        EXPECT_EQ(capture.asserts("mKeyframe"), 1);
        expectPoseNear(anchor->getPose(), before, 0.0f);
        EXPECT_EQ(anchor->getRevision(), revision);
    }
    {
        VkTest::LogCapture capture;
        map->reanchorAnchors();
        EXPECT_EQ(capture.asserts("reanchoringSucceded"), 1);
    }
}

TEST_F(SourceAnchorTest, MapUpdatesEveryAnchorInOrder) {
    SourceKeyframe* keyframe = addKeyframeAt(1, Vec3F(0, 0, 0));
    observe(addPoint(Vec3F(0, 0, 4)), keyframe);
    SourceAnchor::Ptr a = anchorAt(Vec3F(0, 0, 1));
    SourceAnchor::Ptr b = anchorAt(Vec3F(1, 0, 1));
    map->reanchorAnchors();
    EXPECT_EQ(a->getKeyframe().get(), keyframe);
    EXPECT_EQ(b->getKeyframe().get(), keyframe);
    const Pose shift(AR::Math::SO3<float>(), Vec3F(0, 2, 0));
    keyframe->setInversePose(shift * keyframe->getInversePose());
    // Any rise will do: the revision jumps straight to 5, and the map's own revision is left
    // alone.
    keyframe->setRevision(5);
    map->updateAnchors();
    EXPECT_NEAR(a->getPose().translation().getItem(1), 2.0f, 1e-6f);
    EXPECT_NEAR(b->getPose().translation().getItem(1), 2.0f, 1e-6f);
}

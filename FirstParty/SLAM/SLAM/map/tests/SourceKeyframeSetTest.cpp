/*
 * Checks the container that holds a map's keyframes by id and slot and keeps records about them:
 * statistics, the unique id counter, groups, poses of removed keyframes and the list of new ids
 * awaiting finalisation. Keyframes come in ready made through addKeyframe(), or are built and
 * stored in one step by createAndStoreKeyframe() under an id the caller picks. createKeyframe()
 * builds one from the counter and stores nothing. Failures come back as false or an empty pointer
 * with a log line, which the tests match by its ending.
 */
#include "SLAM/map/SourceKeyframeSet.h"

#include "SlamMapTestSupport.h"

#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"

#include "AR/Common/TimeStamp.h"

#include <gtest/gtest.h>

#include <cstdint>

using AR::Common::ImageConstPtrVector;
using AR::Common::TimeStamp;
using SLAM::KeyframeId;
using SLAM::SourceKeyframe;
using SLAM::SourceKeyframeSet;
using SlamMapTest::keyframeUid;
using SlamMapTest::makeKeyframe;

namespace {

// The depth image stays the caller's: unless finalizeNow is set the keyframe merely borrows it, so
// the image has to outlive that state.
SourceKeyframe::Ptr createAndStore(SourceKeyframeSet& set, uint16_t uid, const AR::Common::Image* depth = nullptr,
                                   bool finalizeNow = false) {
    SLAM::ImagePyramid pyramid;
    ImageConstPtrVector none;
    return set.createAndStoreKeyframe(pyramid, none, depth, nullptr, SlamMapTest::camera(), 0, SLAM::Pose(),
                                      KeyframeId::UniqueId(uid), TimeStamp::fromNanoSeconds(5000), finalizeNow);
}

// The id 0 passed here does not become the new keyframe's id; that comes from the set's counter,
// so two calls give 0 and 1.
SourceKeyframe::Ptr create(SourceKeyframeSet& set) {
    SLAM::ImagePyramid pyramid;
    ImageConstPtrVector none;
    return set.createKeyframe(pyramid, none, nullptr, nullptr, SlamMapTest::camera(), 0, SLAM::Pose(),
                              KeyframeId::UniqueId(0), TimeStamp::fromNanoSeconds(6000), false);
}

}  // namespace

TEST(SourceKeyframeSet, OnlyTheFirstKeyframeOfTheSetGetsTheFirstFlag) {
    SourceKeyframeSet set(nullptr);
    SourceKeyframe::Ptr first = makeKeyframe(0), second = makeKeyframe(1);
    ASSERT_TRUE(set.addKeyframe(first));
    EXPECT_EQ(set.getStats().numCurrent, 1u);
    // The flag is given when the keyframe is added, and the exact comparison shows that no other
    // flag is set.
    EXPECT_EQ(first->getFlags(), SourceKeyframe::FLAG_FIRST_KEYFRAME);
    ASSERT_TRUE(set.addKeyframe(second));
    EXPECT_EQ(second->getFlags(), 0u);
    EXPECT_EQ(set.getStats().numAdded, 2u);
    EXPECT_EQ(set.getStats().numOnline, 2u);
    EXPECT_EQ(set.getNewKeyframeIds().size(), 2u);
    EXPECT_EQ(set.getIMUPreintegrators().size(), 2u);
    EXPECT_TRUE(set.checkIntegrity());
}

TEST(SourceKeyframeSet, AddingAStoredKeyframeAgainFails) {
    VkTest::LogCapture capture;
    SourceKeyframeSet set(nullptr);
    SourceKeyframe::Ptr keyframe = makeKeyframe(6);
    ASSERT_TRUE(set.addKeyframe(keyframe));
    // The refused add leaves the statistics alone: one keyframe is still current.
    EXPECT_FALSE(set.addKeyframe(keyframe));
    EXPECT_EQ(capture.countEnding("ERROR: SourceKeyframeSet::addKeyframe(): failed to add keyframe 6"), 1);
    EXPECT_EQ(set.getStats().numCurrent, 1u);
}

TEST(SourceKeyframeSet, RemovingAKeyframeKeepsItsLastPose) {
    VkTest::LogCapture capture;
    SourceKeyframeSet set(nullptr);
    for (uint16_t uid = 0; uid < 6; ++uid) {
        set.addKeyframe(makeKeyframe(uid, SlamMapTest::cameraLookingAt(AR::Math::Vec3F(uid, 0, 0),
                                                                       AR::Math::Vec3F(0, 0, 5))));
    }
    // Copied beforehand, since the set returns nullptr for this id once the keyframe is removed.
    const SLAM::Pose inverse = set.getKeyframe(keyframeUid(4))->getInversePose();
    ASSERT_TRUE(set.removeKeyframe(keyframeUid(4)));
    ASSERT_EQ(set.getRemovedKeyframePoses().size(), 1u);
    EXPECT_EQ(set.getRemovedKeyframePoses()[0].uniqueId.get(), 4u);
    // The record keeps the inverse pose, whose translation is the camera centre, here with x close
    // to 4.
    EXPECT_EQ(set.getRemovedKeyframePoses()[0].pose.translation().getItem(0), inverse.translation().getItem(0));
    EXPECT_EQ(set.getStats().numOnline, 5u);
    EXPECT_EQ(set.getStats().numCurrent, 5u);
    EXPECT_EQ(set.getStats().numRemoved, 1u);
    EXPECT_EQ(set.getKeyframe(keyframeUid(4)), nullptr);
    EXPECT_EQ(capture.countEnding("INFO: Removed keyframe 4 (slot 4) and 0 map-point observations"), 1);
    // The id no longer resolves, so a second removal fails and logs an error.
    EXPECT_FALSE(set.removeKeyframe(keyframeUid(4)));
    EXPECT_EQ(capture.countEnding("ERROR: SourceKeyframeSet::removeKeyframe(): No keyframe with id 4"), 1);
    // Removal does not shrink this list: it still has six entries while five keyframes are left.
    EXPECT_EQ(set.getIMUPreintegrators().size(), 6u);
    EXPECT_TRUE(set.checkIntegrity());
}

TEST(SourceKeyframeSet, CreateAndStoreMovesTheCounterPastTheGivenId) {
    struct Case {
        uint16_t uid;
        uint16_t expectedNext;
    };
    // The counter starts at 12 and ends at the larger of 12 and uid + 1. 40 moves it to 41, 5 is
    // behind it and leaves 12, and 12 itself moves it to 13. An id handed in is thus not drawn
    // again later.
    const Case cases[] = {{40, 41}, {5, 12}, {12, 13}};
    for (const Case& c : cases) {
        // A new set per case, because slot 0 and the first keyframe flag are expected each time.
        SourceKeyframeSet set(nullptr);
        set.resetUniqueIdCtr(12);
        SourceKeyframe::Ptr keyframe = createAndStore(set, c.uid);
        ASSERT_TRUE(keyframe);
        EXPECT_EQ(keyframe->getId().uniqueId.get(), c.uid);
        EXPECT_EQ(keyframe->getId().slot.get(), 0u);
        EXPECT_EQ(keyframe->getCreationTimeStamp().getAsNanoSeconds(), 5000u);
        EXPECT_EQ(keyframe->getFlags(), SourceKeyframe::FLAG_FIRST_KEYFRAME);
        EXPECT_EQ(set.getUniqueId().get(), c.expectedNext) << c.uid;
    }
}

TEST(SourceKeyframeSet, CreateAndStoreFinalisesWhenAsked) {
    SourceKeyframeSet set(nullptr);
    AR::Common::SmartPtr<AR::Common::Image> depth =
        SlamMapTest::ushortImage(4, 4, 1000, AR::Common::PIXEL_FORMAT_DEPTH_USHORT);
    // Finalising at once replaces the borrowed 16-bit depth with a float image held by the
    // keyframe.
    SourceKeyframe::Ptr kept = createAndStore(set, 1, depth.get(), true);
    ASSERT_TRUE(kept->getDepthImage());
    EXPECT_EQ(kept->getDepthImage()->getFormat(), AR::Common::PIXEL_FORMAT_DEPTH_FLOAT);
    EXPECT_TRUE(kept->isFinalized());
    // Without finalising, the keyframe keeps pointing at the caller's image.
    SourceKeyframe::Ptr later = createAndStore(set, 2, depth.get(), false);
    EXPECT_TRUE(later->isDepthImageBorrowed());
    EXPECT_FALSE(later->isFinalized());
}

TEST(SourceKeyframeSet, CreatedKeyframesTakeTheCounterAndAreNotStored) {
    SourceKeyframeSet set(nullptr);
    SourceKeyframe::Ptr a = create(set), b = create(set);
    EXPECT_EQ(a->getId().uniqueId.get(), 0u);
    EXPECT_EQ(b->getId().uniqueId.get(), 1u);
    // The slot is assigned on storing, so a keyframe that was merely created has none, although
    // its unique id is already used up.
    EXPECT_FALSE(a->getId().isSlotValid());
    EXPECT_EQ(a->getCreationTimeStamp().getAsNanoSeconds(), 6000u);
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(set.getUniqueId().get(), 2u);
}

TEST(SourceKeyframeSet, ExhaustedKeyframeIdsGiveNoKeyframeAndNoId) {
    VkTest::LogCapture capture;
    SourceKeyframeSet set(nullptr);
    // 0xFFFE is the last id that can be given out, since 0xFFFF means invalid. Drawing it leaves
    // the counter at 65535.
    set.resetUniqueIdCtr(0xFFFE);
    SourceKeyframe::Ptr last = create(set);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->getId().uniqueId.get(), 0xFFFEu);
    EXPECT_FALSE(create(set));
    EXPECT_EQ(capture.countEnding("ERROR: Out of unique keyframe ids: counter is at 65535"), 1);
    EXPECT_EQ(capture.asserts("false && \"Out of unique keyframe ids\""), 1);
    // With the counter used up, asking for an id yields the invalid id and asserts as well. It
    // does not wrap round to 0, which would hand out ids a second time.
    EXPECT_EQ(set.getUniqueId().get(), 0xFFFFu);
    EXPECT_FALSE(create(set));
    // Three reports so far: the failed create, the getUniqueId() call and this second create.
    EXPECT_EQ(capture.asserts("false && \"Out of unique keyframe ids\""), 3);
    // An id picked by the caller does not come from the counter, so the invalid value is refused
    // by a separate check with its own message.
    EXPECT_FALSE(createAndStore(set, 0xFFFF));
    EXPECT_EQ(capture.countEnding("ERROR: SourceKeyframeSet::createAndStoreKeyframe(): the invalid keyframe id 65535 "
                                  "names no keyframe"),
              1);
    EXPECT_EQ(set.size(), 0u);
}

TEST(SourceKeyframeSet, FinalizeKeyframesRetriesIdsThatDoNotResolve) {
    SourceKeyframeSet set(nullptr);
    AR::Common::SmartPtr<AR::Common::Image> depth =
        SlamMapTest::ushortImage(2, 2, 700, AR::Common::PIXEL_FORMAT_DEPTH_USHORT);
    SourceKeyframe::Ptr a = createAndStore(set, 0, depth.get());
    SourceKeyframe::Ptr b = createAndStore(set, 1, depth.get());
    SourceKeyframe::Ptr c = createAndStore(set, 2, depth.get());
    // The local handle b stays valid, but the set can no longer find keyframe 1 by its id.
    ASSERT_TRUE(set.removeKeyframe(keyframeUid(1)));
    set.finalizeKeyframes(true, false);
    EXPECT_TRUE(a->isFinalized());
    EXPECT_FALSE(b->isFinalized());
    EXPECT_TRUE(c->isFinalized());
    EXPECT_EQ(a->getDepthImage()->getFormat(), AR::Common::PIXEL_FORMAT_DEPTH_FLOAT);
    // Ids 0 and 2 were finalised and left the list. Id 1 did not resolve and is kept, and the next
    // call keeps it again without failing.
    ASSERT_EQ(set.getNewKeyframeIds().size(), 1u);
    EXPECT_EQ(set.getNewKeyframeIds()[0].uniqueId.get(), 1u);
    set.finalizeKeyframes(true, false);
    EXPECT_EQ(set.getNewKeyframeIds().size(), 1u);
}

TEST(SourceKeyframeSet, KeyframeGroups) {
    VkTest::LogCapture capture;
    SourceKeyframeSet set(nullptr);
    // With no keyframes there is no highest group: the result is -1, and an assertion is reported.
    EXPECT_EQ(set.getLastKeyframeGroupId(), -1);
    EXPECT_EQ(capture.asserts("maxId >= 0"), 1);
    // A negative id selects the group after the last one: -1 + 1 = 0 here, and 5 + 1 = 6 further
    // down.
    set.setActiveKeyframeGroupId(-1);
    EXPECT_EQ(set.getActiveKeyframeGroupId(), 0);
    // While the set is empty, a request for a new group leaves the active group at 0.
    set.addNewKeyframeGroup();
    EXPECT_EQ(set.getActiveKeyframeGroupId(), 0);

    SourceKeyframe::Ptr a = makeKeyframe(0), b = makeKeyframe(1);
    a->setKeyframeGroupId(2);
    b->setKeyframeGroupId(5);
    set.addKeyframe(a);
    set.addKeyframe(b);
    // Now that keyframes are stored, the active group goes up by one from 0 to 1. It does not jump
    // past the highest group in use, which is 5.
    set.addNewKeyframeGroup();
    EXPECT_EQ(set.getActiveKeyframeGroupId(), 1);
    EXPECT_EQ(set.getLastKeyframeGroupId(), 5);
    set.setActiveKeyframeGroupId(-3);
    EXPECT_EQ(set.getActiveKeyframeGroupId(), 6);
    // An id that is not negative is taken as it is.
    set.setActiveKeyframeGroupId(2);
    EXPECT_EQ(set.getActiveKeyframeGroupId(), 2);
    // Clearing also takes the active group and the id counter back to 0.
    set.clear();
    EXPECT_EQ(set.getActiveKeyframeGroupId(), 0);
    EXPECT_EQ(set.getUniqueId().get(), 0u);
}

TEST(SourceKeyframeSet, ObservationOperationsNeedAHeldKeyframe) {
    VkTest::LogCapture capture;
    SourceKeyframeSet set(nullptr);
    const SLAM::MapPointId point = SlamMapTest::pointUid(3);
    const SLAM::ObservationId obs(SLAM::ObservationId::UniqueId(1), SLAM::ObservationId::Slot(1));
    SourceKeyframe::Ptr keyframe = makeKeyframe(2);
    // Starts as an inlier, so the switch to outlier and back shows in the inlier count as 0 and
    // then 1.
    keyframe->addObservation(SourceKeyframe::Observation(point, obs, true));
    set.addKeyframe(keyframe);
    EXPECT_TRUE(set.makeObservationOutlier(point, obs, keyframeUid(2)));
    EXPECT_EQ(keyframe->getNumInlierObservations(), 0u);
    EXPECT_TRUE(set.makeObservationInlier(point, obs, keyframeUid(2)));
    EXPECT_EQ(keyframe->getNumInlierObservations(), 1u);
    // Keyframe 8 is not in the set. Each of the three operations returns false and logs under its
    // own name, and the observation held by keyframe 2 is not touched.
    EXPECT_FALSE(set.makeObservationInlier(point, obs, keyframeUid(8)));
    EXPECT_FALSE(set.makeObservationOutlier(point, obs, keyframeUid(8)));
    EXPECT_FALSE(set.removeObservation(point, obs, keyframeUid(8)));
    EXPECT_EQ(capture.countEnding("ERROR: SourceKeyframeSet::makeObservationInlier(): No keyframe with id 8"), 1);
    EXPECT_EQ(capture.countEnding("ERROR: SourceKeyframeSet::makeObservationOutlier(): No keyframe with id 8"), 1);
    EXPECT_EQ(capture.countEnding("ERROR: SourceKeyframeSet::removeObservation(): No keyframe with id 8"), 1);
    EXPECT_TRUE(set.removeObservation(point, obs, keyframeUid(2)));
    EXPECT_EQ(keyframe->getNumObservations(), 0u);
}

TEST(SourceKeyframeSet, TransformStatisticsAndIMUCount) {
    SourceKeyframeSet set(nullptr);
    SLAM::IMUPreintegrator::Ptr imu(
        new SLAM::IMUPreintegrator(0, AR::Math::Vec3F(1, 1, 1), AR::Math::Vec3F(1, 1, 1), 0.1f, 0.1f, 0.5f));
    SLAM::SensorMeasurementVector samples;
    // Four time steps with one sample of each type, eight samples in time order.
    for (int k = 1; k <= 4; ++k) {
        for (int type = 0; type < 2; ++type) {
            samples.push_back(VkTest::imuSample(k * 1000000, type));
        }
    }
    // The end time lies between the third and fourth steps. Three is the expected count, so a step
    // with both types counts once.
    imu->preintegrate(samples, 3500000);
    ASSERT_EQ(imu->getIntegratedSampleCount(), 3u);
    SLAM::ImagePyramid pyramid;
    ImageConstPtrVector none;
    SourceKeyframe::Ptr withImu = SourceKeyframe::create(pyramid, none, SlamMapTest::camera(), 0, SLAM::Pose(), imu,
                                                         keyframeUid(0));
    set.addKeyframe(withImu);
    SourceKeyframe::Ptr offline = makeKeyframe(1);
    // The flag is set before rebuildStats() runs, which sorts the stored keyframes into offline
    // and online by it.
    offline->addFlags(SourceKeyframe::FLAG_OFFLINE);
    set.addKeyframe(offline);
    // The sum over the set comes from withImu alone; the offline keyframe adds nothing.
    EXPECT_EQ(set.getIMUMeasurementsCount(), 3u);

    set.rebuildStats();
    EXPECT_EQ(set.getStats().numOffline, 1u);
    EXPECT_EQ(set.getStats().numOnline, 1u);
    EXPECT_EQ(set.getStats().numCurrent, 2u);
    // The first two arguments land crosswise: 1 goes to coverage[1] and 2 to coverage[0], while 3
    // goes to coverage[2].
    set.updateKeyframeCoverageStats(1, 2, 3, KeyframeId::UniqueId(1));
    EXPECT_EQ(set.getStats().coverage[0], 2u);
    EXPECT_EQ(set.getStats().coverage[1], 1u);
    EXPECT_EQ(set.getStats().coverage[2], 3u);
    EXPECT_EQ(set.getStats().coverageKeyframeId.get(), 1u);
    // A rebuild drops the coverage numbers and resets their keyframe id to the invalid value, so
    // coverage has to be supplied again after each rebuild.
    set.rebuildStats();
    EXPECT_EQ(set.getStats().coverage[0], 0u);
    EXPECT_EQ(set.getStats().coverageKeyframeId.get(), 0xFFFFu);

    // Moving the map by T moves every camera centre by T.
    const SLAM::Pose T(AR::Math::SO3<float>::exp(AR::Math::Vec3F(0, 0, 1.5707964f)), AR::Math::Vec3F(1, 2, 3));
    set.transform(T);
    const AR::Math::Vec3F centre = withImu->getInversePose().translation();
    EXPECT_NEAR(centre.getItem(0), 1.0f, 1e-6f);
    EXPECT_NEAR(centre.getItem(2), 3.0f, 1e-6f);
    // The reverse direction: getPose() takes the new centre to the camera's origin, so the pose
    // and its inverse were changed together.
    const AR::Math::Vec3F worldOrigin = withImu->getPose() * AR::Math::Vec3F(1, 2, 3);
    EXPECT_NEAR(worldOrigin.getItem(0), 0.0f, 1e-6f);
    EXPECT_NEAR(worldOrigin.getItem(1), 0.0f, 1e-6f);
    EXPECT_TRUE(set.checkIntegrity());
}

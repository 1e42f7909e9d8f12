/*
 * Checks the distance and view angle that getKeyframeDistance reports for a camera pose, first
 * against a plain list of keyframe pointers and then against a map with a check mode. Small
 * builders place cameras at a known centre, turned about x, so each expected value can be worked
 * out by hand. The map tests edit a source map, copy it and query the copy, so an edit counts
 * after the next copyMap. The helper carries remembered poses and the empty-group report from one
 * call to the next, which makes the order of calls within a test part of what is tested.
 */
#include "VIOMap/KeyframeSelectorHelper.h"

#include "SLAM/trackermap/MapCopier.h"
#include "SourceMapTestSupport.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using AR::Math::Vec3F;
using SLAM::KeyframeDistance;
using VIOMap::KeyframeSelectorHelper;

namespace {

const float kPi = 3.14159265358979f;

// Rotation about x by the angle: the viewing direction (third column) turns by it.
AR::Math::Matrix<float, 3, 3> aboutX(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return AR::Math::Matrix<float, 3, 3>(1, 0, 0, 0, c, -s, 0, s, c);
}

SLAM::Pose cameraAt(const Vec3F& centre, float angle = 0.0f) { return SLAM::Pose(aboutX(angle), centre); }

// The camera-to-world pose goes into inversePose, with the centre as its translation, and pose is
// derived from it so that the two always agree.
SLAM::Keyframe keyframeAt(uint16_t uid, const Vec3F& centre, float angle = 0.0f, bool active = true) {
    SLAM::Keyframe k;
    k.uniqueId = SLAM::KeyframeId::UniqueId(uid);
    k.inversePose = cameraAt(centre, angle);
    k.pose = k.inversePose.inverse();
    k.flags = active ? KeyframeSelectorHelper::FLAG_ACTIVE : 0u;
    return k;
}

// The result points into the vector passed in, so that vector must outlive it and must not be
// resized meanwhile; callers pass named vectors for this reason.
SLAM::KeyframeConstPtrSmallVector pointers(const std::vector<SLAM::Keyframe>& keyframes) {
    SLAM::KeyframeConstPtrSmallVector out;
    for (const SLAM::Keyframe& k : keyframes) out.push_back(&k);
    return out;
}

SLAM::KeyframeId keyframeId(uint16_t uid) {
    SLAM::KeyframeId id;
    id.uniqueId = SLAM::KeyframeId::UniqueId(uid);
    id.slot = SLAM::KeyframeId::Slot(uid);
    return id;
}

// The angle gets the looser tolerance: near 0 and pi, a rounding error of 1e-7 in a cosine already
// shifts the angle by about 4.5e-4.
void expectDistance(const KeyframeDistance& d, float distance, float angle) {
    EXPECT_NEAR(distance, d.distance, 1e-5f);
    EXPECT_NEAR(angle, d.angle, 1e-3f);
}

TEST(KeyframeSelectorHelper, SameAndOppositeViewAndAnIndependentAngle) {
    const std::vector<SLAM::Keyframe> keyframes = {keyframeAt(1, Vec3F(1, 2, 3))};
    struct Case {
        Vec3F position;
        float viewAngle;
        float distance;
        float angle;
    };
    // Distance and angle must not influence each other: from (1, 2, 3) to (4, 6, 3) is sqrt(9 +
    // 16) = 5 whatever the turn of 1 radian. The last row shows that the angle is unsigned, as
    // -0.3 comes back as 0.3.
    const Case cases[] = {{Vec3F(1, 2, 3), 0.0f, 0.0f, 0.0f},
                          {Vec3F(1, 2, 3), kPi, 0.0f, kPi},
                          {Vec3F(1, 2, 7), 0.0f, 4.0f, 0.0f},
                          {Vec3F(4, 6, 3), 1.0f, 5.0f, 1.0f},
                          {Vec3F(1, 2, 3), -0.3f, 0.0f, 0.3f}};
    KeyframeSelectorHelper helper;
    for (const Case& c : cases) {
        const KeyframeDistance d = helper.getKeyframeDistance(cameraAt(c.position, c.viewAngle), pointers(keyframes));
        expectDistance(d, c.distance, c.angle);
    }
}

TEST(KeyframeSelectorHelper, EqualDistancesKeepTheFirstKeyframe) {
    // Both centres lie 1 from the origin, so the differing angles reveal which keyframe was
    // picked.
    const std::vector<SLAM::Keyframe> keyframes = {keyframeAt(1, Vec3F(1, 0, 0), 0.0f),
                                                   keyframeAt(2, Vec3F(-1, 0, 0), kPi / 2)};
    KeyframeSelectorHelper helper;
    expectDistance(helper.getKeyframeDistance(cameraAt(Vec3F(0, 0, 0)), pointers(keyframes)), 1.0f, 0.0f);
    const std::vector<SLAM::Keyframe> reversed = {keyframes[1], keyframes[0]};
    expectDistance(helper.getKeyframeDistance(cameraAt(Vec3F(0, 0, 0)), pointers(reversed)), 1.0f, kPi / 2);
}

TEST(KeyframeSelectorHelper, NoKeyframeOrNoActiveKeyframe) {
    VkTest::LogCapture log;
    KeyframeSelectorHelper helper;
    expectDistance(helper.getKeyframeDistance(cameraAt(Vec3F(1, 1, 1)), SLAM::KeyframeConstPtrSmallVector()), 0, 0);
    EXPECT_TRUE(log.messages().empty());
    // Unlike the empty list above, a list whose keyframes are all inactive is logged as an error,
    // though the result is again zero for both values.
    const std::vector<SLAM::Keyframe> inactive = {keyframeAt(1, Vec3F(5, 0, 0), 0.0f, false),
                                                  keyframeAt(2, Vec3F(6, 0, 0), 0.0f, false)};
    expectDistance(helper.getKeyframeDistance(cameraAt(Vec3F(1, 1, 1)), pointers(inactive)), 0, 0);
    EXPECT_EQ(1, log.count("ERROR: KeyframeCreator::getKeyframeDistance(): No active keyframe found"));
}

TEST(KeyframeSelectorHelper, RememberedPosesCountUntilTheirKeyframeIsActive) {
    KeyframeSelectorHelper helper;
    helper.addPose(keyframeId(5), cameraAt(Vec3F(0, 0, 0.5f)));
    helper.addPose(keyframeId(6), cameraAt(Vec3F(0, 0, 1.0f), kPi / 3));
    // Keyframe 5 is in the list, far away: its remembered pose goes even
    // though it is the nearest; the pose of 6 becomes the nearest.
    const std::vector<SLAM::Keyframe> keyframes = {keyframeAt(5, Vec3F(10, 0, 0)), keyframeAt(7, Vec3F(0, 0, 2))};
    // The candidates left are keyframe 5 at 10, keyframe 7 at 2 and the remembered pose of 6 at 1;
    // the angle kPi / 3 confirms that the pose of 6 won.
    expectDistance(helper.getKeyframeDistance(cameraAt(Vec3F(0, 0, 0)), pointers(keyframes)), 1.0f, kPi / 3);
    ASSERT_EQ(1u, helper.getKeyframePoses().size());
    EXPECT_EQ(6, int(helper.getKeyframePoses()[0].keyframeId.uniqueId.get()));
    // An inactive keyframe with the id does not take the pose out.
    const std::vector<SLAM::Keyframe> inactive6 = {keyframeAt(6, Vec3F(0, 0, 9), 0.0f, false),
                                                   keyframeAt(7, Vec3F(0, 0, 2))};
    // Called for its effect on the remembered poses, which are pruned during the distance query;
    // the returned distance is of no interest here.
    helper.getKeyframeDistance(cameraAt(Vec3F(0, 0, 0)), pointers(inactive6));
    EXPECT_EQ(1u, helper.getKeyframePoses().size());
    helper.reset();
    EXPECT_EQ(0u, helper.getKeyframePoses().size());
}

class KeyframeSelectorMapTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    KeyframeSelectorMapTest() : copier(config, nullptr) {}
    void copyMap() { ASSERT_TRUE(copier.copyAll(*map, copy, "test")); }
    // The mode is an int so that tests can loop over values and also pass one such as 7.
    KeyframeDistance at(const Vec3F& position, int mode) {
        return helper.getKeyframeDistance(cameraAt(position), &copy, SLAM::KEYFRAME_DISTANCE_CHECK_MODE(mode));
    }

    SLAM::MapCopier copier;
    SLAM::Map copy;
    KeyframeSelectorHelper helper;
};

TEST_F(KeyframeSelectorMapTest, AllAndLastOnly) {
    // Nothing has been copied yet, so copy is still a default-constructed map.
    for (int mode = 0; mode < 5; ++mode) expectDistance(at(Vec3F(0, 0, 0), mode), 0, 0);
    expectDistance(helper.getKeyframeDistance(cameraAt(Vec3F(0, 0, 0)), nullptr, SLAM::KEYFRAME_DISTANCE_ALL), 0, 0);
    addKeyframeAt(1, Vec3F(3, 0, 0));
    addKeyframeAt(2, Vec3F(0, 4, 0));
    copyMap();
    ASSERT_EQ(2u, copy.getKeyframes().size());
    expectDistance(at(Vec3F(0, 0, 0), SLAM::KEYFRAME_DISTANCE_ALL), 3.0f, 0.0f);
    // Keyframe 2, added last, is the farther one, so 4 rather than 3 shows that the nearest was
    // not chosen.
    expectDistance(at(Vec3F(0, 0, 0), SLAM::KEYFRAME_DISTANCE_LAST_ONLY), 4.0f, 0.0f);
    expectDistance(at(Vec3F(0, 0, 0), 7), 0.0f, 0.0f);
}

TEST_F(KeyframeSelectorMapTest, OnlineOnlyWithAndWithoutOnlineKeyframes) {
    SLAM::SourceKeyframe* a = addKeyframeAt(1, Vec3F(3, 0, 0));
    SLAM::SourceKeyframe* b = addKeyframeAt(2, Vec3F(0, 4, 0));
    copyMap();
    expectDistance(at(Vec3F(0, 0, 0), SLAM::KEYFRAME_DISTANCE_ONLINE_ONLY), 3.0f, 0.0f);
    // With no online keyframe the fallback gives the largest squared distance.
    a->addFlags(SLAM::SourceKeyframe::FLAG_OFFLINE);
    b->addFlags(SLAM::SourceKeyframe::FLAG_OFFLINE);
    // The counts are rebuilt between the flag changes and the copy, so that the copy carries
    // numOnline as 0, which is asserted before the fallback is tested.
    map->getKeyframeSet().rebuildStats();
    copyMap();
    ASSERT_EQ(0u, copy.getKeyframeSetStats().numOnline);
    const KeyframeDistance d = at(Vec3F(0, 0, 0), SLAM::KEYFRAME_DISTANCE_ONLINE_ONLY);
    // The squared distances are 9 and 16; the larger is returned without a square root, and the
    // angle stays 0.
    EXPECT_EQ(16.0f, d.distance);
    EXPECT_EQ(0.0f, d.angle);
    // Remembered poses: the one whose keyframe is active goes, the others give the largest.
    helper.addPose(keyframeId(1), cameraAt(Vec3F(9, 0, 0)));
    helper.addPose(keyframeId(8), cameraAt(Vec3F(0, 2, 0)));
    helper.addPose(keyframeId(9), cameraAt(Vec3F(0, 0, 1)));
    const KeyframeDistance r = at(Vec3F(0, 0, 0), SLAM::KEYFRAME_DISTANCE_ONLINE_ONLY);
    // Pose 1 (squared distance 81) is dropped because keyframe 1 is active, leaving 4 and 1. The
    // result 4 also shows that the keyframes' own 9 and 16 do not take part while remembered poses
    // remain.
    EXPECT_EQ(4.0f, r.distance);
    EXPECT_EQ(2u, helper.getKeyframePoses().size());
}

TEST_F(KeyframeSelectorMapTest, GroupOnlyReportsAnEmptyGroupOnce) {
    SLAM::SourceKeyframe* k = addKeyframeAt(1, Vec3F(0, 0, 2));
    k->setKeyframeGroupId(5);
    copyMap();
    ASSERT_NE(5, copy.getActiveKeyframeGroupId());
    struct Step {
        int group;  // of the keyframe
        float distance;
    };
    const int active = copy.getActiveKeyframeGroupId();
    // While the sole keyframe is in group 5, the active group is empty: the first query gives 1e20
    // and repeats give 0. Moving the keyframe into the active group yields its real distance of 2
    // and rearms the report, so the next empty query gives 1e20 again. The steps therefore depend
    // on their order and on sharing one helper.
    const Step steps[] = {{5, 1e20f}, {5, 0.0f}, {5, 0.0f}, {active, 2.0f}, {5, 1e20f}, {5, 0.0f}};
    for (const Step& s : steps) {
        k->setKeyframeGroupId(s.group);
        copyMap();
        const KeyframeDistance d = at(Vec3F(0, 0, 0), SLAM::KEYFRAME_DISTANCE_GROUP_ONLY);
        EXPECT_EQ(s.distance, d.distance) << s.group;
        EXPECT_EQ(0.0f, d.angle);
    }
}

}  // namespace

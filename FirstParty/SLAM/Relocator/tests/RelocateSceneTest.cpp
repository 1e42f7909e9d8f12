// Relocalisation end to end: keyframes of a rendered room at known poses,
// their observations at the keypoints the extractor finds and their map points
// where the rays meet the room's planes; new views near them relocalise to
// their true pose.
#include "Relocator/ConfigDefault.h"
#include "Relocator/LoopDetector.h"
#include "Relocator/Relocator.h"
#include "RelocatorTest/RoomScene.h"

#include "AR/CV/Image/ImageStack.h"
#include "AR/CV/Pose/PoseRefiner.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using Relocator::TargetIdentifier;
using RelocatorTest::kPi;
using RelocatorTest::roomCameraPose;
typedef AR::Math::SE3<float> SE3F;
typedef AR::Math::Vector<float, 3> Vec3F;

VkSequence::Pose cameraPose(const VkSequence::Vec3& position, double yawDeg, double pitchDeg) {
    return roomCameraPose(position, yawDeg, pitchDeg);
}

class RelocateSceneTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(room.setUp(relocator));
        target = relocator.getFeatureSet()->addTarget(TargetIdentifier(1, 0), "room");
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(relocator.getFeatureSet()->activateTarget(TargetIdentifier(1, 0)));
    }

    // A keyframe: its observations at the camera keypoints (one per pixel),
    // map points where their rays meet the room.
    // With a drift, the keyframe and its points are stored moved by it, as a
    // map that has drifted since it last saw the place.
    void addKeyframe(uint16_t id, const VkSequence::Pose& T_WC, const SE3F& drift = SE3F()) {
        AR::CV::Image8 image;
        room.render(T_WC, image);
        const std::vector<RelocatorTest::RoomObservation> seen = room.observe(*relocator.getFeatureSet(), T_WC, image);
        Relocator::IFeatureDatabase::MsgObsNewVector observations;
        for (const RelocatorTest::RoomObservation& o : seen) {
            Relocator::IFeatureDatabase::MsgObsNew obs;
            obs.pointId = nextPoint++;
            obs.keyframeId = id;
            obs.inlier = 1;
            obs.pos = AR::Math::Vector<uint16_t, 2>(uint16_t(o.u), uint16_t(o.v));
            ASSERT_TRUE(target->points.setPos(obs.pointId, drift * o.point));
            observations.push_back(obs);
        }
        Relocator::CameraImagePtr stack = AR::CV::ImageStack::createWithOwnership(image, 4);
        ASSERT_TRUE(stack);
        ASSERT_TRUE(target->addKeyframe(id, drift * SE3F(T_WC), room.camera, stack));
        ASSERT_TRUE(relocator.getFeatureSet()->addToKeyframe(
            target, id,
            Relocator::IFeatureDatabase::MsgObsNewArrayView(&observations[0], observations.size()), false));
    }

    bool relocate(const VkSequence::Pose& T_WC) {
        AR::CV::Image8 image;
        room.render(T_WC, image);
        AR::CV::ImagePyramid<unsigned char, 8> pyramid;
        EXPECT_TRUE(RelocatorTest::RoomScene::pyramidOf(image, pyramid));
        return relocator.relocate(pyramid);
    }

    RelocatorTest::RoomScene room;
    Relocator::Relocator relocator;
    Relocator::Target* target = nullptr;
    uint32_t nextPoint = 1;
};

TEST_F(RelocateSceneTest, NearViewsRelocaliseToTheirTruePose) {
    const std::vector<VkSequence::Pose> keyframes = RelocatorTest::roomKeyframePoses();
    for (uint16_t k = 0; k < 3; ++k) addKeyframe(uint16_t(k + 1), keyframes[k]);
    int relocated = 0;
    for (const VkSequence::Pose& T_WC : RelocatorTest::roomNearViews()) {
        VkTest::LogCapture log;
        if (!relocate(T_WC)) continue;
        ASSERT_EQ(relocator.getRelocatedPoses().size(), 1u);
        EXPECT_EQ(log.countStartingWith("AR DEBUG: Relocator::relocate(): Relocated on frame "), 1);
        double position = 0, angle = 0;
        RelocatorTest::poseError(relocator.getRelocatedPoses()[0].second, SE3F(T_WC.inverse()), position, angle);
        const VkSequence::Vec3& at = T_WC.translation();
        EXPECT_LT(position, 0.02) << at.getItem(0) << " " << at.getItem(1);
        EXPECT_LT(angle, 0.5) << at.getItem(0) << " " << at.getItem(1);
        if (position < 0.02 && angle < 0.5) ++relocated;
        EXPECT_GT(relocator.getPoseEstimationInliers().size(), 18u);
        for (uint32_t k = 0; k < relocator.getPoseEstimationInliers().size(); ++k) {
            const uint32_t id = relocator.getPoseEstimationInliers()[k];
            ASSERT_LT(id, target->points.size());
            const Vec3F& stored = target->points.getPoints()[id].position;
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(relocator.getPoseEstimationInlierPos3Ds()[k].getItem(j), stored.getItem(j));
        }
    }
    EXPECT_GE(relocated, 9);
}

TEST_F(RelocateSceneTest, AnUnseenPartOfTheRoomDoesNotRelocalise) {
    addKeyframe(1, cameraPose(VkSequence::Vec3(0, 0, 0), 0, 0));
    // Straight up: no keyframe looked there.
    EXPECT_FALSE(relocate(cameraPose(VkSequence::Vec3(0.1, 0, 0), 0, 89)));
    EXPECT_EQ(relocator.getRelocatedPoses().size(), 0u);
}

// The tested keyframe sees the old keyframe's place again from 15 cm away,
// in a map drifted by a known transform since: the loop gives that transform.
TEST_F(RelocateSceneTest, ARevisitedPlaceGivesALoopWithTheDrift) {
    SE3F drift;
    ASSERT_TRUE(AR::CV::PoseRefiner<float>::updatePoseFromDelta(
        drift, AR::Math::Vector<float, 6>(0.12f, -0.08f, 0.05f, 0.02f, -0.03f, 0.04f)));
    addKeyframe(1, cameraPose(VkSequence::Vec3(0, 0, 0), 0, 0));
    addKeyframe(2, cameraPose(VkSequence::Vec3(0.1, 0.12, 0.02), 6, 2), drift);
    relocator.getFeatureSet()->linkMapIdTotarget(TargetIdentifier(1, 0), "room");
    Relocator::LoopDetector detector;
    Relocator::ILoopDetector::Report report;
    AR::Common::FlatSet<unsigned short> ignored;
    detector.testKeyframe("room", 2, ignored, *relocator.getFeatureSet(), room.camera, report);
    ASSERT_EQ(report.status, 6);
    EXPECT_EQ(report.keyframeId, 2);
    EXPECT_GE(report.numInliers, 35u);
    EXPECT_EQ(report.scale, 1.0f);
    const Vec3F dt = report.transformation.translation() - drift.translation();
    EXPECT_LT(std::sqrt(double(dot(dt, dt))), 0.02);
    const AR::Math::Matrix<float, 3, 3> dR = report.transformation.rotation() * drift.rotation().T();
    const double trace = double(dR.getItem(0, 0) + dR.getItem(1, 1) + dR.getItem(2, 2));
    EXPECT_LT(std::acos(std::min(1.0, std::max(-1.0, (trace - 1.0) / 2.0))) * 180.0 / kPi, 0.5);
    // Inliers pair an old map point with one of the tested keyframe's.
    ASSERT_EQ(report.inliers.size(), uint32_t(report.numInliers));
    for (uint32_t k = 0; k < report.inliers.size(); ++k)
        EXPECT_LT(report.inliers[k].object, report.inliers[k].observation);
}

}  // namespace

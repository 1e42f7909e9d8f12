/*
 * Renders a synthetic box room along a fixed camera path and makes test keyframes from it. The
 * depth image and the features come from the true pose of a path position, while the pose stored
 * in the keyframe is the caller's choice, so a test knows how far off it starts. Two error
 * functions then measure what still separates two poses.
 */
#include "ICPKeyframeScene.h"

#include <cmath>

#include "AR/Common/Logger.h"
#include "AR/Common/PixelFormat.h"
#include "SLAM/config/ConfigDefault.h"

namespace SlamICPTest {

namespace {

typedef AR::Math::SE3<double> Pose3d;

}  // namespace

ICPKeyframeScene::ICPKeyframeScene()
    : camera(CVTest::pinholeCamera(320, 240, 280.0f, 160.0f, 120.0f)),
      depthCamera(CVTest::pinholeCamera(160, 120, 140.0f, 80.0f, 60.0f)),
      room(CVTest::DepthScene::boxRoom(CVTest::Vec3d(-2.0, -1.2, -1.5), CVTest::Vec3d(2.5, 1.4, 3.0))) {
    // The defaults announce the options they override; nothing a test reads.
    const int level = AR::Common::Logger::getInstance().getLevel();
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    SLAM::ConfigDefault().set(config);
    AR::Common::Logger::getInstance().setLevel(level);
    extractor = new SLAM::ICPFeatureExtractor(config);
}

SLAM::Pose ICPKeyframeScene::truePose(int k) {
    // Position 0 gives 0.4 rad and the translation (0.1, -0.05, 0.3); position 2 gives 0.46 rad
    // and (0.18, -0.04, 0.28).
    const double angle = 0.4 + 0.03 * k;
    return SLAM::Pose(CVTest::poseFromAxisAngle(CVTest::Vec3d(0.2, 1.0, 0.1), angle,
                                                CVTest::Vec3d(0.1 + 0.04 * k, -0.05 + 0.005 * k, 0.3 - 0.01 * k)));
}

SLAM::Pose ICPKeyframeScene::perturbed(const SLAM::Pose& pose, const AR::Math::Vector<double, 6>& offset) {
    // The offset multiplies from the left, so it acts after the pose: items 0 to 2 shift, items 3
    // to 5 turn in radians.
    return SLAM::Pose(Pose3d::exp(offset) * Pose3d(pose));
}

SLAM::SourceKeyframe::Ptr ICPKeyframeScene::makeKeyframe(uint16_t uid, int k, const SLAM::Pose& stored,
                                                         const SLAM::Camera& rigCamera, int parts) {
    SLAM::ImagePyramid pyramid;
    AR::Common::ImageConstPtrVector none;
    SLAM::SourceKeyframe::Ptr keyframe =
        SLAM::SourceKeyframe::create(pyramid, none, rigCamera, 0, stored, SLAM::IMUPreintegrator::Ptr(),
                                     SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uid)));
    keyframe->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
    // The depth is rendered at the true pose whatever `stored` says; the gap between them is what
    // an alignment has to recover.
    const AR::Common::SmartPtr<AR::Common::Image> depth = room.renderUShort(depthCamera, Pose3d(truePose(k)));
    keyframe->setDepthImage(depth.get());
    // The features come from the depth; a keyframe without depth keeps them.
    if (parts & FEATURES) extractor->extract(keyframe.get(), depthCamera);
    if (!(parts & DEPTH)) keyframe->setDepthImage(nullptr);
    return keyframe;
}

double ICPKeyframeScene::translationError(const SLAM::Pose& a, const SLAM::Pose& b) {
    // Equal poses give zero. Items 0 to 2 are the logarithm's translation part, which with a
    // rotation differs from the plain difference of the translations.
    const AR::Math::Vector<double, 6> xi = Pose3d::ln(Pose3d(a) * Pose3d(b).inverse());
    return std::sqrt(xi.getItem(0) * xi.getItem(0) + xi.getItem(1) * xi.getItem(1) + xi.getItem(2) * xi.getItem(2));
}

double ICPKeyframeScene::rotationError(const SLAM::Pose& a, const SLAM::Pose& b) {
    const AR::Math::Vector<double, 6> xi = Pose3d::ln(Pose3d(a) * Pose3d(b).inverse());
    return std::sqrt(xi.getItem(3) * xi.getItem(3) + xi.getItem(4) * xi.getItem(4) + xi.getItem(5) * xi.getItem(5));
}

}  // namespace SlamICPTest

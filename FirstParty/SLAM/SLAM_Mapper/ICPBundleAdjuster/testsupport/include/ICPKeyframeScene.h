// Test support: depth keyframes in a box room along a short path, for the ICP
// bundle adjustment's tests and benchmarks. Keyframe k looks into a corner of
// the room from a pose 4 cm and 1.7 degrees on from keyframe k - 1; its depth
// image is rendered at that true pose at half the map camera's size (160 x 120
// of 320 x 240), and its ICP features are what the feature extractor makes of
// that depth with the defaults. The pose a keyframe stores may differ from the
// true one.
#ifndef SLAM_ICPBUNDLEADJUSTER_TESTSUPPORT_ICPKEYFRAMESCENE_H
#define SLAM_ICPBUNDLEADJUSTER_TESTSUPPORT_ICPKEYFRAMESCENE_H

#include <cstdint>

#include "AR/Common/Image.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Math/Vector.h"
#include "DepthScene.h"
#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/icp/ICPFeatureExtractor.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceKeyframe.h"

namespace SlamICPTest {

constexpr double kDegree = 3.14159265358979 / 180.0;
// The captured line that opens every pair alignment of the estimator.
constexpr const char* kEstimateStart = "INFO: ICPPoseEstimator::estimateTransformation() - start";

class ICPKeyframeScene {
public:
    ICPKeyframeScene();

    // The true world-to-camera pose of keyframe k.
    static SLAM::Pose truePose(int k);
    // exp(offset) * pose, offset = (translation, rotation vector).
    static SLAM::Pose perturbed(const SLAM::Pose& pose, const AR::Math::Vector<double, 6>& offset);

    enum Parts { DEPTH = 1, FEATURES = 2, BOTH = 3 };
    // Keyframe uid of path position k storing the given pose, with the parts
    // asked for; rigCamera (the map's) outlives it.
    SLAM::SourceKeyframe::Ptr makeKeyframe(uint16_t uid, int k, const SLAM::Pose& stored, const SLAM::Camera& rigCamera,
                                           int parts = BOTH);
    SLAM::SourceKeyframe::Ptr makeKeyframe(uint16_t uid, int k) { return makeKeyframe(uid, k, truePose(k), camera); }

    // Translation (metres) and rotation (radians) between two poses.
    static double translationError(const SLAM::Pose& a, const SLAM::Pose& b);
    static double rotationError(const SLAM::Pose& a, const SLAM::Pose& b);

    SLAM::Config_Vesko config;
    SLAM::Camera camera;
    SLAM::Camera depthCamera;
    CVTest::DepthScene room;

private:
    SLAM::ICPFeatureExtractor::Ptr extractor;
};

}  // namespace SlamICPTest

#endif

// The pose of one depth keyframe relative to another by point-to-plane ICP: the
// reference keyframe's ICP points, brought into the world with the inverse of
// its pose, are aligned by Gauss-Newton with the second keyframe's depth image
// starting from that keyframe's pose. The result counts only when it passes
// four tests: residual level (RMSE), image coverage, inlier ratio and the
// conditioning of the translation block. One estimator serves every pair of a
// depth-keyframe structure, on the mapper thread.
#ifndef SLAM_SFMD_HELPERS_ICPPOSEESTIMATOR_H
#define SLAM_SFMD_HELPERS_ICPPOSEESTIMATOR_H

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/ICPFeatures.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"

#include "AR/CV/ICPPoseConstraint.h"
#include "AR/CV/Pose/CombinedPoseConstraint.h"
#include "AR/CV/Pose/PoseRefiner.h"
#include "AR/Common/Image.h"
#include "AR/Math/Optimization/HuberWeight.h"
#include "AR/Math/Optimization/TukeyWeight.h"

namespace SLAM {
namespace SFMD_Helpers {

class ICPPoseEstimator {
public:
    typedef AR::CV::ICPDepthMapPoseConstraintWithId<float, KeyframeId> Constraint;

    enum WeightFunction { NONE = 0, TUKEY = 1, TUKEY_SINGLE = 2, HUBER_SINGLE = 3 };

    // The measures of the last refined pose, with which its tests were made.
    struct Measures {
        float rmse;
        float coverage;
        float inlierRatio;
        float conditionNumber;
    };

    // Thresholds from the "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker" values.
    explicit ICPPoseEstimator(const Config_Vesko& config);
    ICPPoseEstimator(const ICPPoseEstimator&) = delete;
    ICPPoseEstimator& operator=(const ICPPoseEstimator&) = delete;

    // camera: the map camera; features: the reference keyframe's; referencePose:
    // the inverse of the reference keyframe's pose; depthImage: the second
    // keyframe's (viewed, not copied, during the call); initialPose: the second
    // keyframe's pose. True when the refined pose (getPose) passed every test.
    bool estimateTransformation(const Camera& camera, ICPFeatures::ConstPtr features, const Pose& referencePose,
                                const KeyframeId& keyframeId, const AR::Common::Image& depthImage,
                                const Pose& initialPose);

    // The fraction of the 16 x 12 cells of the image holding five or more of the
    // constraint's paired points under pose.
    float computeCoverage(const AR::Math::SE3<float>& pose) const;
    // Largest over smallest singular value of the translation block of the
    // constraint's last normal matrix; 999 for a singular block.
    float getConditionNumber() const;
    // Installs a fresh weight of the kind in the constraint; an unknown kind is
    // reported and the weight installed before stays.
    void setWeightFunction(const int type);

    // The refiner's pose: the result after a call that returned true.
    const Pose& getPose() const { return refiner.pose; }
    const Measures& getMeasures() const { return measures; }

    float maxRMSE;
    float minCoverage;
    float minInlierRatio;
    float maxCorrespondenceDistance;
    float maxConditionNumber;
    bool useVisilib;
    int weightFunction;
    AR::CV::PoseRefiner<float> refiner;
    Constraint constraint;

private:
    // The weights the constraint points at, one of each kind, made afresh for
    // every estimate.
    AR::Math::Optimization::TukeyWeight<float> tukey;
    AR::Math::Optimization::HuberWeight<float> huber;
    AR::CV::CombinedPoseConstraint<float> combined;
    Measures measures;
};

}  // namespace SFMD_Helpers
}  // namespace SLAM

#endif

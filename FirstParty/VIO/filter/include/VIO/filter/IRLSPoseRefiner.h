// The slice-map tracker's pose from 3-D/2-D correspondences: a robust
// (Tukey-weighted, iteratively re-weighted) Gauss-Newton refinement over the
// tracked slice features of one or two cameras, the per-camera inlier counts
// and the 6x6 covariance of the refined pose.
#ifndef VIO_IRLSPOSEREFINER_H
#define VIO_IRLSPOSEREFINER_H

#include "AR/CV/Pose/CombinedPoseConstraint.h"
#include "AR/CV/Pose/Correspondence.h"
#include "AR/CV/Pose/PointObservationPoseConstraintWithSecondaryPose.h"
#include "AR/CV/Pose/PointObservationStereoPoseConstraint.h"
#include "AR/CV/Pose/PoseRefiner.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "VIO/features/FeatureBase.h"
#include "VIO/common/FrameId.h"
#include "VIO/common/SensorFusionTypes.h"

#include <cstdint>

namespace VIO {

class FullStereoCameraCalibration;

// One tracked point kept for a later pose computation.
struct IDnPos {
    int32_t id;
    V3 position;     // map frame
    V2 measurement;  // undistorted, normalised image point
};

struct PoseRefinerInput {
    SE3Pose T1;  // the tracked frame's pose in the map frame
    SE3Pose T2;  // from that frame into the camera reference frame
    AR::Math::Matrix<float, 6, 6> covariance;
};

struct PoseRefinerOutput {
    SE3Pose pose;  // the refined counterpart of T1
    AR::Math::Vector<int, 2> inlierCounts;
    AR::Math::Matrix<float, 6, 6> covariance;  // translation first, then rotation
};

class IRLSPoseRefiner : public AR::CV::PoseRefiner<float> {
public:
    // (feature unique id, camera index)
    typedef AR::CV::Correspondence<V3, V2, AR::Math::Vector<int, 2>> CorrespondenceType;

    void init(float pixelVariance, const FullStereoCameraCalibration& calibration);

    // Appends the features tracked in frameId's camera in this frame.
    void computeCorrespondences(const FeatureBasePtrVector& features, const FrameId& frameId);
    // Replaces the correspondences with the stored points, all of camera 0.
    void computeCorrespondences(const AR::Common::Vector<IDnPos>& points);

    // False (pose untouched) for 6 correspondences or fewer and when the
    // refinement fails.
    bool computeIRLSPose(const PoseRefinerInput& input, SE3Pose& pose);
    // Refines a map-to-camera-reference pose in place; the pose is written
    // where the refinement stopped even when it failed, and the result says
    // whether it succeeded.
    bool computeIRLSPoseCam(SE3Pose& pose);

    bool evaluatePose(const CorrespondenceType& c, const SE3Pose& pose, float& squaredError) const;
    // Adds to counts[camera] every correspondence strictly below the threshold.
    void computeInlierSet(const SE3Pose& pose, float squaredThreshold, AR::Math::Vector<int, 2>& counts) const;
    // False, covariance untouched, when the normal matrix or the covariance is
    // not positive definite.
    bool computePoseMeasurementCov(const PoseRefinerInput& input, PoseRefinerOutput& output);

    const AR::Common::Vector<CorrespondenceType>& getCorrespondences() const { return correspondences; }
    float getMeasurementVariance() const { return measurementVariance; }

private:
    static constexpr uint32_t MIN_CORRESPONDENCES = 7;

    bool refineFrom(const SE3Pose& start);

    AR::Common::Vector<CorrespondenceType> correspondences;
    float measurementVariance = 0.0f;
    const FullStereoCameraCalibration* calibration = nullptr;
    AR::Common::Vector<SE3Pose> cameraTransforms;
    // The constraints of the refinement and of the covariance, set up anew for
    // each call over the correspondences; kept so that their per-correspondence
    // records keep their storage from frame to frame.
    AR::CV::PointObservationStereoPoseConstraint<float, float, CorrespondenceType> stereoConstraint;
    AR::CV::CombinedPoseConstraint<float> combinedConstraint;
    AR::CV::PointObservationPoseConstraintWithSecondaryPose<float, float, CorrespondenceType> covarianceConstraint;
};

}  // namespace VIO

#endif

// The per-frame results of the default tracker: poses (body, camera, output),
// their covariance, the estimated biases and calibration, the tracking state
// and status, the motion totals and the relocation outcome. The mapping side,
// the debug data and the result log read it after each frame.
#ifndef VIO_RESULTS_H
#define VIO_RESULTS_H

#include <cstdint>

#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "TrackerInterface/HeadTrackerInterface.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/common/TrackingStatus.h"

namespace VIO {

class SensorFusionParameters;

struct Results {
    const SensorFusionParameters* parameters = nullptr;
    // The filter is running (initialised and bootstrapped).
    uint8_t valid = 0;
    uint8_t tracking = 0;

    SE3Pose previousBodyPose;
    SE3Pose bodyPose;
    AR::Math::Matrix<SFType, 6, 6> bodyPoseCov{AR::Math::ZeroMatrix()};
    SFType bodyPoseScalar = 0.0f;
    // World-to-camera transform of the state (or the relocated one).
    SE3Pose cameraPose;
    SE3Pose outputCameraPose;
    // The slice-map tracker's camera pose implied by its IRLS pose.
    SE3Pose irlsCameraPose;
    int64_t outputTimestamp = 0;  // ns

    V3 velocity{0.0f, 0.0f, 0.0f};
    V3 angularVelocity{0.0f, 0.0f, 0.0f};  // rad/s, body frame
    M3x3 velocityCov{AR::Math::ZeroMatrix()};
    V3 wBias{0.0f, 0.0f, 0.0f};
    V3 aBias{0.0f, 0.0f, 0.0f};
    V3 gravity{0.0f, 0.0f, 0.0f};
    SFType delta = 0.0f;
    V3 Kg{0.0f, 0.0f, 0.0f};
    V3 Ka{0.0f, 0.0f, 0.0f};
    // The IMU model: angular rate Ombg * TgInv * (gyro - wBias), specific
    // force TaInv * (accel - aBias); Ombc the camera-to-body rotation.
    M3x3 Ombg{AR::Math::IdentityMatrix(3)};
    M3x3 TaInv{AR::Math::IdentityMatrix(3)};
    M3x3 TgInv{AR::Math::IdentityMatrix(3)};
    M3x3 Ombc{AR::Math::IdentityMatrix(3)};
    V3 Tbc{0.0f, 0.0f, 0.0f};
    V3 wBiasStd{0.0f, 0.0f, 0.0f};
    V3 aBiasStd{0.0f, 0.0f, 0.0f};
    // Camera-from-body: the inverse of the state's camera-to-body transform.
    SE3Pose bodyToCamera;

    int32_t vioState = 0;
    float distanceTravelled = 0.0f;  // m
    float rotationTravelled = 0.0f;  // rad
    // The body pose the totals were last taken to: the previous body pose is
    // the one before the latest fill, which within a frame is the prediction.
    SE3Pose totalledBodyPose;
    bool motionTotalled = false;
    bool newKeyframe = false;

    // Relocation of this frame.
    int32_t numInliers = 0;
    float inlierRatio = 0.0f;
    bool relocatedPoseValid = false;
    SE3Pose relocatedCameraPose;
    SE3Pose relocatedBodyPose;

    TrackingStatus trackingStatus;
    bool shouldResetMap = false;
    int64_t frameTimestamp = 0;  // ns
    // Per camera slot: the image time stamp (-1 when absent) and the map features tracked in it.
    AR::Common::Vector<int64_t> imageTimestamps;
    AR::Common::Vector<int32_t> trackedMapFeaturesPerImage;
    TrackerInterface::AnchorList anchors;

    void clearRelocation() {
        numInliers = 0;
        inlierRatio = 0.0f;
        relocatedPoseValid = false;
        relocatedCameraPose = SE3Pose();
        relocatedBodyPose = SE3Pose();
    }
};

}  // namespace VIO

#endif

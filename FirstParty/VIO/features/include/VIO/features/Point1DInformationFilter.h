// A one-dimensional Kalman filter of a feature's inverse depth. The state is the
// ray of the feature's first (anchor) measurement, (x, y) in normalised
// coordinates of the anchor camera, which never change, and the inverse depth
// rho along it: the point in the anchor camera is (x, y, 1) / rho. Every later
// measurement of the point, in any camera with a known pose, updates rho and
// its variance.
//
// Process-wide counters record what all filters did; they are printed at exit.
// The counters are atomic because filters of different features are updated
// from parallel jobs.
#ifndef VIO_POINT1DINFORMATIONFILTER_H
#define VIO_POINT1DINFORMATIONFILTER_H

#include <atomic>
#include <cstdint>

#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/features/PointWithCov.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class Point1DInformationFilter {
public:
    typedef float PREC;
    typedef AR::Math::Matrix<PREC, 2, 1> Matrix21;
    typedef AR::Math::Matrix<PREC, 2, 2> Matrix22;
    typedef AR::Math::Vector<PREC, 3> Vec3;

    struct DebugInformationFilter {
        DebugInformationFilter();
        // Prints the four counters once something was measured.
        ~DebugInformationFilter();

        std::atomic<int32_t> numMeasurements;
        std::atomic<int32_t> numRejectedForIllConditioned;
        std::atomic<int32_t> numFlaggedForHighRE;
        std::atomic<int32_t> numNegativeDepths;
    };

    static DebugInformationFilter debugCounts;

    Point1DInformationFilter();

    // The next setupFilter takes effect again; nothing else changes.
    void resetFilter();
    // Anchors the filter at the measurement point of the camera at anchorPose
    // (world to camera); ignored until the next resetFilter once set up.
    void setupFilter(const SE3Pose& anchorPose, const AR::Math::Vec2F& point, const FullCamera& camera,
                     float initInverseDepth, float initVariance);
    void predictionKalmanFilter();
    // Prediction and update with one measurement of the camera at pose_w2c.
    bool filterNewMeasurements(const PointWithCov& meas, const SE3Pose& pose_w2c);
    bool updateFromMeasurements(const PointWithCov& meas, const SE3Pose& pose_w2c);
    // The update itself; false, with the state unchanged, for an ill-conditioned
    // system or a non-positive new inverse depth.
    bool updateKalmanFilter(const Matrix21& z, const SE3Pose& pose_w2c, const Matrix22& R);

    // The point in world coordinates.
    Vec3 getWorld3Dlocation() const;
    PREC getLatestInverseDepthValue() const { return inverseDepthCoordStateVec.getItem(2); }
    PREC getLatestDepthValue() const;
    PREC getStateVariance() const { return stateVariance; }
    const Vec3& getState() const { return inverseDepthCoordStateVec; }
    const SE3Pose& getAnchorPose() const { return anchorPose; }
    const Matrix21& getInnovation() const { return innovation; }
    const Matrix21& getMeasJacobian() const { return measJacobian; }
    uint32_t getNumUpdates() const { return numUpdates; }
    bool isSetUp() const { return isSetup; }

    // The normalised point of state (x, y, rho) in the camera at pose_w2c.
    void computeProjection(const SE3Pose& pose_w2c, const Vec3& state, AR::Math::Vec2F& uv) const;
    // Its derivative with respect to rho, into measJacobian.
    void computeMeasurementJacobian(const SE3Pose& pose_w2c, const Vec3& state);

    PREC maxDepthVarForHighREFlag;
    int32_t minUpdatesForHighREFlag;

private:
    // The anchor-to-camera transform and the unscaled point q = R (x, y, 1) + t rho.
    void relativePoint(const SE3Pose& pose_w2c, const Vec3& state, PREC t[3], PREC q[3]) const;

    Vec3 inverseDepthCoordStateVec;
    Vec3 predictedStateVec;
    PREC stateVariance;
    PREC predictedStateVariance;
    PREC processNoise;
    Matrix21 innovation;
    Matrix21 measJacobian;
    SE3Pose anchorPose;
    PREC focalLength;
    bool isSetup;
    uint32_t numUpdates;
};

}  // namespace VIO

#endif

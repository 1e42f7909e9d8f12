// Owner and only writer of a tracker's filter state: layout set-up, propagation
// over IMU intervals, initialisation and reset, EKF corrections and the in-state
// feature bookkeeping. The EKF, the EKF manager and the measurement models are
// handed it by reference. Everything runs on the tracker's thread.
#ifndef VIO_STATEMANAGER_H
#define VIO_STATEMANAGER_H

#include <cstdint>

#include "AR/Common/SmallVector.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"
#include "VIO/features/DepthEst.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/common/State.h"

namespace VIO {

class FullStereoCameraCalibration;
class SensorFusionParameters;

typedef AR::Common::Vector<V2> Vec2FVector;
typedef AR::Common::Vector<DepthEst> DepthEstimateVector;
typedef AR::Common::Vector<M2x2> M2x2Vector;
// One flag per in-state feature; true keeps it.
typedef AR::Common::SmallVector<bool, MAX_INSTATE_FEAT> InstateFeatBoolVector;

class StateManager {
public:
    // Both pointers stay null until setParameters.
    StateManager();
    virtual ~StateManager() {}
    StateManager(const StateManager&) = delete;
    StateManager& operator=(const StateManager&) = delete;

    // Both objects are borrowed and must outlive the manager.
    virtual void setParameters(const SensorFusionParameters* params, const FullStereoCameraCalibration* calibration);
    // Position, biases, delta and calibration from navStates, rotation from Rsb;
    // the navigation diagonal of the covariance from variances and the configuration.
    virtual void init(const State::NavigationStates& navStates, const Vn& variances, const M3x3& Rsb);
    virtual void init(const V3& Tsb, const M3x3& Rsb);
    virtual const State& getState() const { return mState; }
    virtual void initGravity(const V3& g);
    // One fourth-order step of rotation, position and velocity over dt seconds.
    virtual void rungeKutta(SFType dt, const V3& accel, const V3& gyro);
    // Navigation covariance from the configuration, calibration from "SFConfig.Stateinit.",
    // and the orientation from the given pose or aligned with the accelerometer reading.
    virtual void resetStateAndCovariance(const SE3Pose& pose, const V3& velocity, const V3& gravityOrAccel,
                                         bool useGivenGravity);
    // The first in-state features (log depth); otherPoints is not read.
    virtual void setInitialCamMeasurements(const Vec2FVector& points, const DepthEstimateVector& depths,
                                           const Vec2FVector& otherPoints, const M2x2Vector& covariances);
    // point = (x, y, depth); its depth's standard deviation; the covariance of (x, y).
    virtual void appendNewFeature(const V3& point, SFType depthStd, const M2x2& measCov);
    // point = (x, y, depth); the covariance of (x, y, depth), correlated where
    // the point was measured by another camera than the one it is given in.
    virtual void appendNewFeature(const V3& point, const M3x3& pointCov);
    virtual void deleteFeatures(const InstateFeatBoolVector& featureStatus);
    virtual void setFeature(int i, const V3& f);
    virtual Mnxn& getFullErrorCovarMatrix(SymmetryRequired requirement);
    // The diagonal (size elements, 149 floats apart).
    virtual AR::Math::Vector<SFType, -1, AR::Math::VectorSlice<MAX_STATE_SIZE + 1>, AR::Math::VectorReference>
    getErrorCovarDiagonal();
    // The corrected angular rate Ombg*TgInv*(gyro - wBias), widened to double.
    virtual AR::Math::Vec3D computeAngularVelocity(const V3& gyro) const;
    virtual void computeStateTransitionMatrix(SFType dt, const M3x3& Rsb, const V3& accel, const V3& gyro,
                                              NavTransitionMatrix& F) const;
    // Moves pose and velocity into another spatial frame.
    virtual void realignPose(const SE3Pose& T);
    // Applies one EKF correction; only the first size entries are read.
    virtual void expandStateVector(const ErrorStateVector& dx);
    virtual void addSlidingWindowItem() { mState.addSlidingWindowItem(); }
    virtual void deleteOldestSlidingWindowItem() { mState.deleteOldestSlidingWindowItem(); }
    virtual void setFrameTimestamp(int64_t t) { mState.setFrameTimestamp(t); }
    virtual void updateCalibrationCache();

    // The orientation that maps the measured gravity direction onto the target
    // one and keeps the heading the given rotation implies.
    M3x3 makeGravityAlignedRsb(const V3& measuredGravity_b, const M3x3& poseRotation) const;
    // The factor by which the EKF damps its update at low speed (1 above it).
    SFType covDampingFactor() const;

    void clearState();
    void setZeroVelocity();

    const SensorFusionParameters* getParameters() const { return mParams; }
    const FullStereoCameraCalibration* getCalibration() const { return mCalibration; }

private:
    // Whether a new feature at this depth is given by its inverse depth (else its log depth).
    bool usesInverseDepth(SFType depth) const;
    // Appends the feature (x, y, its depth turned into the third parameter) with
    // the covariance block of (x, y, third parameter), uncorrelated with the rest.
    void appendFeatureBlock(const V3& point, const M3x3& block);

    State mState;
    const SensorFusionParameters* mParams;
    const FullStereoCameraCalibration* mCalibration;
};

}  // namespace VIO

#endif

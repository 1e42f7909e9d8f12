// The filter object a tracker holds: it owns the EKF, the sliding-window
// manager, the transition and process-noise matrices and the pseudo
// measurements, and drives the state through the tracker's state manager. It
// (re)initialises the filter from a reset state or a relocated pose,
// propagates state and covariance per IMU step (the costly covariance step may
// be deferred and then taken once over the accumulated interval with the
// mid-interval rotation), forwards measurement batches to the update, removes
// the oldest clone and appends the stationary pseudo measurements.
//
// Large (the EKF's work matrices and Q): allocated once with the tracker and
// used on its frame thread only.
#ifndef VIO_EKFMANAGER_H
#define VIO_EKFMANAGER_H

#include <cstdint>

#include "AR/Common/ArrayView.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Vector.h"
#include "VIO/filter/ConstantVelocityMeasurement.h"
#include "VIO/filter/DebugHelper.h"
#include "VIO/filter/EKF.h"
#include "VIO/filter/GravityLengthMeasurement.h"
#include "VIO/filter/GyroBiasMeasurement.h"
#include "VIO/common/HRpose.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/filter/PoseMeasurement.h"
#include "VIO/filter/PositionMeasurement.h"
#include "VIO/filter/ProcessNoise.h"
#include "VIO/filter/STATSTATE.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/filter/SlidingWindowManager.h"
#include "VIO/filter/StateManager.h"

namespace VIO {

class FullStereoCameraCalibration;
class IMeasurement;
class ResetState;
class SensorFusionParameters;

// The list a frame's update takes; room for the four pseudo measurements.
typedef AR::Common::SmallVector<IMeasurement*, 8> PseudoMeasurementList;

class EkfManager {
public:
    // Counts of the pseudo-measurement decisions, printed at destruction.
    struct DebugZeroVelUpdates {
        int frames = 0;
        int zeroVelocityUpdates = 0;
        int lowSpeedSkips = 0;
        // Advanced by the tracker for frames it skipped for lack of image motion.
        int updatesSkipped = 0;

        void print() const;
    };

    explicit EkfManager(StateManager& stateManager);
    ~EkfManager();
    EkfManager(const EkfManager&) = delete;
    EkfManager& operator=(const EkfManager&) = delete;

    // Both objects are borrowed.
    void setParameters(const SensorFusionParameters* params, const FullStereoCameraCalibration* calibration);

    // Restarts the filter: only the pose when the reset state holds a good
    // state and pose-only resets are on, else state and covariance anew,
    // gravity-aligned with gravityAlign (an accelerometer reading). True when
    // the filter starts from learnt biases and calibration, its own or saved.
    bool init(int64_t t, ResetState& resetState, const V3& gravityAlign);
    // Restarts at a pose found by the relocaliser, keeping the saved biases,
    // calibration and gravity with their variances when the reset state has them.
    void initFromRelocatedPose(int64_t t, const V3& T, const M3x3& R, ResetState& resetState);
    void setInitialCamMeasurements(const Vec2FVector& points, const DepthEstimateVector& depths,
                                   const Vec2FVector& otherPoints, const M2x2Vector& covariances);
    bool newMeasurementsUpdate(const AR::Common::ArrayView<IMeasurement*>& measurements);
    // Removes the oldest clone unless an in-state feature is anchored to it.
    bool deleteIMUState(InStateFeatureVector& features);
    // One IMU step of dt seconds with the vectors in mGyro and mAccel; force
    // propagates the covariance now and records no history pose. A forced step
    // of zero length propagates the covariance over the time deferred so far.
    void integrateStateAndCovariance(int numClones, SFType dt, const M3x3& gyroNoise, const M3x3& accelNoise,
                                     bool force);
    void setFrameTimestamp(int64_t t) { mStateManager.setFrameTimestamp(t); }
    // The reference of this frame's zero-position pseudo measurement.
    void startFrame() { mFrameStartPosition = mState->getNavStates().Tsb; }

    bool needZeroVelocityUpdate(STATSTATE stat);
    // Appends the pseudo measurements this frame wants; the list's new length.
    int appendPseudoMeasurements(STATSTATE stat, PseudoMeasurementList& list);
    // A frame held as stationary, propagated from the last one: no motion since
    // the frame's start and the mean gyroscope reading over the frame (variance
    // of that mean per axis) as the gyroscope bias. False when the update fails.
    bool updateAtRest(const V3& meanGyro, const V3& varianceOfMean);

    // Index of the history pose nearest in time to half, by bisection over the
    // time-ordered poses; of two equally near neighbours the later one.
    static int midIntervalPoseIndex(const AR::Common::Vector<HRpose>& history, float half);

    EKF& getEKF() { return mEKF; }
    const StateManager& getStateManager() const { return mStateManager; }
    const State& getState() const { return *mState; }
    const DebugZeroVelUpdates& getDebugZeroVelUpdates() const { return mDebugZeroVelUpdates; }
    DebugZeroVelUpdates& getDebugZeroVelUpdates() { return mDebugZeroVelUpdates; }
    const AR::Common::Vector<HRpose>& getPoseHistory() const { return mPoseHistory; }
    int getSkippedCovProps() const { return mSkippedCovProps; }
    float getCovPropDt() const { return mCovPropDt; }
    float getMaxSquaredSpeed() const { return mMaxSquaredSpeed; }
    // The rotation the last covariance step used.
    const M3x3& getLastCovPropRotation() const { return mLastCovPropRsb; }
    const ConstantVelocityMeasurement& getZeroVelocityMeas() const { return mZeroVelocityMeas; }
    const ConstantVelocity1DMeasurement& getZeroVelocity1DMeas() const { return mZeroVelocity1DMeas; }
    const PositionMeasurement& getZeroPositionMeas() const { return mZeroPositionMeas; }
    const GravityLengthMeasurement& getGravityLengthMeas() const { return mGravityLengthMeas; }

    // Set by the tracker when its depth check asks for one 1-D zero-velocity
    // update; cleared when that measurement is appended.
    bool mRequest1DVelocityUpdate;
    // The last update's result; the tracker reads it and sets it back.
    bool mLastUpdateOk;
    // The current IMU step's vectors, written by the IMU store before each step.
    V3 mGyro;
    V3 mAccel;
    // Used by the slice-map tracker for its one pose per frame.
    PoseMeasurement mPoseMeas;

private:
    // The gravity block's variances from a saved covariance diagonal.
    void restoreGravityVariance(const Vn& variances);

    // True when a zero-velocity update is wanted; counts a low-speed skip.
    bool wantZeroVelocityUpdate(STATSTATE stat);

    AR::Common::Vector<HRpose> mPoseHistory;
    int mSkippedCovProps;
    float mCovPropDt;
    // The length of the last non-zero IMU step.
    float mLastStepDt;
    const SensorFusionParameters* mParams;
    StateManager& mStateManager;
    const State* mState;
    EKF mEKF;
    SlidingWindowManager mSlidingWindowManager;
    ProcessNoise mProcessNoise;
    Mnxn mQ;
    NavTransitionMatrix mPhi;
    M3x3 mLastCovPropRsb;
    DebugHelper mDebugHelper;
    ConstantVelocityMeasurement mZeroVelocityMeas;
    ConstantVelocity1DMeasurement mZeroVelocity1DMeas;
    PositionMeasurement mZeroPositionMeas;
    V3 mFrameStartPosition;
    float mMaxSquaredSpeed;
    GravityLengthMeasurement mGravityLengthMeas;
    GyroBiasMeasurement mGyroBiasMeas[3];
    DebugZeroVelUpdates mDebugZeroVelUpdates;
};

}  // namespace VIO

#endif

// The pose at IMU rate between camera frames. A small navigation state of its
// own is propagated by strapdown integration with every sample pair on the IMU
// thread; after each processed frame the filter's state at the frame time is
// taken over on the frame thread, the motion integrated since the frame is
// re-applied in one step, and a position correction that decays while the
// device moves keeps the output free of visible jumps. The zero-velocity
// manager lives here and is fed with every sample.
//
// One mutex serialises the IMU path against the camera-rate take-over, so a
// pose returned by one IMU call lies wholly before or wholly after a take-over.
#ifndef VIO_PROPHIGHRATEPOSE_H
#define VIO_PROPHIGHRATEPOSE_H

#include <cstdint>

#include "AR/Common/Mutex.h"
#include "AR/Common/SensorMeasurement.h"
#include "AR/Common/Vector.h"
#include "VIO/common/HRpose.h"
#include "VIO/filter/STATSTATE.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/filter/ZeroVelManager.h"

namespace VIO {

class SensorFusionParameters;

class PropHighRatePose {
public:
    static constexpr uint32_t IMU_VECTOR_MAX_SIZE = 300;
    // What a vector above the limit is cut to.
    static constexpr uint32_t IMU_VECTOR_CUT_SIZE = 200;

    // The navigation state the tracker hands over from the filter.
    struct HRPStates {
        V3 wBias{0.0f, 0.0f, 0.0f};
        V3 aBias{0.0f, 0.0f, 0.0f};
        V3 Gravity{0.0f, 0.0f, 0.0f};
        M3x3 Ombg{AR::Math::IdentityMatrix(3)};
        M3x3 TaInv{AR::Math::IdentityMatrix(3)};
        M3x3 TgInv{AR::Math::IdentityMatrix(3)};
        // Filter pose and velocity at the frame time shifted by the time offset.
        HRpose BodyPose;
    };

    // A sample and the IMU stationarity verdict when it arrived.
    struct SensorMeasurementWithZVState : AR::Common::SensorMeasurement<float> {
        bool zvState = false;
    };

    // Largest correction lengths over the object's life, printed at destruction.
    struct DebugHRP {
        float maxCorrectionAfterClamping = 0.0f;
        float maxCorrectionBeforeClamping = 0.0f;

        ~DebugHRP();
    };

    typedef AR::Common::Vector<SensorMeasurementWithZVState> SampleVector;

    explicit PropHighRatePose(const SensorFusionParameters& params);
    PropHighRatePose(const PropHighRatePose&) = delete;
    PropHighRatePose& operator=(const PropHighRatePose&) = delete;

    // Back to no pose; the samples stay.
    void resetState();
    // IMU thread: stores the pair, propagates and returns the pose. False for
    // a gyroscope sample older than the last one, and while no camera-rate
    // state has been taken (the samples are stored all the same).
    bool hrpImuUpdate(const AR::Common::SensorMeasurement<float>& gyro,
                      const AR::Common::SensorMeasurement<float>& accel, HRpose& out);
    bool getPose(HRpose& out);
    // Frame thread: takes the filter's state at the frame time over.
    // With takeAtOnce the propagator first drops its own state and correction
    // (as resetState, under the same lock): its output is then curState's pose.
    void addCameraPose(const HRPStates& curState, bool takeAtOnce = false);
    // Passes an image verdict on and returns the resulting feature state.
    STATSTATE updateStationaryState(STATSTATE s);
    STATSTATE stationaryState();
    bool isQuasiStat();

    // Without the lock.
    void gravityAlignPose(HRpose& pose) const;
    void removeOldSensorData();
    void printLog(bool fromVIO, const HRpose& pose, const HRpose& previous) const;

    // Test access; the caller holds no lock on a live object.
    const HRPStates& getNavStates() const { return mNavStates; }
    const V3& getCorrection() const { return mCorrection; }
    const DebugHRP& getDebugHRP() const { return mDebugHRP; }
    const AR::Common::Vector<HRpose>& getPoses() const { return mHRposeVec; }
    const SampleVector& getAccelSamples() const { return mAccelSamples; }
    const SampleVector& getGyroSamples() const { return mGyroSamples; }
    int32_t getImuUpdateCount() const { return mImuUpdateCount; }
    int32_t getEighthUpdateCount() const { return mEighthUpdateCount; }
    bool isInitializedWithCameraPose() const { return mInitializedWithCameraPose; }
    double getLastSensorTimeStamp() const { return mLastSensorTimeStamp; }
    const M3x3& getGravityAlignMatrix() const { return mGravityAlignMatrix; }

private:
    void resetStateNoLock();
    bool getPose_noLock(HRpose& out);
    bool propagateToCurrentIMU();
    // One strapdown step of dT seconds with the pair, on state.
    void oneStepPropagation(double dT, const SensorMeasurementWithZVState& accel,
                            const SensorMeasurementWithZVState& gyro, HRPStates& state);
    void oneStepCorrection(const HRPStates& newVIOPose);
    void eraseOldData(double t);
    void computeHRPtoVIOCorrection(const HRpose& hrpPose, const HRPStates& vioState);
    // The three size limits of the IMU path.
    void limitSizes();

    bool mInitializedWithCameraPose;
    double mLastSensorTimeStamp;
    double mLatestImuTime;
    V3 mCorrection;
    DebugHRP mDebugHRP;
    HRpose mLastCameraPose;
    AR::Common::Vector<HRpose> mHRposeVec;
    HRPStates mNavStates;
    SampleVector mAccelSamples;
    SampleVector mGyroSamples;
    int32_t mImuUpdateCount;
    int32_t mEighthUpdateCount;
    AR::Common::Mutex mMutex;
    const SensorFusionParameters* mParams;
    ZeroVelManager mZeroVelManager;
    M3x3 mGravityAlignMatrix;
};

}  // namespace VIO

#endif

// The IMU path of the high-rate pose: sample storage, strapdown propagation and
// the output pose. The camera-rate take-over is in PropHighRatePoseCorrection.cpp.
#include "VIO/filter/PropHighRatePose.h"

#include <cmath>
#include <mutex>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"

namespace VIO {

namespace {

double seconds(int64_t ns) { return double(ns) * 1e-9; }

V3 values(const AR::Common::SensorMeasurement<float>& m) { return V3(m.data[0], m.data[1], m.data[2]); }

// The assignment through the base reference copies the plain sample; the stationary flag is then
// stored beside it, so a later re-propagation sees the flag as it was when the sample arrived.
PropHighRatePose::SensorMeasurementWithZVState withState(const AR::Common::SensorMeasurement<float>& m, bool z) {
    PropHighRatePose::SensorMeasurementWithZVState out;
    static_cast<AR::Common::SensorMeasurement<float>&>(out) = m;
    out.zvState = z;
    return out;
}

// Above the limit, the newest entries are kept.
template <class V>
void limitSize(V& vector, bool initialized) {
    const uint32_t IMU_VECTOR_MAX_SIZE = PropHighRatePose::IMU_VECTOR_MAX_SIZE;
    if (vector.size() <= IMU_VECTOR_MAX_SIZE) return;
    // Before the first camera pose nothing consumes the samples, so reaching the limit is normal
    // and not reported.
    if (initialized)
        AR_LOG_ERROR("%zu IMU samples since last pose update. Has the camera stopped?", size_t(vector.size()));
    // Cuts down to IMU_VECTOR_CUT_SIZE entries, counted from the back.
    vector.erase(vector.begin(), vector.begin() + (vector.size() - PropHighRatePose::IMU_VECTOR_CUT_SIZE));
    AR_ASSERT(vector.size() <= IMU_VECTOR_MAX_SIZE);
}

}  // namespace

// Reports the largest corrections that computeHRPtoVIOCorrection recorded during the lifetime of
// the object.
PropHighRatePose::DebugHRP::~DebugHRP() {
    AR_LOG_DEBUG("Max HRP correction magnitude before clamping=%.3fm; after clamping %.3fm",
                 double(maxCorrectionBeforeClamping), double(maxCorrectionAfterClamping));
}

// Keeps a pointer to params, which must outlive this object.
PropHighRatePose::PropHighRatePose(const SensorFusionParameters& params)
    : mInitializedWithCameraPose(false),
      mLastSensorTimeStamp(0.0),
      mLatestImuTime(0.0),
      mCorrection(AR::Math::ZeroVector()),
      mImuUpdateCount(0),
      mEighthUpdateCount(0),
      mParams(&params),
      mZeroVelManager(params),
      mGravityAlignMatrix(AR::Math::IdentityMatrix(3)) {
    std::lock_guard<AR::Common::Mutex> lock(mMutex);
    resetStateNoLock();
}

// The caller holds mMutex. IMU samples, the update counters and the gravity alignment survive the
// reset, so the next camera state can still be carried forward over the samples already received.
void PropHighRatePose::resetStateNoLock() {
    mHRposeVec.clear();
    mInitializedWithCameraPose = false;
    mLastSensorTimeStamp = 0.0;
    mLatestImuTime = 0.0;
    mCorrection = V3(0.0f, 0.0f, 0.0f);
    mNavStates = HRPStates();
}

void PropHighRatePose::resetState() {
    std::lock_guard<AR::Common::Mutex> lock(mMutex);
    resetStateNoLock();
}

// Takes one gyro and accelerometer pair, advances the pose to it and returns the corrected pose in
// out. The result is false, with out untouched, until the first camera state has arrived, and also
// when the gyro sample is older than the last one stored.
bool PropHighRatePose::hrpImuUpdate(const AR::Common::SensorMeasurement<float>& gyro,
                                    const AR::Common::SensorMeasurement<float>& accel, HRpose& out) {
    std::lock_guard<AR::Common::Mutex> lock(mMutex);
    mZeroVelManager.addIMU(gyro, accel);
    // The detector must see the new pair first, because the flag is stored with both samples.
    const bool z = mZeroVelManager.isStationaryHRP();
    const double tg = seconds(gyro.timestamp);
    if (tg > mLatestImuTime) mLatestImuTime = tg;

    if (!mGyroSamples.empty() && gyro.timestamp < mGyroSamples.back().timestamp) {
        AR_LOG_ERROR("Gyro timestamps decreasing: reject sample. Previous time %.4fs, new sample time %.4fs",
                     seconds(mGyroSamples.back().timestamp), tg);
        // Leaves before the accelerometer sample is stored and before any propagation. An
        // accelerometer sample that is too old is only dropped itself, and the step then uses the
        // last one kept.
        return false;
    }
    // A repeated timestamp is not stored twice, which keeps the times in the vector strictly
    // increasing. Re-propagation in oneStepCorrection depends on this order.
    if (mGyroSamples.empty() || gyro.timestamp != mGyroSamples.back().timestamp) {
        mGyroSamples.push_back(withState(gyro, z));
    }
    if (!mAccelSamples.empty() && accel.timestamp < mAccelSamples.back().timestamp) {
        AR_LOG_ERROR("Accel timestamps decreasing: reject sample. Previous time %.4fs, new sample time %.4fs",
                     seconds(mAccelSamples.back().timestamp), seconds(accel.timestamp));
    } else if (mAccelSamples.empty() || accel.timestamp != mAccelSamples.back().timestamp) {
        mAccelSamples.push_back(withState(accel, z));
    }
    propagateToCurrentIMU();
    limitSizes();
    // No pose before the first camera-rate state: nothing new to report.
    return getPose_noLock(out);
}

void PropHighRatePose::limitSizes() {
    limitSize(mAccelSamples, mInitializedWithCameraPose);
    limitSize(mGyroSamples, mInitializedWithCameraPose);
    limitSize(mHRposeVec, mInitializedWithCameraPose);
}

void PropHighRatePose::removeOldSensorData() { limitSizes(); }

// Advances mNavStates to the newest gyro time with the newest sample of each stream and appends
// the result to mHRposeVec. The caller holds the lock. Poses are recorded only after
// initialization, so a non-empty mHRposeVec implies that a camera state has been taken.
bool PropHighRatePose::propagateToCurrentIMU() {
    ++mImuUpdateCount;
    if (!mInitializedWithCameraPose) return false;
    if (!mAccelSamples.empty() && !mGyroSamples.empty() && mLatestImuTime > mLastSensorTimeStamp) {
        // Without an earlier propagation time there is no interval to integrate, and a dT of zero
        // leaves the state unchanged.
        const double dT = mLastSensorTimeStamp > 0.0 ? mLatestImuTime - mLastSensorTimeStamp : 0.0;
        AR_ASSERT(dT >= 0);
        mLastSensorTimeStamp = mLatestImuTime;
        oneStepPropagation(dT, mAccelSamples.back(), mGyroSamples.back(), mNavStates);
        if ((mImuUpdateCount & 7) == 0) ++mEighthUpdateCount;
    }
    mNavStates.BodyPose.timeStamp = mLastSensorTimeStamp;
    mHRposeVec.push_back(mNavStates.BodyPose);
    AR_ASSERT(AR::Math::isGoodVector(mNavStates.BodyPose.Tsb) && "propagateToCurrentIMU");
    return true;
}

// Integrates one pair of samples over dT seconds into state, which is both input and output. It is
// used for live samples and again by oneStepCorrection when a camera state is carried forward. A
// dT of zero changes nothing.
void PropHighRatePose::oneStepPropagation(double dT, const SensorMeasurementWithZVState& accel,
                                          const SensorMeasurementWithZVState& gyro, HRPStates& state) {
    AR_ASSERT(dT >= 0);
    if (dT <= 0.0) return;
    // Three conditions have to agree: the flags of both samples and the verdict from the feature
    // tracks. Only then is the velocity zeroed and the position held; the rotation is integrated
    // in either case.
    const bool stationary =
        accel.zvState && gyro.zvState && mZeroVelManager.stationaryStateFromFeatures() == STATSTATE::EXACTLY_STATIONARY;
    HRpose& pose = state.BodyPose;
    // The bias is removed from the raw reading before the calibration matrices map it to the body
    // frame.
    const V3 w = state.Ombg * state.TgInv * (values(gyro) - state.wBias);
    const V3 theta(float(double(w.getItem(0)) * dT), float(double(w.getItem(1)) * dT),
                   float(double(w.getItem(2)) * dT));
    pose.Rsb = pose.Rsb * rodriguesRotation(theta);
    if (stationary) {
        pose.Vsb = V3(0.0f, 0.0f, 0.0f);
    } else {
        // Uses the rotation already advanced by this step, so the order of the two updates
        // matters.
        const M3x3 M = pose.Rsb * state.TaInv;
        const V3 f = values(accel) - state.aBias;
        // The accelerometer measures specific force, so gravity is added back: at rest, a reading
        // of +9.8 upwards and gravity of -9.8 cancel to zero.
        const V3 a = state.Gravity + M * f;
        for (size_t k = 0; k < 3; ++k) {
            const double v = pose.Vsb.getItem(k);
            double specificForce = 0.0;
            for (size_t j = 0; j < 3; ++j) specificForce += double(M.getItem(k, j)) * dT * double(f.getItem(j));
            // Position uses the velocity from before the step: v = 1, a = 2 and dT = 0.01 give
            // 0.01 + 0.0001 = 0.0101. The sums run in double because such small increments would
            // lose digits in float.
            pose.Tsb.getItem(k) = float(double(pose.Tsb.getItem(k)) + v * dT + 0.5 * double(a.getItem(k)) * dT * dT);
            pose.Vsb.getItem(k) = float(v + double(state.Gravity.getItem(k)) * dT + specificForce);
        }
    }
    AR_ASSERT(AR::Math::isGoodVector(state.BodyPose.Tsb));
}

// The caller holds the lock. The correction is taken off a copy, so mNavStates stays at the
// filter's position while the reported pose is free of the jumps that mCorrection absorbs.
bool PropHighRatePose::getPose_noLock(HRpose& poseToReturn) {
    if (!mInitializedWithCameraPose) return false;
    AR_ASSERT(AR::Math::isGoodVector(mNavStates.BodyPose.Tsb));
    poseToReturn = mNavStates.BodyPose;
    // mCorrection is measured in the unaligned frame, so it has to be subtracted before the
    // gravity alignment rotates the position.
    poseToReturn.Tsb = poseToReturn.Tsb - mCorrection;
    if (mParams->Autocal.estimateGravity) {
        poseToReturn.Tsb = mGravityAlignMatrix * poseToReturn.Tsb;
        poseToReturn.Rsb = mGravityAlignMatrix * poseToReturn.Rsb;
    }
    AR_ASSERT(AR::Math::isGoodVector(poseToReturn.Tsb));
    return true;
}

bool PropHighRatePose::getPose(HRpose& out) {
    std::lock_guard<AR::Common::Mutex> lock(mMutex);
    return getPose_noLock(out);
}

// Returns the state the manager holds after the update, which callers should use in place of s.
STATSTATE PropHighRatePose::updateStationaryState(STATSTATE s) {
    std::lock_guard<AR::Common::Mutex> lock(mMutex);
    mZeroVelManager.updateStationaryStateFromFeatureTracks(s);
    return mZeroVelManager.stationaryStateFromFeatures();
}

STATSTATE PropHighRatePose::stationaryState() {
    std::lock_guard<AR::Common::Mutex> lock(mMutex);
    return mZeroVelManager.stationaryStateFromFeatures();
}

bool PropHighRatePose::isQuasiStat() {
    std::lock_guard<AR::Common::Mutex> lock(mMutex);
    return mZeroVelManager.isQuasiStat();
}

// Applies the alignment regardless of estimateGravity, unlike getPose_noLock, and takes no lock
// itself.
void PropHighRatePose::gravityAlignPose(HRpose& pose) const {
    pose.Tsb = mGravityAlignMatrix * pose.Tsb;
    pose.Rsb = mGravityAlignMatrix * pose.Rsb;
}

void PropHighRatePose::printLog(bool fromVIO, const HRpose& pose, const HRpose& previous) const {
    // The time difference is a divisor, so the two poses need different timestamps.
    const double dt = pose.timeStamp - previous.timeStamp;
    V3 v;
    for (size_t k = 0; k < 3; ++k) {
        v.getItem(k) = float((double(pose.Tsb.getItem(k)) - double(previous.Tsb.getItem(k))) / dt);
    }
    AR_LOG_DEBUG(
        "POSE-%s %.4f Pos %.4f %.4f %.4f Vel %.4f %.4f %.4f Speed %.4f Vel-num %.4f %.4f %.4f Speed-num %.4f "
        "correction %.4f %.4f %.4f",
        fromVIO ? "VIO" : "HRP", pose.timeStamp, double(pose.Tsb.getItem(0)), double(pose.Tsb.getItem(1)),
        double(pose.Tsb.getItem(2)), double(pose.Vsb.getItem(0)), double(pose.Vsb.getItem(1)),
        double(pose.Vsb.getItem(2)), double(AR::Math::norm(pose.Vsb)), double(v.getItem(0)), double(v.getItem(1)),
        double(v.getItem(2)), double(AR::Math::norm(v)), double(mCorrection.getItem(0)), double(mCorrection.getItem(1)),
        double(mCorrection.getItem(2)));
}

}  // namespace VIO

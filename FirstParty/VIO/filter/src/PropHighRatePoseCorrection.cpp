// The camera-rate take-over of the high-rate pose: the filter's state replaces
// the propagated one, is carried to the oldest kept pose, the propagated motion
// since then is re-applied in one step, and the output correction is updated.
#include <cmath>
#include <mutex>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/Quaternion.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/filter/PropHighRatePose.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

namespace {

double seconds(int64_t ns) { return double(ns) * 1e-9; }

// Exact comparison on purpose: the slightest change in the gravity estimate counts as a new value.
// A NaN component also compares as different.
bool sameVector(const V3& a, const V3& b) {
    for (size_t k = 0; k < 3; ++k) {
        if (!(a.getItem(k) == b.getItem(k))) return false;
    }
    return true;
}

// Rows of R^T * x, in double.
void transposedTimes(const M3x3& R, const double x[3], double out[3]) {
    for (size_t i = 0; i < 3; ++i) {
        out[i] = 0.0;
        for (size_t k = 0; k < 3; ++k) out[i] += double(R.getItem(k, i)) * x[k];
    }
}

}  // namespace

// Entry point for a new filter state. With takeAtOnce the propagated pose, its history and the
// correction are dropped first, so the filter state is adopted without smoothing; otherwise the
// difference goes through computeHRPtoVIOCorrection.
void PropHighRatePose::addCameraPose(const HRPStates& curState, bool takeAtOnce) {
    std::lock_guard<AR::Common::Mutex> lock(mMutex);
    if (takeAtOnce) resetStateNoLock();
    AR_ASSERT(AR::Math::sqrLength(curState.Gravity) > 0);
    // Has to be checked before oneStepCorrection, which overwrites mNavStates together with its
    // gravity.
    if (!sameVector(curState.Gravity, mNavStates.Gravity)) {
        mGravityAlignMatrix = VIO::getGravityAlignMatrix(curState.Gravity);
    }
    mLastCameraPose = curState.BodyPose;
    oneStepCorrection(curState);
    AR_ASSERT(mInitializedWithCameraPose);
    AR_ASSERT(curState.Gravity == mNavStates.Gravity);
    if (mImuUpdateCount % 800 == 0 && AR::Common::Logger::getInstance().getLevel() > 3) {
        const HRpose& p = curState.BodyPose;
        const AR::Math::Quaternion<float> q = AR::Math::quaternionFromRotation(p.Rsb);
        AR_LOG_INFO("HR pose new camera: %.9e %.9e %.9e %.9e %.9e %.9e %.9e %.9e %d %.9e %d %.9e", p.timeStamp,
                    double(p.Tsb.getItem(0)), double(p.Tsb.getItem(1)), double(p.Tsb.getItem(2)), double(q.getItem(0)),
                    double(q.getItem(1)), double(q.getItem(2)), double(q.getItem(3)), mEighthUpdateCount, 0.0, 0, 0.0);
    }
}

// Drops everything the filter state at time t already accounts for. For t = 1.000, samples at
// 0.995 and 1.000 go and 1.005 stays, while a recorded pose at exactly 1.000 is kept, since it can
// serve as the starting point for re-applying motion.
void PropHighRatePose::eraseOldData(double t) {
    const auto eraseSamples = [t](SampleVector& samples) {
        uint32_t k = 0;
        while (k < samples.size() && seconds(samples[k].timestamp) <= t) ++k;
        if (k > 0) samples.erase(samples.begin(), samples.begin() + k);
    };
    eraseSamples(mGyroSamples);
    eraseSamples(mAccelSamples);
    uint32_t k = 0;
    while (k < mHRposeVec.size() && mHRposeVec[k].timeStamp < t) ++k;
    if (k > 0) mHRposeVec.erase(mHRposeVec.begin(), mHRposeVec.begin() + k);
    // Without samples from both streams the filter state cannot be carried to the first kept pose,
    // so the poses are of no use.
    if (mGyroSamples.empty() || mAccelSamples.empty()) mHRposeVec.clear();
}

// Replaces the propagated state with the filter's and brings it to the present. Samples cover the
// short stretch up to the first kept pose; the rest is taken from the difference between the first
// and last kept poses, which avoids integrating every sample again. The caller holds the lock.
void PropHighRatePose::oneStepCorrection(const HRPStates& newVIOPose) {
    eraseOldData(newVIOPose.BodyPose.timeStamp);
    // Saved before mNavStates is overwritten, because the correction is computed from the jump
    // between the two.
    const HRpose oldPose = mNavStates.BodyPose;
    AR_ASSERT(AR::Math::isGoodVector(newVIOPose.BodyPose.Tsb));
    mNavStates = newVIOPose;
    HRpose& body = mNavStates.BodyPose;

    if (!mHRposeVec.empty() && mZeroVelManager.stationaryStateFromFeatures() == STATSTATE::EXACTLY_STATIONARY &&
        AR::Math::sqrLength(mHRposeVec.front().Vsb) > 0.0f) {
        // The device stands still, but the kept history began with a nonzero velocity. Either the
        // history is discarded and the samples are integrated anew, or the state takes over the
        // rotation and time of the first kept pose with zero velocity, which leaves no gap to
        // integrate.
        if (!mParams->Pseudomeasurements.useZeroVelocityUpdate) {
            mHRposeVec.clear();
        } else {
            body.Rsb = mHRposeVec.front().Rsb;
            body.Vsb = V3(0.0f, 0.0f, 0.0f);
            body.timeStamp = mHRposeVec.front().timeStamp;
        }
    }

    double tEnd = 0.0;
    // With no kept poses, as with the first camera state, integration runs up to the newest sample
    // instead.
    if (!mHRposeVec.empty()) {
        tEnd = mHRposeVec.front().timeStamp;
    } else if (!mAccelSamples.empty() && !mGyroSamples.empty()) {
        tEnd = std::max(seconds(mAccelSamples.back().timestamp), seconds(mGyroSamples.back().timestamp));
    }

    // From the frame time to the oldest kept pose, sample by sample.
    double t = body.timeStamp;
    if (!mAccelSamples.empty() && !mGyroSamples.empty() && tEnd > t) {
        uint32_t a = 0;
        uint32_t g = 0;
        const uint32_t accelCount = mAccelSamples.size();
        const uint32_t gyroCount = mGyroSamples.size();
        // Each step ends at the earlier of the two current samples, and that stream then advances;
        // on a tie it is the accelerometer. When the advancing stream has no further sample, the
        // step extends to tEnd. From t = 1.000 with accelerometer times 1.004 and 1.009, gyro
        // times 1.005 and 1.010 and tEnd = 1.010, the steps end at 1.004, 1.005 and 1.010.
        while (true) {
            const SensorMeasurementWithZVState& A = mAccelSamples[a];
            const SensorMeasurementWithZVState& G = mGyroSamples[g];
            const bool gyroAdvances = A.timestamp > G.timestamp;
            const bool lastStep = gyroAdvances ? g + 1 >= gyroCount : a + 1 >= accelCount;
            const double tNext = lastStep ? tEnd : std::min(seconds(A.timestamp), seconds(G.timestamp));
            // After a tie the other stream still holds the same timestamp, which gives a step of
            // length zero that oneStepPropagation ignores.
            oneStepPropagation(tNext - t, A, G, mNavStates);
            t = tNext;
            if (!(tEnd > t)) break;
            if (gyroAdvances) {
                ++g;
            } else {
                ++a;
            }
            if (a >= accelCount || g >= gyroCount) break;
        }
    }
    // The old propagation time is needed below to know how much motion the kept poses span.
    const double prevLatest = mLastSensorTimeStamp;
    mLastSensorTimeStamp = t;

    // There is no recorded motion to re-apply. This is also the only place that sets the
    // initialized flag, and mCorrection is left as it stands.
    if (mHRposeVec.empty()) {
        body.timeStamp = t;
        mInitializedWithCameraPose = true;
        return;
    }

    const HRpose F = mHRposeVec.front();
    const HRpose B = mHRposeVec.back();
    const double DT = prevLatest - F.timeStamp;
    // The state should now have reached the time of the first kept pose; a gap of 2 ms or more is
    // logged, and processing goes on.
    if (prevLatest != 0.0) {
        if (!(DT == 0 || AR::Math::fabs(mLastSensorTimeStamp - F.timeStamp) < 0.002)) {
            AR::Common::logError("DT==0 || AR::Math::fabs(mLastSensorTimeStamp - mHRposeVec.front().timeStamp) < 0.002",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
    }
    if (DT > 0.0) {
        // The propagated motion from F to B, expressed in F's frame, then
        // applied from the re-propagated state.
        const V3& g = mNavStates.Gravity;
        const M3x3 R = body.Rsb;
        const V3 P = body.Tsb;
        const V3 V = body.Vsb;
        const M3x3 dRraw = F.Rsb.T() * B.Rsb;
        const M3x3 dR = AR::Math::rotationFromQuaternion(AR::Math::quaternionFromRotation(dRraw));
        double dv[3], dp[3];
        for (size_t k = 0; k < 3; ++k) {
            const double gk = g.getItem(k);
            // Gravity and the starting velocity are taken out, since they do not turn with the
            // body or belong to the old state. Without gravity, if F moves at 1 m/s and B lies 0.1
            // m further after 0.1 s, dp is 0; a new state at 0.5 m/s is then carried 0.05 m.
            dv[k] = (double(B.Vsb.getItem(k)) - double(F.Vsb.getItem(k))) - gk * DT;
            dp[k] = (double(B.Tsb.getItem(k)) - double(F.Tsb.getItem(k))) - double(F.Vsb.getItem(k)) * DT -
                    0.5 * gk * DT * DT;
        }
        double dV[3], dP[3];
        transposedTimes(F.Rsb, dv, dV);
        transposedTimes(F.Rsb, dp, dP);
        for (size_t k = 0; k < 3; ++k) {
            double RdP = 0.0, RdV = 0.0;
            for (size_t j = 0; j < 3; ++j) {
                RdP += double(R.getItem(k, j)) * dP[j];
                RdV += double(R.getItem(k, j)) * dV[j];
            }
            const double gk = g.getItem(k);
            // Puts the removed terms back with the new velocity and rotation. If the new state
            // equals F, the result is B again, up to rounding.
            body.Tsb.getItem(k) = float(double(P.getItem(k)) + double(V.getItem(k)) * DT + 0.5 * gk * DT * DT + RdP);
            body.Vsb.getItem(k) = float(double(V.getItem(k)) + gk * DT + RdV);
        }
        body.Rsb = R * dR;
        // Brings the time back to the last propagated sample, so the next IMU step covers only
        // what is new.
        mLastSensorTimeStamp += DT;
        AR_LOG_VERBOSE("HR pose corrected: %.9e %.9e %.9e %.9e %.9e", mLastSensorTimeStamp, double(body.Tsb.getItem(0)),
                       double(body.Tsb.getItem(1)), double(body.Tsb.getItem(2)), DT);
        AR_ASSERT(AR::Math::isGoodVector(mNavStates.BodyPose.Tsb));
        AR_ASSERT(AR::Math::isGoodVector(mNavStates.BodyPose.Vsb));
    }
    // The old poses belong to the replaced trajectory. The corrected pose becomes the sole entry
    // and the start of the motion that the next camera state re-applies; its time must be set
    // before it is copied.
    mHRposeVec.clear();
    body.timeStamp = mLastSensorTimeStamp;
    mHRposeVec.push_back(body);

    if (mParams->HRP.correctionEnabled &&
        mZeroVelManager.stationaryStateFromFeatures() != STATSTATE::EXACTLY_STATIONARY) {
        computeHRPtoVIOCorrection(oldPose, newVIOPose);
    }
}

// Distributes the position jump d between the reported pose and mCorrection. Since the output is
// the position minus mCorrection, whatever part of d is added to the correction stays invisible.
void PropHighRatePose::computeHRPtoVIOCorrection(const HRpose& hrpPose, const HRPStates& vioState) {
    const SensorFusionParameters::HRPParams& p = mParams->HRP;
    V3& c = mCorrection;
    V3 d = mNavStates.BodyPose.Tsb - hrpPose.Tsb;
    const float speed = mZeroVelManager.stationaryStateFromFeatures() == STATSTATE::EXACTLY_STATIONARY
                            ? 0.0f
                            : AR::Math::norm(hrpPose.Vsb);
    // The visible jump may grow with speed and with the time from the camera frame to the current
    // pose; at zero speed it is zero.
    const float allowed =
        p.maxJumpRelToSpeed * speed * float(mNavStates.BodyPose.timeStamp - vioState.BodyPose.timeStamp);

    // A discrepancy against the standing correction first shortens it.
    const float correctionLength = AR::Math::norm(c);
    if (AR::Math::dot(d, c) < 0.0f && correctionLength > 0.0f) {
        const V3 u = c / correctionLength;
        const float lengthToStepBack = AR::Math::dot(d, u);
        if (!(lengthToStepBack <= 0))
            AR::Common::logError("lengthToStepBack<=0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        // The dot product is negative here, and the limit keeps the correction from reversing.
        // With a correction of 0.05 and d = -0.02 along it, 0.03 remains and d becomes 0; with d =
        // -0.08 the correction vanishes and d keeps -0.03.
        const float s = std::max(lengthToStepBack, -correctionLength);
        const float jumpLength = AR::Math::norm(d);
        c = c + u * s;
        AR_ASSERT(AR::Math::norm(mCorrection) <= correctionLength);
        d = d - u * s;
        const float newStepLength = AR::Math::norm(d);
        AR_ASSERT(jumpLength + 1e-5 >= newStepLength);
    }

    const float jump = AR::Math::norm(d);
    // Only the excess is hidden: a jump of 0.05 with 0.02 allowed adds 0.03 to the correction, and
    // the output moves by 0.02.
    if (jump > allowed) {
        c = c + d * ((jump - allowed) / jump);
    } else if (speed > p.minSpeedForCorrectionReduction && AR::Math::norm(c) > 0.0f) {
        const float length = AR::Math::norm(c);
        // The unused allowance pays back part of the correction. A length of 0.03, a rate of 0.5,
        // 0.02 allowed and a jump of 0.01 give 0.03 - 0.5 * 0.01 = 0.025.
        const float L = length - p.speedCorrectionRate * (allowed - jump);
        c = L <= 0.0f ? V3(0.0f, 0.0f, 0.0f) : c * (L / length);
    }
    const float before = AR::Math::norm(c);
    if (before > mDebugHRP.maxCorrectionBeforeClamping) mDebugHRP.maxCorrectionBeforeClamping = before;

    const float Lmax = p.maxCorrectionLength;
    float clamped = before;
    if (before > Lmax) {
        const float distance = AR::Math::norm(mNavStates.BodyPose.Tsb);
        // This condition only decides whether a warning is written; the correction is shortened to
        // Lmax either way, and the part cut off becomes visible in the output.
        if (speed < Lmax && distance < 100.0f * Lmax) {
            AR_LOG_WARNING(
                "HRP correction length %.3fm: Dist from origin %.3fm Speed %.3fm/s. Preventing any further "
                "growth.",
                double(before), double(distance), double(speed));
        }
        c = c * (Lmax / before);
        clamped = Lmax;
    }
    // Applied on every call, so a standing correction fades even without new jumps when the factor
    // lies between 0 and 1.
    c = c * (1.0f - p.factorToPreventCorrectionGrowth);
    if (clamped > 0.0f) {
        // Changes the propagated state itself, so later IMU steps integrate it. As the correction
        // is at most Lmax long here, the added velocity is limited to about speed times the gain.
        mNavStates.BodyPose.Vsb = mNavStates.BodyPose.Vsb + c * (speed * p.velocityFeedbackGain / Lmax);
    }
    if (clamped > mDebugHRP.maxCorrectionAfterClamping) mDebugHRP.maxCorrectionAfterClamping = clamped;
}

}  // namespace VIO

/*
 * Buffers gyro and accelerometer samples from the IMU thread and steps the filter through them up
 * to each camera frame. storeSensorData fills the pending stores under mMutex; handOver moves them
 * to mGyroMeas and mAccelMeas, which the frame thread reads without the lock. predict merges both
 * streams by time, steps from sample to sample and then to the frame, and erases what it used.
 * Frame times are shifted by delta before they are compared with sample times.
 * mLastIntegrationTime carries the time reached from frame to frame, with 0 meaning none yet.
 */
#include "VIO/filter/SensorProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/filter/EkfManager.h"
#include "VIO/filter/ResetState.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

namespace {

// The summary line of the time-stamp check is written every N calls in the process.
uint32_t g_summaryCalls = 0;

double seconds(int64_t ns) { return double(ns) * 1e-9; }

V3 values(const SensorMeasurement& m) { return V3(m.data[0], m.data[1], m.data[2]); }

M3x3 covariance(const SensorMeasurement& m) {
    return M3x3(m.meas_noise_cov[0], m.meas_noise_cov[1], m.meas_noise_cov[2], m.meas_noise_cov[3], m.meas_noise_cov[4],
                m.meas_noise_cov[5], m.meas_noise_cov[6], m.meas_noise_cov[7], m.meas_noise_cov[8]);
}

// The whole matrix is cleared first so that no off-diagonal term of the incoming sample remains;
// indices 0, 4 and 8 are the diagonal.
void setDiagonal(SensorMeasurement& m, float x, float y, float z) {
    for (float& c : m.meas_noise_cov) c = 0.0f;
    m.meas_noise_cov[0] = x;
    m.meas_noise_cov[4] = y;
    m.meas_noise_cov[8] = z;
}

float largestAbs(const V3& v) {
    float m = 0.0f;
    for (size_t k = 0; k < 3; ++k) m = std::max(m, std::fabs(v.getItem(k)));
    return m;
}

// The sample just before the first one (from the second) at or after t; the
// last one when there is none.
uint32_t alignedStart(const SensorMeasurementVector& samples, int64_t t) {
    // Needs a non-empty vector, since size() - 1 would wrap at 0; predict calls it for two or more
    // samples. With samples at 10, 20 and 30 and t = 25, k = 2 is the first at or after t, so the
    // result is 1, the sample at 20.
    for (uint32_t k = 1; k < samples.size(); ++k) {
        if (samples[k].timestamp >= t) return k - 1;
    }
    return samples.size() - 1;
}

// The first of the count samples nearest the time t (seconds).
uint32_t nearestSample(const SensorMeasurementVector& samples, uint32_t count, double t) {
    uint32_t best = 0;
    for (uint32_t k = 1; k < count; ++k) {
        if (std::fabs(seconds(samples[k].timestamp) - t) < std::fabs(seconds(samples[best].timestamp) - t)) best = k;
    }
    return best;
}

}  // namespace

// The first count samples' mean and the variance of that mean per axis.
SensorProcessor::SampleMean meanOf(const SensorMeasurementVector& samples, uint32_t count) {
    double sum[3] = {0.0, 0.0, 0.0}, noise[3] = {0.0, 0.0, 0.0};
    // count may be larger than the store. When nothing is left to average, the result has count 0
    // and keeps the default mean and variance.
    const uint32_t n = std::min(count, uint32_t(samples.size()));
    for (uint32_t k = 0; k < n; ++k) {
        for (int a = 0; a < 3; ++a) {
            sum[a] += double(samples[k].data[a]);
            noise[a] += double(samples[k].meas_noise_cov[4 * a]);
        }
    }
    SensorProcessor::SampleMean m;
    m.count = int(n);
    for (int a = 0; a < 3 && n > 0; ++a) {
        m.mean.getItem(size_t(a)) = float(sum[a] / n);
        // The summed variances are divided by n squared, which holds for independent samples: four
        // with variance 0.04 give 0.16 / 16 = 0.01.
        m.varianceOfMean.getItem(size_t(a)) = float(noise[a] / (double(n) * n));
    }
    return m;
}

void eraseEarlierSensorMeas(SensorMeasurementVector& samples, int64_t t) {
    // Relies on samples in time order, because the scan stops at the first one at or after t. A
    // sample exactly at t is kept.
    uint32_t k = 0;
    while (k < samples.size() && samples[k].timestamp < t) ++k;
    if (k > 0) samples.erase(samples.begin(), samples.begin() + k);
}

void resizeSensorMeasurements(SensorMeasurementVector& imuMeas) {
    const uint32_t RESIZE_TO_LENGTH = SensorProcessor::RESIZE_TO_LENGTH;
    // Bounds the store when no frame collects the samples. The cut goes down to RESIZE_TO_LENGTH
    // and takes the oldest samples, so the most recent motion is what remains.
    if (imuMeas.size() <= SensorProcessor::MAX_PENDING_LENGTH) return;
    AR_LOG_WARNING("Truncating IMU vector size from %zu to %zu (are camera frames being dropped?)",
                   size_t(imuMeas.size()), size_t(RESIZE_TO_LENGTH));
    imuMeas.erase(imuMeas.begin(), imuMeas.begin() + (imuMeas.size() - RESIZE_TO_LENGTH));
    AR_ASSERT(imuMeas.size() == RESIZE_TO_LENGTH);
}

// Running mean and sample variance without keeping the values (Welford's method). delta is taken
// from the old mean and lastResidual from the new one; their product is the growth of the sum of
// squares. For 4, 6 and 8 the mean goes 4, 5, 6 and the variance 0, 2, 4.
void SensorProcessor::DtStats::update(float x) {
    const uint32_t n = count;
    count = n + 1;
    // Starts over at the first value, and again shortly before the 32-bit count would wrap to 0.
    if (n == 0 || n == 4294967294u) {
        count = 1;
        mean = x;
        variance = 0.0f;
        lastResidual = 0.0f;
        return;
    }
    const float delta = x - mean;
    mean += delta / float(n + 1);
    lastResidual = x - mean;
    variance = (variance * float(n - 1) + delta * lastResidual) / float(n);
}

SensorProcessor::SensorProcessor()
    : mAccelForGravity(AR::Math::ZeroVector()),
      mLastIntegrationTime(0.0),
      mAccelNoiseBoostCount(0),
      mMaxAccelGap(0.0),
      mMaxGyroGap(0.0),
      mMaxCameraGap(0.0),
      mLastAlignedCameraTime(0.0),
      mMaxAccelGapCopy(0.0),
      mMaxGyroGapCopy(0.0),
      mCovDampingFactor(1.0f),
      mImuGap(false) {}

void SensorProcessor::resetSummaryCounterForTesting() { g_summaryCalls = 0; }

// ---- IMU thread ----

void SensorProcessor::storeSensorData(const SensorFusionParameters* params, const EkfManager& ekf,
                                      const SensorMeasurement& gyro, const SensorMeasurement& accel) {
    // The two store methods do not lock, so the lock is taken once for the pair. A hand-over
    // therefore sees both samples of a call or neither.
    std::lock_guard<AR::Common::Mutex> lock(mMutex);
    storeGyroMeasurement(params, ekf, gyro);
    storeAccelMeasurement(params, ekf, accel);
}

void SensorProcessor::storeGyroMeasurement(const SensorFusionParameters* params, const EkfManager&,
                                           SensorMeasurement gyroMeasurement) {
    // A zero time stamp or a wrong type is logged, and the sample is stored all the same.
    if (!(gyroMeasurement.timestamp != 0))
        AR::Common::logError("gyroMeasurement.timeStamp != 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!(gyroMeasurement.type == AR::Common::SENSOR_GYRO))
        AR::Common::logError("gyroMeasurement.type == AR::Common::SENSOR_GYRO", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    const SensorFusionParameters::ProcessnoiseParams& q = params->Processnoise;
    const float d = getCovDampingFactor();
    // The configured noise replaces the incoming covariance. This has to come before the range
    // check, which overrides single axes.
    setDiagonal(gyroMeasurement, d * q.varGyroNoise.getItem(0), d * q.varGyroNoise.getItem(1),
                d * q.varGyroNoise.getItem(2));
    const float range = q.gyroMeasurementRange;
    for (int k = 0; k < 3; ++k) {
        if (std::fabs(gyroMeasurement.data[k]) >= range) {
            // An axis at its range limit says little about the true rate, so its variance becomes
            // the square of the range, for example 100 for a range of 10. The other axes keep
            // their normal noise.
            gyroMeasurement.meas_noise_cov[4 * k] = range * range;
            AR_LOG_ERROR("Gyro measurement range exceeded: %f > %f", double(gyroMeasurement.data[k]), double(range));
        }
    }
    // The gap is measured between samples pending together; the first one after a hand-over has no
    // predecessor here.
    if (!mPendingGyro.empty()) {
        mMaxGyroGap = std::max(mMaxGyroGap, seconds(gyroMeasurement.timestamp - mPendingGyro.back().timestamp));
    }
    mPendingGyro.push_back(gyroMeasurement);
    resizeSensorMeasurements(mPendingGyro);
}

void SensorProcessor::storeAccelMeasurement(const SensorFusionParameters* params, const EkfManager&,
                                            SensorMeasurement accelMeasurement) {
    if (!(accelMeasurement.timestamp != 0))
        AR::Common::logError("accelMeasurement.timeStamp != 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!(accelMeasurement.type == AR::Common::SENSOR_ACCELEROMETER))
        AR::Common::logError("accelMeasurement.type == AR::Common::SENSOR_ACCELEROMETER", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    const SensorFusionParameters::ProcessnoiseParams& q = params->Processnoise;
    const float d = getCovDampingFactor();
    // Counts down one per sample after a jump. If accelBandwidthNumSamples is 5, the next four
    // samples see c = 5, 4, 3 and 2 and get the raised noise; at c = 1 the other branch returns to
    // damped noise. That branch also sets the count to 0, so it does not drift below zero.
    const int32_t c = mAccelNoiseBoostCount--;
    if (c > 1) {
        const float f = float(q.accelBandwidthFactor);
        setDiagonal(accelMeasurement, q.varAccelNoise.getItem(0) * f, q.varAccelNoise.getItem(1) * f,
                    q.varAccelNoise.getItem(2) * f);
    } else {
        mAccelNoiseBoostCount = 0;
        setDiagonal(accelMeasurement, q.varAccelNoise.getItem(0) * d, q.varAccelNoise.getItem(1) * d,
                    q.varAccelNoise.getItem(2) * d);
    }
    if (!mPendingAccel.empty()) {
        const SensorMeasurement& last = mPendingAccel.back();
        float m = 0.0f;
        for (int k = 0; k < 3; ++k) m = std::max(m, std::fabs(last.data[k] - accelMeasurement.data[k]));
        // m is the largest change on one axis since the previous pending sample: from (0, 0, 9.8)
        // to (0, 3, 9) it is 3. This sample's noise was chosen above, so the raised noise begins
        // with the next one. A further jump restarts the count.
        if (m >= float(q.accelBandwidthJump)) {
            mAccelNoiseBoostCount = q.accelBandwidthNumSamples;
            AR_LOG_ERROR("Exceeded accel bandwidth, increasing accel measurement noise for %d frames!",
                         mAccelNoiseBoostCount);
        }
        mMaxAccelGap = std::max(mMaxAccelGap, seconds(accelMeasurement.timestamp - last.timestamp));
    }
    const float range = q.accelMeasurementRange;
    const V3 a = values(accelMeasurement);
    // Comes after the other noise settings so that it replaces them. Unlike for the gyro, one axis
    // beyond the range raises the variance of all three.
    if (largestAbs(a) > range) {
        setDiagonal(accelMeasurement, range * range, range * range, range * range);
        LOG_STRING(AR::Common::String("Accel measurement range exceeded: accel=") + vecToString(a) +
                       " threshold=" + toARString(double(range)),
                   AR::Common::Logger::LEVEL_ERROR);
    }
    mPendingAccel.push_back(accelMeasurement);
    resizeSensorMeasurements(mPendingAccel);
}

uint32_t SensorProcessor::numPendingGyro() {
    std::lock_guard<AR::Common::Mutex> lock(mMutex);
    return mPendingGyro.size();
}

uint32_t SensorProcessor::numPendingAccel() {
    std::lock_guard<AR::Common::Mutex> lock(mMutex);
    return mPendingAccel.size();
}

// ---- frame thread ----

void SensorProcessor::handOver(const EkfManager& ekf, ResetState& resetState) {
    // Published before the lock: the IMU thread never reads the filter state.
    mCovDampingFactor.store(ekf.getStateManager().covDampingFactor(), std::memory_order_relaxed);
    std::lock_guard<AR::Common::Mutex> lock(mMutex);
    // Has to come before the pending gyro samples are moved, since it reads them there. Clearing
    // them afterwards means each sample is integrated once.
    integrateResetRsb(ekf, resetState);
    mGyroMeas.append(mPendingGyro.begin(), mPendingGyro.end());
    mPendingGyro.clear();
    mAccelMeas.append(mPendingAccel.begin(), mPendingAccel.end());
    mPendingAccel.clear();
    // Copied under the lock so that validateCamIMUTimestamps can report the gaps without taking
    // it.
    mMaxGyroGapCopy = mMaxGyroGap;
    mMaxAccelGapCopy = mMaxAccelGap;
}

// Hands over without predicting: the samples wait in the frame-side stores, and the reset rotation
// still advances.
void SensorProcessor::getStoredIMU(const EkfManager& ekf, ResetState& resetState) { handOver(ekf, resetState); }

void SensorProcessor::integrateResetRsb(const EkfManager& ekf, ResetState& resetState) const {
    if (!resetState.resetRsbValid || mPendingGyro.empty()) return;
    const State::NavigationStates& s = ekf.getState().getNavStates();
    // The matrices come from the current state, whereas the bias below is the reference kept by
    // ResetState::set.
    const M3x3 M = s.Ombg * s.TgInv;
    for (uint32_t i = 0; i < mPendingGyro.size(); ++i) {
        const SensorMeasurement& g = mPendingGyro[i];
        // Each reading is held over the interval that ends at its own time stamp: after a start at
        // 1.000 s, a sample at 1.005 s covers 0.005 s. A long interval is still integrated, but
        // resetRsbGaps records that it happened.
        const double dt = seconds(g.timestamp - resetState.resetRsbTime);
        if (dt > MAX_INTEGRATION_STEP_SECONDS) ++resetState.resetRsbGaps;
        const V3 w = M * (values(g) - resetState.resetGyroBias);
        const V3 theta(float(double(w.getItem(0)) * dt), float(double(w.getItem(1)) * dt),
                       float(double(w.getItem(2)) * dt));
        // Each small rotation is multiplied on the right, on top of those before it. Rotations do
        // not commute, so the samples have to come in time order.
        resetState.resetRsb = resetState.resetRsb * rodriguesRotation(theta);
        resetState.resetRsbTime = g.timestamp;
    }
}

TimeReal SensorProcessor::timeOffset(const SensorFusionParameters* params, const EkfManager& ekf,
                                     bool stateVectorInitialized) const {
    // The result is added to a frame time to compare it with sample times: a frame at 2.000 s with
    // an offset of 0.015 s counts as 2.015 s. An initialized filter supplies its own estimate,
    // otherwise the configured start value applies.
    return stateVectorInitialized ? TimeReal(ekf.getState().getNavStates().delta) : TimeReal(params->Stateinit.delta);
}

void SensorProcessor::reset() {
    AR_LOG_INFO("SensorProcessor::reset()");
    // With 0 here the next sample gets dT = 0 instead of an interval reaching back before the
    // reset. Stored samples, the gravity reading and the largest gaps are kept.
    mLastIntegrationTime = 0.0;
    mAccelDtStats = DtStats();
    mGyroDtStats = DtStats();
    mCameraDtStats = DtStats();
}

SensorProcessor::SampleMean SensorProcessor::storedMean(const SensorMeasurementVector& samples,
                                                        const SensorFusionParameters* params, const EkfManager& ekf,
                                                        ResetState& resetState, bool stateVectorInitialized,
                                                        int64_t frameTime) {
    // samples refers to one of this object's own stores, so the scan below also sees what this
    // call appends. Nothing is erased, and predict can still integrate the same samples.
    handOver(ekf, resetState);
    const TimeReal alignedFrameTime = seconds(frameTime) + timeOffset(params, ekf, stateVectorInitialized);
    uint32_t n = 0;
    while (n < samples.size() && seconds(samples[n].timestamp) <= alignedFrameTime) ++n;
    return meanOf(samples, n);
}

SensorProcessor::SampleMean SensorProcessor::storedGyroMean(const SensorFusionParameters* params, const EkfManager& ekf,
                                                            ResetState& resetState, bool stateVectorInitialized,
                                                            int64_t frameTime) {
    return storedMean(mGyroMeas, params, ekf, resetState, stateVectorInitialized, frameTime);
}

SensorProcessor::SampleMean SensorProcessor::storedAccelMean(const SensorFusionParameters* params,
                                                             const EkfManager& ekf, ResetState& resetState,
                                                             bool stateVectorInitialized, int64_t frameTime) {
    return storedMean(mAccelMeas, params, ekf, resetState, stateVectorInitialized, frameTime);
}

// True means that time was brought exactly to the frame, even if the filter is not initialized and
// only the clock moved. On false, mImuGap tells a gap in the data from the other causes. When a
// store is empty, integrated is left untouched.
bool SensorProcessor::predict(KPI::Stats& kpi, const SensorFusionParameters* params, EkfManager& ekf,
                              ResetState& resetState, bool stateVectorInitialized, int64_t frameTime,
                              SampleMean* integrated) {
    mImuGap = false;
    handOver(ekf, resetState);
    if (mAccelMeas.empty() || mGyroMeas.empty()) {
        AR_LOG_ERROR("SensorProcessor::predictFeatures(): accelerometer or gyro empty!");
        return false;
    }
    if (AR::Common::Logger::getInstance().getLevel() > 4) checkForMissingIMUsamples(params, frameTime);
    kpi.imuPredict = 0.0f;
    kpi.cameraPredict = 0.0f;
    kpi.text = AR::Common::String();
    mTiming.beginSection(true);

    const uint32_t accelCount = mAccelMeas.size();
    const uint32_t gyroCount = mGyroMeas.size();
    uint32_t ia = 0;
    uint32_t ig = 0;
    if (params->Stateinit.singleUpdatePerIMUMeasurement) {
        // In this mode the two indices advance together, so they first have to be lined up. With
        // gyro at 10, 20 and 30 and accel at 25 and 35, ig becomes 1, the sample at 20, and ia
        // stays 0.
        if (accelCount > 1) ia = alignedStart(mAccelMeas, mGyroMeas[0].timestamp);
        if (gyroCount > 1) ig = alignedStart(mGyroMeas, mAccelMeas[0].timestamp);
    }
    const TimeReal delta = timeOffset(params, ekf, stateVectorInitialized);
    const TimeReal alignedFrameTime = seconds(frameTime) + delta;
    validateCamIMUTimestamps(delta, frameTime, params);
    AR_LOG_INFO("Integrate from %fs to %fs. First accel time %fs", mLastIntegrationTime, alignedFrameTime,
                seconds(mAccelMeas[ia].timestamp));

    // Gravity for a filter that is not yet running: the mean over a window
    // around the frame time.
    const double w = params->Stateinit.windowInitIMUAverage;
    // Repeated for each frame until the filter is initialized, but skipped when the frame lies
    // before the starting samples of both streams.
    if (!stateVectorInitialized && w > 0.0 &&
        alignedFrameTime >= std::min(seconds(mAccelMeas[ia].timestamp), seconds(mGyroMeas[ig].timestamp))) {
        double sum[3] = {0.0, 0.0, 0.0};
        int count = 0;
        for (uint32_t k = 0; k < accelCount; ++k) {
            const SensorMeasurement& a = mAccelMeas[k];
            const double t = seconds(a.timestamp);
            // Both ends are open: a window of 0.04 s around 2.000 s takes samples after 1.980 s
            // and before 2.020 s. Samples later than the frame count too, although the loop below
            // does not integrate them yet.
            if (!(alignedFrameTime - w / 2 < t && t < alignedFrameTime + w / 2)) continue;
            AR_LOG_INFO("time stamp rel to center: %fs, accel %f %f %f", t - alignedFrameTime, double(a.data[0]),
                        double(a.data[1]), double(a.data[2]));
            for (int c = 0; c < 3; ++c) sum[c] += double(a.data[c]);
            ++count;
        }
        // With no sample in the window, a reading from an earlier frame stays in force.
        if (count > 0) {
            mAccelForGravity = V3(float(sum[0] / count), float(sum[1] / count), float(sum[2] / count));
        }
        // A window narrower than the samples' interval can hold none: with no
        // gravity taken before, the filter would start from a gravity of 0.
        const bool noneTaken = count == 0 && AR::Math::sqrLength(mAccelForGravity) == 0.0f;
        if (noneTaken) mAccelForGravity = values(mAccelMeas[nearestSample(mAccelMeas, accelCount, alignedFrameTime)]);
        const V3& g = mAccelForGravity;
        AR_LOG_INFO(
            "Averaged accel readings to initialize gravity over %d samples: gravity=%f %f %f norm=%f (will be "
            "corrected before use)",
            count, double(g.getItem(0)), double(g.getItem(1)), double(g.getItem(2)), double(AR::Math::norm(g)));
        if (noneTaken) {
            AR_LOG_ERROR(
                "SensorFusionCore::predictFeatures(): Averaged accel readings over no samples! Taking the sample "
                "nearest the frame, accel %f %f %f",
                double(g.getItem(0)), double(g.getItem(1)), double(g.getItem(2)));
        } else if (count == 0) {
            AR_LOG_ERROR(
                "SensorFusionCore::predictFeatures(): Averaged accel readings over no samples! Keeping old "
                "accel %f %f %f",
                double(g.getItem(0)), double(g.getItem(1)), double(g.getItem(2)));
        }
    } else {
        AR_LOG_INFO("Not re-initializing gravity. stateVectorInitialized=%d", stateVectorInitialized ? 1 : 0);
    }

    const bool verbose = params->Logging.level > 4;
    // Where a running filter meets a gap in the samples: the time up to which
    // it was propagated and the time the data resumes.
    double gapStart = 0.0, gapEnd = 0.0;
    // Each step goes to the older of the two current time stamps, uses both current samples and
    // then moves past the older one. Accel at 10 and 20 with gyro at 12 and 22 gives steps to 10,
    // 12 and 20. On equal stamps accel moves first, and the gyro follows with dT = 0, which
    // integrates nothing. With singleUpdatePerIMUMeasurement both indices move together.
    while (ia < accelCount) {
        if (ig >= gyroCount) break;
        const SensorMeasurement& a = mAccelMeas[ia];
        const SensorMeasurement& g = mGyroMeas[ig];
        const int64_t ts = std::min(a.timestamp, g.timestamp);
        const double t = seconds(ts);
        // A sample exactly at the frame time is still taken; later ones are left for the next
        // frame.
        if (!(alignedFrameTime >= t)) break;
        const double dT = mLastIntegrationTime > 0.0 ? t - mLastIntegrationTime : 0.0;
        if (dT < 0.0 || dT > 0.2) AR_LOG_ERROR("Long integration period: dT=%fs. Missing data or timestamp jump.", dT);
        // One long step would hold a single reading over the whole hole, so the loop stops before
        // integrating. mLastIntegrationTime stays at the start of the gap; a filter that is still
        // initialized meets the gap again on the next frame unless reset() has set that time to 0.
        if (stateVectorInitialized && dT > MAX_INTEGRATION_STEP_SECONDS) {
            gapStart = mLastIntegrationTime;
            gapEnd = t;
            break;
        }
        if (verbose) mDebugHelper.logINERTIAL(t, values(a), values(g));
        addInertialMeasurements(params, ekf, resetState, stateVectorInitialized, values(a), values(g), dT,
                                covariance(a), covariance(g), false);
        if (verbose) mDebugHelper.logStateAndCovarianceDiag(ekf.getState(), ts, false);
        mLastIntegrationTime = t;
        ++kpi.imuMeasurements;
        if (params->Stateinit.singleUpdatePerIMUMeasurement) {
            ++ia;
            ++ig;
        } else if (a.timestamp > g.timestamp) {
            ++ig;
        } else {
            ++ia;
        }
    }
    // The loop notices a gap only at a sample it is about to integrate. This test covers the rest,
    // from the last step to the frame, which the final step would otherwise bridge in one go.
    if (gapEnd == 0.0 && stateVectorInitialized && mLastIntegrationTime > 0.0 &&
        alignedFrameTime - mLastIntegrationTime > MAX_INTEGRATION_STEP_SECONDS) {
        // The samples ran out long before the frame.
        gapStart = mLastIntegrationTime;
        gapEnd = alignedFrameTime;
    }
    if (gapEnd > 0.0) {
        AR_LOG_ERROR("IMU samples missing from %.3fs to %.3fs: the filter is not propagated across the gap", gapStart,
                     gapEnd);
        mImuGap = true;
        // A count of 0 marks the mean as empty; its other fields are not cleared.
        if (integrated) integrated->count = 0;
        const int64_t cutoff = int64_t(AR::Common::TimeStamp::fromSeconds(alignedFrameTime).getAsNanoSeconds());
        // Samples before the frame are dropped without being integrated, while those at or after
        // it stay for the next frame.
        eraseEarlierSensorMeas(mAccelMeas, cutoff);
        eraseEarlierSensorMeas(mGyroMeas, cutoff);
        kpi.imuPredict = mTiming.getDurationMilliseconds(true);
        return false;
    }
    if (ia >= accelCount) AR_LOG_ERROR("SensorProcessor::predictFeatures(): Error: accelerometer empty!");
    if (ig >= gyroCount) AR_LOG_ERROR("SensorProcessor::predictFeatures(): Error: gyro empty!");
    kpi.imuPredict = mTiming.getDurationMilliseconds(true);
    mTiming.beginSection(true);

    bool result = false;
    // Since construction or reset() no sample has been at or before a frame, so there is no time
    // to step from.
    if (mLastIntegrationTime <= 0.0) {
        AR_LOG_WARNING("SensorFusionCore::predictFeatures(): First camera ignored due to time misalignment.");
    } else {
        const double dT = alignedFrameTime - mLastIntegrationTime;
        // The time already reached is later than this frame, for example after delta has shrunk.
        // There is no step backwards, so the frame is refused and the time stays.
        if (dT < 0.0) {
            AR_LOG_ERROR("SensorProcessor::predictFeatures(): Camera ignored due to time misalignment. dT = %.4e", dT);
        } else {
            if (ia >= accelCount || ig >= gyroCount) {
                AR_LOG_ERROR("SensorProcessor::predictFeatures(): Error, here with zero vector");
            }
            // The last step uses the first samples after the frame time; when a
            // store has run out, its last sample is held over the interval.
            const SensorMeasurement& a = mAccelMeas[std::min(ia, accelCount - 1)];
            const SensorMeasurement& g = mGyroMeas[std::min(ig, gyroCount - 1)];
            // With samples at 10, 20 and 30 in both streams and a frame at 25, this step runs from
            // 20 to 25 with the samples at 30. The next frame continues from 25 and uses them
            // again up to 30, which is why the erase below stops before ia and ig.
            addInertialMeasurements(params, ekf, resetState, stateVectorInitialized, values(a), values(g), dT,
                                    covariance(a), covariance(g), true);
            if (verbose) mDebugHelper.logStateAndCovarianceDiag(ekf.getState(), frameTime, false);
            mLastIntegrationTime = alignedFrameTime;
            result = true;
        }
    }
    // Has to come before the erase, because it averages the first ig gyro samples, the very ones
    // about to go.
    if (integrated) *integrated = meanOf(mGyroMeas, ig);
    mAccelMeas.erase(mAccelMeas.begin(), mAccelMeas.begin() + ia);
    mGyroMeas.erase(mGyroMeas.begin(), mGyroMeas.begin() + ig);
    kpi.cameraPredict = mTiming.getDurationMilliseconds(true);
    return result;
}

void SensorProcessor::addInertialMeasurements(const SensorFusionParameters* params, EkfManager& ekf,
                                              ResetState& resetState, bool stateVectorInitialized, const V3& accel,
                                              const V3& gyro, TimeReal dT, const M3x3& accelCov, const M3x3& gyroCov,
                                              bool lastStep) {
    ekf.mGyro = gyro;
    ekf.mAccel = accel;
    // Nothing is integrated yet, but predict still advances mLastIntegrationTime, so the first
    // real step covers a normal interval.
    if (!stateVectorInitialized) {
        // The latest sample serves for gravity when no window is averaged.
        if (params->Stateinit.windowInitIMUAverage == 0.0f) mAccelForGravity = accel;
        return;
    }
    if (dT > 0.0) {
        const SensorFusionParameters::ProcessnoiseParams& q = params->Processnoise;
        if (largestAbs(accel) > q.accelMeasurementRange || largestAbs(gyro) > q.gyroMeasurementRange) {
            // Read by ResetState, which switches to another averaging length while no feature is
            // tracked. This class does not clear the flag.
            resetState.imuRangeExceeded = true;
        }
        ekf.integrateStateAndCovariance(ekf.getState().numSlidingWindowItems(), SFType(dT), gyroCov, accelCov,
                                        lastStep);
    } else if (dT == 0.0 && lastStep) {
        // A frame exactly on an IMU sample still gets its forced covariance step.
        ekf.integrateStateAndCovariance(ekf.getState().numSlidingWindowItems(), 0.0f, gyroCov, accelCov, true);
    } else if (dT < 0.0) {
        AR_LOG_ERROR("SensorFusionCore::addInertialMeasurements(): Trying to integrate with a negative dT=%.10e", dT);
    }
}

// Leaves the intervals in mDtScratch, in seconds and in time order, for the caller, while stats
// takes them in milliseconds. warning is a format string with one floating-point placeholder.
void SensorProcessor::checkIntervals(const SensorMeasurementVector& samples, DtStats& stats, const char* warning) {
    mDtScratch.clear();
    for (uint32_t i = 1; i < samples.size(); ++i) {
        const int64_t d = samples[i].timestamp - samples[i - 1].timestamp;
        mDtScratch.push_back(seconds(d));
        stats.update(float(d) * 1e-6f);
    }
    const uint32_t n = mDtScratch.size();
    // A lone interval has nothing to be compared with; it has still gone into stats and
    // mDtScratch.
    if (n < 2) return;
    // Sorting is done on a copy because the loop below and the caller's log need the time order.
    AR::Common::Vector<double> sorted;
    sorted.append(mDtScratch.begin(), mDtScratch.end());
    std::sort(sorted.begin(), sorted.end());
    const double median = n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    for (uint32_t i = 0; i < n; ++i) {
        // A few drops hardly move the median. Intervals of 5, 5, 15 and 5 ms sort to 5, 5, 5, 15
        // with median 5, and 15 / 5 = 3 is reported.
        if (mDtScratch[i] / median > 1.5) {
            AR_LOG_WARNING(warning, mDtScratch[i]);
        }
    }
}

void SensorProcessor::checkForMissingIMUsamples(const SensorFusionParameters* params, int64_t frameTime) {
    checkIntervals(mAccelMeas, mAccelDtStats,
                   "SensorProcessor::predictFeatures(): dropped accel samples, delta %f secs");
    // Logs the accel intervals, so it has to run before the gyro check refills mDtScratch.
    if (params->Logging.level > 3) mDebugHelper.logIMUDelta(frameTime, mDtScratch);
    if (mGyroMeas.size() >= 2) {
        checkIntervals(mGyroMeas, mGyroDtStats,
                       "SensorProcessor::predictFeatures(): dropped gyro samples, delta %f secs");
    }
    mDtScratch.clear();
}

// Reports on timing and keeps the camera gap figures up to date. It alters no samples, and its
// findings do not stop the prediction.
void SensorProcessor::validateCamIMUTimestamps(TimeReal delta, int64_t frameTime,
                                               const SensorFusionParameters* params) {
    if (mAccelMeas.empty() || mGyroMeas.empty()) return;
    const double accelFirst = seconds(mAccelMeas.front().timestamp);
    const double accelLast = seconds(mAccelMeas.back().timestamp);
    const double gyroFirst = seconds(mGyroMeas.front().timestamp);
    const double gyroLast = seconds(mGyroMeas.back().timestamp);
    const double alignedCam = seconds(frameTime) + delta;
    // A value of 0 means there was no earlier frame, so the first one adds no gap.
    if (mLastAlignedCameraTime > 0.0) mMaxCameraGap = std::max(mMaxCameraGap, alignedCam - mLastAlignedCameraTime);
    mLastAlignedCameraTime = alignedCam;

    bool summary = params->Logging.validateOnline;
    if (!summary) {
        // An interval below 1 writes no summary (it is taken modulo).
        const int interval = params->Logging.frameTimeLoggingInterval;
        // Shared by all processors in the process, and advanced only while validateOnline is off.
        // An interval of 30 writes the summary at counts 30, 60 and so on.
        ++g_summaryCalls;
        summary = interval >= 1 && g_summaryCalls % uint32_t(interval) == 0;
    }
    if (summary) {
        AR_LOG_DEBUG(
            "CamTS=%.3fs delta=%.4fs Accel:first=%.3fs last=%.3fs #=%d Gyro:first=%.3fs last=%.3fs #=%d maxTimeGap "
            "cam=%.4fs gyro=%.4fs accel=%.4fs",
            seconds(frameTime), delta, accelFirst, accelLast, int(mAccelMeas.size()), gyroFirst, gyroLast,
            int(mGyroMeas.size()), mMaxCameraGap, mMaxGyroGapCopy, mMaxAccelGapCopy);
    }
    // When a stream ends before the frame, predict has to hold that stream's last sample over the
    // remaining time.
    if (alignedCam > accelLast || alignedCam > gyroLast) {
        AR_LOG_ERROR(
            "Last gyro or accel TS early (earlier than cam time). Times gyroEnd=%.3fs accelEnd=%.3fs "
            "alignedCam=%.3fs. Integration to cam will fail.",
            gyroLast, accelLast, alignedCam);
    }
    // Samples more than 0.12 s past the frame show that frame handling lags behind the IMU stream.
    if (accelLast - alignedCam > 0.12 || gyroLast - alignedCam > 0.12) {
        AR_LOG_ERROR(
            "Last gyro or accel TS late (>120ms after cam time). Times gyroEnd=%.3fs accelEnd=%.3fs "
            "alignedCam=%.3fs",
            gyroLast, accelLast, alignedCam);
    }
    // The two streams should cover the same span. Accel ending at 2.000 s and gyro at 2.020 s
    // differ by 0.020 s, more than the 0.015 s allowed at either end.
    if (std::fabs(gyroLast - accelLast) > 0.015 || std::fabs(gyroFirst - accelFirst) > 0.015) {
        AR_LOG_ERROR(
            "Missing accel/gyro meas (start/end times not aligned). CamTS=%.3fs delta=%.4fs "
            "firstAccel=%.3fs lastAccel=%.3fs #=%d firstGyro=%.3fs lastGyro=%.3fs #=%d",
            seconds(frameTime), delta, accelFirst, accelLast, int(mAccelMeas.size()), gyroFirst, gyroLast,
            int(mGyroMeas.size()));
    }
}

// Discards the IMU data of a frame without stepping the filter. The hand-over still carries the
// reset rotation over the discarded samples. mLastIntegrationTime does not move, so the next
// predict sees the skipped span in its dT.
void SensorProcessor::cleanupSensorData(const SensorFusionParameters& params, const EkfManager& ekf,
                                        ResetState& resetState, bool stateVectorInitialized, int64_t frameTime) {
    handOver(ekf, resetState);
    const TimeReal delta = timeOffset(&params, ekf, stateVectorInitialized);
    const int64_t cutoff = int64_t(AR::Common::TimeStamp::fromSeconds(seconds(frameTime) + delta).getAsNanoSeconds());
    // Has to run before the erase, since it judges the first and last samples of both stores.
    validateCamIMUTimestamps(delta, frameTime, &params);
    eraseEarlierSensorMeas(mAccelMeas, cutoff);
    eraseEarlierSensorMeas(mGyroMeas, cutoff);
}

}  // namespace VIO

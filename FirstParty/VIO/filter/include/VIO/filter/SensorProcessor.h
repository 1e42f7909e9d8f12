// The IMU side of the filter. Sample pairs arrive on the IMU caller's thread
// and wait in two pending stores under one mutex; at each frame the frame
// thread hands them over to the integration stores and propagates the filter
// sample by sample to the frame time (shifted by the camera-IMU time offset),
// so the propagation never blocks the IMU thread. Samples after the frame time
// stay for the next frame. Also averages the accelerometer for the gravity of
// a filter that is not yet running, integrates the gyroscope into the reset
// state's rotation, and keeps interval statistics and the largest gaps.
#ifndef VIO_SENSORPROCESSOR_H
#define VIO_SENSORPROCESSOR_H

#include <atomic>
#include <cstdint>

#include "AR/Common/Mutex.h"
#include "AR/Common/SensorMeasurement.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "VIO/filter/DebugHelper.h"
#include "VIO/common/KPI.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class EkfManager;
class ResetState;
class SensorFusionParameters;

typedef AR::Common::SensorMeasurement<float> SensorMeasurement;
// In arrival order, which must be time order.
typedef AR::Common::Vector<SensorMeasurement> SensorMeasurementVector;

// Erases from the front every sample older than t, stopping at the first that is not.
void eraseEarlierSensorMeas(SensorMeasurementVector& samples, int64_t t);
// Above 2000 pending samples the newest 1000 are kept, with a warning.
void resizeSensorMeasurements(SensorMeasurementVector& samples);

class SensorProcessor {
public:
    static constexpr uint32_t MAX_PENDING_LENGTH = 2000;
    static constexpr uint32_t RESIZE_TO_LENGTH = 1000;
    // The longest step between samples the filter is propagated over: past it
    // the samples of the interval are missing, and holding one sample over
    // them would be a guess, not a measurement.
    static constexpr double MAX_INTEGRATION_STEP_SECONDS = 0.2;

    // Running mean and unbiased variance of intervals in milliseconds.
    struct DtStats {
        uint32_t count = 0;
        float lastResidual = 0.0f;
        float mean = 0.0f;
        float variance = 0.0f;

        void update(float x);
    };

    SensorProcessor();
    SensorProcessor(const SensorProcessor&) = delete;
    SensorProcessor& operator=(const SensorProcessor&) = delete;

    // IMU thread: stores a copy of each sample with its noise, under the lock.
    void storeSensorData(const SensorFusionParameters* params, const EkfManager& ekf, const SensorMeasurement& gyro,
                         const SensorMeasurement& accel);
    // Lock held.
    void storeGyroMeasurement(const SensorFusionParameters* params, const EkfManager& ekf, SensorMeasurement gyro);
    void storeAccelMeasurement(const SensorFusionParameters* params, const EkfManager& ekf, SensorMeasurement accel);

    // Frame thread: propagates the filter to the aligned frame time; true
    // when it got there. A running filter is not propagated across a gap in
    // the samples longer than MAX_INTEGRATION_STEP_SECONDS: predict stops
    // before it, drops the samples before the frame, reports imuGap() and
    // returns false, and the tracker must restart the filter.
    // Samples of one sensor (those a prediction integrated): their mean and the
    // variance of that mean per axis (the samples' noise over their count).
    struct SampleMean {
        V3 mean;
        V3 varianceOfMean;
        int count = 0;
    };
    // The gyroscope samples stored up to the frame time (shifted by the time
    // offset): what the next prediction integrates, before it does.
    SampleMean storedGyroMean(const SensorFusionParameters* params, const EkfManager& ekf, ResetState& resetState,
                              bool stateVectorInitialized, int64_t frameTime);
    // The same of the accelerometer's samples.
    SampleMean storedAccelMean(const SensorFusionParameters* params, const EkfManager& ekf, ResetState& resetState,
                               bool stateVectorInitialized, int64_t frameTime);
    // With integrated given, reports the gyroscope samples the prediction integrated.
    bool predict(KPI::Stats& kpi, const SensorFusionParameters* params, EkfManager& ekf, ResetState& resetState,
                 bool stateVectorInitialized, int64_t frameTime, SampleMean* integrated = nullptr);
    // One propagation step of dT seconds; lastStep forces the covariance step.
    void addInertialMeasurements(const SensorFusionParameters* params, EkfManager& ekf, ResetState& resetState,
                                 bool stateVectorInitialized, const V3& accel, const V3& gyro, TimeReal dT,
                                 const M3x3& accelCov, const M3x3& gyroCov, bool lastStep);
    // Interval statistics and dropped-sample warnings (most verbose level only).
    void checkForMissingIMUsamples(const SensorFusionParameters* params, int64_t frameTime);
    // Reports stored sample spans that do not fit the aligned frame time.
    void validateCamIMUTimestamps(TimeReal delta, int64_t frameTime, const SensorFusionParameters* params);
    // For a frame the filter does not run on: drops the samples before it.
    void cleanupSensorData(const SensorFusionParameters& params, const EkfManager& ekf, ResetState& resetState,
                           bool stateVectorInitialized, int64_t frameTime);
    void getStoredIMU(const EkfManager& ekf, ResetState& resetState);
    // Advances the reset state's rotation by the pending gyroscope samples (lock held).
    void integrateResetRsb(const EkfManager& ekf, ResetState& resetState) const;
    // Forgets the propagation time and the interval statistics; samples stay.
    void reset();

    // The last predict stopped at a gap in the samples.
    bool imuGap() const { return mImuGap; }
    const V3& getAccelForGravity() const { return mAccelForGravity; }
    double getLastIntegrationTime() const { return mLastIntegrationTime; }
    // Frame thread only, between hand-overs.
    const SensorMeasurementVector& getGyroMeas() const { return mGyroMeas; }
    const SensorMeasurementVector& getAccelMeas() const { return mAccelMeas; }
    // Takes the lock: the IMU thread writes these.
    uint32_t numPendingGyro();
    uint32_t numPendingAccel();
    const DtStats& getAccelDtStats() const { return mAccelDtStats; }
    const DtStats& getGyroDtStats() const { return mGyroDtStats; }
    DtStats& getCameraDtStats() { return mCameraDtStats; }
    const DtStats& getCameraDtStats() const { return mCameraDtStats; }
    double getMaxCameraGap() const { return mMaxCameraGap; }
    // As last handed over.
    double getMaxGyroGap() const { return mMaxGyroGapCopy; }
    double getMaxAccelGap() const { return mMaxAccelGapCopy; }

    // The damping factor the IMU thread applies to the sample noise, taken
    // from the filter on the frame thread at each hand-over.
    float getCovDampingFactor() const { return mCovDampingFactor.load(std::memory_order_relaxed); }

    // The summary line's call counter is process-wide; tests start it afresh.
    static void resetSummaryCounterForTesting();

private:
    // Pending samples into the integration stores, under the lock.
    void handOver(const EkfManager& ekf, ResetState& resetState);
    TimeReal timeOffset(const SensorFusionParameters* params, const EkfManager& ekf, bool stateVectorInitialized) const;
    // The mean of samples' samples up to the aligned frame time, after the hand-over.
    SampleMean storedMean(const SensorMeasurementVector& samples, const SensorFusionParameters* params,
                          const EkfManager& ekf, ResetState& resetState, bool stateVectorInitialized,
                          int64_t frameTime);
    // The intervals of one store into mDtScratch and its statistics, then the median check.
    void checkIntervals(const SensorMeasurementVector& samples, DtStats& stats, const char* warning);

    V3 mAccelForGravity;
    double mLastIntegrationTime;
    AR::Common::Mutex mMutex;
    SensorMeasurementVector mPendingGyro;
    SensorMeasurementVector mGyroMeas;
    SensorMeasurementVector mPendingAccel;
    SensorMeasurementVector mAccelMeas;
    AR::Common::Timing mTiming;
    DebugHelper mDebugHelper;
    int32_t mAccelNoiseBoostCount;
    DtStats mAccelDtStats;
    DtStats mGyroDtStats;
    DtStats mCameraDtStats;
    double mMaxAccelGap;
    double mMaxGyroGap;
    double mMaxCameraGap;
    double mLastAlignedCameraTime;
    AR::Common::Vector<double> mDtScratch;
    // Copies of the two gaps the IMU thread writes, taken under the lock.
    double mMaxAccelGapCopy;
    double mMaxGyroGapCopy;
    std::atomic<float> mCovDampingFactor;
    bool mImuGap;
};

}  // namespace VIO

#endif

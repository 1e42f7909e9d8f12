/*
 * Keeps the latest accelerometer, gyroscope and camera times and judges them together whenever one
 * of the streams delivers. Each entry point first refuses non-positive stamps, then reports gaps,
 * stores the new time and ends in validateTimestamps(), which compares all three. A new time is
 * stored before it is judged, so it becomes the reference for later input even when it is refused.
 * Until every stream has delivered once, the comparison is skipped.
 */
#include "TrackerInterface/ValidateTimestamps.h"

#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/Logger.h"
#include "AR/Common/String.h"


namespace TrackerInterface {

namespace {

const int64_t kNsPerMs = 1000000;

double seconds(ARTimestamp t) { return static_cast<double>(t) * 1e-9; }

}  // namespace

bool ValidateTimestamps::init(const AR::Common::ConfigNode& config) {
    const AR::Common::ConfigNode* node = config.getChild(AR::Common::String("ValidateTimestamps"));
    // Without the child node the member initialisers stay in force, and validation is on by
    // default.
    if (!node) return true;
    using namespace AR::Common::ConfigKeyTable;
    typedef ConfigKey<ValidateTimestamps, NoTemporaries> Row;
#define FIELD(member) AR_CONFIG_FIELD(ValidateTimestamps, NoTemporaries, member)
    // The record's initialisers are the defaults.
    static constexpr Row kKeys[] = {
        keyOnly(1, "enabled", FIELD(enabled)),
        keyOnly(2, "maxIMUAfterCamera_ms", FIELD(maxIMUAfterCamera_ms)),
        keyOnly(3, "maxAccelGyroDiff_ms", FIELD(maxAccelGyroDiff_ms)),
        keyOnly(4, "maxTimeBetweenFrames_ms", FIELD(maxTimeBetweenFrames_ms)),
        keyOnly(5, "maxTimeBetweenImuSamples_ms", FIELD(maxTimeBetweenImuSamples_ms)),
    };
#undef FIELD
    static_assert(inReadOrder(kKeys), "the keys stand in read order, numbered without gaps");
    NoTemporaries none;
    return read(*node, rows(kKeys), *this, none);
}

void ValidateTimestamps::checkTimestampGaps(const ARTimestamp previous, const ARTimestamp current, const char* name,
                                            const int max_ms) const {
    // -1 marks a stream that has not delivered yet. Accepted stamps are above 0, so the marker
    // cannot be mistaken for a real time.
    if (previous == -1) return;
    const ARTimestamp gap = current - previous;
    // With a limit of 10 ms a gap of exactly 10,000,000 ns is silent and one of 11,000,000 ns is
    // reported. A stamp that goes backwards gives a negative gap and is not reported here.
    if (gap > static_cast<int64_t>(max_ms) * kNsPerMs)
        AR_LOG_ERROR("Dropped data: %.3fs gap between %s at %.3fs and %.3fs", seconds(gap), name, seconds(previous),
                     seconds(current));
}

bool ValidateTimestamps::validateTimestampsOnIMU(const AR::Common::SensorMeasurement<float>& gyro,
                                                 const AR::Common::SensorMeasurement<float>& accel) {
    // This check and the gap reports run even when validation is switched off, because the enabled
    // flag is only looked at in validateTimestamps(). A refused pair leaves both stored times as
    // they were.
    if (accel.timestamp <= 0 || gyro.timestamp <= 0) {
        AR_LOG_ERROR("validate_timestamps: IMU timestamps are %lld %lld", static_cast<long long>(accel.timestamp),
                     static_cast<long long>(gyro.timestamp));
        return false;
    }
    checkTimestampGaps(lastAccelTime.load(), accel.timestamp, "accel", maxTimeBetweenImuSamples_ms);
    checkTimestampGaps(lastGyroTime.load(), gyro.timestamp, "gyro", maxTimeBetweenImuSamples_ms);
    lastAccelTime.store(accel.timestamp);
    lastGyroTime.store(gyro.timestamp);
    return validateTimestamps();
}

bool ValidateTimestamps::validateTimestampsOnCam(const ARTimestamp t) {
    if (t <= 0) {
        AR_LOG_ERROR("validate_timestamps: Camera timestamp is %lld", static_cast<long long>(t));
        return false;
    }
    checkTimestampGaps(lastCameraTime.load(), t, "camera", maxTimeBetweenFrames_ms);
    // From here the frame is the reference for IMU data, accepted or not. The frame itself passes
    // only if the last IMU pair is already later than it, so that pair has to be delivered first.
    lastCameraTime.store(t);
    return validateTimestamps();
}

bool ValidateTimestamps::validateTimestamps() {
    if (!enabled) return true;
    const ARTimestamp cam = lastCameraTime.load();
    const ARTimestamp accel = lastAccelTime.load();
    const ARTimestamp gyro = lastGyroTime.load();
    // Passes without arming the report again, since nothing has been compared yet.
    if (cam == -1 || accel == -1 || gyro == -1) return true;
    if (!validateTimestampPair(accel, gyro, static_cast<int64_t>(maxAccelGyroDiff_ms) * kNsPerMs, "accel", "gyro"))
        return false;
    const ARTimestamp maxAfter = static_cast<int64_t>(maxIMUAfterCamera_ms) * kNsPerMs;
    if (!validateIMUCamTimestampPair(accel, cam, maxAfter)) return false;
    if (!validateIMUCamTimestampPair(gyro, cam, maxAfter)) return false;
    // Reached only when all three comparisons pass, which ends a run of failures: the next failure
    // is logged again.
    reportArmed.store(true);
    return true;
}

bool ValidateTimestamps::validateTimestampPair(const ARTimestamp a, const ARTimestamp b, const ARTimestamp maxDiff,
                                               const char* nameA, const char* nameB) {
    // Symmetric, so it does not matter which sensor is ahead. With a limit of 10 ms, stamps of
    // 5.000 s and 5.010 s pass and 5.011 s fails.
    const ARTimestamp diff = a > b ? a - b : b - a;
    if (diff > maxDiff) {
        // The exchange reads and clears the flag in one step, so when both threads fail at the
        // same moment only one of them logs.
        if (reportArmed.exchange(false))
            AR_LOG_ERROR("validate_timestamps: last %s(%.3fs) and %s(%.3fs) timestamps too far apart", nameA,
                         seconds(a), nameB, seconds(b));
        return false;
    }
    return true;
}

bool ValidateTimestamps::validateIMUCamTimestampPair(const ARTimestamp imu, const ARTimestamp cam,
                                                     const ARTimestamp maxAfter) {
    // For a frame at 3.000 s and a limit of 100 ms, an IMU time of 3.100 s passes and 3.101 s
    // fails here. An IMU time of 3.000 s or earlier gets past this test and fails below, with the
    // other message.
    if (imu - cam > maxAfter) {
        if (reportArmed.exchange(false))
            AR_LOG_ERROR("validate_timestamps: last imu timestamp (%.3fs) too long after last cam timestamp (%.3fs)",
                         seconds(imu), seconds(cam));
        return false;
    }
    if (imu > cam) return true;
    if (reportArmed.exchange(false))
        AR_LOG_ERROR("validate_timestamps: last cam(%.3fs) and IMU(%.3fs) timestamps too far apart", seconds(cam),
                     seconds(imu));
    return false;
}

}  // namespace TrackerInterface

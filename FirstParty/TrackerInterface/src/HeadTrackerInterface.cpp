/*
 * Runs the shared checks in front of a tracker's own update code and gives neutral answers for the
 * optional operations. An IMU pair is counted, perhaps logged, checked for sensor order and finite
 * values, then for its time stamps, and only then handed to imuUpdate_int. A camera frame is
 * counted and checked for its time stamp before cameraUpdate_int sees it. Both paths feed the same
 * validator, so IMU times decide whether a frame is accepted and the other way round.
 * initTimestampValidation replaces the built-in limits and logging frequency with configured ones.
 */
#include "TrackerInterface/HeadTrackerInterface.h"

#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/Logger.h"
#include "AR/Common/String.h"

#include <cmath>

namespace TrackerInterface {

namespace {

bool isFiniteSample(const AR::Common::SensorMeasurement<float>& sample) {
    return std::isfinite(sample.data[0]) && std::isfinite(sample.data[1]) && std::isfinite(sample.data[2]);
}

}  // namespace

int HeadTrackerInterface::addAnchor(const AR::Math::SE3<float>&) { return 0; }

void HeadTrackerInterface::removeAnchor(unsigned int) {}

AnchorList HeadTrackerInterface::getAnchorData() const { return AnchorList(); }

// Unlike the other optional queries this one reports success while leaving the cloud as the caller
// passed it, so true does not mean that points were written.
bool HeadTrackerInterface::getPointCloud(VIO::PointCloud&) const { return true; }

bool HeadTrackerInterface::getCalibrationData(VIO::CalibrationResult&) const { return false; }

bool HeadTrackerInterface::getWarmstartParamsFromTracker(VIO::WarmStartParams*) const { return false; }

bool HeadTrackerInterface::writeDebugData(VIO::DebugDataBuffer&) { return false; }

HeadTrackerInterface::~HeadTrackerInterface() {
    // Both counts include input that was refused, because they are raised before the checks.
    AR_LOG_DEBUG("~HeadTrackerInterface: Camera frames %d, IMU samples %d", cameraFrameCount, imuSampleCount);
}

bool HeadTrackerInterface::imuUpdate(const AR::Common::SensorMeasurement<float>& gyro,
                                     const AR::Common::SensorMeasurement<float>& accel, VIO::HRpose& pose) {
    // The frequency is positive: initTimestampValidation refuses anything else.
    const bool logged = loggingFrequency > 0 && imuSampleCount % loggingFrequency == 0;
    // Raised before any check, so refused pairs count too. The logging decision above used the old
    // value: at a frequency of 1000 it picks counts 0, 1000 and 2000, which includes the very
    // first pair.
    ++imuSampleCount;
    if (logged)
        AR_LOG_DEBUG(
            "Gyro, <Data x=%.5f y=%.5f z=%.5f timestamp='%lld'/>, Accel, <Data x=%.5f y=%.5f z=%.5f "
            "timestamp='%lld'/>",
            static_cast<double>(gyro.data[0]), static_cast<double>(gyro.data[1]), static_cast<double>(gyro.data[2]),
            static_cast<long long>(gyro.timestamp), static_cast<double>(accel.data[0]),
            static_cast<double>(accel.data[1]), static_cast<double>(accel.data[2]),
            static_cast<long long>(accel.timestamp));
    // A pair in the wrong order returns before the non-finite flag is touched, so it neither
    // starts nor ends a run of non-finite pairs.
    if (gyro.type != AR::Common::SENSOR_GYRO || accel.type != AR::Common::SENSOR_ACCELEROMETER) {
        AR_LOG_ERROR("Require gyro then accel; received types %d %d", static_cast<int>(gyro.type),
                     static_cast<int>(accel.type));
        return false;
    }
    // A NaN passes every range test downstream and would reach the sample store,
    // the mapper and the high-rate pose: such a pair is refused here, reported
    // once per run of them.
    if (!isFiniteSample(gyro) || !isFiniteSample(accel)) {
        if (!inNonFiniteImuRun) {
            AR_LOG_ERROR("IMU pair at %lld refused: gyro %f %f %f, accel %f %f %f is not finite; later non-finite "
                         "pairs of this run are refused without a report",
                         static_cast<long long>(gyro.timestamp), static_cast<double>(gyro.data[0]),
                         static_cast<double>(gyro.data[1]), static_cast<double>(gyro.data[2]),
                         static_cast<double>(accel.data[0]), static_cast<double>(accel.data[1]),
                         static_cast<double>(accel.data[2]));
        }
        inNonFiniteImuRun = true;
        return false;
    }
    // Finite values alone end the run, even if the time stamps are refused next. Non-finite pairs
    // have returned by now, so their stamps never reach the validator, which still holds the times
    // from before the run.
    inNonFiniteImuRun = false;
    if (!timestampValidator.validateTimestampsOnIMU(gyro, accel)) return false;
    const bool ok = imuUpdate_int(gyro, accel, pose);
    // Uses the decision taken before the count was raised, so this line belongs to the same pair
    // as the sensor line. It is written whatever ok says, while a pair refused earlier leaves a
    // sensor line with no pose line.
    if (logged) {
        const AR::Math::Matrix<float, 3, 3>& r = pose.Rsb;
        AR_LOG_INFO("imuUpdate(): pose: t=[%.4f %.4f %.4f]; r=[%.4f %.4f %.4f; %.4f %.4f %.4f; %.4f %.4f %.4f]",
                    static_cast<double>(pose.Tsb.getItem(0)), static_cast<double>(pose.Tsb.getItem(1)),
                    static_cast<double>(pose.Tsb.getItem(2)), static_cast<double>(r.getItem(0, 0)),
                    static_cast<double>(r.getItem(0, 1)), static_cast<double>(r.getItem(0, 2)),
                    static_cast<double>(r.getItem(1, 0)), static_cast<double>(r.getItem(1, 1)),
                    static_cast<double>(r.getItem(1, 2)), static_cast<double>(r.getItem(2, 0)),
                    static_cast<double>(r.getItem(2, 1)), static_cast<double>(r.getItem(2, 2)));
    }
    return ok;
}

bool HeadTrackerInterface::cameraUpdate(const VIO::ImgPtrVector& images, VIO::TrackingStatus& status) {
    ++cameraFrameCount;
    const ARTimestamp t = static_cast<ARTimestamp>(images.getDataTimestamp().getAsNanoSeconds());
    // A refused frame clears the three qualities so that old values do not pass for a fresh
    // result. The rest of the status, such as the pose and the fail bits, keeps what the caller
    // had in it.
    if (!timestampValidator.validateTimestampsOnCam(t)) {
        status.pose_quality = 0.0f;
        status.sensor_quality = 0.0f;
        status.camera_quality = 0.0f;
        return false;
    }
    return cameraUpdate_int(images, status);
}

bool HeadTrackerInterface::initTimestampValidation(const AR::Common::ConfigNode& config) {
    const AR::Common::ConfigNode* node = config.getChild(AR::Common::String("TrackerInterface"));
    if (node) {
        // Read into a local that starts at the current value: an absent key keeps that value, and
        // a refused one never reaches the member that imuUpdate divides by.
        int frequency = loggingFrequency;
        if (AR::Common::ConfigKeyTable::readOne(*node, "loggingFrequency", frequency) ==
            AR::Common::ParseResult::ParseError)
            return false;
        // A frequency of 0 or below would divide by zero for every IMU pair.
        if (frequency <= 0) {
            AR_LOG_ERROR("TrackerInterface.loggingFrequency must be above 0, got %d", frequency);
            return false;
        }
        // Stored before the validator reads its own settings, so a false from the line below can
        // still leave the new frequency in place.
        loggingFrequency = frequency;
    }
    return timestampValidator.init(config);
}

}  // namespace TrackerInterface

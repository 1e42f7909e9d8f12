/*
 * Builds inertial terms from an IMU recording and supplies the checks and log lines of their float
 * evaluation. The constructor moves both pattern times onto the IMU clock and takes its samples
 * through an index shared with its neighbours, so terms must be built in time order with the same
 * index. During a float evaluation, integrate calls the gravity, step, prediction and interval
 * checks, and logResidual follows once the residual is known. These helpers only report: apart
 * from the shared gravity warning flag they change no state.
 */
#include "VIOCalib/imu/IMUConstraint.h"

#include "AR/Common/Logger.h"
#include "AR/Common/String.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/VIOUtil.h"

namespace VIOCalib {

using AR::Common::Logger;
using AR::Common::String;

namespace {

// Above this the gravity-corrected mean acceleration of a term is implausible
// when the magnitudes agree within GRAVITY_MAGNITUDE_GAP: the orientation, not
// the motion, is wrong.
const float GRAVITY_ERROR_LIMIT = 15.0f;
const float GRAVITY_MAGNITUDE_GAP = 5.0f;
// Seconds the summed steps may differ from the interval.
const float INTERVAL_TOLERANCE = 1e-4f;
// Squared predicted speed, (m/s)^2, above which the no-IMU comparison is logged.
const float COMPARISON_MIN_SPEED2 = 0.01f;

// Higher levels log more. Callers test this first so that strings are not built for lines that
// would be dropped.
bool atLevel(int level) { return Logger::getInstance().getLevel() >= level; }

}  // namespace

// The realigned times are fixed here. A later change of the offset does not move them; it enters
// integrate through the DELTA parameter instead, which is why terms must be rebuilt after the
// offset has been folded.
IMUConstraint::IMUConstraint(const IMUData& source, const AR::Common::TimeStamp& t1, const AR::Common::TimeStamp& t2,
                             double delta, const VIO::V3& gravity_p, const bool* useAllParams,
                             const CalibConfig* config, bool* gravityWarningIssued, uint32_t& lastIMUMeasIdx)
    : t1(t1), t1_realigned(t1.getAsSeconds() + delta), t2_realigned(t2.getAsSeconds() + delta), gravity_p(gravity_p),
      useAllParams(useAllParams), config(config), gravityWarningIssued(gravityWarningIssued) {
    // Needs both realigned times, so it runs in the body, after the initialisers.
    copyTimes(source, imuData, lastIMUMeasIdx);
}

// Relies on source being sorted by time, because the scan stops at the first sample past the end.
// With limits 1.0 and 1.1, a sample at 0.995 is skipped, one at 1.0 is copied and one at 1.1 stays
// for the next term. The half-open range keeps a sample on a shared boundary from being counted
// twice.
void IMUConstraint::copyTimes(const IMUData& source, IMUData& dest, uint32_t& lastIMUMeasIdx) const {
    const AR::Common::Vector<VIO::IMUMeasurement>& samples = source.imuMeasurements;
    // The zero test comes first because the last clause reads the element before the index. That
    // clause confirms that no sample belonging to this interval has already been consumed.
    if (!(lastIMUMeasIdx == 0 || lastIMUMeasIdx == samples.size() ||
          (lastIMUMeasIdx < samples.size() && samples[lastIMUMeasIdx - 1].time <= t1_realigned)))
        AR::Common::logError("lastIMUMeasIdx == 0 || lastIMUMeasIdx == source.measurements.size() || "
                             "source.measurements[lastIMUMeasIdx - 1].timestamp <= t1_realigned",
                             __FILE__, __PRETTY_FUNCTION__, __LINE__);
    while (lastIMUMeasIdx < samples.size()) {
        const VIO::IMUMeasurement& m = samples[lastIMUMeasIdx];
        if (!(t1_realigned > m.time)) {
            if (m.time >= t2_realigned) break;
            dest.imuMeasurements.push_back(m);
        }
        ++lastIMUMeasIdx;
    }
}

VIO::V3 IMUConstraint::averageAccelMeas() const {
    VIO::V3 total(0.0f, 0.0f, 0.0f);
    for (uint32_t i = 0; i < imuData.imuMeasurements.size(); ++i) total += imuData.imuMeasurements[i].accel;
    // Fails for an empty term, whose mean then becomes NaN through the division by zero below.
    if (!(AR::Math::squaredNorm(total) > 0))
        AR::Common::logError("AR::Math::squaredNorm(total) > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    const float n = float(imuData.imuMeasurements.size());
    return VIO::V3(total.getItem(0) / n, total.getItem(1) / n, total.getItem(2) / n);
}

// Turns the mean reading into the pattern frame with the orientation at t1 and compares it with
// gravity_p, which is what an accelerometer at rest would read there. The mean is raw: biases and
// scales are not removed.
void IMUConstraint::checkGravity(const AR::Math::Matrix<float, 3, 3>& R_W, const ParamVector& params) const {
    const float gravLength = AR::Math::length(gravity_p);
    const VIO::V3 mean = averageAccelMeas();
    const VIO::V3 measuredAccel_p = R_W * mean;
    const float accelMinusG = AR::Math::length(VIO::V3(gravity_p - measuredAccel_p));
    if (atLevel(Logger::LEVEL_VERBOSE)) {
        VIO::LOG_STRING(VIO::vecToString(gravity_p) + "=gravity_p averageAccelMeas()=" + VIO::vecToString(mean) +
                            "VIO::getVal(gravLength)=" + VIO::toARString(double(gravLength)) + " ",
                        Logger::LEVEL_VERBOSE);
        VIO::LOG_STRING(VIO::toARString(t1_realigned) + " |accel-g|=" + VIO::toARString(double(accelMinusG)),
                        Logger::LEVEL_VERBOSE);
        VIO::LOG_STRING(String("imuParams ") + VIO::vecToString(params), Logger::LEVEL_VERBOSE);
    }
    // With gravity and mean both 9.8 long, an upside-down orientation gives a difference of 19.6
    // and warns, while a tilt of 90 degrees gives about 13.9 and does not. Real acceleration
    // strong enough to pass the first limit normally changes the length too, so the second test
    // filters it out. A NaN mean fails both comparisons and stays quiet.
    if (accelMinusG > GRAVITY_ERROR_LIMIT && std::fabs(AR::Math::length(mean) - gravLength) < GRAVITY_MAGNITUDE_GAP) {
        // The flag is shared through the pointer, so one message covers all terms that point to
        // it. It is set even when logging is off.
        if (!*gravityWarningIssued && Logger::getInstance().getLevel() != Logger::LEVEL_OFF) {
            VIO::LOG_STRING(String("Gravity-corrected acceleration magnitude too high: ") +
                                VIO::toARString(double(accelMinusG)) +
                                " m/s/s. gravity_p=" + VIO::vecToString(gravity_p) +
                                " measuredAccel_p=" + VIO::vecToString(measuredAccel_p),
                            Logger::LEVEL_ERROR);
        }
        *gravityWarningIssued = true;
    }
}

void IMUConstraint::logStep(double start, double end, size_t i, float step) const {
    AR_LOG_VERBOSE("integrate %f to %f i %zu interval %f", start, end, i, double(step));
}

void IMUConstraint::logPrediction(const VIO::V3& v1_p, const VIO::V3& v2predicted_p) const {
    if (!atLevel(Logger::LEVEL_VERBOSE)) return;
    const String time = VIO::toARString(t1);
    VIO::LOG_STRING(time + " v1_p   =" + VIO::vecToString(v1_p), Logger::LEVEL_VERBOSE);
    VIO::LOG_STRING(time + " v2_pred=" + VIO::vecToString(v2predicted_p), Logger::LEVEL_VERBOSE);
}

void IMUConstraint::checkIntervalLength(double lastTimeStamp, float sum, float delta) const {
    // The brute-force search shifts intervals by whole steps on purpose.
    if (config->IMU.bruteForceTimeAlignmentSeconds != 0.0f) return;
    // Exact comparison is intended: integrate ends its last step at t2_realigned itself. Without
    // samples the time stays at t1_realigned and this reports.
    if (!(t2_realigned == lastTimeStamp))
        AR::Common::logError("t2_realigned == lastTimeStamp", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    const double length = t2_realigned - t1_realigned;
    // The offset is subtracted from the first step and added to the last, so it cancels in the sum
    // and only float rounding should remain.
    const float intervalLengthError = std::fabs(float(double(sum) - length));
    if (!(intervalLengthError >= INTERVAL_TOLERANCE)) return;
    AR_LOG_ERROR("Timestamps don't integrate to interval length: start %f end %f, length %fs, error %fs, delta %fs",
                 double(float(t1_realigned)), double(float(t2_realigned)), length, double(intervalLengthError),
                 double(delta));
    AR::Common::logError("intervalLengthError < tol", __FILE__, __PRETTY_FUNCTION__, __LINE__);
}

void IMUConstraint::logResidual(const ResidualVector& r, const AR::Math::SE3<float>& pose1,
                                const AR::Math::SE3<float>& pose2, const VIO::V3& v1_p, const VIO::V3& v2_p,
                                const AR::Math::SE3<float>& p2predicted_c2p, const VIO::V3& v2predicted_p) const {
    if (!atLevel(Logger::LEVEL_INFO)) return;
    const String time = VIO::toARString(t1);
    // Multiplied in the opposite order to the residual's E, so the logged error is expressed in
    // the camera frame at t2. The rotation angle is the same either way.
    const AR::Math::SE3<float> error = pose2 * p2predicted_c2p;
    const AR::Math::SE3<float> change = pose2 * pose1.inverse();
    VIO::LOG_STRING(time + " vel " + VIO::vecToString(v2_p) + " velErr " + VIO::vecToString(VIO::V3(v2_p - v2predicted_p)) +
                        " transErr " + VIO::vecToString(error.translation()) + " absTransDiff " +
                        VIO::vecToString(change.translation()) + " rotChange " +
                        VIO::toARString(double(VIO::degrees(change.rotation()))) + " rotErr " +
                        VIO::toARString(double(VIO::degrees(error.rotation()))),
                    Logger::LEVEL_INFO);
    // The limit is a speed of 0.1 m/s. Near standstill, assuming no motion predicts almost as well
    // as the IMU, so the comparison would say little.
    if (!atLevel(Logger::LEVEL_VERBOSE) || !(AR::Math::squaredNorm(v2predicted_p) > COMPARISON_MIN_SPEED2)) return;

    VIO::LOG_STRING(time + " v2_p   =" + VIO::vecToString(v2_p), Logger::LEVEL_INFO);
    // What the residual would be had nothing moved since t1.
    ResidualVector r_noIMU;
    // The inverse of pose1 is camera to pattern, the form in which computeResidual expects a
    // prediction.
    computeResidual(r_noIMU, pose2, pose1.inverse(), v2_p, v1_p);
    const float noIMU = AR::Math::length(r_noIMU);
    const float withIMU = AR::Math::length(r);
    // A ratio below 1 means the IMU helped: 4 without it and 1 with it logs OK and 0.25.
    AR_LOG_INFO("%s %s resid_noIMU %f resid %f ratio %f", noIMU > withIMU ? "OK" : "BAD", time.c_str(), double(noIMU),
                double(withIMU), double(withIMU / noIMU));
    VIO::LOG_STRING(time + "       r=" + VIO::vecToString(r), Logger::LEVEL_INFO);
    VIO::LOG_STRING(time + " r_noIMU=" + VIO::vecToString(r_noIMU), Logger::LEVEL_INFO);
}

void copyResid(const IMUConstraint::ResidualVector& src, IMUConstraint::ResidualVector& first,
               IMUConstraint::ResidualVector& last) {
    // A first residual that is exactly zero counts as not yet set and is replaced by the next one.
    if (AR::Math::maxAbsValue(first) == 0.0f) first = src;
    last = src;
}

}  // namespace VIOCalib

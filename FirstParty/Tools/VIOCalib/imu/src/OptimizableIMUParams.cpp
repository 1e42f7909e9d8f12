/*
 * Implements the checks, conversions and reporting of the calibration record. A record counts as
 * initialised once an entry of its vector is non-zero, and setInitWc2b and getPc2b report calls
 * that break this expectation but still go on. Scales are stored as deviations and converted only
 * on output.
 */
#include "VIOCalib/imu/OptimizableIMUParams.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/String.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/VIOUtil.h"

namespace VIOCalib {

using AR::Common::Logger;
using AR::Common::String;

bool IMUParams::isInit() const { return AR::Math::squaredNorm(params) > 0.0f; }

// A stored deviation of 0.25 multiplies readings by 1.25; the converted value is -0.2, since 1 /
// 1.25 = 1 - 0.2.
VIO::V3 IMUParams::getAScaleVIO() const { return VIO::invertScale(getAScale()); }

VIO::V3 IMUParams::getWScaleVIO() const { return VIO::invertScale(getWScale()); }

PoseType IMUParams::getPc2b() const {
    // An all-zero record is reported and still yields the identity pose.
    if (!isInit()) AR::Common::logError("isInit()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return vecToPcb(params);
}

void IMUParams::setInitWc2b(const VIO::V3& Ombc, const VIO::V3& Tbc) {
    if (isInit()) AR::Common::logError("!isInit()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    params.slice<3>(OMBC) = Ombc;
    params.slice<3>(TBC) = Tbc;
    // Fires when both inputs are zero, as the record then still looks untouched.
    if (!isInit()) AR::Common::logError("isInit()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
}

// The total is unchanged up to rounding: 0.010 applied plus 0.002 becomes 0.012 and 0. The
// addition must come before the reset, or the found offset is lost.
void IMUParams::foldDelta() {
    appliedDelta += params.getItem(DELTA);
    params.getItem(DELTA) = 0.0f;
}

void IMUParams::print() const {
    if (Logger::getInstance().getLevel() <= Logger::LEVEL_WARNING) return;
    const int level = Logger::LEVEL_DEBUG;
    VIO::LOG_STRING(String("IMUParams vector ") + VIO::vecToString(params), level);
    VIO::LOG_STRING(String("ABias ") + VIO::vecToString(getABias()), level);
    VIO::LOG_STRING(String("AScale (VIO) ") + VIO::vecToString(getAScaleVIO()), level);
    VIO::LOG_STRING(String("WBias ") + VIO::vecToString(getWBias()), level);
    VIO::LOG_STRING(String("WScale (VIO) ") + VIO::vecToString(getWScaleVIO()), level);
    VIO::LOG_STRING(String("Ombc ") + VIO::vecToString(getOmbc()), level);
    VIO::LOG_STRING(String("Tbc ") + VIO::vecToString(getTbc()), level);
    VIO::LOG_STRING(String("Total delta ") + VIO::toARString(double(getTotalDelta() * 1000.0f)) + "ms", level);
}

void IMUParams::toCSVResults(CalibrationReport& report) const {
    report.vecToCSVResults("IMU_ABias", getABias());
    report.vecToCSVResults("IMU_AScale", getAScaleVIO());
    report.vecToCSVResults("IMU_WScale", getWScaleVIO());
    report.vecToCSVResults("IMU_WBias", getWBias());
    report.vecToCSVResults("IMU_Ombc", getOmbc());
    report.vecToCSVResults("IMU_Tbc", getTbc());
    // Reports the total offset, so the value does not depend on whether foldDelta has run.
    report.addStat("IMU_delta_ms", getTotalDelta() * 1000.0f);
}

}  // namespace VIOCalib

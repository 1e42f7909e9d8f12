/*
 * Converts the tracker's single-precision calibration into the fixed-size device record.
 * writeDeviceCalibration first checks that the cameras fit, then writes the identification, one
 * IMU as the reference frame, and each camera with its pose re-expressed against that IMU. The
 * small helpers above it saturate numbers, bound text and widen vectors. Fields it does not set,
 * such as the magnetometer, the line time and the vertical offset, keep what the caller put there,
 * which is why the record has to arrive zeroed.
 */
#include "DeviceCalibration.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SO3.h"
#include "VIO/rig/CalibrationResult.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

typedef AR::Math::Matrix<float, 3, 3> M3;
typedef AR::Math::Vector<float, 3> V3;

static_assert(VELKOR_CALIBRATION_MAX_CAMERAS == VIO::FullStereoCameraCalibration::MAX_CAMERAS,
              "a rig fits the record");

// The digits of the name read as one decimal number, saturating at the u64 maximum.
uint64_t serialNumberOf(const char* name) {
    uint64_t value = 0;
    for (const char* c = name; *c != 0; ++c) {
        // Other characters are skipped, not treated as an end: "A12-34" gives 1234, and a name
        // without digits gives 0.
        if (*c < '0' || *c > '9') continue;
        const uint64_t digit = static_cast<uint64_t>(*c - '0');
        // Tests before multiplying, so the product cannot wrap. With value 1844674407370955161 a
        // digit 5 still fits and gives exactly the maximum, while a digit 6 saturates.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::numeric_limits<uint64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

// Truncation towards zero; values outside int32 (and NaN) saturate or give 0
// rather than overflow.
int32_t truncateToInt32(float value) {
    if (std::isnan(value)) return 0;
    // As a float this constant rounds to 2^31, the first value that does not fit, so the cast
    // below sees only values in range; outside it the conversion would be undefined.
    if (value >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// The 64-bit counterpart of truncateToInt32; its limit constant rounds to 2^63 as a float, so the
// same comparison holds.
int64_t truncateToInt64(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2233720e18f) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720e18f) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Text longer than 63 characters is cut and still terminated. The array reference admits 64-byte
// fields only.
void setText(char (&field)[64], const char* text) { std::snprintf(field, sizeof(field), "%s", text); }

// Row-major rotation to (x, y, z, w), in single precision.
AR::Math::Quaternion<float> toQuaternion(const M3& m) { return AR::Math::quaternionFromRotation(m); }

void writeVector(XrVector3dZNV_t& out, const float (&v)[3]) { write3DVector(out, V3(v[0], v[1], v[2])); }

}  // namespace

// Several parameter counts share a model, for example 2 and 4 both give the two-term radial one. A
// value outside the listed modes reaches the assert and, if that returns, gives
// DISTORTION_MODEL_NONE.
DistortionModel convertDistModeToDistortionModel(AR::CV::DISTORTION_MODE mode) {
    switch (mode) {
        case AR::CV::MODE_LINEAR:
            return DISTORTION_MODEL_NONE;
        case AR::CV::MODE_1PARAM:
            return DISTORTION_MODEL_FOV;
        case AR::CV::MODE_2PARAMS:
        case AR::CV::MODE_4PARAMS:
            return DISTORTION_MODEL_RADIAL_2;
        case AR::CV::MODE_3PARAMS:
        case AR::CV::MODE_5PARAMS:
            return DISTORTION_MODEL_RADIAL_3;
        case AR::CV::MODE_6PARAMS:
        case AR::CV::MODE_8PARAMS:
            return DISTORTION_MODEL_RATIONAL;
        case AR::CV::MODE_FISHEYE:
            return DISTORTION_MODEL_FISHEYE;
    }
    AR_ASSERT(0);
    return DISTORTION_MODEL_NONE;
}

void write3DVector(XrVector3dZNV_t& out, const AR::Math::Vector<float, 3>& v) {
    out.x = v.getItem(0);
    out.y = v.getItem(1);
    out.z = v.getItem(2);
}

void writeQuaternion(XrQuaterniondZNV_t& out, const AR::Math::Quaternion<float>& q) {
    out.x = q.getItem(0);
    out.y = q.getItem(1);
    out.z = q.getItem(2);
    out.w = q.getItem(3);
}

bool writeDeviceCalibration(const VIO::CalibrationResult& result, DeviceCalibrationZNV& record) {
    const AR::Common::Vector<VIO::FullCamera>& cameras = result.getCameraCalibration();
    // Checked before the first write, so a refusal leaves the record untouched and the index i
    // below stays inside record.cameras.
    if (cameras.size() > VELKOR_CALIBRATION_MAX_CAMERAS) {
        AR_LOG_ERROR("Device calibration holds at most %d cameras; the tracker reports %u", VELKOR_CALIBRATION_MAX_CAMERAS,
                     static_cast<unsigned int>(cameras.size()));
        return false;
    }
    const VIO::IMUCalibration& imu = result.getImuCalibration();

    // The camera-to-IMU transform (R, t) and the inverse's translation p = -R^T t.
    const M3 R = AR::Math::SO3<float>::exp(
        V3(imu.camToImuRotation[0], imu.camToImuRotation[1], imu.camToImuRotation[2]));
    // If R and t take a camera point c to R c + t, the inverse takes an IMU point x to R^T x + p.
    // With R the identity and t = (0.1, 0, 0), p is (-0.1, 0, 0).
    const V3 t(imu.camToImuTranslation[0], imu.camToImuTranslation[1], imu.camToImuTranslation[2]);
    const M3 Rt = R.T();
    const V3 p = -(Rt * t);

    setText(record.description, "Device Calibration");
    record.serial_num = serialNumberOf(result.name.c_str());
    // One entry is filled, although the record has room for two.
    record.num_imus = 1;
    ImuCalibrationZNV& entry = record.imus[0];
    setText(entry.description, "IMU");
    writeVector(entry.intrinsics.accelerometer.scale, imu.accelScale);
    writeVector(entry.intrinsics.accelerometer.bias, imu.accelBias);
    writeVector(entry.intrinsics.gyroscope.scale, imu.gyroScale);
    writeVector(entry.intrinsics.gyroscope.bias, imu.gyroBias);
    // The IMU is the reference frame.
    writeQuaternion(entry.extrinsic.orientation, toQuaternion(M3(AR::Math::IdentityMatrix(3))));
    write3DVector(entry.extrinsic.position, V3(0.0f, 0.0f, 0.0f));

    record.num_cameras = static_cast<int32_t>(cameras.size());
    for (uint32_t i = 0; i < cameras.size(); ++i) {
        const VIO::FullCamera& camera = cameras[i];
        const VIO::IntrinsicCamera& model = camera.getIntrinsics();
        const VIO::SE3Pose& referenceToCamera = camera.getCamReferenceToLocal();
        CameraCalibrationZNV& out = record.cameras[i];
        char description[64];
        std::snprintf(description, sizeof(description), "camera%u", static_cast<unsigned int>(i));
        setText(out.calibration.description, description);
        const float width = model.imageSize.getItem(0);
        out.calibration.intrinsics.size.width = truncateToInt32(width);
        out.calibration.intrinsics.size.height = truncateToInt32(model.imageSize.getItem(1));
        out.calibration.intrinsics.principal_point[0] = model.principalPoint.getItem(0);
        out.calibration.intrinsics.principal_point[1] = model.principalPoint.getItem(1);
        out.calibration.intrinsics.focal_length[0] = model.focalLength.getItem(0);
        out.calibration.intrinsics.focal_length[1] = model.focalLength.getItem(1);
        // Items 2 and 3 of the tracker's distortion vector are the tangential terms, so the radial
        // ones are gathered from around them: radial_distortion[2] comes from item 4.
        const size_t radial[6] = {0, 1, 4, 5, 6, 7};
        for (size_t k = 0; k < 6; ++k) out.calibration.intrinsics.radial_distortion[k] = model.distortion.getItem(radial[k]);
        out.calibration.intrinsics.tangential_distortion[0] = model.distortion.getItem(2);
        out.calibration.intrinsics.tangential_distortion[1] = model.distortion.getItem(3);
        out.calibration.intrinsics.model = convertDistModeToDistortionModel(model.getDistortionMode());

        // The camera relative to the IMU: (Rref R^T, Rref p + tref).
        const M3 Rc = referenceToCamera.rotation() * Rt;
        const V3 position = referenceToCamera.rotation() * p + referenceToCamera.translation();
        writeQuaternion(out.calibration.extrinsic.orientation, toQuaternion(Rc));
        write3DVector(out.calibration.extrinsic.position, position);
        // Places the images side by side: with a width of 640, camera 2 starts at 1280. This
        // assumes that all cameras share the width of the current one.
        out.device.offset.x = truncateToInt32(static_cast<float>(i) * width);
        // Seconds to whole nanoseconds, so 0.5 gives 500000000. The value does not depend on i;
        // each camera gets the same offset.
        out.imu_camera_timestamp_offset = truncateToInt64(imu.imuCameraTimeOffset * 1e9f);
    }
    return true;
}

// replay: the device configuration (the second text of init) made from the
// sensor.yaml files: a "Camera" element per camera with its "Calibration" (size,
// focal length, principal point, "radial_distortion_4" = k1 k2 p1 p2, or for an
// equidistant camera "fish_eye" and its four coefficients), a "Rig" for camera 1
// (the transform from camera 0 into camera 1, from the two T_BS), "Image.format"
// sequential (each camera its own image) or interleaved (a stereo pair side by
// side in one image, as the sensor driver hands it over), and "SFConfig.Stateinit": camera 0 in
// the IMU frame ("tbc", and "ombc" as a rotation vector), each bias imu0 carries
// ("wBias", "aBias") and, when asked, the filter's initial time offset ("delta").
#ifndef REPLAY_DEVICECONFIG_H
#define REPLAY_DEVICECONFIG_H

#include "Sequence.h"

#include <cstdint>
#include <string>

namespace Replay {

struct DeviceConfigOptions {
    bool interleaved = false;
    bool setDelta = false;
    double delta = 0.0;  // seconds
};

std::string makeDeviceConfig(const Sequence& sequence, const DeviceConfigOptions& options = DeviceConfigOptions());

// The filter holds each IMU sample over the interval that ends at it, which puts
// its states half an interval ahead of the samples' clock: its time offset
// ("delta") is the camera's offset (the image stamped t exposed at IMU time
// t + offset) less half the IMU interval.
double filterDeltaOf(double offsetSeconds, int64_t imuIntervalNs);
double offsetOfFilterDelta(double delta, int64_t imuIntervalNs);

// x_b = R x_a + t of the poses in one body frame: T_ab = T_a^-1 * T_b.
RigidTransform relative(const RigidTransform& a, const RigidTransform& b);

// The rotation vector (axis times angle, radians) of the transform's rotation.
void rotationVector(const RigidTransform& T, double w[3]);

// n numbers for an XML attribute, space-separated, in full double precision
// (the tracker reads floats from them).
std::string xmlNumbers(const double* v, size_t n);

}  // namespace Replay

#endif

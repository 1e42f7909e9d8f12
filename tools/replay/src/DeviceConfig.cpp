/*
 * Turns a recording's calibration into the device configuration XML: camera 0's place in the IMU
 * frame, the biases and delta where given, then one block per camera. makeDeviceConfig gets its
 * extrinsics from relative and rotationVector and prints its vectors through xmlNumbers. It takes
 * the delta ready-made from the options; filterDeltaOf and offsetOfFilterDelta convert between
 * that delta and an offset in seconds.
 */
#include "DeviceConfig.h"

#include "AR/Math/Matrix.h"
#include "AR/Math/SO3.h"

#include <cstdio>

namespace Replay {

// Seventeen significant digits bring a double back unchanged when the text is parsed. The longest
// piece, with space, sign, point and a three-digit exponent, is 25 characters and fits buf.
std::string xmlNumbers(const double* v, size_t n) {
    std::string out;
    char buf[32];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof(buf), i ? " %.17g" : "%.17g", v[i]);
        out += buf;
    }
    return out;
}

namespace {

std::string calibration(const CameraCalibration& c) {
    const double size[2] = {double(c.width), double(c.height)};
    const double focal[2] = {c.fu, c.fv};
    const double centre[2] = {c.cu, c.cv};
    std::string xml = "<Calibration size=\"" + xmlNumbers(size, 2) + "\" focal_length=\"" + xmlNumbers(focal, 2) +
                      "\" principal_point=\"" + xmlNumbers(centre, 2) + "\" radial_distortion_4=\"" +
                      xmlNumbers(c.coefficients, 4) + "\"";
    if (c.equidistant) xml += " fish_eye=\"true\"";
    return xml + "/>";
}

}  // namespace

// The inverse of a times b: R = Ra^T * Rb, t = Ra^T * (tb - ta). The transpose stands in for the
// inverse, so a.R must be a pure rotation.
RigidTransform relative(const RigidTransform& a, const RigidTransform& b) {
    RigidTransform out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.R[i][j] = 0.0;
            for (int k = 0; k < 3; ++k) out.R[i][j] += a.R[k][i] * b.R[k][j];
        }
        out.t[i] = 0.0;
        for (int k = 0; k < 3; ++k) out.t[i] += a.R[k][i] * (b.t[k] - a.t[k]);
    }
    return out;
}

// With a reading every 5 ms, an offset of 0.004 s gives a delta of 0.0015 s, half an interval
// less.
double filterDeltaOf(double offsetSeconds, int64_t imuIntervalNs) {
    return offsetSeconds - 0.5e-9 * double(imuIntervalNs);
}

double offsetOfFilterDelta(double delta, int64_t imuIntervalNs) { return delta + 0.5e-9 * double(imuIntervalNs); }

void rotationVector(const RigidTransform& T, double w[3]) {
    const Vec3 v = AR::Math::SO3<double>::ln(rotationOf(T));
    for (int i = 0; i < 3; ++i) w[i] = v.getItem(size_t(i));
}

std::string makeDeviceConfig(const Sequence& sequence, const DeviceConfigOptions& options) {
    // This carries camera 0's points into the IMU frame, so its translation is the camera's
    // position seen from the IMU. The sequence must hold at least one camera.
    const RigidTransform imuToCamera0 = relative(sequence.imu.T_BS, sequence.cameras[0].T_BS);
    double ombc[3];
    rotationVector(imuToCamera0, ombc);
    std::string xml = std::string("<DeviceConfiguration>\n  <Image format=\"") +
                      (options.interleaved ? "interleaved" : "sequential") +
                      "\"/>\n  <SFConfig>\n    <Stateinit tbc=\"" + xmlNumbers(imuToCamera0.t, 3) + "\" ombc=\"" +
                      xmlNumbers(ombc, 3) + "\"";
    if (sequence.imu.hasGyroscopeBias) xml += " wBias=\"" + xmlNumbers(sequence.imu.gyroscopeBias, 3) + "\"";
    if (sequence.imu.hasAccelerometerBias) xml += " aBias=\"" + xmlNumbers(sequence.imu.accelerometerBias, 3) + "\"";
    if (options.setDelta) xml += " delta=\"" + xmlNumbers(&options.delta, 1) + "\"";
    xml += "/>\n  </SFConfig>\n";
    for (int c = 0; c < sequence.numCameras; ++c) {
        const CameraCalibration& cam = sequence.cameras[c];
        xml += "  <Camera id=\"" + std::to_string(c) + "\" name=\"" + cam.name + "\">\n    " + calibration(cam) + "\n";
        // Camera 0 is the frame the other cameras are placed against, so it gets no Rig.
        if (c > 0) {
            // Points of camera 0 into camera c: x_c = T_cb * T_b0 * x_0.
            const RigidTransform rig = relative(cam.T_BS, sequence.cameras[0].T_BS);
            xml += "    <Rig rowMajorRotationMat=\"" + xmlNumbers(&rig.R[0][0], 9) + "\" translation=\"" +
                   xmlNumbers(rig.t, 3) + "\"/>\n";
        }
        xml += "  </Camera>\n";
    }
    return xml + "</DeviceConfiguration>\n";
}

}  // namespace Replay

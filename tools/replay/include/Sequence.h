// replay: a recorded sequence in the EuRoC ASL folder layout, read and checked
// before anything is fed:
//   mav0/imu0/data.csv     "#timestamp [ns]" and six columns (gyroscope rad/s,
//                          accelerometer m/s^2), time stamps increasing
//   mav0/imu0/sensor.yaml  T_BS; EuRoC's noise keys (rate_hz, the noise
//                          densities and random walks) when given; the
//                          optional "gyroscope_bias" and "accelerometer_bias"
//                          (an IMU calibration, not an EuRoC key) are read
//   mav0/camN/data.csv     "#timestamp [ns]" and a file name in camN/data/
//   mav0/camN/sensor.yaml  T_BS, resolution, camera_model (pinhole),
//                          intrinsics, distortion_model (radial-tangential or
//                          equidistant) and four distortion_coefficients
// Images are only checked to exist here; they are read when they are fed.
#ifndef REPLAY_SEQUENCE_H
#define REPLAY_SEQUENCE_H

#include "ReplayError.h"

#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Replay {

struct RigidTransform {
    double R[3][3];
    double t[3];
};

using Matrix3 = AR::Math::Matrix<double, 3, 3>;
using Vec3 = AR::Math::Vector<double, 3>;

// A transform's rotation, and its translation, as the math library's.
inline Matrix3 rotationOf(const RigidTransform& T) {
    return Matrix3(T.R[0][0], T.R[0][1], T.R[0][2], T.R[1][0], T.R[1][1], T.R[1][2], T.R[2][0], T.R[2][1], T.R[2][2]);
}
inline Vec3 translationOf(const RigidTransform& T) { return Vec3(T.t[0], T.t[1], T.t[2]); }

struct CameraCalibration {
    std::string name;  // "cam0", "cam1"
    RigidTransform T_BS;
    int width = 0;
    int height = 0;
    double fu = 0.0, fv = 0.0, cu = 0.0, cv = 0.0;
    bool equidistant = false;
    // k1 k2 p1 p2 (radial-tangential) or k1 k2 k3 k4 (equidistant).
    double coefficients[4] = {0.0, 0.0, 0.0, 0.0};
};

struct ImuCalibration {
    RigidTransform T_BS;
    bool hasGyroscopeBias = false;
    bool hasAccelerometerBias = false;
    double gyroscopeBias[3] = {0.0, 0.0, 0.0};
    double accelerometerBias[3] = {0.0, 0.0, 0.0};
    // EuRoC's noise keys, each when given: "rate_hz" (Hz, above 0), the white
    // noise densities "gyroscope_noise_density" (rad/s/sqrt(Hz)) and
    // "accelerometer_noise_density" (m/s^2/sqrt(Hz)), both above 0, and the
    // bias random walks "gyroscope_random_walk" (rad/s^2/sqrt(Hz)) and
    // "accelerometer_random_walk" (m/s^3/sqrt(Hz)), 0 or above.
    bool hasRate = false;
    double rateHz = 0.0;
    bool hasGyroscopeNoiseDensity = false;
    double gyroscopeNoiseDensity = 0.0;
    bool hasAccelerometerNoiseDensity = false;
    double accelerometerNoiseDensity = 0.0;
    bool hasGyroscopeRandomWalk = false;
    double gyroscopeRandomWalk = 0.0;
    bool hasAccelerometerRandomWalk = false;
    double accelerometerRandomWalk = 0.0;

    // What the library counts as an IMU calibration: an accelerometer bias
    // other than zero.
    bool calibrated() const {
        return hasAccelerometerBias &&
               (accelerometerBias[0] != 0.0 || accelerometerBias[1] != 0.0 || accelerometerBias[2] != 0.0);
    }
};

struct ImuRow {
    int64_t timeNs;
    float gyroscope[3];
    float accelerometer[3];
};

// One frame: the image of each camera, with the data.csv line that names it.
struct FrameRow {
    int64_t timeNs;
    std::string image[2];
    int line[2];
};

struct Sequence {
    std::string mav0;  // the folder, as given on the command line
    int numCameras = 0;
    ImuCalibration imu;
    CameraCalibration cameras[2];
    std::vector<ImuRow> imuRows;
    std::vector<FrameRow> frames;
    // cam0 frames left out for want of their cam1 frame (one camera 1 dropped).
    size_t cam0FramesWithoutCam1 = 0;

    std::string csvOf(int camera) const { return mav0 + "/cam" + std::to_string(camera) + "/data.csv"; }
    // The median interval of the IMU rows, nanoseconds (0 with fewer than two).
    int64_t imuIntervalNs() const;
};

// Reads SEQUENCE/mav0 with one camera (cam0) or two (cam0 and cam1, paired by
// equal time stamps; a cam0 frame with a cam1 frame within half a frame
// interval but not at its stamp is refused, one with none that near is left
// out, and one frame at least must lie within the IMU's time stamps). False
// with the one message that names the file and line.
bool readSequence(const std::string& sequenceDir, int numCameras, Sequence& out, ReplayError& error);

// Reads the image of camera c of a frame, of the calibrated size, as 8-bit
// grey with rows packed (stride = width): any form ImageFiles::readGreyImage
// reads.
bool readFrameImage(const Sequence& sequence, const FrameRow& frame, int c, std::vector<uint8_t>& pixels,
                    ReplayError& error);

// The white noise of one reading that an IMU's readings (one sensor's three
// axes, rows `intervalNs` apart) hold at the most: the root mean square of
// each quarter-second's readings about a quadratic in time, the tenth
// percentile of these (a still or smoothly moving quarter holds the sensor's
// noise alone; faster motion and gaps only add to it). 0 with fewer than ten
// quarter-seconds (and where every quarter lies on its quadratic).
double quietestReadingNoise(const std::vector<ImuRow>& rows, float (ImuRow::*reading)[3], int64_t intervalNs);

// The parts of the reader, also for the fuzz target.
bool readImuCsv(const std::string& path, std::vector<ImuRow>& rows, ReplayError& error);
// Rows of time stamp, file name and line.
struct CameraRow {
    int64_t timeNs;
    std::string file;
    int line;
};
bool readCameraCsv(const std::string& path, std::vector<CameraRow>& rows, ReplayError& error);
bool readCameraYaml(const std::string& path, CameraCalibration& out, ReplayError& error);
bool readImuYaml(const std::string& path, ImuCalibration& out, ReplayError& error);

}  // namespace Replay

#endif

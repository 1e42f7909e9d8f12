// A synthetic calibration capture with known truth: a rig of one or two cameras
// of any distortion model 1..8, a target that stands still, moves along
// VkSequence::Trajectory's smooth motion and stands still again, and per frame
// either rendered images (renderTarget, spread over worker threads) or ideal
// detections (the projected dots with Gaussian pixel noise and optional outliers).
// IMU pairs follow the same motion: camera 0's, or (imuStream) those of an IMU
// with a known pose on the rig, biases, scales, noise and clock offset.
#ifndef VIOCALIB_TESTS_SYNTHETICCAPTURE_H
#define VIOCALIB_TESTS_SYNTHETICCAPTURE_H

#include "AR/CV/Camera.h"
#include "AR/CV/Image/Image.h"
#include "AR/CV/SafeCamera.h"
#include "AR/Common/SensorMeasurement.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Math/SE3.h"
#include "DotTargetRenderer.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPtrVector.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/CalibrationInputData.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"
#include "VkSequence/Sequence.h"
#include "VkSequence/Trajectory.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace VIOCalibTest {

// Coefficients d0..d7 of a moderate lens of each model (model 6 needs d4 and d5,
// model 1 holds its field of view in d0).
inline AR::Math::Vector<float, 8> modelCoefficients(int model) {
    typedef AR::Math::Vector<float, 8> V8;
    switch (model) {
        case 1: return V8(0.9f, 0, 0, 0, 0, 0, 0, 0);
        case 2: return V8(-0.08f, 0.012f, 0, 0, 0, 0, 0, 0);
        case 3: return V8(-0.08f, 0.012f, 0.0015f, -0.001f, 0, 0, 0, 0);
        case 4: return V8(-0.08f, 0.012f, 0, 0, -0.001f, 0, 0, 0);
        case 5: return V8(-0.08f, 0.012f, 0.0015f, -0.001f, -0.001f, 0, 0, 0);
        case 6: return V8(-0.06f, 0.01f, 0, 0, 0.001f, 0.02f, 0.002f, 0.0005f);
        case 7: return V8(-0.06f, 0.01f, 0.0015f, -0.001f, 0.001f, 0.02f, 0.002f, 0.0005f);
        case 8: return V8(-0.02f, 0.003f, -0.0008f, 0.0001f, 0, 0, 0, 0);
        default: return V8(0, 0, 0, 0, 0, 0, 0, 0);
    }
}

inline AR::CV::SafeCamera<float> makeModelCamera(int model, int width, int height, float focal) {
    AR::CV::SafeCamera<float> camera;
    camera.set(AR::Math::Vec2F(float(width), float(height)), AR::Math::Vec2F(focal, focal),
               AR::Math::Vec2F(width * 0.5f + 3.5f, height * 0.5f - 2.5f), modelCoefficients(model), model == 8);
    camera.initialize();
    return camera;
}

struct CaptureSettings {
    int numCameras = 1;
    int model = 2;
    int width = 640;
    int height = 400;
    float focal = 320.0f;
    // Camera 1 sits baseline metres along camera 0's x axis, turned by stereoYaw radians.
    double baseline = 0.08;
    double stereoYaw = 0.02;
    // The target's centre in front of camera 0 at the start, metres.
    double distance = 0.55;
    // The start view turned about camera 0's x and y axes, radians (the detector
    // does not take a view straight on).
    double tiltX = 0.14;
    double tiltY = -0.1;
    VkSequence::MotionSettings motion;
    // Still time after the motion, seconds.
    double endRestSeconds = 0.5;
    double fps = 30.0;
    // The first frame's time, seconds.
    double startSeconds = 10.0;
    // Ideal detections: pixel noise (standard deviation) and outliers.
    double noisePixels = 0.2;
    double outlierFraction = 0.0;
    double outlierPixels = 6.0;
    // Dots closer than this to the image border are not detected.
    double borderPixels = 8.0;
    unsigned seed = 1;
};

// The rotation of the rotation vector w (axis times angle).
inline void rotationVector(const VkSequence::Vec3& w, double out[3][3]) {
    const double angle = std::sqrt(w.getItem(0) * w.getItem(0) + w.getItem(1) * w.getItem(1) + w.getItem(2) * w.getItem(2));
    if (angle == 0) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) out[i][j] = i == j ? 1.0 : 0.0;
        return;
    }
    axisAngle(w.getItem(0), w.getItem(1), w.getItem(2), angle, out);
}

inline void crossD(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Row-major 3x3 and translation of a rigid transform in double precision.
struct RigidD {
    double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double t[3] = {0, 0, 0};

    void apply(const double p[3], double out[3]) const {
        for (int r = 0; r < 3; ++r) out[r] = R[r][0] * p[0] + R[r][1] * p[1] + R[r][2] * p[2] + t[r];
    }
    RigidD operator*(const RigidD& b) const {
        RigidD c;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                c.R[i][j] = 0;
                for (int k = 0; k < 3; ++k) c.R[i][j] += R[i][k] * b.R[k][j];
            }
            c.t[i] = R[i][0] * b.t[0] + R[i][1] * b.t[1] + R[i][2] * b.t[2] + t[i];
        }
        return c;
    }
    RigidD inverse() const {
        RigidD c;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) c.R[i][j] = R[j][i];
        for (int i = 0; i < 3; ++i) c.t[i] = -(c.R[i][0] * t[0] + c.R[i][1] * t[1] + c.R[i][2] * t[2]);
        return c;
    }
    AR::Math::SE3<float> toSE3() const {
        AR::Math::SE3<float> out;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) out.rotation().getItem(size_t(i), size_t(j)) = float(R[i][j]);
            out.translation().getItem(size_t(i)) = float(t[i]);
        }
        return out;
    }
};

struct IMUPair {
    AR::Common::SensorMeasurement<float> gyro;
    AR::Common::SensorMeasurement<float> accel;
};

// An IMU mounted on the rig: its rate, white-noise densities and biases (constant,
// or walking), the scale deviations, the camera-to-IMU pose and the clock offset.
struct ImuStreamSettings {
    ImuStreamSettings() { imu.gravity = 9.79; }

    // Gravity is imu.gravity along the target's "DotPattern.gravityDirection_p".
    VkSequence::ImuSettings imu;
    // Readings are the true values divided by 1 + scale, plus the bias.
    VkSequence::Vec3 accelScale = VkSequence::Vec3(0.0, 0.0, 0.0);
    VkSequence::Vec3 gyroScale = VkSequence::Vec3(0.0, 0.0, 0.0);
    // exp(Ombc) maps camera-0 directions into the IMU frame; Tbc is camera 0's
    // origin in the IMU frame, metres.
    VkSequence::Vec3 Ombc = VkSequence::Vec3(0.0, 0.0, 0.0);
    VkSequence::Vec3 Tbc = VkSequence::Vec3(0.0, 0.0, 0.0);
    // IMU time = camera time + offsetSeconds.
    double offsetSeconds = 0.0;
    // Samples from the first frame's time less this, to the last frame's time plus
    // this, on the IMU clock.
    double marginSeconds = 0.0;
    bool noise = true;
    unsigned seed = 1;
};

// The true IMU values at one instant: body rate, specific force (what an ideal
// accelerometer reads), the IMU origin's velocity in the pattern frame.
struct ImuTruth {
    double gyro[3];
    double accel[3];
    double velocity_p[3];
};

class SyntheticCapture {
public:
    SyntheticCapture(const CaptureSettings& settings, const VIOCalib::CalibConfig::Config_DotPattern& pattern)
        : settings(settings), pattern(pattern), trajectory(settings.motion, VkSequence::Mat3(AR::Math::IdentityMatrix(3)),
                                                             VkSequence::Vec3(0.0, 0.0, 0.0)) {
        for (int c = 0; c < settings.numCameras; ++c) {
            cameras.push_back(makeModelCamera(settings.model, settings.width, settings.height, settings.focal));
            RigidD e;
            if (c == 1) {
                double yaw[3][3];
                axisAngle(0, 1, 0, settings.stereoYaw, yaw);
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) e.R[i][j] = yaw[i][j];
                // The right camera's centre lies at +baseline along camera 0's x axis.
                const double centre[3] = {settings.baseline, 0, 0};
                for (int i = 0; i < 3; ++i)
                    e.t[i] = -(e.R[i][0] * centre[0] + e.R[i][1] * centre[1] + e.R[i][2] * centre[2]);
            }
            extrinsics.push_back(e);
        }
        TargetView view;
        double rx[3][3], ry[3][3], tilt[3][3];
        axisAngle(1, 0, 0, settings.tiltX, rx);
        axisAngle(0, 1, 0, settings.tiltY, ry);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                tilt[i][j] = 0;
                for (int k = 0; k < 3; ++k) tilt[i][j] += rx[i][k] * ry[k][j];
            }
        placeCamera(pattern, settings.distance, tilt, 0.0, 0.0, view);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) startPose.R[i][j] = view.R[i][j];
            startPose.t[i] = view.t[i];
        }
    }

    // Frames of the rest, the motion and the end rest.
    int numFrames() const {
        return int(std::floor((trajectory.duration() + settings.endRestSeconds) * settings.fps)) + 1;
    }
    double frameSeconds(int k) const { return settings.startSeconds + k / settings.fps; }
    AR::Common::TimeStamp frameTime(int k) const {
        return AR::Common::TimeStamp::fromNanoSeconds(uint64_t(std::llround(frameSeconds(k) * 1e9)));
    }

    // The rig (camera 0's frame) in the world at s seconds since the first frame;
    // it holds the last pose of the motion during the end rest.
    RigidD rigPose(double s) const {
        const VkSequence::BodyState b = trajectory.at(std::min(s, trajectory.duration()));
        RigidD out;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) out.R[i][j] = b.R_WB.getItem(size_t(i), size_t(j));
            out.t[i] = b.p_WB.getItem(size_t(i));
        }
        return out;
    }

    // Pattern frame -> camera 0 frame at frame k (the target stands still in the world).
    RigidD targetPose(int k) const { return rigPose(k / settings.fps).inverse() * startPose; }
    // Pattern frame -> camera c frame.
    RigidD targetPoseInCamera(int k, int c) const { return extrinsics[size_t(c)] * targetPose(k); }

    VIO::FullStereoCameraCalibration rig() const {
        VIO::FullStereoCameraCalibration out;
        for (size_t c = 0; c < cameras.size(); ++c)
            out.push_back(VIO::FullCamera(cameras[c], extrinsics[c].toSE3(), int(c)));
        return out;
    }

    // The true pixel of pattern point p in camera c at frame k; false behind the
    // camera and beyond the lens's range. Past the radius where a polynomial lens
    // folds back (models 4 and 5 with a negative sixth-order term), points far
    // outside the field of view would map into the image again: no lens sees them.
    bool project(int k, int c, const double p[3], double& u, double& v) const {
        const RigidD pose = targetPoseInCamera(k, c);
        double q[3];
        pose.apply(p, q);
        if (q[2] <= 0.05) return false;
        const AR::CV::SafeCamera<float>& cam = cameras[size_t(c)];
        const AR::Math::Vec2F ideal(float(q[0] / q[2]), float(q[1] / q[2]));
        if (!(AR::Math::sqrLength(ideal) < cam.maxRadSqForDistort)) return false;
        const AR::Math::Vec2F d = cam.distort(ideal);
        u = cam.focalLength.getItem(0) * d.getItem(0) + cam.principalPoint.getItem(0);
        v = cam.focalLength.getItem(1) * d.getItem(1) + cam.principalPoint.getItem(1);
        return true;
    }

    // The detection of camera c at frame k: every dot whose true pixel lies at least
    // borderPixels inside the image, moved by the pixel noise; a planted outlier is
    // moved outlierPixels further in a random direction. False when no dot is seen.
    // outliers receives the grid indices of the planted outliers.
    bool idealDetection(const VIOCalib::DotPatternSpec& spec, int k, int c, VIOCalib::Detected2DCalibPattern& out,
                        std::vector<std::pair<int, int>>* outliers = nullptr) const {
        std::mt19937 rng(settings.seed * 7919u + unsigned(k) * 31u + unsigned(c));
        std::normal_distribution<double> noise(0.0, 1.0);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        int seen = 0;
        for (int i = 0; i < pattern.dotsX; ++i) {
            for (int j = 0; j < pattern.dotsY; ++j) {
                const VIOCalib::Dot3D& dot = spec.dots[uint32_t(i)][uint32_t(j)];
                const double p[3] = {dot.position_p.getItem(0), dot.position_p.getItem(1), 0.0};
                double u, v;
                if (!project(k, c, p, u, v)) continue;
                const double b = settings.borderPixels;
                if (!(u >= b && v >= b && u < settings.width - 1 - b && v < settings.height - 1 - b)) continue;
                u += settings.noisePixels * noise(rng);
                v += settings.noisePixels * noise(rng);
                const bool marker = (i == pattern.apexDotIndexX && (j == pattern.apexDotIndexY)) ||
                                    (j == pattern.apexDotIndexY - 2 &&
                                     (i == pattern.apexDotIndexX - 1 || i == pattern.apexDotIndexX + 1));
                if (!marker && settings.outlierFraction > 0 && unit(rng) < settings.outlierFraction) {
                    const double angle = 6.283185307179586 * unit(rng);
                    u += settings.outlierPixels * std::cos(angle);
                    v += settings.outlierPixels * std::sin(angle);
                    if (outliers) outliers->push_back(std::make_pair(i, j));
                }
                const double rPix = 4.0;
                const VIOCalib::DotPtr detected(new VIOCalib::DetectedDot(
                    VIO::V2(float(u), float(v)), float(3.14159265 * rPix * rPix),
                    VIO::M2x2(float(1 / (rPix * rPix)), 0.0f, 0.0f, float(1 / (rPix * rPix)))));
                out[dot].assignDot(detected);
                ++seen;
            }
        }
        return seen > 0;
    }

    // Ideal detections of every frame (or of frames first .. first + count - 1).
    void idealCapture(const VIOCalib::DotPatternSpec& spec, VIOCalib::CalibrationInputData& data, int first = 0,
                      int count = -1) const {
        const int end = count < 0 ? numFrames() : std::min(numFrames(), first + count);
        for (int k = first; k < end; ++k) {
            VIOCalib::Detected2DCalibPatterns frame;
            for (int c = 0; c < settings.numCameras; ++c) {
                VIOCalib::Detected2DCalibPattern detection(spec);
                if (idealDetection(spec, k, c, detection)) frame.insert(std::make_pair(unsigned(c), detection));
            }
            if (!frame.empty()) data.patterns.insert(std::make_pair(frameTime(k), frame));
        }
    }

    // The rendered image of camera c at frame k.
    RenderedTarget render(int k, int c, double noiseSigma = 2.0) const {
        TargetView view;
        view.camera = cameras[size_t(c)];
        view.width = settings.width;
        view.height = settings.height;
        view.noiseSigma = noiseSigma;
        view.seed = settings.seed + unsigned(k) * 2u + unsigned(c);
        const RigidD pose = targetPoseInCamera(k, c);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) view.R[i][j] = pose.R[i][j];
            view.t[i] = pose.t[i];
        }
        RenderedTarget out = renderTarget(pattern, view);
        out.image.setDataTimestamp(frameTime(k));
        return out;
    }

    // Images of frames first .. first + count - 1, all cameras, rendered on worker
    // threads: images[f * numCameras + c].
    std::vector<AR::CV::Image8> renderFrames(int first, int count, double noiseSigma = 2.0) const {
        const int nc = settings.numCameras;
        std::vector<AR::CV::Image8> images(size_t(count * nc));
        std::atomic<int> next(0);
        auto work = [&]() {
            for (;;) {
                const int n = next.fetch_add(1);
                if (n >= count * nc) return;
                images[size_t(n)] = render(first + n / nc, n % nc, noiseSigma).image;
            }
        };
        const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
        std::vector<std::thread> pool;
        for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
        for (std::thread& t : pool) t.join();
        return images;
    }

    // The IMU pair at s seconds since the first frame (the rig's body frame is
    // camera 0's; gravity g along the world's -y axis), time-stamped like frames.
    IMUPair imu(double s, float gravity = 9.79f) const {
        const double clamped = std::min(s, trajectory.duration());
        const VkSequence::BodyState b = trajectory.at(clamped);
        const bool moving = s <= trajectory.duration();
        double specific[3];
        for (int i = 0; i < 3; ++i) specific[i] = moving ? b.a_W.getItem(size_t(i)) : 0.0;
        specific[1] += gravity;
        IMUPair pair;
        const int64_t ns = int64_t(std::llround((settings.startSeconds + s) * 1e9));
        pair.gyro = AR::Common::SensorMeasurement<float>();
        pair.accel = AR::Common::SensorMeasurement<float>();
        pair.gyro.timestamp = ns;
        pair.accel.timestamp = ns;
        pair.gyro.type = AR::Common::SENSOR_GYRO;
        pair.accel.type = AR::Common::SENSOR_ACCELEROMETER;
        for (int i = 0; i < 3; ++i) {
            double a = 0;
            for (int j = 0; j < 3; ++j) a += b.R_WB.getItem(size_t(j), size_t(i)) * specific[j];
            pair.accel.data[i] = float(a);
            pair.gyro.data[i] = moving ? float(b.omega_B.getItem(size_t(i))) : 0.0f;
        }
        return pair;
    }

    // The true IMU values at s seconds since the first frame (camera clock). The
    // integration convention of the calibration: p'' = R_pb a - gravity_p, so an
    // ideal reading is R_bp (p''_p + gravity_p) with gravity_p = g times the
    // configured direction; the rates and accelerations are the trajectory's
    // analytic ones, carried to the IMU origin through the lever arm (the angular
    // acceleration by a central difference of the analytic rate). The rig stands
    // still after the motion.
    ImuTruth imuTruth(const ImuStreamSettings& st, double s) const {
        const bool moving = s <= trajectory.duration();
        const double sc = std::min(s, trajectory.duration());
        const VkSequence::BodyState b = trajectory.at(sc);
        double w[3], dw[3], a_W[3];
        const double h = 1e-5;
        const VkSequence::BodyState before = trajectory.at(sc - h);
        const VkSequence::BodyState after = trajectory.at(sc + h);
        for (int i = 0; i < 3; ++i) {
            w[i] = moving ? b.omega_B.getItem(size_t(i)) : 0.0;
            dw[i] = moving ? (after.omega_B.getItem(size_t(i)) - before.omega_B.getItem(size_t(i))) / (2 * h) : 0.0;
            a_W[i] = moving ? b.a_W.getItem(size_t(i)) : 0.0;
        }
        double R_bc[3][3];
        rotationVector(st.Ombc, R_bc);
        // The IMU origin in camera 0's frame: -R_cb Tbc.
        double r[3];
        for (int i = 0; i < 3; ++i)
            r[i] = -(R_bc[0][i] * st.Tbc.getItem(0) + R_bc[1][i] * st.Tbc.getItem(1) + R_bc[2][i] * st.Tbc.getItem(2));
        double wr[3], wwr[3], dwr[3];
        crossD(w, r, wr);
        crossD(w, wr, wwr);
        crossD(dw, r, dwr);
        // Acceleration and velocity of the IMU origin: camera frame parts, then world.
        double accel_W[3], vel_W[3];
        for (int i = 0; i < 3; ++i) {
            accel_W[i] = a_W[i];
            vel_W[i] = moving ? b.v_W.getItem(size_t(i)) : 0.0;
            for (int j = 0; j < 3; ++j) {
                accel_W[i] += b.R_WB.getItem(size_t(i), size_t(j)) * (dwr[j] + wwr[j]);
                vel_W[i] += b.R_WB.getItem(size_t(i), size_t(j)) * wr[j];
            }
        }
        // World = camera 0 at the start; pattern -> world is startPose.
        const VIO::V3& d = pattern.gravityDirection_p;
        double f_p[3];
        ImuTruth out;
        for (int i = 0; i < 3; ++i) {
            f_p[i] = st.imu.gravity * d.getItem(size_t(i));
            out.velocity_p[i] = 0;
            for (int j = 0; j < 3; ++j) {
                f_p[i] += startPose.R[j][i] * accel_W[j];
                out.velocity_p[i] += startPose.R[j][i] * vel_W[j];
            }
        }
        // R_bp = R_bc R_cw R_wp.
        double f_c[3];
        for (int i = 0; i < 3; ++i) {
            double f_w = 0;
            for (int j = 0; j < 3; ++j) f_w += startPose.R[i][j] * f_p[j];
            f_c[i] = f_w;
        }
        double f_cam[3];
        for (int i = 0; i < 3; ++i)
            f_cam[i] = b.R_WB.getItem(0, size_t(i)) * f_c[0] + b.R_WB.getItem(1, size_t(i)) * f_c[1] +
                       b.R_WB.getItem(2, size_t(i)) * f_c[2];
        for (int i = 0; i < 3; ++i) {
            out.accel[i] = R_bc[i][0] * f_cam[0] + R_bc[i][1] * f_cam[1] + R_bc[i][2] * f_cam[2];
            out.gyro[i] = R_bc[i][0] * w[0] + R_bc[i][1] * w[1] + R_bc[i][2] * w[2];
        }
        return out;
    }

    // The IMU stream over the frames, stamped on the IMU clock every 1/rate from
    // the first frame's time less the margin: true / (1 + scale) + bias + white
    // noise of the densities (sigma = density sqrt(rate)), as the tool stores the
    // pairs it receives.
    VIOCalib::IMUData imuStream(const ImuStreamSettings& st) const {
        VIOCalib::IMUData data;
        std::mt19937 rng(st.seed * 104729u + 17u);
        std::normal_distribution<double> gauss(0.0, 1.0);
        const double gyroSigma = st.imu.gyroscopeNoiseDensity * std::sqrt(st.imu.rateHz);
        const double accelSigma = st.imu.accelerometerNoiseDensity * std::sqrt(st.imu.rateHz);
        const double gyroStep = st.imu.gyroscopeRandomWalk / std::sqrt(st.imu.rateHz);
        const double accelStep = st.imu.accelerometerRandomWalk / std::sqrt(st.imu.rateHz);
        VkSequence::Vec3 gyroBias = st.imu.gyroscopeBias;
        VkSequence::Vec3 accelBias = st.imu.accelerometerBias;
        const double first = settings.startSeconds + st.offsetSeconds - st.marginSeconds;
        const double last = frameSeconds(numFrames() - 1) + st.offsetSeconds + st.marginSeconds;
        const long count = long(std::floor((last - first) * st.imu.rateHz + 1e-9)) + 1;
        for (long i = 0; i < count; ++i) {
            const double stamp = first + double(i) / st.imu.rateHz;
            const ImuTruth truth = imuTruth(st, stamp - st.offsetSeconds - settings.startSeconds);
            IMUPair pair;
            pair.gyro = AR::Common::SensorMeasurement<float>();
            pair.accel = AR::Common::SensorMeasurement<float>();
            pair.gyro.timestamp = pair.accel.timestamp = int64_t(std::llround(stamp * 1e9));
            pair.gyro.type = AR::Common::SENSOR_GYRO;
            pair.accel.type = AR::Common::SENSOR_ACCELEROMETER;
            for (int k = 0; k < 3; ++k) {
                double g = truth.gyro[k] / (1.0 + st.gyroScale.getItem(size_t(k))) + gyroBias.getItem(size_t(k));
                double a = truth.accel[k] / (1.0 + st.accelScale.getItem(size_t(k))) + accelBias.getItem(size_t(k));
                if (st.noise) {
                    g += gyroSigma * gauss(rng);
                    a += accelSigma * gauss(rng);
                }
                pair.gyro.data[k] = float(g);
                pair.accel.data[k] = float(a);
            }
            data.addIMUMeasPair(pair.gyro, pair.accel);
            for (size_t k = 0; k < 3; ++k) {
                if (gyroStep > 0.0) gyroBias.getItem(k) += gyroStep * gauss(rng);
                if (accelStep > 0.0) accelBias.getItem(k) += accelStep * gauss(rng);
            }
        }
        return data;
    }

    CaptureSettings settings;
    VIOCalib::CalibConfig::Config_DotPattern pattern;
    VkSequence::Trajectory trajectory;
    std::vector<AR::CV::SafeCamera<float>> cameras;
    // Camera 0's frame -> camera c's frame.
    std::vector<RigidD> extrinsics;
    // Pattern frame -> camera 0 at the start.
    RigidD startPose;
};

}  // namespace VIOCalibTest

#endif

#include "VkSequence/Sequence.h"

#include "AR/Math/SO3.h"
#include "VkTest/Random.h"

#include <algorithm>
#include <cmath>

namespace VkSequence {

namespace {

// The body starts level: x forward, y left, z up. Camera 0 looks forward along the
// body's x axis (camera x right, y down), turned slightly so the extrinsics are
// no mere axis swap, and sits a few centimetres from the IMU.
Pose cameraZeroInBody() {
    const Mat3 axes(0.0, 0.0, 1.0, -1.0, 0.0, 0.0, 0.0, -1.0, 0.0);
    const Mat3 tilt(AR::Math::SO3<double>::exp(Vec3(0.02, -0.035, 0.01)));
    return Pose(axes * tilt, Vec3(0.045, 0.03, 0.012));
}

}  // namespace

SequenceSettings trackingSettings(int numCameras, int width) {
    SequenceSettings s;
    s.numCameras = numCameras;
    s.camera.width = width;
    s.camera.height = width * 3 / 4;
    s.camera.fx = s.camera.fy = 225.0 * width / 320.0;
    s.camera.cx = (s.camera.width - 1) / 2.0;
    s.camera.cy = (s.camera.height - 1) / 2.0;
    s.supersampling = 1;
    s.frameRateHz = 20.0;
    s.motion.restSeconds = 1.0;
    s.motion.motionSeconds = 5.0;
    s.imu.rateHz = 200.0;
    return s;
}

Sequence::Sequence(const SequenceSettings& settings)
    : settings_(settings),
      trajectory_(settings.motion, Mat3(AR::Math::IdentityMatrix(3)), Vec3(0.0, 0.0, 0.0)),
      scene_(Scene::makeRoom(settings.seed)),
      numFrames_(0) {
    T_BC_[0] = cameraZeroInBody();
    // Camera 1 along camera 0's x axis, its optical axis turned by a fraction of a degree.
    const Pose zeroToOne(Mat3(AR::Math::SO3<double>::exp(Vec3(0.002, 0.004, -0.003))),
                         Vec3(settings.baseline, 0.0, 0.0));
    T_BC_[1] = T_BC_[0] * zeroToOne;

    const double duration = trajectory_.duration();
    const size_t samples = size_t(std::floor(duration * settings.imu.rateHz + 1e-9)) + 1;
    VkTest::Random random(settings.seed);
    // The walk draws from a stream of its own, so that the white noise of a seed
    // stays the same with or without it.
    VkTest::Random walk(settings.seed ^ 0x5DEECE66Dull);
    const double gyroSigma = settings.imu.gyroscopeNoiseDensity * std::sqrt(settings.imu.rateHz);
    const double accelSigma = settings.imu.accelerometerNoiseDensity * std::sqrt(settings.imu.rateHz);
    const double gyroStep = settings.imu.gyroscopeRandomWalk / std::sqrt(settings.imu.rateHz);
    const double accelStep = settings.imu.accelerometerRandomWalk / std::sqrt(settings.imu.rateHz);
    ImuBiases bias{settings.imu.gyroscopeBias, settings.imu.accelerometerBias};
    imu_.reserve(samples);
    biases_.reserve(samples);
    for (size_t i = 0; i < samples; ++i) {
        ImuSample s = idealImuAt(secondsOf(imuTimeNs(i)));
        s.timeNs = imuTimeNs(i);
        for (size_t a = 0; a < 3; ++a) {
            s.gyroscope.getItem(a) += bias.gyroscope.getItem(a) + gyroSigma * random.gauss();
            s.accelerometer.getItem(a) += bias.accelerometer.getItem(a) + accelSigma * random.gauss();
        }
        imu_.push_back(s);
        biases_.push_back(bias);
        for (size_t a = 0; a < 3; ++a) {
            if (gyroStep > 0.0) bias.gyroscope.getItem(a) += gyroStep * walk.gauss();
            if (accelStep > 0.0) bias.accelerometer.getItem(a) += accelStep * walk.gauss();
        }
    }
    // The last frame's exposure, offset included, stays a frame interval before the end.
    const double lastFrame = duration - 1.0 / settings.frameRateHz - std::max(0.0, settings.timeOffsetSeconds);
    numFrames_ = lastFrame < 0.0 ? 0 : size_t(std::floor(lastFrame * settings.frameRateHz + 1e-9)) + 1;
}

int64_t Sequence::imuTimeNs(size_t i) const {
    return settings_.startTimeNs + std::llround(double(i) * 1e9 / settings_.imu.rateHz);
}

int64_t Sequence::frameTimeNs(size_t k) const {
    return settings_.startTimeNs + std::llround(double(k) * 1e9 / settings_.frameRateHz);
}

ImuSample Sequence::idealImuAt(double t) const {
    const BodyState state = trajectory_.at(t);
    const Vec3 g(0.0, 0.0, -settings_.imu.gravity);
    ImuSample s;
    s.timeNs = settings_.startTimeNs + std::llround(t * 1e9);
    s.gyroscope = state.omega_B;
    s.accelerometer = Mat3(state.R_WB.T()) * (state.a_W - g);
    return s;
}

ImuSample Sequence::idealImuSample(size_t i) const {
    ImuSample s = idealImuAt(secondsOf(imuTimeNs(i)));
    s.timeNs = imuTimeNs(i);
    return s;
}

Pose Sequence::cameraInWorld(int c, double t) const { return trajectory_.at(t).pose() * T_BC_[c]; }

void Sequence::renderFrame(size_t k, int camera, AR::CV::Image8& image) const {
    const int64_t stamp = frameTimeNs(k);
    scene_.render(settings_.camera, cameraInWorld(camera, secondsOf(stamp) + settings_.timeOffsetSeconds),
                  settings_.supersampling, image);
    image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(stamp)));
}

}  // namespace VkSequence

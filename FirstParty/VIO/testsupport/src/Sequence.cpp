/*
 * Builds a synthetic visual-inertial recording from one settings struct and one seed. The
 * constructor fixes the camera extrinsics, fills the noisy IMU samples with the bias behind each,
 * and counts the frames; images are rendered on demand by renderFrame. Both sides query the same
 * trajectory, so a camera pose and an IMU reading at one time agree. Frame stamps are nominal:
 * exposureSeconds turns a stamp into the moment the scene is really seen, which is how time offset
 * and clock drift enter. After construction, the rendering paths share only the cached rest
 * images, guarded by a mutex.
 */
#include "VkSequence/Sequence.h"

#include <algorithm>
#include <cmath>

#include "AR/Math/SO3.h"
#include "VkTest/Random.h"

namespace VkSequence {

namespace {

// The head starts level: x forward, y left, z up. Camera 0 looks forward along the
// head's x axis (camera x right, y down), turned slightly so the extrinsics are
// no mere axis swap, and sits a few centimetres from the IMU.
Pose cameraZeroInHead() {
    // Rows are head axes, columns camera axes: the camera's z goes to head x, its x to -y (right)
    // and its y to -z (down).
    const Mat3 axes(0.0, 0.0, 1.0, -1.0, 0.0, 0.0, 0.0, -1.0, 0.0);
    const Mat3 tilt(AR::Math::SO3<double>::exp(Vec3(0.02, -0.035, 0.01)));
    // The tilt stands on the right, so it turns the camera about its own axes before they are
    // mapped to the head's.
    return Pose(axes * tilt, Vec3(0.045, 0.03, 0.012));
}

}  // namespace

// Focal length scales with the width, so the field of view is the same at any size. Width 320
// gives 320 x 240, a focal length of 225 and a principal point of (159.5, 119.5), the middle when
// pixel centres lie on whole numbers.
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

SequenceSettings realisticSettings(int numCameras, double restSeconds, double motionSeconds) {
    SequenceSettings s;
    s.numCameras = numCameras;
    s.camera.width = 752;
    s.camera.height = 480;
    s.camera.fx = s.camera.fy = 458.0;
    s.camera.cx = 375.5;
    s.camera.cy = 239.5;
    s.supersampling = 1;
    s.frameRateHz = 20.0;
    s.motion.restSeconds = restSeconds;
    s.motion.motionSeconds = motionSeconds;
    s.imu.rateHz = 200.0;
    // A MEMS unit as it is, not as its data sheet says: about twice the white noise.
    s.imu.gyroscopeNoiseDensity = 3.4e-4;
    s.imu.accelerometerNoiseDensity = 4.0e-3;
    s.imu.gyroscopeRandomWalk = 1.9393e-05;
    s.imu.accelerometerRandomWalk = 3.0e-03;
    s.imu.gyroscopeBias = Vec3(-0.0023, 0.0249, 0.0817);
    s.imu.accelerometerBias = Vec3(-0.0236, 0.1216, 0.0747);
    s.sensor.blurSigma = 0.6;
    s.sensor.vignetting = 0.35;
    s.sensor.exposureChange = 0.08;
    s.sensor.exposureStepSeconds = 0.5;
    s.sensor.fixedPatternGain = 0.01;
    s.sensor.fixedPatternOffset = 1.5;
    s.sensor.columnOffset = 1.0;
    s.sensor.readNoise = 2.0;
    s.sensor.shotNoise = 0.05;
    s.floorContrast = 0.15;
    return s;
}

// The same settings give the same sequence, as each random part takes its seed from settings.seed.
// The passer-by's texture is made once and shared by the planes that passerBy returns; without a
// passer-by it stays null.
Sequence::Sequence(const SequenceSettings& settings)
    : settings_(settings),
      trajectory_(settings.motion, Mat3(AR::Math::IdentityMatrix(3)), Vec3(0.0, 0.0, 0.0)),
      scene_(settings.motion.circuit
                 ? Scene::makeClosedRoom(settings.seed, settings.floorContrast, settings.repeatTexels)
                 : Scene::makeRoom(settings.seed, settings.floorContrast)),
      passerTexture_(settings.passerBySeconds > 0.0
                         ? std::make_shared<const TextureTile>(settings.seed * 7919u + 101u)
                         : nullptr),
      numFrames_(0) {
    // Both sensors are built whatever numCameras says. The seed differs by camera, so the two do
    // not share a noise pattern: seed 1 gives 32 and 33.
    for (int c = 0; c < 2; ++c) {
        ImageSensorSettings sensor = settings.sensor;
        // Gaussians compose: one blur of the combined width.
        if (c == settings.smudgedCamera)
            sensor.blurSigma = std::hypot(sensor.blurSigma, settings.smudgeSigma);
        sensors_.emplace_back(sensor, settings.camera.width, settings.camera.height,
                              settings.seed * 31u + uint64_t(c) + 1u);
    }
    // The IMU's mounting turns the body, not the cameras: they see what they would see.
    T_BC_[0] = Pose(Mat3(trajectory_.imuInHead().T()), Vec3(0.0, 0.0, 0.0)) * cameraZeroInHead();
    // Multiplied on the right, the roll turns camera 0 about its own optical axis and leaves its
    // position alone. It must come before T_BC_[1] is derived, so that camera 1 turns along with
    // it.
    if (settings.cameraRoll != 0.0)
        T_BC_[0] = T_BC_[0] * Pose(Mat3(AR::Math::SO3<double>::exp(Vec3(0.0, 0.0, settings.cameraRoll))),
                                   Vec3(0.0, 0.0, 0.0));
    // Camera 1 along camera 0's x axis, its optical axis turned by a fraction of a degree.
    const Pose zeroToOne(Mat3(AR::Math::SO3<double>::exp(Vec3(0.002, 0.004, -0.003))),
                         Vec3(settings.baseline, 0.0, 0.0));
    T_BC_[1] = T_BC_[0] * zeroToOne;

    const double duration = trajectory_.duration();
    // The small addend keeps a product that lands just below a whole number from losing a sample.
    // The 1 counts the sample at time 0: 6 s at 200 Hz give 1201.
    const size_t samples = size_t(std::floor(duration * settings.imu.rateHz + 1e-9)) + 1;
    VkTest::Random random(settings.seed);
    // The walk draws from a stream of its own, so that the white noise of a seed
    // stays the same with or without it.
    VkTest::Random walk(settings.seed ^ 0x5DEECE66Dull);
    // Densities are continuous-time values: the white noise of one sample grows with the square
    // root of the rate, while a random walk's step shrinks with it. At 200 Hz a density of 3.4e-4
    // becomes a sigma of about 4.8e-3.
    const double gyroSigma = settings.imu.gyroscopeNoiseDensity * std::sqrt(settings.imu.rateHz);
    const double accelSigma = settings.imu.accelerometerNoiseDensity * std::sqrt(settings.imu.rateHz);
    const double gyroStep = settings.imu.gyroscopeRandomWalk / std::sqrt(settings.imu.rateHz);
    const double accelStep = settings.imu.accelerometerRandomWalk / std::sqrt(settings.imu.rateHz);
    ImuBiases bias{settings.imu.gyroscopeBias, settings.imu.accelerometerBias};
    imu_.reserve(samples);
    biases_.reserve(samples);
    for (size_t i = 0; i < samples; ++i) {
        ImuSample s = idealImuAt(secondsOf(imuTimeNs(i)));
        // The stamp is taken from the index again, so it does not depend on the round trip through
        // seconds.
        s.timeNs = imuTimeNs(i);
        for (size_t a = 0; a < 3; ++a) {
            // The noise is drawn even when its sigma is zero, so switching one sensor's white
            // noise off leaves the other's draws as they were.
            s.gyroscope.getItem(a) += bias.gyroscope.getItem(a) + gyroSigma * random.gauss();
            s.accelerometer.getItem(a) += bias.accelerometer.getItem(a) + accelSigma * random.gauss();
        }
        imu_.push_back(s);
        // Stored before the walk takes its step, so biases_[i] is exactly the bias inside imu_[i],
        // and the first sample carries the configured one.
        biases_.push_back(bias);
        for (size_t a = 0; a < 3; ++a) {
            if (gyroStep > 0.0) bias.gyroscope.getItem(a) += gyroStep * walk.gauss();
            if (accelStep > 0.0) bias.accelerometer.getItem(a) += accelStep * walk.gauss();
        }
    }
    // The last frame's exposure, offset and drift included, stays a frame interval before the end.
    const double drift = 1.0 + std::max(0.0, settings.clockDriftPpm) * 1e-6;
    // Solves exposureSeconds(k) = duration - one frame interval for the stamp. A negative offset
    // or drift is taken as zero, so it never adds frames. With a duration of 0.5 s at 20 Hz and no
    // offset, the last stamp is 0.45 s, which makes 10 frames.
    const double lastFrame =
        (duration - 1.0 / settings.frameRateHz - std::max(0.0, settings.timeOffsetSeconds)) / drift;
    numFrames_ = lastFrame < 0.0 ? 0 : size_t(std::floor(lastFrame * settings.frameRateHz + 1e-9)) + 1;
}

// Computed from the index rather than by adding up intervals, so rounding never accumulates.
int64_t Sequence::imuTimeNs(size_t i) const {
    return settings_.startTimeNs + std::llround(double(i) * 1e9 / settings_.imu.rateHz);
}

int64_t Sequence::frameTimeNs(size_t k) const {
    return settings_.startTimeNs + std::llround(double(k) * 1e9 / settings_.frameRateHz);
}

// The stamp is what the data claims, the result when the shutter really opened. With an offset of
// 5 ms and 100 ppm of drift, a stamp of 10 s is exposed at 10.006 s.
double Sequence::exposureSeconds(size_t k) const {
    const double t = secondsOf(frameTimeNs(k));
    return t + settings_.timeOffsetSeconds + t * settings_.clockDriftPpm * 1e-6;
}

// An accelerometer measures acceleration minus gravity in body axes, so a level body at rest reads
// plus gravity on z.
ImuSample Sequence::idealImuAt(double t) const {
    const BodyState state = trajectory_.at(t);
    const Vec3 g(0.0, 0.0, -settings_.imu.gravity);
    ImuSample s;
    s.timeNs = settings_.startTimeNs + std::llround(t * 1e9);
    s.gyroscope = state.omega_B;
    Vec3 a_W = state.a_W;
    const double riding = t - settings_.motion.restSeconds;
    // Added to the accelerometer alone: the camera poses do not contain it, so the IMU feels a
    // ride that the images do not show. The sine starts from zero when the rest ends, so there is
    // no jump.
    if (settings_.vehicleAcceleration != 0.0 && riding > 0.0)
        a_W.getItem(0) +=
            settings_.vehicleAcceleration * std::sin(2.0 * M_PI * riding / settings_.vehiclePeriodSeconds);
    s.accelerometer = Mat3(state.R_WB.T()) * (a_W - g);
    return s;
}

ImuSample Sequence::idealImuSample(size_t i) const {
    ImuSample s = idealImuAt(secondsOf(imuTimeNs(i)));
    s.timeNs = imuTimeNs(i);
    return s;
}

// Windows of dropped frames are matched against the nominal stamp, not the exposure time, as are
// the glare, dim and black windows in renderFrame.
bool Sequence::frameDropped(size_t k) const { return settings_.droppedFrames.contains(secondsOf(frameTimeNs(k))); }

Pose Sequence::cameraInWorld(int c, double t) const { return trajectory_.at(t).pose() * T_BC_[c]; }

// Picks the cheapest path that still shows the requested effects. Black frames win over everything
// else; glare, dimming and a moving shutter need the radiance before it is quantised; an
// undisturbed ideal camera renders straight to the image; the rest go through the sensor model.
void Sequence::renderFrame(size_t k, int camera, AR::CV::Image8& image) const {
    const int64_t stamp = frameTimeNs(k);
    const double t = exposureSeconds(k) + (camera == 1 ? settings_.stereoLagSeconds : 0.0);
    const bool glare = settings_.glareFrames.contains(secondsOf(stamp));
    const bool dim = settings_.dimFrames.contains(secondsOf(stamp));
    const double light = (glare ? settings_.glareGain : 1.0) * (dim ? settings_.dimLight : 1.0);
    const bool moving = settings_.rollingShutterSeconds > 0.0 || settings_.exposureSeconds > 0.0;
    // A negative blackCamera blacks out both cameras.
    const bool covered = settings_.blackCamera < 0 || settings_.blackCamera == camera;
    const bool ideal = sensors_[size_t(camera)].settings().ideal();
    if (covered && settings_.blackFrames.contains(secondsOf(stamp))) {
        // An ideal sensor turns darkness into zeros.
        std::vector<double> dark(size_t(settings_.camera.width) * size_t(settings_.camera.height), 0.0);
        // Darkness still passes through the sensor, so a non-ideal camera keeps its noise in a
        // black frame.
        sensors_[size_t(camera)].expose(dark, k, t, image);
    } else if (glare || dim || moving) {
        std::vector<double> radiance;
        if (moving)
            renderMoving(sceneAt(t), camera, t, radiance);
        else
            sceneAt(t).renderRadiance(settings_.camera, cameraInWorld(camera, t), settings_.supersampling, radiance);
        // The light is changed before the sensor acts, so the sensor's noise is not scaled with
        // it. Where a glare and a dim window overlap, both factors apply.
        if (glare || dim)
            for (double& v : radiance) v *= light;
        if (ideal)
            Scene::quantize(settings_.camera, radiance, image);
        else
            sensors_[size_t(camera)].expose(radiance, k, t, image);
    } else if (ideal) {
        sceneAt(t).render(settings_.camera, cameraInWorld(camera, t), settings_.supersampling, image);
    } else {
        std::vector<double> radiance;
        // The head stands still until the rest ends, so one rendering at time 0 serves all these
        // frames. The lock is held while rendering, so that a second thread waits for the result
        // instead of filling the same buffer. The copy is needed because expose alters the buffer
        // it is given.
        if (t <= settings_.motion.restSeconds) {
            std::lock_guard<std::mutex> lock(restMutex_);
            std::vector<double>& rest = restRadiance_[camera];
            if (rest.empty())
                scene_.renderRadiance(settings_.camera, cameraInWorld(camera, 0.0), settings_.supersampling, rest);
            radiance = rest;
        } else {
            sceneAt(t).renderRadiance(settings_.camera, cameraInWorld(camera, t), settings_.supersampling, radiance);
        }
        sensors_[size_t(camera)].expose(radiance, k, t, image);
    }
    // The nominal stamp is written even where t differs, so offset, drift and stereo lag appear as
    // a mismatch between stamp and content.
    image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(stamp)));
}

// Leaves plane untouched when it returns false. With a rest of 1 s and a period of 4 s, crossings
// are centred at 3 s, 7 s and so on, and each lasts 1.25 s to either side (1.5 m at 1.2 m/s).
bool Sequence::passerBy(double t, TexturedPlane& plane) const {
    const double period = settings_.passerBySeconds;
    const double since = t - settings_.motion.restSeconds;
    if (!(period > 0.0) || since < 0.0) return false;
    // Crossing j is halfway at (j + 1/2) periods after the rest.
    const double middle = settings_.motion.restSeconds + (std::floor(since / period) + 0.5) * period;
    const double speed = 1.2, halfWay = 1.5;
    if (std::fabs(t - middle) * speed > halfWay) return false;
    // The pose at the middle of the crossing, not at t, fixes the path, so the passer-by walks a
    // straight line in the world while the camera moves. Forward is flattened to the horizontal,
    // which needs a camera that does not look straight up or down.
    const Pose camera = cameraInWorld(0, middle);
    const Vec3 up(0.0, 0.0, 1.0);
    Vec3 forward = camera.rotation() * Vec3(0.0, 0.0, 1.0);
    forward = forward - up * AR::Math::dot(forward, up);
    forward = forward * (1.0 / AR::Math::length(forward));
    const Vec3 left = AR::Math::cross(up, forward);
    Vec3 centre = camera.translation() + forward * settings_.passerByDistance + left * (speed * (t - middle));
    // From the floor, 1.4 m below the start, to 1.8 m above it.
    centre.getItem(2) = -1.4 + 0.9;
    plane = {centre, left, up, 0.25, 0.9, 0.004, passerTexture_};
    return true;
}

// Works on a copy, so scene_ stays without the passer-by for the rest cache and for other calls.
Scene Sequence::sceneAt(double t) const {
    Scene scene = scene_;
    TexturedPlane plane;
    if (passerBy(t, plane)) scene.addPlane(plane);
    return scene;
}

// Only the camera moves during the exposure: the scene, passer-by included, is held as it is at t.
// The time t belongs to the middle of the image and of the exposure. With a readout of 20 ms the
// first row is seen 10 ms earlier and the last 10 ms later. The height must be at least 2 for the
// division by height - 1.
void Sequence::renderMoving(const Scene& scene, int camera, double t, std::vector<double>& radiance) const {
    const int height = settings_.camera.height;
    const double readout = settings_.rollingShutterSeconds;
    const double exposure = settings_.exposureSeconds;
    // Sub-exposures at most 2 ms apart, averaged.
    const int parts = exposure > 0.0 ? std::max(2, int(std::ceil(exposure / 0.002))) : 1;
    std::vector<Pose> rows(static_cast<size_t>(height));
    std::vector<double> part;
    for (int i = 0; i < parts; ++i) {
        // Each part sits in the middle of its slice. An exposure of 5 ms gives 3 parts, at -1.67,
        // 0 and +1.67 ms.
        const double when = t + (parts > 1 ? ((i + 0.5) / parts - 0.5) * exposure : 0.0);
        for (int y = 0; y < height; ++y)
            rows[size_t(y)] = cameraInWorld(camera, when + (double(y) / (height - 1) - 0.5) * readout);
        scene.renderRadiance(settings_.camera, rows, settings_.supersampling, i == 0 ? radiance : part);
        if (i > 0)
            for (size_t j = 0; j < radiance.size(); ++j) radiance[j] += part[j];
    }
    if (parts > 1)
        for (double& v : radiance) v /= parts;
}

}  // namespace VkSequence

// Test support: a synthetic visual-inertial sequence. A stereo (or mono) rig of
// pinhole cameras on a body that rests, then moves along a known trajectory
// through a textured room; frames rendered at the frame rate, IMU samples at the
// IMU rate derived from the trajectory analytically:
//   gyroscope     = omega_B + gyroscope bias + white noise
//   accelerometer = R_WB^T (a_W - g_W) + accelerometer bias + white noise
// with g_W = (0, 0, -gravity) (the world's z axis points up) and the white noise
// of each axis of standard deviation density * sqrt(rate). The biases start at
// their settings and, with a random walk, take a step of standard deviation
// walk * sqrt(1 / rate) per axis after every sample. A frame stamped t shows the
// scene at IMU time t + time offset (the camera's clock lags the IMU's by the
// offset). Everything follows from the seed: the same settings give the same
// samples and images.
#ifndef VKSEQUENCE_SEQUENCE_H
#define VKSEQUENCE_SEQUENCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "AR/CV/Image/Image.h"
#include "VkSequence/ImageSensor.h"
#include "VkSequence/Scene.h"
#include "VkSequence/Trajectory.h"

namespace VkSequence {

struct ImuSettings {
    double rateHz = 200.0;
    // rad/s/sqrt(Hz) and m/s^2/sqrt(Hz).
    double gyroscopeNoiseDensity = 1.7e-4;
    double accelerometerNoiseDensity = 2.0e-3;
    // Biases at the first sample, rad/s and m/s^2.
    Vec3 gyroscopeBias = Vec3(0.0021, -0.0013, 0.0017);
    Vec3 accelerometerBias = Vec3(0.035, -0.022, 0.048);
    // Bias random walk, rad/s^2/sqrt(Hz) and m/s^3/sqrt(Hz); 0 keeps the biases constant.
    double gyroscopeRandomWalk = 0.0;
    double accelerometerRandomWalk = 0.0;
    double gravity = 9.81;
};

// Frame time stamps from start to start + seconds (seconds from the start of
// the sequence, the end excluded); empty when seconds is 0.
struct FrameSpan {
    double start = 0.0;
    double seconds = 0.0;

    bool contains(double t) const { return seconds > 0.0 && t >= start && t < start + seconds; }
};

struct SequenceSettings {
    uint64_t seed = 1;
    PinholeCamera camera;
    // 1 (mono) or 2 (stereo).
    int numCameras = 2;
    // Camera 1 sits this far along camera 0's x axis.
    double baseline = 0.10;
    // The camera pair turned about camera 0's optical axis, radians: at a
    // quarter turn camera 1 sits below camera 0, at a half turn the images are
    // upside down.
    double cameraRoll = 0.0;
    double frameRateHz = 20.0;
    // Rays per pixel along each axis.
    int supersampling = 2;
    // Time stamp of the first IMU sample, in nanoseconds (a recording's clock).
    int64_t startTimeNs = 1700000000000000000;
    // The frame stamped t is exposed at IMU time t + timeOffsetSeconds.
    double timeOffsetSeconds = 0.0;
    // The cameras' clock runs this many parts per million slow against the
    // IMU's: the offset grows with the stamp, the frame stamped t seconds after
    // the start exposed at IMU time t + timeOffsetSeconds + t * clockDriftPpm * 1e-6.
    double clockDriftPpm = 0.0;
    // Camera 1 exposes this long after camera 0 and is stamped alike: a pair
    // without a shared trigger.
    double stereoLagSeconds = 0.0;
    // A rolling shutter read out top to bottom over this time: row y is exposed
    // (y / (height - 1) - 1/2) x this after the frame's time, the middle row at
    // it. 0 exposes every row at once.
    double rollingShutterSeconds = 0.0;
    // Each row takes in light over this time, centred on its exposure time: the
    // motion's blur (0: an instant).
    double exposureSeconds = 0.0;
    MotionSettings motion;
    ImuSettings imu;
    // What the cameras' sensors add (nothing by default), and the contrast of the floor's texture.
    ImageSensorSettings sensor;
    double floorContrast = 1.0;
    // With the circuit: the closed room's surfaces share one tile of this many
    // texels (Scene::makeClosedRoom); 0 gives each its own.
    int repeatTexels = 0;
    // Frames lost on the way (a dropped stream; the IMU runs on), and frames of
    // covered cameras: no light reaches the sensor, which adds what it adds to
    // darkness (offsets and noise).
    FrameSpan droppedFrames;
    FrameSpan blackFrames;
    // The one camera covered over blackFrames (a finger over its lens); -1 covers every camera.
    int blackCamera = -1;
    // A smudged lens: camera smudgedCamera's images (-1: none) blurred by a
    // further Gaussian of smudgeSigma pixels on top of the sensor's blur.
    int smudgedCamera = -1;
    double smudgeSigma = 0.0;
    // Frames of cameras turned to a bright light before their exposure
    // follows: the light glareGain times as bright, so that most of the image
    // saturates.
    FrameSpan glareFrames;
    double glareGain = 8.0;
    // Frames in a dimmer place (a dim room walked into, the exposure already
    // at its longest): the light dimLight times as bright.
    FrameSpan dimFrames;
    double dimLight = 0.15;
    // Every this many seconds after the rest (0: never) someone walks across
    // the view: a textured panel 0.5 m wide, from the floor to 1.8 m above it,
    // crossing passerByDistance in front of camera 0's place at the crossing's
    // middle, at 1.2 m/s along a straight line in the world, 3 m in 2.5 s (at
    // least 3).
    double passerBySeconds = 0.0;
    double passerByDistance = 1.2;
    // The room rides in a vehicle that speeds up and slows down along the
    // world's x axis after the rest, by vehicleAcceleration x sin(2 pi (t -
    // rest) / vehiclePeriodSeconds) m/s^2 (a train, a car in traffic): the
    // IMU feels it, the cameras see only the room, whose frame the ground
    // truth stays in.
    double vehicleAcceleration = 0.0;
    double vehiclePeriodSeconds = 10.0;
};

struct ImuSample {
    int64_t timeNs;
    Vec3 gyroscope;
    Vec3 accelerometer;
};

// The biases in a sample, rad/s and m/s^2.
struct ImuBiases {
    Vec3 gyroscope;
    Vec3 accelerometer;
};

// The tracking end-to-end sequence: 1 s at rest, then 5 s of motion, 20 Hz
// frames and 200 Hz IMU samples, numCameras pinhole cameras of the given width
// (4:3, focal length 225 pixels at 320 wide, the same view at any width),
// rendered without supersampling.
SequenceSettings trackingSettings(int numCameras, int width = 320);

// A recording as a real rig makes it: 752 x 480 global-shutter cameras (focal
// length 458 pixels), at rest for restSeconds and then moving for
// motionSeconds (0: at rest throughout), sensor and fixed-pattern noise, a
// little blur, vignetting, exposure steps, a faint floor, and a 200 Hz IMU
// with the noise of a MEMS unit and biases of the size such units show,
// which the tracker is not told.
SequenceSettings realisticSettings(int numCameras, double restSeconds, double motionSeconds);

class Sequence {
public:
    explicit Sequence(const SequenceSettings& settings);

    const SequenceSettings& settings() const { return settings_; }
    const Trajectory& trajectory() const { return trajectory_; }
    const Scene& scene() const { return scene_; }

    // Samples every 1/rate from the start to the end of the trajectory.
    size_t numImuSamples() const { return imu_.size(); }
    const ImuSample& imuSample(size_t i) const { return imu_[i]; }
    // The biases in sample i.
    const ImuBiases& biases(size_t i) const { return biases_[i]; }
    // The sample without bias and noise.
    ImuSample idealImuSample(size_t i) const;
    // The ideal measurement at any time (seconds from the start).
    ImuSample idealImuAt(double t) const;

    // Frames every 1/frameRate from the start; the last lies at least one frame
    // interval before the last IMU sample, so every frame has samples after it.
    size_t numFrames() const { return numFrames_; }
    // The frame's time stamp; its image is exposed at exposureSeconds(k), the
    // time offset (and the clocks' drift) later.
    int64_t frameTimeNs(size_t k) const;
    double exposureSeconds(size_t k) const;
    // True for a frame of the dropped span: a recording does not have it.
    bool frameDropped(size_t k) const;
    // A frame of the black span is rendered dark.
    void renderFrame(size_t k, int camera, AR::CV::Image8& image) const;

    // Seconds from the start of a time stamp.
    double secondsOf(int64_t timeNs) const { return double(timeNs - settings_.startTimeNs) * 1e-9; }
    int64_t imuTimeNs(size_t i) const;

    // Camera c in the body (IMU) frame, and in the world at time t.
    const Pose& cameraInBody(int c) const { return T_BC_[c]; }
    Pose cameraInWorld(int c, double t) const;

    // The passer-by at time t (sequence time), false when nobody is crossing.
    bool passerBy(double t, TexturedPlane& plane) const;

private:
    // The radiance of a rolling shutter or a lasting exposure.
    void renderMoving(const Scene& scene, int camera, double t, std::vector<double>& radiance) const;
    // The room with the passer-by at time t in it.
    Scene sceneAt(double t) const;

    SequenceSettings settings_;
    Trajectory trajectory_;
    Scene scene_;
    std::shared_ptr<const TextureTile> passerTexture_;
    Pose T_BC_[2];
    std::vector<ImageSensor> sensors_;
    // The radiance at rest, rendered once per camera: long rests at full size
    // would otherwise spend most of a test in ray casting.
    mutable std::mutex restMutex_;
    mutable std::vector<double> restRadiance_[2];
    std::vector<ImuSample> imu_;
    std::vector<ImuBiases> biases_;
    size_t numFrames_;
};

}  // namespace VkSequence

#endif

// What the IMU calibration's tests and benchmarks work on: a synthetic stereo
// capture of an 18 x 14 target (ideal detections with 0.2 pixel noise), the
// target poses one per detection fitted with the true rig, and the IMU stream of
// an IMU with a known pose, biases, scales and clock offset; the configuration's
// motion checks are set for a hand-held capture of the motion below.
#ifndef VIOCALIB_TESTS_IMUCAPTURESET_H
#define VIOCALIB_TESTS_IMUCAPTURESET_H

#include "AR/Common/Logger.h"
#include "CaptureSet.h"
#include "SyntheticCapture.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/CalibrationInputData.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"
#include "VIOCalib/frontend/FindTargetPoses.h"
#include "VIOCalib/imu/OptimizableIMUParams.h"

namespace VIOCalibTest {

struct IMUCaptureSettings {
    CaptureSettings capture;
    ImuStreamSettings imu;
};

// A stereo rig waving the target about every axis, faster than 1 rad/s at its
// peaks, for seconds of motion after a rest of a second; frames at fps, IMU at
// imuRate with biases, scales, Ombc about 60 degrees from the identity,
// Tbc = (3, -2, 1) cm and a 4 ms clock offset.
inline IMUCaptureSettings imuCaptureSettings(double seconds, double imuRate, double fps = 10.0) {
    IMUCaptureSettings s;
    CaptureSettings& c = s.capture;
    c.numCameras = 2;
    c.model = 2;
    c.distance = 0.55;
    c.noisePixels = 0.2;
    c.fps = fps;
    c.motion.restSeconds = 1.0;
    c.motion.motionSeconds = seconds - 1.0;
    c.motion.rampSeconds = 1.0;
    c.motion.positionAmplitude = VkSequence::Vec3(0.05, 0.04, 0.1);
    c.motion.positionFrequency = VkSequence::Vec3(0.31, 0.23, 0.41);
    c.motion.angleAmplitude = VkSequence::Vec3(0.35, 0.3, 0.4);
    c.motion.angleFrequency = VkSequence::Vec3(0.55, 0.6, 0.5);
    c.endRestSeconds = 0.0;
    ImuStreamSettings& i = s.imu;
    i.imu.rateHz = imuRate;
    i.imu.accelerometerBias = VkSequence::Vec3(0.08, -0.05, 0.11);
    i.imu.gyroscopeBias = VkSequence::Vec3(0.004, -0.003, 0.002);
    i.accelScale = VkSequence::Vec3(0.01, -0.02, 0.015);
    i.gyroScale = VkSequence::Vec3(-0.01, 0.005, 0.02);
    i.Ombc = VkSequence::Vec3(0.5, -0.3, 0.9);
    i.Tbc = VkSequence::Vec3(0.03, -0.02, 0.01);
    i.offsetSeconds = 0.004;
    i.marginSeconds = 0.1;
    return s;
}

// The parameters an IMU stream was made with; delta holds the whole clock offset.
inline VIOCalib::IMUParams trueIMUParams(const ImuStreamSettings& s) {
    VIOCalib::IMUParams p;
    for (size_t k = 0; k < 3; ++k) {
        p.params.getItem(VIOCalib::IMUParams::ABIAS + k) = float(s.imu.accelerometerBias.getItem(k));
        p.params.getItem(VIOCalib::IMUParams::WBIAS + k) = float(s.imu.gyroscopeBias.getItem(k));
        p.params.getItem(VIOCalib::IMUParams::TBC + k) = float(s.Tbc.getItem(k));
        p.params.getItem(VIOCalib::IMUParams::ASCALE + k) = float(s.accelScale.getItem(k));
        p.params.getItem(VIOCalib::IMUParams::WSCALE + k) = float(s.gyroScale.getItem(k));
        p.params.getItem(VIOCalib::IMUParams::OMBC + k) = float(s.Ombc.getItem(k));
    }
    p.params.getItem(VIOCalib::IMUParams::DELTA) = float(s.offsetSeconds);
    return p;
}

// A copy of the target poses with pose records of its own: IMU steps that move
// the trajectory change them in place.
inline VIOCalib::AllPatternTransforms clonePoses(const VIOCalib::AllPatternTransforms& poses) {
    VIOCalib::AllPatternTransforms out;
    out.resize(poses.size());
    for (uint32_t c = 0; c < poses.size(); ++c) {
        for (auto it = poses[c].begin(); it != poses[c].end(); ++it) {
            VIOCalib::PosePtr copy;
            if (it->second.get()) {
                copy = VIOCalib::PosePtr(new VIOCalib::SE3PoseToOptimize(it->second->pose_p2c, it->second->frameId));
                copy->valid = it->second->valid;
            }
            out[c].insert(std::make_pair(it->first, copy));
        }
    }
    return out;
}

struct IMUCaptureSet : CaptureSet {
    explicit IMUCaptureSet(const IMUCaptureSettings& s) : CaptureSet(s.capture, imuCalibConfig()), settings(s) {
        capture.idealCapture(spec, data);
        const int level = AR::Common::Logger::getInstance().getLevel();
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        finder().findLocalPatternTransformPriors(data, rig, poses, false);
        AR::Common::Logger::getInstance().setLevel(level);
        imu = capture.imuStream(s.imu);
    }

    // The defaults with the smaller target and motion checks for a hand-held capture.
    static VIOCalib::CalibConfig imuCalibConfig() {
        VIOCalib::CalibConfig config = defaultCalibConfig();
        config.DotPattern.dotsX = 18;
        config.DotPattern.dotsY = 14;
        config.DotPattern.apexDotIndexX = 9;
        config.DotPattern.apexDotIndexY = 8;
        config.Validation.validateRobotArmTrajectory = false;
        config.Validation.minRollDegrees = 30.0f;
        config.Validation.minDepthRatio = 1.2f;
        config.Validation.minFramesOfMotion = 30;
        return config;
    }

    VIOCalib::IMUParams truth() const { return trueIMUParams(settings.imu); }

    IMUCaptureSettings settings;
    VIOCalib::CalibrationInputData data;
    VIOCalib::AllPatternTransforms poses;
    VIOCalib::IMUData imu;
};

}  // namespace VIOCalibTest

#endif

// What the target-pose tests and benchmarks work on: a configuration (the
// defaults), its target, a synthetic capture of a known rig with the image
// configurations of its cameras, a report, and the estimator over them.
#ifndef VIOCALIB_TESTS_CAPTURESET_H
#define VIOCALIB_TESTS_CAPTURESET_H

#include "AR/Common/ConfigNode.h"
#include "SyntheticCapture.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"
#include "VIOCalib/frontend/FindTargetPoses.h"

namespace VIOCalibTest {

// Two cameras of model 2, the target about 0.6 m away, a moderate motion and
// 0.2 pixel detection noise.
inline CaptureSettings stereoCaptureSettings() {
    CaptureSettings s;
    s.numCameras = 2;
    s.model = 2;
    s.distance = 0.6;
    s.noisePixels = 0.2;
    s.motion.restSeconds = 0.1;
    s.motion.motionSeconds = 1.5;
    s.motion.rampSeconds = 0.3;
    s.motion.positionAmplitude = VkSequence::Vec3(0.05, 0.04, 0.05);
    s.motion.angleAmplitude = VkSequence::Vec3(0.1, 0.12, 0.2);
    s.endRestSeconds = 0.0;
    return s;
}

// The rig of the calibration run's tests and benchmarks: two model-8 cameras of
// focal length 400, 8 cm apart and 1.5 degrees between them, 0.2 px noise; the
// rig 0.5 m to 1.8 m from the target and turned up to 40 degrees over 8 s of
// motion between half-second rests, at 6 frames a second.
inline CaptureSettings runCaptureSettings() {
    CaptureSettings s;
    s.numCameras = 2;
    s.model = 8;
    s.focal = 400.0f;
    s.baseline = 0.08;
    s.stereoYaw = 1.5 * 3.14159265358979 / 180.0;
    s.distance = 0.95;
    s.noisePixels = 0.2;
    s.fps = 6.0;
    s.motion.restSeconds = 0.5;
    s.motion.motionSeconds = 8.0;
    s.motion.rampSeconds = 0.5;
    s.motion.positionAmplitude = VkSequence::Vec3(0.15, 0.1, 0.45);
    s.motion.angleAmplitude = VkSequence::Vec3(0.35, 0.35, 0.3);
    s.endRestSeconds = 0.5;
    return s;
}

// The rig of the end-to-end captures: runCaptureSettings' rig 1 m from the
// target, tilted a little, 2 s still, 16 s of motion, 2 s still, 15 frames a
// second. The rig swings about the target's centre (its translation follows its
// turn, so the target stays in view) by up to about 30 degrees, rolls by up to 26
// degrees and moves from 0.7 to 1.3 m; every frequency ends the motion with zero
// velocity.
inline CaptureSettings handHeldCaptureSettings() {
    const double distance = 1.0;
    CaptureSettings s = runCaptureSettings();
    s.distance = distance;
    s.tiltX = 0.1;
    s.tiltY = -0.08;
    s.fps = 15.0;
    s.motion.restSeconds = 2.0;
    s.motion.motionSeconds = 16.0;
    s.motion.rampSeconds = 1.0;
    // cos(2 pi f 16 s) = 0 for f = (k + 0.5) / 32 Hz.
    const double fPitch = 11.5 / 32, fYaw = 9.5 / 32, fRoll = 10.5 / 32, fDepth = 7.5 / 32;
    const double aPitch = 0.45, aYaw = 0.45, aRoll = 0.45;
    s.motion.angleAmplitude = VkSequence::Vec3(aPitch, aYaw, aRoll);
    s.motion.angleFrequency = VkSequence::Vec3(fPitch, fYaw, fRoll);
    s.motion.anglePhase = VkSequence::Vec3(0.0, 0.0, 0.0);
    s.motion.positionAmplitude = VkSequence::Vec3(-distance * aYaw, distance * aPitch, 0.3);
    s.motion.positionFrequency = VkSequence::Vec3(fYaw, fPitch, fDepth);
    s.motion.positionPhase = VkSequence::Vec3(0.0, 0.0, 0.0);
    s.endRestSeconds = 2.0;
    return s;
}

inline VIOCalib::CalibConfig defaultCalibConfig() {
    AR::Common::ConfigNode root;
    root.setFromXMLString("<Config><VIOCalib/></Config>");
    return VIOCalib::CalibConfig(root);
}

struct CaptureSet {
    explicit CaptureSet(const CaptureSettings& settings) : CaptureSet(settings, defaultCalibConfig()) {}
    // With a configuration of the caller's (its target among others).
    CaptureSet(const CaptureSettings& settings, const VIOCalib::CalibConfig& calibConfig)
        : config(calibConfig), spec(config.DotPattern), report("test"), capture(settings, config.DotPattern) {
        for (int c = 0; c < settings.numCameras; ++c) {
            VIOCalib::ImageConfig ic;
            ic.width = settings.width;
            ic.height = settings.height;
            imageConfigs.push_back(ic);
        }
        rig = capture.rig();
    }
    VIOCalib::FindTargetPoses finder() { return VIOCalib::FindTargetPoses{config, imageConfigs, spec, report}; }

    VIOCalib::CalibConfig config;
    VIOCalib::DotPatternSpec spec;
    VIOCalib::ImageConfigs imageConfigs;
    VIOCalib::CalibrationReport report;
    SyntheticCapture capture;
    VIO::FullStereoCameraCalibration rig;
};

}  // namespace VIOCalibTest

#endif

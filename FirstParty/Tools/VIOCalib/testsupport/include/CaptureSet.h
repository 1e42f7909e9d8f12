// What the target-pose tests and benchmarks work on: a configuration (the
// defaults), its target, a synthetic capture of a known rig with the image
// configurations of its cameras, a report, and the estimator over them.
#ifndef VIOCALIB_TESTS_CAPTURESET_H
#define VIOCALIB_TESTS_CAPTURESET_H

#include "AR/Common/ConfigNode.h"
#include "SyntheticCapture.h"
#include "VIOCalib/CalibParameters.h"
#include "VIOCalib/Detected2DCalibPattern.h"
#include "VIOCalib/FindTargetPoses.h"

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

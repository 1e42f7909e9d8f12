// Test support of the default tracker on a rendered sequence: a core on the
// sequence's rig, fed frame by frame with the IMU samples up to each frame,
// from a still start.
#ifndef VIO_TESTS_SENSORFUSIONCORESEQUENCESUPPORT_H
#define VIO_TESTS_SENSORFUSIONCORESEQUENCESUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "AR/Common/ConfigNode.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VkSequence/DeviceXml.h"
#include "VkSequence/Sequence.h"
#include "VkTest/ImuSample.h"
#include "VkTest/TempDir.h"

namespace SFSequenceTest {

class OutStateCore : public VIO::SensorFusionCore {
public:
    using VIO::SensorFusionCore::cameraUpdate_int;
    using VIO::SensorFusionCore::imuUpdate_int;
};

inline VkSequence::SequenceSettings stillStart(int numCameras) {
    VkSequence::SequenceSettings s = VkSequence::trackingSettings(numCameras, 160);
    s.motion.restSeconds = 0.5;
    s.motion.motionSeconds = 0.5;
    return s;
}

// A core on the sequence's rig, fed frame by frame.
struct SequenceRun {
    // rig: replaces camera 1's true rig element of the device configuration when not empty.
    SequenceRun(int numCameras, const std::string& sfConfig, const VkSequence::SequenceSettings& settings,
                const std::string& rig = std::string())
        : sequence(settings), core(new OutStateCore()) {
        AR::Common::ConfigNode tracker, device;
        EXPECT_TRUE(tracker.setFromXMLString(("<VIO><SFConfig>" + sfConfig + "</SFConfig></VIO>").c_str()));
        std::string deviceText = VkSequence::deviceXml(sequence, true, numCameras == 1);
        if (!rig.empty()) {
            const std::string trueRig = VkSequence::rigXml(sequence);
            const size_t at = deviceText.find(trueRig);
            EXPECT_NE(at, std::string::npos);
            if (at != std::string::npos) deviceText.replace(at, trueRig.size(), rig);
        }
        EXPECT_TRUE(device.setFromXMLString(deviceText.c_str()));
        EXPECT_TRUE(core->init(tracker, device, nullptr));
    }
    SequenceRun(int numCameras, const std::string& sfConfig)
        : SequenceRun(numCameras, sfConfig, stillStart(numCameras)) {}

    void feed(size_t k) {
        const int64_t frameTime = sequence.frameTimeNs(k);
        for (; imu < sequence.numImuSamples() && sequence.imuTimeNs(imu) <= frameTime + 10000000; ++imu) {
            const VkSequence::ImuSample& s = sequence.imuSample(imu);
            VIO::HRpose pose;
            core->imuUpdate_int(VkTest::imuSample(s.timeNs, 1, s.gyroscope),
                                VkTest::imuSample(s.timeNs, 0, s.accelerometer), pose);
        }
        const int numCameras = sequence.settings().numCameras;
        const uint32_t numImages = uint32_t(numCameras);
        VIO::ImgPtrVector images(numImages);
        for (int c = 0; c < numCameras; ++c) {
            sequence.renderFrame(k, c, frames[c]);
            if (alter) alter(k, frames[c]);
            frames[c].setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(frameTime)));
            images.addImage(c, &frames[c]);
        }
        EXPECT_TRUE(core->cameraUpdate_int(images, status)) << k;
    }

    // Frames until the filter starts; the index of the frame that started it, or -1.
    int feedUntilStarted() {
        for (size_t k = 0; k < sequence.numFrames(); ++k) {
            feed(k);
            if (core->isStateVectorInitialized()) return int(k);
        }
        return -1;
    }

    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir{dir.dir()};
    VkSequence::Sequence sequence;
    std::unique_ptr<OutStateCore> core;
    AR::CV::Image8 frames[2];
    size_t imu = 0;
    // Applied to both rendered images of frame k.
    std::function<void(size_t, AR::CV::Image8&)> alter;
    // The status of the last frame fed.
    VIO::TrackingStatus status;
};

}  // namespace SFSequenceTest

#endif

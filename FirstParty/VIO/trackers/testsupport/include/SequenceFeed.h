// Test support: a tracker from the factory on the sequence maker's stereo
// sequence, fed as a driver feeds it: IMU pairs on a thread of their own up to
// 5 ms past the frame after the one the camera thread works on, and each
// frame's two rendered images with the frame's stamp.
#ifndef VIO_TESTSUPPORT_SEQUENCEFEED_H
#define VIO_TESTSUPPORT_SEQUENCEFEED_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "AR/CV/Image/Image.h"
#include "AR/Common/ConfigNode.h"
#include "TrackerInterface/HeadTrackerFactory.h"
#include "TrackerInterface/HeadTrackerInterface.h"
#include "VIO/common/ImgPtrVector.h"
#include "VkSequence/DeviceXml.h"
#include "VkSequence/Sequence.h"
#include "VkSequence/TrajectoryError.h"
#include "VkTest/ImuSample.h"

namespace TrackerTest {

// The factory's tracker for the configuration text over the sequence's stereo
// rig; null when it does not start.
inline std::unique_ptr<TrackerInterface::HeadTrackerInterface> trackerFromFactory(
    const std::string& config, const VkSequence::Sequence& sequence) {
    TrackerInterface::HeadTrackerFactory::setCreators(TrackerInterface::HeadTrackerFactory::defaultCreators());
    AR::Common::ConfigNode trackerConfig, device;
    if (!trackerConfig.setFromXMLString(config.c_str()) ||
        !device.setFromXMLString(VkSequence::deviceXml(sequence, true).c_str())) {
        return nullptr;
    }
    return std::unique_ptr<TrackerInterface::HeadTrackerInterface>(
        TrackerInterface::HeadTrackerFactory::create(trackerConfig, device, nullptr));
}

// The IMU thread; the camera thread waits for a frame's samples, hands the
// frame over and says so.
class ThreadedImuFeed {
public:
    ThreadedImuFeed(TrackerInterface::HeadTrackerInterface& tracker, const VkSequence::Sequence& sequence)
        : sequence(sequence), framesDone(0), delivered(0), stop(false), thread([this, &tracker] { run(tracker); }) {}
    ~ThreadedImuFeed() {
        stop.store(true);
        thread.join();
    }
    ThreadedImuFeed(const ThreadedImuFeed&) = delete;
    ThreadedImuFeed& operator=(const ThreadedImuFeed&) = delete;

    // The samples up to 5 ms past frame k are in.
    void waitForFrame(size_t k) const {
        const int64_t t = sequence.frameTimeNs(k);
        while (delivered.load() < sequence.numImuSamples() &&
               sequence.imuSample(delivered.load()).timeNs <= t + kLeadNs) {
            std::this_thread::yield();
        }
    }
    void frameDone(size_t k) { framesDone.store(k + 1); }

private:
    static constexpr int64_t kLeadNs = 5000000;

    void run(TrackerInterface::HeadTrackerInterface& tracker) {
        for (size_t i = 0; i < sequence.numImuSamples() && !stop.load(); ++i) {
            const VkSequence::ImuSample& s = sequence.imuSample(i);
            for (;;) {
                const size_t next = framesDone.load() + 1;
                if (next >= sequence.numFrames() || s.timeNs <= sequence.frameTimeNs(next) + kLeadNs) break;
                if (stop.load()) return;
                std::this_thread::yield();
            }
            VIO::HRpose pose;
            tracker.imuUpdate(VkTest::imuSample(s.timeNs, 1, s.gyroscope),
                              VkTest::imuSample(s.timeNs, 0, s.accelerometer), pose);
            delivered.store(i + 1);
        }
    }

    const VkSequence::Sequence& sequence;
    std::atomic<size_t> framesDone;
    std::atomic<size_t> delivered;
    std::atomic<bool> stop;
    std::thread thread;
};

// Frame k of both cameras, stamped with the frame's time, into left and right.
inline void renderStereo(const VkSequence::Sequence& sequence, size_t k, AR::CV::Image8& left, AR::CV::Image8& right) {
    const AR::Common::TimeStamp t = AR::Common::TimeStamp::fromNanoSeconds(uint64_t(sequence.frameTimeNs(k)));
    sequence.renderFrame(k, 0, left);
    sequence.renderFrame(k, 1, right);
    left.setDataTimestamp(t);
    right.setDataTimestamp(t);
}

inline bool stereoCameraUpdate(TrackerInterface::HeadTrackerInterface& tracker, AR::CV::Image8& left,
                               AR::CV::Image8& right, VIO::TrackingStatus& status) {
    VIO::ImgPtrVector images(2);
    images.addImage(0, &left);
    images.addImage(1, &right);
    return tracker.cameraUpdate(images, status);
}

inline VkSequence::PoseD poseOf(const VIO::TrackingStatus& status) {
    VkSequence::PoseD p;
    for (int a = 0; a < 3; ++a) {
        p.t[a] = status.pose.translation().getItem(size_t(a));
        for (int b = 0; b < 3; ++b) p.R[a][b] = status.pose.rotation().getItem(size_t(a), size_t(b));
    }
    return p;
}

}  // namespace TrackerTest

#endif

// The IMU path on one thread and the frame path on another, as the tracker
// runs them: samples are stored and the high-rate pose propagated while frames
// are predicted and camera-rate states taken over. Every camera-rate state k
// carries a marker (position (k, k, k), a rotation of 0.001*k rad about z, at rest)
// that the motion keeps, so each output pose shows whether it lies wholly
// before or after a take-over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "FilterTestSupport.h"
#include "VIO/filter/EkfManager.h"
#include "VIO/filter/PropHighRatePose.h"
#include "VIO/filter/ResetState.h"
#include "VIO/filter/SensorProcessor.h"
#include "VkTest/ImuSample.h"
#include "VkTest/BoundedWait.h"

namespace {

using VIO::V3;

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kStep = 2500000;  // 400 Hz
constexpr int kSamples = 4000;

VIO::PropHighRatePose::HRPStates marker(int k, double t) {
    VIO::PropHighRatePose::HRPStates s;
    s.Gravity = V3(0.0f, 0.0f, -9.81f);
    s.BodyPose.timeStamp = t;
    s.BodyPose.Tsb = V3(float(k), float(k), float(k));
    s.BodyPose.Rsb = VIO::SO3Pose::exp(V3(0.0f, 0.0f, 0.001f * float(k)));
    return s;
}

TEST(FilterThreads, ImuAndFramePathsTogether) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    params.HRP.correctionEnabled = false;
    // The sample noise is damped at low speed: the damping factor is taken
    // from the filter on the frame thread, never read there by the IMU thread.
    params.EKF.dampUpdateBelowSpeed = 0.5f;
    std::unique_ptr<VIO::StateManager> manager(new VIO::StateManager());
    std::unique_ptr<VIO::EkfManager> ekf(new VIO::EkfManager(*manager));
    ekf->setParameters(&params, nullptr);
    manager->resetStateAndCovariance(VIO::SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
    VIO::SensorProcessor processor;
    VIO::PropHighRatePose hrp(params);
    VIO::ResetState resetState;

    std::atomic<int64_t> newest{0};
    std::atomic<bool> done{false};
    std::vector<VIO::HRpose> outputs;
    outputs.reserve(kSamples);

    std::thread imu([&] {
        const V3 still(0.0f, 0.0f, 0.0f), hover(0.0f, 0.0f, 9.81f);
        for (int i = 1; i <= kSamples; ++i) {
            const int64_t t = kSecond + i * kStep;
            const auto g = VkTest::imuSample(t, AR::Common::SENSOR_GYRO, still);
            const auto a = VkTest::imuSample(t, AR::Common::SENSOR_ACCELEROMETER, hover);
            processor.storeSensorData(&params, *ekf, g, a);
            VIO::HRpose out;
            if (hrp.hrpImuUpdate(g, a, out)) outputs.push_back(out);
            newest.store(t, std::memory_order_release);
            // About ten times the real rate: frames keep up and interleave.
            VkTest::pause(std::chrono::microseconds(250));
        }
        done.store(true);
    });

    int frames = 0;
    int k = 0;
    int64_t lastFrame = 0;
    VIO::KPI::Stats kpi;
    while (!done.load()) {
        // A frame 30 ms behind the newest sample, every 10 ms of samples.
        const int64_t frame = newest.load(std::memory_order_acquire) - 30000000;
        if (frame < kSecond + 10 * kStep || frame < lastFrame + 10000000) {
            std::this_thread::yield();
            continue;
        }
        lastFrame = frame;
        processor.predict(kpi, &params, *ekf, resetState, true, frame);
        hrp.addCameraPose(marker(++k, double(frame) * 1e-9));
        ++frames;
    }
    imu.join();

    EXPECT_GT(frames, 10);
    ASSERT_GT(outputs.size(), 100u);
    float previousK = 0.0f;
    size_t inconsistent = 0;
    for (const VIO::HRpose& p : outputs) {
        const float x = p.Tsb.getItem(0);
        const float nearest = std::round(x);
        const float signedAngle = std::atan2(p.Rsb.getItem(1, 0), p.Rsb.getItem(0, 0));
        const bool whole = std::fabs(x - nearest) < 1e-4f && std::fabs(p.Tsb.getItem(1) - x) < 1e-4f &&
                           std::fabs(p.Tsb.getItem(2) - x) < 1e-4f && std::fabs(signedAngle - 0.001f * nearest) < 1e-4f;
        if (!whole || nearest < previousK) {
            if (inconsistent < 3) ADD_FAILURE() << p.toARString().c_str() << " angle " << signedAngle;
            ++inconsistent;
        }
        previousK = nearest;
    }
    EXPECT_EQ(0u, inconsistent);
    EXPECT_GT(previousK, 1.0f);
    EXPECT_GT(processor.getLastIntegrationTime(), 1.0);
}

}  // namespace

// What drives the filter, at the tracker's rates: one IMU pair on the caller's
// thread (the sample store, then the high-rate pose), alone and while another
// thread takes camera-rate states over; the prediction of one frame over 40
// pairs with the covariance step on every pair or deferred to the frame; and
// the camera-rate take-over itself. The IMU pair reports the median and the
// 99th percentile of single calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "VIO/filter/EkfManager.h"
#include "VIO/filter/PropHighRatePose.h"
#include "VIO/filter/ResetState.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/SensorProcessor.h"
#include "VIO/filter/SlidingWindowManager.h"
#include "VIO/filter/StateManager.h"
#include "VkTest/ImuSample.h"

namespace {

using VIO::V3;

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kStep = 2500000;  // 400 Hz
constexpr int kPairsPerFrame = 40;

// A filter with every calibration block, four clones and eight in-state
// features (state size 88), at rest under gravity.
struct Filter {
    explicit Filter(bool deferCovariance) {
        params.Autocal.setAll(true);
        params.Propagation.useUpdatedProp = deferCovariance;
        params.Propagation.numCovPropToSkip = 0;
        manager.reset(new VIO::StateManager());
        ekf.reset(new VIO::EkfManager(*manager));
        ekf->setParameters(&params, nullptr);
        manager->resetStateAndCovariance(VIO::SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
        VIO::SlidingWindowManager window(*manager);
        for (int i = 0; i < 4; ++i) window.appendIMUState();
        for (int j = 0; j < 8; ++j) {
            manager->appendNewFeature(V3(0.1f * float(j), -0.05f * float(j), 1.0f), 0.2f,
                                      VIO::M2x2(1e-4f, 0.0f, 0.0f, 1e-4f));
        }
    }

    VIO::SensorFusionParameters params;
    std::unique_ptr<VIO::StateManager> manager;
    std::unique_ptr<VIO::EkfManager> ekf;
    VIO::SensorProcessor processor;
    VIO::ResetState resetState;
    VIO::KPI::Stats kpi;
};

const V3 kGyro(0.01f, -0.02f, 0.3f);
const V3 kAccel(0.2f, 0.1f, 9.81f);

VIO::PropHighRatePose::HRPStates cameraState(double t) {
    VIO::PropHighRatePose::HRPStates s;
    s.Gravity = V3(0.0f, 0.0f, -9.81f);
    s.BodyPose.timeStamp = t;
    s.BodyPose.Vsb = V3(0.5f, 0.0f, 0.0f);
    return s;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& ns) {
    std::sort(ns.begin(), ns.end());
    state.counters["median_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
}

// One pair: storeSensorData then hrpImuUpdate. Every 40 pairs the frame side
// (untimed here, or on its own thread) hands the samples over and takes a
// camera-rate state 30 ms back.
void imuPair(benchmark::State& state, bool cameraThread) {
    Filter f(true);
    VIO::PropHighRatePose hrp(f.params);
    hrp.addCameraPose(cameraState(1.0));
    std::atomic<bool> stop{false};
    std::atomic<int64_t> newest{kSecond};
    std::thread camera;
    if (cameraThread) {
        camera = std::thread([&] {
            while (!stop.load()) {
                const int64_t t = newest.load() - 30000000;
                hrp.addCameraPose(cameraState(double(t) * 1e-9));
                f.processor.getStoredIMU(*f.ekf, f.resetState);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    std::vector<double> ns;
    ns.reserve(1 << 20);
    int64_t t = kSecond;
    VIO::HRpose out;
    for (auto _ : state) {
        t += kStep;
        const auto g = VkTest::imuSample(t, AR::Common::SENSOR_GYRO, kGyro);
        const auto a = VkTest::imuSample(t, AR::Common::SENSOR_ACCELEROMETER, kAccel);
        const auto start = std::chrono::steady_clock::now();
        f.processor.storeSensorData(&f.params, *f.ekf, g, a);
        benchmark::DoNotOptimize(hrp.hrpImuUpdate(g, a, out));
        const auto end = std::chrono::steady_clock::now();
        if (ns.size() < ns.capacity())
            ns.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
        newest.store(t);
        if (!cameraThread && (t / kStep) % kPairsPerFrame == 0) {
            state.PauseTiming();
            f.processor.getStoredIMU(*f.ekf, f.resetState);
            hrp.addCameraPose(cameraState(double(t - 30000000) * 1e-9));
            state.ResumeTiming();
        }
    }
    stop.store(true);
    if (camera.joinable()) camera.join();
    reportPercentiles(state, ns);
}

void BM_ImuPair(benchmark::State& state) { imuPair(state, false); }
void BM_ImuPairWithCameraThread(benchmark::State& state) { imuPair(state, true); }

// One frame's prediction over 40 stored pairs; arg 1 defers the covariance
// step to the frame's last (forced) step.
void BM_PredictFrame(benchmark::State& state) {
    Filter f(state.range(0) != 0);
    int64_t t = kSecond;
    for (int i = 0; i <= kPairsPerFrame; ++i, t += kStep) {
        f.processor.storeSensorData(&f.params, *f.ekf, VkTest::imuSample(t, AR::Common::SENSOR_GYRO, kGyro),
                                    VkTest::imuSample(t, AR::Common::SENSOR_ACCELEROMETER, kAccel));
    }
    f.processor.predict(f.kpi, &f.params, *f.ekf, f.resetState, true, kSecond + kStep / 2);
    for (auto _ : state) {
        state.PauseTiming();
        // The frame's update would re-orthonormalise the rotation; a zero
        // correction does the same here.
        f.manager->expandStateVector(VIO::ErrorStateVector(AR::Math::ZeroVector()));
        const int64_t frame = t - kStep / 2;
        for (int i = 0; i < kPairsPerFrame; ++i, t += kStep) {
            f.processor.storeSensorData(&f.params, *f.ekf, VkTest::imuSample(t, AR::Common::SENSOR_GYRO, kGyro),
                                        VkTest::imuSample(t, AR::Common::SENSOR_ACCELEROMETER, kAccel));
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.processor.predict(f.kpi, &f.params, *f.ekf, f.resetState, true, frame));
    }
}

// The take-over with 30 ms (12 pairs) of samples and poses since the frame.
void BM_AddCameraPose(benchmark::State& state) {
    VIO::SensorFusionParameters params;
    VIO::PropHighRatePose hrp(params);
    hrp.addCameraPose(cameraState(1.0));
    int64_t t = kSecond;
    VIO::HRpose out;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kPairsPerFrame; ++i) {
            t += kStep;
            hrp.hrpImuUpdate(VkTest::imuSample(t, AR::Common::SENSOR_GYRO, kGyro),
                             VkTest::imuSample(t, AR::Common::SENSOR_ACCELEROMETER, kAccel), out);
        }
        state.ResumeTiming();
        hrp.addCameraPose(cameraState(double(t - 12 * kStep) * 1e-9));
    }
}

}  // namespace

BENCHMARK(BM_ImuPair)->Iterations(200000);
BENCHMARK(BM_ImuPairWithCameraThread)->Iterations(200000)->UseRealTime();
BENCHMARK(BM_PredictFrame)->Arg(0)->Arg(1);
BENCHMARK(BM_AddCameraPose);

BENCHMARK_MAIN();

// One frame of the default tracker (its cameraUpdate_int) on the sequence
// maker's rendered room, stereo and mono: the end-to-end test's sequence (1 s
// at rest, 5 s of motion, 20 Hz frames, 200 Hz IMU with noise and biases), at
// 320 x 240 as that test renders it and at 640 x 480, with the default feature
// budget (20 in-state, up to 100 out-of-state features). The frames are rendered
// before timing; the IMU pairs up to 5 ms past each frame go in untimed before
// it. Every frame after the filter's start is timed on its own: median, 99th
// percentile and the share of frames over 30 ms (the tracker's own "too long"
// mark). The sequence is played again from a fresh tracker as long as the
// benchmark asks for frames. The heap allocations of the frames after the
// first second of motion (warm) are counted per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCount.h"
#include "AR/Common/ConfigNode.h"
#include "TrackerWorkingFolder.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VkSequence/DeviceXml.h"
#include "VkSequence/Sequence.h"
#include "VkTest/ImuSample.h"

namespace {

class BenchCore : public VIO::SensorFusionCore {
public:
    using VIO::SensorFusionCore::cameraUpdate_int;
    using VIO::SensorFusionCore::imuUpdate_int;
};

// args: number of cameras, image width.
void BM_CameraUpdateInt(benchmark::State& state) {
    const int numCameras = int(state.range(0));
    const VkSequence::Sequence sequence(VkSequence::trackingSettings(numCameras, int(state.range(1))));
    std::vector<AR::CV::Image8> images(sequence.numFrames() * size_t(numCameras));
    for (size_t k = 0; k < sequence.numFrames(); ++k)
        for (int c = 0; c < numCameras; ++c) sequence.renderFrame(k, c, images[k * size_t(numCameras) + size_t(c)]);
    const std::string trackerText =
        numCameras == 1 ? "<VIO><SFConfig><Stereo useStereoVIO=\"false\"/><Logging level=\"1\"/></SFConfig></VIO>"
                        : "<VIO><SFConfig><Logging level=\"1\"/></SFConfig></VIO>";
    const std::string deviceText = VkSequence::deviceXml(sequence, true, numCameras == 1);
    AR::Common::ConfigNode tracker, device;
    if (!tracker.setFromXMLString(trackerText.c_str()) || !device.setFromXMLString(deviceText.c_str())) {
        state.SkipWithError("configuration not parsed");
        return;
    }

    std::vector<double> ms;
    ms.reserve(4096);
    bench::startCounting(state);
    uint64_t warmAllocs = 0, warmFrames = 0;
    // Past the rest and the first second of motion.
    const int64_t warmFrom = sequence.frameTimeNs(0) + 2000000000;
    std::unique_ptr<BenchCore> core;
    size_t k = sequence.numFrames(), imu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (k == sequence.numFrames()) {
            core.reset(new BenchCore());
            if (!core->init(tracker, device, nullptr)) {
                state.SkipWithError("init failed");
                break;
            }
            k = 0;
            imu = 0;
        }
        const int64_t frameTime = sequence.frameTimeNs(k);
        for (; imu < sequence.numImuSamples() && sequence.imuTimeNs(imu) <= frameTime + 5000000; ++imu) {
            const VkSequence::ImuSample& s = sequence.imuSample(imu);
            VIO::HRpose pose;
            core->imuUpdate_int(VkTest::imuSample(s.timeNs, AR::Common::SENSOR_GYRO, s.gyroscope),
                                VkTest::imuSample(s.timeNs, AR::Common::SENSOR_ACCELEROMETER, s.accelerometer), pose);
        }
        VIO::ImgPtrVector frame(static_cast<uint32_t>(numCameras));
        for (int c = 0; c < numCameras; ++c) frame.addImage(c, &images[k * size_t(numCameras) + size_t(c)]);
        const bool running = core->isStateVectorInitialized();
        VIO::TrackingStatus status;
        state.ResumeTiming();
        const uint64_t allocsBefore = bench::g_allocations.load();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(core->cameraUpdate_int(frame, status));
        const auto end = std::chrono::steady_clock::now();
        if (running && frameTime >= warmFrom) {
            warmAllocs += bench::g_allocations.load() - allocsBefore;
            ++warmFrames;
        }
        if (running && ms.size() < ms.capacity())
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        ++k;
    }
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["over_30ms_pct"] =
        100.0 * double(ms.end() - std::upper_bound(ms.begin(), ms.end(), 30.0)) / double(ms.size());
    state.counters["tracked_frames"] = double(ms.size());
    if (warmFrames) state.counters["allocs_per_frame"] = double(warmAllocs) / double(warmFrames);
}
BENCHMARK(BM_CameraUpdateInt)
    ->ArgNames({"cameras", "width"})
    ->Args({2, 320})
    ->Args({1, 320})
    ->Args({2, 640})
    ->Args({1, 640})
    ->Iterations(600)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The device road on the shipped sample (data/sample): the sensor driver
// libmox_dsp_driver_skel.so with the production tracking library behind it,
// driven from the application side as `replay --road driver` drives it
// (DriverClient), one IMU sample signalled and handled at a time, the frames in
// the replay's order (each once the IMU rows up to its time plus 10 ms are in).
// One iteration is one pass of the whole sample from a fresh driver and library.
//
// BM_SignalToPose: per IMU sample once tracking has started, the time from the
// "/dev/vr" signal to the ring-1 index word naming the new pose element, as the
// application side sees it (it watches the word).
// BM_FrameCall: per frame, the driver's camera-frame method (method 7, the
// stereo pair side by side) against the library's frame call on the direct road
// (method 6 of its skeleton, two images), the two roads in turn within the
// iteration; the ratio of their medians, and the part of the driver's call spent
// outside the library (the side-by-side image, the skeleton, the driver's frame
// step and ring 17), from the library call's time that the driver logs.
#include "DeviceConfig.h"
#include "DriverClient.h"
#include "LibraryRoad.h"
#include "Sequence.h"
#include "TrackerWorkingFolder.h"
#include "VelkorClient.h"

#include "kal_host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Replay;
using Clock = std::chrono::steady_clock;

const int64_t kLatencyNs = 10000000;

// The driver logs the microseconds its frame method spent in the library call
// ("execution_time = N" of its frame line); the other lines are dropped.
const char* const kFrameLine = "@@mox_axpu_driver_camera_frame_update";
const char* const kExecutionTime = "execution_time = ";
std::atomic<int64_t> g_libraryCallUs{-1};

void takeLine(void*, int, const char*, int, const char* text) {
    if (!text || !std::strstr(text, kFrameLine)) return;
    const char* at = std::strstr(text, kExecutionTime);
    if (at) g_libraryCallUs.store(std::strtoll(at + std::strlen(kExecutionTime), nullptr, 10));
}

// The sample with its frames read once.
struct Sample {
    Sequence sequence;
    std::string trackerConfig;
    std::vector<std::vector<uint8_t>> pixels[2];

    Sample() {
        ReplayError error;
        if (!readSequence(REPLAY_SAMPLE_DIR, 2, sequence, error)) std::abort();
        std::ifstream in(std::string(REPLAY_CONFIG_DIR) + "/tracker-stereo-autocal.xml");
        std::ostringstream text;
        text << in.rdbuf();
        trackerConfig = text.str();
        for (int c = 0; c < 2; ++c) {
            pixels[c].resize(sequence.frames.size());
            for (size_t k = 0; k < sequence.frames.size(); ++k)
                if (!readFrameImage(sequence, sequence.frames[k], c, pixels[c][k], error)) std::abort();
        }
    }

    std::string deviceConfig(bool interleaved) const {
        DeviceConfigOptions options;
        options.interleaved = interleaved;
        options.setDelta = true;
        options.delta = filterDeltaOf(0.0, sequence.imuIntervalNs());
        return makeDeviceConfig(sequence, options);
    }

    // The replay's order: onImu(row), and onFrame(k, images) for frame k.
    template <class OnImu, class OnFrame>
    void feed(OnImu onImu, OnFrame onFrame) {
        size_t next = 0;
        while (next < sequence.frames.size() && sequence.frames[next].timeNs <= sequence.imuRows.front().timeNs) ++next;
        auto frame = [&](size_t k) {
            velkor_gray_image images[2] = {};
            for (int c = 0; c < 2; ++c) {
                images[c].width = uint32_t(sequence.cameras[c].width);
                images[c].height = uint32_t(sequence.cameras[c].height);
                images[c].timestamp = sequence.frames[k].timeNs;
                images[c].buf = pixels[c][k].data();
                images[c].bufLen = int32_t(pixels[c][k].size());
                images[c].stride = images[c].width;
            }
            onFrame(k, images);
        };
        for (const ImuRow& row : sequence.imuRows) {
            while (next < sequence.frames.size() && sequence.frames[next].timeNs + kLatencyNs < row.timeNs)
                frame(next++);
            onImu(row);
        }
        while (next < sequence.frames.size()) frame(next++);
    }
};

Sample& sample() {
    static Sample* s = [] {
        kal_host_set_debug_sink(takeLine, nullptr);
        return new Sample;
    }();
    return *s;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Nearest rank.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t rank = size_t(p * double(v.size()) + 0.999999);
    return v[rank == 0 ? 0 : rank - 1];
}

// One pass through the driver; the signal-to-pose times (us), the frame-call times
// (ms) and the part of each frame call outside the library call (us).
bool driverPass(std::vector<double>& signalToPose, std::vector<double>& frameCalls, std::vector<double>& outside) {
    Sample& s = sample();
    DriverClient client;
    std::string problem;
    if (!client.open(MOX_DRIVER_LIBRARY_DIR, VELKOR_LIBRARY, problem)) return false;
    if (client.start(s.trackerConfig, s.deviceConfig(true)) != 0) return false;
    bool ok = true;
    s.feed(
        [&](const ImuRow& row) {
            bool published = false;
            int64_t ns = -1;
            ok = client.imu(row.timeNs, row.gyroscope, row.timeNs, row.accelerometer, published, &ns) && ok;
            if (ns >= 0) signalToPose.push_back(double(ns) * 1e-3);
        },
        [&](size_t, const velkor_gray_image* images) {
            bool published = false;
            g_libraryCallUs.store(-1);
            const auto t0 = Clock::now();
            ok = client.frame(images[0].timestamp, images, 2, published) == 0 && published && ok;
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            frameCalls.push_back(ms);
            const int64_t library = g_libraryCallUs.load();
            if (library >= 0) outside.push_back(ms * 1e3 - double(library));
        });
    return client.stop() == 0 && client.deinit() == 0 && ok;
}

// One pass through the library's own skeleton; the frame-call times (ms).
bool directPass(std::vector<double>& frameCalls) {
    Sample& s = sample();
    VelkorClient library;
    int32_t successful = 0;
    if (!library.open("velkor", VELKOR_LIBRARY_DIR) ||
        library.init(s.trackerConfig, s.deviceConfig(false), successful) != 0 || successful != 1)
        return false;
    bool ok = true;
    velkor_pose pose{};
    s.feed(
        [&](const ImuRow& row) {
            velkor_sensor_data pair[2];
            sensorPair(row, pair);
            ok = library.imu(pair, successful, pose) == 0 && ok;
        },
        [&](size_t, const velkor_gray_image* images) {
            const auto t0 = Clock::now();
            ok = library.frame(images[0].timestamp, images, 2, successful, pose) == 0 && successful == 1 && ok;
            frameCalls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        });
    ok = library.deinit(successful) == 0 && ok;
    library.close();
    return ok;
}

void BM_SignalToPose(benchmark::State& state) {
    std::vector<double> times, frames, outside;
    for (auto _ : state) {
        if (!driverPass(times, frames, outside)) state.SkipWithError("the driver road failed");
    }
    state.counters["median_us"] = median(times);
    state.counters["p99_us"] = percentile(times, 0.99);
    state.counters["max_us"] = times.empty() ? 0.0 : *std::max_element(times.begin(), times.end());
    state.counters["samples"] = double(times.size());
}

void BM_FrameCall(benchmark::State& state) {
    std::vector<double> driver, direct, outside, unused;
    for (auto _ : state) {
        if (!directPass(direct)) state.SkipWithError("the direct road failed");
        if (!driverPass(unused, driver, outside)) state.SkipWithError("the driver road failed");
    }
    state.counters["direct_median_ms"] = median(direct);
    state.counters["driver_median_ms"] = median(driver);
    state.counters["direct_p99_ms"] = percentile(direct, 0.99);
    state.counters["driver_p99_ms"] = percentile(driver, 0.99);
    state.counters["median_ratio"] = median(direct) > 0.0 ? median(driver) / median(direct) : 0.0;
    // Measured within each call, so the host's load does not tell on it.
    state.counters["outside_library_median_us"] = median(outside);
    state.counters["outside_library_p99_us"] = percentile(outside, 0.99);
}

BENCHMARK(BM_SignalToPose)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameCall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

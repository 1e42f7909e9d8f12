// One IMU pair of the default tracker at 400 Hz with a 64 x 48 stereo frame
// every 40 pairs: through the tracking library's remote skeleton by module
// name (velkor_imuupdate as the application side reaches it), and the
// tracker's own imuUpdate_int alone. Each call is timed on its own: median and
// 99th percentile. The frames run untimed; the filter has not started (the
// bootstrap from in-state features is not part of the tracker yet), so the
// pair stores the samples and asks the high-rate propagator.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCount.h"
#include "AR/Common/ConfigNode.h"
#include "TrackerWorkingFolder.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VkTest/ImuSample.h"
#include "kelrpc.h"
#include "VIO/TrackerLib/velkor.h"

namespace {

// Times here are in nanoseconds. 40 pairs of 2.5 ms put 100 ms between frames.
constexpr int64_t kSecond = 1000000000;
constexpr int64_t kStep = 2500000;  // 400 Hz
constexpr int kPairsPerFrame = 40;

const char* const kTracker = "<VIO><SFConfig><Logging level=\"1\"/></SFConfig></VIO>";
// The 64 x 48 size is repeated in Frame, in the headers of the skeleton benchmark and in the
// allocPixels calls; change them together.
const char* const kDevice =
    "<Device><SFConfig><Stateinit tbc=\"0 0 0\" ombc=\"0 0 0\" aBias=\"0.01 0 0\"/></SFConfig>"
    "<Camera id=\"0\" name=\"left\"><Calibration size=\"64 48\" focal_length=\"40 40\" principal_point=\"32 24\" "
    "radial_distortion_8=\"0 0 0 0 0 0 0 0\"/></Camera>"
    "<Camera id=\"1\" name=\"right\"><Calibration size=\"64 48\" focal_length=\"40 40\" principal_point=\"32 24\" "
    "radial_distortion_8=\"0 0 0 0 0 0 0 0\"/><Rig stereoRig=\"0.1 0 0 0 0 0\"/></Camera></Device>";

// Sorts the caller's samples in place, so their time order is lost. With 200000 samples the median
// is element 100000 and the 99th percentile element 198000. An empty list adds no counters.
void reportPercentiles(benchmark::State& state, std::vector<double>& ns) {
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    state.counters["median_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
}

// Wraps memory without copying it, so the memory must outlive each invoke that uses the buffer.
// The const_cast lets one helper serve inputs and outputs alike.
kelrpc_buf bufOf(const void* p, size_t n) { return kelrpc_buf{const_cast<void*>(p), uint32_t(n)}; }

// Columns 4 pixels wide alternate between 100 and 150. As 64 is a multiple of 8, each row starts
// at the same phase, which gives upright stripes with no change from row to row.
struct Frame {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 48);
    Frame() {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(100 + ((i / 4) % 2) * 50);
    }
};

void BM_VelkorImuUpdateThroughSkeleton(benchmark::State& state) {
    // The directory has to be set before kelrpc_open looks the module up by name.
    kelrpc_host_set_library_dir(VELKOR_LIBRARY_DIR);
    kelrpc_module* module = kelrpc_open("velkor");
    if (!module) {
        state.SkipWithError("libvelkor_skel.so not found");
        return;
    }
    const std::string tracker = kTracker, device = kDevice;
    std::vector<uint8_t> initIn(2156, 0);
    // Both sizes count the terminating zero and must equal the lengths of the two string buffers
    // below.
    const uint32_t sizes[2] = {uint32_t(tracker.size() + 1), uint32_t(device.size() + 1)};
    std::memcpy(initIn.data(), sizes, sizeof(sizes));
    int32_t ok = 0;
    // Inputs come first and the output last, matching the 3 and 1 given to KELRPC_SCALARS. The
    // other calls follow the same order.
    kelrpc_buf initBufs[4] = {bufOf(initIn.data(), initIn.size()), bufOf(tracker.c_str(), tracker.size() + 1),
                              bufOf(device.c_str(), device.size() + 1), bufOf(&ok, 4)};
    // Two results are checked: the return value of the call itself and the ok flag written by the
    // other side.
    if (kelrpc_invoke(module, KELRPC_SCALARS(2, 3, 1), initBufs) != 0 || ok != 1) {
        state.SkipWithError("init failed");
        kelrpc_close(module);
        return;
    }
    velkor_sensor_data pair[2] = {};
    pair[0].type = 1;
    pair[1].type = 0;
    // Only the second sample is non-zero, 9.81 on its third axis: a device at rest, as in
    // BM_ImuUpdateInt.
    pair[1].data[2] = 9.81f;
    uint8_t imuIn[68] = {};
    const uint32_t count = 2;
    std::memcpy(imuIn, &count, 4);
    uint8_t imuOut[68];
    // The buffers point at pair, so the loop only has to rewrite the timestamps in place before
    // each invoke.
    kelrpc_buf imuBufs[3] = {bufOf(imuIn, sizeof(imuIn)), bufOf(pair, sizeof(pair)), bufOf(imuOut, sizeof(imuOut))};

    Frame frame;
    uint8_t frameIn[76] = {};
    const int64_t one = 1;
    const uint32_t numImages = 2;
    std::memcpy(frameIn, &one, 8);
    std::memcpy(frameIn + 8, &numImages, 4);
    uint8_t headers[48] = {};
    uint8_t frameOut[68];
    // Both images use the same pixels, so the stereo pair shows no disparity.
    kelrpc_buf frameBufs[5] = {bufOf(frameIn, sizeof(frameIn)), bufOf(headers, sizeof(headers)),
                               bufOf(frame.pixels.data(), frame.pixels.size()),
                               bufOf(frame.pixels.data(), frame.pixels.size()), bufOf(frameOut, sizeof(frameOut))};

    std::vector<double> ns;
    // Room for 1048576 samples, well over the 200000 iterations. Together with the capacity check
    // in the loop it keeps push_back from ever reallocating there.
    ns.reserve(1 << 20);
    // Called for its probe check only; the loop takes its own differences of the counter.
    bench::startCounting(state);
    // Allocations and calls once warm: IMU pairs, frames.
    uint64_t allocs[2] = {0, 0}, calls[2] = {0, 0};
    int64_t t = kSecond;
    for (auto _ : state) {
        t += kStep;
        // Warm begins at iteration 400, where t = 1 s + 400 * 2.5 ms = 2 s. Earlier calls are left
        // out of the allocation averages but stay in the percentiles.
        const bool warm = t >= 2 * kSecond;
        pair[0].timestamp = pair[1].timestamp = t;
        // The counter is read outside the two clock readings, so counting adds nothing to the
        // measured time.
        const uint64_t before = bench::g_allocations.load();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(kelrpc_invoke(module, KELRPC_SCALARS(7, 2, 1), imuBufs));
        const auto end = std::chrono::steady_clock::now();
        if (warm) {
            allocs[0] += bench::g_allocations.load() - before;
            ++calls[0];
        }
        if (ns.size() < ns.capacity())
            ns.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
        // t / kStep is 400 at the start, so the first frame follows pair 40, at t = 1.1 s.
        if ((t / kStep) % kPairsPerFrame == 0) {
            state.PauseTiming();
            // The frame is stamped 10 ms back, four pairs before the newest one, so IMU samples on
            // both sides of its time have already gone in.
            const int64_t frameTime = t - 10000000;
            for (uint32_t i = 0; i < 2; ++i) {
                const uint32_t w = 64, h = 48, n = 64 * 48;
                // Each image has a 24-byte record: width at 0, height at 4, timestamp at 8, byte
                // count 3072 at 16 and the width again at 20. memcpy is used because a byte array
                // promises no alignment for wider types.
                std::memcpy(headers + i * 24 + 0, &w, 4);
                std::memcpy(headers + i * 24 + 4, &h, 4);
                std::memcpy(headers + i * 24 + 8, &frameTime, 8);
                std::memcpy(headers + i * 24 + 16, &n, 4);
                std::memcpy(headers + i * 24 + 20, &w, 4);
            }
            const uint64_t frameBefore = bench::g_allocations.load();
            kelrpc_invoke(module, KELRPC_SCALARS(6, 4, 1), frameBufs);
            if (warm) {
                allocs[1] += bench::g_allocations.load() - frameBefore;
                ++calls[1];
            }
            state.ResumeTiming();
        }
    }
    // The closing call needs the open module, so it comes before kelrpc_close. ok is reused as its
    // output.
    kelrpc_buf deinitBuf = bufOf(&ok, 4);
    kelrpc_invoke(module, KELRPC_SCALARS(4, 0, 1), &deinitBuf);
    kelrpc_close(module);
    reportPercentiles(state, ns);
    // A run that ends before the warm phase has no calls to divide by and reports no average.
    if (calls[0]) state.counters["imu_allocs_per_call"] = double(allocs[0]) / double(calls[0]);
    if (calls[1]) state.counters["frame_allocs_per_call"] = double(allocs[1]) / double(calls[1]);
}
// The fixed count covers 500 s of sensor time and 5000 frames.
BENCHMARK(BM_VelkorImuUpdateThroughSkeleton)->Iterations(200000)->UseRealTime();

// The using declarations make the two update methods callable from the benchmark; no behaviour is
// added.
class BenchCore : public VIO::SensorFusionCore {
public:
    using VIO::SensorFusionCore::cameraUpdate_int;
    using VIO::SensorFusionCore::imuUpdate_int;
};

void BM_ImuUpdateInt(benchmark::State& state) {
    AR::Common::ConfigNode tracker, device;
    tracker.setFromXMLString(kTracker);
    device.setFromXMLString(kDevice);
    std::unique_ptr<BenchCore> core(new BenchCore());
    if (!core->init(tracker, device, nullptr)) {
        state.SkipWithError("init failed");
        return;
    }
    AR::Common::SensorMeasurement<float> gyro = VkTest::imuSample(0, AR::Common::SENSOR_GYRO);
    AR::Common::SensorMeasurement<float> accel =
        VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 9.81f);
    // The frame list is given pointers to these images, so they live outside the loop and only
    // their timestamps change.
    AR::CV::Image8 left, right;
    left.allocPixels(AR::CV::PixelPos(64, 48), AR::Common::MEMORY_ALIGNMENT_16);
    right.allocPixels(AR::CV::PixelPos(64, 48), AR::Common::MEMORY_ALIGNMENT_16);
    Frame frame;
    // One flat copy of 3072 bytes relies on a row pitch of exactly 64; a width that leads to
    // padded rows would need a copy row by row.
    std::memcpy(left.pixels(), frame.pixels.data(), frame.pixels.size());
    std::memcpy(right.pixels(), frame.pixels.data(), frame.pixels.size());

    std::vector<double> ns;
    ns.reserve(1 << 20);
    int64_t t = kSecond;
    VIO::HRpose pose;
    for (auto _ : state) {
        t += kStep;
        gyro.timestamp = accel.timestamp = t;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(core->imuUpdate_int(gyro, accel, pose));
        const auto end = std::chrono::steady_clock::now();
        if (ns.size() < ns.capacity())
            ns.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
        if ((t / kStep) % kPairsPerFrame == 0) {
            state.PauseTiming();
            // Same 10 ms offset as in the skeleton benchmark, and one timestamp for both images.
            const AR::Common::TimeStamp frameTime = AR::Common::TimeStamp::fromNanoSeconds(uint64_t(t - 10000000));
            left.setDataTimestamp(frameTime);
            right.setDataTimestamp(frameTime);
            VIO::ImgPtrVector images(2);
            images.addImage(0, &left);
            images.addImage(1, &right);
            VIO::TrackingStatus status;
            core->cameraUpdate_int(images, status);
            state.ResumeTiming();
        }
    }
    reportPercentiles(state, ns);
}
BENCHMARK(BM_ImuUpdateInt)->Iterations(200000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

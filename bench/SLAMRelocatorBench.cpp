// The trackers' relocator on a rendered 640 x 480 room of 50 and 200
// keyframes: an asynchronous relocalisation from the request to the answer,
// as the camera thread polls it at 20 Hz (counted in frame intervals), and
// what the camera thread itself spends on the request and on a poll.
#include "VIOMap/SLAMRelocator.h"

#include "RoomRig.h"

#include "VIO/rig/FullCamera.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/SensorFusionParameters.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Logger.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

namespace {

using RelocatorTest::roomCameraPose;
using VIO::IVIORelocator;
typedef Relocator::IFeatureDatabase DB;
typedef AR::Math::SE3<float> SE3F;

const char* const kMap = "room";
// The camera's frame interval at 20 Hz.
const std::chrono::microseconds kFrameInterval(50000);

// Keyframes on a 1 m square at height 0, yaw within +-20 degrees.
VkSequence::Pose keyframePose(int k) {
    const double x = -0.5 + double(k % 10) / 9.0, y = -0.5 + double((k / 10) % 10) / 9.0;
    return roomCameraPose(VkSequence::Vec3(x, y, 0.0), -20.0 + 40.0 * double((k * 7) % 13) / 12.0, 0.0);
}

struct RoomRelocator {
    explicit RoomRelocator(int keyframes) : relocator(nullptr) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        const VIO::FullStereoCameraCalibration rig = BridgeTest::roomRig(room);
        AR::Common::ConfigNode config;
        config.setFromXMLString("<Config/>");
        VIO::SensorFusionParameters params;
        relocator.init(params, rig, config);
        AR::Common::SmartPtr<DB> db = relocator.getRelocatorFeatureDatabase();
        db->createMap(kMap);
        uint32_t nextPoint = 1;
        for (int k = 0; k < keyframes; ++k)
            db->update(room.keyframePackage(*relocator.getRelocator()->getFeatureSet(), kMap, 1, uint16_t(k + 1),
                                            keyframePose(k), nextPoint, 200));
        // 15 cm and 5 degrees from a keyframe, on 3 levels as the tracker's pyramids.
        AR::CV::Image8 image;
        room.render(roomCameraPose(VkSequence::Vec3(0.15, 0.1, 0.0), 5.0, 0.0), image);
        frame.reset(new BridgeTest::RoomFrame(image, 1000));
    }

    RelocatorTest::RoomScene room;
    VIOMap::SLAMRelocator relocator;
    std::unique_ptr<BridgeTest::RoomFrame> frame;
    float inlierRatio = 0.0f;
    SE3F pose;
    Relocator::SourcePointIdVector ids;
    Relocator::SourcePointPos3DVector positions;
};

RoomRelocator& roomRelocator(int keyframes) {
    static std::map<int, std::unique_ptr<RoomRelocator> > relocators;
    std::unique_ptr<RoomRelocator>& r = relocators[keyframes];
    if (!r) r.reset(new RoomRelocator(keyframes));
    return *r;
}

// Request to answer. The poll runs every 0.5 ms, so the time is the answer's
// within that; "frames" is the number of 20 Hz polls it takes.
void BM_RelocateAsyncRequestToAnswer(benchmark::State& state) {
    RoomRelocator& r = roomRelocator(int(state.range(0)));
    double maxMs = 0.0;
    uint64_t found = 0, frames = 0, runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        IVIORelocator::Result result =
            r.relocator.relocateAsync(r.frame->pyramids, r.inlierRatio, r.pose, r.ids, r.positions);
        while (result == IVIORelocator::AGAIN) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            result = r.relocator.relocateAsync(r.frame->pyramids, r.inlierRatio, r.pose, r.ids, r.positions);
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
        maxMs = std::max(maxMs, ms);
        frames += uint64_t(std::ceil(ms / (double(kFrameInterval.count()) / 1000.0)));
        found += result == IVIORelocator::SUCCESS ? 1 : 0;
        ++runs;
    }
    state.counters["found"] = benchmark::Counter(double(found) / double(runs));
    state.counters["frames20Hz"] = benchmark::Counter(double(frames) / double(runs));
    state.counters["maxMs"] = benchmark::Counter(maxMs);
}
BENCHMARK(BM_RelocateAsyncRequestToAnswer)
    ->ArgName("keyframes")
    ->Arg(50)
    ->Arg(200)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The camera thread's share: the request (a copy of camera 0's pyramid), and
// a poll while the thread works on it.
void BM_RelocateAsyncCameraThread(benchmark::State& state) {
    RoomRelocator& r = roomRelocator(50);
    const bool poll = state.range(0) == 1;
    auto call = [&r] { return r.relocator.relocateAsync(r.frame->pyramids, r.inlierRatio, r.pose, r.ids, r.positions); };
    for (auto _ : state) {
        if (poll) {
            state.PauseTiming();
            call();
            state.ResumeTiming();
        }
        IVIORelocator::Result result = call();
        state.PauseTiming();
        // The answer comes and is taken off the clock.
        while (result == IVIORelocator::AGAIN) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            result = call();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RelocateAsyncCameraThread)
    ->ArgName("poll")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

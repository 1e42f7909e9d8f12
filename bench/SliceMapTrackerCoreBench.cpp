// The slice-map tracker's update slots on a rendered 640 x 480 stereo rig at
// rest: a whole camera update over 4000 slice features (250 selected and
// tracked, the IRLS pose and its filter update, the hand-over), and an IMU
// update while the mapping side spends 20 ms in each hand-over, with the
// hand-over on its own thread (0) and on the camera path (1). The camera
// update also counts its heap allocations per frame, and those of the IMU
// updates between the frames.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCount.h"
#include "AR/Common/ConfigNode.h"
#include "SceneMapPoints.h"
#include "TestMapping.h"
#include "VIO/trackers/Tracker3_5Core.h"
#include "VkSequence/DeviceXml.h"
#include "VkSequence/Sequence.h"
#include "VkTest/ImuSample.h"

namespace {

using Tracker3_5Test::PoseD;

constexpr int64_t kImuPeriodNs = 5000000;
constexpr int64_t kFramePeriodNs = 50000000;

VkSequence::SequenceSettings restingRig() {
    VkSequence::SequenceSettings s = VkSequence::trackingSettings(2, 640);
    s.motion.motionSeconds = 0.5;
    return s;
}

// A tracker on the resting rig, fed the rest's IMU samples and one rendered
// frame pair over and over with advancing stamps (between two IMU samples).
struct RestingTracker {
    explicit RestingTracker(bool synchronousPostTrack, int postTrackDelayMs) : sequence(restingRig()) {
        mapping.postTrackDelayMs = postTrackDelayMs;
        AR::Common::ConfigNode first, second;
        const std::string sync = synchronousPostTrack ? "true" : "false";
        first.setFromXMLString(("<Config><Tracker3_5 enabled=\"true\"/><SFConfig><Stereo useStereoVIO=\"true\"/>"
                                "<SliceMapping synchronousPostTrack=\"" +
                                sync + "\"/></SFConfig></Config>")
                                   .c_str());
        second.setFromXMLString(VkSequence::deviceXml(sequence, true, false).c_str());
        core.reset(VIO::Tracker3_5Core::createMethod(first, second, nullptr, &mapping));
        for (int c = 0; c < 2; ++c) sequence.renderFrame(0, c, frames[c]);
        rest = sequence.imuSample(0);
        imuTime = sequence.frameTimeNs(0) - 200000000;
    }

    void imu() {
        VIO::HRpose pose;
        core->imuUpdate_int(VkTest::imuSample(imuTime, 1, rest.gyroscope),
                            VkTest::imuSample(imuTime, 0, rest.accelerometer), pose);
        imuTime += kImuPeriodNs;
    }

    bool frame() {
        frameTime = frameTime == 0 ? sequence.frameTimeNs(0) + kImuPeriodNs / 2 : frameTime + kFramePeriodNs;
        while (imuTime <= frameTime + kImuPeriodNs) imu();
        VIO::ImgPtrVector images(2);
        for (int c = 0; c < 2; ++c) {
            frames[c].setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(frameTime)));
            images.addImage(c, &frames[c]);
        }
        VIO::TrackingStatus status;
        return core->cameraUpdate_int(images, status);
    }

    // The scene of the bootstrap frame, published once.
    size_t publish(int step) {
        const VkSequence::Pose T_WC = sequence.cameraInWorld(0, 0.0);
        const PoseD filterPose(core->getResults().cameraPose.rotation(), core->getResults().cameraPose.translation());
        const PoseD filterFromScene = filterPose.inverse() * PoseD(T_WC.inverse());
        uint32_t nextId = 1000000;
        std::vector<VIO::SLAMMapPointData> points =
            Tracker3_5Test::sceneMapPoints(sequence, 0, filterFromScene, core->getPyramids(), step, 16, nextId);
        if (points.size() > VIO::SLAMMapperData::MAP_POINT_CAPACITY) points.resize(VIO::SLAMMapperData::MAP_POINT_CAPACITY);
        // One run of up to 4000 points from the block's start.
        for (size_t i = 0; i < points.size(); ++i) mapping.data.mapPointsData[uint32_t(i)] = points[i];
        mapping.data.mapPointsDataSize = uint32_t(points.size());
        mapping.data.maxEvenMapPointId = int32_t(nextId - 2);
        mapping.data.mapPointsDataOffset = 0;
        return points.size();
    }

    VkSequence::Sequence sequence;
    Tracker3_5Test::TestMapping mapping;
    std::unique_ptr<VIO::Tracker3_5Core> core;
    AR::CV::Image8 frames[2];
    VkSequence::ImuSample rest;
    int64_t imuTime = 0;
    int64_t frameTime = 0;
};

void BM_CameraUpdate4000SliceFeatures(benchmark::State& state) {
    RestingTracker t(false, 0);
    if (!t.core) {
        state.SkipWithError("tracker did not start");
        return;
    }
    for (int i = 0; i < 40 && !t.core->isFilterBootstrapped(); ++i) t.frame();
    const size_t published = t.publish(7);
    t.frame();
    const size_t sliceFeatures = t.core->getFeatureManager().getSliceFeatures().size();
    if (sliceFeatures < 4000) {
        const std::string why = "published " + std::to_string(published) + ", slice features " +
                                std::to_string(sliceFeatures) + ", bootstrapped " +
                                std::to_string(int(t.core->isFilterBootstrapped()));
        state.SkipWithError(why.c_str());
        return;
    }
    bench::startCounting(state);
    uint64_t frameAllocs = 0, imuAllocs = 0, imuUpdates = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t imuBefore = bench::g_allocations.load();
        while (t.imuTime <= t.frameTime + kFramePeriodNs + kImuPeriodNs) {
            t.imu();
            ++imuUpdates;
        }
        imuAllocs += bench::g_allocations.load() - imuBefore;
        state.ResumeTiming();
        const uint64_t frameBefore = bench::g_allocations.load();
        t.frame();
        frameAllocs += bench::g_allocations.load() - frameBefore;
    }
    if (state.iterations() > 0) state.counters["allocs_per_frame"] = double(frameAllocs) / double(state.iterations());
    if (imuUpdates > 0) state.counters["allocs_per_imu"] = double(imuAllocs) / double(imuUpdates);
    const VIO::KPI::Stats& stats = t.core->getKPI().getStats();
    state.counters["published"] = double(published);
    state.counters["sliceFeatures"] = double(t.core->getFeatureManager().getSliceFeatures().size());
    state.counters["tried"] = double(stats.mapTriedTrackL);
    state.counters["tracked"] = double(stats.mapTrackedL);
    state.counters["inliers"] = double(stats.inliersUsedForUpdateL);
}
BENCHMARK(BM_CameraUpdate4000SliceFeatures)->Unit(benchmark::kMillisecond);

// IMU updates on the benchmark's thread while a camera thread runs frames
// whose hand-over takes the mapping side 20 ms.
void BM_ImuUpdateDuringSlowPostTrack(benchmark::State& state) {
    RestingTracker t(state.range(0) == 1, 20);
    if (!t.core) {
        state.SkipWithError("tracker did not start");
        return;
    }
    for (int i = 0; i < 40 && !t.core->isFilterBootstrapped(); ++i) t.frame();
    // The camera path runs its frames against the samples given so far.
    std::atomic<int64_t> latestImu(t.imuTime);
    std::atomic<bool> stop(false);
    std::atomic<int> frames(0);
    std::thread camera([&]() {
        int64_t frameTime = t.frameTime;
        while (!stop) {
            if (latestImu.load() < frameTime + kFramePeriodNs + kImuPeriodNs) {
                std::this_thread::yield();
                continue;
            }
            frameTime += kFramePeriodNs;
            VIO::ImgPtrVector images(2);
            for (int c = 0; c < 2; ++c) {
                t.frames[c].setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(frameTime)));
                images.addImage(c, &t.frames[c]);
            }
            VIO::TrackingStatus status;
            t.core->cameraUpdate_int(images, status);
            ++frames;
        }
    });
    double slowestUs = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        t.imu();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (us > slowestUs) slowestUs = us;
        latestImu = t.imuTime;
    }
    stop = true;
    camera.join();
    state.counters["slowest_us"] = slowestUs;
    state.counters["frames"] = double(frames.load());
    state.counters["handOvers"] = double(t.mapping.takeRecords().size());
}
BENCHMARK(BM_ImuUpdateDuringSlowPostTrack)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The slice-map tracker's per-frame pieces: the IRLS pose of 250 stereo
// correspondences with inliers and covariance, the post-track hand-over copy
// with and without a keyframe's pyramids, the mapper bridge's take-over of
// 2000 published map points, and its whole frame on a sequence with the
// tests' mapping side and with its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "AR/Common/Logger.h"
#include "AllocationCount.h"
#include "VIO/featuremanagers/FeatureManager.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/filter/IRLSPoseRefiner.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/trackers/MapperBridge.h"
#include "VIO/trackers/MapperBridgePostTrackHandler.h"
#include "VIO/common/SensorFusionParameters.h"
#include "TestMapping.h"
#include "VIO/common/ImgPtrVector.h"
#include "VIO/trackers/Tracker3_5Core.h"
#include "VkSequence/DeviceXml.h"
#include "VkSequence/Sequence.h"
#include "VkTest/ImuSample.h"
#include "AR/Common/ConfigNode.h"

namespace {

// Measures the tracker's parts one by one and then the whole tracker. The pose, post-track and
// take-over benchmarks build their input once and repeat a call on it, sharing the pinhole camera,
// the pose helper and the stub mapping classes where they need them. The sequence benchmark
// instead builds a new tracker for each iteration and replays pre-rendered frames and IMU samples
// in time order. Objects handed over by raw pointer are locals of the benchmark function, so their
// declaration order matters for teardown.
VIO::IntrinsicCamera pinhole() {
    VIO::IntrinsicCamera camera;
    camera.set(VIO::IntrinsicCamera::Vec2(640.0f, 480.0f), VIO::IntrinsicCamera::Vec2(400.0f, 400.0f),
               VIO::IntrinsicCamera::Vec2(320.0f, 240.0f), VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    return camera;
}

// Applies the six values as one delta to a default-constructed pose, through the refiner's own
// update function, so the poses built here follow the refiner's parametrisation.
VIO::SE3Pose poseOf(float tx, float ty, float tz, float rx, float ry, float rz) {
    AR::Math::Vector<float, 6> xi;
    const float v[6] = {tx, ty, tz, rx, ry, rz};
    for (size_t i = 0; i < 6; ++i) xi.getItem(i) = v[i];
    VIO::SE3Pose p;
    VIO::IRLSPoseRefiner::updatePoseFromDelta(p, xi);
    return p;
}

void BM_IRLSPose250(benchmark::State& state) {
    VIO::FullStereoCameraCalibration cameras;
    cameras.push_back(VIO::FullCamera(pinhole(), VIO::SE3Pose(), 0));
    cameras.push_back(VIO::FullCamera(pinhole(), VIO::SE3Pose(AR::Math::SO3<float>(), VIO::V3(-0.1f, 0.0f, 0.0f)), 1));
    VIO::PoseRefinerInput input;
    input.T1 = poseOf(0.3f, -0.2f, 0.1f, 0.1f, -0.05f, 0.2f);
    // T2 keeps its default value. Points are drawn in camera 0's frame and stored through the
    // inverse of this transform, so input.T1 explains each measurement that has no outlier offset.
    const VIO::SE3Pose mapToCamera = input.T2 * input.T1.inverse();
    const VIO::SE3Pose cameraToMap = mapToCamera.inverse();
    // 250 stored points of camera 0, one in ten an outlier.
    AR::Common::Vector<VIO::IDnPos> points;
    uint32_t seed = 1;
    for (int i = 0; i < 250; ++i) {
        // The unsigned product wraps modulo 2^32, which gives the same points on each run.
        // Dropping the low 8 bits leaves 24, which a float holds exactly, so a lies in [0, 1); the
        // first value is about 0.236.
        seed = seed * 1664525u + 1013904223u;
        const float a = float(seed >> 8) / float(1u << 24);
        // Both x and y come from a, and the depth cycles through 2 to 6. At the nearest depth x/z
        // stays within 0.5 and y/z within 0.375, inside this camera's half-extents of 0.8 and 0.6.
        const VIO::V3 Xc(2.0f * a - 1.0f, 1.5f * (1.0f - a) - 0.75f, 2.0f + float(i % 5));
        // The offset is in normalised coordinates: 0.05 at a focal length of 400 is 20 pixels. It
        // hits i = 0, 10, ..., 240, which is 25 points, all at depth 2 because those indices are
        // also multiples of 5.
        const float outlier = i % 10 == 0 ? 0.05f : 0.0f;
        points.push_back(VIO::IDnPos{i, cameraToMap * Xc,
                                     VIO::V2(Xc.getItem(0) / Xc.getItem(2) + outlier, Xc.getItem(1) / Xc.getItem(2))});
    }
    VIO::IRLSPoseRefiner refiner;
    refiner.init(1.0f, cameras);
    refiner.computeCorrespondences(points);
    VIO::PoseRefinerInput start = input;
    // The start differs from the true pose by 0.02, 0.01 and 0.01 in the first three values and by
    // 0.01 in the fourth, so the solver has a small error to remove.
    start.T1 = poseOf(0.32f, -0.21f, 0.09f, 0.11f, -0.05f, 0.2f);
    for (auto _ : state) {
        // A new output per iteration keeps one solution from becoming the next one's starting
        // point.
        VIO::PoseRefinerOutput output;
        output.inlierCounts = AR::Math::Vector<int, 2>(0, 0);
        bool ok = refiner.computeIRLSPose(start, output.pose);
        refiner.computeInlierSet(start.T2 * output.pose.inverse(), 0.0004f, output.inlierCounts);
        // The covariance step runs last, on the pose just solved, and is skipped when the solve
        // fails; a failing solve would therefore make the iteration look cheaper.
        ok = ok && refiner.computePoseMeasurementCov(start, output);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_IRLSPose250)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Does nothing in postTrack, so the post-track benchmark times the handler and not a consumer. The
// allocators return null here; the derived class below replaces them for the bridge, which needs a
// real block.
class NullMapping : public VIO::IVIOMapping {
public:
    bool init(const Attr_Init_In&, const VIO::FullStereoCameraCalibration&) override { return true; }
    VIO::SLAMMapperData* allocMapperDataMemory() override { return nullptr; }
    void freeMapPointDataMemory(VIO::SLAMMapperData*) override {}
    VIO::FeatureDataVIOtoSLAMVector* allocFeatureDataMemory() override { return nullptr; }
    void freeFeatureDataMemory(VIO::FeatureDataVIOtoSLAMVector*) override {}
    void getMapperCondition(const Attr_GetMapperCondition_In&, Attr_GetMapperCondition_Out&) override {}
    void postTrack(const Attr_PostTrack_In&) override {}
};

// One process() per frame: 250 slice features per camera, 2 IMU updates per
// 5 ms over a 33 ms frame; argument 1 adds a one-camera keyframe pyramid.
void BM_PostTrackProcess(benchmark::State& state) {
    NullMapping mapping;
    std::unique_ptr<VIO::MapperBridge::PostTrackHandler> handler(new VIO::MapperBridge::PostTrackHandler(&mapping));
    handler->start();
    std::unique_ptr<VIO::FeatureDataVIOtoSLAMVector> features(new VIO::FeatureDataVIOtoSLAMVector());
    features->resize(2);
    for (uint32_t c = 0; c < 2; ++c)
        for (int i = 0; i < 250; ++i) (*features)[c].sliceFeatures.push_back(VIO::VIOSliceFeatureData());
    VIO::Results results;
    VIO::IMUSampleVector imu;
    // A 33 ms frame touches seven 5 ms periods, and two samples for each make 14. They share the
    // timestamp 0.
    for (int i = 0; i < 14; ++i) imu.push_back(VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER));
    VIO::FrameIdVector ids;
    ids.push_back(VIO::FrameId());
    ids.push_back(VIO::FrameId());
    VIO::ImgPyramids pyramids;
    if (state.range(0) != 0) pyramids = VIO::ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    VIO::IVIOMapping::Attr_PostTrack_In in;
    in.results = &results;
    in.featureData = features.get();
    in.imuMeasurements = &imu;
    in.frameIds = &ids;
    in.pyramids = &pyramids;
    int64_t taken = 0;
    for (auto _ : state) {
        // Offered until the thread takes it, as a frame that finds the slot free.
        while (!handler->process(in)) {
        }
        // Counts accepted frames, one per iteration. The retries before acceptance are inside the
        // timed region, so the figure includes waiting for the handler's thread.
        ++taken;
    }
    state.counters["frames"] = double(taken);
}
BENCHMARK(BM_PostTrackProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Hands out a mapper-data block; the benchmark publishes into it.
class PublishingMapping : public NullMapping {
public:
    // Each block is made with new and must come back through the matching free method below, which
    // deletes it.
    VIO::SLAMMapperData* allocMapperDataMemory() override { return new VIO::SLAMMapperData(); }
    void freeMapPointDataMemory(VIO::SLAMMapperData* data) override { delete data; }
    VIO::FeatureDataVIOtoSLAMVector* allocFeatureDataMemory() override { return new VIO::FeatureDataVIOtoSLAMVector(); }
    void freeFeatureDataMemory(VIO::FeatureDataVIOtoSLAMVector* data) override { delete data; }
};

// One populateSliceFeatures per iteration, each finding a new publication of
// 2000 map points (the halves alternate), on a two-camera frame.
void BM_MapPointTakeOver2000(benchmark::State& state) {
    // Its four INFO lines per call are not part of the take-over.
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_WARNING);
    VIO::SensorFusionParameters params;
    params.SliceMappingCfg.synchronousPostTrack = true;
    VIO::FullStereoCameraCalibration cameras;
    cameras.push_back(VIO::FullCamera(pinhole(), VIO::SE3Pose(), 0));
    cameras.push_back(VIO::FullCamera(pinhole(), VIO::SE3Pose(AR::Math::SO3<float>(), VIO::V3(-0.1f, 0.0f, 0.0f)), 1));
    std::unique_ptr<VIO::FeatureManager> manager(new VIO::FeatureManager());
    manager->init(&params, &cameras, nullptr, nullptr);
    PublishingMapping mapping;
    // The bridge keeps using the mapping, the manager and the settings through pointers; they are
    // declared before it and so are destroyed after it.
    std::unique_ptr<VIO::MapperBridge> bridge(new VIO::MapperBridge(&mapping));
    if (!bridge->init(&params, &cameras, manager.get(), nullptr)) {
        state.SkipWithError("bridge init failed");
        return;
    }
    // The bridge exposes its block as const. The benchmark casts that away to write into the same
    // block the bridge reads, playing the mapper's part.
    VIO::SLAMMapperData& data = *const_cast<VIO::SLAMMapperData*>(bridge->getMapperData());
    const AR::Common::TimeStamp stamp = AR::Common::TimeStamp::fromNanoSeconds(1000000000ull);
    for (uint32_t i = 0; i < VIO::SLAMMapperData::MAP_POINT_CAPACITY; ++i) {
        VIO::SLAMMapPointData& p = data.mapPointsData[i];
        p.id = 2 * i;
        // Points form rows of 100 at a spacing of 0.001, all at depth 2; i = 250 lands at x =
        // 0.050, y = 0.002.
        p.pos3D = VIO::V3(0.001f * float(i % 100), 0.001f * float(i / 100), 2.0f);
        p.measurement = VIO::PointWithCov(VIO::FrameId(stamp, 0));
        p.numBundleAdjustedObservations = 3;
    }
    // This bound covers both halves, since the highest id written above is 2 * capacity - 2. It
    // can stay fixed while the offset switches.
    data.maxEvenMapPointId = int32_t(2 * VIO::SLAMMapperData::MAP_POINT_CAPACITY);
    data.mapPointsDataSize = VIO::SLAMMapperData::MAP_POINT_HALF;
    VIO::ImgPyramids pyramids;
    pyramids.setup(2);
    VIO::KPI::Stats stats;
    // The first take-over sizes the feature list; the measured ones reuse it.
    data.mapPointsDataOffset = int32_t(VIO::SLAMMapperData::MAP_POINT_HALF);
    bridge->populateSliceFeatures(pyramids, stats);
    // The warm-up call used the upper half, so starting at 0 means that no measured call meets the
    // offset of the call before it.
    int32_t offset = 0;
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        data.mapPointsDataOffset = offset;
        offset = offset == 0 ? int32_t(VIO::SLAMMapperData::MAP_POINT_HALF) : 0;
        benchmark::DoNotOptimize(bridge->populateSliceFeatures(pyramids, stats));
    }
    bench::reportAllocations(state, before);
    // A take-over that did nothing would give a very good time, so the result is checked after the
    // loop and a wrong feature count turns the run into an error.
    if (manager->getSliceFeatures().size() != VIO::SLAMMapperData::MAP_POINT_HALF)
        state.SkipWithError("map points were not taken over");
}
BENCHMARK(BM_MapPointTakeOver2000)->Unit(benchmark::kMicrosecond)->UseRealTime();


// The tracker's frame on the sequence maker's 320 x 240 stereo sequence (1 s
// at rest, 3 s of motion), with the tests' mapping side, which maps nothing
// (0), and with its own bridge, mapper and relocator beside it (1): one
// iteration replays the whole sequence, the counters are the median and the
// 99th percentile of its frame calls.
void BM_FrameOnTheSequence(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    const bool ownMapping = state.range(0) == 1;
    VkSequence::SequenceSettings settings = VkSequence::trackingSettings(2);
    settings.motion.motionSeconds = 3.0;
    const VkSequence::Sequence sequence(settings);
    // All frames are rendered before the loop, so rendering is not timed. The vectors must outlive
    // the replay because the tracker is given pointers to these images.
    std::vector<AR::CV::Image8> left(sequence.numFrames()), right(sequence.numFrames());
    for (size_t k = 0; k < sequence.numFrames(); ++k) {
        sequence.renderFrame(k, 0, left[k]);
        sequence.renderFrame(k, 1, right[k]);
        const AR::Common::TimeStamp t = AR::Common::TimeStamp::fromNanoSeconds(uint64_t(sequence.frameTimeNs(k)));
        left[k].setDataTimestamp(t);
        right[k].setDataTimestamp(t);
    }
    AR::Common::ConfigNode first, second;
    first.setFromXMLString(
        "<Config><Tracker3_5 enabled=\"true\"/><SFConfig><Stereo useStereoVIO=\"true\"/>"
        "<SliceMapping enabled=\"true\"/><Relocator enabled=\"true\"/><Logging level=\"1\"/></SFConfig></Config>");
    second.setFromXMLString(VkSequence::deviceXml(sequence, true, false).c_str());
    std::vector<double> frameMs;
    for (auto _ : state) {
        Tracker3_5Test::TestMapping testMapping;
        // A null mapping argument selects the tracker's own mapping side. The test mapping is
        // declared before the core, so it still exists when the core is destroyed, also on the
        // early return.
        std::unique_ptr<VIO::Tracker3_5Core> core(
            VIO::Tracker3_5Core::createMethod(first, second, nullptr, ownMapping ? nullptr : &testMapping));
        if (!core) {
            state.SkipWithError("the tracker did not start");
            return;
        }
        if (!ownMapping) core->setRelocatorForTesting(nullptr);
        size_t imu = 0;
        // Clearing here means that the counters describe the last replay only, not all three.
        frameMs.clear();
        for (size_t k = 0; k < sequence.numFrames(); ++k) {
            // Samples up to and including the frame's time go in before the frame. The index
            // carries over between frames, so each sample is delivered once.
            for (; imu < sequence.numImuSamples() && sequence.imuSample(imu).timeNs <= sequence.frameTimeNs(k); ++imu) {
                const VkSequence::ImuSample& s = sequence.imuSample(imu);
                VIO::HRpose pose;
                core->imuUpdate_int(VkTest::imuSample(s.timeNs, 1, s.gyroscope),
                                    VkTest::imuSample(s.timeNs, 0, s.accelerometer), pose);
            }
            VIO::ImgPtrVector images(2);
            images.addImage(0, &left[k]);
            images.addImage(1, &right[k]);
            VIO::TrackingStatus status;
            // The clock brackets the camera call alone. IMU updates and the tracker's construction
            // count towards the iteration time but not towards the per-frame figures.
            const auto begin = std::chrono::steady_clock::now();
            core->cameraUpdate_int(images, status);
            frameMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        }
        // Tearing the tracker down is kept out of the iteration time.
        state.PauseTiming();
        core.reset();
        state.ResumeTiming();
    }
    std::sort(frameMs.begin(), frameMs.end());
    state.counters["median_ms"] = frameMs[frameMs.size() / 2];
    // With 80 frames the index is 79, the slowest frame; up to 100 frames this counter is simply
    // the maximum, and from 101 it starts to leave out the worst one.
    state.counters["p99_ms"] = frameMs[std::min(frameMs.size() - 1, size_t(double(frameMs.size()) * 0.99))];
    state.counters["frames"] = double(frameMs.size());
}
BENCHMARK(BM_FrameOnTheSequence)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

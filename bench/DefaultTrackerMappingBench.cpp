// The camera thread's share of mapping in the default tracker: the hand-over
// of one frame to the post-track thread (the copies of the results, two
// cameras' feature records and the IMU samples; for a keyframe also the clones
// of its two pyramids), and the client's whole post-track of a frame that is
// no keyframe (the bridge's condition, the per-camera records of 20 in-state
// and 100 out-of-state features, the hand-over) against the real bridge.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Logger.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPtrVector.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/Results.h"
#include "VIO/trackers/SLAMMapper.h"
#include "VIO/trackers/SLAMMapperPostTrackHandler.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"
#include "VIOMap/VIOMapping.h"
#include "VkSequence/Sequence.h"
#include "VkTest/ImuSample.h"

namespace {

typedef std::chrono::steady_clock Clock;

class NullMapping : public VIO::IVIOMapping {
public:
    bool init(const Attr_Init_In&, const VIO::FullStereoCameraCalibration&) override { return true; }
    void getMapperCondition(const Attr_GetMapperCondition_In&, Attr_GetMapperCondition_Out&) override {}
    void postTrack(const Attr_PostTrack_In&) override {}
};

// Two cameras' records as the client fills them, 20 IMU pairs, and the
// sequence maker's first stereo frame as 640 x 480 pyramids of four levels.
struct Frame {
    Frame() : sequence(VkSequence::trackingSettings(2, 640)), features(new VIO::FeatureDataVIOtoSLAMVector()) {
        features->resize(2);
        for (uint32_t c = 0; c < 2; ++c) {
            VIO::FeatureDataVIOtoSLAM& r = (*features)[c];
            r.inFeatures.resize(20);
            r.outFeatures.resize(100);
            for (int i = 0; i < 30; ++i) r.trackedFeatures.push_back(VIO::VIOTrackedFeatureData());
            for (int i = 0; i < 40; ++i) r.failedFeatures.push_back(VIO::VIOFailedFeatureData());
        }
        for (int i = 0; i < 20; ++i) {
            imu.push_back(VkTest::imuSample(5000000 * i, AR::Common::SENSOR_GYRO));
            imu.push_back(VkTest::imuSample(5000000 * i, AR::Common::SENSOR_ACCELEROMETER));
        }
        const AR::Common::TimeStamp stamp = AR::Common::TimeStamp::fromNanoSeconds(uint64_t(sequence.frameTimeNs(0)));
        VIO::ImgPtrVector pointers(2);
        for (int c = 0; c < 2; ++c) {
            sequence.renderFrame(0, c, images[c]);
            images[c].setDataTimestamp(stamp);
            pointers.addImage(c, &images[c]);
            ids.push_back(VIO::FrameId(stamp, c));
        }
        pyramids.setImages(pointers, true, 4);
    }
    VIO::IVIOMapping::Attr_PostTrack_In record(bool keyframe) {
        VIO::IVIOMapping::Attr_PostTrack_In in;
        in.isKeyframe = keyframe;
        in.results = &results;
        in.featureData = features.get();
        in.imuMeasurements = &imu;
        in.frameIds = &ids;
        in.pyramids = keyframe ? &pyramids : &noPyramids;
        return in;
    }

    VkSequence::Sequence sequence;
    VIO::Results results;
    std::unique_ptr<VIO::FeatureDataVIOtoSLAMVector> features;
    VIO::IMUSampleVector imu;
    VIO::FrameIdVector ids;
    AR::CV::Image8 images[2];
    VIO::ImgPyramids pyramids;
    VIO::ImgPyramids noPyramids;
};

// One process() while the thread waits; the thread's own work is not timed.
void BM_HandOverProcess(benchmark::State& state) {
    const bool keyframe = state.range(0) != 0;
    Frame frame;
    NullMapping mapping;
    std::unique_ptr<VIO::SLAMMapper::PostTrackHandler> handler(new VIO::SLAMMapper::PostTrackHandler(&mapping));
    handler->start();
    const VIO::IVIOMapping::Attr_PostTrack_In in = frame.record(keyframe);
    // The first hand-over sizes the copies.
    handler->process(in);
    uint32_t handed = 1;
    std::vector<double> calls;
    calls.reserve(1u << 20);
    for (auto _ : state) {
        while (handler->getNumProcessed() != handed) std::this_thread::yield();
        const Clock::time_point t0 = Clock::now();
        handler->process(in);
        const Clock::time_point t1 = Clock::now();
        ++handed;
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        if (calls.size() < calls.capacity()) calls.push_back(seconds * 1e6);
    }
    std::sort(calls.begin(), calls.end());
    if (!calls.empty()) {
        state.counters["p95_us"] = calls[calls.size() * 95 / 100];
        state.counters["max_us"] = calls.back();
    }
}
BENCHMARK(BM_HandOverProcess)->ArgName("keyframe")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

VIO::PointWithCov measurement(float u, float v, int camera, const AR::Common::TimeStamp& stamp) {
    VIO::PointWithCov m(VIO::FrameId(stamp, camera));
    m.pix = VIO::V2(u, v);
    m.cam = VIO::V2((u - 320.0f) / 450.0f, (v - 240.0f) / 450.0f);
    return m;
}

// The client's post-track of a frame that is no keyframe, on the camera
// thread, with the real bridge (its mapper running, its map empty) and the
// post-track thread.
void BM_ClientPostTrack(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    Frame frame;
    AR::Common::ConfigNode tracker;
    tracker.setFromXMLString("<VIO><SFConfig><SliceMapping enabled=\"true\"/></SFConfig></VIO>");
    // The sequence's pinhole pair, 0.1 m apart.
    const VkSequence::PinholeCamera& cam = frame.sequence.settings().camera;
    VIO::IntrinsicCamera pinhole;
    pinhole.set(VIO::IntrinsicCamera::Vec2(float(cam.width), float(cam.height)),
                VIO::IntrinsicCamera::Vec2(float(cam.fx), float(cam.fy)),
                VIO::IntrinsicCamera::Vec2(float(cam.cx), float(cam.cy)),
                VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    pinhole.initialize();
    VIO::FullStereoCameraCalibration cameras;
    cameras.push_back(VIO::FullCamera(pinhole, VIO::SE3Pose(), 0));
    cameras.push_back(VIO::FullCamera(pinhole, VIO::SE3Pose(AR::Math::SO3<float>(), VIO::V3(-0.1f, 0.0f, 0.0f)), 1));
    VIO::SensorFusionParameters params;
    params.init(tracker, AR::Common::String());
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    VIO::StateManager stateManager;
    std::unique_ptr<VIOMap::VIOMapping> bridge(new VIOMap::VIOMapping());
    std::unique_ptr<VIO::SLAMMapper> client(new VIO::SLAMMapper(bridge.get()));
    if (!client->init(params, cameras, stateManager, tracker)) {
        state.SkipWithError("client init failed");
        return;
    }
    const AR::Common::TimeStamp stamp = frame.ids[0].getTimestamp();
    VIO::InStateFeatureVector inState;
    std::vector<std::unique_ptr<VIO::OutStateFeature>> outStorage;
    VIO::OutStateFeaturePtrVector outState;
    for (int i = 0; i < 120; ++i) {
        const float u = 40.0f + 4.5f * float(i), v = 60.0f + float(i % 7) * 50.0f;
        VIO::FeatureBase* f;
        if (i < 20) {
            inState.push_back(VIO::InStateFeature());
            f = &inState[inState.size() - 1];
        } else {
            outStorage.emplace_back(new VIO::OutStateFeature());
            outState.push_back(outStorage.back().get());
            f = outStorage.back().get();
        }
        f->init(measurement(u, v, 0, stamp), VIO::V3(0.01f * float(i), 0.0f, 2.0f), i, 0u, 2u, VIO::Observation(),
                VIO::SE3Pose(), VIO::SE3Pose());
        for (int c = 0; c < 2; ++c) {
            f->prepareTrackingNewFrame(VIO::FrameId(stamp, c), VIO::V2(u, v), true);
            f->applyNewMeasurementInternal(measurement(u - 20.0f * float(c), v, c, stamp), true, false);
        }
    }
    VIO::MapPointIdVector relocationIds;
    VIO::MapPointVector relocationPoints;
    for (auto _ : state) {
        client->postTrack(frame.pyramids, frame.results, inState, outState, relocationIds, relocationPoints);
    }
    client.reset();
    bridge.reset();
}
BENCHMARK(BM_ClientPostTrack)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

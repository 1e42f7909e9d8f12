// Target poses of a synthetic stereo capture (ideal detections of the 34 x 24
// target with 0.2 pixel noise): findLocalPatternTransformPriors over 40 frames of
// two cameras, on 1 job (the caller alone) and on 4, in detections per second;
// and one pose fit on its own.
#include "VIOCalib/FindTargetPoses.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Logger.h"
#include "AR/Common/WorkerPool.h"
#include "SyntheticCapture.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Capture {
    Capture() : config(makeConfig()), spec(config.DotPattern), report("bench"), capture(settings(), config.DotPattern) {
        for (int c = 0; c < 2; ++c) {
            VIOCalib::ImageConfig ic;
            ic.width = 640;
            ic.height = 400;
            imageConfigs.push_back(ic);
        }
        rig = capture.rig();
        for (int k = 0; k < 40; ++k) capture.idealCapture(spec, data, 2 * k, 1);
        for (const auto& frame : data.patterns) detections += int(frame.second.size());
    }
    static VIOCalib::CalibConfig makeConfig() {
        AR::Common::ConfigNode root;
        root.setFromXMLString("<Config><VIOCalib/></Config>");
        return VIOCalib::CalibConfig(root);
    }
    static VIOCalibTest::CaptureSettings settings() {
        VIOCalibTest::CaptureSettings s;
        s.numCameras = 2;
        s.model = 2;
        s.distance = 0.6;
        s.motion.restSeconds = 0.1;
        s.motion.positionAmplitude = VkSequence::Vec3(0.05, 0.04, 0.05);
        s.motion.angleAmplitude = VkSequence::Vec3(0.1, 0.12, 0.2);
        return s;
    }
    VIOCalib::FindTargetPoses finder() { return VIOCalib::FindTargetPoses{config, imageConfigs, spec, report}; }

    VIOCalib::CalibConfig config;
    VIOCalib::DotPatternSpec spec;
    VIOCalib::ImageConfigs imageConfigs;
    VIOCalib::CalibrationReport report;
    VIOCalibTest::SyntheticCapture capture;
    VIO::FullStereoCameraCalibration rig;
    VIOCalib::CalibrationInputData data;
    int detections = 0;
};

Capture& capture() {
    static Capture c;
    return c;
}

// With one job the pooled pools are all lent, so the jobs run on the caller.
class Jobs {
public:
    explicit Jobs(int count) {
        if (count == 1) {
            first.reset(new AR::Common::WorkerPoolPool::Scoped(AR::Common::WorkerPoolPool::get().getScopedRealPool()));
            second.reset(new AR::Common::WorkerPoolPool::Scoped(AR::Common::WorkerPoolPool::get().getScopedRealPool()));
        }
    }

private:
    std::unique_ptr<AR::Common::WorkerPoolPool::Scoped> first, second;
};

void BM_FindLocalPatternTransformPriors(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    Capture& c = capture();
    Jobs jobs(int(state.range(0)));
    for (auto _ : state) {
        VIOCalib::AllPatternTransforms poses;
        c.finder().findLocalPatternTransformPriors(c.data, c.rig, poses, false);
        benchmark::DoNotOptimize(poses);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * c.detections);
    state.counters["detections/s"] =
        benchmark::Counter(double(c.detections), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OnePoseFit(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    Capture& c = capture();
    const auto& frame = *c.data.patterns.begin();
    VIOCalib::Detected2DCalibPatterns mono;
    mono.insert(*frame.second.begin());
    const VIO::FrameId frameId(frame.first, 0);
    for (auto _ : state) {
        VIOCalib::PosePtr pose;
        benchmark::DoNotOptimize(c.finder().findOnePatternTransform(c.rig, mono, pose, false, false, frameId));
    }
}

}  // namespace

BENCHMARK(BM_FindLocalPatternTransformPriors)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnePoseFit)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
